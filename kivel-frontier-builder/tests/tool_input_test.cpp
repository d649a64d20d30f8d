/*
 * Follows a tool's JSON arguments from the table of tools to a typed record or a refusal text. The
 * table gives each tool its record, the name of its parse entry and what null arguments mean.
 * prepared_arguments applies that null policy by tool name, and a parse entry then reads the
 * result, putting the tool's name in front of any refusal. The refusal texts are compared in full,
 * and so are the published schemas of the two records read here.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/schema/tool_input.hpp"

namespace kivel::frontier_builder {
namespace {

// Text that does not parse is reported as a failure and replaced by null, so the caller can go on
// without touching an empty result.
json::Value parse(std::string_view t) {
  auto v = json::parse(t);
  EXPECT_TRUE(v.has_value()) << t;
  return v ? std::move(*v) : json::Value();
}

TEST(ToolTable, EveryToolOnceWithItsRecordAndNullPolicy) {
  std::set<std::string_view> tools;
  std::set<std::string_view> records;
  for (const ToolInputEntry& e : tool_inputs()) {
    // insert() reports false in second for a name already in the set, so a tool listed twice fails
    // here.
    EXPECT_TRUE(tools.insert(e.tool).second) << e.tool;
    records.insert(e.record);
    // Compares addresses: the lookup must return the table's own entry, not a copy. The loop
    // variable has to be a reference for this to hold.
    EXPECT_EQ(find_tool_input(e.tool), &e);
  }
  // Fewer records than tools, since several tools share one: graph_inspect and propose_spec each
  // have a parser test row below that reads a SpecIdInput.
  EXPECT_EQ(tools.size(), 46U);
  EXPECT_EQ(records.size(), 35U);
  EXPECT_EQ(find_tool_input("no_such_tool"), nullptr);

  // Samples both null policies. With empty_object, null is read as {}; with refused, null reaches
  // the reader and fails as a wrong type.
  const struct {
    const char* tool;
    const char* record;
    const char* entry;
    NullArguments null_arguments;
  } rows[] = {
      {"graph_inspect", "GraphInspectInput", "parse_graph_inspect_input", NullArguments::empty_object},
      {"propose_spec", "SpecIdInput", "parse_spec_id_input", NullArguments::refused},
      {"read_diagnostics", "NoInput", "parse_no_input", NullArguments::empty_object},
      {"graph_move_out_of_rack", "RackMembersInput", "parse_rack_members_input", NullArguments::refused},
      {"analyze_reference", "AnalyzeReferenceInput", "parse_analyze_reference_input", NullArguments::empty_object},
      {"set_synth_config", "SetSynthConfigInput", "", NullArguments::refused},
      {"set_faceplate", "SetFaceplateInput", "", NullArguments::refused},
  };
  for (const auto& r : rows) {
    const ToolInputEntry* e = find_tool_input(r.tool);
    // Stops the test here, because the lines below dereference the entry.
    ASSERT_NE(e, nullptr) << r.tool;
    EXPECT_EQ(e->record, r.record);
    EXPECT_EQ(e->parse_entry, r.entry);
    EXPECT_EQ(e->null_arguments, r.null_arguments) << r.tool;
  }
}

// One call to check. spec_id is compared only when the input is accepted and its record is
// SpecIdInput, so the other rows leave it at its default.
struct Case {
  const char* tool;
  const char* arguments;
  // Empty: the input reads; else the whole refusal text.
  const char* refusal;
  const char* spec_id = "";
};

// Prepares and parses as a tool's call does, and checks the caller's value is
// left as it was.
template <class Parse>
void run(const Case& c, Parse parse_entry) {
  const json::Value arguments = parse(c.arguments);
  // A separate clone, so a change made to the caller's value while preparing or parsing shows up
  // in the comparison below.
  const json::Value before = arguments.clone();
  auto r = parse_entry(prepared_arguments(c.tool, arguments), c.tool);
  EXPECT_EQ(arguments, before) << c.arguments;
  // Handed over instead of copied (the bridge's way), the same arguments read the same.
  auto handed = parse_entry(prepared_arguments(c.tool, arguments.clone()), c.tool);
  // Has to stop on a mismatch: the lines below test r alone and then read handed in the same
  // state.
  ASSERT_EQ(handed.has_value(), r.has_value()) << c.arguments;
  if (!r) {
    EXPECT_EQ(handed.error(), r.error()) << c.arguments;
  }
  // Compiled only for SpecIdInput. The same template also runs with parse_no_input, whose record
  // has no spec_id to read.
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*r)>, SpecIdInput>) {
    if (r) {
      EXPECT_EQ(handed->spec_id, r->spec_id);
    }
  }
  if (std::string_view(c.refusal).empty()) {
    EXPECT_TRUE(r.has_value()) << c.tool << " " << c.arguments << ": " << (r ? "" : r.error());
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*r)>, SpecIdInput>) {
      if (r) {
        EXPECT_EQ(r->spec_id, c.spec_id);
      }
    }
  } else {
    // error() may be called only on a result without a value, so an input that was wrongly
    // accepted must end the run here.
    ASSERT_FALSE(r.has_value()) << c.tool << " " << c.arguments;
    EXPECT_EQ(r.error(), c.refusal) << c.arguments;
  }
}

TEST(ParseNoInput, AcceptsOnlyEmptyFormsAndNamesTheFirstStrayMember) {
  // With several stray members the first in sorted order is named: zz is written before b, but b
  // is reported. An empty array counts as no input, while [1, 2] is refused by its length.
  const Case cases[] = {
      {"list_dsp_ops", "null", ""},
      {"list_dsp_ops", "{}", ""},
      {"list_dsp_ops", "[]", ""},
      {"list_dsp_ops", R"({"x": 1})", "list_dsp_ops: invalid input — unknown field `x`, there are no fields"},
      {"list_dsp_ops", R"({"zz": 1, "b": [2]})", "list_dsp_ops: invalid input — unknown field `b`, there are no fields"},
      {"list_dsp_ops", "[1, 2]", "list_dsp_ops: invalid input — invalid length 2, expected fewer elements in array"},
      {"list_dsp_ops", R"("all")", "list_dsp_ops: invalid input — invalid type: string \"all\", expected struct NoInput"},
      {"list_references", "7", "list_references: invalid input — invalid type: integer `7`, expected struct NoInput"},
      {"read_diagnostics", "true", "read_diagnostics: invalid input — invalid type: boolean `true`, expected struct NoInput"},
      // A name the table does not list keeps null, which the reader refuses.
      {"not_a_tool", "null", "not_a_tool: invalid input — invalid type: null, expected struct NoInput"},
  };
  for (const Case& c : cases) run(c, parse_no_input);
}

TEST(ParseSpecIdInput, NamedAndPositionalFormsAndTheirRefusals) {
  // Null shows the two policies at work. For graph_inspect it becomes {} and the refusal is a
  // missing spec_id; for propose_spec it stays null and is refused by type. An array is read by
  // position, so it needs exactly one element, the id.
  const Case cases[] = {
      {"graph_inspect", "null", "graph_inspect: invalid input — missing field `spec_id`"},
      {"compile_check", "{}", "compile_check: invalid input — missing field `spec_id`"},
      {"propose_spec", "null", "propose_spec: invalid input — invalid type: null, expected struct SpecIdInput"},
      {"graph_inspect", R"(["spec_01"])", "", "spec_01"},
      {"validate_spec", R"({"spec_id": "spec_02"})", "", "spec_02"},
      {"graph_inspect", "[]", "graph_inspect: invalid input — invalid length 0, expected struct SpecIdInput with 1 element"},
      {"graph_inspect", R"(["a", "b"])", "graph_inspect: invalid input — invalid length 2, expected fewer elements in array"},
      {"graph_validate", R"({"spec_id": "s", "extra": 1})",
       "graph_validate: invalid input — unknown field `extra`, expected `spec_id`"},
      // An unknown member is reported before a missing or a wrong one.
      {"graph_inspect", R"({"zz": 1})", "graph_inspect: invalid input — unknown field `zz`, expected `spec_id`"},
      {"graph_inspect", R"({"aa": 1, "spec_id": 7})", "graph_inspect: invalid input — unknown field `aa`, expected `spec_id`"},
      {"inspect_spec", R"({"spec_id": 1})", "inspect_spec: invalid input — invalid type: integer `1`, expected a string"},
      {"list_tunable_args", R"({"spec_id": 1.5})",
       "list_tunable_args: invalid input — invalid type: floating point `1.5`, expected a string"},
      {"propose_spec", R"("spec_01")",
       "propose_spec: invalid input — invalid type: string \"spec_01\", expected struct SpecIdInput"},
  };
  for (const Case& c : cases) run(c, parse_spec_id_input);
}

TEST(ParseEntries, EachToolOfARecordKeepsItsOwnName) {
  const json::Value stray = parse(R"({"zz": 1})");
  // Goes through the whole table and picks the parser by the entry's name. Tools with another
  // parse entry are passed over.
  for (const ToolInputEntry& e : tool_inputs()) {
    std::string refusal;
    if (e.parse_entry == "parse_spec_id_input") {
      // zz is a stray member for both records, so there is an error to take in either branch.
      refusal = parse_spec_id_input(stray, e.tool).error();
    } else if (e.parse_entry == "parse_no_input") {
      refusal = parse_no_input(stray, e.tool).error();
    } else {
      continue;
    }
    // Compares just the opening, because the endings differ: one record lists spec_id as expected,
    // the other says there are no fields.
    EXPECT_TRUE(refusal.starts_with(std::string(e.tool) + ": invalid input — unknown field `zz`")) << refusal;
  }
}

TEST(PublishedInputSchemas, SpecIdInputAndNoInput) {
  // additionalProperties is false in both schemas, in line with the parsers, which refuse unknown
  // members. Schema members come out in sorted order.
  EXPECT_EQ(json::to_text(spec_id_input_schema()),
            R"({"additionalProperties":false,"properties":{"spec_id":{"description":"The spec's id (`spec_NN`).","type":"stri)"
            R"(ng"}},"required":["spec_id"],"type":"object"})");
  EXPECT_EQ(json::to_text(no_input_schema()),
            R"({"additionalProperties":false,"type":"object"})");
  // Two separate calls must give equal values, so building the schema once leaves nothing behind
  // that alters the next.
  EXPECT_EQ(spec_id_input_schema(), spec_id_input_schema());
}

// The closed empty object stands in only for a schema that cannot be published;
// every published input converts.
TEST(PublishedInputSchemas, NoPublishedInputReachesTheStandIn) {
  for (const schema::TypeInfo* t : {&kSpecIdInputType, &kNoInputType}) {
    json::Value document = schema::Generator(schema::Settings::draft07_inline()).root_document(*t);
    EXPECT_TRUE(schema::publishable_value(std::move(document)).has_value()) << t->name;
  }
}

}  // namespace
}  // namespace kivel::frontier_builder
