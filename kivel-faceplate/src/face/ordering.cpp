/*
 * Orders control groups and node groups, and filters controls, modules and host controls for the
 * face. Control groups sort by layer and then category rank, node groups by the smallest order
 * among their modules. Both sorts arrange small keys that remember an index and only then move the
 * groups, and both are stable, so ties keep their incoming order. Layers and meter levels are
 * looked up through maps keyed by module.
 */
#include "kivel/faceplate/face/ordering.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivel/faceplate/labels.hpp"

namespace kivel::faceplate::face {

using control_surface::SurfaceControl;
using faceplate_topology::is_modulation_category;

// The table gives each category its place in the order: category 3 ranks 6, category 6 ranks 3.
// Numbers from 8 up all rank 8, which puts them last and keeps the lookup inside the table.
std::uint8_t category_rank(std::uint8_t category) {
    static constexpr std::uint8_t kRanks[8] = {0, 1, 2, 6, 7, 4, 3, 5};
    return category < 8 ? kRanks[category] : 8;
}

ModuleLayers module_layers(const std::vector<TopologyNode>& nodes) {
    ModuleLayers layers;
    layers.reserve(nodes.size());
    for (const auto& n : nodes) layers.try_emplace(n.key(), n.layer);  // the first entry of a key holds
    return layers;
}

// Only a group's first control decides its place, so an empty group or a first index out of range
// is an error. These checks all run before anything is moved, so on failure the caller's groups
// are unchanged. A module not found among the nodes counts as layer 0.
std::expected<void, FaceError> sort_control_groups(std::vector<ControlGroup>& groups,
                                                   const std::vector<SurfaceControl>& controls,
                                                   const std::vector<TopologyNode>& nodes) {
    struct Keyed {
        std::uint32_t layer;
        std::uint8_t rank;
        std::size_t at;
    };
    const ModuleLayers layers = module_layers(nodes);
    std::vector<Keyed> keyed;
    keyed.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (groups[i].empty()) return std::unexpected(index_error(0, 0));
        const std::size_t first = groups[i].front();
        if (first >= controls.size()) return std::unexpected(index_error(first, controls.size()));
        const SurfaceControl& c = controls[first];
        const auto it = layers.find({c.spec_node, c.dsp_node});
        keyed.push_back({it == layers.end() ? 0u : it->second, category_rank(c.category), i});
    }
    // Rank matters only within a layer: the layer and rank pairs (1, 0), (0, 6), (0, 2) come out
    // as (0, 2), (0, 6), (1, 0).
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        return a.layer != b.layer ? a.layer < b.layer : a.rank < b.rank;
    });
    std::vector<ControlGroup> sorted;
    sorted.reserve(groups.size());
    // Each index occurs once among the keys, so no group is moved from twice.
    for (const auto& k : keyed) sorted.push_back(std::move(groups[k.at]));
    groups = std::move(sorted);
    return {};
}

// Groups stand in the order their node id is first seen, and modules keep their order inside them.
// The map holds positions rather than pointers because the vector may reallocate as it grows. The
// module pointers must not be null.
std::vector<NodeGroup> group_by_node(const std::vector<const TopologyNode*>& modules) {
    std::vector<NodeGroup> groups;
    std::unordered_map<std::string_view, std::size_t> at;
    for (const TopologyNode* m : modules) {
        const auto [it, added] = at.try_emplace(m->node_id, groups.size());
        if (added) groups.push_back({m->node_id, {}});
        groups[it->second].modules.push_back(m);
    }
    return groups;
}

// A group with orders 5 and 2 has key 2 and goes before a group whose only order is 3. A group
// without modules gets key 0, so it moves to the front. The keys are worked out once, before
// sorting, so comparing two groups never walks their modules again.
void sort_node_groups(std::vector<NodeGroup>& groups) {
    const auto smallest = [](const NodeGroup& g) {
        if (g.modules.empty()) return std::uint64_t{0};
        std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
        for (const TopologyNode* m : g.modules) least = std::min(least, m->order);
        return least;
    };
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed;
    keyed.reserve(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) keyed.emplace_back(smallest(groups[i]), i);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NodeGroup> sorted;
    sorted.reserve(groups.size());
    for (const auto& k : keyed) sorted.push_back(std::move(groups[k.second]));
    groups = std::move(sorted);
}

// The square root lifts quiet levels: a peak of 0.25, or of -0.25, shows as 0.5, and anything
// beyond 1 is held at 1. NaN needs its own test because std::min would return it when it is the
// first argument. If a module has several readings, the last one holds.
MeterLevels meter_level_map(const std::vector<dsp_exec::MeterReading>& meters) {
    MeterLevels levels;
    levels.reserve(meters.size());
    for (const auto& m : meters) {
        const float root = std::sqrt(std::fabs(m.peak));
        levels.insert_or_assign(ModuleKeyRef{m.scope, m.node_id},
                                MeterLevel{std::isnan(root) ? 0.0f : std::min(root, 1.0f), m.flags != 0});
    }
    return levels;
}

// A module without a reading gets a default MeterLevel, so callers need no check of their own.
MeterLevel meter_level(const MeterLevels& levels, ModuleKeyRef key) {
    const auto it = levels.find(key);
    return it == levels.end() ? MeterLevel{} : it->second;
}

namespace {

// Returns positions in the control list, in rising order, not copies. They stay meaningful only
// while that list is unchanged.
template <typename Keep>
std::vector<std::size_t> select_controls(const std::vector<SurfaceControl>& controls, ModuleKeyRef key, Keep keep) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& c = controls[i];
        if (c.dsp_node == key.dsp_node && c.spec_node == key.node_id && keep(c.category)) out.push_back(i);
    }
    return out;
}

}  // namespace

std::vector<std::size_t> modulation_controls(const std::vector<SurfaceControl>& controls, ModuleKeyRef key) {
    return select_controls(controls, key, [](std::uint8_t c) { return is_modulation_category(c); });
}

// The exact complement of modulation_controls: a control of the module is in one of the two lists
// and never in both.
std::vector<std::size_t> module_controls(const std::vector<SurfaceControl>& controls, ModuleKeyRef key) {
    return select_controls(controls, key, [](std::uint8_t c) { return !is_modulation_category(c); });
}

std::vector<const TopologyNode*> first_layer_modules(const std::vector<const TopologyNode*>& modules) {
    return modules_of_layer(modules, 0);
}

// Modulation modules are left out whatever their layer, so a layer made up of them alone gives an
// empty list.
std::vector<const TopologyNode*> modules_of_layer(const std::vector<const TopologyNode*>& modules,
                                                  std::uint32_t layer) {
    std::vector<const TopologyNode*> out;
    for (const TopologyNode* m : modules) {
        if (!is_modulation_category(m->category) && m->layer == layer) out.push_back(m);
    }
    return out;
}

// The pointers refer to elements of the given vector, which must outlive the result and not be
// resized meanwhile.
std::vector<const design::BoundControlView*> shown_host_controls(const std::vector<design::BoundControlView>& controls) {
    std::vector<const design::BoundControlView*> out;
    for (const auto& c : controls) {
        if (c.origin == spec::BindingOrigin::authored) out.push_back(&c);
    }
    return out;
}

std::vector<std::string> identifier_labels(const std::vector<std::string>& idents) {
    std::vector<std::string> out;
    out.reserve(idents.size());
    for (const auto& i : idents) out.push_back(humanize_ident(i));
    return out;
}

}  // namespace kivel::faceplate::face
