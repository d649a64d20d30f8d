#pragma once
// The orders the face lists modules in (signal flow, then category), the frame's meter levels
// and the selections the pages make of the snapshot. Sorts are stable, so equal entries keep the
// order they were formed in; lookups by module key go through maps built once per frame.
// GUI thread; nothing survives the frame.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/design/faceplate_host.hpp"
#include "kivel/faceplate/face/error.hpp"
#include "kivel/faceplate_topology/face_topology.hpp"
#include "kivel/faceplate_topology/module_key.hpp"

namespace kivel::faceplate::face {

using faceplate_topology::FaceTopology;
using faceplate_topology::ModuleKeyHash;
using faceplate_topology::ModuleKeyRef;
using faceplate_topology::TopologyNode;

// Indices into the surface's controls, all of one module; never empty.
using ControlGroup = std::vector<std::size_t>;

// Rank of a category among the modules of one layer: oscillator, noise, filter, effect, amp,
// utility, envelope, modulator. An unknown category comes last.
[[nodiscard]] std::uint8_t category_rank(std::uint8_t category);

// Module key → layer of the topology's nodes, for the frame.
using ModuleLayers = std::unordered_map<ModuleKeyRef, std::uint32_t, ModuleKeyHash>;
[[nodiscard]] ModuleLayers module_layers(const std::vector<TopologyNode>& nodes);

// Groups by their first control's layer (0 when its module is not among `nodes`), then by its
// category rank; ties keep their order. An empty group or an index outside `controls` is a
// broken invariant of the caller.
[[nodiscard]] std::expected<void, FaceError> sort_control_groups(std::vector<ControlGroup>& groups,
                                                                 const std::vector<control_surface::SurfaceControl>& controls,
                                                                 const std::vector<TopologyNode>& nodes);

// The modules of one spec node, in the order given.
struct NodeGroup {
    std::string_view node_id;
    std::vector<const TopologyNode*> modules;
};
// `modules` grouped by spec node, groups in first-appearance order, each in the given order.
[[nodiscard]] std::vector<NodeGroup> group_by_node(const std::vector<const TopologyNode*>& modules);
// Spec nodes by the smallest `order` among their modules (an empty group counts 0); stable.
void sort_node_groups(std::vector<NodeGroup>& groups);

struct MeterLevel {
    float level = 0.0f;  // √|peak| held to 0..1; a NaN peak reads 0
    bool flag = false;   // NaN or an infinity was seen
};
// Keyed by (meter scope, dsp node); a later reading of a key replaces an earlier one. The keys
// borrow `meters`.
using MeterLevels = std::unordered_map<ModuleKeyRef, MeterLevel, ModuleKeyHash>;
[[nodiscard]] MeterLevels meter_level_map(const std::vector<dsp_exec::MeterReading>& meters);
// The key's level, 0 and no flag when it has no meter.
[[nodiscard]] MeterLevel meter_level(const MeterLevels& levels, ModuleKeyRef key);

// Controls of `key` that belong to a modulation source (envelope, modulator), as indices.
[[nodiscard]] std::vector<std::size_t> modulation_controls(const std::vector<control_surface::SurfaceControl>& controls,
                                                           ModuleKeyRef key);
// Controls of `key` of every other category, as indices.
[[nodiscard]] std::vector<std::size_t> module_controls(const std::vector<control_surface::SurfaceControl>& controls,
                                                       ModuleKeyRef key);
// Modules that are not modulation sources and sit in layer 0 (a spec node's first modules).
[[nodiscard]] std::vector<const TopologyNode*> first_layer_modules(const std::vector<const TopologyNode*>& modules);
// Modules that are not modulation sources and sit in `layer` (a spec node's recorded last one).
[[nodiscard]] std::vector<const TopologyNode*> modules_of_layer(const std::vector<const TopologyNode*>& modules,
                                                                std::uint32_t layer);
// Host controls whose binding was authored; those the automate-all pass bound are left out.
[[nodiscard]] std::vector<const design::BoundControlView*> shown_host_controls(
    const std::vector<design::BoundControlView>& controls);
// Display labels of identifiers.
[[nodiscard]] std::vector<std::string> identifier_labels(const std::vector<std::string>& idents);

// The names of grouped records, group after group.
template <typename Groups>
[[nodiscard]] std::vector<std::string> grouped_names(const Groups& groups) {
    std::vector<std::string> names;
    for (const auto& group : groups) {
        for (const auto& entry : group) names.emplace_back(entry.name);
    }
    return names;
}

}  // namespace kivel::faceplate::face
