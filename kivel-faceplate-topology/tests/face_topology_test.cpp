#include "kivel/faceplate_topology/face_topology.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivel/faceplate_topology/layers.hpp"

namespace kivel::faceplate_topology {
namespace {

using control_surface::ControlKind;
using control_surface::ControlSurface;
using control_surface::ModRoute;
using control_surface::SignalLink;
using control_surface::SurfaceControl;

constexpr std::uint8_t kOsc = 0, kFilter = 2, kEnvelope = 3, kModulator = 4, kAmp = 5;

SurfaceControl control(std::string node, std::string module, std::uint32_t dsp, std::uint32_t layer,
                       std::uint8_t category) {
  SurfaceControl c;
  c.kind.value = ControlKind::Power{};
  c.spec_node = std::move(node);
  c.module = std::move(module);
  c.dsp_node = dsp;
  c.layer = layer;
  c.category = category;
  return c;
}

ModRoute route(std::string node, std::uint32_t from, std::uint32_t to, std::string inlet, double amount = 0.5) {
  ModRoute r;
  r.spec_node = std::move(node);
  r.inlet = std::move(inlet);
  r.amount = amount;
  r.from = from;
  r.to = to;
  return r;
}

std::vector<std::string> titles(const std::vector<TopologyNode>& nodes) {
  std::vector<std::string> out;
  for (const auto& n : nodes) out.push_back(n.module);
  return out;
}

// (from, to) pairs of the resolved routes.
std::vector<std::pair<std::uint32_t, std::uint32_t>> ends(const std::vector<ModRoute>& routes) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& r : routes) out.emplace_back(r.from, r.to);
  return out;
}

TEST(FaceTopology, EmptySurfaceGivesSixEmptyLists) {
  EXPECT_EQ(layout_face_nodes({}), FaceTopology{});
  EXPECT_TRUE(topology_node_order(FaceTopology{}).empty());
}

TEST(FaceTopology, ModulesAreDistinctAndSortedByLayerThenFirstAppearance) {
  ControlSurface s;
  s.controls = {control("a", "Two", 1, 2, kFilter), control("a", "Zero", 2, 0, kOsc),
                control("a", "Two again", 1, 0, kOsc),  // same module: adds nothing
                control("a", "One", 3, 1, kAmp), control("b", "Zero too", 1, 0, kFilter)};
  const FaceTopology t = layout_face_nodes(s);
  EXPECT_EQ(titles(t.nodes), (std::vector<std::string>{"Zero", "Zero too", "One", "Two"}));
  EXPECT_EQ(t.nodes.back(), (TopologyNode{"a", "Two", 0, 1, 2, kFilter}));
  EXPECT_EQ(t.nodes[1].order, 3u);  // ranks count distinct modules, not controls

  // The layer buckets read the node records directly.
  const auto layers = topology_layers(t.nodes);
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].size(), 2u);
  EXPECT_EQ(layers[2].front()->module, "Two");
}

TEST(FaceTopology, SourcesWithOneDistinctTargetAreAttached) {
  ControlSurface s;
  s.controls = {control("n", "Osc", 1, 0, kOsc),       control("n", "Filter", 2, 1, kFilter),
                control("n", "Env same", 10, 0, kEnvelope), control("n", "Env two targets", 11, 0, kEnvelope),
                control("n", "Env two args", 12, 0, kEnvelope), control("n", "Env none", 13, 0, kEnvelope),
                control("n", "Lfo", 14, 0, kModulator),     control("m", "Env other node", 10, 0, kEnvelope)};
  s.mod_routes = {route("n", 10, 2, "cutoff", 0.7), route("n", 10, 2, "cutoff", 0.3),
                  route("n", 11, 1, "pitch"),        route("n", 11, 2, "pitch"),
                  route("n", 12, 2, "cutoff"),       route("n", 12, 2, "q"),
                  route("n", 14, 1, "pitch", 0.25)};
  const FaceTopology t = layout_face_nodes(s);
  EXPECT_EQ(titles(t.nodes), (std::vector<std::string>{"Osc", "Filter"}));
  ASSERT_EQ(t.attached_sources.size(), 2u);
  EXPECT_EQ(t.attached_sources[0].node.module, "Env same");
  EXPECT_EQ(t.attached_sources[0].arg, "cutoff");
  EXPECT_EQ(t.attached_sources[0].target, 2u);
  EXPECT_EQ(t.attached_sources[0].amount, 0.7);  // the first of the run stays
  EXPECT_EQ(t.attached_sources[1].node.module, "Lfo");
  EXPECT_EQ(t.attached_sources[1].amount, 0.25);
  // The other spec node's envelope shares the dsp id, not the routes.
  EXPECT_EQ(titles(t.free_sources),
            (std::vector<std::string>{"Env two targets", "Env two args", "Env none", "Env other node"}));
  EXPECT_EQ(t.routes, s.mod_routes);
  // All modules in column order, sources included.
  std::vector<std::string> order;
  for (const TopologyNode* n : topology_node_order(t)) order.push_back(n->module);
  EXPECT_EQ(order, (std::vector<std::string>{"Osc", "Env same", "Env two targets", "Env two args", "Env none",
                                             "Lfo", "Env other node", "Filter"}));
}

