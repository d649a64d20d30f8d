#pragma once
// The control surface of a spec: which controls each module of its node
// graphs offers, with values, ranges, units, previews and modulation routes,
// grouped into named modules. A pure function of the spec, asked for anew
// whenever a caller needs it (the editor once per frame, the builder tools
// on the spec they inspect); nothing here draws or keeps state.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::control_surface {

using node_graph::NodeGraph;
using node_graph::NodeId;

// The payloads of the control kinds, declared apart so that each is a complete
// type where ControlKind's variant needs it; use them as ControlKind::Knob ...
namespace control_kinds {

// A host macro bound to the node (its slot name, "macro_03" ...).
struct MacroSlot {
    std::string slot;
    bool operator==(const MacroSlot&) const = default;
};
struct Free {
    std::optional<std::string> unit;
    double value = 0.0;
    double min = 0.0;
    double max = 0.0;
    bool operator==(const Free&) const = default;
};
struct Synced {
    double beats = 0.0;
    bool operator==(const Synced&) const = default;
};
// A tempo-syncable rate or time; `slot` names the host slot it is wired to.
struct SyncableArg {
    std::string arg;
    std::optional<std::string> slot;
    std::variant<Free, Synced> rate;
    bool operator==(const SyncableArg&) const = default;
};
// 0 forward, 1 reverse, 2 ping_pong.
struct DirectionSelect {
    std::uint8_t direction = 0;
    bool operator==(const DirectionSelect&) const = default;
};
struct EnumChoice {
    std::string name;
    std::string current;
    std::vector<std::string> choices;
    bool operator==(const EnumChoice&) const = default;
};
struct Power {
    bool enabled = true;
    bool operator==(const Power&) const = default;
};
// `modulation` is the summed depth of the routes into the argument.
struct Knob {
    std::optional<double> modulation;
    std::string arg;
    std::optional<std::string> unit;
    double value = 0.0;
    double default_value = 0.0;  // what a reset returns to
    double min = 0.0;
    double max = 0.0;
    bool operator==(const Knob&) const = default;
};
struct IntKnob {
    std::string arg;
    std::optional<std::string> unit;
    std::int64_t value = 0;
    std::int64_t min = 0;
    std::int64_t max = 0;
    bool operator==(const IntKnob&) const = default;
};
struct Adsr {
    double attack_s = 0.0;
    double decay_s = 0.0;
    double sustain = 0.0;
    double release_s = 0.0;
    double attack_max_s = 0.0;
    double decay_max_s = 0.0;
    double release_max_s = 0.0;
    bool operator==(const Adsr&) const = default;
};
// A modulator's one-cycle shape, unipolar 0..1.
struct Shape {
    std::vector<float> preview;
    double phase = 0.0;
    bool operator==(const Shape&) const = default;
};
// The node's op and the ops it can be swapped for.
struct OpType {
    std::string op;
    std::vector<std::string> candidates;
    std::vector<float> preview;  // bipolar
    std::uint8_t category = 7;
    bool operator==(const OpType&) const = default;
};
// `frames` is the strip across the morph position of a moving source.
struct Oscillator {
    dsp_ir::OscSource source;
    std::string source_name;
    std::vector<float> preview;  // bipolar
    std::vector<std::vector<float>> frames;
    double position = 0.0;
    double phase = 0.0;
    bool operator==(const Oscillator&) const = default;
};
// Loop positions are fractions of the sample's length.
struct Sample {
    std::optional<double> root_hz;
    std::vector<float> overview;
    double rate = 0.0;
    double duration_s = 0.0;
    bool has_loop = false;
    float loop_start = 0.0f;
    float loop_end = 0.0f;
    bool is_sampler = false;
    bool operator==(const Sample&) const = default;
};
struct Wavetable {
    std::vector<float> preview;  // bipolar
    std::optional<std::string> table;
    bool operator==(const Wavetable&) const = default;
};
struct BusKey {
    std::uint64_t bus = 0;
    bool operator==(const BusKey&) const = default;
};

}  // namespace control_kinds

