// What each DSP op of a graph contributes to the surface, in eleven passes
// over the graph's top-level nodes; every control of one pass precedes those
// of the next. The catalogue decides which op takes which pass.

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "derive_common.hpp"
#include "kivel/control_surface/preview.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/node_graph/leaf_view.hpp"

namespace kivel::control_surface {

namespace {

using dsp_ir::OpCategory;
using dsp_ir::StructArg;
using dsp_ir::StructArgKind;
using dsp_ir::WavetableContent;
using node_graph::Node;

// Reads the nodes of one graph and appends the controls that show their envelopes, waveforms,
// arguments, choices and samples. derive_op_controls makes room, builds one Passes and runs its
// methods in a fixed order. Passes refers to the caller's control list and placed set, so results
// reach the caller directly through add, and its node index and shape cache serve several passes.
// The knob and op type passes work from one inspected view of the graph, while the others walk its
// nodes. Where a node gives no value, a pass uses a fixed fallback or one from the catalogue.
const StructArg* struct_param(const Node& node, StructArgKind kind) {
    const dsp_ir::StructArgSpec* spec = node.op->struct_arg_of_kind(kind);
    // Null covers two cases: the op has no argument of this kind, or the node does not hold it.
    // Passes that must tell them apart ask the op first.
    return spec ? node.find_struct(spec->name) : nullptr;
}

const wavetable::WavetablePreset* table_of(const StructArg& arg) {
    // A table can be the argument itself or sit inside wavetable content, so both layers are
    // tried. The preset returned may itself be null.
    if (const auto* t = std::get_if<StructArg::Table>(&arg.value)) return t->preset;
    if (const auto* c = std::get_if<WavetableContent>(&arg.value))
        if (const auto* t = std::get_if<WavetableContent::Table>(&c->value)) return t->preset;
    return nullptr;
}

bool is_recipe_or_table(const StructArg& arg) {
    if (std::holds_alternative<wavetable::Recipe>(arg.value) || std::holds_alternative<StructArg::Table>(arg.value))
        return true;
    // The same two kinds can also be wrapped in wavetable content; other content, such as the
    // default, gives false.
    const auto* c = std::get_if<WavetableContent>(&arg.value);
    return c && (std::holds_alternative<WavetableContent::RecipeContent>(c->value) ||
                 std::holds_alternative<WavetableContent::Table>(c->value));
}

double arg_or(const Node& node, std::string_view name, double fallback) {
    return node.arg_value(name).value_or(fallback);
}

std::string label_of(const Node& node, std::string_view arg) {
    return std::string(dsp_ir::arg_label(node.op.name(), arg).value_or(arg));
}

double catalogue_max(std::string_view op, std::string_view arg, double fallback) {
    // Only the upper end is used; the fallback applies when the catalogue lists no range for the
    // argument.
    const auto range = dsp_ir::arg_range(op, arg);
    return range ? range->second : fallback;
}


std::string_view waveform_name(dsp_ir::BuiltinCycle shape) {
    // With no default case, a compiler can warn when a new shape lacks a name. The return after
    // the switch serves a value outside the enum.
    switch (shape) {
        case dsp_ir::BuiltinCycle::Sine: return "Sine";
        case dsp_ir::BuiltinCycle::Saw: return "Saw";
        case dsp_ir::BuiltinCycle::Square: return "Square";
        case dsp_ir::BuiltinCycle::Pulse: return "Pulse";
        case dsp_ir::BuiltinCycle::Triangle: return "Triangle";
        case dsp_ir::BuiltinCycle::SoftSaw: return "Soft Saw";
    }
    return "Sine";
}

std::string source_name(const dsp_ir::OscSource& source) {
    if (const auto* analog = std::get_if<dsp_ir::OscSource::Analog>(&source.value))
        return std::string(waveform_name(analog->shape));
    if (const auto* table = std::get_if<dsp_ir::OscSource::Wavetable>(&source.value)) {
        // Default content and a table without a preset both read "Wavetable", a preset gives its
        // own name, and other content reads "Custom". A source that is neither analog nor
        // wavetable reads "Loaded".
        if (std::holds_alternative<WavetableContent::Default>(table->content.value)) return "Wavetable";
        if (const auto* t = std::get_if<WavetableContent::Table>(&table->content.value))
            return t->preset ? std::string(t->preset->name) : std::string("Wavetable");
        return "Custom";
    }
    return "Loaded";
}

std::string_view short_category(OpCategory category) {
    switch (category) {
        case OpCategory::oscillator: return "Osc";
        case OpCategory::noise: return "Noise";
        case OpCategory::filter: return "Filter";
        case OpCategory::envelope: return "Envelope";
        case OpCategory::modulator: return "Mod";
        case OpCategory::amp: return "Amp";
        case OpCategory::effect: return "Effect";
        case OpCategory::utility: return "Utility";
    }
    return "Utility";
}

std::uint64_t bus_index(double value) {
    if (!(value > 0.0)) return 0;  // NaN too
    // This is 2^64, one past the largest result, and converting it or more would be undefined, so
    // it saturates. Below it the fraction is cut off: 2.9 gives bus 2.
    if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
}

// The per-graph context every pass appends through.
struct Passes {
    std::string_view spec_node;
    const NodeGraph& graph;
    const ModuleNameMap& modules;
    const LayerMap& layers;
    const detail::BoundArgs& bound;
    std::set<const spec::ControlBinding*>& placed;
    std::vector<SurfaceControl>& controls;
    // Holds pointers to the graph's nodes, so the graph must stay unchanged while the passes run.
    detail::NodeIndex nodes{graph};

