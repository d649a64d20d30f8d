/*
 * Pins how the discovery, probe and reference inputs are read from JSON, including the exact
 * refusal texts. Table rows go through argument preparation, then the entry's parser, and the
 * result is reduced to `ok` or the error. Where the values read matter, the tests call the parser
 * directly and inspect the record. The same records are tried as objects and as positional arrays,
 * because the two forms have different rules for absent, null and surplus values.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/frontier_builder/discovery_inputs.hpp"
#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/parse.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::json::Value;

// Rows may have the wrong shape or type but must be well-formed JSON, because the result is
// dereferenced unchecked.
Value parse(const std::string& text) { return *kivel::json::parse(text); }

// "ok" when the input reads, else the whole refusal text.
template <class F>
std::string outcome(F parse_entry, const std::string& tool, const std::string& text) {
  // Preparation comes first, so the rows with `null` arguments cover both steps together; for
  // `describe_dsp_op` they end in the same refusal as `{}`.
  auto r = parse_entry(prepared_arguments(tool, parse(text)), tool);
  return r ? std::string("ok") : r.error();
}

struct Case {
  const char* arguments;
  const char* refusal;  // after "{tool}: invalid input — "; empty: reads
};

template <class F>
void check(F parse_entry, const std::string& tool, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    // For example, tool `describe_dsp_op` with "missing field `op`" expects "describe_dsp_op:
    // invalid input — missing field `op`".
    const std::string want = *c.refusal == 0 ? "ok" : tool + ": invalid input — " + c.refusal;
    EXPECT_EQ(outcome(parse_entry, tool, c.arguments), want) << tool << " " << c.arguments;
  }
}

TEST(DiscoveryInputs, DescribeDspOp) {
  // The rows also fix which error wins. `{"opp":"pass"}` lacks `op` but is refused for the unknown
  // field, and `[3,"b"]` is both mistyped and too long but is refused for the type of its first
  // element.
  check(parse_describe_dsp_op_input, "describe_dsp_op",
        {
            {"null", "missing field `op`"},
            {"{}", "missing field `op`"},
            {R"({"op":"pass","x":1})", "unknown field `x`, expected `op`"},
            {R"({"opp":"pass"})", "unknown field `opp`, expected `op`"},
            {R"({"op":null})", "invalid type: null, expected a string"},
            {"[]", "invalid length 0, expected struct DescribeDspOpInput with 1 element"},
            {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
            {"[3]", "invalid type: integer `3`, expected a string"},
            {R"([3,"b"])", "invalid type: integer `3`, expected a string"},
            {"true", "invalid type: boolean `true`, expected struct DescribeDspOpInput"},
            {R"(["pass"])", ""},
        });
  // The leading space survives: reading the input does not trim names.
  EXPECT_EQ(parse_describe_dsp_op_input(parse(R"({"op":" lowpass_hz"})"), "t")->op, " lowpass_hz");
}

TEST(DiscoveryInputs, InspectWavetableAndItsFormatForms) {
  // A count must be a non-negative integer literal, so `4.0` fails on its type and `-1` on its
  // value. A format is either a bare name or a map with exactly one key whose value is null, and
  // variant names are case-sensitive.
  check(parse_inspect_wavetable_input, "inspect_wavetable",
        {
            {"{}", "missing field `name`"},
            {R"({"name":"a","frames":4.0})", "invalid type: floating point `4.0`, expected usize"},
            {R"({"name":"a","frames":-1})", "invalid value: integer `-1`, expected usize"},
            {R"({"name":"a","format":{"panel":true}})", "invalid type: boolean `true`, expected unit"},
            {R"({"name":"a","format":{"summary":null,"panel":null}})",
             "invalid value: map, expected map with a single key"},
            {R"({"name":"a","format":"Panel"})", "unknown variant `Panel`, expected `summary` or `panel`"},
            {R"({"name":"a","format":7})", "invalid type: integer `7`, expected string or map"},
            {R"({"name":"a","size":1})", "unknown field `size`, expected one of `name`, `frames`, `format`"},
            {"[]", "invalid length 0, expected struct InspectWavetableInput with 3 elements"},
        });
  // An explicit null and an absent field both leave the optional unset.
  auto only_name = parse_inspect_wavetable_input(parse(R"({"name":"Saw","frames":null})"), "t");
  ASSERT_TRUE(only_name);
  EXPECT_FALSE(only_name->frames);
  EXPECT_FALSE(only_name->format);
  // The bare name, the single-key map and the third array position must all read as the same
  // variant.
  for (const char* text : {R"({"name":"a","format":"panel"})", R"({"name":"a","format":{"panel":null}})",
                           R"(["a",null,"panel"])"}) {
    auto r = parse_inspect_wavetable_input(parse(text), "t");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(r->format, InspectWavetableFormat::panel) << text;
  }
  // A short array is fine once the required name is there. The 40 is kept as given; no limit is
  // applied at this stage.
  EXPECT_EQ(parse_inspect_wavetable_input(parse(R"(["a",40])"), "t")->frames, 40U);
}

TEST(DiscoveryInputs, ExemplarInputs) {
  // Neither field is required, so all three empty forms must equal a default-constructed record.
  for (const char* text : {"null", "{}", "[]"}) {
    auto r = parse_list_exemplars_input(prepared_arguments("list_exemplars", parse(text)), "list_exemplars");
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, ListExemplarsInput{});
  }
  // The map form of a variant also works inside a positional array.
  auto both = parse_list_exemplars_input(parse(R"(["warm pad",{"fx":null}])"), "t");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->query, "warm pad");
  EXPECT_EQ(both->family, ExemplarFamily::fx);
  // The three nulls fail on length alone, since the record has only two positions.
  check(parse_list_exemplars_input, "list_exemplars",
        {
            {R"({"family":1})", "invalid type: integer `1`, expected string or map"},
            {R"({"family":"drums"})", "unknown variant `drums`, expected `synth` or `fx`"},
            {R"({"name":"x"})", "unknown field `name`, expected `query` or `family`"},
            {R"([null,null,null])", "invalid length 3, expected fewer elements in array"},
        });
  check(parse_get_exemplar_input, "get_exemplar",
        {
            {R"({"query":"x"})", "unknown field `query`, expected `name`"},
            {"[]", "invalid length 0, expected struct GetExemplarInput with 1 element"},
            {R"(["Glass Keys"])", ""},
        });
  // Only `name` is required, but the empty-array message counts all three positions.
  check(parse_open_exemplar_input, "open_exemplar",
        {
            {"{}", "missing field `name`"},
            {"[]", "invalid length 0, expected struct OpenExemplarInput with 3 elements"},
            {R"({"name":"a","draft":"b"})", "unknown field `draft`, expected one of `name`, `draft_name`, `spec_id`"},
            {R"(["a",null,"spec_01",1])", "invalid length 4, expected fewer elements in array"},
        });
  auto open = parse_open_exemplar_input(parse(R"({"name":"a","draft_name":null})"), "t");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->draft_name);
  // Null holds the place of the skipped draft name, so the third element still lands in `spec_id`.
  EXPECT_EQ(parse_open_exemplar_input(parse(R"(["a",null,"spec_02"])"), "t")->spec_id, "spec_02");
}

// The array forms of the probe and reference inputs: trailing defaults, the null rules and the
// too-few and too-many positions.
TEST(PositionalInputs, ProbeAndReferenceRecords) {
  // An empty array leaves every position to its default: no window, no bins, summary format.
  auto read = parse_read_audio_output_input(parse("[]"), "t");
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->window_ms || read->bins);
  EXPECT_EQ(read->format, AudioFormat::summary);
  auto notes = parse_render_notes_input(parse("[]"), "t");
  ASSERT_TRUE(notes);
  EXPECT_EQ(notes->octave, 0);
  EXPECT_EQ(notes->format, AudioFormat::summary);
  auto analyze = parse_analyze_reference_input(parse(R"([null,"pcm",16])"), "t");
  ASSERT_TRUE(analyze);
  EXPECT_EQ(analyze->format, AudioFormat::pcm);
  EXPECT_EQ(analyze->bins, 16U);
  // This format is kept as written, capital included, unlike the formats above, which must match a
  // known variant name.
  auto compare = parse_compare_input(parse(R"([null,null,null,null,null,"Spectrogram"])"), "t");
  ASSERT_TRUE(compare);
  EXPECT_FALSE(compare->octave);
  EXPECT_EQ(compare->format, "Spectrogram");
  EXPECT_TRUE(parse_load_reference_input(parse("[]"), "t"));
  EXPECT_TRUE(parse_compare_input(parse("[]"), "t"));

  // Leaving the format out gives the default, but a null in its position is refused. The first two
  // positions do accept null, so the error comes from the third.
  check(parse_read_audio_output_input, "read_audio_output",
        {
            {"[null,null,null]", "invalid type: null, expected string or map"},
            {R"([10,8,"wav",1])", "invalid length 4, expected fewer elements in array"},
            {R"([1,2,"mp3"])", "unknown variant `mp3`, expected one of `summary`, `spectrogram`, `wav`, `flac`, `pcm`"},
        });
  // The octave follows the same rule: absent reads as 0, null is refused. In the second row the
  // octave is valid, so reading goes on to the null in the sixth position, the format.
  check(parse_render_notes_input, "render_test_notes",
        {
            {"[null,null,null]", "invalid type: null, expected i32"},
            {R"([null,"melody",0,null,null,null])", "invalid type: null, expected string or map"},
        });
  // The stimulus is required and cannot be null. In the last two rows the fourth element decides:
  // null there is reported at once, while a valid `wav` lets the count of five be reported.
  check(parse_render_signal_input, "render_test_signal",
        {
            {"[null]", "invalid type: null, expected internally tagged enum AudioStimulus"},
            // An element's own error comes before the too-many check.
            {R"([{"kind":"impulse"},null,null,null,null])", "invalid type: null, expected string or map"},
            {R"([{"kind":"impulse"},null,null,"wav",null])", "invalid length 5, expected fewer elements in array"},
        });
  // With a single required position, both zero and two elements are length errors, each with its
  // own wording.
  check(parse_delete_reference_input, "delete_reference",
        {
            {"[]", "invalid length 0, expected struct DeleteReferenceInput with 1 element"},
            {R"(["a","b"])", "invalid length 2, expected fewer elements in array"},
        });
  // The first position accepts null, as the `pcm` case above shows, so this refusal is for the
  // format.
  check(parse_analyze_reference_input, "analyze_reference",
        {{"[null,null]", "invalid type: null, expected string or map"}});
}

}  // namespace
