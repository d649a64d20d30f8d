/*
 * Checks the JSON schemas generated from C++ types, mostly by comparing the exact text.
 * value_schema asks a Generator for a type's schema: with the inline settings a body is written in
 * place, with the plain draft settings a named type goes into the definitions and a $ref is
 * returned. An optional widens the type to admit null or, where there is no type to widen, wraps
 * the schema in anyOf. Test-only types then cover name collisions and recursion, and the last test
 * reads values through the matching readers.
 */
#include <gtest/gtest.h>

#include <optional>
#include <tuple>
#include <string>
#include <vector>

#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/schema/tool_input.hpp"

namespace kivel::frontier_builder {
namespace {

using schema::Generator;
using schema::Settings;
using schema::TypeInfo;

std::string text(const json::Value& v) { return json::to_text(v); }

// Gives the schema text of T from a new generator, so calls cannot affect one another. It also
// expects no definitions to be left over, which means T must not reach itself: a type like Chain
// below would fail here.
template <class T>
std::string in_place() {
  Generator g(Settings::draft07_inline());
  json::Value s = value_schema<T>(g);
  EXPECT_TRUE(g.definitions().empty());
  return text(s);
}

TEST(ValueSchema, Primitives) {
  EXPECT_EQ(in_place<std::string>(), R"({"type":"string"})");
  EXPECT_EQ(in_place<bool>(), R"({"type":"boolean"})");
  EXPECT_EQ(in_place<double>(), R"({"type":"number"})");
  EXPECT_EQ(in_place<float>(), R"({"type":"number"})");
  // The 64-bit type gets a minimum but no maximum, while the narrower integers have both. Bounds
  // are written as floating-point numbers, 0.0 and not 0.
  EXPECT_EQ(in_place<std::uint64_t>(), R"({"minimum":0.0,"type":"integer"})");
  EXPECT_EQ(in_place<std::int32_t>(), R"({"maximum":2147483647.0,"minimum":-2147483648.0,"type":"integer"})");
  EXPECT_EQ(in_place<std::uint32_t>(), R"({"maximum":4294967295.0,"minimum":0.0,"type":"integer"})");
  EXPECT_EQ(in_place<std::uint8_t>(), R"({"maximum":255.0,"minimum":0.0,"type":"integer"})");
  // A free-form object is published as open, unlike the record PortTargetInput further down, which
  // admits no extra members.
  EXPECT_EQ(in_place<json::Object>(), R"({"additionalProperties":true,"type":"object"})");
  EXPECT_EQ(in_place<std::vector<std::string>>(), R"({"items":{"type":"string"},"type":"array"})");
}

TEST(ValueSchema, OptionalValues) {
  // A schema with a plain type only has that type turned into a list with null; its other members,
  // such as integer bounds, stay as they were.
  EXPECT_EQ(in_place<std::optional<std::string>>(), R"({"type":["string","null"]})");
  EXPECT_EQ(in_place<std::optional<bool>>(), R"({"type":["boolean","null"]})");
  EXPECT_EQ(in_place<std::optional<double>>(), R"({"type":["number","null"]})");
  EXPECT_EQ(in_place<std::optional<std::uint64_t>>(), R"({"minimum":0.0,"type":["integer","null"]})");
  EXPECT_EQ(in_place<std::optional<std::int32_t>>(), R"({"maximum":2147483647.0,"minimum":-2147483648.0,"type":["integer","null"]})");
  EXPECT_EQ(in_place<std::optional<std::uint32_t>>(), R"({"maximum":4294967295.0,"minimum":0.0,"type":["integer","null"]})");
  EXPECT_EQ(in_place<std::optional<json::Object>>(), R"({"additionalProperties":true,"type":["object","null"]})");
  EXPECT_EQ(in_place<std::optional<InspectWavetableFormat>>(), R"({"enum":["summary","panel"],"type":["string","null"]})");
  // Null is admitted by the type list, not by the enumeration.
  EXPECT_EQ(in_place<std::optional<ExemplarFamily>>(),
            R"({"description":"Which product build an exemplar loads in (`.ksy` = synth, `.kivel` = fx).",)"
            R"("enum":["synth","fx"],"type":["string","null"]})");
  // A one-of enum has no type: it is wrapped.
  const std::string mode = in_place<spec::SynthMode>();
  // The wrapped schema is built from the plain one, so this checks the wrapping alone; the body is
  // spelled out in a later test.
  EXPECT_EQ(in_place<std::optional<spec::SynthMode>>(), R"({"anyOf":[)" + mode + R"(,{"type":"null"}]})");
  // An optional list keeps its items.
  const std::string list = in_place<std::vector<PortTargetInput>>();
  // Cuts the 15 characters of the closing type member off the plain list's text and puts the
  // nullable form in their place. This works because members are sorted and type comes last, after
  // items.
  EXPECT_EQ(in_place<std::optional<std::vector<PortTargetInput>>>(),
            list.substr(0, list.size() - std::string(R"("type":"array"})").size()) + R"("type":["array","null"]})");
}

TEST(ValueSchema, BuiltUpValuesHaveIdsOfTheirOwn) {
  // Five types made from one record. An optional list and a list of optionals have the same parts,
  // so the identity must also reflect the order of wrapping. Two equal identities would leave
  // fewer than five in the set.
  const std::set<std::string_view> ids = {
      type_info<PortTargetInput>().identity,
      type_info<std::vector<PortTargetInput>>().identity,
      type_info<std::optional<std::vector<PortTargetInput>>>().identity,
      type_info<std::optional<PortTargetInput>>().identity,
      type_info<std::vector<std::optional<PortTargetInput>>>().identity,
  };
  EXPECT_EQ(ids.size(), 5U);
}

TEST(ValueSchema, GraphFieldSchemas) {
  // Node ids are published as integers without bounds, unlike the fixed-width integers above.
  EXPECT_EQ(text(node_id_schema()), R"({"type":"integer"})");
  EXPECT_EQ(text(opt_node_id_schema()), R"({"type":["integer","null"]})");
  EXPECT_EQ(text(node_id_vec_schema()), R"({"items":{"type":"integer"},"type":"array"})");
  EXPECT_EQ(text(inlet_schema()), R"({"type":"string"})");
  EXPECT_EQ(text(source_schema()),
            R"({"anyOf":[{"type":"integer"},{"type":"string"}],"description":"\"input\" (the plugin's audio input) or a source node_id"})");
}

TEST(ValueSchema, EnumAndRecordBodies) {
  // The two enumerations many tools list are plain, each word's meaning in their one description.
  for (const auto& [got, words, opening] :
       {std::tuple{in_place<GraphTarget>(), R"(["voice","master"])", "Which inner DSP graph an edit targets: `voice`"},
        std::tuple{in_place<AudioFormat>(), R"(["summary","spectrogram","wav","flac","pcm"])",
                   "What a render/probe attaches on top of the compact numeric summary"}}) {
    // Parsed and checked member by member, so that only the opening of the long description has to
    // be repeated here.
    const json::Value v = json::parse(got).value();
    EXPECT_EQ(text(*v.if_object()->find("enum")), words);
    EXPECT_EQ(*v.if_object()->find("type")->if_string(), "string");
    // find() gives null for an absent member. This separates the plain enumerations from those
    // like SynthMode, which describe each word in a oneOf.
    EXPECT_EQ(v.if_object()->find("oneOf"), nullptr);
    EXPECT_TRUE(v.if_object()->find("description")->if_string()->starts_with(opening)) << got;
  }
  EXPECT_EQ(in_place<InspectWavetableFormat>(), R"({"enum":["summary","panel"],"type":"string"})");
  EXPECT_EQ(in_place<ExemplarFamily>(),
            R"({"description":"Which product build an exemplar loads in (`.ksy` = synth, `.kivel` = fx).",)"
            R"("enum":["synth","fx"],"type":"string"})");
  // required is sorted, arg before node, although the record itself is read with node first: see
  // the positional form [4,"q"] in the last test. Closing the object matches the reader, which
  // refuses an unknown field.
  EXPECT_EQ(in_place<PortTargetInput>(),
            R"({"additionalProperties":false,"description":"One published-port target off the wire: `arg` on body )"
            R"(leaf `node`.","properties":{"arg":{"description":"The param arg on that node the port drives (e.g. )"
            R"(`\"cutoff_hz\"`).","type":"string"},"node":{"description":"A body leaf node id inside the rack.",)"
            R"("type":"integer"}},"required":["arg","node"],"type":"object"})");
}

TEST(ValueSchema, PropertyDescriptionReplacesTheEnumsOwn) {
  Generator g(Settings::draft07_inline());
  json::Value target = value_schema<GraphTarget>(g);
  // GraphTarget brings a description of its own. Adding one must overwrite it, not leave two
  // members or keep the old text.
  schema::add_schema_description(target, "Which graph.");
  EXPECT_EQ(*target.if_object()->find("description")->if_string(), "Which graph.");
  json::Value family = value_schema<std::optional<ExemplarFamily>>(g);
  // The optional enum keeps its description at the top level, beside the type list, so the same
  // overwriting applies and the null in the list survives.
  schema::add_schema_description(family, "Filter by family.");
  EXPECT_EQ(text(family), R"({"description":"Filter by family.","enum":["synth","fx"],"type":["string","null"]})");
}

TEST(ValueSchema, SpecTypesPublishTheSpecBodies) {
  EXPECT_EQ(in_place<spec::SynthMode>(),
            R"({"oneOf":[{"description":"One voice, last-note priority. `voice_count` is ignored.","enum":["mono"],)"
            R"("type":"string"},{"description":"`voice_count` voices with note-stealing.","enum":["poly"],)"
            R"("type":"string"}]})");
  EXPECT_EQ(in_place<std::optional<spec::SynthMode>>(), R"({"anyOf":[)" + in_place<spec::SynthMode>() + R"(,{"type":"null"}]})");

  // The wrapped enum keeps its own text; a property's text stands beside the anyOf.
  Generator g(Settings::draft07_inline());
  json::Value phase = value_schema<std::optional<spec::PhaseMode>>(g);
  // Here the enum sits inside an anyOf, so the added text lands on the wrapper. The checks below
  // make sure both texts exist, one at each level.
  schema::add_schema_description(phase, "Phase policy.");
  const json::Object& o = *phase.if_object();
  EXPECT_EQ(*o.find("description")->if_string(), "Phase policy.");
  const json::Array& any_of = *o.find("anyOf")->if_array();
  // Must stop on another size, as the elements are indexed below.
  ASSERT_EQ(any_of.size(), 2U);
  EXPECT_EQ(*any_of[0].if_object()->find("description")->if_string(),
            "Oscillator phase policy at note-on — a per-instrument voicing choice, like mono/poly. This is the general "
            "principle behind per-oscillator phase randomization and analog \"phase reset\": free-run vs. "
            "reset-on-trigger.");
  EXPECT_EQ(json::to_text(any_of[1]), R"({"type":"null"})");
  const std::string oversample = in_place<std::optional<spec::Oversample>>();
  EXPECT_TRUE(oversample.starts_with(R"({"anyOf":[{"description":"Voice-graph oversampling quality — )")) << oversample;
  // In a raw string \n is a backslash and an n, which is how the JSON text writes a line break.
  // The paragraph break in the description must therefore survive as two escaped breaks.
  EXPECT_NE(oversample.find(R"(a heavier render one.\n\nIt targets the aliasing)"), std::string::npos) << oversample;

  // Shared by both expectations below. type sorts after properties, so the plain and the optional
  // form differ only in their ending. No required list appears, as each field has a default.
  const char* theme_properties =
      R"("properties":{"accent_hex":{"default":"","description":"Knob arcs, indicators and active handles, as )"
      R"(`#rrggbb`; empty keeps the current colour.","type":"string"},"background_hex":{"default":"","description":)"
      R"("The canvas behind the tiles, as `#rrggbb`; empty keeps the current colour.","type":"string"},)"
      R"("panel_hex":{"default":"","description":"The module tile fill, as `#rrggbb`; empty keeps the current )"
      R"(colour.","type":"string"}})";
  EXPECT_EQ(in_place<spec::ThemeSpec>(), std::string("{") + theme_properties + R"(,"type":"object"})");
  EXPECT_EQ(in_place<std::optional<spec::ThemeSpec>>(), std::string("{") + theme_properties + R"(,"type":["object","null"]})");
}