// What a control is, with its payload.
struct ControlKind {
    using MacroSlot = control_kinds::MacroSlot;
    using Free = control_kinds::Free;
    using Synced = control_kinds::Synced;
    using SyncableArg = control_kinds::SyncableArg;
    using DirectionSelect = control_kinds::DirectionSelect;
    using EnumChoice = control_kinds::EnumChoice;
    using Power = control_kinds::Power;
    using Knob = control_kinds::Knob;
    using IntKnob = control_kinds::IntKnob;
    using Adsr = control_kinds::Adsr;
    using Shape = control_kinds::Shape;
    using OpType = control_kinds::OpType;
    using Oscillator = control_kinds::Oscillator;
    using Sample = control_kinds::Sample;
    using Wavetable = control_kinds::Wavetable;
    using BusKey = control_kinds::BusKey;

    using Value = std::variant<MacroSlot, SyncableArg, DirectionSelect, EnumChoice, Power, Knob, IntKnob, Adsr,
                               Shape, OpType, Oscillator, Sample, Wavetable, BusKey>;
    Value value;

    template <class T>
    const T* get() const noexcept { return std::get_if<T>(&value); }
    template <class T>
    T* get() noexcept { return std::get_if<T>(&value); }

    bool operator==(const ControlKind&) const = default;
};

// One control of the face.
struct SurfaceControl {
    ControlKind kind;
    std::string spec_node;  // id of the outer node whose graph holds it
    std::string module;     // "Settings" when the node has no module
    std::string label;
    std::uint32_t dsp_node = 0;  // node or rack id inside that graph
    std::uint32_t layer = 0;     // signal-flow layer of dsp_node
    std::uint8_t category = 7;   // op category; 7 for racks and ops without one
    bool operator==(const SurfaceControl&) const = default;
};

// One modulation edge into a parameter inlet.
struct ModRoute {
    std::string spec_node;
    std::string source_label;
    std::string target_label;
    std::string inlet;
    double amount = 0.0;  // depth in -1..1; a bound depth reads its baked value until resolved
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    std::optional<node_graph::SlotWire> wire = std::nullopt;  // the host slot a bound depth follows
    bool operator==(const ModRoute&) const = default;
};

// One edge whose source is a node.
struct SignalLink {
    std::string spec_node;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool operator==(const SignalLink&) const = default;
};

struct VoiceSettings {
    double glide_s = 0.0;
    std::uint32_t voice_count = 0;
    spec::SynthMode mode = spec::SynthMode::poly;
    bool legato = false;
    bool operator==(const VoiceSettings&) const = default;
};

struct ControlSurface {
    std::vector<SurfaceControl> controls;
    std::vector<ModRoute> mod_routes;
    std::vector<SignalLink> links;
    std::optional<VoiceSettings> voice;  // instruments only
    bool operator==(const ControlSurface&) const = default;
};

// Node or rack id to module name; every top-level node and rack of a graph
// has an entry. Ordered, so lookups cost the same whatever the ids.
using ModuleNameMap = std::map<NodeId, std::string>;
// Node or rack id to signal-flow layer.
using LayerMap = std::map<NodeId, std::uint32_t>;

ControlSurface derive_control_surface(const spec::KivelSpec& spec);

ModuleNameMap build_module_name_map(const NodeGraph& graph);

// The binding target whose wire is `wire`, when a binding of the spec has it.
[[nodiscard]] const spec::ParamTarget* target_of_wire(const spec::KivelSpec& spec, const node_graph::SlotWire& wire);

// Bound route amounts as they play: the slot's current value (normalised) mapped through the
// binding's target. A route whose slot no binding holds keeps its baked depth.
void resolve_bound_route_amounts(ControlSurface& surface, const spec::KivelSpec& spec,
                                 const std::function<double(wire::HostSlot)>& slot_value);

// The node (or rack) of the graph that a binding with these targets drives.
std::optional<NodeId> binding_dsp_node(const NodeGraph& graph, const std::vector<spec::ParamTarget>& targets);

SurfaceControl make_control(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                            const LayerMap& layers, NodeId dsp_node, std::string label, ControlKind kind);

}  // namespace kivel::control_surface
