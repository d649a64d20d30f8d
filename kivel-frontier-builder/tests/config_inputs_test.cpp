/*
 * Checks the readers that turn JSON tool arguments into typed input records, and the schemas
 * published for two of them. Each test parses JSON text, hands the value to a reader together with
 * a tool name, and looks either at the filled record or, through a small helper, at the refusal
 * text. The readers judge shape and type and leave limits to the tools, which is why 64 voices and
 * a slot called `no_such_slot` pass here. Messages and schemas are compared as exact text, so a
 * change of wording in the library has to be repeated in these tables.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::json::Value;
using kivel::spec::Oversample;
using kivel::spec::SynthMode;

// The text must be well-formed JSON, because the parse result is dereferenced without a check.
// Tests of bad input therefore use valid JSON of the wrong shape.
Value parse(const std::string& text) { return *kivel::json::parse(text); }

// Takes the reader as a template parameter because the readers return different record types, so
// one table loop can serve them all. A success becomes "ok", so input that is accepted by mistake
// shows up as a plain text mismatch instead of a read of a missing error.
template <class F>
std::string outcome(F entry, const std::string& tool, const std::string& text) {
  auto r = entry(parse(text), tool);
  return r ? std::string("ok") : r.error();
}

TEST(SetSynthConfigInputReader, ObjectAndArrayForms) {
  // Members left out stay empty rather than getting a default, so the tool can tell "not given"
  // from a given value.
  auto r = parse_set_synth_config_input(parse(R"({"spec_id":"spec_01","mode":"mono","voice_count":1})"), "t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->mode, SynthMode::mono);
  EXPECT_EQ(r->voice_count, 1u);
  EXPECT_FALSE(r->glide_s || r->legato || r->phase_mode || r->oversample);

  // 64 is above the schema's maximum of 32 and is still accepted: the reader asks only that the
  // number fits a u32. Bringing it into 1..32 is the tool's work.
  EXPECT_EQ(parse_set_synth_config_input(parse(R"({"spec_id":"s","voice_count":64})"), "t")->voice_count, 64u);
  // An integer literal is accepted for a floating-point member and widened, so 2 reads as 2.0.
  EXPECT_EQ(parse_set_synth_config_input(parse(R"({"spec_id":"s","glide_s":2})"), "t")->glide_s, 2.0);
  // A variant may also be written as an object with the variant name as its single key and null as
  // its content, equal to the plain string "x4".
  EXPECT_EQ(parse_set_synth_config_input(parse(R"({"spec_id":"s","oversample":{"x4":null}})"), "t")->oversample,
            Oversample::x4);
  // Null before the enumeration reader: none, though that reader refuses null itself.
  auto nulls = parse_set_synth_config_input(parse(R"({"spec_id":"s","mode":null,"legato":null})"), "t");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->mode || nulls->legato);

  // The array form fills members by position, in the order the unknown-field message lists them:
  // `spec_id`, `mode`, `voice_count`, `glide_s` and so on. It may stop early, and the optional
  // members after the last element stay empty.
  auto positional = parse_set_synth_config_input(parse(R"(["spec_01","poly",6])"), "t");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->mode, SynthMode::poly);
  EXPECT_EQ(positional->voice_count, 6u);
  EXPECT_FALSE(positional->glide_s);
  // Null holds a place in the array form: the two nulls skip `mode` and `voice_count`, so that
  // 0.05 lands on `glide_s`.
  auto glide = parse_set_synth_config_input(parse(R"(["spec_01",null,null,0.05])"), "t");
  ASSERT_TRUE(glide);
  EXPECT_FALSE(glide->mode || glide->voice_count);
  EXPECT_EQ(glide->glide_s, 0.05);
  EXPECT_EQ(parse_set_synth_config_input(parse(R"(["spec_01"])"), "t")->spec_id, "spec_01");
}

TEST(SetSynthConfigInputReader, RefusalsCarryTheToolName) {
  // The prefix is built from the name handed to the reader, so a reader that dropped or fixed that
  // name would fail these rows.
  const std::string p = "set_synth_config: invalid input — ";
  // The rows sit on the edges of each rule. For u32 they take -1 and 4294967296, one step outside
  // 0..4294967295. For arrays, length 0 lacks the required `spec_id`, and length 8 is one more
  // than the seven members. A boolean is not taken as a number, nor 1 as a boolean.
  const std::pair<const char*, std::string> cases[] = {
      {"null", "invalid type: null, expected struct SetSynthConfigInput"},
      {"{}", "missing field `spec_id`"},
      {R"({"spec_id":"s","voices":4})",
       "unknown field `voices`, expected one of `spec_id`, `mode`, `voice_count`, `glide_s`, `legato`, `phase_mode`, "
       "`oversample`"},
      {R"({"spec_id":"s","voice_count":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"spec_id":"s","voice_count":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"spec_id":"s","glide_s":true})", "invalid type: boolean `true`, expected f64"},
      {R"({"spec_id":"s","legato":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"spec_id":"s","oversample":"x8"})", "unknown variant `x8`, expected one of `off`, `x2`, `x4`"},
      {R"({"spec_id":"s","mode":"stereo"})", "unknown variant `stereo`, expected `mono` or `poly`"},
      {"[]", "invalid length 0, expected struct SetSynthConfigInput with 7 elements"},
      {R"(["s",null,null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"({"spec_id":3})", "invalid type: integer `3`, expected a string"},
  };
  // The input text is streamed into the failure message, since the rows share one assertion and
  // could not be told apart otherwise.
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(outcome(parse_set_synth_config_input, "set_synth_config", text), p + message) << text;
  }
}

// Unknown members are treated differently by level: the extra `other` inside `theme` is ignored
// here, while an extra member in a `names` entry or at the top is refused in the table below.
TEST(SetFaceplateInputReader, MembersNamesAndTheme) {
  // The two entries of `names` use different forms on purpose, one object and one array in the
  // order node, module, name. Both must give the same kind of record.
  auto r = parse_set_faceplate_input(
      parse(R"({"spec_id":"s","title":"Acid","theme":{"accent_hex":"#ff0000","other":1},)"
            R"("names":[{"node":"voice","module":2,"name":"Amp Env"},["master",1,""]]})"),
      "t");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->title, "Acid");
  ASSERT_TRUE(r->theme);
  EXPECT_EQ(r->theme->accent_hex, "#ff0000");
  EXPECT_EQ(r->theme->panel_hex, "");  // a missing colour keeps the stored one
  ASSERT_EQ(r->names.size(), 2u);
  // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
  // commas inside `NameEntry{...}` would otherwise split the macro's arguments.
  EXPECT_EQ(r->names[0], (NameEntry{"voice", 2, "Amp Env"}));
  // An empty name gets through the reader unchanged. It is a request to clear the name, not a
  // missing value.
  EXPECT_EQ(r->names[1], (NameEntry{"master", 1, ""}));
  // For `names`, null reads as an empty list, so the tool need not tell the two apart. `title` and
  // `theme` do keep the difference between given and not given.
  auto bare = parse_set_faceplate_input(parse(R"({"spec_id":"s","names":null})"), "t");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->names.empty());
  EXPECT_FALSE(bare->title || bare->theme);

  const std::string p = "set_faceplate: invalid input — ";
  // `module` is required inside an entry even though the `names` list itself may be left out. The
  // array row has five elements against four members, again one too many.
  const std::pair<const char*, std::string> cases[] = {
      {"null", "invalid type: null, expected struct SetFaceplateInput"},
      {R"({"spec_id":"s","theme":"dark","title":"x"})", R"(invalid type: string "dark", expected struct ThemeSpec)"},
      {R"({"spec_id":"s","names":[{"node":"voice","name":"x"}]})", "missing field `module`"},
      {R"({"spec_id":"s","names":[{"node":"voice","module":1,"name":"x","extra":1}]})",
       "unknown field `extra`, expected one of `node`, `module`, `name`"},
      {R"({"spec_id":"s","layout":1})", "unknown field `layout`, expected one of `spec_id`, `title`, `theme`, `names`"},
      {R"(["s",null,null,null,null])", "invalid length 5, expected fewer elements in array"},
  };
  for (const auto& [text, message] : cases) {
    EXPECT_EQ(outcome(parse_set_faceplate_input, "set_faceplate", text), p + message) << text;
  }
}

// An empty macro list and a slot that does not exist are both read without complaint, because the
// reader looks at the form of the list and not at what it refers to.
TEST(MacroInputReaders, ListsAreReadAndLeftToTheTool) {
  auto bind = parse_bind_macro_input(parse(R"({"spec_id":"spec_01","macros":[]})"), "bind_macro");
  ASSERT_TRUE(bind);
  EXPECT_TRUE(bind->macros.empty());
  auto unbind = parse_unbind_macro_input(parse(R"({"spec_id":"spec_01","slots":["macro_03","no_such_slot"]})"), "u");
  ASSERT_TRUE(unbind);
  EXPECT_EQ(unbind->slots, (std::vector<std::string>{"macro_03", "no_such_slot"}));
  EXPECT_TRUE(parse_unbind_macro_input(parse(R"(["s",[]])"), "u"));

  // The list is required here, unlike `names` above, so null is a type error and not an empty
  // list. A misspelt `macro` is reported as an unknown field, although `macros` is then missing as
  // well. With two members the message reads "`a` or `b`", without the "one of" used for longer
  // lists.
  const std::pair<const char*, std::string> bind_cases[] = {
      {"{}", "missing field `spec_id`"},
      {R"({"spec_id":"spec_01"})", "missing field `macros`"},
      {R"({"spec_id":"s","macros":null})", "invalid type: null, expected a sequence"},
      {R"({"spec_id":"s","macro":[]})", "unknown field `macro`, expected `spec_id` or `macros`"},
      {R"(["s"])", "invalid length 1, expected struct BindMacroInput with 2 elements"},
  };
  for (const auto& [text, message] : bind_cases) {
    EXPECT_EQ(outcome(parse_bind_macro_input, "bind_macro", text), "bind_macro: invalid input — " + message) << text;
  }
  // The element type is checked too, so a number among the slots refuses the whole input. A lone
  // string is not wrapped into a list of one.
  const std::pair<const char*, std::string> unbind_cases[] = {
      {R"({"spec_id":"spec_01"})", "missing field `slots`"},
      {R"({"spec_id":"s","slots":[3]})", "invalid type: integer `3`, expected a string"},
      {R"({"spec_id":"s","slots":"macro_01"})", R"(invalid type: string "macro_01", expected a sequence)"},
      {R"({"spec_id":"s","slot":[]})", "unknown field `slot`, expected `spec_id` or `slots`"},
      {R"(["s"])", "invalid length 1, expected struct UnbindMacroInput with 2 elements"},
      {"null", "invalid type: null, expected struct UnbindMacroInput"},
  };
  for (const auto& [text, message] : unbind_cases) {
    EXPECT_EQ(outcome(parse_unbind_macro_input, "unbind_macro", text), "unbind_macro: invalid input — " + message)
        << text;
  }
}

// The published forms, byte for byte: the record tables with their texts, the enumerations'
// schemas in place and made nullable, "default": null on every optional member but `names`.
TEST(ConfigInputSchemas, PublishedBytes) {
  // Adjacent raw literals are joined with nothing between them, and the breaks fall in the middle
  // of words, such as `second` and `s`. An edit must keep the pieces seamless. Object keys appear
  // in alphabetical order, and numeric bounds are written with a decimal point, such as 5.0.
  // `phase_mode` and `oversample` carry two descriptions, one for the enumeration inside `anyOf`
  // and one for the member itself.
  const std::string synth =
      R"({"additionalProperties":false,"properties":{"glide_s":{"default":null,"description":"Portamento time in second)"
      R"(s (0 = off).","maximum":5.0,"minimum":0.0,"type":["number","null"]},"legato":{"default":null,"description":"Mo)"
      R"(no only: a note that arrives while one is held re-pitches without a new attack.","type":["boolean","null"]},"m)"
      R"(ode":{"anyOf":[{"oneOf":[{"description":"One voice, last-note priority. `voice_count` is ignored.","enum":["mo)"
      R"(no"],"type":"string"},{"description":"`voice_count` voices with note-stealing.","enum":["poly"],"type":"string)"
      R"("}]},{"type":"null"}],"default":null,"description":"`\"mono\"` or `\"poly\"`."},"oversample":{"anyOf":[{"descr)"
      R"(iption":"Voice-graph oversampling quality — how far above the host sample rate each voice renders internally b)"
      R"(efore decimating back down. A per-instrument quality/CPU trade between a lighter live setting and a heavier re)"
      R"(nder one.\n\nIt targets the aliasing that comes from nonlinear *interactions* across the voice graph: FM/PM th)"
      R"(rough math ops, ring modulation (a bare multiply is not band-limited), hard sync, and resonant filter self-osc)"
      R"(illation near Nyquist. Those harmonics exceed host-Nyquist and fold back as inharmonic grit — the \"digital/ha)"
      R"(rsh\" top end that separates a cheap synth from a pro one on bright, aggressive patches. Oscillator *sources* )"
      R"(are already band-limited (mip-mapped wavetables) and standalone shaper leaves are locally oversampled, so thos)"
      R"(e are unaffected by this setting either way.","oneOf":[{"description":"Render each voice at the host rate. Sav)"
      R"(es CPU on simple/mono patches with nothing nonlinear to alias.","enum":["off"],"type":"string"},{"description")"
      R"(:"2× the host rate — the safe default: clean on aggressive patches at ~2× the per-voice DSP cost, which modern)"
      R"( hosts absorb for a full voice pool.","enum":["x2"],"type":"string"},{"description":"4× the host rate — render)"
      R"(-grade headroom for the brightest FM/sync material, at the highest CPU cost.","enum":["x4"],"type":"string"}]})"
      R"(,{"type":"null"}],"default":null,"description":"Voice oversampling quality: `\"off\"` (host rate), `\"x2\"` (d)"
      R"(efault) or `\"x4\"` (render-grade). Anti-aliases nonlinear interactions (FM/ring-mod/ hard-sync/high-resonance)"
      R"()."},"phase_mode":{"anyOf":[{"description":"Oscillator phase policy at note-on — a per-instrument voicing choi)"
      R"(ce, like mono/poly. This is the general principle behind per-oscillator phase randomization and analog \"phase)"
      R"( reset\": free-run vs. reset-on-trigger.","oneOf":[{"description":"Phase runs continuously across notes (free-)"
      R"(run). Each note starts wherever the oscillators drifted to — no reset, no onset click, but the attack transien)"
      R"(t of short/percussive sounds varies note to note. The safe default (preserves the click-free free-run lifecycl)"
      R"(e).","enum":["continuous"],"type":"string"},{"description":"Reset the voice DSP on every fresh note-on so osci)"
      R"(llators restart at their DECORRELATED per-copy phase (unison stays spread → never snaps into a coherent zero-a)"
      R"(ligned click), giving an identical attack transient every note — the punch of a kick/pluck is consistent. The )"
      R"(pro answer for percussive material. Not applied on a legato re-pitch.","enum":["retrigger"],"type":"string"}]})"
      R"(,{"type":"null"}],"default":null,"description":"Oscillator phase policy: `\"continuous\"` (free-run, default) )"
      R"(or `\"retrigger\"` (reset each note for a consistent attack transient)."},"spec_id":{"description":"The spec's)"
      R"( id (`spec_NN`).","type":"string"},"voice_count":{"default":null,"description":"Poly voices (1–32).","maximum")"
      R"(:32.0,"minimum":1.0,"type":["integer","null"]}},"required":["spec_id"],"type":"object"})";
  // Comparing the written text rather than the parsed value also pins key order, number format and
  // escapes.
  EXPECT_EQ(kivel::json::to_text(set_synth_config_input_schema()), synth);
  // The entry schema sets `additionalProperties` to false while `theme` leaves it out, which
  // matches the reader: an extra member is refused in a name entry and ignored in a theme. The
  // `required` list is alphabetical (module, name, node), so it does not show the positional
  // order, which starts with `node`.
  const std::string face =
      R"({"additionalProperties":false,"properties":{"names":{"description":"Per-module display names — what each block)"
      R"( is FOR. Each entry references its node as listed by `nameable_modules`.","items":{"additionalProperties":fals)"
      R"(e,"description":"One module-name edit: a typed reference to a graph node plus the name to stamp on it. An empt)"
      R"(y `name` clears back to the derived heading.","properties":{"module":{"description":"The dsp-node id within th)"
      R"(at graph (from `nameable_modules`).","maximum":4294967295.0,"minimum":0.0,"type":"integer"},"name":{"descripti)"
      R"(on":"The display name (\"Amp Env\", \"Sub Osc\"); empty = back to derived.","type":"string"},"node":{"descript)"
      R"(ion":"The spec graph node holding the dsp graph (`\"voice\"`, `\"fx\"`, `\"master\"`).","type":"string"}},"req)"
      R"(uired":["module","name","node"],"type":"object"},"type":["array","null"]},"spec_id":{"description":"The spec's)"
      R"( id (`spec_NN`).","type":"string"},"theme":{"default":null,"description":"Faceplate colours as `#rrggbb`: `acc)"
      R"(ent_hex`, `panel_hex`, `background_hex`; a colour left out keeps its current value.","properties":{"accent_hex)"
      R"(":{"default":"","description":"Knob arcs, indicators and active handles, as `#rrggbb`; empty keeps the current)"
      R"( colour.","type":"string"},"background_hex":{"default":"","description":"The canvas behind the tiles, as `#rrg)"
      R"(gbb`; empty keeps the current colour.","type":"string"},"panel_hex":{"default":"","description":"The module ti)"
      R"(le fill, as `#rrggbb`; empty keeps the current colour.","type":"string"}},"type":["object","null"]},"title":{")"
      R"(default":null,"description":"The kivel's name, shown in the faceplate header (e.g. \"Acid Bass\").","type":["s)"
      R"(tring","null"]}},"required":["spec_id"],"type":"object"})";
  EXPECT_EQ(kivel::json::to_text(set_faceplate_input_schema()), face);
}

}  // namespace