TEST(ValueSchema, MacroPlanInPlace) {
  Generator g(Settings::draft07_inline());
  const json::Value plans = value_schema<std::vector<spec::MacroPlan>>(g);
  const std::string t = text(plans);
  // Plans contain targets, so a reference could appear at either level; the inline settings must
  // expand both.
  EXPECT_EQ(t.find("$ref"), std::string::npos) << t;
  EXPECT_TRUE(g.definitions().empty());
  const json::Object& plan = *plans.if_object()->find("items")->if_object();
  EXPECT_EQ(*plan.find("description")->if_string(), "Model-provided macro plan. One entry per host knob.");
  // slot is missing from the list, so a plan may leave it out; label and targets must be given.
  EXPECT_EQ(text(*plan.find("required")), R"(["label","targets"])");
  // Unlike PortTargetInput, the plan's schema does not forbid extra members.
  EXPECT_EQ(plan.find("additionalProperties"), nullptr);
  const json::Object& slot = *plan.find("properties")->if_object()->find("slot")->if_object();
  EXPECT_EQ(*slot.find("description")->if_string(),
            "Optional explicit host slot (e.g. `\"macro_01\"`). Slots without a value get auto-assigned the next free "
            "`macro_NN`.");
  // Leaving slot out is allowed, but no default value is published for it.
  EXPECT_EQ(slot.find("default"), nullptr);
  const json::Array& any_of = *slot.find("anyOf")->if_array();
  ASSERT_EQ(any_of.size(), 2U);
  EXPECT_EQ(text(any_of[1]), R"({"type":"null"})");
  const json::Object& target = *plan.find("properties")->if_object()->find("targets")->if_object()->find("items")->if_object();
  // All five members of a target are required, listed in sorted order and not in order of
  // declaration.
  EXPECT_EQ(text(*target.find("required")), R"(["arg","dsp_node","max","min","node_id"])");
}

