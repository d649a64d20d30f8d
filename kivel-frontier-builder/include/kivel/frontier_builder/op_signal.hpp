#pragma once
// What an op's signal is, in four short words for the model: the domain it
// emits, what its audio inlet takes, what it holds while idle and what it does
// with DC. It is the `signal` member of every op description and listing.
//
//   lowpass_hz  {"emits":"audio","audio_inlet":"audio_only"}
//   note_hz     {"emits":"pitch","idle":"note_pitch"}
//   highpass_hz {"emits":"audio","audio_inlet":"audio_only","dc":"blocks"}

#include <optional>
#include <string>
#include <string_view>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/value.hpp"
#include "kivel/json/write.hpp"

namespace kivel::frontier_builder {

struct OpSignalInfo {
  std::string_view emits;                   // passthrough, audio, control, gate or pitch
  std::optional<std::string_view> audio_inlet;  // audio_only or any; none without an audio input
  std::optional<std::string> idle;          // 0, 1, note_pitch or the constant
  std::optional<std::string_view> dc;       // accumulates or blocks
  friend bool operator==(const OpSignalInfo&, const OpSignalInfo&) = default;
};

[[nodiscard]] OpSignalInfo describe_op_signal(const dsp_ir::OpSpec& op);

// One object, members in the order emits, audio_inlet, idle, dc; absent ones
// left out. W is json::TextWriter or json::ValueWriter.
template <class W>
void write_op_signal(const OpSignalInfo& info, W& w) {
  w.begin_object();
  w.key("emits");
  w.string(info.emits);
  if (info.audio_inlet) {
    w.key("audio_inlet");
    w.string(*info.audio_inlet);
  }
  if (info.idle) {
    w.key("idle");
    w.string(*info.idle);
  }
  if (info.dc) {
    w.key("dc");
    w.string(*info.dc);
  }
  w.end_object();
}

// The object as a value (members then in key order, as every value holds them).
[[nodiscard]] json::Value op_signal_value(const OpSignalInfo& info);

}  // namespace kivel::frontier_builder
