/*
 * Writes tool results as JSON through a TextWriter. Functions named write_field_ add a key and its
 * value to an object the caller has already opened, while the others write a complete value.
 * probe_result_text is the way in for a whole probe result: it sizes a string and lets
 * write_probe_result fill it, which in turn calls the stereo, notes and audio writers. At the end,
 * monitor_live_spec_source wraps a fixed spec as a callable.
 */
#include "kivel/frontier_builder/result_writers.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::frontier_builder {

void write_mcp_audio(const McpAudioPayload& audio, json::TextWriter& w) {
  w.begin_object();
  w.key("data");
  w.string(audio.data);
  w.key("mimeType");
  w.string(audio.mime_type);
  w.end_object();
}

void write_field_stereo_levels(const audio_probe::StereoLevels& levels, json::TextWriter& w) {
  const auto channel = [&w](std::string_view name, const audio_probe::ChannelLevel& c) {
    w.key(name);
    w.begin_object();
    w.key("peak");
    w.f32(c.peak);
    w.key("rms");
    w.f32(c.rms);
    w.end_object();
  };
  w.key("stereo");
  w.begin_object();
  channel("left", levels.left);
  channel("right", levels.right);
  w.key("left_minus_right_db");
  // The floor of 1e-9 stands for -180 dB and keeps log10 away from zero, whose result would be
  // infinite. Left 0.5 and right 0.25 give about 6.02; two silent channels give 0.
  w.f32(20.0f * std::log10(std::max(levels.left.rms, 1e-9f)) - 20.0f * std::log10(std::max(levels.right.rms, 1e-9f)));
  w.end_object();
}

void write_field_render_notes(const std::vector<std::string>& notes, json::TextWriter& w) {
  // An empty list writes no key at all, rather than an empty array.
  if (notes.empty()) return;
  w.key("notes");
  w.begin_array();
  for (const std::string& note : notes) w.string(note);
  w.end_array();
}

void write_probe_result(const ProbeResult& r, json::TextWriter& w) {
  w.begin_object();
  // The summary's members go into this object, sharing its comma state.
  audio_probe::write_probe_summary_fields(r.summary, w);
  if (r.stereo) write_field_stereo_levels(*r.stereo, w);
  write_field_render_notes(r.notes, w);
  // Unset attachments leave their key out. A set image or audio clip is wrapped in an array of
  // one.
  if (r.image_png_b64) {
    w.key("_mcp_images");
    w.begin_array();
    w.string(*r.image_png_b64);
    w.end_array();
  }
  if (r.spectrogram) {
    w.key("spectrogram");
    w.string(*r.spectrogram);
  }
  if (r.audio) {
    w.key("_mcp_audio");
    w.begin_array();
    write_mcp_audio(*r.audio, w);
    w.end_array();
  }
  if (r.audio_path) {
    w.key("audio_path");
    w.string(*r.audio_path);
  }
  if (r.audio_note) {
    w.key("audio_note");
    w.string(*r.audio_note);
  }
  w.end_object();
}

std::string probe_result_text(const ProbeResult& result) {
  std::string out;
  // The attachments' base64 texts are most of the text: room for them at once, not by doubling.
  out.reserve(4096 + (result.audio ? result.audio->data.size() : 0) +
              (result.image_png_b64 ? result.image_png_b64->size() : 0));
  // The writer appends to out by reference, so the text is complete once write_probe_result
  // returns.
  json::TextWriter w(out);
  write_probe_result(result, w);
  return out;
}

void write_op_arg_description(const OpArgDescription& a, json::TextWriter& w) {
  w.begin_object();
  w.key("kind");
  // Each case writes kind first and then name; doc follows for all kinds after the switch.
  switch (a.kind) {
    case OpArgDescription::Kind::float_:
      w.string("float");
      w.key("name");
      w.string(a.name);
      w.key("min");
      w.f64(a.min);
      w.key("max");
      w.f64(a.max);
      break;
    case OpArgDescription::Kind::int_:
      w.string("int");
      w.key("name");
      w.string(a.name);
      // Catalogue int bounds are exact i32 values held as doubles.
      w.key("min");
      // Converting an infinite or NaN double to an integer is undefined in C++, so such a bound is
      // written as 0.
      w.i64(std::isfinite(a.min) ? static_cast<std::int64_t>(a.min) : 0);
      w.key("max");
      w.i64(std::isfinite(a.max) ? static_cast<std::int64_t>(a.max) : 0);
      break;
    // An enum lists its allowed words and writes no min or max.
    case OpArgDescription::Kind::enum_:
      w.string("enum");
      w.key("name");
      w.string(a.name);
      w.key("allowed");
      w.begin_array();
      for (const std::string& word : a.allowed) w.string(word);
      w.end_array();
      break;
  }
  w.key("doc");
  w.string(a.doc);
  w.end_object();
}

void write_wavetable_catalogue_entry(const WavetableCatalogueEntry& e, json::TextWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(e.name);
  w.key("category");
  w.string(e.category);
  w.key("character");
  w.string(e.character);
  w.key("moving");
  w.boolean(e.moving);
  w.end_object();
}

// This and the next two forward to the wavetable writers, swapping the arguments so that callers
// here pass the value first and the writer second.
void write_wavetable_analysis(const wavetable::TableAnalysis& analysis, json::TextWriter& w) {
  wavetable::write_table_analysis(w, analysis);
}
void write_wavetable_frame_analysis(const wavetable::FrameAnalysis& frame, json::TextWriter& w) {
  wavetable::write_frame_analysis(w, frame);
}
void write_wavetable_movement(const wavetable::TableMovement& movement, json::TextWriter& w) {
  wavetable::write_table_movement(w, movement);
}

std::string_view exemplar_family_word(ExemplarFamily family) noexcept {
  // A value outside the enum's words falls back to the first word instead of indexing past the
  // table.
  return kExemplarFamilyWords[static_cast<std::size_t>(family) < kExemplarFamilyWords.size()
                                  ? static_cast<std::size_t>(family)
                                  : 0];
}

void write_exemplar_summary(const ExemplarSummary& s, json::TextWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(s.name);
  w.key("family");
  w.string(exemplar_family_word(s.family));
  w.key("tags");
  w.begin_array();
  for (const std::string& tag : s.tags) w.string(tag);
  w.end_array();
  w.key("character");
  w.string(s.character);
  w.end_object();
}

// Wraps one text as a list of one: "no spec" becomes {"errors":["no spec"]}.
void write_errors_answer(std::string_view text, json::TextWriter& w) {
  w.begin_object();
  w.key("errors");
  w.begin_array();
  w.string(text);
  w.end_array();
  w.end_object();
}

// Copies of the returned function share one const holder, which lives until the last of them is
// gone. Each call returns a spec of its own, so changing it does not affect later calls.
std::function<spec::KivelSpec()> monitor_live_spec_source(spec::KivelSpec spec) {
  auto holder = std::make_shared<const MonitorSpecHolder>(std::move(spec));
  return [holder] { return holder->copy(); };
}

}  // namespace kivel::frontier_builder
