/*
 * Turns the flat list of surface controls into per-module sections for the sound page, and works
 * out which section is open, what the rail shows for each one and how the macro row is sized. A
 * section is a list of indices into the controls, so it is valid only with the same, unchanged
 * control list it was built from. The module a section stands for is read from its first control.
 * Grouping comes first; the other section functions take its result.
 */
#include "kivel/faceplate/face/sound.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/faceplate/face/modules.hpp"

namespace kivel::faceplate::face {

using control_surface::ControlKind;
using control_surface::SurfaceControl;
using faceplate_topology::is_modulation_category;

// Groups appear in the order their modules are first met, and indices inside a group keep the
// control order. Controls of modules A, B, A give the groups {0, 2} and {1}. Modulation sources
// get no group, and no group is ever empty.
std::vector<ControlGroup> group_controls_by_module(const std::vector<SurfaceControl>& controls) {
    std::vector<ControlGroup> groups;
    std::unordered_map<ModuleKeyRef, std::size_t, ModuleKeyHash> at;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& c = controls[i];
        if (is_modulation_category(c.category)) continue;
        const auto [it, added] = at.try_emplace({c.spec_node, c.dsp_node}, groups.size());
        if (added) groups.emplace_back();
        groups[it->second].push_back(i);
    }
    return groups;
}

std::expected<std::vector<ControlGroup>, FaceError> control_sections(const std::vector<SurfaceControl>& controls,
                                                                     const std::vector<TopologyNode>& nodes) {
    std::vector<ControlGroup> sections = group_controls_by_module(controls);
    // Fewer than two sections need no order, so the sort and its possible error are skipped.
    if (sections.size() >= 2) {
        if (auto sorted = sort_control_groups(sections, controls, nodes); !sorted) return std::unexpected(sorted.error());
    }
    return sections;
}

// A focus that matches no section falls through to the default choice. The result is 0 for an
// empty list too, so check that there are sections before using it as an index.
std::size_t chosen_section(const std::vector<ControlGroup>& sections, const std::vector<SurfaceControl>& controls,
                           const std::optional<ModuleKeyRef>& focus) {
    const auto first_of = [&](std::size_t i) -> const SurfaceControl* {
        if (sections[i].empty() || sections[i].front() >= controls.size()) return nullptr;
        return &controls[sections[i].front()];
    };
    if (focus) {
        for (std::size_t i = 0; i < sections.size(); ++i) {
            const SurfaceControl* c = first_of(i);
            if (c && ModuleKeyRef{c->spec_node, c->dsp_node} == *focus) return i;
        }
    }
    // The page opens where the sound starts: the first oscillator or sample source, whatever
    // master-chain utility sorts before it.
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const SurfaceControl* c = first_of(i);
        if (c && c->category == static_cast<std::uint8_t>(dsp_ir::OpCategory::oscillator)) return i;
    }
    return 0;
}

// Gives one entry per section, in the same order, or an error if a section is empty or holds an
// index outside the controls. A chosen value beyond the last section simply leaves no entry
// selected.
std::expected<std::vector<RailEntry>, FaceError> rail_entries(const std::vector<ControlGroup>& sections,
                                                              const std::vector<SurfaceControl>& controls,
                                                              const FaceTopology& topology, const MeterLevels& meters,
                                                              std::size_t chosen) {
    std::unordered_set<ModuleKeyRef, ModuleKeyHash> modulated;
    modulated.reserve(topology.routes.size());
    for (const auto& r : topology.routes) modulated.insert({r.spec_node, r.to});

    std::vector<RailEntry> entries;
    entries.reserve(sections.size());
    for (std::size_t s = 0; s < sections.size(); ++s) {
        const ControlGroup& section = sections[s];
        if (section.empty()) return std::unexpected(index_error(0, 0));
        // Check the whole section before anything reads through it, as both the first control and
        // the later scan index without a check.
        for (const std::size_t i : section) {
            if (i >= controls.size()) return std::unexpected(index_error(i, controls.size()));
        }
        const SurfaceControl& first = controls[section.front()];
        RailEntry e;
        e.title = first.module;
        e.node_id = first.spec_node;
        e.dsp_node = first.dsp_node;
        const ModuleKeyRef key{first.spec_node, first.dsp_node};
        const MeterLevel level = meter_level(meters, key);
        e.level = std::clamp(level.level, 0.0f, 1.0f);
        e.live = level.flag;
        e.selected = s == chosen;
        e.modulated = modulated.contains(key);
        // For the subtitle and the power state the first control that supplies one wins, and later
        // ones are passed over. The two are searched for separately, so they may come from
        // different controls.
        bool have_content = false;
        bool have_power = false;
        for (const std::size_t i : section) {
            const ControlKind& kind = controls[i].kind;
            if (!have_content) {
                if (const auto* op = kind.get<ControlKind::OpType>()) {
                    e.content = op_subtitle(op->op);
                    have_content = true;
                } else if (const auto* osc = kind.get<ControlKind::Oscillator>()) {
                    e.content = osc->source_name;
                    have_content = true;
                }
            }
            if (!have_power) {
                if (const auto* power = kind.get<ControlKind::Power>()) {
                    e.powered = power->enabled;
                    have_power = true;
                }
            }
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

// Cells are 70 wide with gaps of 12 between them. Five macros need 350 + 48 = 398; a face 480 wide
// has room for 395, so the row scrolls and the panel is 72 + 12 + 8 = 92 high, or 114 when a rate
// is driven.
MacroLayout macro_layout(std::size_t count, bool drives_rate, float face_width) {
    MacroLayout m;
    m.cell_height = drives_rate ? 94.0f : 72.0f;
    const auto n = static_cast<float>(count);
    // The max keeps a count of 0 from adding a negative gap.
    const float need = 70.0f * n + 12.0f * std::max(n - 1.0f, 0.0f);
    m.room = face_width - 85.0f;
    // Written as a negated comparison so that a NaN width counts as not fitting.
    m.scrolls = !(need <= m.room);
    m.panel_height = m.cell_height + (m.scrolls ? 12.0f : 0.0f) + 8.0f;
    return m;
}

// Finds the first group whose module lies on the largest layer of the nodes. The answer is empty
// when no group does, for example when the only module on that layer has no controls.
std::optional<std::size_t> output_section(const std::vector<ControlGroup>& groups,
                                          const std::vector<SurfaceControl>& controls,
                                          const std::vector<TopologyNode>& nodes) {
    std::uint32_t largest = 0;
    for (const auto& n : nodes) largest = std::max(largest, n.layer);
    const ModuleLayers layers = module_layers(nodes);
    for (std::size_t g = 0; g < groups.size(); ++g) {
        if (groups[g].empty() || groups[g].front() >= controls.size()) continue;
        const auto& c = controls[groups[g].front()];
        const auto it = layers.find({c.spec_node, c.dsp_node});
        // A module that isn't among the nodes counts as layer 0, so it can match only when the
        // largest layer is 0 as well.
        if ((it == layers.end() ? 0u : it->second) == largest) return g;
    }
    return std::nullopt;
}

}  // namespace kivel::faceplate::face
