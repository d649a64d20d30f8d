/*
 * Runs the probe tools end to end, from JSON arguments to the JSON answer, and checks the figures,
 * notes and attached media in it. The live capture tool reads a fixed tap of prepared samples; the
 * render tools play a stimulus through the live spec or through one put into a shared store and
 * named by `spec_id`. Several tests build a graph, insert its spec, render it and hold the answer
 * against numbers worked out separately. Others follow the answer onward: into the written audio
 * files, through the graph editing tools, or into outside programs that read the media.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>

#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/stimulus_json.hpp"
#include "kivel/frontier_builder/discovery_tools.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include <fmt/format.h>
#include "kivel/json/base64.hpp"
#include "sound_fixtures.hpp"

namespace kivel::frontier_builder {
namespace {

using namespace testing;

// Builds the live capture tool over a tap that hands out these samples, so a test sets the signal,
// the rate and the label reported as `tap`.
std::unique_ptr<Tool> reader(std::vector<float> samples, float rate, std::string label = "main out") {
  return make_read_audio_output_tool(
      context_with(std::make_shared<FixedTap>(std::move(samples), rate, std::move(label)), effect_spec()));
}

// Binary mode keeps the bytes as written, which the comparison with the base64 payload needs. A
// file that cannot be opened gives an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ReadAudioOutput, WindowIsCappedByTheRingAndTheRateIsAtLeastOne) {
  auto tool = reader(sine(20000, 440.0f, 48000.0f), 48000.0f);
  // 5000 ms at 48 kHz asks for 240000 samples and the tap was given 20000, yet 4096 come back: the
  // window is cut to the ring, not refused.
  const json::Value big = answer(*tool, R"({"window_ms":5000})");
  EXPECT_EQ(at(big, "num_samples").as_f64(), 4096.0);
  // 4096 / 48000 s is 85.33 ms, reported as whole milliseconds.
  EXPECT_EQ(at(big, "duration_ms").as_f64(), 85.0);
  EXPECT_EQ(at(big, "sample_rate").as_f64(), 48000.0);
  EXPECT_EQ(str(big, "tap"), "main out");
  EXPECT_EQ(at(answer(*tool, R"({"window_ms":0})"), "num_samples").as_f64(), 0.0);
  // 500 ms by default: more than the ring holds.
  EXPECT_EQ(at(answer(*tool, "{}"), "num_samples").as_f64(), 4096.0);
  // A window shorter than the ring is kept exactly: 10 ms at 48 samples per ms is 480.
  EXPECT_EQ(at(answer(*tool, R"({"window_ms":10})"), "num_samples").as_f64(), 480.0);

  // Zero, negative and NaN rates all have to end up as 1 Hz. NaN is in the list because it
  // compares false with everything, so a plain `rate < 1` test would let it pass.
  for (float rate : {0.0f, -5.0f, std::nanf("")}) {
    auto slow = reader(std::vector<float>(10, 0.1f), rate);
    const json::Value v = answer(*slow, "{}");
    EXPECT_EQ(at(v, "sample_rate").as_f64(), 1.0) << rate;
    EXPECT_EQ(at(v, "num_samples").as_f64(), 0.0) << rate;  // 0.5 s at 1 Hz: no whole sample
  }
}

TEST(ReadAudioOutput, PlainSummaryForEmptyAndNullArgumentsAndSilence) {
  auto tool = reader(std::vector<float>(8000, 0.0f), 48000.0f);
  // The empty array is the positional form with each field left out, so it has to answer like the
  // empty object.
  for (const char* a : {"{}", "null", "[]"}) {
    const json::Value v = answer(*tool, a);
    EXPECT_EQ(arr(at(v, "spectrum"), "bin_hz").size(), 64U) << a;
    for (const char* key : {"_mcp_images", "_mcp_audio", "pcm_f32_b64", "idle_peak", "audio_path"}) {
      EXPECT_FALSE(has(v, key)) << a << " " << key;
    }
    // Silence makes the crest factor and the centroid a division of zero by zero, and a level in
    // dB a logarithm of zero. The answer must hold plain zeros for them, not NaN or infinity.
    for (const char* s : {"peak", "rms", "crest_factor_db", "spectral_centroid_hz", "spectral_rolloff_85_hz"}) {
      EXPECT_EQ(at(at(v, "scalars"), s).as_f64(), 0.0) << s;
    }
    for (const json::Value& level : arr(at(v, "spectrum"), "bin_db_0_1")) EXPECT_EQ(level.as_f64(), 0.0);
  }
  EXPECT_EQ(arr(at(answer(*tool, R"({"bins":0})"), "spectrum"), "bin_hz").size(), 0U);
  // The limit is inclusive: 4096 bins are served and 4097 are refused with the number asked. Zero
  // bins is a valid request for an empty spectrum.
  EXPECT_EQ(arr(at(answer(*tool, R"({"bins":4096})"), "spectrum"), "bin_hz").size(), 4096U);
  EXPECT_EQ(error_of(*tool, R"({"bins":4097})"), "bins 4097 is above the limit of 4096");
  EXPECT_EQ(error_of(*tool, R"({"windows":1})"),
            "read_audio_output: invalid input — unknown field `windows`, expected one of `window_ms`, `bins`, `format`");
}

TEST(ReadAudioOutput, FormatsAttachWhatTheyName) {
  auto tool = reader(sine(4096, 1000.0f, 48000.0f), 48000.0f);
  const json::Value pcm = answer(*tool, R"({"format":"pcm","window_ms":10})");
  const auto bytes = json::base64_decode(str(pcm, "pcm_f32_b64"));
  ASSERT_TRUE(bytes);
  // 480 samples of four bytes each: the samples travel as 32-bit floats.
  EXPECT_EQ(bytes->size(), 480U * 4);
  EXPECT_EQ(str(pcm, "pcm_layout"), "mono_f32");
  // Each format brings its own attachment and none of the others, so an answer does not grow by
  // media nobody asked for.
  EXPECT_FALSE(has(pcm, "_mcp_audio") || has(pcm, "_mcp_images"));

  const json::Value spec = answer(*tool, R"({"format":"spectrogram"})");
  ASSERT_EQ(arr(spec, "_mcp_images").size(), 1U);
  // rfind with position 0 is a prefix test: it can match at the very start or not at all.
  EXPECT_EQ(str(spec, "spectrogram").rfind("spectrogram axes", 0), 0U);
  EXPECT_FALSE(has(spec, "_mcp_audio") || has(spec, "audio_path") || has(spec, "pcm_f32_b64"));

  const json::Value wav = answer(*tool, R"({"format":"wav"})");
  ASSERT_EQ(arr(wav, "_mcp_audio").size(), 1U);
  const json::Value& payload = (arr(wav, "_mcp_audio"))[0];
  EXPECT_EQ(str(payload, "mimeType"), "audio/wav");
  const std::string path = str(wav, "audio_path");
  EXPECT_EQ(path.substr(path.size() - 4), ".wav");
  // The file has to land under the temporary home set up for the tests, not in the home of whoever
  // runs them.
  EXPECT_EQ(path.find(HomeEnvironment::home->path.string()), 0U) << path;
  const auto data = json::base64_decode(str(payload, "data"));
  ASSERT_TRUE(data);
  // The attachment and the file on disk are the same bytes, so a client may use either one.
  EXPECT_EQ(std::string(data->begin(), data->end()), slurp(path));
  EXPECT_FALSE(has(wav, "audio_note"));

  const json::Value flac = answer(*tool, R"({"format":"flac"})");
  EXPECT_EQ(str((arr(flac, "_mcp_audio"))[0], "mimeType"), "audio/flac");
  // A FLAC stream opens with the four bytes fLaC, so this looks at the content and not just at the
  // extension.
  EXPECT_EQ(slurp(str(flac, "audio_path")).substr(0, 4), "fLaC");
}

TEST(ReadAudioOutput, AFailingFlacEncoderSendsWavWithANote) {
  // No FLAC stream carries a rate above 1048575 Hz.
  auto tool = reader(sine(4096, 1000.0f, 2.0e6f), 2.0e6f);
  // The MIME type, the file extension and the note have to change together; a WAV body still
  // labelled as FLAC would mislead whoever opens it.
  const json::Value v = answer(*tool, R"({"format":"flac"})");
  EXPECT_EQ(str((arr(v, "_mcp_audio"))[0], "mimeType"), "audio/wav");
  const std::string path = str(v, "audio_path");
  EXPECT_EQ(path.substr(path.size() - 4), ".wav");
  // The encoder's own reason stands between the two fixed parts and is not compared, so its
  // wording is free to change.
  const std::string note = str(v, "audio_note");
  EXPECT_EQ(note.rfind("FLAC encoding failed (", 0), 0U) << note;
  EXPECT_NE(note.find("); returned WAV instead."), std::string::npos) << note;
}

// Gives each test a fresh store holding one effect and one synth, and the two render tools over
// that store. Without a `spec_id` the signal tool renders the live effect and the notes tool the
// live synth. Members are initialised in the order they are declared, so the tap and the store
// must stay above the ids and the tools that use them.
class RenderTools : public ::testing::Test {
protected:
  // The tap holds no samples, so whatever sound and length the answers report must come from the
  // render itself.
  std::shared_ptr<FixedTap> tap = std::make_shared<FixedTap>(std::vector<float>{}, 48000.0f, "tap");
  SharedSpecStore store = new_shared_spec_store();
  std::string effect_id = (*store->lock())->insert(effect_spec());
  std::string synth_id = (*store->lock())->insert(spec::default_synth_spec("Keys"));
  std::unique_ptr<Tool> signal = make_render_test_signal_tool(context_with(tap, effect_spec()), store);
  std::unique_ptr<Tool> notes = make_render_test_notes_tool(context_with(tap, spec::default_synth_spec("Live")), store);
};

TEST_F(RenderTools, SignalTapsAndTheContentAddressedCache) {
  const json::Value live = answer(*signal, R"({"stimulus":{"kind":"sine_tone","freq_hz":440,"duration_ms":200}})");
  EXPECT_EQ(str(live, "tap"), "render:effect:live");
  // The lowpass rings on for a moment after the tone stops.
  EXPECT_GE(at(live, "num_samples").as_f64(), 9600.0);
  // 200 ms at 48 kHz is 9600 samples; the tail may add less than 480 more, that is 10 ms.
  EXPECT_LT(at(live, "num_samples").as_f64(), 9600.0 + 480.0);
  ASSERT_EQ(arr(live, "notes").size(), 2U);
  EXPECT_TRUE(arr(live, "notes")[0].if_string()->starts_with("tail: "));
  EXPECT_EQ(*arr(live, "notes")[1].if_string(),
            "levels: the summary and the attached audio are the mid (left + right) / 2 of the stereo render, the same "
            "mono read_audio_output captures live, so the two compare as they stand; `stereo` gives each channel");
  EXPECT_GT(at(at(live, "scalars"), "rms").as_f64(), 0.1);
  EXPECT_FALSE(has(live, "idle_peak"));
  // The wav format makes the tool write a file, whose path and inode can then be compared between
  // two identical calls.
  const std::string call = R"({"stimulus":{"kind":"sine_tone","freq_hz":440,"duration_ms":200},"spec_id":")" +
                           effect_id + R"(","format":"wav"})";
  const json::Value first = answer(*signal, call);
  EXPECT_EQ(str(first, "tap"), "render:effect:" + effect_id);
  const std::string path = str(first, "audio_path");
  struct stat written{};
  ::stat(path.c_str(), &written);
  // An equal path alone would also be seen if the file had been replaced under its old name, hence
  // the inode check below.
  EXPECT_EQ(str(answer(*signal, call), "audio_path"), path);
  struct stat again{};
  ::stat(path.c_str(), &again);
  EXPECT_EQ(again.st_ino, written.st_ino);  // the same file, not written again
}

// A file cannot hold what passes full scale: the answer says the render clips and gives its float peak.
TEST_F(RenderTools, AClippedRenderSaysSoWithItsFloatPeak) {
  // The tone peaks at -6 dB, about 0.501, and 12 dB of gain multiplies it by about 3.98. The float
  // peak is then near 1.995, well past the 1.0 that a fixed-point file can hold.
  node_graph::NodeGraph g;
  const node_graph::NodeId loud = *g.add_node("gain_db", {{"gain_db", 12.0}}, {});
  g.connect(node_graph::Source::graph_input(), loud, node_graph::Inlet::audio());
  g.output = loud;
  const std::string id = (*store->lock())->insert(spec::spec_from_dsp_graph("Loud", spec::KivelFamily::utility, std::move(g)));
  const std::string tone = R"({"stimulus":{"kind":"sine_tone","freq_hz":440,"duration_ms":200,"level_db":-6},"format":"wav","spec_id":")";
  const json::Value clipped = answer(*signal, tone + id + "\"}");
  const double peak = at(at(clipped, "scalars"), "peak").as_f64();
  EXPECT_GT(peak, 1.9);
  // The note is rebuilt from the peak in the same answer, so the text and the scalar must agree to
  // three decimals. It is compared as a prefix because more text may follow it.
  const std::string note = fmt::format("clipped: the float peak is {:.3f} ({:+.2f} dBFS), past full scale", peak,
                                       20.0 * std::log10(peak));
  const auto notes = arr(clipped, "notes");
  EXPECT_TRUE(std::any_of(notes.begin(), notes.end(), [&](const json::Value& n) {
    return n.if_string() && n.if_string()->starts_with(note);
  })) << json::to_text(json::Value(notes)) << " wants " << note;
  // The same tone through the stored effect stays below full scale, which shows that the note
  // depends on the render and is not attached to every wav.
  const json::Value clean = answer(*signal, tone + effect_id + "\"}");
  EXPECT_EQ(json::to_text(at(clean, "notes")).find("clipped"), std::string::npos);
}

// A channel past full scale is noted as the mono render is, also where the mono mix stays under it:
// a tone panned hard left reaches the left channel whole and the mid at half.
TEST_F(RenderTools, AChannelPastFullScaleIsNotedThoughTheMonoIsNot) {
  // -1 dB of tone and 3 dB of gain make +2 dB, a peak of about 1.259 on the left. The right is
  // silent, so the mid is half of that, about 0.63. The two bounds below stand on either side of
  // full scale.
  node_graph::NodeGraph g;
  const node_graph::NodeId gain = *g.add_node("gain_db", {{"gain_db", 3.0}}, {});
  const node_graph::NodeId pan = *g.add_node("pan", {{"pan", -1.0}}, {});
  g.connect(node_graph::Source::graph_input(), gain, node_graph::Inlet::audio());
  g.connect(node_graph::Source::from(gain), pan, node_graph::Inlet::audio());
  g.output = pan;
  const std::string id = (*store->lock())->insert(spec::spec_from_dsp_graph("Left", spec::KivelFamily::utility, std::move(g)));
  const json::Value v = answer(
      *signal, R"({"stimulus":{"kind":"sine_tone","freq_hz":440,"duration_ms":200,"level_db":-1},"spec_id":")" + id + "\"}");
  const double left = at(at(at(v, "stereo"), "left"), "peak").as_f64();
  ASSERT_GT(left, 1.2);
  EXPECT_LT(at(at(v, "scalars"), "peak").as_f64(), 0.7);
  std::vector<std::string> clipped;
  for (const json::Value& n : arr(v, "notes")) {
    if (n.if_string()->starts_with("clipped: ")) clipped.push_back(*n.if_string());
  }
  // Exactly one note: the mono and the silent right channel must not be reported beside the left.
  ASSERT_EQ(clipped.size(), 1u) << json::to_text(at(v, "notes"));
  EXPECT_EQ(clipped[0], fmt::format("clipped: the left channel's float peak is {:.3f} ({:+.2f} dBFS), past full scale, "
                                    "so a fixed-point file or the audio device cuts that channel at ±1 — lower the "
                                    "level (a gain stage or a limiter last) for a clean render",
                                    left, 20.0 * std::log10(left)));
}

// note_hz (n0) → oscillator (n1) → vca (n3), its gain an adsr (n2): one mono voice, placed in the centre.
node_graph::NodeGraph mono_voice() {
  node_graph::NodeGraph voice;
  // Ids are given in the order of these calls, and tests below address the oscillator as NodeId{1}
  // and the amp as NodeId{3}. A node added in between would send their wires elsewhere.
  const auto pitch = *voice.add_node("note_hz", {}, {});
  const auto osc = *voice.add_node("oscillator", {}, {});
  const auto env = *voice.add_node("adsr", {{"attack_s", 0.005}, {"decay_s", 0.1}, {"sustain", 0.7}, {"release_s", 0.02}}, {});
  const auto amp = *voice.add_node("vca", {}, {});
  voice.connect(node_graph::Source::from(pitch), osc, node_graph::Inlet::named("freq_hz"));
  voice.connect(node_graph::Source::from(osc), amp, node_graph::Inlet::audio());
  // The envelope drives the gain inlet, so the voice sounds while a note is held and fades over
  // the 20 ms release.
  voice.connect(node_graph::Source::from(env), amp, node_graph::Inlet::named("gain"));
  voice.output = amp;
  return voice;
}

// A render has no host transport: the tempo-locked nodes it plays are named, the lfo as held at its
// idle level, the master's delay as timed at 120 BPM; a free or bypassed one is not.
TEST_F(RenderTools, TempoLockedNodesAreNamedWithWhatTheRenderPlaysForThem) {
  const auto locked = [](dsp_ir::NoteDivision d) { return dsp_ir::StructArg{dsp_ir::SyncMode::locked(d)}; };
  node_graph::NodeGraph voice = mono_voice();
  // This node becomes n4, the first id after the four of mono_voice, and that is the id the
  // expected note spells out.
  const auto wobble = *voice.add_node("lfo", {{"rate_hz", 4.0}}, {});
  voice.set_struct_arg(wobble, "sync", locked(dsp_ir::NoteDivision::Eighth));
  voice.connect_with_amount(node_graph::Source::from(wobble), node_graph::NodeId{1}, "detune",
                            node_graph::ModAmount::new_clamped(0.2));
  // The free lfo is wired into the oscillator as the locked one is, so it stays out of the note
  // because of its sync mode and not for want of a connection.
  const auto free_lfo = *voice.add_node("lfo", {{"rate_hz", 4.0}}, {});
  voice.connect_with_amount(node_graph::Source::from(free_lfo), node_graph::NodeId{1}, "width",
                            node_graph::ModAmount::new_clamped(0.2));
  const auto bypassed = *voice.add_node("lfo", {{"rate_hz", 4.0}}, {});
  voice.set_struct_arg(bypassed, "sync", locked(dsp_ir::NoteDivision::Quarter));
  // The lock is set but the node is switched off. The note lists what the render plays, so this
  // one must not appear.
  voice.set_enabled(bypassed, false);
  // The graph supplies the sound; the remaining synth settings are borrowed from a default spec.
  spec::KivelSpec synth = spec::synth_spec_from_graph("Locked", std::move(voice), spec::default_synth_spec("x").synth.value());
  node_graph::NodeGraph master;
  const auto echo = *master.add_node("delay", {{"time_s", 0.3}}, {});
  master.set_struct_arg(echo, "sync", locked(dsp_ir::NoteDivision::Quarter));
  master.connect(node_graph::Source::graph_input(), echo, node_graph::Inlet::audio());
  master.output = echo;
  // The master effects are a second graph node inside the spec, with the id `master`. The note
  // uses that name to tell its n0 from the voice's n0.
  synth.graph.nodes.push_back(
      spec::NodeSpec{spec::SpecNodeId("master"), spec::NodeType::dsp_graph, spec::SynthRole::fx, {}, std::move(master)});
  const std::string id = (*store->lock())->insert(synth);
  const json::Value v =
      answer(*notes, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":200},"spec_id":")" + id + "\"}");
  const json::Array& said = arr(v, "notes");
  // More notes may follow, such as the one on levels, so the count is a lower bound; the two
  // checked here must come first.
  ASSERT_GE(said.size(), 2u) << json::to_text(at(v, "notes"));
  EXPECT_EQ(*said[0].if_string(),
            "tempo-locked sources hold still: n4 (lfo, eighth) — a render has no host transport (it never plays), so a "
            "locked phasor, lfo or curve sits at its idle level for the whole render (lfo and phasor 1, curve 0) and "
            "moves only while a host plays; to hear its motion here, put a free one in its place with these calls, "
            "each given your `spec_id`: for n4, `graph_remove_node` {\"node_id\":4}, `graph_add_node` "
            "{\"op\":\"lfo\",\"params\":{\"rate_hz\":4.0,\"sync\":{\"mode\":\"free\"}}} (4 Hz is its eighth at 120 "
            "BPM), then `graph_connect` {\"from\":NEW,\"to\":1,\"inlet\":\"detune\",\"amount\":0.2}; NEW is the "
            "`node_id` that graph_add_node answers");
  EXPECT_EQ(*said[1].if_string(),
            "tempo-locked delays run at 120 BPM: master n0 (delay, quarter) — a render has no host tempo, so a locked "
            "delay or ping_pong takes its division's length at 120 BPM (a quarter is 500 ms); in a host it follows the "
            "host's tempo");
}

// The calls a note names, in its order: each `graph_…` tool with the JSON input that follows it,
// and the further inputs joined to it by " and ".
std::vector<std::pair<std::string, std::string>> calls_named_in(const std::string& note) {
  std::vector<std::pair<std::string, std::string>> out;
  // Cuts out one JSON object by counting braces until the depth is back at zero. Strings get no
  // special treatment, so an input must not hold an unpaired brace inside a string. Text that ends
  // before the braces balance gives an empty string.
  const auto object_at = [&](std::size_t from) {
    int depth = 0;
    for (std::size_t i = from; i < note.size(); ++i) {
      depth += note[i] == '{' ? 1 : note[i] == '}' ? -1 : 0;
      if (depth == 0) return note.substr(from, i + 1 - from);
    }
    return std::string();
  };
  for (std::size_t at = note.find("`graph_"); at != std::string::npos; at = note.find("`graph_", at + 1)) {
    const std::size_t end = note.find('`', at + 1);
    const std::string tool = note.substr(at + 1, end - at - 1);
    // A tool mentioned without an input right after it is no call and is skipped.
    if (note.compare(end + 1, 2, " {") != 0) continue;
    // `end` is the closing backtick and a space follows it, so the object starts at end + 2.
    for (std::size_t from = end + 2;;) {
      const std::string input = object_at(from);
      out.emplace_back(tool, input);
      from += input.size();
      if (input.empty() || note.compare(from, 6, " and {") != 0) break;
      // Skips " and ", five characters, so that the next round starts on the brace. The comparison
      // above takes six characters to make sure a brace is there.
      from += 5;
    }
  }
  return out;
}

// Level of each 20 ms of a render, from its attached samples.
std::vector<double> window_levels(const json::Value& rendered) {
  // The render must have been asked for in the pcm format. If the text does not decode, the result
  // is empty and the callers' check for 50 windows fails.
  const auto bytes = json::base64_decode(str(rendered, "pcm_f32_b64"));
  std::vector<float> pcm(bytes ? bytes->size() / 4 : 0);
  // The decoded bytes are copied into floats and not reinterpreted in place, which keeps alignment
  // and aliasing in order.
  if (bytes) std::memcpy(pcm.data(), bytes->data(), pcm.size() * 4);
  std::vector<double> out;
  // 960 samples are 20 ms at 48 kHz. A remainder shorter than that is dropped, so each level is an
  // RMS over a full window.
  for (std::size_t at = 0; at + 960 <= pcm.size(); at += 960) {
    double e = 0.0;
    for (std::size_t i = at; i < at + 960; ++i) e += double(pcm[i]) * pcm[i];
    out.push_back(std::sqrt(e / 960.0));
  }
  return out;
}

// The held sources' note, followed call by call through the graph tools with the spec's id, puts a
// free lfo at the division's rate in each one's place (the voice's and the master's), with its
// other params and every wire into and out of it as they were; the render then moves where it held
// still before.
TEST_F(RenderTools, TheHeldSourcesNoteFollowedLiterallyFreesItsMotion) {
  node_graph::NodeGraph voice = mono_voice();
  // The two params test different things: the rate of 1 Hz must give way to the division's own
  // rate, while the phase of 90 must survive the replacement.
  const auto wobble = *voice.add_node("lfo", {{"rate_hz", 1.0}, {"phase", 90.0}}, {});
  voice.set_struct_arg(wobble, "sync", dsp_ir::StructArg{dsp_ir::SyncMode::locked(dsp_ir::NoteDivision::Eighth)});
  const auto tremolo = *voice.add_node("vca", {}, {});
  // NodeId{3} is the amp of mono_voice. The tremolo comes after it, so the envelope and the lfo
  // act on separate gains.
  voice.connect(node_graph::Source::from(node_graph::NodeId{3}), tremolo, node_graph::Inlet::audio());
  voice.connect_with_amount(node_graph::Source::from(wobble), tremolo, "gain", node_graph::ModAmount::new_clamped(1.0));
  const auto drift = *voice.add_node("lfo", {{"rate_hz", 0.5}}, {});
  // A wire into the locked lfo, not just out of it: the calls in the note have to restore both
  // directions.
  voice.connect_with_amount(node_graph::Source::from(drift), wobble, "rate_hz", node_graph::ModAmount::new_clamped(0.05));
  voice.output = tremolo;
  spec::KivelSpec synth =
      spec::synth_spec_from_graph("Tremolo", std::move(voice), spec::default_synth_spec("x").synth.value());
  // The master's own locked lfo, a quarter, on a gain of its own: its calls name the master graph.
  node_graph::NodeGraph master;
  const auto swell = *master.add_node("vca", {{"gain", 0.5}}, {});
  const auto pulse = *master.add_node("lfo", {{"rate_hz", 1.0}}, {});
  master.set_struct_arg(pulse, "sync", dsp_ir::StructArg{dsp_ir::SyncMode::locked(dsp_ir::NoteDivision::Quarter)});
  master.connect(node_graph::Source::graph_input(), swell, node_graph::Inlet::audio());
  master.connect_with_amount(node_graph::Source::from(pulse), swell, "gain", node_graph::ModAmount::new_clamped(0.5));
  master.output = swell;
  synth.graph.nodes.push_back(
      spec::NodeSpec{spec::SpecNodeId("master"), spec::NodeType::dsp_graph, spec::SynthRole::fx, {}, std::move(master)});
  const std::string id = (*store->lock())->insert(synth);
  // A note of 1000 ms with no release gives 48000 samples. The level stays up throughout, so any
  // movement comes from the lfo.
  const std::string render = R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":1000,"release_ms":0},)"
                             R"("format":"pcm","spec_id":")" + id + "\"}";
  const json::Value held = answer(*notes, render);
  // If no note has the prefix, the string stays empty, no calls are found and the count below
  // fails.
  std::string note;
  for (const json::Value& n : arr(held, "notes")) {
    if (n.if_string()->starts_with("tempo-locked sources hold still: ")) note = *n.if_string();
  }
  const auto calls = calls_named_in(note);
  // Four calls for the voice: remove, add, and one connect for each of the lfo's two wires. Three
  // for the master, whose lfo has a single wire.
  ASSERT_EQ(calls.size(), 7u) << note;

  // The map is filled inside a lambda because a braced initialiser list would have to copy the
  // unique_ptr values, which cannot be copied.
  const std::map<std::string, std::unique_ptr<Tool>> tools = [&] {
    std::map<std::string, std::unique_ptr<Tool>> m;
    m["graph_remove_node"] = make_graph_remove_node_tool(store);
    m["graph_add_node"] = make_graph_add_node_tool(store);
    m["graph_connect"] = make_graph_connect_tool(store);
    return m;
  }();
  // Holds the id from the latest graph_add_node as text. This works because the note puts each add
  // before the connects that refer to it; the master's add then replaces the voice's id.
  std::string added;
  std::vector<std::uint32_t> added_ids;
  // Taken by value, since the input is edited below while `calls` stays constant.
  for (auto [tool, input] : calls) {
    SCOPED_TRACE(tool + " " + input);
    ASSERT_TRUE(tools.contains(tool));
    // Each NEW gives way to a number, so the search finds one fewer every round and ends.
    for (std::size_t at; (at = input.find("NEW")) != std::string::npos;) input.replace(at, 3, added);
    json::Value arguments = args(input);
    // The note tells the reader to add the `spec_id` to each call, so the test does that and
    // changes nothing else.
    arguments.if_object()->insert("spec_id", json::Value(id));
    const json::Value done = answer(*tools.at(tool), json::to_text(arguments));
    // The calls run one after another on the same stored spec, so an error in one would spoil
    // those after it; the trace above names the call that failed.
    EXPECT_FALSE(has(done, "errors")) << json::to_text(done);
    if (tool == "graph_add_node") {
      added = json::to_text(at(done, "node_id"));
      added_ids.push_back(static_cast<std::uint32_t>(at(done, "node_id").as_f64()));
    }
  }
  ASSERT_EQ(added_ids.size(), 2u);

  // The edits are read back under the id used for the insert, so the tools must have changed that
  // spec and not stored the result under a new id.
  const spec::KivelSpec edited = *(*store->lock())->get(id);
  const node_graph::NodeGraph& g = voice_graph_or_empty(edited);
  const node_graph::Node* lfo = g.node(node_graph::NodeId{added_ids[0]});
  ASSERT_NE(lfo, nullptr);
  EXPECT_EQ(g.node(wobble), nullptr);
  EXPECT_EQ(lfo->op.name(), "lfo");
  EXPECT_EQ(lfo->arg_value("rate_hz"), 4.0);  // an eighth at 120 BPM
  EXPECT_EQ(lfo->arg_value("phase"), 90.0);
  // The sync argument is looked up before its value is read, as the lookup returns a null pointer
  // if the argument is missing.
  ASSERT_NE(lfo->find_struct("sync"), nullptr);
  EXPECT_EQ(std::get<dsp_ir::SyncMode>(lfo->find_struct("sync")->value), dsp_ir::SyncMode::free());
  // Amounts are compared as well as ends: a wire put back at another strength would change the
  // sound.
  EXPECT_EQ(g.mod_amount(node_graph::Source::from(lfo->id), tremolo, "gain"), node_graph::ModAmount::new_clamped(1.0));
  EXPECT_EQ(g.mod_amount(node_graph::Source::from(drift), lfo->id, "rate_hz"), node_graph::ModAmount::new_clamped(0.05));
  EXPECT_EQ(g.edges.size(), 6u);  // pitch, audio, envelope, the amp into the tremolo, and the two routes
  auto master_graph = target_graph_or_empty(edited, GraphTarget::master);
  ASSERT_TRUE(master_graph);
  const node_graph::Node* freed = (*master_graph)->node(node_graph::NodeId{added_ids[1]});
  ASSERT_NE(freed, nullptr);
  EXPECT_EQ((*master_graph)->nodes.size(), 2u);  // the locked one gone (its id may be given again)
  EXPECT_EQ(freed->arg_value("rate_hz"), 2.0);  // a quarter at 120 BPM
  EXPECT_EQ(std::get<dsp_ir::SyncMode>(freed->find_struct("sync")->value), dsp_ir::SyncMode::free());
  EXPECT_EQ((*master_graph)->mod_amount(node_graph::Source::from(freed->id), swell, "gain"),
            node_graph::ModAmount::new_clamped(0.5));

  // Held, the tremolo's gain sits at 1 for the whole note; freed, the level rises and falls.
  const std::vector<double> before = window_levels(held), after = window_levels(answer(*notes, render));
  // 48000 samples in windows of 960. The second render repeats the same call text, so this also
  // shows that an edited spec is rendered afresh and not answered from the earlier result.
  ASSERT_EQ(before.size(), 50u);
  ASSERT_EQ(after.size(), 50u);
  const auto spread = [](const std::vector<double>& l) {
    // The first ten windows, 200 ms, are left out because they hold the attack and decay of the
    // envelope. The 800 ms that remain cover a little over three cycles of the 4 Hz lfo.
    const auto [lo, hi] = std::minmax_element(l.begin() + 10, l.end());
    // The floor keeps a silent window from causing a division by zero.
    return *hi / std::max(*lo, 1e-9);
  };
  EXPECT_LT(spread(before), 1.5);
  EXPECT_GT(spread(after), 4.0);
}

// One sound, its two level figures: a synth render's mono sums a centred voice before the pan, the
// live capture takes the mid of the stereo output, and the render's note gives the difference.
TEST_F(RenderTools, TheRenderSaysHowItsLevelsCompareWithALiveCapture) {
  const spec::KivelSpec synth = spec::synth_spec_from_graph("Mono", mono_voice(), spec::default_synth_spec("x").synth.value());
  const std::string id = (*store->lock())->insert(synth);
  // 50 ms held and 30 ms of release: 3840 samples, all of them inside the live capture's ring.
  const json::Value rendered =
      answer(*notes, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":50,"release_ms":30},"spec_id":")" +
                         id + "\"}");
  // 80 ms at 48 kHz. This is below the 4096 samples of the capture, so both measurements cover the
  // whole sound and their RMS values can be compared.
  ASSERT_EQ(at(rendered, "num_samples").as_f64(), 3840.0);
  // The same notes on the stereo output, as the live instance plays them, and the capture of its mid.
  auto bank = runtime_synth::VoiceBank::compile(synth, runtime::EngineContext{},
                                                runtime::build_control_bridge(synth, 48000.0f),
                                                runtime::EngineShared::create());
  ASSERT_TRUE(bank);
  // The input channels are silent: the sound comes from the note alone.
  std::vector<float> zeros(32, 0.0f), left(32), right(32), mid;
  (*bank)->note_on(60, 100.0f / 127.0f);
  for (std::size_t h = 0; h < 3840; h += 32) {
    // Sample 2400 is 50 ms, when the rendered note is let go. It is 75 blocks of 32, so the loop
    // meets it exactly; a time that is no multiple of 32 would never trigger the note-off.
    if (h == 2400) (*bank)->note_off(60);
    (*bank)->process_stereo(zeros.data(), zeros.data(), left.data(), right.data(), 32);
    // This is the mid that the live capture takes of the stereo output.
    for (std::size_t i = 0; i < 32; ++i) mid.push_back((left[i] + right[i]) * 0.5f);
  }
  auto live_tool = make_read_audio_output_tool(
      context_with(std::make_shared<FixedTap>(std::move(mid), 48000.0f, "main out"), synth));
  const json::Value live = answer(*live_tool, "{}");
  ASSERT_EQ(at(live, "num_samples").as_f64(), 3840.0);
  const double difference =
      20.0 * std::log10(at(at(rendered, "scalars"), "rms").as_f64() / at(at(live, "scalars"), "rms").as_f64());
  // A centred voice reaches each channel at about 0.7071, and so does their mid, while the mono
  // render adds it at 1. 20 log10(1 / 0.7071) is 3.01 dB.
  EXPECT_NEAR(difference, 3.01, 0.02);
  // Picked out by its prefix, so the position of this note among the others does not matter here.
  std::string levels;
  for (const json::Value& n : arr(rendered, "notes")) {
    if (n.if_string()->starts_with("levels: ")) levels = *n.if_string();
  }
  EXPECT_EQ(levels, fmt::format("levels: the summary and the attached audio are the mono render, where each voice adds "
                                "in full before the stereo pan; it reads {:+.2f} dB over the mid (left + right) / 2 of "
                                "the stereo output, the mono read_audio_output captures live (+3.01 dB for a centred "
                                "mono voice, which reaches each channel at -3.01 dB) — take that off this render's "
                                "levels to compare them with a live capture",
                                difference));
  // Each channel of a centred voice is the mid.
  EXPECT_NEAR(at(at(at(rendered, "stereo"), "left"), "rms").as_f64(), at(at(live, "scalars"), "rms").as_f64(), 1e-4);
}

TEST_F(RenderTools, SignalRefusals) {
  // The stimulus is valid, so the refusal can come from the lookup of the id alone.
  EXPECT_EQ(error_of(*signal, R"({"stimulus":{"kind":"impulse"},"spec_id":"spec_99"})"),
            R"(no such spec_id "spec_99": unknown spec_id "spec_99")");
  EXPECT_EQ(error_of(*signal, "{}"), "render_test_signal: invalid input — missing field `stimulus`");
}

TEST_F(RenderTools, NotesAlwaysReportTheIdlePeak) {
  // The idle peak is reported for an ordinary note as well as for the idle stimulus below, whereas
  // the signal tool leaves it out.
  const json::Value v = answer(*notes, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":200}})");
  EXPECT_EQ(str(v, "tap"), "render:synth:live");
  EXPECT_TRUE(has(v, "idle_peak"));
  EXPECT_GT(at(at(v, "scalars"), "peak").as_f64(), 0.01);
  const json::Value idle = answer(*notes, R"({"stimulus":{"kind":"idle"},"spec_id":")" + synth_id + "\"}");
  EXPECT_EQ(str(idle, "tap"), "render:synth:" + synth_id);
  EXPECT_TRUE(has(idle, "idle_peak"));
}

TEST_F(RenderTools, ClipPresetWinsOverTheStimulus) {
  const json::Value clip = answer(*notes, R"({"clip_preset":"melody"})");
  const json::Value both =
      answer(*notes, R"({"clip_preset":"melody","stimulus":{"kind":"single_note","pitch":40,"duration_ms":50}})");
  // Length and level must both equal those of the clip played alone. The stimulus given beside it
  // is one short low note, which must leave no trace in either.
  EXPECT_EQ(at(both, "num_samples").as_f64(), at(clip, "num_samples").as_f64());
  EXPECT_EQ(at(at(both, "scalars"), "rms").as_f64(), at(at(clip, "scalars"), "rms").as_f64());
}

TEST_F(RenderTools, NotesRefusalsInTheirOrder) {
  const std::string known = R"(known clips: ["bass_riff", "chord_progression", "arp_up", "melody"])";
  // Both the clip and the spec are wrong here, and the clip is the one reported: its name is
  // looked up first. The capital M shows that names are matched by case.
  EXPECT_EQ(error_of(*notes, R"({"clip_preset":"Melody","spec_id":"spec_99"})"),
            R"(unknown clip_preset "Melody"; )" + known);
  EXPECT_EQ(error_of(*notes, "{}"), "render_test_notes requires a `stimulus` or a `clip_preset`");
  // The arguments and the id are fine in themselves. The mismatch between a note render and an
  // effect spec is found by the render, hence the different prefix.
  EXPECT_EQ(error_of(*notes, R"({"clip_preset":"melody","spec_id":")" + effect_id + "\"}"),
            "render failed: bad stimulus: synth render called against an effect spec (spec.synth = None)");
}

// An unknown name or a spec that fails to decode gives a default spec and no failure here; it
// would show up in the checks made on the render.
spec::KivelSpec exemplar_spec(std::string_view name) {
  auto e = find_exemplar(name);
  return e ? decode_exemplar_spec(**e).value_or(spec::KivelSpec{}) : spec::KivelSpec{};
}

std::vector<double> band_levels_db(const json::Value& answer) {
  std::vector<double> out;
  // Undoes the 0 to 1 scale of the spectrum, which spans 90 dB: 1 becomes 0 dB, 0.5 becomes -45 dB
  // and 0 becomes the floor of -90 dB.
  for (const json::Value& v : arr(at(answer, "spectrum"), "bin_db_0_1")) out.push_back(90.0 * (v.as_f64() - 1.0));
  return out;
}

// |H(f)|^2 in dB of the Tone Stack: second-order Butterworth highpass at 90 Hz and lowpass at
// 7 kHz (bilinear, so their frequencies are warped by tan), and a one-pole DC blocker at 20 Hz.
double tone_stack_db(double f) {
  // The bilinear transform maps frequency through a tangent, so the ratio to the corner is taken
  // between tangents. It is exactly 1 at the corner itself.
  const auto warped = [f](double fc) { return std::tan(M_PI * f / 48000.0) / std::tan(M_PI * fc / 48000.0); };
  const double hp = std::pow(warped(90.0), 4.0), lp = std::pow(warped(7000.0), 4.0);
  // For a ratio r to the fourth power, the highpass passes r / (1 + r) and the lowpass 1 / (1 +
  // r), so each is 3 dB down at its corner. The last factor is the DC blocker, with 400 as 20 Hz
  // squared.
  return 10.0 * std::log10(hp / (1.0 + hp) / (1.0 + lp) * f * f / (f * f + 400.0));
}

// Each probe the tool text offers for a filter's shape reads the Tone Stack's response: band by
// band within 3 dB of the formula (relative to the 1 kHz band, over the probe's own spectrum), with
// both slopes down.
TEST_F(RenderTools, ToneStackShapeThroughImpulseNoiseAndChirp) {
  const std::string id = (*store->lock())->insert(exemplar_spec("Tone Stack"));
  // The spacing of a 4096-point transform at 48 kHz, about 11.72 Hz.
  const float bin_hz = 48000.0f / 4096.0f;
  for (const char* stimulus : {R"({"kind":"impulse"})", R"({"kind":"white_noise","duration_ms":5000})",
                               R"({"kind":"log_chirp","from_hz":20,"to_hz":20000,"duration_ms":5000})"}) {
    SCOPED_TRACE(stimulus);
    // Doubled braces are literal ones to fmt; the single pairs take the stimulus and the id.
    const json::Value wet = answer(*signal, fmt::format(R"({{"stimulus":{},"spec_id":"{}"}})", stimulus, id));
    // The stimulus alone, measured the same way.
    auto parsed = audio_probe::audio_stimulus_from_value(*json::parse(stimulus));
    ASSERT_TRUE(parsed);
    const auto dry_samples = parsed->render(48000.0f).samples;
    // 64 bands, the number an answer has by default, so that the dry and the wet spectrum line up
    // index by index.
    std::string dry_text = audio_probe::probe_summary_text(audio_probe::summarize_buffer(dry_samples, 48000.0f, "dry", 64, false));
    const json::Value dry = *json::parse(dry_text);
    const std::vector<double> w = band_levels_db(wet), d = band_levels_db(dry);
    const json::Array& centres = arr(at(wet, "spectrum"), "bin_hz");
    // The band edges in bins from the centres: a centre is (lower + upper) / 2 bins.
    std::vector<double> measured(w.size()), formula(w.size());
    // Bands start at bin 1, leaving out DC. Each band ends where the next begins, so one running
    // edge is enough.
    std::size_t reference = 0, lower = 1;
    for (std::size_t i = 0; i < w.size(); ++i) {
      // Solves the centre for its upper edge. A band from bin 1 to bin 2 has its centre at 1.5
      // bins, 17.58 Hz; twice that is 3 bins, less the lower edge gives 2. Rounding absorbs the
      // error of the printed centre.
      const auto upper = static_cast<std::size_t>(std::lround(2.0 * centres[i].as_f64() / bin_hz)) - lower;
      // Wet minus dry in dB takes out the stimulus's own spectrum and leaves the response of the
      // filter.
      measured[i] = w[i] - d[i];
      formula[i] = -1e9;
      // The formula takes the loudest bin of the band, the upper edge excluded. On a steep slope
      // the choice of bin matters by several dB.
      for (std::size_t k = lower; k < upper; ++k) formula[i] = std::max(formula[i], tone_stack_db(k * bin_hz));
      // Centres rise, so this ends on the first band at or above 1 kHz, the reference for both
      // curves.
      if (centres[i].as_f64() < 1000.0) reference = i + 1;
      lower = upper;
    }
    std::size_t checked = 0, low_slope = 0, high_slope = 0;
    for (std::size_t i = 0; i < w.size(); ++i) {
      const double f = centres[i].as_f64(), want = formula[i] - formula[reference];
      // Leaves out the ends of the range, bands where the filter is more than 20 dB down, and
      // levels resting on the -90 dB floor, where the difference no longer measures the filter.
      if (f < 30.0 || f > 16000.0 || want < -20.0 || w[i] <= -90.0 || d[i] <= -90.0) continue;
      ++checked;
      const double got = measured[i] - measured[reference];
      EXPECT_NEAR(got, want, 3.0) << f << " Hz";
      // At 45 Hz, half the highpass corner, the formula is already about 13 dB down, so 6 dB
      // separates a real slope from ripple within the tolerance.
      if (f < 60.0 && got < -6.0) ++low_slope;
      if (f > 12000.0 && got < -6.0) ++high_slope;
    }
    // Guards against a loop that skips nearly everything: without a minimum, a spectrum on the
    // floor would pass with no band compared.
    EXPECT_GE(checked, 40u);
    EXPECT_GE(low_slope, 1u);
    EXPECT_GE(high_slope, 1u);
  }
}

// A ping-pong bounces its echoes: the render's two channels differ, the tail is in the render,
// and the result says how it ended.
TEST_F(RenderTools, PingPongChannelsDifferAndItsTailIsHeard) {
  const std::string id = (*store->lock())->insert(exemplar_spec("Ping-Pong Delay"));
  const json::Value v = answer(*signal, R"({"stimulus":{"kind":"impulse"},"spec_id":")" + id + "\"}");
  const json::Value& stereo = at(v, "stereo");
  const double left = at(at(stereo, "left"), "rms").as_f64(), right = at(at(stereo, "right"), "rms").as_f64();
  // The absolute value accepts either side as the louder one; the signed difference is checked on
  // the next line.
  EXPECT_GT(std::fabs(20.0 * std::log10(left / right)), 0.5);
  EXPECT_NEAR(at(stereo, "left_minus_right_db").as_f64(), 20.0 * std::log10(left / right), 1e-3);
  // The impulse itself is over at once, so a length beyond 500 ms has to come from the echoes.
  EXPECT_GT(at(v, "duration_ms").as_f64(), 500.0);
  const json::Array& tail = arr(v, "notes");
  ASSERT_EQ(tail.size(), 2u);  // the tail, then which mono the levels are
  EXPECT_EQ(tail[0].if_string()->rfind("tail: ", 0), 0u);
  // A hold over 5 s is clamped, and the result says so.
  const json::Value held = answer(*notes, R"({"stimulus":{"kind":"single_note","pitch":60,"duration_ms":8000,"release_ms":100}})");
  ASSERT_EQ(arr(held, "notes").size(), 2u);
  EXPECT_EQ(*arr(held, "notes")[0].if_string(), "duration_ms 8000 ms asked, 5000 ms used: durations are kept to 1..5000 ms");
  EXPECT_TRUE(arr(held, "notes")[1].if_string()->starts_with("levels: "));
  // The hold is cut to 5000 ms and the 100 ms of release are added in full.
  EXPECT_EQ(at(held, "duration_ms").as_f64(), 5100.0);
  EXPECT_TRUE(has(held, "stereo"));
}

TEST(NoteStimulus, OctaveShiftClampsToTheMidiRange) {
  const auto melody = audio_probe::clips::by_name("melody");
  ASSERT_TRUE(melody);
  // Ten octaves are 120 semitones, enough to carry each note of this clip past an end of the
  // range. All must stop at 127 or 0; a wrapped pitch would land somewhere in between.
  for (const auto& [octave, pitch] : {std::pair{10, 127}, std::pair{-10, 0}}) {
    auto shifted = resolve_note_stimulus("t", "melody", std::nullopt, octave);
    ASSERT_TRUE(shifted);
    const auto& clip = std::get<audio_probe::MidiStimulus::Clip>(shifted->value);
    for (const auto& n : clip.notes) EXPECT_EQ(n.pitch, pitch) << octave;
  }
  // With no preset and no shift, the stimulus comes back equal to the one given.
  auto same = resolve_note_stimulus("t", std::nullopt, melody, 0);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, *melody);
}

}  // namespace
}  // namespace kivel::frontier_builder

namespace kivel::frontier_builder {
namespace {

using namespace testing;

// The files and images the probes hand out, read by outside tools.
TEST(ProbeMedia, SoxFfprobeAndPilReadWhatTheProbesWrite) {
  // A rate other than the usual 48 kHz, so a header with a fixed rate would be caught. The outside
  // programs must be installed for this test to pass.
  auto tool = make_read_audio_output_tool(
      context_with(std::make_shared<FixedTap>(sine(4096, 440.0f, 44100.0f), 44100.0f, "out"), effect_spec()));
  for (const char* format : {"wav", "flac"}) {
    const json::Value v = answer(*tool, std::string(R"({"format":")") + format + "\"}");
    const std::string path = str(v, "audio_path");
    EXPECT_EQ(command_output("soxi -r '" + path + "'"), "44100\n") << path;
    // The full count of the tap: neither container may pad or cut the samples.
    EXPECT_EQ(command_output("soxi -s '" + path + "'"), "4096\n") << path;
    EXPECT_EQ(command_output("ffprobe -v error -show_entries stream=sample_rate,channels -of csv=p=0 '" + path + "'"),
              "44100,1\n")
        << path;
  }
  const json::Value image = answer(*tool, R"({"format":"spectrogram"})");
  const json::Array& images = arr(image, "_mcp_images");
  ASSERT_EQ(images.size(), 1U);
  ASSERT_TRUE(images[0].is_string());
  // The image is a bare base64 string in the array, unlike the audio attachments, which are
  // objects with a MIME type.
  EXPECT_EQ(pil_size(*images[0].if_string(), HomeEnvironment::home->file("spectrogram.png")), "(512, 256)\n");

  // The wavetable panel: 536 pixels wide, an 80-pixel row per kept frame.
  auto inspect = make_inspect_wavetable_tool();
  const std::string name(wavetable::presets()[0].name);
  const json::Value panel = answer(*inspect, R"({"format":"panel","frames":3,"name":")" + name + "\"}");
  // The rows are counted from the analysis and not taken from the three frames asked for, since
  // the number kept decides the height. Three kept frames give 3 * 80 + 8 = 248 pixels.
  const std::size_t rows = arr(at(panel, "analysis"), "frames").size();
  const json::Array& png = arr(panel, "_mcp_images");
  ASSERT_EQ(png.size(), 1U);
  EXPECT_EQ(pil_size(*png[0].if_string(), HomeEnvironment::home->file("panel.png")),
            fmt::format("(536, {})\n", rows * 80 + 8));
}

}  // namespace
}  // namespace kivel::frontier_builder
