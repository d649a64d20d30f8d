// The spec schema, definition by definition, against bodies written out by hand.
// Descriptions are written "@Key" here and stand for the texts of the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_schema.hpp"
#include "kivel/wire/wire_json.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "../src/schema_texts.hpp"

namespace kivel::spec {
namespace {

// A parse error is reported through a non-fatal check and a default Value comes back, so the
// calling test goes on and its comparison then runs against that Value. The message shows at most
// the first 200 characters, since some bodies are long.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text.substr(0, 200) << (v ? "" : v.error().message());
  return v ? std::move(*v) : json::Value();
}

// Every "description" whose text starts with "@" becomes the table text of that key.
void fill_texts(json::Value& v) {
  // Edits the tree in place, going through arrays by element and objects by member. Scalars end
  // the recursion, because neither branch takes them.
  if (json::Array* a = v.if_array()) {
    for (json::Value& e : *a) fill_texts(e);
  } else if (json::Object* o = v.if_object()) {
    for (json::Member& m : *o) {
      const std::string* s = m.value.if_string();
      // The string test matters as much as the key. In KivelIdentity "description" is also the
      // name of a property, whose value is an object, so s is null there and the walk descends
      // into it as into other members.
      if (m.key == "description" && s != nullptr && s->starts_with("@")) {
        const std::string_view text = schema_texts::text(s->substr(1));
        EXPECT_FALSE(text.empty()) << *s;
        // s points at the string held by m.value, so it must not be used after this assignment.
        // The inserted text is not walked again.
        m.value = json::Value(text);
      } else {
        fill_texts(m.value);
      }
    }
  }
}

// Built once on first use and kept for the rest of the run. References from definition() and the
// pointers on the stack of the reference walk therefore stay valid. A test that wants to edit the
// document has to copy it first.
const json::Value& schema_doc() {
  static const json::Value doc = spec_schema_document();
  return doc;
}

// Expects the root to hold a definitions object. An unknown name yields a reference to a static
// default Value instead of a null pointer, so callers can test is_null() or let the comparison
// fail.
const json::Value& definition(std::string_view name) {
  static const json::Value none;
  const json::Value* d = schema_doc().if_object()->find("definitions")->if_object()->find(name);
  return d ? *d : none;
}

// Compares serialised texts rather than values, so a mismatch prints as readable JSON and a
// difference in the written form counts. The placeholders have to be filled before the comparison,
// or the expected side would still carry its "@" keys.
void expect_body(std::string_view name, const json::Value& actual, std::string_view expected_text) {
  json::Value expected = parse(expected_text);
  fill_texts(expected);
  EXPECT_EQ(json::to_text(actual), json::to_text(expected)) << name;
}

// Exactly 14 characters long. The reference walk below repeats that length as a literal when it
// cuts the name out of a target, so the two have to change together.
constexpr const char* kRef = "#/definitions/";

// Checks the root in two steps: first the header members and the list of definition names, then
// the rest of the body once those parts are taken out.
TEST(SpecSchema, RootDocument) {
  const json::Object& root = *schema_doc().if_object();
  EXPECT_EQ(json::to_text(*root.find("$schema")), R"("http://json-schema.org/draft-07/schema#")");
  EXPECT_EQ(json::to_text(*root.find("title")), R"("KivelSpec")");
  std::string names;
  // One space follows each name, which is why the expected string ends in a space. The loop does
  // not sort, so the order in the document is pinned along with the set of names.
  for (const json::Member& m : *root.find("definitions")->if_object()) names += m.key + " ";
  EXPECT_EQ(names,
            "BindingOrigin ConnectionSpec ControlBinding ControlConnectionSpec ControlMeta ControlSpec CurvePoint "
            "GraphSpec HostSlot KivelFamily KivelIdentity NodeSpec NodeType Oversample ParamTarget PhaseMode "
            "SafetyMeta SlotWire SpecNodeId SynthConfig SynthMode SynthRole TargetCurve ThemeSpec VisualSpec ");
  // A copy, because the shared document is const and the other tests read it.
  json::Value body = schema_doc();
  // Without the definitions and "$schema", which have their own checks, the root has the shape of
  // a record body and can go through expect_body.
  body.if_object()->erase("definitions");
  body.if_object()->erase("$schema");
  // The safety default describes the whole record when it is absent and is separate from the
  // defaults of the single fields: estimated_cpu_relative is 1.0 here but 0.0 in the SafetyMeta
  // body below. Both are pinned. The limit 4294967295 is 2^32 - 1, the largest 32-bit unsigned
  // value.
  expect_body("KivelSpec", body, R"({"title":"KivelSpec","type":"object",
    "required":["controls","graph","identity","schema_version"],
    "properties":{
      "schema_version":{"type":"integer","maximum":4294967295.0,"minimum":1.0},
      "identity":{"$ref":"#/definitions/KivelIdentity"},
      "graph":{"$ref":"#/definitions/GraphSpec"},
      "controls":{"$ref":"#/definitions/ControlSpec"},
      "visual":{"anyOf":[{"$ref":"#/definitions/VisualSpec"},{"type":"null"}],"default":null},
      "safety":{"allOf":[{"$ref":"#/definitions/SafetyMeta"}],
                "default":{"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":1.0,"estimated_heap_kib":0}},
      "synth":{"anyOf":[{"$ref":"#/definitions/SynthConfig"},{"type":"null"}],"default":null,
               "description":"@KivelSpec.synth"}}})");
}

// A reference that needs a description or default beside it is wrapped in allOf, because draft-07
// ignores keywords next to "$ref". So ParamTarget.curve is wrapped, while ParamTarget.node_id is a
// bare reference. A record that may be null uses anyOf with the null type. The required lists are
// alphabetical, not in property order.
TEST(SpecSchema, RecordBodies) {
  // These 14 bodies, the eight in the next test and its three component schemas add up to the 25
  // names listed in RootDocument. A new definition needs an entry in one of these places to have
  // its content compared.
  const struct {
    const char* name;
    // Object keys may stand in reading order, since parsing sorts them. Array elements have to
    // match in order, which matters for required, enum and oneOf.
    const char* body;
  } cases[] = {
      {"KivelIdentity", R"({"type":"object","required":["name"],"properties":{
        "name":{"type":"string","minLength":1},
        "description":{"type":"string","default":""},
        "family":{"allOf":[{"$ref":"#/definitions/KivelFamily"}],"default":"unknown"}}})"},
      {"GraphSpec", R"({"type":"object","required":["connections","nodes"],"properties":{
        "nodes":{"type":"array","items":{"$ref":"#/definitions/NodeSpec"},"minItems":1},
        "connections":{"type":"array","items":{"$ref":"#/definitions/ConnectionSpec"}},
        "control_connections":{"type":"array","items":{"$ref":"#/definitions/ControlConnectionSpec"},"default":[]}}})"},
      {"NodeSpec", R"({"type":"object","required":["id","type"],"properties":{
        "id":{"allOf":[{"$ref":"#/definitions/SpecNodeId"}],"description":"@NodeSpec.id"},
        "type":{"$ref":"#/definitions/NodeType"},
        "synth_role":{"allOf":[{"$ref":"#/definitions/SynthRole"}],"description":"@NodeSpec.synth_role"},
        "params":{"type":"object","additionalProperties":true,"default":{}},
        "dsp":{"type":"object","properties":{"nodes":{"type":"array"},"edges":{"type":"array"},"output":{}},
               "additionalProperties":true,"description":"@NodeSpec.dsp"}}})"},
      {"ConnectionSpec", R"({"type":"object","required":["from_node","from_output","to_input","to_node"],"properties":{
        "from_node":{"$ref":"#/definitions/SpecNodeId"},
        "from_output":{"type":"integer","maximum":4294967295.0,"minimum":0.0},
        "to_node":{"$ref":"#/definitions/SpecNodeId"},
        "to_input":{"type":"integer","maximum":4294967295.0,"minimum":0.0}}})"},
      {"ControlConnectionSpec", R"({"type":"object","description":"@ControlConnectionSpec",
        "required":["from_node","from_output","to_input","to_node"],"properties":{
        "from_node":{"$ref":"#/definitions/SpecNodeId"},
        "from_output":{"type":"integer","maximum":4294967295.0,"minimum":0.0},
        "to_node":{"$ref":"#/definitions/SpecNodeId"},
        "to_input":{"type":"integer","maximum":4294967295.0,"minimum":0.0}}})"},
      {"ControlSpec", R"({"type":"object","required":["bindings"],"properties":{
        "bindings":{"type":"array","items":{"$ref":"#/definitions/ControlBinding"}}}})"},
      {"ControlBinding", R"({"type":"object","required":["slot","targets"],"properties":{
        "slot":{"$ref":"#/definitions/HostSlot"},
        "label":{"type":"string","default":""},
        "surface":{"anyOf":[{"$ref":"#/definitions/ControlMeta"},{"type":"null"}]},
        "origin":{"allOf":[{"$ref":"#/definitions/BindingOrigin"}],"description":"@ControlBinding.origin"},
        "targets":{"type":"array","items":{"$ref":"#/definitions/ParamTarget"}}}})"},
      {"ControlMeta", R"({"type":"object","description":"@ControlMeta","properties":{
        "role":{"type":"string","description":"@ControlMeta.role"},
        "display":{"type":"string","description":"@ControlMeta.display"},
        "group":{"type":"string","description":"@ControlMeta.group"},
        "priority":{"type":["integer","null"],"maximum":2147483647.0,"minimum":-2147483648.0,"description":"@ControlMeta.priority"}}})"},
      {"ParamTarget", R"({"type":"object","required":["max","min","node_id","param"],"properties":{
        "node_id":{"$ref":"#/definitions/SpecNodeId"},
        "param":{"allOf":[{"$ref":"#/definitions/SlotWire"}],"description":"@ParamTarget.param"},
        "min":{"type":"number"},
        "max":{"type":"number"},
        "curve":{"allOf":[{"$ref":"#/definitions/TargetCurve"}],"description":"@ParamTarget.curve"},
        "arg":{"type":"string","description":"@ParamTarget.arg"}}})"},
      {"VisualSpec", R"({"type":"object","description":"@VisualSpec","properties":{
        "theme":{"allOf":[{"$ref":"#/definitions/ThemeSpec"}],
                 "default":{"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"}},
        "title":{"type":"string","default":""}}})"},
      {"ThemeSpec", R"({"type":"object","properties":{
        "accent_hex":{"type":"string","default":"","description":"@ThemeSpec.accent_hex"},
        "panel_hex":{"type":"string","default":"","description":"@ThemeSpec.panel_hex"},
        "background_hex":{"type":"string","default":"","description":"@ThemeSpec.background_hex"}}})"},
      {"SafetyMeta", R"({"type":"object","properties":{
        "max_nodes":{"type":"integer","maximum":4294967295.0,"minimum":1.0,"default":32},
        "max_dsp_ir_nodes":{"type":"integer","maximum":4294967295.0,"minimum":1.0,"default":48,
                            "description":"@SafetyMeta.max_dsp_ir_nodes"},
        "estimated_cpu_relative":{"type":"number","minimum":0.0,"default":0.0},
        "estimated_heap_kib":{"type":"integer","maximum":4294967295.0,"minimum":0.0,"default":0}}})"},
      {"SynthConfig", R"({"type":"object","properties":{
        "mode":{"allOf":[{"$ref":"#/definitions/SynthMode"}],"default":"poly"},
        "voice_count":{"type":"integer","minimum":1.0,"maximum":32.0,"default":8,
                       "description":"@SynthConfig.voice_count"},
        "glide_s":{"type":"number","minimum":0.0,"maximum":5.0,"default":0.0,
                   "description":"@SynthConfig.glide_s"},
        "legato":{"type":"boolean","default":false,"description":"@SynthConfig.legato"},
        "phase_mode":{"allOf":[{"$ref":"#/definitions/PhaseMode"}],"default":"continuous",
                      "description":"@SynthConfig.phase_mode"},
        "oversample":{"allOf":[{"$ref":"#/definitions/Oversample"}],"default":"x2",
                      "description":"@SynthConfig.oversample"}}})"},
      {"TargetCurve", R"({"description":"@TargetCurve","oneOf":[
        {"type":"object","properties":{"type":{"type":"string","enum":["linear"],"description":"@TargetCurve.type"}},
         "required":["type"]},
        {"type":"object","properties":{"type":{"type":"string","enum":["log"],"description":"@TargetCurve.type"}},
         "required":["type"]},
        {"type":"object","properties":{"type":{"type":"string","enum":["exp"],"description":"@TargetCurve.type"},
         "tau":{"type":"number","description":"@TargetCurve.exp.tau"}},"required":["tau","type"]},
        {"type":"object","properties":{"type":{"type":"string","enum":["stages"],"description":"@TargetCurve.type"},
         "points":{"type":"array","items":{"$ref":"#/definitions/CurvePoint"},"description":"@TargetCurve.stages.points"}},
         "required":["points","type"]}]})"},
  };
  // The checks are non-fatal, so one run reports each differing body under its name. A missing
  // definition shows up as the default Value against the full expected text.
  for (const auto& c : cases) expect_body(c.name, definition(c.name), c.body);
}

