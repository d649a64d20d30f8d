#pragma once
// The published schemas of the stimuli: one body per type for the schema generator. Clients
// read the variant and field texts, so they are the records' documentation, character for
// character. `MidiStimulus`, `AudioStimulus` and `ClipNote` are named types (written under
// "definitions" or in place, as the generator's settings say); `CompareStimulus` is either one.

#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::audio_probe {

json::Value midi_stimulus_schema_body(schema::Generator& g);
json::Value audio_stimulus_schema_body(schema::Generator& g);
json::Value clip_note_schema_body(schema::Generator& g);
json::Value compare_stimulus_schema_body(schema::Generator& g);

inline constexpr schema::TypeInfo kMidiStimulusSchema{"MidiStimulus", "kivel_audio_probe::stimulus::MidiStimulus",
                                                      schema::TypeInfo::Kind::named, &midi_stimulus_schema_body};
inline constexpr schema::TypeInfo kAudioStimulusSchema{"AudioStimulus", "kivel_audio_probe::stimulus::AudioStimulus",
                                                       schema::TypeInfo::Kind::named, &audio_stimulus_schema_body};
inline constexpr schema::TypeInfo kClipNoteSchema{"ClipNote", "kivel_audio_probe::stimulus::ClipNote",
                                                  schema::TypeInfo::Kind::named, &clip_note_schema_body};
inline constexpr schema::TypeInfo kCompareStimulusSchema{
    "CompareStimulus", "kivel_audio_probe::stimulus::CompareStimulus", schema::TypeInfo::Kind::named,
    &compare_stimulus_schema_body};

constexpr std::string_view midi_stimulus_schema_name() noexcept { return kMidiStimulusSchema.name; }
constexpr std::string_view audio_stimulus_schema_name() noexcept { return kAudioStimulusSchema.name; }
constexpr std::string_view clip_note_schema_name() noexcept { return kClipNoteSchema.name; }

}  // namespace kivel::audio_probe