    // Three passes draw a modulator's shape; it is rendered once per node.
    std::map<NodeId, std::optional<std::vector<float>>> shapes;

    const std::optional<std::vector<float>>& shape_of(const Node& node) {
        auto it = shapes.find(node.id);
        // A missing preview is cached as an empty optional, so it is not tried again. References
        // into a std::map survive later insertions, so the one returned here stays valid as more
        // shapes are added.
        if (it == shapes.end()) it = shapes.emplace(node.id, shape_preview(node)).first;
        return it->second;
    }

    // Shape previews are unipolar; the wavetable and op-type pictures draw them bipolar.
    std::vector<float> bipolar_shape(const Node& node) {
        // Ops of other categories get an empty picture, and no preview is rendered for them here.
        if (node.op->category != OpCategory::modulator) return {};
        const auto& shape = shape_of(node);
        return shape ? dsp_ir::unit_to_bipolar_vec(*shape) : std::vector<float>{};
    }

    void add(NodeId id, std::string label, ControlKind::Value kind) {
        // An id that names no node gives a null pointer here, which make_control_for accepts. The
        // kind is wrapped last so that the passes can hand over the plain alternative.
        controls.push_back(
            detail::make_control_for(spec_node, nodes.find(id), modules, layers, id, std::move(label), ControlKind{std::move(kind)}));
    }

    void adsr() {
        // Looked up once for the whole pass: every envelope node gets the upper ends of the adsr
        // entry, or 10 where it lists no range.
        const auto attack_max = catalogue_max("adsr", "attack_s", 10.0);
        const auto decay_max = catalogue_max("adsr", "decay_s", 10.0);
        const auto release_max = catalogue_max("adsr", "release_s", 10.0);
        for (const Node& node : graph.nodes) {
            if (node.op->category != OpCategory::envelope) continue;
            // The four fallbacks stand in for arguments without a value.
            // resolve_bound_control_values can later replace these four fields with what a binding
            // plays; the upper ends stay as set here.
            add(node.id, "Envelope",
                ControlKind::Adsr{arg_or(node, "attack_s", 0.01), arg_or(node, "decay_s", 0.1),
                                  arg_or(node, "sustain", 0.8), arg_or(node, "release_s", 0.2), attack_max, decay_max,
                                  release_max});
        }
    }