// Enumerations take two forms. Values without texts of their own share one enum array, as in
// NodeType. Values with texts become a oneOf of single-value enums, because a description applies
// to a whole subschema and not to one entry of an enum array. SynthMode describes its values but
// not the type, so it has no outer description.
TEST(SpecSchema, EnumerationAndFixedBodies) {
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"KivelFamily", R"({"type":"string","enum":["unknown","delay","reverb","saturation","modulation","dynamics",
                                                 "utility","synth"]})"},
      {"NodeType", R"({"type":"string","enum":["graph_input","graph_output","dsp_graph"]})"},
      {"SpecNodeId", R"({"type":"string","minLength":1})"},
      {"SynthRole", R"({"description":"@SynthRole","oneOf":[
        {"type":"string","enum":["voice"],"description":"@SynthRole.voice"},
        {"type":"string","enum":["fx"],"description":"@SynthRole.fx"}]})"},
      {"BindingOrigin", R"({"description":"@BindingOrigin","oneOf":[
        {"type":"string","enum":["authored"],"description":"@BindingOrigin.authored"},
        {"type":"string","enum":["auto"],"description":"@BindingOrigin.auto"}]})"},
      {"SynthMode", R"({"oneOf":[
        {"type":"string","enum":["mono"],"description":"@SynthMode.mono"},
        {"type":"string","enum":["poly"],"description":"@SynthMode.poly"}]})"},
      {"PhaseMode", R"({"description":"@PhaseMode","oneOf":[
        {"type":"string","enum":["continuous"],"description":"@PhaseMode.continuous"},
        {"type":"string","enum":["retrigger"],"description":"@PhaseMode.retrigger"}]})"},
      {"Oversample", R"({"description":"@Oversample","oneOf":[
        {"type":"string","enum":["off"],"description":"@Oversample.off"},
        {"type":"string","enum":["x2"],"description":"@Oversample.x2"},
        {"type":"string","enum":["x4"],"description":"@Oversample.x4"}]})"},
  };
  for (const auto& c : cases) expect_body(c.name, definition(c.name), c.body);
  // The wrapped bodies of the wire and curve components, unchanged.
  EXPECT_EQ(definition("HostSlot"), wire::host_slot_schema());
  // The expected side comes from the component itself, so a change to its schema moves both sides.
  // What is pinned is that the spec document takes the body over unaltered.
  EXPECT_EQ(definition("SlotWire"), wire::slot_wire_schema());
  EXPECT_EQ(definition("CurvePoint"), dsp_ir::curve_point_schema());
}

