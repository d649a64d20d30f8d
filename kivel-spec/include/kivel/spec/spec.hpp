#pragma once
// The spec document (`KivelSpec`): the one description of an effect or an
// instrument that the assistant writes, the builder stores, the plug-in
// compiles and the session persists. Every record is a plain owned value:
// copying a spec copies everything, and no two specs share anything.
//
// Fields are declared in the order of their JSON form. A spec with `synth` is
// an instrument whose `graph` is one voice; without it, an effect.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/json/value.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/wire/host_slot.hpp"
#include "kivel/wire/slot_wire.hpp"

namespace kivel::schema {
class Generator;
}

namespace kivel::spec {

using dsp_ir::CurvePoint;
using node_graph::NodeGraph;
using wire::HostSlot;
using wire::SlotWire;

// The id of an outer node: one key type for node ids, connection ends, target
// node ids and the engine's maps. Any text, the empty one included; equal
// when the bytes are equal.
struct SpecNodeId {
    std::string value;

    SpecNodeId() = default;
    explicit SpecNodeId(std::string text) : value(std::move(text)) {}

    // SpecNodeId("fx"): the type name and the quoted, escaped text.
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const SpecNodeId&, const SpecNodeId&) = default;
    friend auto operator<=>(const SpecNodeId&, const SpecNodeId&) = default;
};

enum class KivelFamily : std::uint8_t { unknown, delay, reverb, saturation, modulation, dynamics, utility, synth };

// "unknown node type \"Dsp\" (expected graph_input, graph_output, or dsp_graph)".
struct NodeTypeError {
    std::string text;  // the refused text, as given
    [[nodiscard]] std::string message() const;
    friend bool operator==(const NodeTypeError&, const NodeTypeError&) = default;
};

// The kind of an outer node; usable like an enumeration (NodeType::dsp_graph,
// switch), with its own exact-match parse.
class NodeType {
public:
    enum Value : std::uint8_t { graph_input, graph_output, dsp_graph };

    constexpr NodeType() = default;
    constexpr NodeType(Value v) : value_(v) {}  // implicit, as the enumerators convert
    constexpr operator Value() const { return value_; }

    // Exact, case-sensitive match; no trimming.
    static std::expected<NodeType, NodeTypeError> try_from(std::string_view text);
    [[nodiscard]] std::string_view into_string() const;

private:
    Value value_ = graph_input;
};

enum class SynthRole : std::uint8_t { voice, fx };
enum class SynthMode : std::uint8_t { mono, poly };
enum class PhaseMode : std::uint8_t { continuous, retrigger };
enum class Oversample : std::uint8_t { off, x2, x4 };
enum class BindingOrigin : std::uint8_t { authored, auto_ };

// The written names of the enumerations ("auto" for BindingOrigin::auto_).
std::string_view name_of(KivelFamily v);
std::string_view name_of(SynthRole v);
std::string_view name_of(SynthMode v);
std::string_view name_of(PhaseMode v);
std::string_view name_of(Oversample v);
std::string_view name_of(BindingOrigin v);

struct KivelIdentity {
    std::string name;
    std::string description;
    KivelFamily family = KivelFamily::unknown;
    friend bool operator==(const KivelIdentity&, const KivelIdentity&) = default;
};

struct NodeSpec {
    SpecNodeId id;
    NodeType type;
    SynthRole synth_role = SynthRole::voice;
    // Untyped parameters, held as given, in key order.
    json::Object params;
    // The DSP of a dsp_graph node.
    std::optional<NodeGraph> dsp;
    friend bool operator==(const NodeSpec&, const NodeSpec&) = default;
};

// A wire between outer nodes. Audio and control-rate connections carry the
// same fields and are told apart by type (ConnectionSpec, ControlConnectionSpec).
template <class Rate>
struct Connection {
    SpecNodeId from_node;
    std::uint32_t from_output = 0;
    SpecNodeId to_node;
    std::uint32_t to_input = 0;
    friend bool operator==(const Connection&, const Connection&) = default;
};
struct AudioRate;
struct ControlRate;
using ConnectionSpec = Connection<AudioRate>;
using ControlConnectionSpec = Connection<ControlRate>;

struct GraphSpec {
    std::vector<NodeSpec> nodes;
    std::vector<ConnectionSpec> connections;
    std::vector<ControlConnectionSpec> control_connections;

    // The first node in list order whose id equals `id` byte for byte.
    [[nodiscard]] const NodeSpec* node_by_id(const SpecNodeId& id) const;
    [[nodiscard]] NodeSpec* node_by_id(const SpecNodeId& id);

    friend bool operator==(const GraphSpec&, const GraphSpec&) = default;
};

// The knob-to-value mapping of a target. Only the fields of the kind count:
// `tau` for exp, `points` for stages.
struct TargetCurve {
    enum class Kind : std::uint8_t { linear, log, exp, stages };
    Kind kind = Kind::linear;
    double tau = 0.0;
    std::vector<CurvePoint> points;

    static TargetCurve linear() { return {}; }
    static TargetCurve log() { return TargetCurve{Kind::log, 0.0, {}}; }
    static TargetCurve exp(double tau) { return TargetCurve{Kind::exp, tau, {}}; }
    static TargetCurve stages(std::vector<CurvePoint> points) { return TargetCurve{Kind::stages, 0.0, std::move(points)}; }

    friend bool operator==(const TargetCurve& a, const TargetCurve& b);
};

