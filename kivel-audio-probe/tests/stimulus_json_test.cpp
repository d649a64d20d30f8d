/*
 * Pins how stimuli are read from JSON values and written back, down to the exact wording of each
 * refusal. Literal text goes through parse, then through one of the three readers, and the result
 * is compared with a hand-built M or A value or with a message. The MIDI reader returns a result
 * that holds an optional, while the audio and compare readers return the stimulus directly, so the
 * tests unwrap them differently. The last test feeds the writers' output back into the readers to
 * show that the two sides agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/audio_probe/stimulus_json.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel::audio_probe;
using kivel::json::Value;
using M = MidiStimulus;
using A = AudioStimulus;

// The parse result is dereferenced without a test, so the text must be well-formed JSON. Refusal
// cases are therefore valid JSON with the wrong shape, not broken syntax.
Value parse(const std::string& text) { return *kivel::json::parse(text); }

// Folds success and failure into one string, so a single EXPECT_EQ can check either outcome and a
// mismatch prints the actual message.
std::string midi_error(const std::string& text) {
  auto r = midi_stimulus_from_value(parse(text));
  return r ? std::string("ok") : r.error().message();
}
std::string audio_error(const std::string& text) {
  auto r = audio_stimulus_from_value(parse(text));
  return r ? std::string("ok") : r.error().message();
}
std::string compare_error(const std::string& text) {
  auto r = compare_stimulus_from_value(parse(text));
  return r ? std::string("ok") : r.error().message();
}

TEST(StimulusJson, ReadsWithDefaults) {
  // The arrow opens the result, value() opens the optional inside it, and the last .value is the
  // variant held by the stimulus.
  EXPECT_EQ(midi_stimulus_from_value(parse(R"({"kind":"idle"})"))->value().value, M{M::Idle{500}}.value);
  EXPECT_EQ(*midi_stimulus_from_value(parse(R"({"kind":"single_note","pitch":60,"duration_ms":400})")),
            (M{M::SingleNote{60, 100, 400, 500}}));
  // The input gives only 36, 8 and 120; the reader fills in 100, 60 and 500.
  EXPECT_EQ(*midi_stimulus_from_value(parse(R"({"kind":"retrigger","pitch":36,"count":8,"note_ms":120})")),
            (M{M::Retrigger{36, 100, 8, 120, 60, 500}}));
  // In the array form the kind comes first and the fields follow by position. Trailing fields with
  // defaults may be left out, so the fourth value here becomes 500.
  EXPECT_EQ(*midi_stimulus_from_value(parse(R"(["single_note",60,90,400])")), (M{M::SingleNote{60, 90, 400, 500}}));
  EXPECT_EQ(*midi_stimulus_from_value(parse(R"(["idle"])")), (M{M::Idle{500}}));
  // The two notes use the object form and the array form in one list. Only the first omits its
  // velocity, and it gets 100.
  const auto clip =
      *midi_stimulus_from_value(parse(R"({"kind":"clip","notes":[{"at_ms":0,"dur_ms":250,"pitch":48},[250,250,55,90]]})"));
  EXPECT_EQ(std::get<M::Clip>(clip->value).notes, (std::vector<ClipNote>{{0, 250, 48, 100}, {250, 250, 55, 90}}));
  // An empty Value reads successfully as no stimulus: the star opens the result and the check is
  // on the optional. The audio reader has no such case and refuses null.
  EXPECT_FALSE(*midi_stimulus_from_value(Value()));
  // No range checks when reading.
  EXPECT_EQ(midi_error(R"({"kind":"single_note","pitch":200,"velocity":0,"duration_ms":1})"), "ok");
  EXPECT_EQ(midi_error(R"({"kind":"chord","pitches":[],"duration_ms":1})"), "ok");

  // There is no optional layer here, so one arrow reaches the stimulus.
  EXPECT_EQ(audio_stimulus_from_value(parse(R"({"kind":"impulse"})"))->value, (A{A::Impulse{100}}.value));
  EXPECT_EQ(audio_stimulus_from_value(parse(R"({"kind":"white_noise","duration_ms":1000})"))->value,
            (A{A::WhiteNoise{1000, -12.0f}}.value));
  EXPECT_EQ(audio_stimulus_from_value(parse(R"({"kind":"sine_tone","freq_hz":1000.5,"duration_ms":5})"))->value,
            (A{A::SineTone{1000.5f, 5, -6.0f}}.value));
  EXPECT_EQ(audio_stimulus_from_value(parse(R"({"kind":"synth_di"})"))->value, (A{A::SynthDi{}}.value));
  // This kind has no fields, so the two extra keys are ignored rather than refused.
  EXPECT_EQ(audio_stimulus_from_value(parse(R"({"kind":"guitar_riff","duration_ms":300,"level_db":-3})"))->value,
            (A{A::GuitarRiff{}}.value));
  EXPECT_EQ(audio_stimulus_from_value(parse(R"(["drum_loop"])"))->value, (A{A::DrumLoop{}}.value));
}

TEST(StimulusJson, RefusalTexts) {
  // The order matters: it is the order of the kind indexes checked further down, where `clip` is 5
  // and `idle` is 7.
  const std::string midi_kinds =
      "expected one of `single_note`, `chord`, `pitch_sweep`, `two_note`, `velocity_sweep`, `clip`, `retrigger`, `idle`";
  // For arrays that are too short, the length reported is the zero-based position, after the kind,
  // of the first required field not given. With only 60 supplied, pitch is 0, velocity is 1 and
  // may default, and duration_ms is 2, hence "invalid length 2". For arrays that are too long it
  // is the count of values after the kind, so `idle` with 500 and 1 also gives 2. A default
  // replaces an absent key only, which is why a null velocity is refused.
  const std::pair<std::string, std::string> midi[] = {
      {R"(["single_note",60])", "invalid length 2, expected struct variant MidiStimulus::SingleNote with 4 elements"},
      {R"(["single_note",60,90,400,200,1])", "invalid length 5, expected 4 elements in sequence"},
      {R"(["idle",500,1])", "invalid length 2, expected 1 element in sequence"},
      {R"({"kind":"retrigger","pitch":36,"note_ms":120})", "missing field `count`"},
      {R"({"kind":"single_note"})", "missing field `pitch`"},
      {R"({"pitch":60})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":"sine"})", "unknown variant `sine`, " + midi_kinds},
      {R"("single_note")", R"(invalid type: string "single_note", expected internally tagged enum MidiStimulus)"},
      {R"({"kind":"single_note","pitch":300,"duration_ms":100})", "invalid value: integer `300`, expected u8"},
      {R"({"kind":"single_note","pitch":60.0,"duration_ms":100})", "invalid type: floating point `60.0`, expected u8"},
      {R"({"kind":"single_note","pitch":60,"velocity":null,"duration_ms":100})", "invalid type: null, expected u8"},
      {R"({"kind":"clip","notes":[[0,250]]})", "invalid length 2, expected struct ClipNote with 4 elements"},
      {R"({"kind":"clip","notes":[7]})", "invalid type: integer `7`, expected struct ClipNote"},
      {R"({"kind":"clip","notes":{}})", "invalid type: map, expected a sequence"},
  };
  // Streaming the input text identifies the failing row, since all rows share this one line.
  for (const auto& [text, want] : midi) EXPECT_EQ(midi_error(text), want) << text;
  const std::pair<std::string, std::string> audio[] = {
      {R"({"kind":"sine_tone","duration_ms":500})", "missing field `freq_hz`"},
      {R"({"kind":"sine"})",
       "unknown variant `sine`, expected one of `impulse`, `white_noise`, `sine_tone`, `log_chirp`, `guitar_riff`, "
       "`drum_loop`, `synth_di`"},
      {"null", "invalid type: null, expected internally tagged enum AudioStimulus"},
      {R"(["drum_loop",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"kind":"synth_di","clip":null})", "invalid type: null, expected a string"},
      {R"({"kind":"white_noise","duration_ms":500.0})", "invalid type: floating point `500.0`, expected u32"},
      {R"(["sine_tone",1000])", "invalid length 1, expected struct variant AudioStimulus::SineTone with 3 elements"},
  };
  for (const auto& [text, want] : audio) EXPECT_EQ(audio_error(text), want) << text;
}

TEST(StimulusJson, CompareStimulusIsUntagged) {
  auto chirp = compare_stimulus_from_value(parse(R"({"kind":"log_chirp","from_hz":20,"to_hz":20000,"duration_ms":2000})"));
  ASSERT_TRUE(chirp);
  EXPECT_TRUE(std::holds_alternative<AudioStimulus>(chirp->value));
  auto chord = compare_stimulus_from_value(parse(R"({"kind":"chord","pitches":[60,64,67],"duration_ms":800})"));
  ASSERT_TRUE(chord);
  EXPECT_TRUE(std::holds_alternative<MidiStimulus>(chord->value));
  // The first text alone would earn a precise message from the MIDI reader, but the compare reader
  // replaces the messages of both attempts with this one.
  for (const char* text : {R"({"kind":"single_note","duration_ms":800})", R"({"kind":"white_noise"})", "3"}) {
    EXPECT_EQ(compare_error(text), "data did not match any variant of untagged enum CompareStimulus") << text;
  }
  // An integer kind names a variant by position here only: MIDI first, audio when MIDI fails.
  auto idle = compare_stimulus_from_value(parse(R"({"kind":7})"));
  ASSERT_TRUE(idle);
  EXPECT_TRUE(std::holds_alternative<MidiStimulus>(idle->value));
  // As a MIDI index, 2 is `pitch_sweep`, which fails without its from and to. The same index in
  // the audio list is `sine_tone`, and its fields are all here.
  auto sine = compare_stimulus_from_value(parse(R"({"kind":2,"freq_hz":440,"duration_ms":100})"));
  ASSERT_TRUE(sine);
  EXPECT_TRUE(std::holds_alternative<AudioStimulus>(sine->value));
  EXPECT_EQ(midi_error(R"({"kind":7})"), "invalid type: integer `7`, expected variant identifier");
}

TEST(StimulusJson, WritersListEveryFieldAndReadBack) {
  // Defaults are written out too, and the keys come in alphabetical order, not in the order of the
  // struct.
  EXPECT_EQ(kivel::json::to_text(midi_stimulus_to_value(M{M::SingleNote{60, 100, 400, 500}})),
            R"({"duration_ms":400,"kind":"single_note","pitch":60,"release_ms":500,"velocity":100})");
  const auto chord = *midi_stimulus_from_value(parse(R"({"kind":"chord","pitches":[48,52,55],"duration_ms":800})"));
  EXPECT_EQ(kivel::json::to_text(midi_stimulus_to_value(*chord)),
            R"({"duration_ms":800,"kind":"chord","pitches":[48,52,55],"release_ms":500,"velocity":100})");
  // One value of each kind. The numbers within a value differ, and velocities and releases avoid
  // 100 and 500, so a swapped field or one dropped by the writer would show up as a mismatch.
  const M midi[] = {M{M::SingleNote{1, 2, 3, 4}},         M{M::Chord{{1, 2}, 3, 4, 5}},
                    M{M::PitchSweep{1, 2, 3, 4, 5}},      M{M::TwoNote{1, 2, 3, 4, 5}},
                    M{M::VelocitySweep{1, {2, 3}, 4, 5}}, M{M::Clip{{{1, 2, 3, 4}}, 5}},
                    M{M::Retrigger{1, 2, 3, 4, 5, 6}},    M{M::Idle{7}}};
  for (const M& m : midi) {
    auto back = midi_stimulus_from_value(midi_stimulus_to_value(m));
    // Both layers must hold a value before the double dereference below, so this has to be an
    // ASSERT, which leaves the test on failure.
    ASSERT_TRUE(back && *back);
    EXPECT_TRUE(**back == m) << kivel::json::to_text(midi_stimulus_to_value(m));
  }
  const A audio[] = {A{A::Impulse{3}},         A{A::WhiteNoise{4, -3.5f}}, A{A::SineTone{440.25f, 5, -1.0f}},
                     A{A::LogChirp{1, 2, 3, 4}}, A{A::GuitarRiff{}},        A{A::DrumLoop{}},
                     A{A::SynthDi{"melody", "keys"}}};
  for (const A& a : audio) {
    auto back = audio_stimulus_from_value(audio_stimulus_to_value(a));
    ASSERT_TRUE(back);
    EXPECT_TRUE(*back == a) << kivel::json::to_text(audio_stimulus_to_value(a));
  }
  // Kind lookups give a zero-based position. `clip` is a MIDI kind but only a field name on the
  // audio side, so the audio lookup finds nothing.
  EXPECT_EQ(midi_stimulus_kind_from_str("clip"), 5u);
  EXPECT_FALSE(audio_stimulus_kind_from_str("clip"));
}

}  // namespace
