/*
 * Parses the JSON arguments of the audio probe and reference tools into typed input structs. For
 * each tool a field table maps JSON names to struct members, a Record joins the table with a
 * policy for unknown fields, and a parse function hands both the record and the arguments to
 * json::parse_tool_input. A new argument therefore needs a row in the table, not new parsing code.
 * Failures come back as a string in the expected.
 */
#include "kivel/frontier_builder/probe_inputs.hpp"

#include "kivel/json/enum.hpp"
#include "kivel/json/read.hpp"

namespace kivel::frontier_builder {
namespace {

using json::field;
using json::Field;
using json::Result;
using json::Value;

// Wraps compare_stimulus_from_value for an optional member: JSON null becomes an empty optional,
// and an error from the inner reader is passed on unchanged.
Result<std::optional<audio_probe::CompareStimulus>> optional_compare_stimulus(Value&& v) {
  if (v.is_null()) return std::optional<audio_probe::CompareStimulus>{};
  auto r = audio_probe::compare_stimulus_from_value(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<audio_probe::CompareStimulus>(std::move(*r));
}

// The second template argument names a custom reader for the member; rows without one rely on the
// member's type. format goes through read_audio_format here and in most of the tables below.
constexpr Field<ReadAudioOutputInput> kReadAudioOutputFields[] = {
    field<&ReadAudioOutputInput::window_ms>("window_ms").optional(),
    field<&ReadAudioOutputInput::bins>("bins").optional(),
    field<&ReadAudioOutputInput::format, &read_audio_format>("format").defaulted(),
};
// stimulus is marked neither optional nor defaulted, in contrast to the notes table below, where
// it may be left out.
constexpr Field<RenderSignalInput> kRenderSignalFields[] = {
    field<&RenderSignalInput::stimulus, &audio_probe::audio_stimulus_from_value>("stimulus"),
    field<&RenderSignalInput::spec_id>("spec_id").optional(),
    field<&RenderSignalInput::bins>("bins").optional(),
    field<&RenderSignalInput::format, &read_audio_format>("format").defaulted(),
};
// stimulus and clip_preset can both be absent or both be present as far as this table goes; which
// one applies is for the code that uses the struct to settle.
constexpr Field<RenderNotesInput> kRenderNotesFields[] = {
    field<&RenderNotesInput::stimulus, &audio_probe::midi_stimulus_from_value>("stimulus").defaulted(),
    field<&RenderNotesInput::clip_preset>("clip_preset").optional(),
    field<&RenderNotesInput::octave>("octave").defaulted(),
    field<&RenderNotesInput::spec_id>("spec_id").optional(),
    field<&RenderNotesInput::bins>("bins").optional(),
    field<&RenderNotesInput::format, &read_audio_format>("format").defaulted(),
};
// Each field is optional, so parsing alone does not ensure that either path or wav_b64 was given.
// Code that takes the struct has to handle neither and both.
constexpr Field<LoadReferenceInput> kLoadReferenceFields[] = {
    field<&LoadReferenceInput::path>("path").optional(),
    field<&LoadReferenceInput::wav_b64>("wav_b64").optional(),
    field<&LoadReferenceInput::name>("name").optional(),
    field<&LoadReferenceInput::bins>("bins").optional(),
};
constexpr Field<AnalyzeReferenceInput> kAnalyzeReferenceFields[] = {
    field<&AnalyzeReferenceInput::name>("name").optional(),
    field<&AnalyzeReferenceInput::format, &read_audio_format>("format").defaulted(),
    field<&AnalyzeReferenceInput::bins>("bins").optional(),
};
// name is the one field here and is not optional, while the load, analyze and compare tables let
// it be omitted.
constexpr Field<DeleteReferenceInput> kDeleteReferenceFields[] = {
    field<&DeleteReferenceInput::name>("name"),
};
// Rows here are not interchangeable with those of the render tables: octave is optional rather
// than defaulted, and format is optional and read without read_audio_format.
constexpr Field<CompareInput> kCompareFields[] = {
    field<&CompareInput::name>("name").optional(),
    field<&CompareInput::spec_id>("spec_id").optional(),
    field<&CompareInput::stimulus, &optional_compare_stimulus>("stimulus").optional(),
    field<&CompareInput::clip_preset>("clip_preset").optional(),
    field<&CompareInput::octave>("octave").optional(),
    field<&CompareInput::format>("format").optional(),
    field<&CompareInput::bins>("bins").optional(),
};

}  // namespace

// Unknown fields are refused for the read and render tools, so a misspelt "bin" for "bins" fails
// the call.
const json::Record<ReadAudioOutputInput> kReadAudioOutputInputRecord{"ReadAudioOutputInput", kReadAudioOutputFields,
                                                                     json::UnknownFields::refuse};
const json::Record<RenderSignalInput> kRenderSignalInputRecord{"RenderSignalInput", kRenderSignalFields,
                                                               json::UnknownFields::refuse};
const json::Record<RenderNotesInput> kRenderNotesInputRecord{"RenderNotesInput", kRenderNotesFields,
                                                             json::UnknownFields::refuse};
// The reference and compare tools skip unknown fields instead: the same misspelt "bin" is ignored
// and bins stays unset.
const json::Record<LoadReferenceInput> kLoadReferenceInputRecord{"LoadReferenceInput", kLoadReferenceFields,
                                                                 json::UnknownFields::skip};
const json::Record<AnalyzeReferenceInput> kAnalyzeReferenceInputRecord{"AnalyzeReferenceInput", kAnalyzeReferenceFields,
                                                                       json::UnknownFields::skip};
const json::Record<DeleteReferenceInput> kDeleteReferenceInputRecord{"DeleteReferenceInput", kDeleteReferenceFields,
                                                                     json::UnknownFields::skip};
const json::Record<CompareInput> kCompareInputRecord{"CompareInput", kCompareFields, json::UnknownFields::skip};

// This and the parse functions below take the arguments by value and move them into the parser, so
// a caller that still needs its JSON must pass a copy.
std::expected<ReadAudioOutputInput, std::string> parse_read_audio_output_input(Value arguments,
                                                                               std::string_view tool) {
  return json::parse_tool_input(kReadAudioOutputInputRecord, std::move(arguments), tool);
}
std::expected<RenderSignalInput, std::string> parse_render_signal_input(Value arguments, std::string_view tool) {
  return json::parse_tool_input(kRenderSignalInputRecord, std::move(arguments), tool);
}
std::expected<RenderNotesInput, std::string> parse_render_notes_input(Value arguments, std::string_view tool) {
  return json::parse_tool_input(kRenderNotesInputRecord, std::move(arguments), tool);
}
std::expected<LoadReferenceInput, std::string> parse_load_reference_input(Value arguments,
                                                                          std::string_view tool) {
  return json::parse_tool_input(kLoadReferenceInputRecord, std::move(arguments), tool);
}
std::expected<AnalyzeReferenceInput, std::string> parse_analyze_reference_input(Value arguments,
                                                                                std::string_view tool) {
  return json::parse_tool_input(kAnalyzeReferenceInputRecord, std::move(arguments), tool);
}
std::expected<DeleteReferenceInput, std::string> parse_delete_reference_input(Value arguments,
                                                                              std::string_view tool) {
  return json::parse_tool_input(kDeleteReferenceInputRecord, std::move(arguments), tool);
}
std::expected<CompareInput, std::string> parse_compare_input(Value arguments, std::string_view tool) {
  return json::parse_tool_input(kCompareInputRecord, std::move(arguments), tool);
}

}  // namespace kivel::frontier_builder
