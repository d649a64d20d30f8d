#pragma once
// The face's graph model, rebuilt every frame from the control surface: the visible modules (those
// with at least one control) in flow order, the modulation sources split into those that feed a
// single target and the free ones, the audio connections between visible modules with the
// control-less dsp nodes walked through, and the modulation routes re-pointed at visible modules.
//
// Every list comes in input, walk or stable-sort order; hashed containers serve only membership
// and lookup, so an unchanged surface gives the same model every frame. Pure, never fails, GUI
// thread (no shared state).

#include <cstdint>
#include <string>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/faceplate_topology/module_key.hpp"

namespace kivel::faceplate_topology {

struct TopologyNode {
  std::string node_id;  // the spec node
  std::string module;   // display title, from the module's first control
  std::uint64_t order = 0;  // rank of the module's first control among the distinct modules
  std::uint32_t dsp_node = 0;
  std::uint32_t layer = 0;
  std::uint8_t category = 7;
  [[nodiscard]] ModuleKeyRef key() const { return {node_id, dsp_node}; }
  bool operator==(const TopologyNode&) const = default;
};

// A modulation source with exactly one distinct (target, argument), and that route.
struct AttachedSource {
  TopologyNode node;
  std::string arg;
  double amount = 0.0;
  std::uint32_t target = 0;
  bool operator==(const AttachedSource&) const = default;
};

// An audio connection between two visible modules of one spec node.
struct TopologyEdge {
  std::string node_id;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  bool operator==(const TopologyEdge&) const = default;
};

struct FaceTopology {
  std::vector<TopologyNode> nodes;  // visible, not modulation sources; by (layer, order)
  std::vector<TopologyEdge> internal_edges;
  std::vector<TopologyNode> free_sources;
  std::vector<AttachedSource> attached_sources;
  std::vector<control_surface::ModRoute> routes;           // the surface's, unchanged
  std::vector<control_surface::ModRoute> resolved_routes;  // ends moved onto visible modules
  bool operator==(const FaceTopology&) const = default;
};

[[nodiscard]] FaceTopology layout_face_nodes(const control_surface::ControlSurface& surface);

// Every module of the model (nodes, free sources, attached sources' nodes) by (layer, order).
[[nodiscard]] std::vector<const TopologyNode*> topology_node_order(const FaceTopology& topology);

}  // namespace kivel::faceplate_topology
