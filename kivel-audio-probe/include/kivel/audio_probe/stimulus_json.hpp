#pragma once
// The JSON forms of the stimuli: internally tagged by `kind`, as an object of the variant's fields
// or an array of the kind and the fields in declaration order. One record table per variant
// serves both forms. Readers check types and widths only; the renders apply the limits.

#include <optional>
#include <string_view>
#include <variant>

#include "kivel/audio_probe/audio_stimulus.hpp"
#include "kivel/audio_probe/stimulus.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"

namespace kivel::audio_probe {

// Either family, told apart by the payload (the MIDI family is tried first).
struct CompareStimulus {
  std::variant<MidiStimulus, AudioStimulus> value;
};

// Null gives none.
json::Result<std::optional<MidiStimulus>> midi_stimulus_from_value(json::Value&& v);
// Null is refused.
json::Result<AudioStimulus> audio_stimulus_from_value(json::Value&& v);
// Never given null (the caller turns it into none). A `kind` may be a variant index here.
json::Result<CompareStimulus> compare_stimulus_from_value(const json::Value& v);
json::Result<ClipNote> clip_note_from_value(json::Value&& v);
json::Result<std::vector<ClipNote>> read_clip_note_list(json::Value&& v);

// The variant number of a kind text, or the unknown-variant error.
json::Result<std::size_t> midi_stimulus_kind_from_str(std::string_view kind);
json::Result<std::size_t> audio_stimulus_kind_from_str(std::string_view kind);

// Every field written, defaults included; members in key order.
json::Value midi_stimulus_to_value(const MidiStimulus& stimulus);
json::Value audio_stimulus_to_value(const AudioStimulus& stimulus);
json::Value clip_note_to_value(const ClipNote& note);

}  // namespace kivel::audio_probe
