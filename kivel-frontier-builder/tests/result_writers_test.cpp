#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/result_writers.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/json/parse.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::json::TextWriter;
using kivel::json::Value;

template <class Record, class Writer>
std::string text_of(const Record& r, Writer write) {
  std::string out;
  TextWriter w(out);
  write(r, w);
  return out;
}

Value parse(const std::string& text) { return *kivel::json::parse(text); }

ProbeResult small_result() {
  ProbeResult r;
  r.summary.sample_rate = 48000;
  r.summary.num_samples = 4;
  r.summary.duration_ms = 0;
  r.summary.tap = "t";
  return r;
}

TEST(ProbeResultWriter, MediaMembersFollowTheSummaryOnlyWhenPresent) {
  ProbeResult r = small_result();
  const std::string summary_only = probe_result_text(r);
  // Exactly the summary's own text: no media member, not even as null.
  EXPECT_EQ(summary_only, kivel::audio_probe::probe_summary_text(r.summary));
  EXPECT_EQ(summary_only.find("null"), std::string::npos);

  r.image_png_b64 = "iVBO";
  r.spectrogram = "caption";
  const std::string image = probe_result_text(r);
  const std::string tail = R"(,"_mcp_images":["iVBO"],"spectrogram":"caption"})";
  ASSERT_GE(image.size(), tail.size());
  EXPECT_EQ(image.substr(image.size() - tail.size()), tail);
  EXPECT_EQ(image.substr(0, summary_only.size() - 1), summary_only.substr(0, summary_only.size() - 1));

  ProbeResult a = small_result();
  a.audio = McpAudioPayload{"UklG", "audio/wav"};
  const std::string audio = probe_result_text(a);
  EXPECT_NE(audio.find(R"(,"_mcp_audio":[{"data":"UklG","mimeType":"audio/wav"}]})"), std::string::npos) << audio;
  EXPECT_EQ(audio.find("audio_path"), std::string::npos);

  a.audio_path = "/tmp/x.flac";
  a.audio_note = "fell back to WAV";
  const std::string full = probe_result_text(a);
  EXPECT_NE(full.find(R"("}],"audio_path":"/tmp/x.flac","audio_note":"fell back to WAV"})"), std::string::npos)
      << full;
  EXPECT_TRUE(kivel::json::parse(full));
}

TEST(OpArgDescriptionWriter, EachKindWithItsMembers) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    OpArgDescription arg;
    const char* text;
  } cases[] = {
      {{OpArgDescription::Kind::float_, "gain", 0.0, inf, {}, "Gain."},
       R"({"kind":"float","name":"gain","min":0.0,"max":null,"doc":"Gain."})"},
      {{OpArgDescription::Kind::int_, "semis", -24.0, 24.0, {}, ""},
       R"({"kind":"int","name":"semis","min":-24,"max":24,"doc":""})"},
      {{OpArgDescription::Kind::enum_, "mode", 0.0, 0.0, {"a", "b"}, "Mode."},
       R"({"kind":"enum","name":"mode","allowed":["a","b"],"doc":"Mode."})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.arg, write_op_arg_description), c.text);
}

TEST(CatalogueWriters, WavetableAndExemplarEntries) {
  EXPECT_EQ(text_of(WavetableCatalogueEntry{"basic_saw", "Analog", "Bright.", true}, write_wavetable_catalogue_entry),
            R"({"name":"basic_saw","category":"Analog","character":"Bright.","moving":true})");
  EXPECT_EQ(text_of(ExemplarSummary{"Grit", ExemplarFamily::fx, {"drive", "warm"}, "Crunch."}, write_exemplar_summary),
            R"({"name":"Grit","family":"fx","tags":["drive","warm"],"character":"Crunch."})");
  EXPECT_EQ(text_of(ExemplarSummary{"Pad", ExemplarFamily::synth, {}, ""}, write_exemplar_summary),
            R"({"name":"Pad","family":"synth","tags":[],"character":""})");

  kivel::wavetable::TableAnalysis analysis;
  kivel::wavetable::FrameAnalysis frame;
  frame.harmonics = {1.0f, std::nanf(""), 0.5f};
  analysis.frames.push_back(frame);
  const std::string text = text_of(analysis, write_wavetable_analysis);
  EXPECT_NE(text.find(R"("harmonics":[1.0,null,0.5])"), std::string::npos) << text;
  EXPECT_EQ(text.rfind(R"({"frames":[{"position":0.0,"dc":)", 0), 0u) << text;
  EXPECT_NE(text.find(R"(],"movement":{"centroid_min":)"), std::string::npos) << text;
}

TEST(ErrorsAnswer, OneTextInAList) {
  EXPECT_EQ(errors_to_json_string("node n3 doesn't exist"), R"({"errors":["node n3 doesn't exist"]})");
  EXPECT_EQ(errors_to_json_string("a \"q\""), R"({"errors":["a \"q\""]})");
}

TEST(WordReaders, StringOrSingleKeyObject) {
  EXPECT_EQ(audio_format_from_value(parse(R"({"flac":null})")), AudioFormat::flac);
  EXPECT_EQ(audio_format_from_value(parse(R"("pcm")")), AudioFormat::pcm);
  EXPECT_EQ(audio_format_from_value(parse(R"("mp3")")).error().message(),
            "unknown variant `mp3`, expected one of `summary`, `spectrogram`, `wav`, `flac`, `pcm`");
  EXPECT_EQ(inspect_wavetable_format_from_value(parse(R"("panel")")), InspectWavetableFormat::panel);
  EXPECT_EQ(exemplar_family_from_value(parse(R"({"fx":null})")), ExemplarFamily::fx);
  EXPECT_EQ(exemplar_family_from_value(parse("3")).error().message(), "invalid type: integer `3`, expected string or map");
  EXPECT_EQ(builtin_cycle_from_value(parse(R"("soft_saw")")), kivel::dsp_ir::BuiltinCycle::SoftSaw);
  EXPECT_EQ(builtin_cycle_from_value(parse(R"("ramp")")).error().message(),
            "unknown variant `ramp`, expected one of `sine`, `saw`, `square`, `pulse`, `triangle`, `soft_saw`");
}

// The render inputs refuse every other member name and list theirs in order.
TEST(WordReaders, RenderInputMemberNames) {
  EXPECT_EQ(parse_render_signal_input(parse(R"({"gain":1})"), "render_test_signal").error(),
            "render_test_signal: invalid input — unknown field `gain`, expected one of `stimulus`, `spec_id`, `bins`, "
            "`format`");
  EXPECT_EQ(parse_render_notes_input(parse(R"({"gain":1})"), "render_test_notes").error(),
            "render_test_notes: invalid input — unknown field `gain`, expected one of `stimulus`, `clip_preset`, "
            "`octave`, `spec_id`, `bins`, `format`");
}

TEST(MonitorSpec, EveryCallCopiesTheHeldSpec) {
  kivel::spec::KivelSpec held;
  held.identity.name = "Template";
  auto source = monitor_live_spec_source(held);
  kivel::spec::KivelSpec first = source();
  first.identity.name = "changed";
  EXPECT_EQ(source().identity.name, "Template");
  // Copies share the one holder and may be called from several threads.
  auto copy = source;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) EXPECT_EQ(copy().identity.name, "Template");
  });
  for (int i = 0; i < 100; ++i) EXPECT_EQ(source().identity.name, "Template");
  other.join();
}

}  // namespace
