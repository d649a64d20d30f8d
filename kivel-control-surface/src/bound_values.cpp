// Bound values as the engine plays them, for the texts and pictures that show them.

#include "kivel/control_surface/bound_values.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::control_surface {

namespace {

using node_graph::Node;

// Works out what a control-bound argument plays when its slot stands at a given value, limited to
// the argument's catalogue range. bound_arg_value follows a node argument's wire to the binding
// target that drives it and maps the slot's value through that target;
// resolve_bound_control_values writes the results into a surface's envelope and oscillator
// controls. target_play_range starts from a target instead and finds the range of the argument or
// edge amount its wire reaches. An empty result means there is nothing to override, so the stored
// value stands.
std::optional<PlayRange> arg_play_range(const dsp_ir::ArgSpec* arg) {
    const auto range = arg != nullptr ? arg->kind.range() : std::nullopt;
    if (!range) return std::nullopt;
    return PlayRange{std::min(range->first, range->second), std::max(range->first, range->second), arg->default_value};
}

// The catalogue entry of the first argument wired to `wire` among `nodes`, arguments by name.
const dsp_ir::ArgSpec* wired_arg(const std::vector<Node>& nodes, const wire::SlotWire& wire, bool& found) {
    for (const Node& n : nodes) {
        for (const auto& [key, state] : n.args) {
            if (state.wire && *state.wire == wire) {
                // A null catalogue entry and no match would look alike to the caller, so the match
                // is reported on its own and ends the search there.
                found = true;
                return key.spec;
            }
        }
    }
    return nullptr;
}

// The first target of a binding that drives `wire` of spec node `spec_node`.
const spec::ParamTarget* driving_target(const spec::KivelSpec& spec, std::string_view spec_node,
                                        const wire::SlotWire& wire) {
    for (const spec::ControlBinding& b : spec.controls.bindings) {
        for (const spec::ParamTarget& t : b.targets) {
            // Both parts must match, since a target with the same wire but another node id belongs
            // to that other spec node.
            if (t.param == wire && t.node_id.value == spec_node) return &t;
        }
    }
    return nullptr;
}

void resolve(double& value, const spec::KivelSpec& spec, std::string_view spec_node, const Node& node,
             std::string_view arg, const SlotValue& slot_value) {
    if (const auto v = bound_arg_value(spec, spec_node, node, arg, slot_value)) value = *v;
}

}  // namespace

double PlayRange::plays(double v) const {
    // Infinities take the fallback too, not the nearer end. With no fallback the value goes back
    // as it came, and bound_arg_value then drops it.
    if (!std::isfinite(v)) return fallback ? std::clamp(*fallback, lo, hi) : v;
    return std::clamp(v, lo, hi);
}

std::optional<PlayRange> target_play_range(const spec::KivelSpec& spec, const spec::ParamTarget& target) {
    const spec::NodeSpec* outer = spec.graph.node_by_id(target.node_id);
    if (outer == nullptr || !outer->dsp) return std::nullopt;
    const node_graph::NodeGraph& graph = *outer->dsp;
    bool found = false;
    const dsp_ir::ArgSpec* arg = wired_arg(graph.nodes, target.param, found);
    // Top-level nodes win over rack bodies, and the first rack that carries the wire ends the
    // search.
    for (std::size_t i = 0; !found && i < graph.racks.size(); ++i) arg = wired_arg(graph.racks[i].body.nodes, target.param, found);
    if (found) return arg_play_range(arg);
    bool depth = graph.edge_amount_for_slot(target.param.slot, target.param.target).has_value();
    for (std::size_t i = 0; !depth && i < graph.racks.size(); ++i)
        depth = graph.racks[i].body.edge_amount_for_slot(target.param.slot, target.param.target).has_value();
    // A wire on no argument but on an edge amount plays from -1 to 1, with 0 standing in for a
    // value that is not finite.
    if (depth) return PlayRange{-1.0, 1.0, 0.0};
    return std::nullopt;
}

std::optional<double> bound_arg_value(const spec::KivelSpec& spec, std::string_view spec_node, const node_graph::Node& node,
                                      std::string_view arg, const SlotValue& slot_value) {
    const auto state = node.arg_wire(arg);
    if (!state || !state->wire) return std::nullopt;
    const spec::ParamTarget* target = driving_target(spec, spec_node, *state->wire);
    if (target == nullptr) return std::nullopt;
    const double v = target->value_at(slot_value(state->wire->slot));
    const auto range = arg_play_range(node.op->arg(arg));
    const double plays = range ? range->plays(v) : v;
    if (!std::isfinite(plays)) return std::nullopt;
    return plays;
}

void resolve_bound_control_values(ControlSurface& surface, const spec::KivelSpec& spec, const SlotValue& slot_value) {
    // Without bindings nothing can drive an argument, so the walk over the controls is spared.
    if (spec.controls.bindings.empty()) return;
    for (SurfaceControl& control : surface.controls) {
        auto* adsr = control.kind.get<ControlKind::Adsr>();
        auto* osc = control.kind.get<ControlKind::Oscillator>();
        if (adsr == nullptr && osc == nullptr) continue;
        const spec::NodeSpec* outer = spec.graph.node_by_id(spec::SpecNodeId(control.spec_node));
        if (outer == nullptr || !outer->dsp) continue;
        const Node* node = outer->dsp->find_node(NodeId{control.dsp_node});
        if (node == nullptr) continue;
        const std::string_view id = control.spec_node;
        if (adsr != nullptr) {
            resolve(adsr->attack_s, spec, id, *node, "attack_s", slot_value);
            resolve(adsr->decay_s, spec, id, *node, "decay_s", slot_value);
            resolve(adsr->sustain, spec, id, *node, "sustain", slot_value);
            resolve(adsr->release_s, spec, id, *node, "release_s", slot_value);
        } else {
            resolve(osc->position, spec, id, *node, "position", slot_value);
        }
    }
}

}  // namespace kivel::control_surface
