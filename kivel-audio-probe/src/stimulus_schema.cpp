/*
 * Builds the JSON schemas that describe the MIDI and audio stimuli, the clip note and the
 * MIDI-or-audio choice, with descriptions taken from a table of texts. Each schema body lists its
 * fields through small helpers; object_schema then looks up the texts, applies defaults and works
 * out which fields are required. A stimulus family becomes a "oneOf" with one object per kind,
 * told apart by a "kind" tag with a single permitted value. Kind names, field names and the choice
 * of defaulted fields repeat what the readers in stimulus_json.cpp use, so a change on one side
 * needs the same change on the other.
 */
#include "kivel/audio_probe/stimulus_schema.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kivel/schema/texts.hpp"

namespace kivel::audio_probe {

namespace {

// The documentation texts, keyed "Type", "Type.kind" and "Type.kind.field" (ClipNote's fields
// "ClipNote.field"), with "Type.*.field" for a field that means the same in every kind, sorted
// by key. Made once by a script from the documentation source.
const std::array<schema::DocText, 47> kTexts = {{
    {"AudioStimulus",
     "Test signals the agent can feed an effect kivel.\n\nEach variant produces a deterministic mono buffer. Levels are specified in dBFS (peak); the renderer scales to the linear value (`10^(dB/20)`).\n\n**Length caps:** `duration_ms` clamps to 5000 ms to stop the agent from asking for arbitrarily long renders. The cap is generous (5 s); typical probes are 100-1000 ms."},
    {"AudioStimulus.*.clip",
     "The MIDI clip to play: `bass_riff`, `chord_progression`, `arp_up` or `melody` (default `bass_riff`)."},
    {"AudioStimulus.*.duration_ms",
     "Length in ms (at most 5000)."},
    {"AudioStimulus.*.freq_hz",
     "Tone frequency in Hz."},
    {"AudioStimulus.*.from_hz",
     "Sweep start frequency in Hz."},
    {"AudioStimulus.*.instrument",
     "The basic synth that plays it: `keys`, `pad` or `pluck` (default `pluck`)."},
    {"AudioStimulus.*.kind",
     "Which signal this is."},
    {"AudioStimulus.*.level_db",
     "Peak level in dBFS."},
    {"AudioStimulus.*.to_hz",
     "Sweep end frequency in Hz."},
    {"AudioStimulus.drum_loop",
     "A synthesized **drum groove** — kick / snare / hi-hat transients, ~2 bars at 120 BPM. The transient-rich counterpart to `guitar_riff`: hear a compressor pump, a gate chatter, a reverb bloom, a transient-shaper bite."},
    {"AudioStimulus.guitar_riff",
     "A synthesized plucked-guitar **DI loop** — a real, deterministic instrument signal to run an effect over, instead of a chirp or noise. Decaying-harmonic plucks at musical pitches, ~2 bars at 120 BPM, peak- normalised to a sane DI level. Hear an overdrive bite, a delay throw, a chorus shimmer on something that actually sounds like playing."},
    {"AudioStimulus.impulse",
     "Single-sample impulse: `[1.0, 0.0, 0.0, ...]` for `duration_ms`. The frequency response of an LTI system is the magnitude spectrum of its impulse response, so this is the canonical \"what does this filter look like\" probe. Non-LTI systems (with feedback, saturation, modulation) still produce useful comparisons across edits."},
    {"AudioStimulus.log_chirp",
     "Exponential frequency sweep from `from_hz` to `to_hz`. The resulting spectrum approximates the kivel's magnitude response across the sweep range — by far the most useful probe for filter design."},
    {"AudioStimulus.sine_tone",
     "Single-frequency tone. The agent reads back the spectrum's energy at `freq_hz` to measure attenuation or harmonics (e.g. THD on a saturator)."},
    {"AudioStimulus.synth_di",
     "A **synth DI**: play a named MIDI `clip` (`bass_riff`, `chord_progression`, `arp_up` or `melody`) through a named basic-synth `instrument` (`keys`, `pad` or `pluck`) to generate a *musical* input for an effect — auditioning the effect over real playing instead of a chirp. Unknown names fall back to sensible defaults (`bass_riff` / `pluck`)."},
    {"AudioStimulus.white_noise",
     "Uniform white noise at the requested level. Good for steady-state magnitude-response measurement on non-linear processors where an impulse undershoots their working point."},
    {"ClipNote",
     "One note of a `clip` stimulus: struck at `at_ms`, held for `dur_ms`."},
    {"ClipNote.at_ms",
     "Note-on time, ms from the start of the clip."},
    {"ClipNote.dur_ms",
     "How long the note is held (note-off at `at_ms + dur_ms`)."},
    {"ClipNote.pitch",
     "MIDI pitch (0–127)."},
    {"ClipNote.velocity",
     "Note-on velocity (1–127, default 100)."},
    {"MidiStimulus",
     "Test sequences for a synth voice graph.\n\nEach variant emits a deterministic sequence of note events that the renderer plays through the synth's voices. The render block then captures the resulting audio.\n\nDurations are total wall-clock; per-event timing is derived from each variant's semantics."},
    {"MidiStimulus.*.duration_ms",
     "Length in ms (at most 5000): how long the notes are held; the whole sweep for `pitch_sweep`, the silent render for `idle`."},
    {"MidiStimulus.*.first",
     "MIDI pitch of the first note."},
    {"MidiStimulus.*.from",
     "First MIDI pitch of the sweep."},
    {"MidiStimulus.*.kind",
     "Which stimulus this is."},
    {"MidiStimulus.*.notes",
     "The clip's notes, in any order."},
    {"MidiStimulus.*.per_note_ms",
     "How long each note is held, in ms."},
    {"MidiStimulus.*.pitch",
     "MIDI pitch (0–127)."},
    {"MidiStimulus.*.pitches",
     "The MIDI pitches (0–127) struck together."},
    {"MidiStimulus.*.release_ms",
     "How long the render goes on after the last note-off, in ms (default 500), so tails are heard."},
    {"MidiStimulus.*.second",
     "MIDI pitch of the second, overlapping note."},
    {"MidiStimulus.*.to",
     "Last MIDI pitch of the sweep (inclusive)."},
    {"MidiStimulus.*.velocities",
     "The velocities (1–127) struck one after another."},
    {"MidiStimulus.*.velocity",
     "Note-on velocity (1–127, default 100)."},
    {"MidiStimulus.chord",
     "All pitches struck simultaneously at the same velocity, released together. Exercises polyphony + summation."},
    {"MidiStimulus.clip",
     "An arbitrary timed sequence of notes — a real musical phrase (a bass riff, a chord progression, an arp). Each note is an independent note-on/off pair, so overlapping notes exercise polyphony, back-to-back notes a melody. The renderer sorts the events by time, so notes may be listed in any order. The canonical \"play it something real\" stimulus — ready-made phrases are the `clip_preset` names of `render_test_notes`. Capped at 5000 ms like every stimulus."},
    {"MidiStimulus.idle",
     "No notes at all — render the synth at REST for `duration_ms` to check it's silent with nothing held. A healthy voice produces silence; a self-oscillating filter or a DC offset shows up here (the \"space laser\" class) where a gated-note render hides it. Pairs with the automatic `idle_peak` guard on every synth render — reach for this when you want to *see* the idle output (spectrogram + spectrum), not just its peak."},
    {"MidiStimulus.pitch_sweep",
     "Sweep semitone-by-semitone from `from` to `to` (inclusive); each step holds for `duration_ms / steps` ms before the next note-on. Useful for catching pitch-tracking bugs and zipper artefacts on glide."},
    {"MidiStimulus.retrigger",
     "The SAME note struck `count` times in a row — each hit held `note_ms`, then `gap_ms` of silence before the next. The canonical \"does the voice survive repeated triggering\" stimulus: a healthy voice sounds identical on hit 1 and hit N. Watch the spectrogram / peak across the hits to catch a voice that winds up or dies out under repeated triggering (the drum-machine \"plays once then blips\" feel). Pair with the top-level `octave` arg to move a fixed-pitch drum into a musical range."},
    {"MidiStimulus.retrigger.count",
     "How many times to strike the note (clamped to 1–32)."},
    {"MidiStimulus.retrigger.gap_ms",
     "Silence between a note-off and the next note-on."},
    {"MidiStimulus.retrigger.note_ms",
     "How long each hit is held (gate high)."},
    {"MidiStimulus.single_note",
     "One note. `duration_ms` is how long the note is held (gate high); `release_ms` is how long after note-off the renderer keeps capturing audio so envelope tails are present in the response."},
    {"MidiStimulus.two_note",
     "Two notes with an OVERLAP — `first` is struck and held, then `second` arrives while `first` is still down (a legato overlap) before `first` releases. In a mono voice with glide this produces portamento (`note_hz` ramps `first`→`second`); with legato it re-pitches without retriggering the envelope. The canonical stimulus for verifying glide / legato."},
    {"MidiStimulus.two_note.hold_ms",
     "How long each note is held (the second note-on lands at `hold_ms`)."},
    {"MidiStimulus.velocity_sweep",
     "Same pitch struck at each velocity in `velocities`; each held for `per_note_ms`. Surfaces velocity-response curves."},
}};

// An empty result means there is no text for the key; object_schema relies on that to fall back to
// the shared text or leave a description out.
std::string_view text(std::string_view key) { return schema::find_doc_text(kTexts, key); }

// One property on its way into object_schema. The name is only a view, so it must outlive the
// build; the callers here pass string literals.
struct Field {
  std::string_view name;
  json::Value schema;
  // Does double duty: a value here is written as "default", and its absence puts the field in
  // "required".
  std::optional<json::Value> default_value = std::nullopt;
};

Field u8(std::string_view name) { return {name, schema::u8_schema()}; }
Field u32(std::string_view name) { return {name, schema::u32_schema()}; }
Field f32(std::string_view name) { return {name, schema::f32_schema()}; }
// Takes the field by value and hands it back, so it can wrap a helper inside a field list, as in
// with_default(u32("gap_ms"), json::Value(60)).
Field with_default(Field f, json::Value v) {
  f.default_value = std::move(v);
  return f;
}
// Shared by the kinds that strike notes at one velocity and by ClipNote, so the default of 100 is
// set in one place. The texts for velocity state the number too and need the same edit.
Field velocity() { return with_default(u8("velocity"), json::Value(100)); }
// Used by each MIDI kind except idle, which has no note-off to wait after. The 500 is also quoted
// in the text for release_ms.
Field release() { return with_default(u32("release_ms"), json::Value(500)); }

// An object schema of the fields: each with its default and its text where it has one;
// "required" the fields without a default (and the tag), in byte order.
json::Value object_schema(std::string_view text_key, std::string_view kind, std::vector<Field> fields) {
  json::Object props;
  std::vector<std::string> required;
  // Takes the part before the first dot: "MidiStimulus.chord" gives "MidiStimulus". Without a dot,
  // find returns npos and substr keeps the whole key, which is what "ClipNote" needs.
  const std::string_view type = text_key.substr(0, text_key.find('.'));
  std::string key;
  // The kind's own text for the field, else the one its type shares across kinds.
  const auto field_doc = [&](std::string_view field) {
    // The string is reused as a buffer for both lookups and for each field.
    key.assign(text_key).append(".").append(field);
    std::string_view doc = text(key);
    // For velocity in a chord, "MidiStimulus.chord.velocity" is not in the table, so
    // "MidiStimulus.*.velocity" supplies the text. For count in a retrigger the first lookup
    // already succeeds and the shared key is not tried.
    if (doc.empty()) doc = text(key.assign(type).append(".*.").append(field));
    return doc;
  };
  if (!kind.empty()) {
    // An enum of one value pins the tag to this kind, which is what lets a payload match just one
    // branch of the "oneOf".
    json::Value tag =
        json::make_object({{"enum", json::Value(json::Array{json::Value(kind)})}, {"type", json::Value("string")}});
    if (const std::string_view doc = field_doc("kind"); !doc.empty()) schema::set(tag, "description", json::Value(doc));
    props.insert("kind", std::move(tag));
    // The tag has no default, so it is required in each variant, even where the fields can all be
    // left out.
    required.emplace_back("kind");
  }
  for (Field& f : fields) {
    // The description and the default are set while the schema still belongs to the field; it is
    // moved into the properties at the end of the loop body, so later changes to it would be lost.
    if (const std::string_view doc = field_doc(f.name); !doc.empty()) {
      schema::set(f.schema, "description", json::Value(doc));
    }
    // Testing the optional and moving from it happen in one statement, so the moved-from default
    // is not used again.
    if (f.default_value) schema::set(f.schema, "default", std::move(*f.default_value));
    else required.emplace_back(f.name);
    props.insert(std::string(f.name), std::move(f.schema));
  }
  // Sorting makes the list independent of the order in which fields are declared. For retrigger,
  // kind, pitch, count, note_ms becomes count, kind, note_ms, pitch. The properties are not sorted
  // and are inserted as declared, after the tag.
  std::sort(required.begin(), required.end());
  json::Array names;
  for (std::string& n : required) names.push_back(json::Value(std::move(n)));
  json::Object body;
  body.insert("type", json::Value("object"));
  // Unlike a field's description, this one is written without a check for empty, so a new kind
  // needs its own "Type.kind" entry in kTexts.
  body.insert("description", json::Value(text(text_key)));
  body.insert("properties", json::Value(std::move(props)));
  body.insert("required", json::Value(std::move(names)));
  return json::Value(std::move(body));
}

// The joined key is a temporary string that lives until the call has returned, which is long
// enough for the views object_schema takes of it. The kind is passed twice because it serves both
// as part of the key and as the tag's value.
json::Value variant(std::string_view type, std::string_view kind, std::vector<Field> fields) {
  return object_schema(std::string(type) + "." + std::string(kind), kind, std::move(fields));
}

// The description here is the text of the whole family; those of the kinds sit inside the
// variants.
json::Value tagged_union(std::string_view type, json::Array variants) {
  return json::make_object({{"description", json::Value(text(type))}, {"oneOf", json::Value(std::move(variants))}});
}

}  // namespace

// Variants are listed in the order of kMidiKinds in stimulus_json.cpp. Nothing ties the two lists
// together at compile time, so a new kind has to be added to both.
json::Value midi_stimulus_schema_body(schema::Generator& g) {
  constexpr std::string_view t = "MidiStimulus";
  json::Array v;
  v.push_back(variant(t, "single_note", {u8("pitch"), velocity(), u32("duration_ms"), release()}));
  // A field without a helper is written as a braced Field of name and schema; with no third value
  // it has no default and so is required.
  v.push_back(variant(t, "chord", {{"pitches", schema::array_schema(schema::u8_schema())}, velocity(),
                                   u32("duration_ms"), release()}));
  v.push_back(variant(t, "pitch_sweep", {u8("from"), u8("to"), velocity(), u32("duration_ms"), release()}));
  v.push_back(variant(t, "two_note", {u8("first"), u8("second"), velocity(), u32("hold_ms"), release()}));
  v.push_back(variant(t, "velocity_sweep", {u8("pitch"), {"velocities", schema::array_schema(schema::u8_schema())},
                                            u32("per_note_ms"), release()}));
  // The note schema is asked of the generator by way of kClipNoteSchema instead of being spelled
  // out, so its fields are described once, in clip_note_schema_body.
  v.push_back(variant(t, "clip", {{"notes", g.list_of(kClipNoteSchema)}, release()}));
  v.push_back(variant(t, "retrigger", {u8("pitch"), velocity(), u32("count"), u32("note_ms"),
                                       with_default(u32("gap_ms"), json::Value(60)), release()}));
  // Here duration_ms has a default, while in the kinds that hold notes it is required. The
  // required list thus comes down to the tag.
  v.push_back(variant(t, "idle", {with_default(u32("duration_ms"), json::Value(500))}));
  return tagged_union(t, std::move(v));
}

// The generator is left unnamed because these variants use number and string schemas and refer to
// no other type.
json::Value audio_stimulus_schema_body(schema::Generator&) {
  constexpr std::string_view t = "AudioStimulus";
  json::Array v;
  v.push_back(variant(t, "impulse", {with_default(u32("duration_ms"), json::Value(100))}));
  // Noise gets a default level of -12 dBFS, whereas the tone and the chirp below get -6.
  v.push_back(variant(t, "white_noise", {u32("duration_ms"), with_default(f32("level_db"), json::Value(-12.0))}));
  v.push_back(variant(t, "sine_tone",
                      {f32("freq_hz"), u32("duration_ms"), with_default(f32("level_db"), json::Value(-6.0))}));
  v.push_back(variant(t, "log_chirp", {f32("from_hz"), f32("to_hz"), u32("duration_ms"),
                                       with_default(f32("level_db"), json::Value(-6.0))}));
  // No fields are passed, so the properties and the required list hold just the tag, in line with
  // the reader, which expects no fields for this kind or for drum_loop.
  v.push_back(variant(t, "guitar_riff", {}));
  v.push_back(variant(t, "drum_loop", {}));
  // The third value in the braces fills default_value directly, with the same effect as
  // with_default: neither field is required.
  v.push_back(variant(t, "synth_di", {{"clip", schema::string_schema(), json::Value("")},
                                      {"instrument", schema::string_schema(), json::Value("")}}));
  return tagged_union(t, std::move(v));
}

// The empty kind leaves out the tag. Its texts are found at once under "ClipNote.field", so the
// shared form is not needed.
json::Value clip_note_schema_body(schema::Generator&) {
  return object_schema("ClipNote", {}, {u32("at_ms"), u32("dur_ms"), u8("pitch"), velocity()});
}

// Untagged: the payload tells the family.
json::Value compare_stimulus_schema_body(schema::Generator& g) {
  // Both families are taken through the generator, in the order in which
  // compare_stimulus_from_value lists its readers, MIDI first. No discriminating member is added
  // at this level; the kind names of the two families do not overlap.
  return json::make_object(
      {{"anyOf", json::Value(json::Array{g.subschema(kMidiStimulusSchema), g.subschema(kAudioStimulusSchema)})}});
}

}  // namespace kivel::audio_probe
