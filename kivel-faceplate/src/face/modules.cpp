/*
 * Turns a control group, a list of indices into the surface's controls, into a plan of cells, and
 * picks the subtitle and power control that go with it. Indices past the end of the control list
 * are skipped, not reported. Where several controls of the wanted kind exist, the first in group
 * order is taken.
 */
#include "kivel/faceplate/face/modules.hpp"

#include <algorithm>

#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::faceplate::face {

namespace {
using control_surface::ControlKind;
using control_surface::SurfaceControl;

bool is_integer(const SurfaceControl& control) { return control.kind.get<ControlKind::IntKnob>() != nullptr; }
}  // namespace

// Puts integer knobs two to a cell: each takes the next unused one later in the group, even across
// other controls. A group of integer, other, integer, other at positions 0 to 3 gives the cells 0
// with 2, then 1, then 3. An integer knob left over has no partner.
std::vector<ModuleCellPlan> module_cell_plan(const ControlGroup& group, const std::vector<SurfaceControl>& controls) {
    std::vector<ModuleCellPlan> plan;
    std::vector<bool> used(group.size(), false);
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (used[i] || group[i] >= controls.size()) continue;
        used[i] = true;
        ModuleCellPlan cell{group[i], std::nullopt};
        if (is_integer(controls[group[i]])) {
            for (std::size_t j = i + 1; j < group.size(); ++j) {
                if (!used[j] && group[j] < controls.size() && is_integer(controls[group[j]])) {
                    used[j] = true;
                    cell.partner = group[j];
                    break;
                }
            }
        }
        plan.push_back(cell);
    }
    return plan;
}

// The first node that matches both ids gives the layer. Without a match it stays 0, so the result
// is then true only when no node lies above layer 0.
bool in_last_layer(const std::vector<TopologyNode>& nodes, const SurfaceControl& first) {
    std::uint32_t largest = 0;
    std::uint32_t own = 0;
    bool matched = false;
    for (const auto& node : nodes) {
        largest = std::max(largest, node.layer);
        if (!matched && node.dsp_node == first.dsp_node && node.node_id == first.spec_node) {
            own = node.layer;
            matched = true;
        }
    }
    return own == largest;
}

std::string op_subtitle(std::string_view op) {
    return std::string(dsp_ir::op_display_name(op).value_or(std::string_view{}));
}

// Two passes, so an operator anywhere in the group goes before an oscillator listed ahead of it.
// An operator without a display name still ends the search, with an empty subtitle.
std::string module_subtitle(const ControlGroup& group, const std::vector<SurfaceControl>& controls) {
    for (const std::size_t index : group) {
        if (index >= controls.size()) continue;
        if (const auto* op = controls[index].kind.get<ControlKind::OpType>()) return op_subtitle(op->op);
    }
    for (const std::size_t index : group) {
        if (index >= controls.size()) continue;
        if (const auto* osc = controls[index].kind.get<ControlKind::Oscillator>()) return osc->source_name;
    }
    return {};
}

// Null means the group has no power control. The result is borrowed from the control list, which
// must outlive it.
const ControlKind::Power* module_power(const ControlGroup& group, const std::vector<SurfaceControl>& controls) {
    for (const std::size_t index : group) {
        if (index >= controls.size()) continue;
        if (const auto* power = controls[index].kind.get<ControlKind::Power>()) return power;
    }
    return nullptr;
}

}  // namespace kivel::faceplate::face