    void shape() {
        for (const Node& node : graph.nodes) {
            const OpCategory category = node.op->category;
            if (category != OpCategory::envelope && category != OpCategory::modulator) continue;
            // A curve shaper draws its own curve; only a recipe or table content shows a shape.
            if (category == OpCategory::modulator && (node.op->struct_arg_of_kind(StructArgKind::points) ||
                                                      node.op->struct_arg_of_kind(StructArgKind::formula))) {
                const StructArg* content = struct_param(node, StructArgKind::content);
                if (!content || !is_recipe_or_table(*content)) continue;
            }
            const auto& preview = shape_of(node);
            // An envelope or modulator that cannot be previewed gets no shape control at all.
            if (!preview) continue;
            ControlKind::Shape control;
            // Copied rather than moved, because the cached shape is read again by the wavetable
            // and op type passes.
            control.preview = *preview;
            control.phase = arg_or(node, "phase", 0.0);
            add(node.id, "Shape", std::move(control));
        }
    }

    void wavetable() {
        for (const Node& node : graph.nodes) {
            // The op decides, not the node: a node that holds no content still gets its control,
            // with no table name.
            if (!node.op->struct_arg_of_kind(StructArgKind::content)) continue;
            std::optional<std::string> table;
            if (const StructArg* content = struct_param(node, StructArgKind::content))
                if (const auto* preset = table_of(*content)) table = std::string(preset->name);
            add(node.id, "Wavetable", ControlKind::Wavetable{bipolar_shape(node), std::move(table)});
        }
    }

    void oscillator() {
        for (const Node& node : graph.nodes) {
            if (!node.op->struct_arg_of_kind(StructArgKind::source)) continue;
            // The default-constructed source stands when the node holds none, so the name and
            // pictures below always have something to describe.
            dsp_ir::OscSource source;
            if (const StructArg* param = struct_param(node, StructArgKind::source))
                if (const auto* held = std::get_if<dsp_ir::OscSource>(&param->value)) source = *held;
            std::string name = source_name(source);
            std::vector<std::vector<float>> frames = oscillator_frames(source);
            // A strip's first frame is the source at morph position 0, which is the preview.
            std::vector<float> preview = frames.empty() ? oscillator_preview(source) : frames.front();
            // The name, frames and preview are all ready before source is moved. The preview is a
            // copy of the first frame, so the frames can be moved as well.
            add(node.id, "Oscillator",
                ControlKind::Oscillator{std::move(source), std::move(name), std::move(preview), std::move(frames),
                                        arg_or(node, "position", 0.0), arg_or(node, "phase", 0.0)});
        }
    }

    // In catalogue order per node: an argument's knob, or the binding that drives it.
    void knobs(const node_graph::GraphInspection& view) {
        for (const node_graph::InspectRecord& record : view.nodes) {
            const auto op = dsp_ir::Op::from_name(record.op);
            // An op name the catalogue does not know has no argument list to follow, so its record
            // adds nothing.
            if (!op) continue;
            for (const dsp_ir::ArgSpec& spec : (*op)->args) {
                // Arguments with a sync role are left to the syncable pass; without this test they
                // could show twice.
                if (spec.sync_role != dsp_ir::SyncRole::none) continue;
                const auto row = std::find_if(record.rows.begin(), record.rows.end(),
                                              [&](const dsp_ir::TunableLeafArg& r) { return r.arg == spec.name; });
                // A tunable row goes before a binding. An argument with neither adds no control.
                if (row != record.rows.end()) {
                    knob(record, spec, *row);
                } else if (const auto it = bound.find({record.id.value, spec.name}); it != bound.end()) {
                    const spec::ControlBinding& binding = *it->second;
                    add(record.id, binding.label, ControlKind::MacroSlot{std::string(binding.slot.name())});
                    // The set goes by address, so a binding found at several arguments adds a
                    // control at each place but is recorded once.
                    placed.insert(&binding);
                }
            }
        }
    }

