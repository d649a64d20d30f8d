#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"
#include "synth_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace testing;

RuntimeCompiled<std::unique_ptr<VoiceBank>> compile(const KivelSpec& s, EngineContext ctx = {}) {
  return VoiceBank::compile(s, ctx, runtime::build_control_bridge(s, ctx.sample_rate), EngineShared::create());
}

// A master graph that reads the note pitch: refused outside a voice.
NodeGraph pitch_master() {
  GraphBuilder b;
  const NodeId p = b.add("note_hz");
  const NodeId osc = b.add("oscillator");
  b.g.connect(Source::from(p), osc, Inlet::named("freq_hz"));
  b.out(osc);
  return b.g;
}

TEST(VoiceBankCompile, FailuresNameTheNodeAndDetail) {
  struct Case {
    const char* name;
    KivelSpec spec;
    std::string node;
    std::string detail;
  };
  KivelSpec effect = one_node_spec(lowpass_graph(1000.0));
  KivelSpec only_fx = synth_spec(tone_voice(), poly(4));
  only_fx.graph.nodes[1].synth_role = spec::SynthRole::fx;
  KivelSpec no_voice_graph = synth_spec(tone_voice(), poly(4));
  no_voice_graph.graph.nodes[1].dsp.reset();
  KivelSpec no_fx_graph = synth_spec(tone_voice(), poly(4));
  no_fx_graph.graph.nodes.push_back(fx_node("master", std::nullopt));
  KivelSpec pitch_in_master = synth_spec(tone_voice(), poly(4));
  pitch_in_master.graph.nodes.push_back(fx_node("master", pitch_master()));

  const std::vector<Case> cases = {
      {"effect", effect, "<synth>", "VoiceBank::compile called on a non-synth spec"},
      {"only fx", only_fx, "<synth>", "synth spec has no dsp_graph voice node"},
      {"voice without graph", no_voice_graph, "fx", "synth voice node missing `dsp` graph"},
      {"fx without graph", no_fx_graph, "master", "synth fx node missing `dsp` graph"},
  };
  for (const Case& c : cases) {
    auto bank = compile(c.spec);
    ASSERT_FALSE(bank) << c.name;
    EXPECT_EQ(bank.error().kind, RuntimeCompileError::Kind::DspIr) << c.name;
    EXPECT_EQ(bank.error().node.value, c.node) << c.name;
    EXPECT_EQ(bank.error().detail, c.detail) << c.name;
    EXPECT_EQ(bank.error().message(), "dsp_graph node " + c.node + ": " + c.detail) << c.name;
  }
  auto bad = compile(pitch_in_master);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, RuntimeCompileError::Kind::DspIr);
  EXPECT_EQ(bad.error().node.value, "master");
  // The detail is the graph compiler's own text for the refused leaf.
  const dsp_compile::BindingEnv no_voice;
  auto direct = node_graph::compile_graph(pitch_master(), no_voice, {});
  ASSERT_FALSE(direct);
  EXPECT_EQ(bad.error().detail, direct.error().message());
}

TEST(VoiceBankCompile, VoiceCountsAndModes) {
  struct Case {
    spec::SynthConfig config;
    std::size_t voices;
  };
  spec::SynthConfig mono16 = mono_config();
  mono16.voice_count = 16;
  for (const Case& c : {Case{poly(0), 1}, Case{poly(100), 32}, Case{poly(8), 8}, Case{mono16, 1}}) {
    auto bank = compile(synth_spec(tone_voice(), c.config));
    ASSERT_TRUE(bank) << bank.error().message();
    EXPECT_EQ((*bank)->voices.size(), c.voices);
    EXPECT_EQ((*bank)->mono, c.config.mode == spec::SynthMode::mono);
    for (const Voice& v : (*bank)->voices) {
      ASSERT_EQ(v.layers.size(), 1u);
      EXPECT_FALSE(v.active);
      EXPECT_EQ(v.freq_hz, 0.0f);
      EXPECT_EQ(v.target_hz, 440.0f);
      EXPECT_EQ(v.layers[0].gain_left, kCentreGain);
    }
    EXPECT_EQ((*bank)->held_notes.capacity(), kHeldNotes);
  }
}