TEST(FaceTopology, InternalEdgesWalkThroughHiddenNodes) {
  const auto edges_of = [](std::vector<SignalLink> links, std::vector<SurfaceControl> controls) {
    ControlSurface s;
    s.controls = std::move(controls);
    s.links = std::move(links);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const auto& e : layout_face_nodes(s).internal_edges) out.emplace_back(e.from, e.to);
    return out;
  };
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const auto a = control("n", "A", 1, 0, kOsc);
  const auto b = control("n", "B", 2, 1, kFilter);
  const auto c = control("n", "C", 3, 2, kAmp);
  // A→h→B once, also along two hidden paths (h 7 and 8).
  EXPECT_EQ(edges_of({{"n", 1, 7}, {"n", 7, 2}}, {a, b}), (Pairs{{1, 2}}));
  EXPECT_EQ(edges_of({{"n", 1, 7}, {"n", 1, 8}, {"n", 7, 9}, {"n", 8, 9}, {"n", 9, 2}}, {a, b}), (Pairs{{1, 2}}));
  // A→h→A is a loop through the start: nothing; a loop through the start still reaches B.
  EXPECT_EQ(edges_of({{"n", 1, 7}, {"n", 7, 1}}, {a}), Pairs{});
  EXPECT_EQ(edges_of({{"n", 1, 7}, {"n", 7, 1}, {"n", 1, 2}}, {a, b}), (Pairs{{1, 2}}));
  // The walk stops at the first visible module: A→B→C gives A→B and B→C, never A→C.
  EXPECT_EQ(edges_of({{"n", 1, 2}, {"n", 2, 7}, {"n", 7, 3}}, {a, b, c}), (Pairs{{1, 2}, {2, 3}}));
  // Links of another spec node with the same dsp ids do not connect these modules.
  EXPECT_EQ(edges_of({{"m", 1, 2}}, {a, b}), Pairs{});
}

TEST(FaceTopology, ResolvedRoutesLandOnVisibleModules) {
  using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  ControlSurface s;
  // V(1) → hidden 5 → F(2) → hidden 6 (leads nowhere); L(3) is an LFO, hidden 8 feeds nothing.
  s.controls = {control("n", "V", 1, 0, kOsc), control("n", "F", 2, 1, kFilter), control("n", "L", 3, 0, kModulator)};
  s.links = {{"n", 1, 5}, {"n", 5, 2}, {"n", 2, 6}};
  s.mod_routes = {
      route("n", 5, 2, "cutoff"),        // hidden source fed by V: starts at V
      route("n", 3, 6, "gain"),          // hidden target leading nowhere: upstream F
      route("n", 3, 5, "drive"),         // hidden target: downstream F
      route("n", 5, 1, "self"),          // resolves V→V: dropped
      route("n", 3, 6, "gain", 0.9),     // same (source, target, arg) as the second: dropped
      route("n", 8, 2, "orphan"),        // source reaches nothing: nothing
      route("m", 3, 2, "other node"),    // no such modules in "m": nothing
  };
  const FaceTopology t = layout_face_nodes(s);
  EXPECT_EQ(ends(t.resolved_routes), (Pairs{{1, 2}, {3, 2}, {3, 2}}));
  EXPECT_EQ(t.resolved_routes[0].inlet, "cutoff");
  EXPECT_EQ(t.resolved_routes[1].inlet, "gain");
  EXPECT_EQ(t.resolved_routes[1].amount, 0.5);
  EXPECT_EQ(t.resolved_routes[2].inlet, "drive");
  EXPECT_EQ(t.routes.size(), 7u);

  // A hidden end that fans out gives every combination, targets outermost.
  ControlSurface fan;
  fan.controls = {control("n", "A", 1, 0, kOsc), control("n", "B", 2, 0, kOsc), control("n", "C", 3, 1, kFilter),
                  control("n", "D", 4, 1, kFilter)};
  fan.links = {{"n", 1, 5}, {"n", 2, 5}, {"n", 6, 3}, {"n", 6, 4}};
  fan.mod_routes = {route("n", 5, 6, "x")};
  // Stacks pop the last pushed first: sources B, A and targets D, C.
  EXPECT_EQ(ends(layout_face_nodes(fan).resolved_routes), (Pairs{{2, 4}, {1, 4}, {2, 3}, {1, 3}}));
}

}  // namespace
}  // namespace kivel::faceplate_topology
