/*
 * Builds a table of named factories so that a test can loop over the node types and get a new
 * unit, with no history, whenever it needs one. The table mixes plain nodes, nets joined with
 * series and branch, and units whose builder returns a result that is dereferenced and moved from.
 * test_input supplies the signal as a pure function of channel and sample index, so two renders of
 * the same unit type see identical input however they are cut into blocks.
 */
#pragma once
// One unit of every node type, each with a name, for the tests that hold for all of them.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/envelope.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/audio_node/oversample.hpp"
#include "kivel/audio_node/spectral.hpp"

namespace kivel::audio_node::test {

// Stores a factory instead of a unit, so a caller can make two separate instances under one name,
// for example one to tick and one to render in blocks.
struct NamedUnit {
  std::string name;
  std::function<UnitPtr()> make;
};

// Halves each bin, so with the class in place the result differs from an untouched copy of the
// input by a known factor. It holds no state, which is why a plain copy is enough for clone. out
// must be at least as long as in, since the loop is bounded by in alone.
class CopyAllBins final : public BinProcessor {
 public:
  std::unique_ptr<BinProcessor> clone() const override { return std::make_unique<CopyAllBins>(*this); }
  void process(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) override {
    for (std::size_t k = 0; k < in.size(); ++k) out[k] = in[k] * 0.5f;
  }
};

inline std::vector<NamedUnit> all_units() {
  std::vector<NamedUnit> u;
  // Both arguments come by value and are moved into the table. The reference capture of u is fine
  // because add is not kept after all_units returns; the factories themselves must capture by
  // value, since they outlive the call.
  auto add = [&](std::string name, std::function<UnitPtr()> make) { u.push_back({std::move(name), std::move(make)}); };
  add("pass1", [] { return std::make_unique<Pass>(1); });
  add("pass2", [] { return std::make_unique<Pass>(2); });
  add("adder", [] { return std::make_unique<Adder>(); });
  add("sum", [] { return std::make_unique<Sum>(2); });
  add("tick_delay", [] { return std::make_unique<TickDelay>(); });
  add("constant", [] { return std::make_unique<Constant>(std::vector<float>{0.5f, -2.0f}); });
  add("scale", [] { return std::make_unique<Scale>(2.0f, 0.25f); });
  add("product", [] { return std::make_unique<Product>(); });
  add("clamp", [] { return std::make_unique<Clamp>(-0.5f, 0.5f); });
  add("average", [] { return std::make_unique<Average>(); });
  add("split", [] { return std::make_unique<Split>(3); });
  add("sink", [] { return std::make_unique<Sink>(2); });
  add("keep_first", [] { return std::make_unique<KeepFirst>(3); });
  add("abs", [] { return std::make_unique<Abs>(); });
  add("db_to_amp", [] { return std::make_unique<DbToAmp>(); });
  add("reader", [] { return std::make_unique<SharedReader>(SharedValue(0.3f)); });
  add("monitor", [] { return std::make_unique<SharedMonitor>(SharedValue(0.0f)); });
  add("map", [] { return map_node([](float x) { return x * x - 0.5f; }); });
  add("map2", [] { return map2_node([](float a, float b) { return a * 0.5f + b; }); });
  add("feedback", [] { return std::make_unique<Feedback>(std::make_unique<Svf<float>>(SvfMode::Lowpass, 500.0f, 0.7f)); });
  add("net", [] {
    auto n = series(branch(std::make_unique<Scale>(0.5f), std::make_unique<TickDelay>()), std::make_unique<Product>());
    // Moves the net out of the result and onto the heap as a unit. The dereference needs a result
    // that holds a net, so the channel counts of the parts above have to fit together.
    return UnitPtr(std::move(*n));
  });
  // Runs of SVFs in series take the fused block path; a Scale splits the first run in two.
  add("svf_chain", [] {
    // Seeds the chain with a Lowpass, so the loop can start at mode 1 and append one filter per
    // pass, at 300, 600, 900 Hz and so on.
    NetResult n = Net::wrap(std::make_unique<Svf<float>>(SvfMode::Lowpass, 900.0f, 0.8f));
    for (int m = 1; m <= static_cast<int>(SvfMode::HighShelf); ++m) {
      n = series(std::move(n), std::make_unique<Svf<float>>(static_cast<SvfMode>(m), 300.0f * float(m), 0.9f, 1.5f));
      // At m == 3 four SVFs are already in the chain, the seed and modes 1 to 3, so the Scale sits
      // between a run of four and the run of the remaining modes.
      if (m == 3) n = series(std::move(n), std::make_unique<Scale>(0.5f));
    }
    return UnitPtr(std::move(*n));
  });
  add("svf64_chain", [] {
    auto n = series(series(std::make_unique<Svf<double>>(SvfMode::Bandpass, 600.0f, 2.0f),
                           std::make_unique<Svf<double>>(SvfMode::Highpass, 200.0f, 0.7f)),
                    std::make_unique<Svf<double>>(SvfMode::Bell, 3000.0f, 1.0f, 2.0f));
    return UnitPtr(std::move(*n));
  });
  add("sine", [] { return std::make_unique<Sine>(0.1f); });
  add("ramp", [] { return std::make_unique<Ramp>(0.3f); });
  add("ramp_seeded", [] { return std::make_unique<Ramp>(); });
  add("table_osc", [] { return std::make_unique<TableOsc>(saw_table(), 0.2f); });
  add("table_osc_bank", [] {
    // The two numbers in the inner braces have squares that add up to 1 in each row, for example
    // 0.64 + 0.36.
    const TableOscBank::Voice voices[] = {{1.0f, 0.2f, {0.8f, 0.6f}}, {1.01f, 0.7f, {0.6f, 0.8f}}, {0.99f, 0.0f, {1.0f, 0.0f}}};
    return std::make_unique<TableOscBank>(square_table(), voices, 2, 0.5f);
  });
  add("pulse", [] { return std::make_unique<PulseOsc>(0.4f); });
  add("white", [] { return std::make_unique<WhiteNoise>(); });
  add("pink", [] { return std::make_unique<PinkNoise>(); });
  add("brown", [] { return std::make_unique<BrownNoise>(); });
  add("lowpole", [] { return std::make_unique<Lowpole>(800.0f); });
  add("lowpole_in", [] { return std::make_unique<LowpoleInputs>(); });
  // The bound is inclusive and relies on the modes being numbered without gaps from 0 to
  // HighShelf. A mode added after HighShelf is not covered until the bound here, and the one in
  // svf_chain, is moved.
  for (int m = 0; m <= static_cast<int>(SvfMode::HighShelf); ++m) {
    // A constant per pass that the lambdas copy. Capturing m by reference instead would leave them
    // with a dead loop counter by the time they run.
    const auto mode = static_cast<SvfMode>(m);
    add("svf" + std::to_string(m), [mode] { return std::make_unique<Svf<float>>(mode, 900.0f, 0.8f, 2.0f); });
    add("svf64_" + std::to_string(m), [mode] { return std::make_unique<Svf<double>>(mode, 900.0f, 0.8f, 2.0f); });
    add("svf_in" + std::to_string(m), [mode] { return std::make_unique<SvfInputs<float>>(mode); });
    add("svf64_in" + std::to_string(m), [mode] { return std::make_unique<SvfInputs<double>>(mode); });
  }
  add("morph", [] { return std::make_unique<MorphSvf>(700.0f, 1.0f, 0.3f); });
  add("morph_in", [] { return std::make_unique<MorphSvfInputs>(); });
  add("ladder", [] { return std::make_unique<Ladder>(1200.0f, 0.6f); });
  add("ladder_in", [] { return std::make_unique<LadderInputs>(); });
  add("dc_block", [] { return std::make_unique<DcBlock>(20.0f); });
  add("dc_block_in", [] { return std::make_unique<DcBlockInputs>(); });
  add("follow", [] { return std::make_unique<Follow>(0.01); });
  add("afollow", [] { return std::make_unique<AFollow>(0.002f, 0.05f); });
  add("limiter", [] { return std::make_unique<Limiter>(2, 0.002, 0.05); });
  add("clip", [] { return std::make_unique<Clip>(); });
  add("delay", [] { return std::make_unique<Delay>(0.003); });
  add("tap", [] { return std::make_unique<Tap>(0.0, 0.01); });
  add("pan", [] { return std::make_unique<Pan>(0.3f); });
  add("pan_in", [] { return std::make_unique<PanInputs>(); });
  add("reverb", [] { return std::make_unique<Reverb>(20.0f, 1.0f, 0.5f); });
  // The result is a temporary that lives until the end of the full expression, so moving the
  // pointer out of it before it dies is valid.
  add("envelope", [] { return std::move(*make_envelope(0.002, [](double t) { return float(std::sin(t * 30.0)); })); });
  add("envelope_in", [] {
    // The time term is multiplied by zero, so the output depends on the input alone and settles
    // towards half of it.
    return std::move(*make_envelope_in(0.002, [](double t, float x) { return float(t) * 0.0f + x * 0.5f; }));
  });
  add("resynth", [] { return std::move(*Resynth::create(256, std::make_unique<CopyAllBins>())); });
  add("convolver", [] {
    std::vector<float> h(200);
    // The taps 1, 1/2, 1/3 and so on are all nonzero and all different, so a tap that is lost or
    // shifted changes the output.
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = 1.0f / float(i + 1);
    return std::move(*Convolver::create(h));
  });
  add("zero_latency_convolver", [] {
    std::vector<float> h(5000);
    for (std::size_t i = 0; i < h.size(); ++i) h[i] = 1.0f / float(i + 1);
    return std::move(*ZeroLatencyConvolver::create(h));
  });
  add("oversample2", [] { return oversample(std::make_unique<Ladder>(3000.0f, 0.3f), 2); });
  add("oversample4", [] { return oversample(map_node([](float x) { return std::tanh(3.0f * x); }), 4); });
  return u;
}

// A deterministic test input: a sum of two tones, with parameter-like inputs on the later
// channels (channel 1 as a frequency or cutoff in Hz, channel 2 as a q or width, 3 as gain).
inline float test_input(std::size_t channel, std::size_t sample) {
  const float s = static_cast<float>(sample);
  switch (channel) {
    // The amplitudes 0.6 and 0.3 keep this channel within 0.9 of zero.
    case 0: return 0.6f * std::sin(0.031f * s) + 0.3f * std::sin(0.47f * s);
    // Integer division holds each value for 100 samples: sample 250 gives 250 / 100 = 2, hence
    // 700. The cycle 300, 500, 700 repeats every 300 samples, so live-input filters must recompute
    // in mid-render. A node that treats channel 1 as audio gets these large values too: map2 puts
    // out several hundred.
    case 1: return 300.0f + 200.0f * float((sample / 100) % 3);
    case 2: return 0.7f;
    case 3: return 1.5f;
    // The frequency scales with the channel number, so two swapped channels do not look alike.
    default: return 0.25f * std::sin(0.011f * s * float(channel));
  }
}

}  // namespace kivel::audio_node::test
