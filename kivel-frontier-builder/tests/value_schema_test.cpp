#include <gtest/gtest.h>

#include <optional>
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
  EXPECT_EQ(in_place<double>(), R"({"format":"double","type":"number"})");
  EXPECT_EQ(in_place<float>(), R"({"format":"float","type":"number"})");
  EXPECT_EQ(in_place<std::uint64_t>(), R"({"format":"uint","minimum":0.0,"type":"integer"})");
  EXPECT_EQ(in_place<std::int32_t>(), R"({"format":"int32","type":"integer"})");
  EXPECT_EQ(in_place<std::uint32_t>(), R"({"format":"uint32","minimum":0.0,"type":"integer"})");
  EXPECT_EQ(in_place<std::uint8_t>(), R"({"format":"uint8","minimum":0.0,"type":"integer"})");
  EXPECT_EQ(in_place<json::Object>(), R"({"additionalProperties":true,"type":"object"})");
  EXPECT_EQ(in_place<std::vector<std::string>>(), R"({"items":{"type":"string"},"type":"array"})");
}

TEST(ValueSchema, OptionalValues) {
  EXPECT_EQ(in_place<std::optional<std::string>>(), R"({"type":["string","null"]})");
  EXPECT_EQ(in_place<std::optional<bool>>(), R"({"type":["boolean","null"]})");
  EXPECT_EQ(in_place<std::optional<double>>(), R"({"format":"double","type":["number","null"]})");
  EXPECT_EQ(in_place<std::optional<std::uint64_t>>(), R"({"format":"uint","minimum":0.0,"type":["integer","null"]})");
  EXPECT_EQ(in_place<std::optional<std::int32_t>>(), R"({"format":"int32","type":["integer","null"]})");
  EXPECT_EQ(in_place<std::optional<std::uint32_t>>(), R"({"format":"uint32","minimum":0.0,"type":["integer","null"]})");
  EXPECT_EQ(in_place<std::optional<json::Object>>(), R"({"additionalProperties":true,"type":["object","null"]})");
  EXPECT_EQ(in_place<std::optional<InspectWavetableFormat>>(), R"({"enum":["summary","panel"],"type":["string","null"]})");
  // Null is admitted by the type list, not by the enumeration.
  EXPECT_EQ(in_place<std::optional<ExemplarFamily>>(),
            R"({"description":"Which product build an exemplar loads in (`.ksy` = synth, `.kivel` = fx).",)"
            R"("enum":["synth","fx"],"type":["string","null"]})");
  // A one-of enum has no type: it is wrapped.
  const std::string graph_target = in_place<GraphTarget>();
  EXPECT_EQ(in_place<std::optional<GraphTarget>>(), R"({"anyOf":[)" + graph_target + R"(,{"type":"null"}]})");
  // An optional list keeps its items.
  const std::string list = in_place<std::vector<PortTargetInput>>();
  EXPECT_EQ(in_place<std::optional<std::vector<PortTargetInput>>>(),
            list.substr(0, list.size() - std::string(R"("type":"array"})").size()) + R"("type":["array","null"]})");
}

TEST(ValueSchema, BuiltUpValuesHaveIdsOfTheirOwn) {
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
  EXPECT_EQ(text(node_id_schema()), R"({"type":"integer"})");
  EXPECT_EQ(text(opt_node_id_schema()), R"({"type":["integer","null"]})");
  EXPECT_EQ(text(node_id_vec_schema()), R"({"items":{"type":"integer"},"type":"array"})");
  EXPECT_EQ(text(inlet_schema()), R"({"type":"string"})");
  EXPECT_EQ(text(source_schema()),
            R"({"anyOf":[{"type":"integer"},{"type":"string"}],"description":"\"input\" (the guitar) or a source node_id"})");
  EXPECT_EQ(source_schema().if_object()->find("description")->if_string()->size(), 40U);
}

