// Reader and writer tables of the spec records. Each record has one field
// table (declaration order = array-form order; unknown members skipped) and
// one member-writer table (declaration order, with the omission tests).

#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/spec_text.hpp"

#include "kivel/json/enum.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/wire/wire_json.hpp"
#include "names.hpp"

namespace kivel::spec {

namespace {

using json::Field;
using json::MemberWriter;
using json::Record;
using json::Result;
using json::Value;

// Reads a plain enumeration by name. The position found in Names is cast straight to E, so the
// table has to list the names in enumerator order: "fx" is at index 1 of kSynthRoleNames and
// becomes the SynthRole with value 1. An unknown name or a wrong kind of value comes back as the
// reader's error.
template <class E, const auto& Names>
Result<E> unit_enum(Value&& v) {
    auto index = json::read_unit_enum(Names, std::move(v));
    if (!index) return std::unexpected(std::move(index.error()));
    return static_cast<E>(*index);
}

// `params`: any object, members held unchanged.
Result<json::Object> read_params(Value&& v) {
    // The object is moved out through a pointer into v, so the members are not copied. When the
    // test fails v is still whole, and the error below can describe it.
    if (json::Object* o = v.if_object()) return std::move(*o);
    return std::unexpected(json::invalid_type(v, "a map"));
}

// `dsp`: null has been taken as absent before this runs.
Result<std::optional<NodeGraph>> read_dsp(Value&& v) {
    // The graph has a reader of its own; its error is passed on as it is, so a bad graph fails the
    // node and does not read as a missing dsp.
    auto graph = node_graph::graph_from_json(std::move(v));
    if (!graph) return std::unexpected(std::move(graph.error()));
    return std::optional<NodeGraph>(std::move(*graph));
}

// Yields a bare HostSlot because a binding has to have a slot. The macro plan's reader of the same
// name wraps its result in an optional instead.
Result<HostSlot> read_slot(Value&& v) { return wire::read_host_slot(std::move(v)); }

// ------------------------------------------------------------ field tables

constexpr Field<KivelIdentity> kIdentityFields[] = {
    json::field<&KivelIdentity::name>("name"),
    json::field<&KivelIdentity::description>("description").defaulted(),
    json::field<&KivelIdentity::family, read_family>("family").defaulted(),
};
// A bare name is enough for an identity; description and family may be left out when reading,
// though the writer puts out all three.
constexpr Record<KivelIdentity> kIdentity{"KivelIdentity", kIdentityFields};

// The row order is part of the format, because a node may also be given as an array: moving a row
// changes which element fills which member. Keep it in step with kNodeMembers. The id and type are
// required, and the rest may be missing, which fits the writer leaving out a voice role and an
// unset dsp.
constexpr Field<NodeSpec> kNodeFields[] = {
    json::field<&NodeSpec::id, read_spec_node_id>("id"),
    json::field<&NodeSpec::type, read_node_type>("type"),
    json::field<&NodeSpec::synth_role, read_synth_role>("synth_role").defaulted(),
    json::field<&NodeSpec::params, read_params>("params").defaulted(),
    json::field<&NodeSpec::dsp, read_dsp>("dsp").optional(),
};
constexpr Record<NodeSpec> kNode{"NodeSpec", kNodeFields};

// One table serves both kinds of connection. C has to have these four members under the same
// names, and a change to a row changes the format of signal and control connections together.
template <class C>
constexpr Field<C> kConnectionFields[] = {
    json::field<&C::from_node, read_spec_node_id>("from_node"),
    json::field<&C::from_output>("from_output"),
    json::field<&C::to_node, read_spec_node_id>("to_node"),
    json::field<&C::to_input>("to_input"),
};
// The two records share their rows but not their name, so each type is read under its own name.
constexpr Record<ConnectionSpec> kConnection{"ConnectionSpec", kConnectionFields<ConnectionSpec>};
constexpr Record<ControlConnectionSpec> kControlConnection{"ControlConnectionSpec",
                                                           kConnectionFields<ControlConnectionSpec>};

// A graph without control_connections is accepted, while nodes and connections have to be given
// even when they are empty lists. The writer puts out all three.
constexpr Field<GraphSpec> kGraphFields[] = {
    json::field<&GraphSpec::nodes>("nodes"),
    json::field<&GraphSpec::connections>("connections"),
    json::field<&GraphSpec::control_connections>("control_connections").defaulted(),
};
constexpr Record<GraphSpec> kGraph{"GraphSpec", kGraphFields};

// The curve and arg rows are the two that may be missing, matching the two members that
// kTargetMembers can leave out. As arg is last, in the array form it comes after the curve.
constexpr Field<ParamTarget> kTargetFields[] = {
    json::field<&ParamTarget::node_id, read_spec_node_id>("node_id"),
    json::field<&ParamTarget::param>("param"),
    json::field<&ParamTarget::min>("min"),
    json::field<&ParamTarget::max>("max"),
    json::field<&ParamTarget::curve, read_target_curve>("curve").defaulted(),
    json::field<&ParamTarget::arg>("arg").defaulted(),
};
constexpr Record<ParamTarget> kTarget{"ParamTarget", kTargetFields};

// Each row may be missing, so an empty object is a valid ControlMeta. The writer produces just
// that when the three texts are empty and no priority is set.
constexpr Field<ControlMeta> kMetaFields[] = {
    json::field<&ControlMeta::role>("role").defaulted(),
    json::field<&ControlMeta::display>("display").defaulted(),
    json::field<&ControlMeta::group>("group").defaulted(),
    json::field<&ControlMeta::priority>("priority").defaulted(),
};
constexpr Record<ControlMeta> kMeta{"ControlMeta", kMetaFields};

// Slot and targets are required. Surface and origin may be missing because the writer drops an
// unset surface and an authored origin; label may be missing too, although the writer puts it out
// even when empty.
constexpr Field<ControlBinding> kBindingFields[] = {
    json::field<&ControlBinding::slot, read_slot>("slot"),
    json::field<&ControlBinding::label>("label").defaulted(),
    json::field<&ControlBinding::surface>("surface").defaulted(),
    json::field<&ControlBinding::origin, read_binding_origin>("origin").defaulted(),
    json::field<&ControlBinding::targets>("targets"),
};
constexpr Record<ControlBinding> kBinding{"ControlBinding", kBindingFields};

constexpr Field<ControlSpec> kControlsFields[] = {
    json::field<&ControlSpec::bindings>("bindings"),
};
constexpr Record<ControlSpec> kControls{"ControlSpec", kControlsFields};

constexpr Field<ThemeSpec> kThemeFields[] = {
    json::field<&ThemeSpec::accent_hex>("accent_hex").defaulted(),
    json::field<&ThemeSpec::panel_hex>("panel_hex").defaulted(),
    json::field<&ThemeSpec::background_hex>("background_hex").defaulted(),
};
constexpr Record<ThemeSpec> kTheme{"ThemeSpec", kThemeFields};

constexpr Field<VisualSpec> kVisualFields[] = {
    json::field<&VisualSpec::theme>("theme").defaulted(),
    json::field<&VisualSpec::title>("title").defaulted(),
};
constexpr Record<VisualSpec> kVisual{"VisualSpec", kVisualFields};

// A given `safety` that leaves the estimate out reads 0.0, not the 1.0 of
// the record default that a missing `safety` takes.
void cpu_estimate_absent(SafetyMeta& s) { s.estimated_cpu_relative = 0.0f; }

// The estimate is the one row with a hook for absence. With {"max_nodes": 10} the hook runs and
// the estimate reads 0.0; with no safety member in the spec this table is not used at all and the
// default record stands.
constexpr Field<SafetyMeta> kSafetyFields[] = {
    json::field<&SafetyMeta::max_nodes>("max_nodes").defaulted(),
    json::field<&SafetyMeta::max_dsp_ir_nodes>("max_dsp_ir_nodes").defaulted(),
    json::field<&SafetyMeta::estimated_cpu_relative>("estimated_cpu_relative").catalogue(&cpu_estimate_absent),
    json::field<&SafetyMeta::estimated_heap_kib>("estimated_heap_kib").defaulted(),
};
constexpr Record<SafetyMeta> kSafety{"SafetyMeta", kSafetyFields};

// The rows fill the members directly and do not go through set_voice_count. A poly config read
// with voice_count 0 therefore keeps 0 in the field and writes 0 again, while effective_voices
// gives 1 for it.
constexpr Field<SynthConfig> kSynthFields[] = {
    json::field<&SynthConfig::mode, read_synth_mode>("mode").defaulted(),
    json::field<&SynthConfig::voice_count>("voice_count").defaulted(),
    json::field<&SynthConfig::glide_s>("glide_s").defaulted(),
    json::field<&SynthConfig::legato>("legato").defaulted(),
    json::field<&SynthConfig::phase_mode, read_phase_mode>("phase_mode").defaulted(),
    json::field<&SynthConfig::oversample, read_oversample>("oversample").defaulted(),
};
constexpr Record<SynthConfig> kSynth{"SynthConfig", kSynthFields};

// The first four members are required. Visual and synth are held as optionals but marked
// defaulted, so a spec without them is still complete. The writer puts out all seven, so its
// output has more members than the shortest input accepted here.
constexpr Field<KivelSpec> kSpecFields[] = {
    json::field<&KivelSpec::schema_version>("schema_version"),
    json::field<&KivelSpec::identity>("identity"),
    json::field<&KivelSpec::graph>("graph"),
    json::field<&KivelSpec::controls>("controls"),
    json::field<&KivelSpec::visual>("visual").defaulted(),
    json::field<&KivelSpec::safety>("safety").defaulted(),
    json::field<&KivelSpec::synth>("synth").defaulted(),
};
constexpr Record<KivelSpec> kSpec{"KivelSpec", kSpecFields};

// ------------------------------------------------------------ target curve

struct ExpRest {
    // The 0.0 is just the starting value. The row below is not marked defaulted, so it does not
    // stand in for a tau missing from the input.
    double tau = 0.0;
};
constexpr Field<ExpRest> kExpFields[] = {json::field<&ExpRest::tau>("tau")};
// Reads what remains of an exp curve after the tag is taken off: {"type": "exp", "tau": 0.5}
// leaves tau alone for this record. Other members beside it are skipped, not refused.
constexpr Record<ExpRest> kExp{"TargetCurve::Exp", kExpFields, json::UnknownFields::skip, true};

// A breakpoint inside a curve's rest: a record in either form, the built
// point reader with the buffered too-long text.
Result<CurvePoint> read_stage_point(Value&& v) {
    // The kind is checked before the shared point reader runs, so a number or a text in the list
    // is reported as not being a struct CurvePoint. The check leaves v untouched, and the reader
    // can then take it over whole.
    if (!v.is_object() && !v.is_array()) return std::unexpected(json::invalid_type(v, "struct CurvePoint"));
    return dsp_ir::read_curve_point(std::move(v), json::Origin::buffered);
}

// Holds the points between reading and building the curve; read_target_curve moves them on, so the
// list is not copied.
struct StagesRest {
    std::vector<CurvePoint> points;
};
// list_of applies read_stage_point to the elements, so the kind check and the buffered origin hold
// for the points of the list. The member is required: a stages curve without points is refused,
// not read as an empty one.
constexpr Field<StagesRest> kStagesFields[] = {
    json::field<&StagesRest::points, json::list_of<read_stage_point>>("points"),
};
constexpr Record<StagesRest> kStages{"TargetCurve::Stages", kStagesFields, json::UnknownFields::skip, true};

// The tag member is "type", and the tag's position in the name table is what read_target_curve
// casts to Kind: "stages" is at index 3. The writer indexes the same table the other way, so names
// and Kind have to stay in one order.
constexpr json::TaggedEnum kTargetCurveEnum{"TargetCurve", "type", kTargetCurveNames};

// ------------------------------------------------------------ writer tables

// The text form of a member that holds a record, a list of records or an
// optional record.
template <class>
struct MemberOf;
// Takes the class out of a pointer-to-member type. For &NodeSpec::dsp, C is NodeSpec, so
// nested_text can be named with the member alone and still have the right parameter type for its
// table.
template <class C, class F>
struct MemberOf<F C::*> {
    using Record = C;
};
// Each member given as M makes a separate plain function, which can be stored in a table's text
// column.
template <auto M>
void nested_text(const typename MemberOf<decltype(M)>::Record& r, json::TextWriter& w) {
    // The overload is picked by the member's type, so the same line serves a record, a vector or
    // an optional. A new nested type needs a write_json overload that can be found here.
    write_json(w, r.*M);
}

// `params` in its own (key) order, without copying the object.
void params_text(const NodeSpec& r, json::TextWriter& w) {
    w.begin_object();
    // Each key has to be followed by its value before the next key is written, and the loop has to
    // stay between begin_object and end_object. An empty params still goes through both calls and
    // gives an empty object.
    for (const json::Member& m : r.params) {
        w.key(m.key);
        w.value(m.value);
    }
    w.end_object();
}

// The lambda is needed because to_value is an overloaded name and cannot be passed on by itself;
// inside the lambda the element type picks the overload.
template <class X>
Value list_value(const std::vector<X>& list) {
    return json::list_to_value(list, [](const X& e) { return to_value(e); });
}

// An unset optional gives a default Value, so the member stays in the output. This differs from
// dsp and surface, whose rows have a test that drops the member.
template <class X>
Value optional_value(const std::optional<X>& v) {
    return v ? to_value(*v) : Value();
}

constexpr MemberWriter<KivelIdentity> kIdentityMembers[] = {
    {"name", [](const KivelIdentity& r) { return Value(r.name); }},
    {"description", [](const KivelIdentity& r) { return Value(r.description); }},
    {"family", [](const KivelIdentity& r) { return Value(name_of(r.family)); }},
};

// A row holds the name, the function for the value form, the test and the function for the text
// form. The test returns true to keep the member; nullptr means there is no test and holds the
// place when a text function follows. The dsp row dereferences its optional, so it relies on its
// has_value test being asked first.
constexpr MemberWriter<NodeSpec> kNodeMembers[] = {
    {"id", [](const NodeSpec& r) { return Value(r.id.value); }},
    {"type", [](const NodeSpec& r) { return Value(r.type.into_string()); }},
    {"synth_role", [](const NodeSpec& r) { return Value(name_of(r.synth_role)); },
     [](const NodeSpec& r) { return r.synth_role != SynthRole::voice; }},
    {"params", [](const NodeSpec& r) { return Value(r.params); }, nullptr, params_text},
    {"dsp", [](const NodeSpec& r) { return node_graph::to_json(*r.dsp); },
     [](const NodeSpec& r) { return r.dsp.has_value(); }, nested_text<&NodeSpec::dsp>},
};

// Shared by both connection types, like the reader's table, and in the same order. The ids are
// written as their bare texts, which is the form read_spec_node_id takes back.
template <class C>
constexpr MemberWriter<C> kConnectionMembers[] = {
    {"from_node", [](const C& r) { return Value(r.from_node.value); }},
    {"from_output", [](const C& r) { return Value(r.from_output); }},
    {"to_node", [](const C& r) { return Value(r.to_node.value); }},
    {"to_input", [](const C& r) { return Value(r.to_input); }},
};

// No row has a test, so an empty control_connections is still written. Each list is described
// twice, by list_value for the value form and nested_text for the text form, and the two have to
// name the same member.
constexpr MemberWriter<GraphSpec> kGraphMembers[] = {
    {"nodes", [](const GraphSpec& r) { return list_value(r.nodes); }, nullptr, nested_text<&GraphSpec::nodes>},
    {"connections", [](const GraphSpec& r) { return list_value(r.connections); }, nullptr,
     nested_text<&GraphSpec::connections>},
    {"control_connections", [](const GraphSpec& r) { return list_value(r.control_connections); }, nullptr,
     nested_text<&GraphSpec::control_connections>},
};

// A target with a linear curve and an empty arg is written with node_id, param, min and max alone.
// A log curve adds a curve member, although it has no settings beyond its kind.
constexpr MemberWriter<ParamTarget> kTargetMembers[] = {
    {"node_id", [](const ParamTarget& r) { return Value(r.node_id.value); }},
    {"param", [](const ParamTarget& r) { return Value(r.param.to_wire_string()); }},
    {"min", [](const ParamTarget& r) { return Value(r.min); }},
    {"max", [](const ParamTarget& r) { return Value(r.max); }},
    {"curve", [](const ParamTarget& r) { return to_value(r.curve); },
     [](const ParamTarget& r) { return r.curve.kind != TargetCurve::Kind::linear; }, nested_text<&ParamTarget::curve>},
    {"arg", [](const ParamTarget& r) { return Value(r.arg); }, [](const ParamTarget& r) { return !r.arg.empty(); }},
};

// Priority is dropped by has_value and not by its number, so a priority of 0 that was set is still
// written. The dereference in its row depends on that test.
constexpr MemberWriter<ControlMeta> kMetaMembers[] = {
    {"role", [](const ControlMeta& r) { return Value(r.role); }, [](const ControlMeta& r) { return !r.role.empty(); }},
    {"display", [](const ControlMeta& r) { return Value(r.display); },
     [](const ControlMeta& r) { return !r.display.empty(); }},
    {"group", [](const ControlMeta& r) { return Value(r.group); }, [](const ControlMeta& r) { return !r.group.empty(); }},
    {"priority", [](const ControlMeta& r) { return Value(*r.priority); },
     [](const ControlMeta& r) { return r.priority.has_value(); }},
};

// An authored origin is left out, so "auto" is the one origin name that appears in the output. The
// surface row dereferences an optional and needs its test to come first. An empty label is still
// written.
constexpr MemberWriter<ControlBinding> kBindingMembers[] = {
    {"slot", [](const ControlBinding& r) { return wire::to_json(r.slot); }},
    {"label", [](const ControlBinding& r) { return Value(r.label); }},
    {"surface", [](const ControlBinding& r) { return to_value(*r.surface); },
     [](const ControlBinding& r) { return r.surface.has_value(); }, nested_text<&ControlBinding::surface>},
    {"origin", [](const ControlBinding& r) { return Value(name_of(r.origin)); },
     [](const ControlBinding& r) { return r.origin != BindingOrigin::authored; }},
    {"targets", [](const ControlBinding& r) { return list_value(r.targets); }, nullptr,
     nested_text<&ControlBinding::targets>},
};

constexpr MemberWriter<ControlSpec> kControlsMembers[] = {
    {"bindings", [](const ControlSpec& r) { return list_value(r.bindings); }, nullptr,
     nested_text<&ControlSpec::bindings>},
};

constexpr MemberWriter<ThemeSpec> kThemeMembers[] = {
    {"accent_hex", [](const ThemeSpec& r) { return Value(r.accent_hex); }},
    {"panel_hex", [](const ThemeSpec& r) { return Value(r.panel_hex); }},
    {"background_hex", [](const ThemeSpec& r) { return Value(r.background_hex); }},
};

// Theme is nested through kThemeMembers and has no test, so a visual is written with both members
// even when the title is empty.
constexpr MemberWriter<VisualSpec> kVisualMembers[] = {
    {"theme", [](const VisualSpec& r) { return to_value(r.theme); }, nullptr, nested_text<&VisualSpec::theme>},
    {"title", [](const VisualSpec& r) { return Value(r.title); }},
};

// The two forms differ for the estimate. A single of 0.1 widened to a double prints as
// 0.10000000149011612 in the value form, while the text form prints 0.1, so comparing the two
// outputs as text can show a difference here.
constexpr MemberWriter<SafetyMeta> kSafetyMembers[] = {
    {"max_nodes", [](const SafetyMeta& r) { return Value(r.max_nodes); }},
    {"max_dsp_ir_nodes", [](const SafetyMeta& r) { return Value(r.max_dsp_ir_nodes); }},
    // Widened exactly: the single nearest to 0.1 prints with its double digits.
    // The text form prints the single's own digits: 0.1 stays 0.1.
    {"estimated_cpu_relative", [](const SafetyMeta& r) { return Value(static_cast<double>(r.estimated_cpu_relative)); },
     nullptr, [](const SafetyMeta& r, json::TextWriter& w) { w.f32(r.estimated_cpu_relative); }},
    {"estimated_heap_kib", [](const SafetyMeta& r) { return Value(r.estimated_heap_kib); }},
};

// Writes the stored voice_count, not effective_voices. A mono config with a count of 8 therefore
// keeps the 8 in the output, and the count is still there if the mode is later changed to poly.
constexpr MemberWriter<SynthConfig> kSynthMembers[] = {
    {"mode", [](const SynthConfig& r) { return Value(name_of(r.mode)); }},
    {"voice_count", [](const SynthConfig& r) { return Value(r.voice_count); }},
    {"glide_s", [](const SynthConfig& r) { return Value(r.glide_s); }},
    {"legato", [](const SynthConfig& r) { return Value(r.legato); }},
    {"phase_mode", [](const SynthConfig& r) { return Value(name_of(r.phase_mode)); }},
    {"oversample", [](const SynthConfig& r) { return Value(name_of(r.oversample)); }},
};

// The top of the writing path: identity, graph, controls and the others each lead to their own
// table, down to nodes, targets and curves. Rows follow kSpecFields. Visual and synth go through
// optional_value, so they stay present when unset.
constexpr MemberWriter<KivelSpec> kSpecMembers[] = {
    {"schema_version", [](const KivelSpec& r) { return Value(r.schema_version); }},
    {"identity", [](const KivelSpec& r) { return to_value(r.identity); }, nullptr, nested_text<&KivelSpec::identity>},
    {"graph", [](const KivelSpec& r) { return to_value(r.graph); }, nullptr, nested_text<&KivelSpec::graph>},
    {"controls", [](const KivelSpec& r) { return to_value(r.controls); }, nullptr, nested_text<&KivelSpec::controls>},
    {"visual", [](const KivelSpec& r) { return optional_value(r.visual); }, nullptr, nested_text<&KivelSpec::visual>},
    {"safety", [](const KivelSpec& r) { return to_value(r.safety); }, nullptr, nested_text<&KivelSpec::safety>},
    {"synth", [](const KivelSpec& r) { return optional_value(r.synth); }, nullptr, nested_text<&KivelSpec::synth>},
};

}  // namespace

// ------------------------------------------------------------ enumerations

Result<SpecNodeId> read_spec_node_id(Value&& v) {
    // The text is moved into the id, and no check is added here: whether it is empty, repeated or
    // names a node in the graph is not looked at while reading.
    auto text = json::string_from_value(std::move(v));
    if (!text) return std::unexpected(std::move(text.error()));
    return SpecNodeId(std::move(*text));
}

// Each reader pairs an enumeration with its own name table. The cast in unit_enum accepts any
// index, so a wrong pairing would still compile and read wrong values. With the right table
// "reverb" is at index 2 of kFamilyNames.
Result<KivelFamily> read_family(Value&& v) { return unit_enum<KivelFamily, kFamilyNames>(std::move(v)); }
Result<SynthRole> read_synth_role(Value&& v) { return unit_enum<SynthRole, kSynthRoleNames>(std::move(v)); }
Result<SynthMode> read_synth_mode(Value&& v) { return unit_enum<SynthMode, kSynthModeNames>(std::move(v)); }
Result<PhaseMode> read_phase_mode(Value&& v) { return unit_enum<PhaseMode, kPhaseModeNames>(std::move(v)); }
Result<Oversample> read_oversample(Value&& v) { return unit_enum<Oversample, kOversampleNames>(std::move(v)); }
Result<BindingOrigin> read_binding_origin(Value&& v) {
    return unit_enum<BindingOrigin, kBindingOriginNames>(std::move(v));
}

// Does not use unit_enum, because NodeType is a class with its own parser and its own error text.
// The message thus lists the three accepted names.
Result<NodeType> read_node_type(Value&& v) {
    // The pointer looks into v and nothing is moved out, so v can still be described in the error
    // when it is not a string.
    const std::string* text = v.if_string();
    if (text == nullptr) return std::unexpected(json::invalid_type(v, "a string"));
    auto type = NodeType::try_from(*text);
    if (!type) return json::fail(type.error().message());
    return *type;
}

Result<TargetCurve> read_target_curve(Value&& v) {
    // Splits the value into the tag's index and the remaining members. The remainder can be read
    // only after this, since the index decides which record it has to fit.
    auto tagged = json::read_tagged_enum(kTargetCurveEnum, std::move(v));
    if (!tagged) return std::unexpected(std::move(tagged.error()));
    const auto kind = static_cast<TargetCurve::Kind>(tagged->index);
    switch (kind) {
        case TargetCurve::Kind::linear:
        case TargetCurve::Kind::log: {
            // Kinds without settings still have their remainder checked, so what stands beside the
            // tag can make a linear or log curve fail.
            if (auto st = json::read_tagged_unit_rest(tagged->rest); !st) return std::unexpected(std::move(st.error()));
            // Both kinds share this case, so the kind is looked at once more to choose the
            // factory.
            return kind == TargetCurve::Kind::log ? TargetCurve::log() : TargetCurve::linear();
        }
        case TargetCurve::Kind::exp: {
            // The remainder was already held in memory when the tag was split off, so it is read
            // with the buffered origin, as are the points of a stages curve.
            auto rest = json::read_record(kExp, std::move(tagged->rest), json::Origin::buffered);
            if (!rest) return std::unexpected(std::move(rest.error()));
            return TargetCurve::exp(rest->tau);
        }
        case TargetCurve::Kind::stages: {
            auto rest = json::read_record(kStages, std::move(tagged->rest), json::Origin::buffered);
            if (!rest) return std::unexpected(std::move(rest.error()));
            // The points are moved from the temporary record into the curve; rest is not used
            // afterwards.
            return TargetCurve::stages(std::move(rest->points));
        }
    }
    // Each case above returns, so this is reached only with an index outside the four kinds, such
    // as after a name is added to the table without a case here.
    return json::fail("internal error: target curve kind out of range");
}

// ------------------------------------------------------------ writers

Value to_value(const KivelSpec& r) { return json::write_record_value<KivelSpec>(kSpecMembers, r); }
// The value form is built recursively: the tables call to_value for nested records, which brings
// control back to these overloads. A record's members are chosen in its table, so a new member
// needs a row there and no change here.
Value to_value(const KivelIdentity& r) { return json::write_record_value<KivelIdentity>(kIdentityMembers, r); }
Value to_value(const GraphSpec& r) { return json::write_record_value<GraphSpec>(kGraphMembers, r); }
Value to_value(const NodeSpec& r) { return json::write_record_value<NodeSpec>(kNodeMembers, r); }
// The table is a variable template, so the connection type has to be named to pick its instance.
Value to_value(const ConnectionSpec& r) {
    return json::write_record_value<ConnectionSpec>(kConnectionMembers<ConnectionSpec>, r);
}
Value to_value(const ControlConnectionSpec& r) {
    return json::write_record_value<ControlConnectionSpec>(kConnectionMembers<ControlConnectionSpec>, r);
}
Value to_value(const ControlSpec& r) { return json::write_record_value<ControlSpec>(kControlsMembers, r); }
Value to_value(const ControlBinding& r) { return json::write_record_value<ControlBinding>(kBindingMembers, r); }
Value to_value(const ControlMeta& r) { return json::write_record_value<ControlMeta>(kMetaMembers, r); }
Value to_value(const ParamTarget& r) { return json::write_record_value<ParamTarget>(kTargetMembers, r); }
Value to_value(const ThemeSpec& r) { return json::write_record_value<ThemeSpec>(kThemeMembers, r); }
Value to_value(const VisualSpec& r) { return json::write_record_value<VisualSpec>(kVisualMembers, r); }
Value to_value(const SafetyMeta& r) { return json::write_record_value<SafetyMeta>(kSafetyMembers, r); }
Value to_value(const SynthConfig& r) { return json::write_record_value<SynthConfig>(kSynthMembers, r); }

// The text form goes through the same tables as to_value, so order and omissions agree between the
// two. Rows with a text function write straight to w, and nested records come back to these
// overloads without a Value tree being built for them.
void write_json(json::TextWriter& w, const KivelSpec& r) { json::write_record_text<KivelSpec>(kSpecMembers, r, w); }
void write_json(json::TextWriter& w, const KivelIdentity& r) {
    json::write_record_text<KivelIdentity>(kIdentityMembers, r, w);
}
void write_json(json::TextWriter& w, const GraphSpec& r) { json::write_record_text<GraphSpec>(kGraphMembers, r, w); }
void write_json(json::TextWriter& w, const NodeSpec& r) { json::write_record_text<NodeSpec>(kNodeMembers, r, w); }
void write_json(json::TextWriter& w, const ConnectionSpec& r) {
    json::write_record_text<ConnectionSpec>(kConnectionMembers<ConnectionSpec>, r, w);
}
void write_json(json::TextWriter& w, const ControlConnectionSpec& r) {
    json::write_record_text<ControlConnectionSpec>(kConnectionMembers<ControlConnectionSpec>, r, w);
}
void write_json(json::TextWriter& w, const ControlSpec& r) {
    json::write_record_text<ControlSpec>(kControlsMembers, r, w);
}
void write_json(json::TextWriter& w, const ControlBinding& r) {
    json::write_record_text<ControlBinding>(kBindingMembers, r, w);
}
void write_json(json::TextWriter& w, const ControlMeta& r) { json::write_record_text<ControlMeta>(kMetaMembers, r, w); }
void write_json(json::TextWriter& w, const ParamTarget& r) {
    json::write_record_text<ParamTarget>(kTargetMembers, r, w);
}
void write_json(json::TextWriter& w, const ThemeSpec& r) { json::write_record_text<ThemeSpec>(kThemeMembers, r, w); }
void write_json(json::TextWriter& w, const VisualSpec& r) { json::write_record_text<VisualSpec>(kVisualMembers, r, w); }
void write_json(json::TextWriter& w, const SafetyMeta& r) { json::write_record_text<SafetyMeta>(kSafetyMembers, r, w); }
void write_json(json::TextWriter& w, const SynthConfig& r) {
    json::write_record_text<SynthConfig>(kSynthMembers, r, w);
}

// The tag member beside the variant's fields.
Value to_value(const TargetCurve& curve) {
    json::Object o;
    // The cast is the reverse of the one in read_target_curve: Kind::exp picks the name at index
    // 2. A Kind beyond the table would read past its end.
    json::put_tag_member(o, "type", kTargetCurveNames[static_cast<std::size_t>(curve.kind)]);
    // Settings are written for the kind that uses them: a log curve gives just its tag, an exp
    // curve with tau 0.5 gives the tag and tau. A tau left over in a linear curve is lost, but
    // operator== ignores it as well, so the curve read back still compares equal.
    if (curve.kind == TargetCurve::Kind::exp) json::put_member_f64(o, "tau", curve.tau);
    if (curve.kind == TargetCurve::Kind::stages) json::put_member(o, "points", dsp_ir::curve_points_to_json(curve.points));
    return Value(std::move(o));
}

}  // namespace kivel::spec

