/*
 * Turns a tool call's JSON arguments into typed structs, one struct, record and parse function per
 * tool. A parse function takes the arguments and the tool's name and answers either the filled
 * struct or a refusal text. Members left optional keep "not given" apart from any value, so
 * defaults and rules that span several members are settled afterwards by helpers such as
 * probe_bins, resolve_render_spec and resolve_note_stimulus.
 */
#pragma once
// The inputs of the probe, render and reference tools, and the output-format enumeration four of
// them carry. Each tool replaces null arguments with {} before its parse entry reads them.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kivel/audio_probe/stimulus_json.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"

namespace kivel::frontier_builder {

struct ReadAudioOutputInput {
  std::optional<std::uint32_t> window_ms;
  // Kept at 64 bits and unchecked here; probe_bins holds it to the limit, so 5000 is refused
  // there, 0 passes, and an unset value can take the default of 64.
  std::optional<std::uint64_t> bins;
  AudioFormat format = AudioFormat::summary;
};

struct RenderSignalInput {
  audio_probe::AudioStimulus stimulus;
  // Unset selects the live spec in resolve_render_spec; a given id must exist in the store.
  std::optional<std::string> spec_id;
  std::optional<std::uint64_t> bins;
  AudioFormat format = AudioFormat::summary;
};

struct RenderNotesInput {
  // Optional because clip_preset can replace it: resolve_note_stimulus prefers the preset when
  // both are given and refuses when neither is.
  std::optional<audio_probe::MidiStimulus> stimulus;
  std::optional<std::string> clip_preset;
  std::int32_t octave = 0;
  std::optional<std::string> spec_id;
  std::optional<std::uint64_t> bins;
  AudioFormat format = AudioFormat::summary;
};

struct LoadReferenceInput {
  std::optional<std::string> path;
  std::optional<std::string> wav_b64;
  std::optional<std::string> name;
  std::optional<std::uint64_t> bins;
};

struct AnalyzeReferenceInput {
  // Unset means the reference called "current" when lookup_reference resolves it.
  std::optional<std::string> name;
  AudioFormat format = AudioFormat::summary;
  std::optional<std::uint64_t> bins;
};

struct DeleteReferenceInput {
  // Not optional, unlike the name in AnalyzeReferenceInput, so the struct has no unset state that
  // could fall back to "current".
  std::string name;
};

struct CompareInput {
  std::optional<std::string> name;
  std::optional<std::string> spec_id;
  std::optional<audio_probe::CompareStimulus> stimulus;
  std::optional<std::string> clip_preset;
  // Optional here, while RenderNotesInput defaults to 0, so an omitted octave stays
  // distinguishable from an explicit 0.
  std::optional<std::int32_t> octave;
  std::optional<std::string> format;  // free text: the tool interprets it
  std::optional<std::uint64_t> bins;
};

extern const json::Record<ReadAudioOutputInput> kReadAudioOutputInputRecord;
extern const json::Record<RenderSignalInput> kRenderSignalInputRecord;
extern const json::Record<RenderNotesInput> kRenderNotesInputRecord;
extern const json::Record<LoadReferenceInput> kLoadReferenceInputRecord;
extern const json::Record<AnalyzeReferenceInput> kAnalyzeReferenceInputRecord;
extern const json::Record<DeleteReferenceInput> kDeleteReferenceInputRecord;
extern const json::Record<CompareInput> kCompareInputRecord;

// The arguments are taken by value, so a caller that still needs them must pass a copy rather than
// move.
std::expected<ReadAudioOutputInput, std::string> parse_read_audio_output_input(json::Value arguments,
                                                                               std::string_view tool);
std::expected<RenderSignalInput, std::string> parse_render_signal_input(json::Value arguments,
                                                                        std::string_view tool);
std::expected<RenderNotesInput, std::string> parse_render_notes_input(json::Value arguments,
                                                                      std::string_view tool);
std::expected<LoadReferenceInput, std::string> parse_load_reference_input(json::Value arguments,
                                                                          std::string_view tool);
std::expected<AnalyzeReferenceInput, std::string> parse_analyze_reference_input(json::Value arguments,
                                                                                std::string_view tool);
std::expected<DeleteReferenceInput, std::string> parse_delete_reference_input(json::Value arguments,
                                                                              std::string_view tool);
std::expected<CompareInput, std::string> parse_compare_input(json::Value arguments, std::string_view tool);

}  // namespace kivel::frontier_builder
