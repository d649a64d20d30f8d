/*
 * Converts MIDI and audio test stimuli between JSON values and the C++ types that hold them. On
 * reading, the "kind" tag is matched against a table of names, its position selects a case in
 * midi_variant or audio_variant, and the rest of the object is read through that kind's field
 * table. On writing, the index of the held alternative picks the name from the same table and
 * std::visit adds the members. The name tables, the switches and the order of the variant
 * alternatives therefore share one numbering. Failures travel back as the error of a Result.
 */
#include "kivel/audio_probe/stimulus_json.hpp"

#include "kivel/json/enum.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/write.hpp"

namespace kivel::audio_probe {
namespace {

using json::field;
using json::Field;
using json::Record;
using json::Result;
using json::Value;
using M = MidiStimulus;
using A = AudioStimulus;

// Position carries meaning: midi_variant switches on it and midi_stimulus_to_value looks names up
// by the variant's index(). A name inserted in the middle shifts the later ones, so the cases and
// the alternatives must move with it. For example, "clip" is 5 and is read by case 5.
constexpr std::string_view kMidiKinds[] = {"single_note",    "chord", "pitch_sweep", "two_note",
                                           "velocity_sweep", "clip",  "retrigger",   "idle"};
// The rule of kMidiKinds holds here too, with audio_variant and audio_stimulus_to_value as the
// users. "guitar_riff" (4) and "drum_loop" (5) have no field table below, as they carry nothing
// besides the tag.
constexpr std::string_view kAudioKinds[] = {"impulse",     "white_noise", "sine_tone", "log_chirp",
                                            "guitar_riff", "drum_loop",   "synth_di"};
constexpr json::TaggedEnum kMidi{"MidiStimulus", "kind", kMidiKinds};
constexpr json::TaggedEnum kAudio{"AudioStimulus", "kind", kAudioKinds};

// The defaulted() marks in these tables must agree with the defaults in stimulus_schema.cpp, or
// the schema and the reader would differ on what may be left out. For a note that is velocity
// alone.
constexpr Field<ClipNote> kClipNoteFields[] = {
    field<&ClipNote::at_ms>("at_ms"),
    field<&ClipNote::dur_ms>("dur_ms"),
    field<&ClipNote::pitch>("pitch"),
    field<&ClipNote::velocity>("velocity").defaulted(),
};
constexpr Record<ClipNote> kClipNote{"ClipNote", kClipNoteFields, json::UnknownFields::skip};

// Reads the same record as clip_note_from_value but marks it as buffered, as variant_rest does for
// the object around the notes. It is a named function because list_of takes it as a template
// argument.
Result<ClipNote> buffered_clip_note(Value&& v) { return json::read_record(kClipNote, std::move(v), json::Origin::buffered); }
Result<std::vector<ClipNote>> notes_reader(Value&& v) { return json::list_of<&buffered_clip_note>(std::move(v)); }

// The JSON names in each kind's table have to equal those midi_stimulus_to_value writes for that
// kind, or a written stimulus would not read back.
constexpr Field<M::SingleNote> kSingleNote[] = {
    field<&M::SingleNote::pitch>("pitch"), field<&M::SingleNote::velocity>("velocity").defaulted(),
    field<&M::SingleNote::duration_ms>("duration_ms"), field<&M::SingleNote::release_ms>("release_ms").defaulted()};
constexpr Field<M::Chord> kChord[] = {
    field<&M::Chord::pitches>("pitches"), field<&M::Chord::velocity>("velocity").defaulted(),
    field<&M::Chord::duration_ms>("duration_ms"), field<&M::Chord::release_ms>("release_ms").defaulted()};
constexpr Field<M::PitchSweep> kPitchSweep[] = {
    field<&M::PitchSweep::from>("from"), field<&M::PitchSweep::to>("to"),
    field<&M::PitchSweep::velocity>("velocity").defaulted(), field<&M::PitchSweep::duration_ms>("duration_ms"),
    field<&M::PitchSweep::release_ms>("release_ms").defaulted()};
constexpr Field<M::TwoNote> kTwoNote[] = {
    field<&M::TwoNote::first>("first"), field<&M::TwoNote::second>("second"),
    field<&M::TwoNote::velocity>("velocity").defaulted(), field<&M::TwoNote::hold_ms>("hold_ms"),
    field<&M::TwoNote::release_ms>("release_ms").defaulted()};
constexpr Field<M::VelocitySweep> kVelocitySweep[] = {
    field<&M::VelocitySweep::pitch>("pitch"), field<&M::VelocitySweep::velocities>("velocities"),
    field<&M::VelocitySweep::per_note_ms>("per_note_ms"),
    field<&M::VelocitySweep::release_ms>("release_ms").defaulted()};
// The elements of notes are records, so the field names its reader; notes_reader also serves
// read_clip_note_list, which keeps both entry points accepting the same notes.
constexpr Field<M::Clip> kClip[] = {field<&M::Clip::notes, &notes_reader>("notes"),
                                    field<&M::Clip::release_ms>("release_ms").defaulted()};
// Three of the six fields have defaults, so a retrigger needs just pitch, count and note_ms
// besides its tag.
constexpr Field<M::Retrigger> kRetrigger[] = {
    field<&M::Retrigger::pitch>("pitch"),       field<&M::Retrigger::velocity>("velocity").defaulted(),
    field<&M::Retrigger::count>("count"),       field<&M::Retrigger::note_ms>("note_ms"),
    field<&M::Retrigger::gap_ms>("gap_ms").defaulted(), field<&M::Retrigger::release_ms>("release_ms").defaulted()};
// The one field is defaulted, so {"kind":"idle"} is a complete stimulus.
constexpr Field<M::Idle> kIdle[] = {field<&M::Idle::duration_ms>("duration_ms").defaulted()};

constexpr Field<A::Impulse> kImpulse[] = {field<&A::Impulse::duration_ms>("duration_ms").defaulted()};
constexpr Field<A::WhiteNoise> kWhiteNoise[] = {field<&A::WhiteNoise::duration_ms>("duration_ms"),
                                                field<&A::WhiteNoise::level_db>("level_db").defaulted()};
constexpr Field<A::SineTone> kSineTone[] = {field<&A::SineTone::freq_hz>("freq_hz"),
                                            field<&A::SineTone::duration_ms>("duration_ms"),
                                            field<&A::SineTone::level_db>("level_db").defaulted()};
constexpr Field<A::LogChirp> kLogChirp[] = {
    field<&A::LogChirp::from_hz>("from_hz"), field<&A::LogChirp::to_hz>("to_hz"),
    field<&A::LogChirp::duration_ms>("duration_ms"), field<&A::LogChirp::level_db>("level_db").defaulted()};
constexpr Field<A::SynthDi> kSynthDi[] = {field<&A::SynthDi::clip>("clip").defaulted(),
                                          field<&A::SynthDi::instrument>("instrument").defaulted()};

// Reads what is left of a tagged object once the tag is taken. T is deduced from the field table,
// so table and result type cannot disagree; the name is a separate argument and has to be kept
// right by hand.
template <class T, std::size_t N>
Result<T> variant_rest(std::string_view name, const Field<T> (&fields)[N], Value&& rest) {
  const Record<T> rec{name, fields, json::UnknownFields::skip, true};
  return json::read_record(rec, std::move(rest), json::Origin::buffered);
}

// Lifts the result for one alternative to a result for the whole stimulus. Out is named at the
// call, as in wrap<M>, while T is deduced. An error passes through unchanged.
template <class Out, class T>
Result<Out> wrap(Result<T>&& r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return Out{std::move(*r)};
}

// Cases follow kMidiKinds. The default case stands for 7, "idle"; a name added after it would land
// there as well until it gets a case of its own.
Result<MidiStimulus> midi_variant(json::Tagged&& t) {
  Value& rest = t.rest;
  switch (t.index) {
    case 0: return wrap<M>(variant_rest("MidiStimulus::SingleNote", kSingleNote, std::move(rest)));
    case 1: return wrap<M>(variant_rest("MidiStimulus::Chord", kChord, std::move(rest)));
    case 2: return wrap<M>(variant_rest("MidiStimulus::PitchSweep", kPitchSweep, std::move(rest)));
    case 3: return wrap<M>(variant_rest("MidiStimulus::TwoNote", kTwoNote, std::move(rest)));
    case 4: return wrap<M>(variant_rest("MidiStimulus::VelocitySweep", kVelocitySweep, std::move(rest)));
    case 5: return wrap<M>(variant_rest("MidiStimulus::Clip", kClip, std::move(rest)));
    case 6: return wrap<M>(variant_rest("MidiStimulus::Retrigger", kRetrigger, std::move(rest)));
    default: return wrap<M>(variant_rest("MidiStimulus::Idle", kIdle, std::move(rest)));
  }
}

Result<AudioStimulus> audio_variant(json::Tagged&& t) {
  Value& rest = t.rest;
  switch (t.index) {
    case 0: return wrap<A>(variant_rest("AudioStimulus::Impulse", kImpulse, std::move(rest)));
    case 1: return wrap<A>(variant_rest("AudioStimulus::WhiteNoise", kWhiteNoise, std::move(rest)));
    case 2: return wrap<A>(variant_rest("AudioStimulus::SineTone", kSineTone, std::move(rest)));
    case 3: return wrap<A>(variant_rest("AudioStimulus::LogChirp", kLogChirp, std::move(rest)));
    case 4:
    case 5:
      // These two kinds have no fields to read, so only the remainder after the tag is examined,
      // and an error there ends the read before an alternative is chosen.
      if (auto st = json::read_tagged_unit_rest(rest); !st) return std::unexpected(std::move(st.error()));
      // Each arm builds a full A so that the conditional operator has one common type.
      return t.index == 4 ? A{A::GuitarRiff{}} : A{A::DrumLoop{}};
    default: return wrap<A>(variant_rest("AudioStimulus::SynthDi", kSynthDi, std::move(rest)));
  }
}

// The const reference leaves the payload whole for compare_as_audio. Reading the tag and reading
// the fields can each fail, and either error becomes the result of this attempt.
Result<CompareStimulus> compare_as_midi(const Value& v) {
  auto t = json::read_tagged_enum_buffered(kMidi, v);
  if (!t) return std::unexpected(std::move(t.error()));
  auto m = midi_variant(std::move(*t));
  if (!m) return std::unexpected(std::move(m.error()));
  return CompareStimulus{std::move(*m)};
}
// No kind name occurs in both tables, so a payload whose tag suits one family does not suit the
// other.
Result<CompareStimulus> compare_as_audio(const Value& v) {
  auto t = json::read_tagged_enum_buffered(kAudio, v);
  if (!t) return std::unexpected(std::move(t.error()));
  auto a = audio_variant(std::move(*t));
  if (!a) return std::unexpected(std::move(a.error()));
  return CompareStimulus{std::move(*a)};
}

// Makes a JSON array of numbers from the bytes: {60, 64, 67} becomes [60, 64, 67].
Value u8_list(const std::vector<std::uint8_t>& list) {
  return json::list_to_value(list, [](std::uint8_t p) { return Value(p); });
}

}  // namespace

// JSON null is a successful read with no stimulus in it, so a caller has to check the Result first
// and then the optional inside.
Result<std::optional<MidiStimulus>> midi_stimulus_from_value(Value&& v) {
  if (v.is_null()) return std::optional<MidiStimulus>{};
  auto t = json::read_tagged_enum(kMidi, std::move(v));
  if (!t) return std::unexpected(std::move(t.error()));
  auto m = midi_variant(std::move(*t));
  if (!m) return std::unexpected(std::move(m.error()));
  return std::optional<MidiStimulus>(std::move(*m));
}

// Unlike the MIDI reader, this one has no case for null: the value goes straight to the tag
// reader.
Result<AudioStimulus> audio_stimulus_from_value(Value&& v) {
  auto t = json::read_tagged_enum(kAudio, std::move(v));
  if (!t) return std::unexpected(std::move(t.error()));
  return audio_variant(std::move(*t));
}

// Takes the payload by const reference since more than one reader may need to look at it.
Result<CompareStimulus> compare_stimulus_from_value(const Value& v) {
  return json::read_untagged<CompareStimulus>("CompareStimulus", v, {&compare_as_midi, &compare_as_audio});
}

Result<ClipNote> clip_note_from_value(Value&& v) { return json::read_record(kClipNote, std::move(v)); }
Result<std::vector<ClipNote>> read_clip_note_list(Value&& v) { return notes_reader(std::move(v)); }

// Gives the position in kMidiKinds, the same number midi_variant switches on, so "chord" gives 1.
// No stimulus object is needed.
Result<std::size_t> midi_stimulus_kind_from_str(std::string_view kind) { return json::match_variant(kMidiKinds, kind); }
Result<std::size_t> audio_stimulus_kind_from_str(std::string_view kind) {
  return json::match_variant(kAudioKinds, kind);
}

// Writes velocity even when it equals the default, so the output does not depend on what a reader
// would fill in. It is also the element writer for a clip's notes.
Value clip_note_to_value(const ClipNote& n) {
  json::Object o;
  json::put_member_u32(o, "at_ms", n.at_ms);
  json::put_member_u32(o, "dur_ms", n.dur_ms);
  json::put_member_u8(o, "pitch", n.pitch);
  json::put_member_u8(o, "velocity", n.velocity);
  return Value(std::move(o));
}

Value midi_stimulus_to_value(const MidiStimulus& s) {
  json::Object o;
  // Correct only while the alternatives of the variant stand in table order: index 1 is tagged
  // "chord".
  json::put_tag_member(o, "kind", kMidiKinds[s.value.index()]);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The test is made at compile time, so each branch may name members that the other
        // alternatives lack.
        if constexpr (std::is_same_v<T, M::SingleNote>) {
          json::put_member_u8(o, "pitch", v.pitch);
          json::put_member_u8(o, "velocity", v.velocity);
          json::put_member_u32(o, "duration_ms", v.duration_ms);
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else if constexpr (std::is_same_v<T, M::Chord>) {
          json::put_member(o, "pitches", u8_list(v.pitches));
          json::put_member_u8(o, "velocity", v.velocity);
          json::put_member_u32(o, "duration_ms", v.duration_ms);
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else if constexpr (std::is_same_v<T, M::PitchSweep>) {
          json::put_member_u8(o, "from", v.from);
          json::put_member_u8(o, "to", v.to);
          json::put_member_u8(o, "velocity", v.velocity);
          json::put_member_u32(o, "duration_ms", v.duration_ms);
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else if constexpr (std::is_same_v<T, M::TwoNote>) {
          json::put_member_u8(o, "first", v.first);
          json::put_member_u8(o, "second", v.second);
          json::put_member_u8(o, "velocity", v.velocity);
          json::put_member_u32(o, "hold_ms", v.hold_ms);
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else if constexpr (std::is_same_v<T, M::VelocitySweep>) {
          json::put_member_u8(o, "pitch", v.pitch);
          json::put_member(o, "velocities", u8_list(v.velocities));
          json::put_member_u32(o, "per_note_ms", v.per_note_ms);
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else if constexpr (std::is_same_v<T, M::Clip>) {
          json::put_member(o, "notes", json::list_to_value(v.notes, clip_note_to_value));
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else if constexpr (std::is_same_v<T, M::Retrigger>) {
          json::put_member_u8(o, "pitch", v.pitch);
          json::put_member_u8(o, "velocity", v.velocity);
          json::put_member_u32(o, "count", v.count);
          json::put_member_u32(o, "note_ms", v.note_ms);
          json::put_member_u32(o, "gap_ms", v.gap_ms);
          json::put_member_u32(o, "release_ms", v.release_ms);
        } else {
          // Idle is what remains. A new alternative that also has duration_ms would compile here
          // and lose its other members, so give it a branch above.
          json::put_member_u32(o, "duration_ms", v.duration_ms);
        }
      },
      s.value);
  return Value(std::move(o));
}

Value audio_stimulus_to_value(const AudioStimulus& s) {
  json::Object o;
  json::put_tag_member(o, "kind", kAudioKinds[s.value.index()]);
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, A::Impulse>) {
          json::put_member_u32(o, "duration_ms", v.duration_ms);
        } else if constexpr (std::is_same_v<T, A::WhiteNoise>) {
          json::put_member_u32(o, "duration_ms", v.duration_ms);
          json::put_member_f32(o, "level_db", v.level_db);
        } else if constexpr (std::is_same_v<T, A::SineTone>) {
          json::put_member_f32(o, "freq_hz", v.freq_hz);
          json::put_member_u32(o, "duration_ms", v.duration_ms);
          json::put_member_f32(o, "level_db", v.level_db);
        } else if constexpr (std::is_same_v<T, A::LogChirp>) {
          json::put_member_f32(o, "from_hz", v.from_hz);
          json::put_member_f32(o, "to_hz", v.to_hz);
          json::put_member_u32(o, "duration_ms", v.duration_ms);
          json::put_member_f32(o, "level_db", v.level_db);
        } else if constexpr (std::is_same_v<T, A::SynthDi>) {
          // There is no final else: GuitarRiff and DrumLoop match no branch and leave an object
          // with just the tag, which audio_variant reads back in cases 4 and 5.
          json::put_member_string(o, "clip", v.clip);
          json::put_member_string(o, "instrument", v.instrument);
        }
      },
      s.value);
  return Value(std::move(o));
}

}  // namespace kivel::audio_probe