    void knob(const node_graph::InspectRecord& record, const dsp_ir::ArgSpec& spec, const dsp_ir::TunableLeafArg& row) {
        std::string label(dsp_ir::arg_label(record.op, row.arg).value_or(row.arg));
        auto unit = detail::unit_text(row.arg);
        // An integer argument has its value and both ends rounded, so a current value of 2.5 shows
        // as 3.
        if (spec.kind.tag == dsp_ir::ArgKind::Tag::int_) {
            add(record.id, std::move(label),
                ControlKind::IntKnob{std::string(row.arg), std::move(unit), detail::round_to_int(row.current_value),
                                     detail::round_to_int(row.min), detail::round_to_int(row.max)});
        } else {
            add(record.id, std::move(label),
                ControlKind::Knob{std::nullopt, std::string(row.arg), std::move(unit), row.current_value,
                                  row.current_value, row.min, row.max});
        }
    }

    void syncable() {
        for (const Node& node : graph.nodes) {
            for (const dsp_ir::ArgSpec& spec : node.op->args) {
                // The reverse of the test in knobs, so an argument is handled by one of the two
                // passes and not by both.
                if (spec.sync_role == dsp_ir::SyncRole::none) continue;
                std::optional<std::string> slot;
                if (const auto state = node.arg_wire(spec.name)) slot = std::string(state->wire->slot.name());
                const StructArg* sync = struct_param(node, StructArgKind::sync_mode);
                const auto* mode = sync ? std::get_if<dsp_ir::SyncMode>(&sync->value) : nullptr;
                using Rate = std::variant<ControlKind::Free, ControlKind::Synced>;
                // A sync mode with a note division gives a rate in beats. A missing sync argument,
                // or a mode without a division, leaves the rate free, starting from the argument's
                // minimum if the node gives no value.
                Rate rate = mode && mode->division
                                ? Rate{ControlKind::Synced{dsp_ir::note_division_beats(*mode->division)}}
                                : Rate{ControlKind::Free{detail::unit_text(spec.name),
                                                         arg_or(node, spec.name, spec.kind.min), spec.kind.min,
                                                         spec.kind.max}};
                add(node.id, label_of(node, spec.name),
                    ControlKind::SyncableArg{std::string(spec.name), std::move(slot), std::move(rate)});
            }
        }
    }

    void direction() {
        for (const Node& node : graph.nodes) {
            if (!node.op->struct_arg_of_kind(StructArgKind::direction)) continue;
            // Direction 0 stands when the node holds no direction value.
            std::uint8_t direction = 0;
            if (const StructArg* param = struct_param(node, StructArgKind::direction))
                if (const auto* d = std::get_if<dsp_ir::Direction>(&param->value)) direction = static_cast<std::uint8_t>(*d);
            add(node.id, "Direction", ControlKind::DirectionSelect{direction});
        }
    }

    void enum_choices() {
        for (const Node& node : graph.nodes) {
            for (const dsp_ir::StructArgSpec& spec : node.op->struct_args) {
                // The empty list must be skipped before front() is called on it below, which would
                // be undefined.
                if (spec.kind != StructArgKind::enum_ || spec.allowed.empty()) continue;
                // The first allowed text is taken as current until the node's own enum value, if
                // it holds one, replaces it.
                std::string current(spec.allowed.front());
                if (const StructArg* param = node.find_struct(spec.name))
                    if (const auto* e = std::get_if<StructArg::Enum>(&param->value)) current = e->text;
                std::vector<std::string> choices(spec.allowed.begin(), spec.allowed.end());
                add(node.id, label_of(node, spec.name),
                    ControlKind::EnumChoice{std::string(spec.name), std::move(current), std::move(choices)});
            }
        }
    }