// Test-only types: two with one schema name, and one that reaches itself.
json::Value first_body(Generator&) { return json::make_object({{"const", 1}}); }
json::Value second_body(Generator&) { return json::make_object({{"const", 2}}); }
// kFirst and kSecond share the schema name Twin but differ in identity and body. The generator has
// to tell them apart by identity, as the name alone would merge them.
constexpr TypeInfo kFirst{"Twin", "test::a::Twin", TypeInfo::Kind::named, first_body};
constexpr TypeInfo kSecond{"Twin", "test::b::Twin", TypeInfo::Kind::named, second_body};
// These three types carry no data. They exist as template arguments, so that SchemaType can be
// specialised for them.
struct FirstTwin {};
struct SecondTwin {};
struct Chain {};
// Declared ahead because kChain needs the function's address, while the body can be defined only
// once SchemaType<Chain> exists further down.
json::Value chain_body(Generator& g);
constexpr TypeInfo kChain{"Chain", "test::Chain", TypeInfo::Kind::named, chain_body};

}  // namespace

// A specialisation cannot be written inside the unnamed namespace, since that does not enclose the
// template. The unnamed namespace is therefore closed before these three and opened again after
// them.
template <> struct SchemaType<FirstTwin> {
  static const TypeInfo& info() { return kFirst; }
};
template <> struct SchemaType<SecondTwin> {
  static const TypeInfo& info() { return kSecond; }
};
template <> struct SchemaType<Chain> {
  static const TypeInfo& info() { return kChain; }
};

