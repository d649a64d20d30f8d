#pragma once
// The records that recur across the probe, discovery, wavetable and exemplar tools' answers,
// written as compact JSON text with their members in declared order (non-finite floats as
// null), and the media members a client turns into content: `_mcp_images`, a list of bare base64
// PNG strings, and `_mcp_audio`, a list of {data, mimeType} objects. Absent members are left
// out, never written as null. The writers cannot fail.
//
// Also here: the stand-alone live spec of a monitor tool set, which has no editing session.
//
// Threads: the calling tool's thread; only the monitor holder takes a lock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wavetable/analysis.hpp"

namespace kivel::frontier_builder {

// One audio attachment: the base64 text of a whole WAV or FLAC file and its MIME type.
struct McpAudioPayload {
  std::string data;
  std::string mime_type;  // "audio/wav" or "audio/flac"
  friend bool operator==(const McpAudioPayload&, const McpAudioPayload&) = default;
};

// The answer of the probe tools: the summary's members first, then a render's channel levels and
// notes, then the media the `format` asked for.
struct ProbeResult {
  audio_probe::ProbeSummary summary;
  std::optional<audio_probe::StereoLevels> stereo;  // written as `stereo`
  std::vector<std::string> notes;                   // written as `notes` when not empty
  std::optional<std::string> image_png_b64;  // written as `_mcp_images`: [png]
  std::optional<std::string> spectrogram;    // the image's caption
  std::optional<McpAudioPayload> audio;      // written as `_mcp_audio`: [payload]
  std::optional<std::string> audio_path;
  std::optional<std::string> audio_note;
};

void write_mcp_audio(const McpAudioPayload& audio, json::TextWriter& w);
// "stereo": {"left": {"peak", "rms"}, "right": {"peak", "rms"}, "left_minus_right_db"}, the level
// difference of the two RMS values, each floored at 1e-9 (-180 dB).
void write_field_stereo_levels(const audio_probe::StereoLevels& levels, json::TextWriter& w);
// "notes": [...], left out when there are none.
void write_field_render_notes(const std::vector<std::string>& notes, json::TextWriter& w);
void write_probe_result(const ProbeResult& result, json::TextWriter& w);
[[nodiscard]] std::string probe_result_text(const ProbeResult& result);

// One numeric argument of an op, tagged by `kind`.
struct OpArgDescription {
  enum class Kind : std::uint8_t { float_, int_, enum_ };
  Kind kind = Kind::float_;
  std::string name;
  double min = 0.0;  // float and int kinds; an int bound is an exact i32
  double max = 0.0;
  std::vector<std::string> allowed;  // enum kind
  std::string doc;
  friend bool operator==(const OpArgDescription&, const OpArgDescription&) = default;
};

// {kind, name, min, max, doc} (float, int) or {kind, name, allowed, doc} (enum).
void write_op_arg_description(const OpArgDescription& arg, json::TextWriter& w);

// One entry of the wavetable catalogue listing.
struct WavetableCatalogueEntry {
  std::string name;
  std::string category;
  std::string character;
  bool moving = false;
  friend bool operator==(const WavetableCatalogueEntry&, const WavetableCatalogueEntry&) = default;
};

void write_wavetable_catalogue_entry(const WavetableCatalogueEntry& entry, json::TextWriter& w);
// The analysis records are the wavetable library's own: {frames: [...], movement: {...}}.
void write_wavetable_analysis(const wavetable::TableAnalysis& analysis, json::TextWriter& w);
void write_wavetable_frame_analysis(const wavetable::FrameAnalysis& frame, json::TextWriter& w);
void write_wavetable_movement(const wavetable::TableMovement& movement, json::TextWriter& w);

// One entry of the exemplar listing.
struct ExemplarSummary {
  std::string name;
  ExemplarFamily family = ExemplarFamily::synth;
  std::vector<std::string> tags;
  std::string character;
  friend bool operator==(const ExemplarSummary&, const ExemplarSummary&) = default;
};

void write_exemplar_summary(const ExemplarSummary& summary, json::TextWriter& w);

// The answer of a refused edit: {"errors":[text]}.
void write_errors_answer(std::string_view text, json::TextWriter& w);

// The words the tools read from their arguments: a string, or an object whose single member's
// key is the word (its value null); anything else is refused, an unknown word with the message
// that lists the accepted words in order.
[[nodiscard]] inline json::Result<AudioFormat> audio_format_from_value(json::Value&& v) {
  return read_audio_format(std::move(v));
}
[[nodiscard]] inline json::Result<InspectWavetableFormat> inspect_wavetable_format_from_value(json::Value&& v) {
  return read_inspect_wavetable_format(std::move(v));
}
[[nodiscard]] inline json::Result<ExemplarFamily> exemplar_family_from_value(json::Value&& v) {
  return read_exemplar_family(std::move(v));
}
[[nodiscard]] inline json::Result<dsp_ir::BuiltinCycle> builtin_cycle_from_value(json::Value&& v) {
  return dsp_ir::read_builtin_cycle(std::move(v));
}
// "synth" or "fx".
[[nodiscard]] std::string_view exemplar_family_word(ExemplarFamily family) noexcept;

// The stand-alone spec of a tool set made for an instance without an editing session. Its lock
// is a plain one: a failure elsewhere while it was held does not stop later copies.
class MonitorSpecHolder {
public:
  explicit MonitorSpecHolder(spec::KivelSpec spec) : spec_(std::move(spec)) {}
  [[nodiscard]] spec::KivelSpec copy() const {
    std::lock_guard lock(mutex_);
    return spec_;
  }

private:
  mutable std::mutex mutex_;
  spec::KivelSpec spec_;
};

// A live-spec source over a holder of its own: every call answers a copy of `spec`. Copies of
// the source share the holder; the last one to go drops it.
[[nodiscard]] std::function<spec::KivelSpec()> monitor_live_spec_source(spec::KivelSpec spec);

}  // namespace kivel::frontier_builder