    void op_types(const node_graph::GraphInspection& view) {
        for (const node_graph::SwapChoice& swap : view.swaps) {
            // May be null, in which case the control is still added but with an empty picture.
            const Node* node = nodes.find(swap.node);
            // The short category name forms the label, so a filter op gives "Filter Type".
            add(swap.node, fmt::format("{} Type", short_category(swap.category)),
                ControlKind::OpType{swap.op, swap.candidates, node ? bipolar_shape(*node) : std::vector<float>{},
                                    static_cast<std::uint8_t>(swap.category)});
        }
    }

    void key_bus() {
        for (const Node& node : graph.nodes) {
            if (node.op.name() != "ext_in") continue;
            // A node without a bus value reads as bus 0.
            add(node.id, "Key", ControlKind::BusKey{bus_index(arg_or(node, "bus", 0.0))});
        }
    }

    void samples() {
        for (const Node& node : graph.nodes) {
            if (node.op->source_family != dsp_ir::SourceFamily::sample) continue;
            const dsp_ir::StructArgSpec* spec = node.op->struct_arg_of_kind(StructArgKind::sample);
            // Belonging to the sample family is not enough: an op without a sample argument has
            // nothing to show and is skipped.
            if (!spec) continue;
            ControlKind::Sample panel;
            panel.is_sampler = node.op.name() == "sample";
            const StructArg* param = node.find_struct(spec->name);
            const auto* data = param ? std::get_if<dsp_ir::SampleData>(&param->value) : nullptr;
            // Missing or empty data still gives a panel, but with its default fields, and the
            // divisions by count below are not reached.
            if (data && data->frames() > 0) {
                const auto& samples = *data->samples;
                const auto count = static_cast<double>(samples.size());
                panel.overview = peak_overview(samples);
                panel.rate = data->rate;
                // With 24000 samples at a rate of 48000 this gives 0.5 s; a rate of 0 or less
                // gives 0 instead of a division.
                panel.duration_s = data->rate > 0.0 ? count / data->rate : 0.0;
                // Only the sampler op reports a loop, though the bounds below are filled in for
                // other sample ops as well.
                panel.has_loop = data->loop_region.has_value() && panel.is_sampler;
                if (data->loop_region) {
                    // Loop bounds become fractions of the sample count: a start at 12000 of 48000
                    // gives 0.25.
                    panel.loop_start = static_cast<float>(static_cast<double>(data->loop_region->start) / count);
                    panel.loop_end = static_cast<float>(static_cast<double>(data->loop_region->end) / count);
                }
                // This tests the argument's name, not the op's as is_sampler does, so sample
                // arguments under other names leave the root pitch at its default.
                if (spec->name == "sample") panel.root_hz = data->root_hz;
            }
            add(node.id, std::string(dsp_ir::op_display_name(node.op.name()).value_or(node.op.name())), std::move(panel));
        }
    }
};

}  // namespace

void detail::derive_op_controls(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                                const LayerMap& layers, const BoundArgs& bound,
                                std::set<const spec::ControlBinding*>& placed, std::vector<SurfaceControl>& controls) {
    // About a control per argument and one more per node: room made once, so a large graph's
    // controls are not moved from one ever larger block to the next.
    std::size_t room = controls.size();
    for (const Node& node : graph.nodes) room += node.op->args.size() + 1;
    // Asking for at least twice the old capacity keeps growth geometric when several graphs append
    // to one list: with capacity 100 and room 110, 200 are reserved. Reserving just the room
    // needed could move all controls again for each graph.
    if (room > controls.capacity()) controls.reserve(std::max(room, 2 * controls.capacity()));
    Passes passes{spec_node, graph, modules, layers, bound, placed, controls, detail::NodeIndex(graph), {}};
    // Taken once and shared by the knob and op type passes, so the graph is inspected a single
    // time.
    const node_graph::GraphInspection view = node_graph::inspect_graph(graph);
    passes.adsr();
    passes.shape();
    passes.wavetable();
    passes.oscillator();
    passes.knobs(view);
    passes.syncable();
    passes.direction();
    passes.enum_choices();
    passes.op_types(view);
    passes.key_bus();
    passes.samples();
}

}  // namespace kivel::control_surface
