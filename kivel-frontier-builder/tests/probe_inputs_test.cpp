/*
 * Checks how the probe tools' JSON arguments become typed inputs, and the exact wording of the
 * refusals. Each case hands a small JSON text to one of the parse functions, either directly or by
 * way of prepared_arguments, and looks at the parsed fields or at the error string. The parsers
 * differ in what they make of null, unknown fields and arrays, so the cases are kept apart by
 * tool.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/parse.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::json::Value;

// The result is dereferenced unchecked, so the text must be well-formed JSON.
Value parse(const std::string& text) { return *kivel::json::parse(text); }

// Runs the arguments through prepared_arguments before the parser and folds success into "ok", so
// accepted and refused inputs compare as plain strings. The same tool name goes to both steps and
// becomes the prefix of the error.
template <class F>
std::string error_of(F parse_entry, const std::string& tool, const std::string& text) {
  auto r = parse_entry(prepared_arguments(tool, parse(text)), tool);
  return r ? std::string("ok") : r.error();
}

TEST(ProbeInputs, ReadAudioOutputAndFormats) {
  // Null arguments count as an empty object: both leave the optional fields unset and the format
  // at summary.
  for (const char* text : {"null", "{}"}) {
    auto r = parse_read_audio_output_input(prepared_arguments("read_audio_output", parse(text)), "read_audio_output");
    ASSERT_TRUE(r) << text;
    EXPECT_FALSE(r->window_ms);
    EXPECT_FALSE(r->bins);
    EXPECT_EQ(r->format, AudioFormat::summary);
  }
  // A variant may be written as a bare string or as a map with one key whose value is null. Two
  // keys are refused below.
  for (const char* text : {R"({"format":"wav"})", R"({"format":{"wav":null}})"}) {
    EXPECT_EQ(parse_read_audio_output_input(parse(text), "t")->format, AudioFormat::wav) << text;
  }
  const std::pair<const char*, const char*> refused[] = {
      {R"({"format":"mp3"})",
       "unknown variant `mp3`, expected one of `summary`, `spectrogram`, `wav`, `flac`, `pcm`"},
      {R"({"format":null})", "invalid type: null, expected string or map"},
      {R"({"format":{"wav":null,"pcm":null}})", "invalid value: map, expected map with a single key"},
      {R"({"window":200})", "unknown field `window`, expected one of `window_ms`, `bins`, `format`"},
      {R"("x")", R"(invalid type: string "x", expected struct ReadAudioOutputInput)"},
  };
  for (const auto& [text, want] : refused) {
    EXPECT_EQ(error_of(parse_read_audio_output_input, "read_audio_output", text),
              std::string("read_audio_output: invalid input — ") + want)
        << text;
  }
  // The same stray `window` that read_audio_output refuses is let through by this parser.
  EXPECT_EQ(error_of(parse_analyze_reference_input, "analyze_reference", R"({"window":200})"), "ok");
}

TEST(ProbeInputs, RenderSignalAndNotes) {
  const std::string sig = "render_test_signal: invalid input — ";
  EXPECT_EQ(error_of(parse_render_signal_input, "render_test_signal", "{}"), sig + "missing field `stimulus`");
  // An array is read by position. An empty one lacks the stimulus; below, a single element fills
  // the stimulus and leaves spec_id unset.
  EXPECT_EQ(error_of(parse_render_signal_input, "render_test_signal", "[]"),
            sig + "invalid length 0, expected struct RenderSignalInput with 4 elements");
  EXPECT_EQ(error_of(parse_render_signal_input, "render_test_signal", R"({"stimulus":null})"),
            sig + "invalid type: null, expected internally tagged enum AudioStimulus");
  EXPECT_EQ(error_of(parse_render_signal_input, "render_test_signal", R"({"stimulus":"impulse"})"),
            sig + R"(invalid type: string "impulse", expected internally tagged enum AudioStimulus)");
  auto imp = parse_render_signal_input(parse(R"([{"kind":"impulse"}])"), "t");
  ASSERT_TRUE(imp);
  EXPECT_TRUE(std::holds_alternative<kivel::audio_probe::AudioStimulus::Impulse>(imp->stimulus.value));
  EXPECT_FALSE(imp->spec_id);

  auto notes = parse_render_notes_input(prepared_arguments("render_test_notes", parse("{}")), "render_test_notes");
  ASSERT_TRUE(notes);
  EXPECT_FALSE(notes->stimulus);
  EXPECT_FALSE(notes->clip_preset);
  EXPECT_EQ(notes->octave, 0);
  EXPECT_EQ(parse_render_notes_input(parse(R"({"octave":-2})"), "t")->octave, -2);
  // Null stands for an absent stimulus here, whereas render_test_signal refuses it because its
  // stimulus is required.
  auto preset = parse_render_notes_input(parse(R"({"stimulus":null,"clip_preset":"bass_riff"})"), "t");
  ASSERT_TRUE(preset);
  EXPECT_FALSE(preset->stimulus);
  EXPECT_EQ(preset->clip_preset, "bass_riff");
  // Octave has the default 0 but is no optional field: it may be left out, not given as null. The
  // compare input below takes null for it.
  EXPECT_EQ(error_of(parse_render_notes_input, "render_test_notes", R"({"octave":null})"),
            "render_test_notes: invalid input — invalid type: null, expected i32");
  EXPECT_TRUE(parse_render_notes_input(parse(R"({"stimulus":{"kind":"idle"}})"), "t")->stimulus);
}

TEST(ProbeInputs, ReferenceAndCompareInputs) {
  EXPECT_EQ(error_of(parse_delete_reference_input, "delete_reference", R"({"name":null})"),
            "delete_reference: invalid input — invalid type: null, expected a string");
  EXPECT_EQ(error_of(parse_delete_reference_input, "delete_reference", "{}"),
            "delete_reference: invalid input — missing field `name`");
  EXPECT_EQ(error_of(parse_delete_reference_input, "delete_reference", "[]"),
            "delete_reference: invalid input — invalid length 0, expected struct DeleteReferenceInput with 1 element");
  // The unknown `force` is ignored, not refused.
  EXPECT_EQ(parse_delete_reference_input(parse(R"({"name":"kick","force":true})"), "t")->name, "kick");
  for (const char* text : {"{}", R"({"name":null})"}) {
    auto r = parse_load_reference_input(parse(text), "t");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->path || r->wav_b64 || r->name || r->bins);
  }
  EXPECT_EQ(parse_compare_input(parse(R"({"format":"spectrogram"})"), "t")->format, "spectrogram");
  // The compare format is kept as free text at this stage, so a name that means nothing still
  // parses.
  EXPECT_EQ(parse_compare_input(parse(R"({"format":"anything"})"), "t")->format, "anything");
  EXPECT_FALSE(parse_compare_input(parse(R"({"octave":null})"), "t")->octave);
  EXPECT_FALSE(parse_compare_input(parse(R"({"stimulus":null})"), "t")->stimulus);
  // An object that fits no variant gets one general message, which does not say which field or
  // kind was at fault.
  EXPECT_EQ(error_of(parse_compare_input, "compare_to_reference", R"({"stimulus":{"kind":"white_noise"}})"),
            "compare_to_reference: invalid input — data did not match any variant of untagged enum CompareStimulus");
  EXPECT_EQ(error_of(parse_compare_input, "compare_to_reference", R"("x")"),
            R"(compare_to_reference: invalid input — invalid type: string "x", expected struct CompareInput)");
  // The untagged stimulus is sorted by its content: a chord with pitches and a duration ends up as
  // the MIDI alternative.
  auto chord = parse_compare_input(parse(R"({"stimulus":{"kind":"chord","pitches":[60,64,67],"duration_ms":800}})"), "t");
  ASSERT_TRUE(chord && chord->stimulus);
  EXPECT_TRUE(std::holds_alternative<kivel::audio_probe::MidiStimulus>(chord->stimulus->value));
}

}  // namespace
