/*
 * Checks the JSON schemas generated for the stimuli, comparing whole fragments as text so that
 * descriptions, bounds, defaults and required lists are all pinned. The first test generates the
 * MIDI and audio bodies with inlined records and picks variants out of `oneOf` by position. The
 * second generates a full document in definitions mode and checks that the clip note is referenced
 * instead of repeated.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/audio_probe/stimulus_schema.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel;
using namespace kivel::audio_probe;

// Parses and rewrites the expected text, so a literal may be spread over several lines while both
// sides get their spacing and number spelling from the same writer. The text must be valid JSON,
// since the parse is not checked.
std::string canonical(const std::string& text) { return json::to_text(*json::parse(text)); }

// The index is the kind's position in the list, so for MIDI 0 is `single_note`, 5 `clip`, 6
// `retrigger` and 7 `idle`. The result refers into body, which must stay alive while it is used,
// and neither the lookup nor the index is checked.
const json::Value& variant_of(const json::Value& body, std::size_t i) {
  return (*body.if_object()->find("oneOf")->if_array())[i];
}

TEST(StimulusSchema, VariantBodiesAreExact) {
  schema::Generator g(schema::Settings::draft07_inline());
  const json::Value midi = midi_stimulus_schema_body(g);
  // The body is only a choice between variants; the object type is stated inside each variant.
  EXPECT_EQ(midi.if_object()->find("type"), nullptr);
  EXPECT_EQ(midi.if_object()->find("oneOf")->if_array()->size(), 8u);
  // Bounds follow the storage type, not the prose: pitch allows up to 255, the u8 limit, though
  // its description says 0–127, and milliseconds allow 4294967295, which is 2^32 - 1. Velocity and
  // release_ms have defaults and so are missing from `required`.
  EXPECT_EQ(json::to_text(variant_of(midi, 0)),
            canonical(R"({"type":"object","description":"One note. `duration_ms` is how long the note is held (gate high); `release_ms` is how long after note-off the renderer keeps capturing audio so envelope tails are present in the response.",
              "properties":{"duration_ms":{"description":"Length in ms (at most 5000): how long the notes are held; the whole sweep for `pitch_sweep`, the silent render for `idle`.","maximum":4294967295.0,"minimum":0.0,"type":"integer"},
                "kind":{"description":"Which stimulus this is.","enum":["single_note"],"type":"string"},
                "pitch":{"description":"MIDI pitch (0–127).","maximum":255.0,"minimum":0.0,"type":"integer"},
                "release_ms":{"default":500,"description":"How long the render goes on after the last note-off, in ms (default 500), so tails are heard.","maximum":4294967295.0,"minimum":0.0,"type":"integer"},
                "velocity":{"default":100,"description":"Note-on velocity (1–127, default 100).","maximum":255.0,"minimum":0.0,"type":"integer"}},
              "required":["duration_ms","kind","pitch"]})"));
  // For `idle` even duration_ms has a default, 500, so only the kind is required. In `single_note`
  // the field has the same description but no default, and is required.
  EXPECT_EQ(json::to_text(*variant_of(midi, 7).if_object()->find("required")), R"(["kind"])");
  EXPECT_EQ(json::to_text(*variant_of(midi, 7).if_object()->find("properties")->if_object()->find("duration_ms")),
            canonical(R"({"default":500,"description":"Length in ms (at most 5000): how long the notes are held; the whole sweep for `pitch_sweep`, the silent render for `idle`.","maximum":4294967295.0,"minimum":0.0,"type":"integer"})"));
  // Field texts and a text made of code references.
  EXPECT_EQ(json::to_text(*variant_of(midi, 6).if_object()->find("properties")->if_object()->find("count")),
            canonical(R"({"description":"How many times to strike the note (clamped to 1–32).","maximum":4294967295.0,"minimum":0.0,"type":"integer"})"));
  // Only this passage is searched for, so the rest of the description can change without failing
  // here.
  EXPECT_NE(variant_of(midi, 5).if_object()->find("description")->if_string()->find(
                "ready-made phrases are the `clip_preset` names of `render_test_notes`. Capped at 5000 ms like every stimulus."),
            std::string::npos);
  // Inlined, the clip's notes carry the note record in place.
  EXPECT_EQ(json::to_text(*variant_of(midi, 5).if_object()->find("properties")->if_object()->find("notes")),
            canonical(R"({"description":"The clip's notes, in any order.","items":{"type":"object","description":"One note of a `clip` stimulus: struck at `at_ms`, held for `dur_ms`.",
              "properties":{"at_ms":{"description":"Note-on time, ms from the start of the clip.","maximum":4294967295.0,"minimum":0.0,"type":"integer"},
                "dur_ms":{"description":"How long the note is held (note-off at `at_ms + dur_ms`).","maximum":4294967295.0,"minimum":0.0,"type":"integer"},
                "pitch":{"description":"MIDI pitch (0–127).","maximum":255.0,"minimum":0.0,"type":"integer"},
                "velocity":{"default":100,"description":"Note-on velocity (1–127, default 100).","maximum":255.0,"minimum":0.0,"type":"integer"}},
              "required":["at_ms","dur_ms","pitch"]},"type":"array"})"));

  const json::Value audio = audio_stimulus_schema_body(g);
  EXPECT_EQ(audio.if_object()->find("oneOf")->if_array()->size(), 7u);
  // With no field besides the kind, this variant has nothing else to list or require.
  EXPECT_EQ(json::to_text(variant_of(audio, 4)),
            canonical(R"({"type":"object","description":"A synthesized plucked-guitar **DI loop** — a real, deterministic instrument signal to run an effect over, instead of a chirp or noise. Decaying-harmonic plucks at musical pitches, ~2 bars at 120 BPM, peak- normalised to a sane DI level. Hear an overdrive bite, a delay throw, a chorus shimmer on something that actually sounds like playing.",
              "properties":{"kind":{"description":"Which signal this is.","enum":["guitar_riff"],"type":"string"}},"required":["kind"]})"));
  // A floating-point field gets no minimum or maximum, only its default, which is the same -6 that
  // the reader fills in.
  EXPECT_EQ(json::to_text(*variant_of(audio, 2).if_object()->find("properties")->if_object()->find("level_db")),
            canonical(R"({"default":-6.0,"description":"Peak level in dBFS.","type":"number"})"));
  // The clip and instrument fields of `synth_di` may both be left out.
  EXPECT_EQ(json::to_text(*variant_of(audio, 6).if_object()->find("required")), R"(["kind"])");
}

TEST(StimulusSchema, DefinitionsModeReferencesTheClipNote) {
  // The document is kept in a local because the references taken below point into it. Its `oneOf`
  // sits at the top level, so variant_of works on it as it does on a bare body.
  const json::Value doc = schema::root_document(schema::Settings::draft07(), kMidiStimulusSchema);
  const json::Object& o = *doc.if_object();
  // This must be an ASSERT, since the next line dereferences the same lookup.
  ASSERT_NE(o.find("definitions"), nullptr);
  EXPECT_NE(o.find("definitions")->if_object()->find(clip_note_schema_name()), nullptr);
  // The items hold nothing but a reference, and its last segment has to match the key under
  // `definitions` for it to resolve. In inline mode the full note record stands in the same place.
  EXPECT_EQ(json::to_text(*variant_of(doc, 5).if_object()->find("properties")->if_object()->find("notes")),
            R"({"description":"The clip's notes, in any order.","items":{"$ref":"#/definitions/ClipNote"},"type":"array"})");
  EXPECT_EQ(midi_stimulus_schema_name(), "MidiStimulus");
  EXPECT_EQ(audio_stimulus_schema_name(), "AudioStimulus");
}

}  // namespace