// One DSP argument driven by a binding's slot, reached through `param`.
struct ParamTarget {
    SpecNodeId node_id;
    SlotWire param{*HostSlot::from_index(0), 0};
    double min = 0.0;
    double max = 0.0;
    TargetCurve curve;
    // Display only: the leaf argument's name, empty on older targets.
    std::string arg;

    // The value that slot position `position` gives (clamped to 0..1; a NaN
    // position gives NaN), and the position in 0..1 whose value is `value`
    // (the nearest end for a value out of range, 0 for a target that does not
    // move). The one knob-to-value mapping of the system; pure, allocation-free.
    [[nodiscard]] double value_at(double position) const;
    [[nodiscard]] double position_of(double value) const;

    friend bool operator==(const ParamTarget&, const ParamTarget&) = default;
};

// Musician-facing layout hints of a binding (its `surface`).
struct ControlMeta {
    std::string role;
    std::string display;
    std::string group;
    std::optional<std::int32_t> priority;
    friend bool operator==(const ControlMeta&, const ControlMeta&) = default;
};

struct ControlBinding {
    HostSlot slot = *HostSlot::from_index(0);
    std::string label;
    std::optional<ControlMeta> surface;
    BindingOrigin origin = BindingOrigin::authored;
    std::vector<ParamTarget> targets;
    friend bool operator==(const ControlBinding&, const ControlBinding&) = default;
};

struct ControlSpec {
    std::vector<ControlBinding> bindings;
    friend bool operator==(const ControlSpec&, const ControlSpec&) = default;
};

// Colours as hexadecimal colour texts, not checked.
struct ThemeSpec {
    std::string accent_hex;
    std::string panel_hex;
    std::string background_hex;

    // "#2e8c7b", "#f2efe9", "#e9e6e0".
    static ThemeSpec default_theme();
    friend bool operator==(const ThemeSpec&, const ThemeSpec&) = default;
};

struct VisualSpec {
    ThemeSpec theme = ThemeSpec::default_theme();
    std::string title;

    // The default theme with this title.
    static VisualSpec with_title(std::string title);
    friend bool operator==(const VisualSpec&, const VisualSpec&) = default;
};

// Budgets and cost estimates. These initialisers are the record default, the
// one a spec without `safety` takes (a given `safety` that leaves
// `estimated_cpu_relative` out reads 0.0 there).
struct SafetyMeta {
    std::uint32_t max_nodes = 32;
    std::uint32_t max_dsp_ir_nodes = 48;
    float estimated_cpu_relative = 1.0f;
    std::uint32_t estimated_heap_kib = 0;
    friend bool operator==(const SafetyMeta&, const SafetyMeta&) = default;
};

inline constexpr std::uint32_t MAX_VOICES = 32;
inline constexpr double kMaxGlideS = 5.0;

// The reader stores `voice_count` and `glide_s` as given; the limits apply
// where they are used or set.
struct SynthConfig {
    SynthMode mode = SynthMode::poly;
    std::uint32_t voice_count = 8;
    double glide_s = 0.0;
    bool legato = false;
    PhaseMode phase_mode = PhaseMode::continuous;
    Oversample oversample = Oversample::x2;

    // mono: 1; poly: voice_count clamped to 1..=MAX_VOICES.
    [[nodiscard]] std::uint32_t effective_voices() const;
    // 0 stores 1, else min(n, MAX_VOICES).
    void set_voice_count(std::uint32_t n);
    // Clamped to 0..=5 s; NaN stores 0 (a clamp would keep it).
    void set_glide_s(double seconds);

    friend bool operator==(const SynthConfig&, const SynthConfig&) = default;
};

struct KivelSpec {
    std::uint32_t schema_version = 1;
    KivelIdentity identity;
    GraphSpec graph;
    ControlSpec controls;
    std::optional<VisualSpec> visual;
    SafetyMeta safety;
    std::optional<SynthConfig> synth;

    // Gives the spec a visual section, and its title the identity's name
    // when the title is empty (complete_visual).
    void ensure_visual();

    // The schema body of the record (kivel/spec/spec_schema.hpp places it).
    static json::Value json_schema(schema::Generator& gen);
    // Unwires every argument wired to the slot in every
    // dsp graph (rack bodies included; values stay as they are) and drops
    // each node's "bind_defaults" parameter. The bindings are left alone.
    void unbind_slot(HostSlot slot);
    // The current value of what the target drives: the first node argument
    // wired to exactly the target's slot wire (top level, then rack bodies),
    // else the amount of the edge wired to it; none without either.
    [[nodiscard]] std::optional<double> target_value(const ParamTarget& target) const;

    friend bool operator==(const KivelSpec&, const KivelSpec&) = default;
};

}  // namespace kivel::spec

// Display forms: the id text alone, the node type's name; format specs are
// ignored, so an id never gains fill.
template <>
struct fmt::formatter<kivel::spec::SpecNodeId> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <typename Ctx>
    auto format(const kivel::spec::SpecNodeId& id, Ctx& ctx) const {
        return std::copy(id.value.begin(), id.value.end(), ctx.out());
    }
};

template <>
struct fmt::formatter<kivel::spec::NodeType> : fmt::formatter<kivel::spec::SpecNodeId> {
    template <typename Ctx>
    auto format(kivel::spec::NodeType t, Ctx& ctx) const {
        const std::string_view name = t.into_string();
        return std::copy(name.begin(), name.end(), ctx.out());
    }
};
