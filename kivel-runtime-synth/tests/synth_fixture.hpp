#pragma once
// Fixtures for the voice bank tests: instrument specs from voice graphs, hand-assembled banks
// whose voices run small probe units, the inverse of the bank's DC blocker (so a test reads the
// voice mix itself) and a pitch measure.

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "kivel/runtime_synth/voice_bank.hpp"
#include "kivel/spec/starting.hpp"
#include "runtime_fixture.hpp"

namespace kivel::runtime_synth::testing {

using namespace kivel::runtime::testing;
using node_graph::Inlet;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;

// note_hz -> oscillator (its default sine) -> vca, gain from an adsr.
inline NodeGraph tone_voice(double attack_s = 0.001, double decay_s = 0.05, double sustain = 1.0,
                            double release_s = 0.01) {
  GraphBuilder b;
  const NodeId pitch = b.add("note_hz");
  const NodeId osc = b.add("oscillator");
  const NodeId env =
      b.add("adsr", {{"attack_s", attack_s}, {"decay_s", decay_s}, {"sustain", sustain}, {"release_s", release_s}});
  const NodeId amp = b.add("vca");
  b.g.connect(Source::from(pitch), osc, Inlet::named("freq_hz"));
  b.g.connect(Source::from(osc), amp, Inlet::audio());
  b.g.connect(Source::from(env), amp, Inlet::named("gain"));
  b.out(amp);
  return b.g;
}

inline spec::SynthConfig poly(std::uint32_t voices) {
  spec::SynthConfig c;
  c.mode = spec::SynthMode::poly;
  c.voice_count = voices;
  c.oversample = spec::Oversample::off;
  return c;
}
inline spec::SynthConfig mono_config(double glide_s = 0.0, bool legato = false) {
  spec::SynthConfig c = poly(1);
  c.mode = spec::SynthMode::mono;
  c.glide_s = glide_s;
  c.legato = legato;
  return c;
}

inline KivelSpec synth_spec(NodeGraph voice, spec::SynthConfig config) {
  return spec::synth_spec_from_graph("test", std::move(voice), config);
}
inline NodeSpec fx_node(std::string id, std::optional<NodeGraph> graph) {
  NodeSpec n = dsp_node(std::move(id), std::move(graph));
  n.synth_role = spec::SynthRole::fx;
  return n;
}

// A unit for hand-built banks. Without inputs it outputs level[c] on each output, times the
// gate cell when given; with inputs it passes input min(c, inputs - 1) to output c. It outputs
// NaN from sample `nan_from` on until sample `nan_until` (counted from construction; a reset
// does not rewind the count).
class Probe final : public audio_node::UnitImpl<Probe> {
 public:
  Probe(std::size_t inputs, std::vector<float> levels)
      : UnitImpl<Probe>(inputs, levels.size()), levels_(std::move(levels)) {}
  std::optional<SharedValue> gate;
  std::uint64_t nan_from = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t nan_until = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t id() const override { return 0x9e0be; }

 protected:
  void tick_frame(const float* input, float* output) override {
    const bool nan = count_ >= nan_from && count_ < nan_until;
    ++count_;
    for (std::size_t c = 0; c < outputs(); ++c) {
      float y = inputs() > 0 ? input[std::min(c, inputs() - 1)] : levels_[c] * (gate ? gate->value() : 1.0f);
      if (nan) y = std::numeric_limits<float>::quiet_NaN();
      output[c] = y;
    }
  }

 private:
  std::vector<float> levels_;
  std::uint64_t count_ = 0;
};

// One idle voice around `net`, its cells created as the compile creates them.
inline Voice probe_voice(std::unique_ptr<Probe> net, bool gated = true) {
  Voice v;
  VoiceLayer layer;
  if (gated) net->gate = layer.gate;
  layer.out.resize(net->outputs());
  layer.net = std::move(net);
  v.layers.push_back(std::move(layer));
  return v;
}

inline std::unique_ptr<VoiceBank> probe_bank(std::size_t count, std::vector<float> levels = {0.5f},
                                             VoiceBankSettings settings = {},
                                             std::optional<MasterInsert> master = std::nullopt) {
  std::vector<Voice> voices;
  for (std::size_t i = 0; i < count; ++i) voices.push_back(probe_voice(std::make_unique<Probe>(0, levels)));
  return std::make_unique<VoiceBank>(std::move(voices), std::move(master), nullptr, EngineShared::create(), settings);
}

inline MasterInsert probe_master(std::unique_ptr<Probe> net) {
  MasterInsert m;
  m.inputs = net->inputs();
  m.outputs = std::min<std::size_t>(net->outputs(), 2);
  m.in.resize(m.inputs);
  m.out.resize(net->outputs());
  m.net = std::move(net);
  return m;
}

inline std::vector<float> render_mono(VoiceBank& bank, std::size_t frames) {
  std::vector<float> out(frames);
  bank.process_mono(nullptr, out.data(), frames);
  return out;
}
struct Stereo {
  std::vector<float> left, right;
};
inline Stereo render_stereo(VoiceBank& bank, std::size_t frames) {
  Stereo s{std::vector<float>(frames), std::vector<float>(frames)};
  bank.process_stereo(nullptr, nullptr, s.left.data(), s.right.data(), frames);
  return s;
}

// The DC blocker's input from its output (valid while the soft clip passes samples unchanged),
// starting from a zero state.
inline std::vector<float> undo_dc(const std::vector<float>& y) {
  std::vector<float> x(y.size());
  float xp = 0.0f, yp = 0.0f;
  for (std::size_t i = 0; i < y.size(); ++i) {
    x[i] = y[i] - 0.9995f * yp + xp;
    xp = x[i];
    yp = y[i];
  }
  return x;
}

inline float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float p = 0.0f;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

// The strongest frequency of a Hann-windowed FFT, refined by parabolic interpolation.
inline double dominant_hz(const std::vector<float>& v, double rate) {
  const int n = static_cast<int>(v.size());
  std::vector<float> in(v.size());
  for (int i = 0; i < n; ++i) in[i] = v[i] * static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / (n - 1)));
  std::vector<fftwf_complex> out(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  std::vector<double> mag(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) mag[k] = std::hypot(out[k][0], out[k][1]);
  std::size_t best = 1;
  for (std::size_t k = 1; k + 1 < mag.size(); ++k) {
    if (mag[k] > mag[best]) best = k;
  }
  const double a = mag[best - 1], b = mag[best], c = mag[best + 1];
  const double shift = 0.5 * (a - c) / (a - 2.0 * b + c);
  return (static_cast<double>(best) + shift) * rate / n;
}

}  // namespace kivel::runtime_synth::testing
