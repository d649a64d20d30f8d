/*
 * Turns the live spec and the slot bank into the plain values an editor frame draws: modulator
 * curves with their rates, the bound controls, and the output gain. Nothing is kept between calls;
 * each result is built anew from the arguments. For the modulators, rate_of follows a wired rate
 * back to the control that drives it and asks find_synced_division whether the tempo sets that
 * rate instead. The order of each list follows the order of the spec's nodes or bindings.
 */
#include "kivel/daw_shell/face_views.hpp"

#include <algorithm>

#include "kivel/control_surface/host_value.hpp"

namespace kivel::daw_shell {

namespace {

using dsp_ir::OpCategory;
using dsp_ir::StructArgKind;
using dsp_ir::SyncRole;

// bound_control_views leaves out the slots whose row carries this group.
constexpr std::uint8_t kDepthGroup = 4;

// The first numeric argument an op can lock to the tempo.
const dsp_ir::ArgSpec* first_syncable_arg(const node_graph::Node& node) {
    // Declaration order decides: with two syncable arguments the earlier one is returned. The
    // pointer leads into the op's own table, not into a copy.
    for (const dsp_ir::ArgSpec& arg : node.op->args) {
        if (arg.sync_role != SyncRole::none) return &arg;
    }
    return nullptr;
}

// A modulator whose shape can be drawn: a points or formula argument, or a content that holds
// either.
bool previewed(const node_graph::Node& node) {
    if (node.op->category != OpCategory::modulator) return false;
    return std::any_of(node.op->struct_args.begin(), node.op->struct_args.end(), [](const dsp_ir::StructArgSpec& s) {
        return s.kind == StructArgKind::points || s.kind == StructArgKind::formula || s.kind == StructArgKind::content;
    });
}

// Looks only at the struct argument named content, first for points inside a wavetable content,
// then for points held directly. Anything else, a formula for instance, gives an empty list;
// modulation_rate_preview still adds the node then, with its rate and range but no points.
std::vector<dsp_ir::CurvePoint> drawn_points(const node_graph::Node& node) {
    const dsp_ir::StructArg* content = node.find_struct("content");
    if (content == nullptr) return {};
    if (const auto* c = std::get_if<dsp_ir::WavetableContent>(&content->value)) {
        if (const auto* p = std::get_if<dsp_ir::WavetableContent::Points>(&c->value)) return p->points;
    }
    if (const auto* p = std::get_if<dsp_ir::StructArg::Points>(&content->value)) return p->points;
    return {};
}

// The first target of any binding, in order, driven through wire `w`.
const spec::ParamTarget* target_of_wire(const spec::KivelSpec& spec, const wire::SlotWire& w,
                                        const spec::ControlBinding** binding) {
    // The binding pointer is written only on a hit, so a caller must test the returned target
    // before it uses the binding. Both pointers lead into the spec and last no longer than it
    // does.
    for (const spec::ControlBinding& b : spec.controls.bindings) {
        for (const spec::ParamTarget& t : b.targets) {
            if (t.param == w) {
                *binding = &b;
                return &t;
            }
        }
    }
    return nullptr;
}

// The rate in Hz, taken from the first source that applies: the tempo if the wired rate is locked
// to a division, the driving slot's value if it runs free, or the node's own number. A wire that
// no binding targets falls through to that number as well.
double rate_of(const spec::KivelSpec& spec, const node_graph::Node& node, const daw_shell_state::SynthParams& params,
               const runtime::EngineShared& transport) {
    if (const auto wired = node.arg_wire("rate_hz")) {
        const spec::ControlBinding* binding = nullptr;
        if (const spec::ParamTarget* target = target_of_wire(spec, *wired->wire, &binding)) {
            std::optional<dsp_ir::NoteDivision> division;
            // The first graph with any answer but NotHere ends the search. FreeRunning ends it too
            // and leaves the division empty, so the slot's value is used below.
            for (const spec::NodeSpec& n : spec.graph.nodes) {
                if (!n.dsp) continue;
                const SyncedDivision answer = find_synced_division(*n.dsp, *wired->wire);
                if (std::holds_alternative<NotHere>(answer)) continue;
                if (const auto* d = std::get_if<dsp_ir::NoteDivision>(&answer)) division = *d;
                break;
            }
            if (division) {
                // A host tempo of 0 would give an infinite period; 1 BPM is the slowest preview.
                const double tempo =
                    (transport.flags() & runtime::EngineShared::kTempo) ? std::max(transport.tempo(), 1.0) : 120.0;
                // Beats per second divided by the beats in one cycle: at 120 BPM a division of
                // half a beat gives 120 / 60 / 0.5 = 4 Hz.
                return tempo / 60.0 / dsp_ir::note_division_beats(*division);
            }
            return target->value_at(params.slot_value(binding->slot.index()));
        }
    }
    return node.arg_value("rate_hz").value_or(1.0);
}

}  // namespace

// Tells three cases apart: a division (locked to the tempo), FreeRunning (the wire was found but
// no division is set) and NotHere. Only the first syncable argument of each node is compared with
// the wire, and the first node that matches settles the answer.
SyncedDivision find_synced_division(const node_graph::NodeGraph& graph, const wire::SlotWire& w) {
    for (const node_graph::Node& node : graph.nodes) {
        const dsp_ir::ArgSpec* arg = first_syncable_arg(node);
        if (arg == nullptr) continue;
        const auto wired = node.arg_wire(arg->name);
        if (!wired || !(*wired->wire == w)) continue;
        const dsp_ir::StructArgSpec* sync = node.op->struct_arg_of_kind(StructArgKind::sync_mode);
        if (sync == nullptr) return NotHere{};
        const dsp_ir::StructArg* value = node.find_struct(sync->name);
        const auto* mode = value ? std::get_if<dsp_ir::SyncMode>(&value->value) : nullptr;
        // A sync argument that is absent, of another type or without a division all count as
        // running free.
        if (mode == nullptr || !mode->division) return FreeRunning{};
        return *mode->division;
    }
    return NotHere{};
}

std::vector<design::ModRatePreview> modulation_rate_preview(const spec::KivelSpec& spec,
                                                            const daw_shell_state::SynthParams& params,
                                                            const runtime::EngineShared& transport) {
    std::vector<design::ModRatePreview> out;
    for (const spec::NodeSpec& graph_node : spec.graph.nodes) {
        if (!graph_node.dsp) continue;
        for (const node_graph::Node& node : graph_node.dsp->nodes) {
            if (!previewed(node)) continue;
            design::ModRatePreview preview;
            preview.node_id = graph_node.id.value;
            // Only the nodes directly in the dsp graph are walked, so the path is a single id.
            preview.path = {node.id.value};
            preview.points = drawn_points(node);
            preview.rate_hz = rate_of(spec, node, params, transport);
            // Where arg_value has no number, the preview spans 0 to 1 and starts at phase 0.
            preview.low = node.arg_value("low").value_or(0.0);
            preview.high = node.arg_value("high").value_or(1.0);
            preview.phase = node.arg_value("phase").value_or(0.0);
            out.push_back(std::move(preview));
        }
    }
    return out;
}

std::vector<design::BoundControlView> bound_control_views(const spec::KivelSpec& spec,
                                                          const daw_shell_state::SynthParams& params) {
    std::vector<design::BoundControlView> out;
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        // Must stay ahead of the front() call below, which is undefined on an empty list.
        if (binding.targets.empty()) continue;
        const wire::SlotRow& row = binding.slot.row();
        if (row.group == kDepthGroup) continue;
        design::BoundControlView view;
        view.slot = std::string(row.name);
        view.value = static_cast<float>(params.slot_value(binding.slot.index()));
        // The text is made from view.value, so the value has to be set before this line.
        view.display = control_surface::binding_value_text(spec, binding, view.value);
        const auto found = wire::HostSlot::from_name(row.name);
        view.kind = found ? found->row().kind : 0;
        view.label = binding.label;
        view.default_value = row.default_value;
        view.origin = binding.origin;
        // A binding with several targets is shown by its first one alone.
        view.target = binding.targets.front();
        out.push_back(std::move(view));
    }
    return out;
}

// The output gain's view is built from its slot's row, not from a binding, so it is there whatever
// the spec binds. If the name is no host slot, the view comes back as constructed.
design::BoundControlView output_gain_view(daw_shell_state::SynthParams& params) {
    const auto slot = wire::HostSlot::from_name("output_gain_db");
    design::BoundControlView view;
    if (!slot) return view;
    daw_shell_state::SlotParam& param = params.slot_param(slot->index());
    const wire::SlotRow& row = slot->row();
    view.slot = std::string(row.name);
    view.label = std::string(param.name());
    view.value = static_cast<float>(params.slot_value(slot->index()));
    view.display = param.value_to_text(view.value);
    view.default_value = row.default_value;
    view.kind = row.kind;
    // The stage's mapping, so that a typed level lands where the host puts it: 0..1 is -24..+24 dB.
    view.target.min = -24.0;
    // The slot spans 48 dB, so 0.5 is 0 dB and 0.75 is 48 * 0.75 - 24 = +12 dB, the same line
    // slot_gain follows.
    view.target.max = 24.0;
    view.target.arg = view.slot;
    return view;
}

}  // namespace kivel::daw_shell