namespace {

// The body asks for the schema of an optional Chain, and so for Chain again. This ends only
// because the generator notices that Chain is already being built and answers with a reference.
json::Value chain_body(Generator& g) {
  json::Value body = schema::object_schema("", false);
  schema::add_optional_property(body, "next", false, false, value_schema<std::optional<Chain>>(g));
  return body;
}

TEST(ValueSchema, NameCollisionsTakeASuffixAndReuseIt) {
  // The settings without inlining, so named types become references and collect in the
  // definitions.
  Generator g(Settings::draft07());
  EXPECT_EQ(text(value_schema<FirstTwin>(g)), R"({"$ref":"#/definitions/Twin"})");
  EXPECT_EQ(text(value_schema<SecondTwin>(g)), R"({"$ref":"#/definitions/Twin2"})");
  // Asking for the first type again must return Twin. A generator that compared names alone could
  // hand out another suffix here.
  EXPECT_EQ(text(value_schema<FirstTwin>(g)), R"({"$ref":"#/definitions/Twin"})");
  // Two entries after three requests, each with its own body: const 1 under the first name, const
  // 2 under the one with the suffix.
  EXPECT_EQ(text(json::Value(g.definitions())), R"({"Twin":{"const":1},"Twin2":{"const":2}})");
}

TEST(ValueSchema, ATypeReachingItselfGetsAReference) {
  Generator g(Settings::draft07_inline());
  // Even with inlining the inner occurrence is a $ref, while the outer one is written in place. A
  // reference has no type to widen, so the optional becomes an anyOf with null.
  EXPECT_EQ(text(value_schema<Chain>(g)),
            R"({"properties":{"next":{"anyOf":[{"$ref":"#/definitions/Chain"},{"type":"null"}]}},"type":"object"})");
  // The definition must be present as well, or the $ref in the inlined body would point at
  // nothing.
  EXPECT_EQ(text(json::Value(g.definitions())),
            R"({"Chain":{"properties":{"next":{"anyOf":[{"$ref":"#/definitions/Chain"},{"type":"null"}]}},)"
            R"("type":"object"}})");
}

TEST(ValueTypeReaders, WordsAndRecords) {
  // Parses the text and moves the value into the given reader. The parse result is dereferenced
  // unchecked, so the texts must be valid JSON; what is tested is the reader's verdict on it.
  auto read = [](auto reader, std::string_view t) {
    auto v = json::parse(t);
    return reader(std::move(*v));
  };
  EXPECT_EQ(*read(read_graph_target, R"("master")"), GraphTarget::master);
  // A word may also come as an object with that word as its one member and null as its value.
  EXPECT_EQ(*read(read_graph_target, R"({"master":null})"), GraphTarget::master);
  // Words are matched by exact case. Two choices are joined with or, while the five of the audio
  // format below are introduced by one of.
  EXPECT_EQ(read(read_graph_target, R"("Master")").error().message(),
            "unknown variant `Master`, expected `voice` or `master`");
  EXPECT_EQ(read(read_graph_target, "null").error().message(), "invalid type: null, expected string or map");
  EXPECT_EQ(read(read_audio_format, R"("ogg")").error().message(),
            "unknown variant `ogg`, expected one of `summary`, `spectrogram`, `wav`, `flac`, `pcm`");
  EXPECT_EQ(*read(read_inspect_wavetable_format, R"("panel")"), InspectWavetableFormat::panel);
  EXPECT_EQ(*read(read_exemplar_family, R"("fx")"), ExemplarFamily::fx);
  auto port = [&](std::string_view t) { return read(json::record_reader<kPortTargetInputRecord>, t); };
  EXPECT_EQ(*port(R"({"node":3,"arg":"cutoff_hz"})"), (PortTargetInput{{3}, "cutoff_hz"}));
  // The array form is read in the record's declared order, node and then arg, so 4 is the node and
  // q the argument.
  EXPECT_EQ(*port(R"([4,"q"])"), (PortTargetInput{{4}, "q"}));
  // Both known fields are present and valid, so the extra x alone causes the refusal. The message
  // lists the fields in declared order, not in the sorted order of the schema.
  EXPECT_EQ(port(R"({"node":3,"arg":"a","x":1})").error().message(), "unknown field `x`, expected `node` or `arg`");
  EXPECT_EQ(port(R"({"arg":"a"})").error().message(), "missing field `node`");
}

}  // namespace
}  // namespace kivel::frontier_builder