TEST(ValueSchema, EnumAndRecordBodies) {
  EXPECT_EQ(in_place<GraphTarget>(),
            R"({"description":"Which inner DSP graph an edit targets. A SYNTH has two: the per-note `Voice` (compiled )"
            R"(once PER VOICE × unison — oscillators, filter, amp env) and the shared `Master` FX (compiled ONCE on the )"
            R"(summed voices — reverb/delay/chorus, like the classic master FX rack). Putting global FX in the voice runs )"
            R"(them ×voices — the master section is where they belong. An EFFECT has only the one graph (`Voice`), since )"
            R"(the whole effect graph is already a single insert.","oneOf":[)"
            R"({"description":"The per-note voice graph (default). For an effect, its single graph.","enum":["voice"],)"
            R"("type":"string"},{"description":"The shared post-voice master FX graph — global effects that run ONCE on )"
            R"(the summed voices instead of per-voice. Synths only; created on first use.","enum":["master"],)"
            R"("type":"string"}]})");
  EXPECT_EQ(in_place<AudioFormat>(),
            R"({"description":"`read_audio_output` input. All fields optional (defaults applied in `execute`). How a )"
            R"(render/probe returns its audio — the caller's single knob for what comes back. The compact numeric summary )"
            R"((scalars + log-spectrum) is ALWAYS returned; this picks the heavyweight representation attached on top. )"
            R"(A `wav` or `flac` render is also kept as a file (its path in `audio_path`) in ~/.kivel/renders/, which )"
            R"(holds at most 1 GiB and 10,000 files: past that the oldest renders are deleted, never one younger than )"
            R"(an hour.",)"
            R"("oneOf":[{"description":"Summary only — no image or audio payload (the lightweight default).",)"
            R"("enum":["summary"],"type":"string"},{"description":"Attach a spectrogram PNG: a time×frequency image a )"
            R"(vision model can read directly (\"see what it sounds like\"), with an axis legend alongside.",)"
            R"("enum":["spectrogram"],"type":"string"},{"description":"Attach a playable WAV (an MCP `audio` block) — )"
            R"(for a human to LISTEN, or an audio-capable model. A vision model can't hear it; use `spectrogram`.",)"
            R"("enum":["wav"],"type":"string"},{"description":"Attach a compact FLAC render (encoded inside the )"
            R"(plug-in itself, no outside encoder needed; Gemini and other multimodal APIs accept `audio/flac` )"
            R"(natively).","enum":["flac"],"type":"string"},{"description":"Attach raw little-endian float32 PCM )"
            R"((base64) in the JSON body — for programmatic round-tripping, not perception.","enum":["pcm"],)"
            R"("type":"string"}]})");
  EXPECT_EQ(in_place<InspectWavetableFormat>(), R"({"enum":["summary","panel"],"type":"string"})");
  EXPECT_EQ(in_place<ExemplarFamily>(),
            R"({"description":"Which product build an exemplar loads in (`.ksy` = synth, `.kivel` = fx).",)"
            R"("enum":["synth","fx"],"type":"string"})");
  EXPECT_EQ(in_place<PortTargetInput>(),
            R"({"additionalProperties":false,"description":"One published-port target off the wire: `arg` on body )"
            R"(leaf `node`.","properties":{"arg":{"description":"The param arg on that node the port drives (e.g. )"
            R"(`\"cutoff_hz\"`).","type":"string"},"node":{"description":"A body leaf node id inside the rack.",)"
            R"("type":"integer"}},"required":["arg","node"],"type":"object"})");
}

TEST(ValueSchema, PropertyDescriptionReplacesTheEnumsOwn) {
  Generator g(Settings::draft07_inline());
  json::Value target = value_schema<GraphTarget>(g);
  schema::add_schema_description(target, "Which graph.");
  EXPECT_EQ(*target.if_object()->find("description")->if_string(), "Which graph.");
  const json::Array& variants = *target.if_object()->find("oneOf")->if_array();
  EXPECT_EQ(*variants[0].if_object()->find("description")->if_string(),
            "The per-note voice graph (default). For an effect, its single graph.");
  json::Value family = value_schema<std::optional<ExemplarFamily>>(g);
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
  schema::add_schema_description(phase, "Phase policy.");
  const json::Object& o = *phase.if_object();
  EXPECT_EQ(*o.find("description")->if_string(), "Phase policy.");
  const json::Array& any_of = *o.find("anyOf")->if_array();
  ASSERT_EQ(any_of.size(), 2U);
  EXPECT_EQ(*any_of[0].if_object()->find("description")->if_string(),
            "Oscillator phase policy at note-on — a per-instrument voicing choice, like mono/poly. This is the general "
            "principle behind per-oscillator phase randomization and analog \"phase reset\": free-run vs. "
            "reset-on-trigger.");
  EXPECT_EQ(json::to_text(any_of[1]), R"({"type":"null"})");
  const std::string oversample = in_place<std::optional<spec::Oversample>>();
  EXPECT_TRUE(oversample.starts_with(R"({"anyOf":[{"description":"Voice-graph oversampling quality — )")) << oversample;
  EXPECT_NE(oversample.find(R"(a heavier render one.\n\nIt targets the aliasing)"), std::string::npos) << oversample;

  const char* theme_properties =
      R"("properties":{"accent_hex":{"default":"","type":"string"},"background_hex":{"default":"","type":"string"},)"
      R"("panel_hex":{"default":"","type":"string"}})";
  EXPECT_EQ(in_place<spec::ThemeSpec>(), std::string("{") + theme_properties + R"(,"type":"object"})");
  EXPECT_EQ(in_place<std::optional<spec::ThemeSpec>>(), std::string("{") + theme_properties + R"(,"type":["object","null"]})");
}

TEST(ValueSchema, MacroPlanInPlace) {
  Generator g(Settings::draft07_inline());
  const json::Value plans = value_schema<std::vector<spec::MacroPlan>>(g);
  const std::string t = text(plans);
  EXPECT_EQ(t.find("$ref"), std::string::npos) << t;
  EXPECT_TRUE(g.definitions().empty());
  const json::Object& plan = *plans.if_object()->find("items")->if_object();
  EXPECT_EQ(*plan.find("description")->if_string(), "Model-provided macro plan. One entry per host knob.");
  EXPECT_EQ(text(*plan.find("required")), R"(["label","targets"])");
  EXPECT_EQ(plan.find("additionalProperties"), nullptr);
  const json::Object& slot = *plan.find("properties")->if_object()->find("slot")->if_object();
  EXPECT_EQ(*slot.find("description")->if_string(),
            "Optional explicit host slot (e.g. `\"macro_01\"`). Slots without a value get auto-assigned the next free "
            "`macro_NN`.");
  EXPECT_EQ(slot.find("default"), nullptr);
  const json::Array& any_of = *slot.find("anyOf")->if_array();
  ASSERT_EQ(any_of.size(), 2U);
  EXPECT_EQ(text(any_of[1]), R"({"type":"null"})");
  const json::Object& target = *plan.find("properties")->if_object()->find("targets")->if_object()->find("items")->if_object();
  EXPECT_EQ(text(*target.find("required")), R"(["arg","dsp_node","max","min","node_id"])");
}

// Test-only types: two with one schema name, and one that reaches itself.
json::Value first_body(Generator&) { return json::make_object({{"const", 1}}); }
json::Value second_body(Generator&) { return json::make_object({{"const", 2}}); }
constexpr TypeInfo kFirst{"Twin", "test::a::Twin", TypeInfo::Kind::named, first_body};
constexpr TypeInfo kSecond{"Twin", "test::b::Twin", TypeInfo::Kind::named, second_body};
struct FirstTwin {};
struct SecondTwin {};
struct Chain {};
json::Value chain_body(Generator& g);
constexpr TypeInfo kChain{"Chain", "test::Chain", TypeInfo::Kind::named, chain_body};

}  // namespace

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

