/*
 * Each record pairs a record() table, which parse_tool_input reads arguments with, and a
 * schema_type() that tool_input_schema turns into the published schema, so a changed field must
 * stay in step with both.
 */
#pragma once
// Input records of the structure tools: set_tempo, set_time_sig, add_track, remove_track.

#include <cstdint>
#include <optional>
#include <string>

#include "kivel/json/record.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::midi_studio {

struct SetTempoInput {
  double bpm = 0;
  static const json::Record<SetTempoInput>& record();
  static const schema::TypeInfo& schema_type();
};

struct SetTimeSigInput {
  std::uint8_t numerator = 0;
  std::uint8_t denominator = 0;
  static const json::Record<SetTimeSigInput>& record();
  static const schema::TypeInfo& schema_type();
};

struct AddTrackInput {
  std::string name;
  // Optional so that a channel left out stays distinct from an explicit channel 0.
  std::optional<std::uint8_t> channel;
  static const json::Record<AddTrackInput>& record();
  static const schema::TypeInfo& schema_type();
};

struct RemoveTrackInput {
  std::uint64_t track = 0;
  static const json::Record<RemoveTrackInput>& record();
  static const schema::TypeInfo& schema_type();
};

}  // namespace kivel::midi_studio