TEST(VoiceBankCompile, FxListedBeforeTheVoiceIsStillTheMaster) {
  KivelSpec s = synth_spec(tone_voice(), poly(2));
  s.graph.nodes.insert(s.graph.nodes.begin(), fx_node("master", lowpass_graph(2000.0)));
  // A second fx node is ignored, even one that would not compile.
  s.graph.nodes.push_back(fx_node("master2", pitch_master()));
  auto bank = compile(s);
  ASSERT_TRUE(bank) << bank.error().message();
  ASSERT_TRUE((*bank)->master);
  EXPECT_EQ((*bank)->master->inputs, 1u);
  EXPECT_EQ((*bank)->master->outputs, 1u);
}

TEST(VoiceBankCompile, EveryVoiceHasItsOwnCellsTiedToTheBridge) {
  const SlotWire bound = wire_of("macro_01");
  const SlotWire loose = wire_of("macro_02");
  NodeGraph voice = tone_voice();
  GraphBuilder b{voice};
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", 900.0}, {"q", 0.7}});
  b.audio(*b.g.output, lp).out(lp);
  b.g.wire_arg(lp, "cutoff_hz", bound.slot, bound.target);
  b.g.wire_arg(lp, "q", loose.slot, loose.target);
  KivelSpec s = synth_spec(b.g, poly(3));
  s.controls.bindings = {binding("macro_01", {target("fx", bound)})};
  auto bank = compile(s);
  ASSERT_TRUE(bank) << bank.error().message();
  const auto& voices = (*bank)->voices;
  for (const Voice& v : voices) {
    ASSERT_EQ(v.layers[0].controls.size(), 2u);
    const ArgControl& cutoff = v.layers[0].controls[0];
    const ArgControl& q = v.layers[0].controls[1];
    EXPECT_TRUE(cutoff.source.has_value());
    EXPECT_EQ(cutoff.constant, 900.0f);
    EXPECT_FALSE(q.source.has_value());
    EXPECT_FLOAT_EQ(q.constant, 0.7f);
  }
  EXPECT_FALSE(voices[0].layers[0].controls[0].cell.same_cell(voices[1].layers[0].controls[0].cell));
  EXPECT_FALSE(voices[0].layers[0].freq.same_cell(voices[1].layers[0].freq));
}

// Noise in two voices is independent, and a second compile plays the same again.
TEST(VoiceBankCompile, VoicesAreSeededApartAndRepeatable) {
  GraphBuilder b;
  const NodeId noise = b.add("noise");
  const NodeId env = b.add("adsr", {{"attack_s", 0.001}, {"decay_s", 0.01}, {"sustain", 1.0}, {"release_s", 0.01}});
  const NodeId amp = b.add("vca");
  b.g.connect(Source::from(noise), amp, Inlet::audio());
  b.g.connect(Source::from(env), amp, Inlet::named("gain"));
  b.out(amp);
  const KivelSpec s = synth_spec(b.g, poly(2));
  const auto voice_render = [&](std::size_t index) {
    auto bank = compile(s);
    Voice& v = (*bank)->voices[index];
    std::vector<float> out(2048);
    audio_node::AudioBuffer buf(1);
    // The envelope starts on a rising gate.
    v.layers[0].net->process(1, audio_node::BufferRef(), buf.mut());
    v.layers[0].gate.set(1.0f);
    for (std::size_t done = 0; done < out.size(); done += 64) {
      v.layers[0].net->process(64, audio_node::BufferRef(), buf.mut());
      std::copy_n(buf.channel(0), 64, out.begin() + done);
    }
    return out;
  };
  const auto a = voice_render(0);
  EXPECT_GT(rms(a.data() + 1024, 1024), 0.05);
  EXPECT_NE(a, voice_render(1));
  EXPECT_EQ(a, voice_render(0));
}

}  // namespace
}  // namespace kivel::runtime_synth
