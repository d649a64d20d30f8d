/*
 * Builds the JSON Schema of a kivel spec from small hand-written body functions. Each TypeInfo
 * entry near the end ties a type's name and id to the function that produces its body, and a body
 * names nested types by asking the Generator for another entry. Bodies are mostly put together by
 * record() from Field values, whose chained calls add texts, defaults and limits to a subschema.
 * Descriptions are looked up by key in one shared text table. Generation starts from
 * spec_schema_document(), which hands the kKivelSpec entry to the root builder, and control then
 * passes from body to body through the Generator.
 */
#include "kivel/spec/spec_schema.hpp"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/schema/texts.hpp"
#include "kivel/schema/tool_input.hpp"
#include "kivel/wire/wire_json.hpp"
#include "schema_texts.hpp"

namespace kivel::spec {

namespace schema_texts {

// Keys are either a bare type name such as "VisualSpec", a member such as "NodeSpec.id", or a
// curve field such as "TargetCurve.exp.tau". Renaming a field here means renaming its key in the
// table as well.
std::string_view text(std::string_view key) { return schema::find_doc_text(kTexts, key); }

}  // namespace schema_texts

namespace {

using schema::Generator;
using schema::TypeInfo;
namespace st = schema_types;

json::Value obj(std::initializer_list<json::Member> members) { return json::make_object(members); }

// Gives an empty view when the schema is no object, has no "type", or has a "type" that is not a
// string, such as an array of type names. The view points into the string held by s, so it must be
// used before s is changed or destroyed.
std::string_view type_of(const json::Value& s) {
    const json::Object* o = s.if_object();
    const json::Value* t = o ? o->find("type") : nullptr;
    return t && t->is_string() ? std::string_view(*t->if_string()) : std::string_view();
}

// One property entry: the field's subschema, then its description, its default,
// a numeric range and a length limit, each only where the field has one. A
// range or length limit on an entry without the matching "type" (a reference)
// has no effect.
struct Field {
    // Owned by the Field and edited in place by the calls below, each of which returns the same
    // Field so that they can be chained.
    json::Value schema;

