#include "kivel/faceplate/face/routing.hpp"

#include <gtest/gtest.h>

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlSurface;
using control_surface::SurfaceControl;
using faceplate_topology::layout_face_nodes;

SurfaceControl control(std::string node, std::string module, std::uint32_t dsp, std::uint32_t layer,
                       std::uint8_t category = 0) {
    SurfaceControl c;
    c.spec_node = std::move(node);
    c.module = std::move(module);
    c.dsp_node = dsp;
    c.layer = layer;
    c.category = category;
    return c;
}

const design::SchematicNode* box_named(const design::SchematicState& map, std::string_view label) {
    for (const auto& n : map.nodes) {
        if (n.label == label) return &n;
    }
    return nullptr;
}

using Pairs = std::vector<std::pair<std::size_t, std::size_t>>;

TEST(FaceRouting, SpecNodesTakeConsecutiveColumnSpans) {
    ControlSurface s;
    s.controls = {control("a", "A0", 1, 0), control("a", "A1", 2, 1), control("a", "A2", 3, 2),
                  control("b", "B0", 1, 0), control("b", "B1", 2, 1), control("c", "C0", 1, 0)};
    const auto map = routing_schematic(layout_face_nodes(s), {}, std::nullopt);
    ASSERT_TRUE(map.has_value());
    const auto x0 = [&](std::string_view label) { return box_named(*map, label)->rect.min.x; };
    EXPECT_EQ(x0("A0"), 24.0f);
    EXPECT_EQ(x0("A2"), 24.0f + 156.0f * 2);
    EXPECT_EQ(x0("B0"), 24.0f + 156.0f * 3);
    EXPECT_EQ(x0("B1"), 24.0f + 156.0f * 4);
    EXPECT_EQ(x0("C0"), 24.0f + 156.0f * 5);  // a single module: one column
    EXPECT_EQ(map->width, 156.0f * 6 - 8.0f);
    EXPECT_EQ(map->height, 76.0f + 28.0f);
    // Chain links: A's last layer to B's first, B's to C's; only C's module is the output.
    EXPECT_EQ(map->edges, (Pairs{{2, 3}, {4, 5}}));
    for (const auto& n : map->nodes) EXPECT_EQ(n.accent_outline, n.label == "C0") << n.label;
}

TEST(FaceRouting, ShortColumnsAreCentred) {
    ControlSurface s;
    s.controls = {control("n", "L0a", 1, 0), control("n", "L0b", 2, 0), control("n", "L0c", 3, 0),
                  control("n", "L1", 4, 1),  control("n", "L2a", 5, 2), control("n", "L2b", 6, 2)};
    const auto map = routing_schematic(layout_face_nodes(s), {}, std::nullopt);
    ASSERT_TRUE(map.has_value());
    EXPECT_EQ(map->width, 460.0f);
    EXPECT_EQ(map->height, 256.0f);
    const auto at = [&](std::string_view label) { return box_named(*map, label)->rect; };
    EXPECT_EQ(at("L1"), (gui::Rect{{180, 100}, {280, 156}}));
    EXPECT_EQ(at("L2a").min.y, 62.0f);
    EXPECT_EQ(at("L2b").min.y, 138.0f);
    EXPECT_EQ(at("L0c").min.y, 24.0f + 152.0f);
    // At scale 1.5 every length is in the layer's pixels.
    const auto scaled = routing_schematic(layout_face_nodes(s), {}, std::nullopt, 1.5f);
    EXPECT_EQ(scaled->width, 690.0f);
    EXPECT_EQ(box_named(*scaled, "L1")->rect.min.y, 150.0f);
}

TEST(FaceRouting, BoxFlagsConnectionsAndArcs) {
    ControlSurface s;
    // n: Osc(1, layer 0) → hidden 9 → Util(2, layer 1); an LFO in layer 3 spans columns but is
    // not the node's top; m: Amp(1) after it.
    s.controls = {control("n", "Osc", 1, 0, 0), control("n", "Util", 2, 1, 7), control("n", "Lfo", 3, 3, 4),
                  control("m", "Amp", 1, 0, 5)};
    s.links = {{"n", 1, 9}, {"n", 9, 2}};
    s.mod_routes = {{"n", "Lfo", "Util", "mix", 0.5, 3, 2}, {"n", "Lfo", "Ghost", "x", 0.5, 3, 40}};
    const std::vector<dsp_exec::MeterReading> meters = {{"n", 1, 0.25f, 0}, {"m", 1, 0.0f, 1}};
    const MeterLevels levels = meter_level_map(meters);
    const auto map = routing_schematic(layout_face_nodes(s), levels, design::SchematicSelection{"n", 2});
    ASSERT_TRUE(map.has_value());
    ASSERT_EQ(map->nodes.size(), 4u);
    const auto& osc = *box_named(*map, "Osc");
    const auto& util = *box_named(*map, "Util");
    const auto& lfo = *box_named(*map, "Lfo");
    const auto& amp = *box_named(*map, "Amp");
    EXPECT_FLOAT_EQ(osc.level, 0.5f);
    EXPECT_FALSE(osc.clipping);
    EXPECT_TRUE(amp.clipping);
    EXPECT_TRUE(util.dashed_outline);
    EXPECT_TRUE(util.corner_dot);  // a route ends on it
    EXPECT_FALSE(osc.corner_dot);
    EXPECT_TRUE(lfo.alt_outline);
    EXPECT_FALSE(lfo.accent_outline);
    EXPECT_TRUE(amp.accent_outline);
    EXPECT_EQ(amp.rect.min.x, 24.0f + 156.0f * 4);  // n spans layers 0 to 3
    EXPECT_EQ(map->selected, (design::SchematicSelection{"n", 2}));
    // Boxes in column order: Osc 0, Util 1, Lfo 2, Amp 3. The audio edge through the hidden
    // node, the chain link from n's top (Util, layer 1) to Amp; the arc to a box-less node goes.
    EXPECT_EQ(map->edges, (Pairs{{0, 1}, {1, 3}}));
    EXPECT_EQ(map->mod_edges, (Pairs{{2, 1}}));
}

TEST(FaceRouting, EmptyTopologyHasOneEmptyColumn) {
    const auto map = routing_schematic({}, {}, std::nullopt);
    ASSERT_TRUE(map.has_value());
    EXPECT_TRUE(map->nodes.empty());
    EXPECT_EQ(map->width, 148.0f);
    EXPECT_EQ(map->height, 28.0f);
}

}  // namespace
}  // namespace kivel::faceplate::face