json::Value chain_body(Generator& g) {
  json::Value body = schema::object_schema("", false);
  schema::add_optional_property(body, "next", false, false, value_schema<std::optional<Chain>>(g));
  return body;
}

TEST(ValueSchema, NameCollisionsTakeASuffixAndReuseIt) {
  Generator g(Settings::draft07());
  EXPECT_EQ(text(value_schema<FirstTwin>(g)), R"({"$ref":"#/definitions/Twin"})");
  EXPECT_EQ(text(value_schema<SecondTwin>(g)), R"({"$ref":"#/definitions/Twin2"})");
  EXPECT_EQ(text(value_schema<FirstTwin>(g)), R"({"$ref":"#/definitions/Twin"})");
  EXPECT_EQ(text(json::Value(g.definitions())), R"({"Twin":{"const":1},"Twin2":{"const":2}})");
}

TEST(ValueSchema, ATypeReachingItselfGetsAReference) {
  Generator g(Settings::draft07_inline());
  EXPECT_EQ(text(value_schema<Chain>(g)),
            R"({"properties":{"next":{"anyOf":[{"$ref":"#/definitions/Chain"},{"type":"null"}]}},"type":"object"})");
  EXPECT_EQ(text(json::Value(g.definitions())),
            R"({"Chain":{"properties":{"next":{"anyOf":[{"$ref":"#/definitions/Chain"},{"type":"null"}]}},)"
            R"("type":"object"}})");
}

TEST(ValueTypeReaders, WordsAndRecords) {
  auto read = [](auto reader, std::string_view t) {
    auto v = json::parse(t);
    return reader(std::move(*v));
  };
  EXPECT_EQ(*read(read_graph_target, R"("master")"), GraphTarget::master);
  EXPECT_EQ(*read(read_graph_target, R"({"master":null})"), GraphTarget::master);
  EXPECT_EQ(read(read_graph_target, R"("Master")").error().message(),
            "unknown variant `Master`, expected `voice` or `master`");
  EXPECT_EQ(read(read_graph_target, "null").error().message(), "invalid type: null, expected string or map");
  EXPECT_EQ(read(read_audio_format, R"("ogg")").error().message(),
            "unknown variant `ogg`, expected one of `summary`, `spectrogram`, `wav`, `flac`, `pcm`");
  EXPECT_EQ(*read(read_inspect_wavetable_format, R"("panel")"), InspectWavetableFormat::panel);
  EXPECT_EQ(*read(read_exemplar_family, R"("fx")"), ExemplarFamily::fx);
  auto port = [&](std::string_view t) { return read(json::record_reader<kPortTargetInputRecord>, t); };
  EXPECT_EQ(*port(R"({"node":3,"arg":"cutoff_hz"})"), (PortTargetInput{{3}, "cutoff_hz"}));
  EXPECT_EQ(*port(R"([4,"q"])"), (PortTargetInput{{4}, "q"}));
  EXPECT_EQ(port(R"({"node":3,"arg":"a","x":1})").error().message(), "unknown field `x`, expected `node` or `arg`");
  EXPECT_EQ(port(R"({"arg":"a"})").error().message(), "missing field `node`");
}

}  // namespace
}  // namespace kivel::frontier_builder