// Visits the whole document with an explicit stack. An object holding "$ref" must have no other
// member and must name an existing definition, which is the rule behind the allOf wrappers in the
// bodies above.
TEST(SpecSchema, NoReferenceStandsBesideOtherKeywords) {
  std::vector<const json::Value*> stack{&schema_doc()};
  std::size_t refs = 0;
  while (!stack.empty()) {
    const json::Value* v = stack.back();
    stack.pop_back();
    if (const json::Array* a = v->if_array()) {
      for (const json::Value& e : *a) stack.push_back(&e);
    } else if (const json::Object* o = v->if_object()) {
      if (o->contains("$ref")) {
        ++refs;
        EXPECT_EQ(o->size(), 1u) << json::to_text(*v);
        const std::string& target = *o->find("$ref")->if_string();
        // The prefix test comes first, so the cut at 14 only happens on a string long enough for
        // it. For "#/definitions/NodeSpec" it leaves "NodeSpec", which definition() then looks up.
        EXPECT_TRUE(target.starts_with(kRef) && !definition(target.substr(14)).is_null()) << target;
      }
      for (const json::Member& m : *o) stack.push_back(&m.value);
    }
  }
  // Guards against a walk that finds nothing and so passes without checking. The hand-written
  // bodies alone contain 30 references, which leaves some room for the schema to shrink.
  EXPECT_GT(refs, 20u);
}