// Used at global scope, hence the fully qualified names. TABLE is pasted after kivel::spec::,
// which reaches the tables in the unnamed namespace, so the macro works just in this source file.
// It ends with the function's brace, and the uses take no semicolon.
#define KIVEL_SPEC_DECODER(T, TABLE)                                                     \
    kivel::json::Result<kivel::spec::T> kivel::json::Decoder<kivel::spec::T>::from_value( \
        kivel::json::Value&& v) {                                                        \
        return kivel::json::read_record(kivel::spec::TABLE, std::move(v));               \
    }

// T and TABLE have to belong together: the first picks the Decoder being defined, the second the
// record it reads. A further record needs a line here besides its two tables and its writers.
KIVEL_SPEC_DECODER(KivelSpec, kSpec)
KIVEL_SPEC_DECODER(KivelIdentity, kIdentity)
KIVEL_SPEC_DECODER(GraphSpec, kGraph)
KIVEL_SPEC_DECODER(NodeSpec, kNode)
KIVEL_SPEC_DECODER(ConnectionSpec, kConnection)
KIVEL_SPEC_DECODER(ControlConnectionSpec, kControlConnection)
KIVEL_SPEC_DECODER(ControlSpec, kControls)
KIVEL_SPEC_DECODER(ControlBinding, kBinding)
KIVEL_SPEC_DECODER(ControlMeta, kMeta)
KIVEL_SPEC_DECODER(ParamTarget, kTarget)
KIVEL_SPEC_DECODER(VisualSpec, kVisual)
KIVEL_SPEC_DECODER(ThemeSpec, kTheme)
KIVEL_SPEC_DECODER(SafetyMeta, kSafety)
KIVEL_SPEC_DECODER(SynthConfig, kSynth)

#undef KIVEL_SPEC_DECODER

kivel::json::Result<kivel::spec::TargetCurve> kivel::json::Decoder<kivel::spec::TargetCurve>::from_value(
    kivel::json::Value&& v) {
    // Written out because a curve has no Record to hand to the macro. It calls the reader that the
    // curve rows name, so a curve on its own and one inside a target follow the same rules.
    return kivel::spec::read_target_curve(std::move(v));
}