    // The key is a lookup key for the text table, not the text itself.
    Field& doc(std::string_view key) {
        schema::set(schema, "description", json::Value(schema_texts::text(key)));
        return *this;
    }
    Field& default_(json::Value v) {
        schema::set(schema, "default", std::move(v));
        return *this;
    }
    Field& minimum(double v) {
        // The type is checked when this call is made, so the subschema must already be in place.
        // An optional or referenced number whose "type" is not the plain string "integer" or
        // "number" gets no bound, without any error.
        if (type_of(schema) == "integer" || type_of(schema) == "number") schema::set(schema, "minimum", json::Value(v));
        return *this;
    }
    Field& maximum(double v) {
        if (type_of(schema) == "integer" || type_of(schema) == "number") schema::set(schema, "maximum", json::Value(v));
        return *this;
    }
    Field& non_empty() {
        // The keyword depends on the type: a string gets minLength 1 and an array gets minItems 1.
        // At most one of the two tests can match.
        if (type_of(schema) == "string") schema::set(schema, "minLength", json::Value(1));
        if (type_of(schema) == "array") schema::set(schema, "minItems", json::Value(1));
        return *this;
    }
};

// The chained calls return a reference to the temporary made here. Property copies the Field out
// of it within the same full expression, so such a reference must not be stored for later use.
Field field(json::Value s) { return Field{std::move(s)}; }

// One row of a record() call. The name is a view, which suits the string literals used here, and
// record() makes its own copies of it.
struct Property {
    std::string_view name;
    Field entry;
    bool required = false;
};

// {"type": "object", "properties": ..., "required": [...]} ("required" left out when empty,
// its names in byte order), with the body's own description when it has one.
json::Value record(std::initializer_list<Property> properties, std::string_view description_key = {}) {
    json::Object props;
    std::vector<std::string> required;
    for (const Property& p : properties) {
        // Elements of an initializer_list are const, so the subschema is copied here and cannot be
        // moved out.
        props.insert(std::string(p.name), p.entry.schema);
        if (p.required) required.emplace_back(p.name);
    }
    // Sorting lets the rows stand in any reading order. The connection rows, for example, are
    // declared from_node, from_output, to_node, to_input and come out as from_node, from_output,
    // to_input, to_node.
    std::sort(required.begin(), required.end());
    json::Object body;
    body.insert("type", json::Value("object"));
    body.insert("properties", json::Value(std::move(props)));
    if (!required.empty()) {
        json::Array names;
        // The strings are moved out, so the required vector holds no usable names after this loop.
        for (std::string& n : required) names.push_back(json::Value(std::move(n)));
        body.insert("required", json::Value(std::move(names)));
    }
    if (!description_key.empty()) body.insert("description", json::Value(schema_texts::text(description_key)));
    return json::Value(std::move(body));
}

json::Value string_enum(std::initializer_list<std::string_view> names) {
    // The span only borrows the list, whose backing array lives until the end of the caller's full
    // expression. The schema has to be complete when this call returns.
    return schema::plain_enum_schema(std::span<const std::string_view>(names.begin(), names.size()));
}

// {"oneOf": [{"type": "string", "enum": [name], "description": text}, ...]} plus the own text.
json::Value documented_enum(std::string_view type, std::initializer_list<std::string_view> names, bool own_text) {
    // The type string is the lookup prefix for the texts of the values, so it has to match the
    // keys in the table. own_text decides whether the enum as a whole gets a description too.
    return schema::keyed_one_of_enum_schema(schema_texts::kTexts, type,
                                            std::span<const std::string_view>(names.begin(), names.size()), own_text);
}

// ---- bodies ----

json::Value identity_body(Generator& g) {
    // Only the name has to be given, and it may not be an empty string. An omitted description
    // reads as empty and an omitted family as the unknown one.
    return record({
        {"name", field(schema::string_schema()).non_empty(), true},
        {"description", field(schema::string_schema()).default_(json::Value("")), false},
        {"family", field(g.subschema(st::kKivelFamily)).default_(json::Value(name_of(KivelFamily::unknown))), false},
    });
}

json::Value family_body(Generator&) {
    // The names are spelled out here, while the default in identity_body comes from name_of().
    // Both must use the same spelling, or the advertised default would not be a member of this
    // enum.
    return string_enum({"unknown", "delay", "reverb", "saturation", "modulation", "dynamics", "utility", "synth"});
}

json::Value graph_body(Generator& g) {
    // A graph needs at least one node. The connections key must be present but its list may be
    // empty, while control_connections may be left out and then counts as an empty list.
    return record({
        {"nodes", field(g.list_of(st::kNodeSpec)).non_empty(), true},
        {"connections", field(g.list_of(st::kConnectionSpec)), true},
        {"control_connections", field(g.list_of(st::kControlConnectionSpec)).default_(json::Value(json::Array{})), false},
    });
}

json::Value node_body(Generator& g) {
    // The non-empty limit on id takes effect only if the Generator gives the string schema inline.
    // With a reference it is skipped, and the minLength in spec_node_id_body still applies.
    return record({
        {"id", field(g.subschema(st::kSpecNodeId)).doc("NodeSpec.id").non_empty(), true},
        {"type", field(g.subschema(st::kNodeType)), true},
        {"synth_role", field(g.subschema(st::kSynthRole)).doc("NodeSpec.synth_role"), false},
        {"params", field(schema::free_object_schema()).default_(json::Value(json::Object{})), false},
        {"dsp", field(shallow_graph_schema()).doc("NodeSpec.dsp"), false},
    });
}

json::Value node_type_body(Generator&) { return string_enum({"graph_input", "graph_output", "dsp_graph"}); }

json::Value synth_role_body(Generator&) { return documented_enum("SynthRole", {"voice", "fx"}, true); }

// Both connection kinds have the same four members, so a change here alters both schemas. An empty
// key makes record() leave out the description, which is how the two bodies differ.
json::Value connection_fields(Generator& g, std::string_view description_key) {
    return record(
        {
            {"from_node", field(g.subschema(st::kSpecNodeId)), true},
            {"from_output", field(schema::u32_schema()), true},
            {"to_node", field(g.subschema(st::kSpecNodeId)), true},
            {"to_input", field(schema::u32_schema()), true},
        },
        description_key);
}
json::Value connection_body(Generator& g) { return connection_fields(g, {}); }
json::Value control_connection_body(Generator& g) { return connection_fields(g, "ControlConnectionSpec"); }

// An empty id is refused here once for every place that refers to this type, such as from_node,
// to_node and node_id.
json::Value spec_node_id_body(Generator&) { return obj({{"type", "string"}, {"minLength", 1}}); }

json::Value control_spec_body(Generator& g) { return record({{"bindings", field(g.list_of(st::kControlBinding)), true}}); }

json::Value binding_body(Generator& g) {
    // A binding must name its slot and its targets, though nothing here demands that the target
    // list has an entry. Surface and origin may be left out, and the schema states no default for
    // them.
    return record({
        {"slot", field(g.subschema(st::kHostSlot)), true},
        {"label", field(schema::string_schema()).default_(json::Value("")), false},
        {"surface", field(g.optional(st::kControlMeta)), false},
        {"origin", field(g.subschema(st::kBindingOrigin)).doc("ControlBinding.origin"), false},
        {"targets", field(g.list_of(st::kParamTarget)), true},
    });
}

json::Value origin_body(Generator&) { return documented_enum("BindingOrigin", {"authored", "auto"}, true); }

json::Value control_meta_body(Generator&) {
    // No member is required, so an empty object is valid and record() writes no "required" key.
    return record(
        {
            {"role", field(schema::string_schema()).doc("ControlMeta.role"), false},
            {"display", field(schema::string_schema()).doc("ControlMeta.display"), false},
            {"group", field(schema::string_schema()).doc("ControlMeta.group"), false},
            {"priority", field(schema::optional_schema(schema::i32_schema())).doc("ControlMeta.priority"), false},
        },
        "ControlMeta");
}

json::Value param_target_body(Generator& g) {
    // Both ends of the range must be given. They are independent number schemas, so this schema
    // does not relate min to max.
    return record({
        {"node_id", field(g.subschema(st::kSpecNodeId)), true},
        {"param", field(g.subschema(st::kSlotWire)).doc("ParamTarget.param"), true},
        {"min", field(schema::f64_schema()), true},
        {"max", field(schema::f64_schema()), true},
        {"curve", field(g.subschema(st::kTargetCurve)).doc("ParamTarget.curve"), false},
        {"arg", field(schema::string_schema()).doc("ParamTarget.arg"), false},
    });
}

// One variant of the curve: `type` naming it, then its own fields, all required.
json::Value curve_variant(std::string_view name, std::string_view field_name, json::Value field_schema) {
    // Takes an empty field_name for a variant with no data, in which case field_schema is ignored.
    // With "exp" and "tau" the result has the properties type and tau, and both are required.
    json::Object props;
    // The one-value enum is what tells the variants apart. linear and log have the same shape
    // otherwise, and oneOf demands that exactly one variant matches.
    json::Value type = string_enum({name});
    schema::set(type, "description", json::Value(schema_texts::text("TargetCurve.type")));
    props.insert("type", std::move(type));
    if (!field_name.empty()) {
        // Builds the text key from variant and field: "exp" and "tau" give "TargetCurve.exp.tau",
        // "stages" and "points" give "TargetCurve.stages.points".
        std::string key = "TargetCurve.";
        key.append(name).append(".").append(field_name);
        schema::set(field_schema, "description", json::Value(schema_texts::text(key)));
    }
    // Filled by hand in byte order, to agree with record(): "tau" and "points" both sort before
    // "type". A field name sorting after "type" would have to be added after it.
    json::Array required;
    if (!field_name.empty()) {
        props.insert(std::string(field_name), std::move(field_schema));
        required.push_back(json::Value(field_name));
    }
    required.push_back(json::Value("type"));
    return obj({{"type", "object"}, {"properties", json::Value(std::move(props))}, {"required", json::Value(std::move(required))}});
}

json::Value target_curve_body(Generator& g) {
    // The variants and their fields mirror what write_json for TargetCurve emits, so a new curve
    // kind has to be added in both places.
    return obj({
        {"oneOf", json::make_array({curve_variant("linear", {}, {}), curve_variant("log", {}, {}),
                                    curve_variant("exp", "tau", schema::f64_schema()),
                                    curve_variant("stages", "points", g.list_of(st::kCurvePoint))})},
        {"description", json::Value(schema_texts::text("TargetCurve"))},
    });
}

json::Value visual_body(Generator& g) {
    // Leaving out the theme stands for the whole default_theme() value. That is separate from the
    // empty-string defaults in theme_body, which describe single colours missing from a theme that
    // is given.
    return record(
        {
            {"theme", field(g.subschema(st::kThemeSpec)).default_(to_value(ThemeSpec::default_theme())), false},
            {"title", field(schema::string_schema()).default_(json::Value("")), false},
        },
        "VisualSpec");
}

json::Value theme_body(Generator&) {
    return record({
        {"accent_hex", field(schema::string_schema()).doc("ThemeSpec.accent_hex").default_(json::Value("")), false},
        {"panel_hex", field(schema::string_schema()).doc("ThemeSpec.panel_hex").default_(json::Value("")), false},
        {"background_hex", field(schema::string_schema()).doc("ThemeSpec.background_hex").default_(json::Value("")),
         false},
    });
}

json::Value safety_body(Generator&) {
    // The defaults are literals, whereas KivelSpec::json_schema takes the default of the whole
    // object from SafetyMeta{}. Keep the two equal, or an omitted field and an omitted object
    // would advertise different values. The minimum of 1 on the two node limits rules out zero.
    return record({
        {"max_nodes", field(schema::u32_schema()).default_(json::Value(32u)).minimum(1.0), false},
        {"max_dsp_ir_nodes",
         field(schema::u32_schema()).doc("SafetyMeta.max_dsp_ir_nodes").default_(json::Value(48u)).minimum(1.0), false},
        {"estimated_cpu_relative", field(schema::f32_schema()).default_(json::Value(0.0)).minimum(0.0), false},
        {"estimated_heap_kib", field(schema::u32_schema()).default_(json::Value(0u)), false},
    });
}

json::Value synth_body(Generator& g) {
    // A default-constructed config supplies the defaults, so the schema follows the struct when
    // its initial values change. The limits are not taken from it: voice_count accepts 1 to 32, so
    // 0 and 33 are refused, and glide_s runs from 0 to kMaxGlideS inclusive.
    const SynthConfig d;
    return record({
        {"mode", field(g.subschema(st::kSynthMode)).default_(json::Value(name_of(d.mode))), false},
        {"voice_count",
         field(schema::u32_schema()).doc("SynthConfig.voice_count").default_(json::Value(d.voice_count)).minimum(1.0).maximum(32.0),
         false},
        {"glide_s",
         field(schema::f64_schema()).doc("SynthConfig.glide_s").default_(json::Value(d.glide_s)).minimum(0.0).maximum(kMaxGlideS),
         false},
        {"legato", field(schema::boolean_schema()).doc("SynthConfig.legato").default_(json::Value(d.legato)), false},
        {"phase_mode",
         field(g.subschema(st::kPhaseMode)).doc("SynthConfig.phase_mode").default_(json::Value(name_of(d.phase_mode))), false},
        {"oversample",
         field(g.subschema(st::kOversample)).doc("SynthConfig.oversample").default_(json::Value(name_of(d.oversample))), false},
    });
}

// The false leaves out the enum's own description, unlike the two enums below; the values mono and
// poly keep theirs.
json::Value synth_mode_body(Generator&) { return documented_enum("SynthMode", {"mono", "poly"}, false); }
json::Value phase_mode_body(Generator&) { return documented_enum("PhaseMode", {"continuous", "retrigger"}, true); }
json::Value oversample_body(Generator&) { return documented_enum("Oversample", {"off", "x2", "x4"}, true); }

json::Value macro_plan_body(Generator& g) {
    // The bodies reached from kKivelSpec do not refer to this type, so its schema comes from
    // asking for kMacroPlan itself. Label and targets are required, the slot is not.
    return record(
        {
            {"label", field(schema::string_schema()).doc("MacroPlan.label"), true},
            {"slot", field(g.optional(st::kHostSlot)).doc("MacroPlan.slot"), false},
            {"targets", field(g.list_of(st::kMacroTarget)).doc("MacroPlan.targets"), true},
        },
        "MacroPlan");
}

json::Value macro_target_body(Generator& g) {
    return record(
        {
            {"node_id", field(g.subschema(st::kSpecNodeId)).doc("MacroTarget.node_id"), true},
            {"dsp_node", field(schema::u32_schema()).doc("MacroTarget.dsp_node"), true},
            {"arg", field(schema::string_schema()).doc("MacroTarget.arg"), true},
            {"min", field(schema::f64_schema()).doc("MacroTarget.min"), true},
            {"max", field(schema::f64_schema()).doc("MacroTarget.max"), true},
            {"curve", field(g.subschema(st::kTargetCurve)), false},
        },
        "MacroTarget");
}

constexpr auto kNamed = TypeInfo::Kind::named;

}  // namespace

// Checks only the outline of a DSP graph: nodes and edges must be arrays if present, their
// elements are not described, and output may be anything. With no required keys and additional
// properties allowed, even an empty object passes.
json::Value shallow_graph_schema() {
    return obj({
        {"type", "object"},
        {"properties", obj({{"nodes", obj({{"type", "array"}})}, {"edges", obj({{"type", "array"}})}, {"output", json::Value(json::Object{})}})},
        {"additionalProperties", true},
    });
}

json::Value KivelSpec::json_schema(schema::Generator& g) {
    // The version covers the unsigned 32-bit range without zero, 1 to 4294967295, and so is
    // written out by hand. Only version, identity, graph and controls must be present. The safety
    // default is serialized from SafetyMeta{} so that it follows the struct.
    return record({
        {"schema_version", field(obj({{"type", "integer"}, {"maximum", 4294967295.0}, {"minimum", 1.0}})), true},
        {"identity", field(g.subschema(st::kKivelIdentity)), true},
        {"graph", field(g.subschema(st::kGraphSpec)), true},
        {"controls", field(g.subschema(st::kControlSpec)), true},
        {"visual", field(g.optional(st::kVisualSpec)).default_(json::Value()), false},
        {"safety", field(g.subschema(st::kSafetyMeta)).default_(to_value(SafetyMeta{})), false},
        {"synth", field(g.optional(st::kSynthConfig)).doc("KivelSpec.synth").default_(json::Value()), false},
    });
}

json::Value spec_schema_document() { return schema::root_document(schema::Settings::draft07(), schema_types::kKivelSpec); }

namespace schema_types {

// Each entry holds the short name, the id, the kind and the body function. Bodies look up other
// entries when they run, not when these objects are set up, so the definitions may stand in any
// order.
const TypeInfo kKivelSpec{"KivelSpec", "kivel_spec::KivelSpec", kNamed, &KivelSpec::json_schema};
// The wire library builds this schema without the Generator, so a capture-free lambda adapts it to
// the body signature.
const TypeInfo kHostSlot{"HostSlot", "kivel_wire::host_slot::HostSlot", kNamed,
                         [](Generator&) { return wire::host_slot_schema(); }};
// The id is the bare name here, as for NodeType and SpecNodeId, rather than a path.
const TypeInfo kSlotWire{"SlotWire", "SlotWire", kNamed, [](Generator&) { return wire::slot_wire_schema(); }};
const TypeInfo kKivelIdentity{"KivelIdentity", "kivel_spec::identity::KivelIdentity", kNamed, identity_body};
const TypeInfo kKivelFamily{"KivelFamily", "kivel_spec::identity::KivelFamily", kNamed, family_body};
const TypeInfo kGraphSpec{"GraphSpec", "kivel_spec::graph::GraphSpec", kNamed, graph_body};
const TypeInfo kNodeSpec{"NodeSpec", "kivel_spec::graph::NodeSpec", kNamed, node_body};
const TypeInfo kNodeType{"NodeType", "NodeType", kNamed, node_type_body};
const TypeInfo kSynthRole{"SynthRole", "kivel_spec::graph::SynthRole", kNamed, synth_role_body};
const TypeInfo kConnectionSpec{"ConnectionSpec", "kivel_spec::graph::ConnectionSpec", kNamed, connection_body};
const TypeInfo kControlConnectionSpec{"ControlConnectionSpec", "kivel_spec::graph::ControlConnectionSpec", kNamed,
                                      control_connection_body};
const TypeInfo kSpecNodeId{"SpecNodeId", "SpecNodeId", kNamed, spec_node_id_body};
const TypeInfo kControlSpec{"ControlSpec", "kivel_spec::controls::ControlSpec", kNamed, control_spec_body};
const TypeInfo kControlBinding{"ControlBinding", "kivel_spec::controls::ControlBinding", kNamed, binding_body};
const TypeInfo kBindingOrigin{"BindingOrigin", "kivel_spec::controls::BindingOrigin", kNamed, origin_body};
const TypeInfo kControlMeta{"ControlMeta", "kivel_spec::controls::ControlMeta", kNamed, control_meta_body};
const TypeInfo kParamTarget{"ParamTarget", "kivel_spec::controls::param_target::ParamTarget", kNamed, param_target_body};
const TypeInfo kTargetCurve{"TargetCurve", "kivel_spec::controls::param_target::TargetCurve", kNamed, target_curve_body};
// Name and id come from dsp_ir along with the body, so the entry stays in step with the definition
// there.
const TypeInfo kCurvePoint{dsp_ir::kCurvePointSchemaName, dsp_ir::kCurvePointSchemaId, kNamed,
                           [](Generator&) { return dsp_ir::curve_point_schema(); }};
const TypeInfo kVisualSpec{"VisualSpec", "kivel_spec::visual::VisualSpec", kNamed, visual_body};
const TypeInfo kThemeSpec{"ThemeSpec", "kivel_spec::visual::theme::ThemeSpec", kNamed, theme_body};
const TypeInfo kSafetyMeta{"SafetyMeta", "kivel_spec::safety::SafetyMeta", kNamed, safety_body};
const TypeInfo kSynthConfig{"SynthConfig", "kivel_spec::synth::SynthConfig", kNamed, synth_body};
const TypeInfo kSynthMode{"SynthMode", "kivel_spec::synth::SynthMode", kNamed, synth_mode_body};
const TypeInfo kPhaseMode{"PhaseMode", "kivel_spec::synth::PhaseMode", kNamed, phase_mode_body};
const TypeInfo kOversample{"Oversample", "kivel_spec::synth::Oversample", kNamed, oversample_body};
const TypeInfo kMacroPlan{"MacroPlan", "kivel_spec::visual::dsp_bindings::MacroPlan", kNamed, macro_plan_body};
const TypeInfo kMacroTarget{"MacroTarget", "kivel_spec::visual::dsp_bindings::MacroTarget", kNamed, macro_target_body};

}  // namespace schema_types

}  // namespace kivel::spec