// Checks the form of the text table itself, then the paragraph counts of a few entries.
TEST(SpecSchema, TextsArePlacedWithParagraphsAndNoTrailingBreak) {
  for (const auto& t : schema_texts::kTexts) {
    EXPECT_FALSE(t.text.empty()) << t.key;
    EXPECT_FALSE(t.text.ends_with("\n")) << t.key;
    // Three line breaks in a row would mean more than one blank line between paragraphs. The
    // paragraph count below relies on a single blank line as the separator.
    EXPECT_EQ(t.text.find("\n\n\n"), std::string_view::npos) << t.key;
  }
  // Keys strictly ascending: the lookup is a binary search.
  EXPECT_EQ(std::adjacent_find(schema_texts::kTexts.begin(), schema_texts::kTexts.end(),
                               [](const auto& a, const auto& b) { return !(a.key < b.key); }),
            schema_texts::kTexts.end());
  // Paragraph counts: two for SynthRole and Oversample, three for TargetCurve.
  auto paragraphs = [](std::string_view key) {
    const std::string_view t = schema_texts::text(key);
    std::size_t n = 1;
    // Counts separators and adds one: "a\n\nb\n\nc" has them at 1 and 4, giving 3. The search
    // resumes two characters on, so that a pair is not counted twice.
    for (std::size_t at = t.find("\n\n"); at != std::string_view::npos; at = t.find("\n\n", at + 2)) ++n;
    return n;
  };
  EXPECT_EQ(paragraphs("SynthRole"), 2u);
  EXPECT_EQ(paragraphs("Oversample"), 2u);
  EXPECT_EQ(paragraphs("TargetCurve"), 3u);
  // MacroTarget is not a definition of the spec document. The same table also serves the macro
  // plan schema tested next.
  EXPECT_EQ(paragraphs("MacroTarget"), 2u);
}

