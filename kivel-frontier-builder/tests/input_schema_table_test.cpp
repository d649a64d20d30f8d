// Every published input schema against the table of its properties: type,
// whether it is required, its default, its range and whether it is described.
// A record that publishes its schema through input_schema_entries() is held
// to its rows here; records without a published schema yet are skipped.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/value_schema.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/schema/tool_input.hpp"

namespace kivel::frontier_builder {
namespace {

// One row states one property of one input record. The columns are plain text so that the table
// stays a constant, and an empty string means that the schema key is absent. That differs from the
// text "null", which means that the key is present and holds JSON null.
struct Property {
  std::string_view input;
  // Must equal the record name of a schema entry exactly, since rows are matched to entries by
  // comparing this text.
  std::string_view name;
  // A small type language that type_schema() reads, with prefixes such as "nullable " and "array
  // of " in front of a base word. A word it can't read isn't an error: the row then falls back to
  // a looser check, so a misspelt type weakens the test without failing it.
  std::string_view type;
  bool required;
  // JSON text handed to json::parse, so "null", "true" and "0" become a null, a boolean and a
  // number.
  std::string_view default_json;  // empty: no "default"
  // Decimal text for std::stod. The test looks at this column alone to decide whether there is a
  // range and then converts both bounds, so minimum and maximum must be filled in together:
  // std::stod throws on an empty string.
  std::string_view minimum;       // empty: no range
  std::string_view maximum;
  // States that a description is present, not what it says; the wording is taken from the
  // published schema during the comparison.
  bool described;
};

// Row order carries no meaning, because the test scans the whole table for each record and gathers
// names into sets. A row must not be repeated, though: rows are counted and the count is held
// against the number of published properties. For example, SetSynthConfigInput has seven rows, so
// its schema must have exactly seven properties, and its required list must hold just spec_id.
// Adding, removing or renaming a property of a published input means changing its row here too.
constexpr Property kProperties[] = {
    {"SpecIdInput", "spec_id", "string", true, "", "", "", true},
    {"BindMacroInput", "spec_id", "string", true, "", "", "", true},
    {"BindMacroInput", "macros", "array of MacroPlan", true, "", "", "", true},
    {"SetSynthConfigInput", "spec_id", "string", true, "", "", "", true},
    {"SetSynthConfigInput", "mode", "nullable SynthMode", false, "null", "", "", true},
    {"SetSynthConfigInput", "voice_count", "nullable integer (uint32)", false, "null", "1.0", "32.0", true},
    {"SetSynthConfigInput", "glide_s", "nullable number (double)", false, "null", "0.0", "5.0", true},
    {"SetSynthConfigInput", "legato", "nullable boolean", false, "null", "", "", true},
    {"SetSynthConfigInput", "phase_mode", "nullable PhaseMode", false, "null", "", "", true},
    {"SetSynthConfigInput", "oversample", "nullable Oversample", false, "null", "", "", true},
    {"UnbindMacroInput", "spec_id", "string", true, "", "", "", true},
    {"UnbindMacroInput", "slots", "array of string", true, "", "", "", true},
    {"GraphInspectInput", "spec_id", "string", true, "", "", "", true},
    {"GraphInspectInput", "target", "GraphTarget", false, "", "", "", true},
    {"GraphInspectInput", "sample_data", "boolean", false, "true", "", "", true},
    {"GraphViewInput", "spec_id", "string", true, "", "", "", true},
    {"GraphViewInput", "target", "GraphTarget", false, "", "", "", true},
    {"NodeIdInput", "spec_id", "string", true, "", "", "", true},
    {"NodeIdInput", "node_id", "node id", true, "", "", "", true},
    {"NodeIdInput", "target", "GraphTarget", false, "", "", "", true},
    {"SwapOpInput", "spec_id", "string", true, "", "", "", true},
    {"SwapOpInput", "node_id", "node id", true, "", "", "", true},
    {"SwapOpInput", "op", "string", true, "", "", "", true},
    {"SwapOpInput", "target", "GraphTarget", false, "", "", "", true},
    {"AddNodeInput", "spec_id", "string", true, "", "", "", true},
    {"AddNodeInput", "op", "string", true, "", "", "", true},
    {"AddNodeInput", "params", "nullable object", false, "null", "", "", true},
    {"AddNodeInput", "rack_id", "nullable node id", false, "null", "", "", true},
    {"AddNodeInput", "target", "GraphTarget", false, "", "", "", true},
    {"ConnectInput", "spec_id", "string", true, "", "", "", true},
    {"ConnectInput", "from", "source", true, "", "", "", true},
    {"ConnectInput", "to", "node id", true, "", "", "", true},
    {"ConnectInput", "inlet", "inlet", true, "", "", "", true},
    {"ConnectInput", "amount", "nullable number (double)", false, "null", "", "", true},
    {"ConnectInput", "target", "GraphTarget", false, "", "", "", true},
    {"SetParamInput", "spec_id", "string", true, "", "", "", true},
    {"SetParamInput", "node_id", "node id", true, "", "", "", true},
    {"SetParamInput", "arg", "string", true, "", "", "", true},
    {"SetParamInput", "value", "number (double)", true, "", "", "", true},
    {"SetParamInput", "target", "GraphTarget", false, "", "", "", true},
    {"SetSourceInput", "spec_id", "string", true, "", "", "", true},
    {"SetSourceInput", "node_id", "node id", true, "", "", "", true},
    {"SetSourceInput", "source", "any value", true, "", "", "", true},
    {"SetSourceInput", "target", "GraphTarget", false, "", "", "", true},
    {"CreateRackInput", "spec_id", "string", true, "", "", "", true},
    {"CreateRackInput", "name", "nullable string", false, "null", "", "", true},
    {"CreateRackInput", "nodes", "array of node ids", true, "", "", "", true},
    {"CreateRackInput", "target", "GraphTarget", false, "", "", "", true},
    {"DisconnectInput", "spec_id", "string", true, "", "", "", true},
    {"DisconnectInput", "to", "node id", true, "", "", "", true},
    {"DisconnectInput", "inlet", "inlet", true, "", "", "", true},
    {"DisconnectInput", "target", "GraphTarget", false, "", "", "", true},
    {"SetEnabledInput", "spec_id", "string", true, "", "", "", true},
    {"SetEnabledInput", "node_id", "node id", true, "", "", "", true},
    {"SetEnabledInput", "enabled", "boolean", true, "", "", "", true},
    {"SetEnabledInput", "target", "GraphTarget", false, "", "", "", true},
    {"UnwrapRackInput", "spec_id", "string", true, "", "", "", true},
    {"UnwrapRackInput", "rack_id", "node id", true, "", "", "", true},
    {"UnwrapRackInput", "target", "GraphTarget", false, "", "", "", true},
    {"PublishPortInput", "spec_id", "string", true, "", "", "", true},
    {"PublishPortInput", "rack_id", "node id", true, "", "", "", true},
    {"PublishPortInput", "port", "string", true, "", "", "", true},
    {"PublishPortInput", "label", "nullable string", false, "null", "", "", true},
    {"PublishPortInput", "targets", "array of PortTargetInput", true, "", "", "", true},
    {"PublishPortInput", "target", "GraphTarget", false, "", "", "", true},
    {"RackMembersInput", "spec_id", "string", true, "", "", "", true},
    {"RackMembersInput", "rack_id", "node id", true, "", "", "", true},
    {"RackMembersInput", "nodes", "array of node ids", true, "", "", "", true},
    {"RackMembersInput", "target", "GraphTarget", false, "", "", "", true},
    {"ImportSampleInput", "spec_id", "string", true, "", "", "", true},
    {"ImportSampleInput", "node_id", "node id", true, "", "", "", true},
    {"ImportSampleInput", "path", "nullable string", false, "null", "", "", true},
    {"ImportSampleInput", "wav_base64", "nullable string", false, "null", "", "", true},
    {"ImportSampleInput", "target", "GraphTarget", false, "", "", "", true},
    {"ImportSampleInput", "no_loop", "boolean", false, "false", "", "", true},
    {"ImportSampleInput", "loop_start", "nullable integer (uint)", false, "null", "", "", true},
    {"ImportSampleInput", "loop_end", "nullable integer (uint)", false, "null", "", "", true},
    {"ImportSampleInput", "root_hz", "nullable number (double)", false, "null", "", "", true},
    {"SetModAmountInput", "spec_id", "string", true, "", "", "", true},
    {"SetModAmountInput", "from", "source", true, "", "", "", true},
    {"SetModAmountInput", "to", "node id", true, "", "", "", true},
    {"SetModAmountInput", "param", "string", true, "", "", "", true},
    {"SetModAmountInput", "amount", "number (double)", true, "", "", "", true},
    {"SetModAmountInput", "target", "GraphTarget", false, "", "", "", true},
    {"UnpublishPortInput", "spec_id", "string", true, "", "", "", true},
    {"UnpublishPortInput", "rack_id", "node id", true, "", "", "", true},
    {"UnpublishPortInput", "port", "string", true, "", "", "", true},
    {"UnpublishPortInput", "target", "GraphTarget", false, "", "", "", true},
    {"RenderNotesInput", "stimulus", "nullable MidiStimulus", false, "null", "", "", true},
    {"RenderNotesInput", "clip_preset", "nullable string", false, "null", "", "", true},
    {"RenderNotesInput", "octave", "integer (int32)", false, "0", "", "", true},
    {"RenderNotesInput", "spec_id", "nullable string", false, "null", "", "", true},
    {"RenderNotesInput", "bins", "nullable integer (uint)", false, "null", "8.0", "256.0", true},
    {"RenderNotesInput", "format", "AudioFormat", false, "", "", "", true},
    {"RenderSignalInput", "stimulus", "AudioStimulus", true, "", "", "", true},
    {"RenderSignalInput", "spec_id", "nullable string", false, "null", "", "", true},
    {"RenderSignalInput", "bins", "nullable integer (uint)", false, "null", "8.0", "256.0", true},
    {"RenderSignalInput", "format", "AudioFormat", false, "", "", "", true},
    {"ReadAudioOutputInput", "window_ms", "nullable integer (uint32)", false, "null", "10.0", "5000.0", true},
    {"ReadAudioOutputInput", "bins", "nullable integer (uint)", false, "null", "8.0", "256.0", true},
    {"ReadAudioOutputInput", "format", "AudioFormat", false, "", "", "", true},
    {"DescribeDspOpInput", "op", "string", true, "", "", "", true},
    {"InspectWavetableInput", "name", "string", true, "", "", "", true},
    {"InspectWavetableInput", "frames", "nullable integer (uint)", false, "null", "", "", true},
    {"InspectWavetableInput", "format", "nullable InspectWavetableFormat", false, "", "", "", true},
    {"GetExemplarInput", "name", "string", true, "", "", "", true},
    {"OpenExemplarInput", "name", "string", true, "", "", "", true},
    {"OpenExemplarInput", "draft_name", "nullable string", false, "null", "", "", true},
    {"OpenExemplarInput", "spec_id", "nullable string", false, "null", "", "", true},
    {"ListExemplarsInput", "query", "nullable string", false, "null", "", "", true},
    {"ListExemplarsInput", "family", "nullable ExemplarFamily", false, "null", "", "", true},
    {"SetFaceplateInput", "spec_id", "string", true, "", "", "", true},
    {"SetFaceplateInput", "title", "nullable string", false, "null", "", "", true},
    {"SetFaceplateInput", "theme", "nullable ThemeSpec", false, "null", "", "", true},
    {"SetFaceplateInput", "names", "nullable array of NameEntry", false, "", "", "", true},
    {"CompareInput", "name", "nullable string", false, "null", "", "", true},
    {"CompareInput", "spec_id", "nullable string", false, "null", "", "", true},
    {"CompareInput", "stimulus", "nullable CompareStimulus", false, "", "", "", true},
    {"CompareInput", "clip_preset", "nullable string", false, "null", "", "", true},
    {"CompareInput", "octave", "nullable integer (int32)", false, "null", "", "", true},
    {"CompareInput", "format", "nullable string", false, "null", "", "", true},
    {"CompareInput", "bins", "nullable integer (uint)", false, "null", "", "", true},
    {"LoadReferenceInput", "path", "nullable string", false, "null", "", "", true},
    {"LoadReferenceInput", "wav_b64", "nullable string", false, "null", "", "", true},
    {"LoadReferenceInput", "name", "nullable string", false, "null", "", "", true},
    {"LoadReferenceInput", "bins", "nullable integer (uint)", false, "null", "", "", true},
    {"DeleteReferenceInput", "name", "string", true, "", "", "", true},
    {"AnalyzeReferenceInput", "name", "nullable string", false, "null", "", "", true},
    {"AnalyzeReferenceInput", "format", "AudioFormat", false, "", "", "", true},
    {"AnalyzeReferenceInput", "bins", "nullable integer (uint)", false, "null", "", "", true},
};

// The inputs whose readers take unknown members.
const std::set<std::string_view> kOpenInputs = {"AnalyzeReferenceInput", "DeleteReferenceInput", "LoadReferenceInput",
                                                "CompareInput"};

// The nested types this layer knows; a property of another nested type has its
// other columns checked but not its type.
const schema::TypeInfo* nested_type(std::string_view name) {
  // Built on the first call and kept for the rest of the run. It holds pointers to the type
  // objects themselves, so the schema built from an entry comes from the same description that the
  // name stands for. Adding a nested type here moves its rows from the looser check to the full
  // text comparison.
  static const std::map<std::string_view, const schema::TypeInfo*> types = {
      {"GraphTarget", &kGraphTargetType},
      {"PortTargetInput", &kPortTargetInputType},
      {"AudioFormat", &kAudioFormatType},
      {"InspectWavetableFormat", &kInspectWavetableFormatType},
      {"ExemplarFamily", &kExemplarFamilyType},
  };
  auto it = types.find(name);
  // A null result is an ordinary answer, which type_schema() turns into an empty optional.
  return it == types.end() ? nullptr : it->second;
}

// Builds the schema that a type text stands for, before description, default and range are added.
// It strips one prefix, calls itself on the rest and wraps the result, so "nullable array of
// NameEntry" goes to "array of NameEntry" and then to "NameEntry". That last word has no case
// here, so the empty result passes back through both levels and the whole type counts as unknown.
std::optional<json::Value> type_schema(std::string_view type) {
  // The prefix is nine characters long, hence substr(9). "nullable node id" is kept out because
  // node ids have a nullable schema of their own; peeling the prefix would wrap the plain node id
  // schema with the general optional form instead.
  if (type.starts_with("nullable ") && type != "nullable node id") {
    auto inner = type_schema(type.substr(9));
    if (!inner) return std::nullopt;
    return schema::optional_schema(std::move(*inner));
  }
  // "array of " is nine characters as well. Without the exception, "array of node ids" would be
  // cut down to "node ids", which matches no case below, and its rows would quietly lose their
  // type check.
  if (type.starts_with("array of ") && type != "array of node ids") {
    auto inner = type_schema(type.substr(9));
    if (!inner) return std::nullopt;
    return schema::array_schema(std::move(*inner));
  }
  if (type == "string") return schema::string_schema();
  if (type == "boolean") return schema::boolean_schema();
  if (type == "number (double)") return schema::f64_schema();
  if (type == "integer (int32)") return schema::i32_schema();
  if (type == "integer (uint32)") return schema::u32_schema();
  if (type == "integer (uint)") return schema::u64_schema();
  if (type == "object") return schema::free_object_schema();
  // An object without members is the schema that accepts any JSON value. Once the description is
  // added, that is the sole member such a property has.
  if (type == "any value") return json::Value(json::Object{});
  if (type == "node id") return node_id_schema();
  if (type == "nullable node id") return opt_node_id_schema();
  if (type == "array of node ids") return node_id_vec_schema();
  if (type == "source") return source_schema();
  if (type == "inlet") return inlet_schema();
  if (const schema::TypeInfo* t = nested_type(type)) {
    // A new generator for each nested type keeps the expected schema independent of the types
    // built before it. The inline settings match the published form, in which nested types are
    // written out in place.
    schema::Generator g(schema::Settings::draft07_inline());
    return guarded_type_schema(g, *t);
  }
  // Tells the caller that the type can't be spelled here, which is different from a schema that
  // accepts everything.
  return std::nullopt;
}

// Works in two directions. Each row must find its property in the published schema, and the counts
// and name sets at the end catch a published property or required name that has no row. For a type
// that type_schema() can spell, the expected schema is completed from the row's columns and
// compared as text with the published one.
TEST(InputSchemaTable, EveryPublishedInputHasTheStatedProperties) {
  // Gathered first so that a published record without any rows fails by name, instead of through a
  // bare difference in counts.
  std::set<std::string_view> with_rows;
  for (const Property& p : kProperties) with_rows.insert(p.input);
  for (const InputSchemaEntry& e : input_schema_entries()) {
    SCOPED_TRACE(std::string(e.record));
    // NoInput is let through without rows: it is then held to zero properties and an empty
    // required set by the checks at the end. A failed ASSERT leaves the test function, so the
    // records after the failing one aren't looked at in that run.
    ASSERT_TRUE(with_rows.contains(e.record) || e.record == "NoInput");
    const json::Value published = input_schema(*e.type);
    const std::string text = json::to_text(published);
    // Both searches run over the complete text, descriptions included. They show that nested types
    // were placed inline at any depth, but a description that happened to contain the word
    // "definitions" would fail here as well.
    EXPECT_EQ(text.find("$ref"), std::string::npos);
    EXPECT_EQ(text.find("definitions"), std::string::npos);
    const json::Object& o = *published.if_object();
    // The meta-schema and title belong to the root document and must be gone after publication;
    // RootDocumentCarriesTitleAndMetaSchema checks that they are there before it.
    EXPECT_EQ(o.find("$schema"), nullptr);
    EXPECT_EQ(o.find("title"), nullptr);
    EXPECT_EQ(*o.find("type"), json::Value("object"));
    // In JSON Schema a missing additionalProperties lets unknown members through, while false
    // rejects them. An open input must therefore lack the key, and a closed one must state false
    // explicitly.
    if (kOpenInputs.contains(e.record)) {
      EXPECT_EQ(o.find("additionalProperties"), nullptr);
    } else {
      EXPECT_EQ(*o.find("additionalProperties"), json::Value(false));
    }
    // The tool's description says what the input is for; every property says what it is.
    EXPECT_EQ(o.find("description"), nullptr);

    // Filled from the rows while they are checked, then compared with the published list once the
    // loop is done.
    std::set<std::string> required;
    std::size_t properties = 0;
    // May be null for an input without properties. That is accepted unless a row for the record
    // turns up, at which point the assertion in the loop fails.
    const json::Value* props = o.find("properties");
    for (const Property& p : kProperties) {
      if (p.input != e.record) continue;
      SCOPED_TRACE(std::string(p.name));
      // Counted before the type is looked at, so rows that take the looser path below still enter
      // the total.
      ++properties;
      if (p.required) required.insert(std::string(p.name));
      ASSERT_NE(props, nullptr);
      const json::Value* got = props->if_object()->find(p.name);
      ASSERT_NE(got, nullptr);
      const json::Value* got_description = got->if_object()->find("description");
      auto expected = type_schema(p.type);
      // Reached by rows such as the "nullable SynthMode" one of SetSynthConfigInput. Here the
      // default column is compared for presence alone, not for its value.
      if (!expected) {
        // Not a type this layer can spell: the other columns still hold.
        EXPECT_EQ(got->if_object()->find("default") != nullptr, !p.default_json.empty());
        EXPECT_EQ(got_description != nullptr, p.described);
        // Nothing is lost for the totals: the property has already been counted and its name
        // already added to the required set if needed.
        continue;
      }
      // The expected schema borrows the published description so that the final text comparison
      // doesn't depend on wording. What is tested is that a description exists and that it isn't
      // merely the one the nested type brings along.
      if (p.described) {
        ASSERT_NE(got_description, nullptr);
        const json::Value* own = expected->if_object()->find("description");
        // Some types carry no description of their own, and then there is nothing the field's text
        // could be confused with.
        if (own != nullptr) {
          EXPECT_NE(*own, *got_description) << "the field's text replaces the type's";
        }
        expected->if_object()->insert("description", got_description->clone());
      }
      // Goes in as a parsed JSON value rather than as a string: the text "null" yields a null
      // default, not the four-letter word.
      if (!p.default_json.empty()) expected->if_object()->insert("default", *json::parse(p.default_json));
      // Both bounds go in as doubles, even for integer properties. The "8.0" and "256.0" of a bins
      // row become the numbers 8.0 and 256.0 on top of the nullable unsigned integer schema.
      if (!p.minimum.empty()) {
        expected->if_object()->insert("minimum", json::Value(std::stod(std::string(p.minimum))));
        expected->if_object()->insert("maximum", json::Value(std::stod(std::string(p.maximum))));
      }
      // Comparing whole texts also catches members that the row doesn't foresee, such as a default
      // or a bound in the published schema where the row's columns are empty.
      EXPECT_EQ(json::to_text(*got), json::to_text(*expected));
    }
    // The loop has shown that the rows exist in the schema; equal counts show the reverse, that no
    // published property lacks a row. A missing properties object counts as zero.
    EXPECT_EQ(props == nullptr ? 0 : props->if_object()->size(), properties);
    // An input without required properties leaves the key out. A key that is present must name at
    // least one property, so an empty list fails even though the sets would match.
    const json::Value* got_required = o.find("required");
    std::set<std::string> got_names;
    if (got_required != nullptr) {
      for (const json::Value& n : *got_required->if_array()) got_names.insert(*n.if_string());
      EXPECT_FALSE(got_names.empty());
    }
    // Compared as sets, so the order of the published list is free.
    EXPECT_EQ(got_names, required);
  }
}

// Generation leaves nothing behind: a fresh build gives the texts the listing hands out.
TEST(InputSchemaTable, SchemasAreTheSameOnEveryBuild) {
  // The listing is read on both sides of the same fresh build, so neither building a schema nor
  // handing one out may alter what the next caller sees.
  for (const InputSchemaEntry& e : input_schema_entries()) {
    const json::Value fresh = publish_input_schema(*e.type);
    EXPECT_EQ(json::to_text(input_schema(*e.type)), json::to_text(fresh)) << e.record;
    EXPECT_EQ(json::to_text(input_schema(*e.type)), json::to_text(fresh)) << e.record;
    // Compares addresses, not contents: looking a record up by name must lead to the very type
    // object in its entry. Two entries sharing a record name but not a type would fail here.
    EXPECT_EQ(find_input_schema_type(e.record), e.type);
  }
  // An unknown name gives a null pointer, which callers have to test before they dereference it.
  EXPECT_EQ(find_input_schema_type("NoSuchInput"), nullptr);
}

// The root document before publication: the record's own schema at the root,
// titled with its short name, under the draft-07 meta-schema.
TEST(InputSchemaTable, RootDocumentCarriesTitleAndMetaSchema) {
  const schema::TypeInfo* t = find_input_schema_type("NodeIdInput");
  ASSERT_NE(t, nullptr);
  // Uses the step before publication directly, since input_schema() no longer shows the title and
  // meta-schema.
  json::Value root = input_root_schema(*t, schema::Generator(schema::Settings::draft07_inline()));
  EXPECT_EQ(*root.if_object()->find("title"), json::Value("NodeIdInput"));
  EXPECT_EQ(*root.if_object()->find("$schema"), json::Value("http://json-schema.org/draft-07/schema#"));
  // With inline settings and no type that reaches itself, no definitions are left to collect at
  // the root.
  EXPECT_EQ(root.if_object()->find("definitions"), nullptr);
}

// A type whose body reaches itself is referenced, not nested without end.
json::Value self_body(schema::Generator& g);
// The type object needs the address of the body function, and the body function needs the type
// object. Declaring the function first breaks that circle.
const schema::TypeInfo kSelf{"Self", "tests::Self", schema::TypeInfo::Kind::named, &self_body};
json::Value self_body(schema::Generator& g) {
  json::Value body = schema::object_schema("", true);
  // Asks the generator for the type whose body is being built at this moment. If the generator
  // didn't notice, this call would come back here without end.
  schema::add_optional_property(body, "next", false, false, g.subschema(kSelf));
  return body;
}

// guarded_type_schema() marks the type as in progress on this generator. When the body then asks
// for the same type again, the generator finds the mark and writes a reference, so the result
// holds one full body whose "next" property points to the definition.
TEST(InputSchemaTable, GuardedTypeReachingItselfGetsAReference) {
  schema::Generator g(schema::Settings::draft07_inline());
  const json::Value s = guarded_type_schema(g, kSelf);
  EXPECT_EQ(json::to_text(s),
            R"({"additionalProperties":false,"properties":{"next":{"$ref":"#/definitions/Self"}},"type":"object"})");
  // The mark is gone again: a second use places the body in full.
  const json::Value again = g.subschema(kSelf);
  // Uses the same generator on purpose. Had the mark stayed set, the second result would be a bare
  // reference without any properties to read.
  EXPECT_EQ(json::to_text(*again.if_object()->find("properties")), R"({"next":{"$ref":"#/definitions/Self"}})");
}

// Pins exact wording for a few inputs. The table test can't do that, because it copies each
// description from the schema under test. A change to one of these descriptions has to be repeated
// here.
TEST(InputSchemaTable, GraphInputTextsAsPublished) {
  // The target property is optional and names its default in the description, yet has no "default"
  // key, in line with the empty default column of its rows.
  EXPECT_EQ(json::to_text(input_schema(*find_input_schema_type("NodeIdInput"))),
            R"({"additionalProperties":false,"properties":{"node_id":{"description":"The node's id (see graph_inspect).","typ)"
            R"(e":"integer"},"spec_id":{"description":"The spec's id (`spec_NN`).","type":"string"},"target":{"description":")"
            R"(Which graph: `\"voice\"` (default; per note, an effect's only graph) or `\"master\"` (a synth's FX, run once o)"
            R"(n the summed voices).","enum":["voice","master"],"type":"string"}},"required":["node_id","spec_id"],"type":"ob)"
            R"(ject"})");
  // Kept in a named variable because the reference taken on the next line points into it and must
  // not outlive it.
  const json::Value connect = input_schema(*find_input_schema_type("ConnectInput"));
  const json::Object& p = *connect.if_object()->find("properties")->if_object();
  EXPECT_EQ(json::to_text(*p.find("from")),
            R"({"anyOf":[{"type":"integer"},{"type":"string"}],"description":"`\"input\"` (the plugin's audio )"
            R"(input) or a source node_id."})");
  // Checks the null default and the opening words, leaving the rest of the long description free
  // to change.
  EXPECT_TRUE(json::to_text(*p.find("amount")).starts_with(R"({"default":null,"description":"MOD-ROUTE amount, for)"));
  const json::Value source = input_schema(*find_input_schema_type("SetSourceInput"));
  const json::Value& src = *source.if_object()->find("properties")->if_object()->find("source");
  // A source may be any JSON value, so the description is its single member and no "type" may
  // appear.
  EXPECT_EQ(src.if_object()->size(), 1U);
  EXPECT_TRUE(src.if_object()->find("description")->if_string()->starts_with("The oscillator source — a tagged"));
}

}  // namespace
}  // namespace kivel::frontier_builder