// With the inline settings, subschemas are written out where they are used, so neither references
// nor a definitions member may remain.
TEST(SpecSchema, MacroPlanInlineHasNoReferences) {
  const json::Value doc = schema::root_document(schema::Settings::draft07_inline(), schema_types::kMacroPlan);
  const std::string text = json::to_text(doc);
  EXPECT_EQ(text.find("$ref"), std::string::npos);
  EXPECT_EQ(doc.if_object()->find("definitions"), nullptr);
  const json::Object& props = *doc.if_object()->find("properties")->if_object();
  // The null is a placeholder for the slot schema, which is put in after the texts are filled so
  // that the component's body is taken as it is.
  json::Value slot = parse(R"({"anyOf":[null,{"type":"null"}],"description":"@MacroPlan.slot"})");
  fill_texts(slot);
  (*slot.if_object()->find("anyOf")->if_array())[0] = wire::host_slot_schema();
  EXPECT_EQ(*props.find("slot"), slot);
  EXPECT_EQ(json::to_text(*doc.if_object()->find("required")), R"(["label","targets"])");
  const json::Object& target = *props.find("targets")->if_object()->find("items")->if_object();
  EXPECT_EQ(json::to_text(*target.find("required")), R"(["arg","dsp_node","max","min","node_id"])");
  // Inlining leaves no "$ref" to protect, so the description stands directly beside the type and
  // minLength of SpecNodeId, without the allOf wrapper that NodeSpec.id has.
  json::Value node_id = parse(R"({"description":"@MacroTarget.node_id","minLength":1,"type":"string"})");
  fill_texts(node_id);
  EXPECT_EQ(*target.find("properties")->if_object()->find("node_id"), node_id);
}

}  // namespace
}  // namespace kivel::spec
