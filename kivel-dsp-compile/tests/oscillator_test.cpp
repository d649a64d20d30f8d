// The oscillator leaf: pitch, unison stacks, phase modulation, wavetables and loaded samples,
// measured on rendered audio.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <complex>
#include <map>
#include <numbers>
#include <optional>
#include <set>
#include <thread>

#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/oscillator.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "frame_watch.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

namespace an = audio_node;
using dsp_ir::BuiltinCycle;
using dsp_ir::ExprKind;
using dsp_ir::NamedArg;
using dsp_ir::OscSource;
using dsp_ir::WavetableContent;

OscSource analog(BuiltinCycle shape) { return OscSource{OscSource::Analog{shape}}; }
OscSource content(WavetableContent c) { return OscSource{OscSource::Wavetable{std::move(c)}}; }
OscSource content_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  auto c = dsp_ir::read_wavetable_content(std::move(*v));
  EXPECT_TRUE(c.has_value()) << text;
  // Text that parses but does not read as wavetable content fails the test above and still yields
  // a default content, so the caller runs on to its own checks with something to build.
  return content(c ? std::move(*c) : WavetableContent{});
}
// The default of 2048 is the length into which the sample is cut; tests that need a different
// cycle length pass their own. The samples are moved in, so a caller that needs them afterwards
// passes a copy.
OscSource loaded(std::vector<float> samples, std::uint32_t frame_size = 2048) {
  auto data = dsp_ir::SampleData::make(44100.0, std::move(samples));
  data.frame_size = frame_size;
  return OscSource{OscSource::Loaded{std::move(data)}};
}

// An oscillator leaf; freq_hz is 440 unless given.
dsp_ir::DspExpr osc(OscSource source, std::vector<NamedArg> args = {}) {
  // The default pitch is added only when the caller gave no freq_hz of its own, whether a number
  // or a bound value, so the name does not appear twice in the argument list.
  if (std::none_of(args.begin(), args.end(), [](const NamedArg& a) { return a.name == "freq_hz"; }))
    args.push_back({"freq_hz", 440.0});
  auto e = dsp_ir::make_leaf(ExprKind::Oscillator, std::move(args), {{"source", dsp_ir::StructField(std::move(source))}});
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return std::move(*e);
}

// Every output of a unit after a reset, in blocks.
std::vector<std::vector<float>> render_all(an::AudioUnit& unit, std::size_t frames, double rate = 44100.0,
                                           std::size_t block = an::kMaxBlock) {
  // The order matters: the rate and the buffers are settled first, and reset comes last because it
  // is what moves the voices to their start phases. Without it a unison stack would begin with its
  // voices together.
  unit.set_sample_rate(rate);
  unit.allocate();
  unit.reset();
  // A unit whose parameters are all constant has no inputs, but process still takes an input
  // block, so both buffers keep at least one channel.
  an::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  an::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  std::vector<std::vector<float>> result(unit.outputs());
  for (std::size_t start = 0; start < frames; start += block) {
    // The last block is cut to what remains: 6000 frames in blocks of 37 are 162 full blocks (5994
    // frames) and one of 6. Phases run on across blocks, so the joined result is one continuous
    // signal.
    const std::size_t n = std::min(block, frames - start);
    unit.process(n, in.ref(), out.mut());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) result[c].push_back(out.channel(c)[s]);
  }
  return result;
}

// Only the first output is returned, so for a stereo stack this is the left side alone. A failed
// build gives an empty vector, and an assertion that indexes the result relies on the build having
// worked.
std::vector<float> render_mono(const dsp_ir::DspExpr& e, std::size_t frames = 44100, double rate = 44100.0) {
  auto unit = test::build(e);
  if (!unit) return {};
  auto out = render_all(*unit, frames, rate);
  return out.empty() ? std::vector<float>{} : out[0];
}

// Amplitude of the component at `hz` (Hann window, normalised so a sine of amplitude a reads a).
double amplitude_at(const std::vector<float>& v, double hz, double rate = 44100.0) {
  // Correlates the signal with a complex exponential at hz. A real sine of amplitude a puts half
  // of it at +hz and half at -hz, so the windowed sum is a/2 times the sum of the weights;
  // doubling and dividing by that sum gives a back. The window keeps neighbours from leaking in:
  // over one second, components more than about 2 Hz away hardly count.
  std::complex<double> sum = 0.0;
  double wsum = 0.0;
  const double n = double(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / n);
    sum += double(v[i]) * w * std::polar(1.0, -2.0 * std::numbers::pi * hz * double(i) / rate);
    wsum += w;
  }
  return 2.0 * std::abs(sum) / wsum;
}

// Frequency from the rising zero crossings, interpolated.
double frequency(const std::vector<float>& v, double rate = 44100.0) {
  // A negative time marks that no crossing was seen yet; real crossing times are zero or more.
  double first = -1.0, last = -1.0;
  int count = 0;
  for (std::size_t i = 1; i < v.size(); ++i) {
    if (v[i - 1] < 0.0f && v[i] >= 0.0f) {
      // The straight line between the two samples gives the crossing time: -0.25 at sample 10 and
      // 0.75 at sample 11 cross at 10.25. Whole-sample times would be too coarse for tolerances
      // such as 2e-4 on a ratio.
      const double t = double(i - 1) + double(-v[i - 1]) / double(v[i] - v[i - 1]);
      if (first < 0.0) first = t;
      last = t;
      ++count;
    }
  }
  // n crossings enclose n - 1 periods. With fewer than two there is no period to measure and the
  // result is 0. It suits signals that rise through zero once a cycle; more crossings per cycle
  // would read as a higher pitch.
  return count > 1 ? double(count - 1) * rate / (last - first) : 0.0;
}

// --- pitch ------------------------------------------------------------------------------------

TEST(OscillatorPitch, OctaveRoundsAndDetuneClampsOnlyWhenLive) {
  struct Case {
    double octave;
    double detune;
    bool live;
    double ratio;
  };
  // Halves round away from zero: 0.5 gives one octave up (ratio 2) and -0.5 one down (0.5), while
  // 0.49 stays at 1. A fixed detune of 150 cents is used as given, but the same value from a slot
  // is held to 100, and -250 from a slot to -100. The last case shows the two multiplying: one
  // octave times exp2(-100/1200).
  const Case cases[] = {
      {0.5, 0.0, false, 2.0},  {-0.5, 0.0, false, 0.5}, {0.49, 0.0, false, 1.0}, {2.0, 0.0, false, 4.0},
      {0.0, 150.0, false, std::exp2(150.0 / 1200.0)},    {0.0, 150.0, true, std::exp2(100.0 / 1200.0)},
      {0.0, -30.0, true, std::exp2(-30.0 / 1200.0)},     {1.0, -250.0, true, 2.0 * std::exp2(-100.0 / 1200.0)},
  };
  for (const Case& c : cases) {
    BindingEnv env;
    env.insert_slot("macro_01", an::SharedValue(static_cast<float>(c.detune)));
    BindingContext ctx;
    auto e = osc(analog(BuiltinCycle::Sine), {{"freq_hz", 220.0},
                                              {"octave", c.octave},
                                              {"detune", c.live ? test::bound("macro_01") : dsp_ir::LeafArg(c.detune)}});
    auto unit = test::build(e, env, ctx);
    ASSERT_NE(unit, nullptr);
    const auto out = render_all(*unit, 44100)[0];
    // The tolerance is far finer than the difference under test: 150 cents is a ratio of about
    // 1.0905 and the clamped 100 cents about 1.0595.
    EXPECT_NEAR(frequency(out) / 220.0, c.ratio, 2e-4) << c.octave << " " << c.detune << " " << c.live;
  }
}

TEST(OscillatorPitch, ConstantPitchIsOneConstantNode) {
  // With frequency, octave and detune all known when the net is built, the product is folded into
  // a single value, so nothing is computed per sample for a fixed pitch.
  auto net = osc_pitch_net(BoundArg::constant(440.0f), 0.0f, BoundArg::constant(0.0f));
  ASSERT_TRUE(net.has_value());
  ASSERT_EQ((*net)->size(), 1u);
  EXPECT_NE(dynamic_cast<const an::Constant*>((*net)->node(0)), nullptr);
  EXPECT_FLOAT_EQ((*net)->get_mono(), 440.0f);
  // A live frequency with a unit ratio is the reader alone; another ratio adds one gain.
  an::SharedValue hz(100.0f);
  EXPECT_EQ((*osc_pitch_net(BoundArg::live(hz), 0.0f, BoundArg::constant(0.0f)))->size(), 1u);
  // One octave is a ratio of 2, so the reader of the 100 Hz slot is followed by a gain and the net
  // reads 200.
  auto doubled = osc_pitch_net(BoundArg::live(hz), 1.0f, BoundArg::constant(0.0f));
  EXPECT_EQ((*doubled)->size(), 2u);
  EXPECT_FLOAT_EQ((*doubled)->get_mono(), 200.0f);
}

TEST(OscillatorPitch, FiveKilohertzSawHasNothingAbove22k) {
  // Rendered at 96 kHz so that anything above 22 kHz shows up instead of folding back.
  const auto out = render_mono(osc(analog(BuiltinCycle::Saw), {{"freq_hz", 5000.0}}), 48000, 96000.0);
  const double fundamental = amplitude_at(out, 5000.0, 96000.0);
  // An ideal saw of height 1 has harmonic k at 2/(pi k), so the fundamental is about 0.637.
  EXPECT_NEAR(fundamental, 2.0 / std::numbers::pi, 0.03);
  // The fourth harmonic, 2/(4 pi) or about 0.159 in an ideal saw, must still be there. It guards
  // against passing the check below merely by filtering too much.
  EXPECT_GT(amplitude_at(out, 20000.0, 96000.0), 0.1);
  // The loop visits the places where harmonics 5 to 9 would be, 25 to 45 kHz, and wants each at
  // least 60 dB below the fundamental.
  for (double hz = 25000.0; hz < 48000.0; hz += 5000.0) {
    EXPECT_LT(amplitude_at(out, hz, 96000.0), fundamental * 1e-3) << hz;
  }
}

TEST(OscillatorPitch, StartPhaseFromDegreesOnBothPaths) {
  struct Case {
    double phase;
    float first;
  };
  // Phases wrap by whole turns: 450 degrees starts like 90, at the sine's top, and -90 like 270,
  // at its bottom.
  for (const Case c : {Case{90.0, 1.0f}, Case{450.0, 1.0f}, Case{-90.0, -1.0f}, Case{0.0, 0.0f}}) {
    // Exactly zero modulation takes the unmodulated path and any other number the modulated one.
    // An offset of 1e-7 radians is enough to switch paths, yet moves the sample far less than the
    // tolerance of 1e-5.
    for (double pm : {0.0, 1e-7}) {
      const auto out = render_mono(osc(analog(BuiltinCycle::Sine), {{"freq_hz", 100.0}, {"phase", c.phase}, {"phase_mod", pm}}), 4);
      EXPECT_NEAR(out[0], c.first, 1e-5) << c.phase << " pm " << pm;
    }
  }
}

// --- unison -----------------------------------------------------------------------------------

TEST(OscillatorUnison, VoicesSitAtTheirRatiosWithGainOneOverRootN) {
  for (double n : {2.0, 3.0, 16.0}) {
    const auto out = render_mono(
        osc(analog(BuiltinCycle::Sine), {{"freq_hz", 2000.0}, {"unison", n}, {"unison_detune", 50.0}}));
    // The expected voices come from the function that the build itself uses, with positions from
    // -1 to 1. The detune amount is therefore the distance of the outer voices from the pitch, not
    // the full width of the stack.
    const std::vector<float> spread = unison_spread(static_cast<std::size_t>(n));
    const double g = 1.0 / std::sqrt(n);
    for (std::size_t i = 0; i < spread.size(); ++i) {
      const double hz = 2000.0 * std::exp2(50.0 * spread[i] / 1200.0);
      EXPECT_NEAR(amplitude_at(out, hz), g, 0.1 * g) << "n " << n << " voice " << i;
      if (i + 1 < spread.size()) {
        // Halfway between two voices there must be next to nothing, which proves separate pitches
        // and not a smear. The closest case is 16 voices: they are 100/15, or about 6.7, cents
        // apart, nearly 8 Hz at 2000 Hz, which one second of signal resolves.
        const double mid = 0.5 * (hz + 2000.0 * std::exp2(50.0 * spread[i + 1] / 1200.0));
        EXPECT_LT(amplitude_at(out, mid), 0.25 * g) << "n " << n << " between " << i;
      }
    }
  }
}

TEST(OscillatorUnison, VoicesStartSpreadOverTheCycle) {
  // Four sine voices from phase 90: their first samples are the sines of 0.25, 0.5, 0.75 and 0.
  const std::vector<float> spread = unison_spread(4);
  const float expected[] = {-1.0f, -1.0f / 3.0f, 1.0f / 3.0f, 1.0f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(spread[i], expected[i]);
  // The start phase is given in cycles, so 0.25 is 90 degrees. Voice i is offset from it by i/4 of
  // a cycle, and the last one wraps from 1.0 to 0.
  auto voices = build_unison_voices(UnisonVoice(UnisonVoice::Shape::Sine), spread, 0.25f, ParamSource::constant(0.0f),
                                    ParamSource::constant(0.0f), false);
  ASSERT_TRUE(voices.has_value());
  ASSERT_EQ(voices->size(), 4u);
  const float first[] = {1.0f, 0.0f, -1.0f, 0.0f};
  for (std::size_t i = 0; i < 4; ++i) {
    (*voices)[i]->reset();
    // An input of 0 means the phase does not advance, so the tick shows the start phase itself.
    const std::array<float, 1> in{0.0f};
    std::array<float, 1> out{};
    (*voices)[i]->tick(in, out);
    EXPECT_NEAR(out[0], first[i], 1e-6f) << i;
  }
}

TEST(OscillatorUnison, EveryShapeSoundsAtItsPitch) {
  // Fundamental present at unison 1 and 3 (detuned: three voices a third of a cycle apart at one
  // pitch cancel it); the soft saw is the saw with its highs rolled off.
  std::map<int, double> fifth;
  for (BuiltinCycle shape : {BuiltinCycle::Sine, BuiltinCycle::Saw, BuiltinCycle::Square, BuiltinCycle::Triangle,
                             BuiltinCycle::SoftSaw, BuiltinCycle::Pulse}) {
    for (double n : {1.0, 3.0}) {
      const auto out = render_mono(osc(analog(shape), {{"freq_hz", 2000.0}, {"unison", n}, {"unison_detune", 10.0}}), 22050);
      // At unison 3 the middle voice sits exactly on the pitch with gain 1/sqrt(3). For the saw
      // that leaves about 0.637 * 0.577 = 0.37, so the 0.3 limit holds but is not far off. The
      // outer voices are some 11.6 Hz away and do not add to the reading.
      EXPECT_GT(amplitude_at(out, 2000.0, 44100.0), 0.3) << int(shape) << " unison " << n;
      // 10 kHz is the fifth harmonic of 2000 Hz. It is kept from the single voice only, where no
      // detuning spreads it out.
      if (n == 1.0) fifth[int(shape)] = amplitude_at(out, 10000.0, 44100.0);
    }
  }
  EXPECT_LT(fifth[int(BuiltinCycle::SoftSaw)], 0.4 * fifth[int(BuiltinCycle::Saw)]);
  EXPECT_LT(fifth[int(BuiltinCycle::Sine)], 1e-3);
}

TEST(OscillatorUnison, CountsRoundAndCap) {
  struct Case {
    double unison;
    std::size_t oscillators;
  };
  // The count is rounded, then held between 1 and 16: 1.49 gives 1, 1.5 gives 2 and 40 gives 16.
  // NaN and negative counts fall back to one voice.
  for (const Case c : {Case{1.49, 1}, Case{1.5, 2}, Case{40.0, 16}, Case{std::nan(""), 1}, Case{-3.0, 1}}) {
    auto unit = test::build(osc(analog(BuiltinCycle::Saw), {{"unison", c.unison}}));
    auto* net = dynamic_cast<an::Net*>(unit.get());
    ASSERT_NE(net, nullptr);
    std::size_t oscillators = 0;
    for (an::NodeId i = 0; i < net->size(); ++i) {
      // A single voice and a stack are built from different nodes: one oscillator node for each
      // voice, or one bank node that holds several. Counting nodes alone would report a bank of 16
      // as 1.
      oscillators += dynamic_cast<an::TableOsc*>(net->node(i)) ? 1 : 0;
      if (auto* bank = dynamic_cast<an::TableOscBank*>(net->node(i))) oscillators += bank->voices();
    }
    EXPECT_EQ(oscillators, c.oscillators) << c.unison;
  }
}

TEST(OscillatorUnison, PulseWithALiveWidthIsOneVoice) {
  BindingEnv env;
  env.insert_slot("macro_01", an::SharedValue(0.25f));
  BindingContext ctx;
  auto unit = test::build(osc(analog(BuiltinCycle::Pulse), {{"freq_hz", 100.0}, {"unison", 8.0}, {"unison_width", 1.0}, {"width", test::bound("macro_01")}}), env, ctx);
  // The unison of 8 and the full stereo width are both set aside once the pulse width can change
  // while playing, so there is one voice and one output.
  ASSERT_EQ(unit->outputs(), 1u);
  // The live duty cycle reaches the oscillator: its output is high a quarter of the time.
  const auto out = render_all(*unit, 44100)[0];
  // The pulse is above zero for the share of the cycle given by its width, so the share of
  // positive samples measures the width directly: 0.25 from the slot. The tolerance leaves room
  // for the band-limited edges.
  std::size_t high = 0;
  for (float v : out) high += v > 0.0f ? 1 : 0;
  EXPECT_NEAR(double(high) / double(out.size()), 0.25, 0.02);
}

TEST(OscillatorUnison, WidthPlacesTheOuterVoices) {
  // Two detuned voices: voice 0 below the pitch, voice 1 above; each side's share of each voice.
  struct Case {
    const char* name;
    dsp_ir::LeafArg width;
    float slot;
    double left0, right0;  // gains of voice 0; voice 1 mirrors them
  };
  // The gains are the cosine and sine of (1 - width) * pi/4 for the outer voices: width 1 gives an
  // angle of 0 (hard to one side), 0.5 gives pi/8 (0.924 and 0.383) and 0 gives pi/4 (0.707 on
  // both). Their squares sum to 1, so a voice keeps its power wherever it is placed.
  const double c8 = std::cos(std::numbers::pi / 8), s8 = std::sin(std::numbers::pi / 8);
  const Case cases[] = {
      {"full", 1.0, 0.0f, 1.0, 0.0},
      {"half", 0.5, 0.0f, c8, s8},
      {"slot at zero", test::bound("macro_01"), 0.0f, std::sqrt(0.5), std::sqrt(0.5)},
      {"slot at one", test::bound("macro_01"), 1.0f, 1.0, 0.0},
  };
  const double f0 = 500.0 * std::exp2(-20.0 / 1200.0), f1 = 500.0 * std::exp2(20.0 / 1200.0);
  // Each of the two voices has gain 1/sqrt(2). In the "half" case voice 0 should therefore read
  // 0.707 * 0.924 = 0.653 on the left and 0.707 * 0.383 = 0.271 on the right.
  const double g = std::sqrt(0.5);
  for (const Case& c : cases) {
    BindingEnv env;
    env.insert_slot("macro_01", an::SharedValue(c.slot));
    BindingContext ctx;
    auto unit = test::build(
        osc(analog(BuiltinCycle::Sine), {{"freq_hz", 500.0}, {"unison", 2.0}, {"unison_detune", 20.0}, {"unison_width", c.width}}),
        env, ctx);
    // A width from a slot keeps two outputs even while it reads 0, because the number of outputs
    // is settled at build time and the value may rise later.
    ASSERT_EQ(unit->outputs(), 2u) << c.name;
    const auto out = render_all(*unit, 44100);
    EXPECT_NEAR(amplitude_at(out[0], f0), g * c.left0, 0.01) << c.name;
    EXPECT_NEAR(amplitude_at(out[1], f0), g * c.right0, 0.01) << c.name;
    EXPECT_NEAR(amplitude_at(out[0], f1), g * c.right0, 0.01) << c.name;
    EXPECT_NEAR(amplitude_at(out[1], f1), g * c.left0, 0.01) << c.name;
    EXPECT_NEAR(test::rms(out[0]), test::rms(out[1]), 0.01) << c.name;
  }
  // A fixed width of zero, below zero or too small to matter is settled as mono at build time,
  // which saves the second output.
  for (double mono : {0.0, 1e-6, -1.0}) {
    EXPECT_EQ(test::build(osc(analog(BuiltinCycle::Saw), {{"unison", 4.0}, {"unison_width", mono}}))->outputs(), 1u);
  }
}

TEST(OscillatorUnison, ModulatedSpreadFollowsItsNetwork) {
  // A modulated detune spread of 50 cents arrives through its driver like a live one.
  BindingContext ctx;
  // The argument is only marked as modulated; the unit that drives it is looked up in the context
  // under the parameter's name, so the key here must match the argument's name below.
  ctx.param_units.emplace("unison_detune", std::make_unique<an::Constant>(50.0f));
  BindingEnv env;
  auto unit = test::build(osc(analog(BuiltinCycle::Sine), {{"freq_hz", 2000.0}, {"unison", 2.0}, {"unison_detune", test::modulated()}}),
                          env, ctx);
  const auto out = render_all(*unit, 44100)[0];
  // Two voices have spreads of -1 and 1, so the upper one is 50 cents above the pitch with gain
  // 1/sqrt(2), and none sits on the pitch itself. If the driver's value did not arrive, there
  // would be nothing at this frequency.
  EXPECT_NEAR(amplitude_at(out, 2000.0 * std::exp2(50.0 / 1200.0)), std::sqrt(0.5), 0.05);
  EXPECT_LT(amplitude_at(out, 2000.0), 0.05);
}

TEST(OscillatorUnison, PhaseModulationOtherThanZeroGivesOneVoice) {
  const OscSource sources[] = {analog(BuiltinCycle::Sine), analog(BuiltinCycle::Pulse), content(WavetableContent{}),
                               loaded(std::vector<float>(4096, 0.5f))};
  for (const OscSource& source : sources) {
    for (double pm : {-0.0, 0.0, 0.001, std::nan("")}) {
      auto unit = test::build(osc(source, {{"unison", 8.0}, {"unison_width", 0.5}, {"phase_mod", pm}}));
      // Negative zero compares equal to zero and keeps the stack. NaN compares unequal to
      // everything, so it counts as modulation and gives one voice.
      const bool stacked = pm == 0.0;
      EXPECT_EQ(unit->outputs(), stacked ? 2u : 1u) << pm;
    }
    BindingEnv env;
    env.insert_slot("macro_01", an::SharedValue(0.0f));
    BindingContext ctx;
    auto live = test::build(osc(source, {{"unison", 8.0}, {"unison_width", 0.5}, {"phase_mod", test::bound("macro_01")}}), env, ctx);
    // The slot reads 0 here, but a bound modulation may change while playing, so the choice
    // depends on the argument being live and not on its present value.
    EXPECT_EQ(live->outputs(), 1u);
  }
  // The single voice at unison 8 is one pitch.
  const auto out = render_mono(osc(analog(BuiltinCycle::Sine), {{"freq_hz", 2000.0}, {"unison", 8.0}, {"unison_detune", 50.0}, {"phase_mod", 0.001}}));
  // The amplitude is a full 1.0: the lone voice is not scaled by 1/sqrt(8), about 0.35, as a voice
  // of a stack of eight would be.
  EXPECT_NEAR(amplitude_at(out, 2000.0), 1.0, 0.01);
  EXPECT_LT(amplitude_at(out, 2000.0 * std::exp2(50.0 / 1200.0)), 0.01);
}

TEST(OscillatorPhaseMod, OffsetShiftsTheReadPhaseForEveryShape) {
  // A constant offset of pi reads half a cycle ahead: a sine and a triangle invert, a square too.
  for (BuiltinCycle shape : {BuiltinCycle::Sine, BuiltinCycle::Triangle, BuiltinCycle::Square}) {
    // The unshifted render uses 1e-9 and not 0 so that both renders take the modulated path and
    // differ in nothing but the offset.
    const auto plain = render_mono(osc(analog(shape), {{"freq_hz", 100.0}, {"phase_mod", 1e-9}}), 2000);
    const auto shifted = render_mono(osc(analog(shape), {{"freq_hz", 100.0}, {"phase_mod", std::numbers::pi}}), 2000);
    // Away from the square's edges the two are exact opposites.
    std::size_t off = 0;
    // Samples where the two do not cancel are counted, not failed one by one. 2000 samples at 100
    // Hz hold about 4.5 cycles, so a square has about nine edges, and fewer than 40 samples may
    // differ around them.
    for (std::size_t i = 0; i < plain.size(); ++i) off += std::fabs(plain[i] + shifted[i]) > 1e-3f ? 1 : 0;
    EXPECT_LT(off, plain.size() / 50) << int(shape);
    EXPECT_NEAR(test::rms(plain), test::rms(shifted), 1e-3);
  }
  // The pulse under modulation holds its width inside 0.01..0.99: width 1 is not silence.
  const auto pulse = render_mono(osc(analog(BuiltinCycle::Pulse), {{"freq_hz", 100.0}, {"width", 1.0}, {"phase_mod", 0.1}}), 4410);
  double mean = 0.0;
  for (float v : pulse) mean += v;
  // Held at 0.99, the pulse is at +1 for 99% of the cycle and at -1 for 1%, a mean of 0.98. The
  // 4410 samples are ten whole cycles, so no partial cycle shifts the mean.
  EXPECT_NEAR(mean / double(pulse.size()), 0.98, 0.01);
}

// --- wavetables -------------------------------------------------------------------------------

const wavetable::WavetablePreset* static_preset() {
  for (const auto& p : wavetable::presets())
    if (!p.recipe.is_moving()) return &p;
  return nullptr;
}
const wavetable::WavetablePreset* moving_preset() {
  for (const auto& p : wavetable::presets())
    if (p.recipe.is_moving()) return &p;
  return nullptr;
}

// The table set of every table oscillator voice, single or in a bank.
std::vector<std::shared_ptr<const an::Wavetable>> table_oscs(an::AudioUnit& unit) {
  std::vector<std::shared_ptr<const an::Wavetable>> found;
  if (auto* net = dynamic_cast<an::Net*>(&unit))
    for (an::NodeId i = 0; i < net->size(); ++i) {
      if (auto* t = dynamic_cast<const an::TableOsc*>(net->node(i))) found.push_back(t->table());
      if (auto* b = dynamic_cast<const an::TableOscBank*>(net->node(i))) found.insert(found.end(), b->voices(), b->table());
    }
  return found;
}
// Returns the first node of the wanted type, or null. Only the nodes inside a net are looked at; a
// unit that is itself a T but not a net gives null. The pointer belongs to the unit and lives no
// longer than it.
template <class T>
const T* find_node(an::AudioUnit& unit) {
  if (auto* net = dynamic_cast<an::Net*>(&unit))
    for (an::NodeId i = 0; i < net->size(); ++i)
      if (auto* t = dynamic_cast<const T*>(net->node(i))) return t;
  return nullptr;
}

TEST(OscillatorWavetable, StaticPresetStacksOverOneSharedTable) {
  const auto* preset = static_preset();
  ASSERT_NE(preset, nullptr);
  const OscSource source = content(WavetableContent{WavetableContent::Table{preset}});
  auto unit = test::build(osc(source, {{"unison", 4.0}}));
  const auto oscs = table_oscs(*unit);
  ASSERT_EQ(oscs.size(), 4u);
  // The shared pointers themselves are compared, so this is about one set in memory and not merely
  // equal contents.
  for (const auto& o : oscs) EXPECT_EQ(o, oscs[0]);
  // Rules out the stock saw standing in for the preset.
  EXPECT_NE(oscs[0], an::saw_table());
  // A second oscillator of the same preset, compiled apart, reads the same set.
  auto again = test::build(osc(source, {{"unison", 2.0}}));
  EXPECT_EQ(table_oscs(*again)[0], oscs[0]);
  // Under phase modulation the same preset is one morphing voice.
  auto pm = test::build(osc(source, {{"unison", 4.0}, {"phase_mod", 0.5}}));
  // The unison of 4 is dropped with the modulation, and the voice moves to the morphing type,
  // which can offset its read phase. Static content gives it a set list of length one.
  EXPECT_TRUE(table_oscs(*pm).empty());
  ASSERT_NE(find_node<MorphTableOsc>(*pm), nullptr);
  EXPECT_EQ(find_node<MorphTableOsc>(*pm)->tables().size(), 1u);
}

TEST(OscillatorWavetable, FixedSpreadsGiveTheSamplesOfLiveOnesAtTheSameValues) {
  // Fixed spreads build one bank of voices side by side; live spreads build a network of single
  // voices. At the same values the two render the same samples, on every instruction set.
  struct Case {
    OscSource source;
    double unison, detune, width, hz;
  };
  const auto* preset = static_preset();
  ASSERT_NE(preset, nullptr);
  const Case cases[] = {
      {analog(BuiltinCycle::Saw), 16.0, 20.0, 1.0, 110.0},
      {analog(BuiltinCycle::Square), 5.0, 35.0, 0.0, 7000.0},
      {analog(BuiltinCycle::Triangle), 3.0, 10.0, 0.4, 440.0},
      {content(WavetableContent{WavetableContent::Table{preset}}), 9.0, 50.0, 0.8, 3000.0},
  };
  for (const Case& c : cases) {
    BindingEnv env;
    env.insert_slot("macro_01", an::SharedValue(float(c.detune)));
    env.insert_slot("macro_02", an::SharedValue(float(c.width)));
    BindingContext ctx;
    // A live width is always stereo, so the mono case keeps its width fixed.
    const dsp_ir::LeafArg width = c.width > 0.0 ? dsp_ir::LeafArg(test::bound("macro_02")) : dsp_ir::LeafArg(c.width);
    // The live detune alone is enough to build the network of single voices, so the mono case
    // compares bank and network too.
    auto live = test::build(osc(c.source, {{"freq_hz", c.hz}, {"unison", c.unison}, {"unison_detune", test::bound("macro_01")},
                                           {"unison_width", width}}),
                            env, ctx);
    ASSERT_NE(live, nullptr);
    // Blocks of 37 samples are no multiple of a vector's length, so the bank has to handle the
    // samples left over in each block, and the carry of its phases into the next.
    const auto expected = render_all(*live, 6000, 48000.0, 37);
    // The bank is built anew for every level, so each render starts from the same state and the
    // instruction set is the only thing that changes.
    for (an::SimdLevel level : an::simd_levels()) {
      auto fixed = test::build(osc(c.source, {{"freq_hz", c.hz}, {"unison", c.unison}, {"unison_detune", c.detune},
                                              {"unison_width", c.width}}));
      an::TableOscBank* bank = nullptr;
      if (auto* net = dynamic_cast<an::Net*>(fixed.get()))
        for (an::NodeId i = 0; i < net->size() && !bank; ++i) bank = dynamic_cast<an::TableOscBank*>(net->node(i));
      ASSERT_NE(bank, nullptr) << c.unison;
      ASSERT_TRUE(bank->use_simd_level(level));
      const auto got = render_all(*fixed, 6000, 48000.0, 37);
      ASSERT_EQ(got.size(), c.width > 0.0 ? 2u : 1u);
      ASSERT_EQ(got.size(), expected.size());
      for (std::size_t ch = 0; ch < got.size(); ++ch) {
        ASSERT_EQ(got[ch].size(), expected[ch].size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got[ch].size(); ++i) differing += got[ch][i] == expected[ch][i] ? 0 : 1;
        // Equality is exact, with no tolerance. Counting the differing samples gives one message
        // per channel instead of thousands.
        EXPECT_EQ(differing, 0u) << "unison " << c.unison << ", level " << int(level) << ", channel " << ch;
      }
    }
  }
}

TEST(OscillatorWavetable, MovingContentMorphsWithUnisonOfItsOwn) {
  const auto* preset = moving_preset();
  ASSERT_NE(preset, nullptr);
  auto unit = test::build(osc(content(WavetableContent{WavetableContent::Table{preset}}), {{"unison", 4.0}}));
  const auto* u = find_node<UnisonTableOsc>(*unit);
  ASSERT_NE(u, nullptr);
  // All four voices live in one node with its own unison, unlike static content, whose voices are
  // spread by the stack. The 32 sets are the frames of the morph, shared by the voices.
  EXPECT_EQ(u->voices(), 4u);
  EXPECT_EQ(u->tables().size(), 32u);
  EXPECT_GT(test::rms(render_all(*unit, 4410)[0]), 0.05);
  // A formula that uses the position moves too; one that does not is a static cycle.
  auto formula = test::build(osc(content_json(R"j({"formula": "sin(tau*phase*(1+pos*3))"})j")));
  ASSERT_NE(find_node<MorphTableOsc>(*formula), nullptr);
  EXPECT_EQ(find_node<MorphTableOsc>(*formula)->tables().size(), 32u);
  auto still = test::build(osc(content_json(R"j({"formula": "sin(tau*phase)"})j"), {{"position", 0.7}}));
  // The formula does not mention pos, so the position of 0.7 changes nothing and a plain table
  // oscillator is enough.
  EXPECT_EQ(table_oscs(*still).size(), 1u);
}

// A moving recipe no earlier build of this process has made, whichever test asks and however
// often.
wavetable::Recipe unbuilt_recipe() {
  static std::atomic<int> made{0};
  using namespace wavetable;
  // The third harmonic's level makes each recipe new: 0.3, then 0.3001 and so on, with the counter
  // raised atomically. A recipe seen before could be answered from the cache without making
  // frames, and the tests that wait for a held frame would have none to wait for. The swept fold
  // makes it a moving recipe.
  return Recipe{Base{Base::HarmonicStack{{1.0, 0.61, 0.3 + 1e-4 * made.fetch_add(1), 0.07}}}, {},
                {ShapeMod{ShapeMod::Fold{Sweep::keyed_between(0.11, 0.71)}}}};
}

std::size_t distinct_sets(const std::vector<TableSet>& sets) {
  // Counts sets by address, so frames that share one set count once.
  std::set<const an::Wavetable*> distinct;
  for (const auto& t : sets) distinct.insert(t.get());
  return distinct.size();
}

// A compile's wavetable build asked to stop, as an instance's destroy asks the bridge's apply,
// while its frames render or while their sets are made: the frames held at their boundary are
// not made, none is made after the stop, the leaf fails, nothing is cached (the next build makes
// every frame) and a build under the stopped scope makes no frame at all.
TEST(OscillatorWavetable, AStoppedBuildEndsAtItsNextFrameAndCachesNothing) {
  // Frames made before the rest are held: 32 renders, then 32 sets.
  for (const std::size_t pass : {5u, 35u}) {
    SCOPED_TRACE(pass);
    const wavetable::Recipe recipe = unbuilt_recipe();
    const auto expr = osc(content(WavetableContent{WavetableContent::RecipeContent{recipe}}), {{"position", 0.3}});
    const auto stop = std::make_shared<TableBuildStop>();
    test::FrameWatch watch;
    watch.hold_after(pass);
    std::optional<LeafResult> stopped;
    // The build needs its own thread because it blocks at the held frame while this thread stops
    // it. The scope is opened on the thread that builds, around the leaf.
    std::thread bridge([&] {
      const TableBuildScope scope(stop);
      BindingEnv env;
      BindingContext ctx;
      stopped = build_leaf(expr, env, ctx, {});
    });
    // Waits for both conditions: the allowed frames are made and another is being held. The stop
    // then lands in the middle of the work, neither before it starts nor after it ends.
    watch.wait([&](const test::FrameWatch& w) { return w.made == pass && w.held > 0; });
    stop->stop();
    // Joining comes before any look at the result, which the other thread writes.
    bridge.join();
    // There are two layers: the optional says that the thread got as far as storing a result, and
    // the result inside must be an error.
    ASSERT_TRUE(stopped.has_value());
    ASSERT_FALSE(stopped->has_value());
    EXPECT_EQ(stopped->error().message(), "internal error: the table build was stopped: what would play it is closing");
    EXPECT_EQ(watch.made_after_stop, 0u);

    {
      const TableBuildScope scope(stop);
      BindingEnv env;
      BindingContext ctx;
      EXPECT_FALSE(build_leaf(expr, env, ctx, {}).has_value());
    }
    // The same count as before the second attempt: a scope whose stop has already been requested
    // refuses the work before the first frame.
    EXPECT_EQ(watch.made, pass);

    // With the hold removed the next build runs through. It is called outside any scope, so the
    // earlier stop does not reach it.
    watch.hold = nullptr;
    const auto again = recipe_table_sets(recipe, 32);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(distinct_sets(*again), 32u);
    // 32 renders and 32 sets are all made again. Had the stopped build left even one finished
    // frame in the cache, the number would be lower.
    EXPECT_EQ(watch.made - pass, 64u);
  }
}

// The plug-in library's last deinit stops every build while it joins its threads: a build that
// begins meanwhile (from the thread being joined) ends at once without a frame and returns, and
// once the stop is over builds make every frame again.
TEST(OscillatorWavetable, ABuildBegunWhileTheLibraryStopsEndsAtOnceAndTheNextOneBuilds) {
  const wavetable::Recipe first = unbuilt_recipe(), second = unbuilt_recipe();
  test::FrameWatch watch;
  watch.hold_after(3);
  std::optional<std::expected<std::vector<TableSet>, TableBuildError>> a, b;
  // The second build runs to its end on a thread of its own before this callback returns, so its
  // result is settled while the stop still holds. A build that waited for the stop to be over
  // would keep this join from returning.
  watch.after_stop = [&] { std::thread([&] { b = recipe_table_sets(second, 32); }).join(); };
  std::thread bridge([&] { a = recipe_table_sets(first, 32); });
  watch.wait([](const test::FrameWatch& w) { return w.made == 3 && w.held > 0; });
  {
    // The stop lasts as long as this object. The join has to happen inside the block, so that the
    // held build ends because of the stop; leaving the block lets builds run again.
    const StopTableBuilds stopping;
    bridge.join();
  }
  ASSERT_TRUE(a && b);
  ASSERT_FALSE(a->has_value());
  EXPECT_EQ(a->error().kind, TableBuildError::Kind::Stopped);
  ASSERT_FALSE(b->has_value());
  EXPECT_EQ(b->error().kind, TableBuildError::Kind::Stopped);
  EXPECT_EQ(watch.made_after_stop, 0u);

  watch.hold = nullptr;
  // Both recipes must now give 32 different sets, the one stopped midway as well as the one
  // refused at the start.
  for (const auto* recipe : {&first, &second}) {
    const auto sets = recipe_table_sets(*recipe, 32);
    ASSERT_TRUE(sets.has_value());
    EXPECT_EQ(distinct_sets(*sets), 32u);
  }
}

TEST(OscillatorWavetable, RecipeThatCannotRenderIsTheLeafError) {
  const char* recipes[] = {
      R"({"recipe": {"base": {"kind": "formula", "formula": "phase"}, "spectral": [{"kind": "tilt", "db_per_octave": 1}]}})",
      R"({"recipe": {"base": {"kind": "formula", "formula": "phase"}, "spectral": [{"kind": "tilt", "db_per_octave": {"from": -6, "to": 0}}]}})",
  };
  // One recipe has a fixed tilt and the other a swept one, and each is built with and without
  // phase modulation, so the four routes through the leaf must report the same error.
  for (const char* text : recipes) {
    for (double pm : {0.0, 0.5}) {
      BindingEnv env;
      BindingContext ctx;
      // build_leaf is called directly because the error's text is under test, not only that no
      // unit came out.
      auto r = build_leaf(osc(content_json(text), {{"phase_mod", pm}}), env, ctx, {});
      ASSERT_FALSE(r.has_value()) << text;
      EXPECT_EQ(r.error().message(),
                "at path []: oscillator.recipe: spectral modifiers can't apply to a formula base (no harmonic "
                "series) \u2014 use a harmonic_stack base or drop the spectral chain")
          << text;
    }
  }
}

TEST(WavetableOsc, PositionMixesTheNeighbouringFrames) {
  // Frame j holds harmonic j + 1 alone.
  std::vector<std::vector<float>> frames(32, std::vector<float>(kFramePoints));
  for (std::size_t j = 0; j < frames.size(); ++j)
    for (std::size_t i = 0; i < kFramePoints; ++i)
      frames[j][i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * double((j + 1) * i) / double(kFramePoints)));
  const std::vector<std::span<const float>> views(frames.begin(), frames.end());
  struct Case {
    float position;
    std::vector<std::pair<int, double>> harmonics;  // harmonic, amplitude
  };
  // Position p points at frame p * 31. 0 is frame 0 (harmonic 1) alone; 0.5 is 15.5, half each of
  // frames 15 and 16, which hold harmonics 16 and 17; 1 is frame 31 (harmonic 32). A position of 7
  // is held to 1. The zero entries check that frames further off do not leak in.
  const Case cases[] = {
      {0.0f, {{1, 1.0}, {2, 0.0}}},
      {0.5f, {{15, 0.0}, {16, 0.5}, {17, 0.5}, {18, 0.0}}},
      {1.0f, {{31, 0.0}, {32, 1.0}}},
      {7.0f, {{32, 1.0}}},
  };
  for (const Case& c : cases) {
    // At 100 Hz the highest harmonic, the 32nd, is at 3200 Hz, so band limiting does not disturb
    // the amplitudes compared below.
    WavetableOscArgs args{{BoundArg::constant(100.0f), 0.0f, BoundArg::constant(0.0f), 1.0f, BoundArg::constant(0.0f),
                           BoundArg::constant(0.0f), 0.0f},
                          BoundArg::constant(c.position),
                          BoundArg::constant(0.0f)};
    auto net = build_wavetable_osc(views, std::move(args));
    ASSERT_TRUE(net.has_value());
    const auto out = render_all(**net, 44100)[0];
    for (auto [h, a] : c.harmonics) EXPECT_NEAR(amplitude_at(out, 100.0 * h), a, 0.01) << c.position << " h" << h;
  }
  const MorphPoint m = morph_point(0.5f, 32);
  EXPECT_EQ(m.i0, 15u);
  EXPECT_EQ(m.i1, 16u);
  EXPECT_FLOAT_EQ(m.t, 0.5f);
}

TEST(WavetableOsc, FramesArePeakScaledSilentOnesStaySilent) {
  std::vector<float> quiet(100), silent(kFramePoints, 0.0f);
  // This cycle has 100 points, not kFramePoints, so the test also covers frames of another length.
  for (std::size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.01f * std::sin(2.0f * std::numbers::pi_v<float> * float(i) / 100.0f);
  const std::span<const float> views[] = {quiet, silent};
  const auto sets = frames_to_tables(views).value();
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_NEAR(sets[0]->peak(), 1.0f, 1e-4f);
  // A silent frame has no peak to scale by; it must come out as zeros and not as a division by
  // zero.
  EXPECT_EQ(sets[1]->peak(), 0.0f);
  // The stock tables keep their own level.
  EXPECT_GT(an::saw_table()->peak(), 1.0f);
}

TEST(WavetableOsc, TableSetsAreSharedAndStayWarmWithinTheirBound) {
  const auto cycle_of = [](std::size_t k) {
    std::vector<float> cycle(kFramePoints);
    // The pattern depends on k + 2 modulo 7 and would repeat every seven cycles; the small offset
    // of 0.001 * k keeps all of them different, so each asks for a set of its own.
    for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = float((i * (k + 2)) % 7) / 7.0f - 0.5f + 1e-3f * float(k);
    return cycle;
  };
  const std::vector<float> first = cycle_of(0);
  const std::span<const float> views[] = {first};
  const audio_node::Wavetable* kept = nullptr;
  {
    auto a = frames_to_tables(views).value();
    auto b = frames_to_tables(views).value();
    EXPECT_EQ(a[0], b[0]);
    // A raw pointer is kept on purpose: a shared one would hold the set alive and the check below
    // would prove nothing. It is only compared, not read through.
    kept = a[0].get();
  }
  // With no oscillator left the set is still there: the next compile finds the same one.
  EXPECT_EQ(frames_to_tables(views).value()[0].get(), kept);
  // Past the bound (64 MiB, about a hundred sets) the least recently used ones are let go.
  for (std::size_t k = 1; k <= 120; ++k) {
    const std::vector<float> other = cycle_of(k);
    const std::span<const float> v[] = {other};
    (void)frames_to_tables(v);
  }
  // One set is counted as 40 * 4097 floats, or 655,520 bytes, so 64 MiB holds 102 of them. The 120
  // further cycles go past that, so some must have been dropped.
  EXPECT_LE(live_table_sets(), std::size_t{64 << 20} / (40 * 4097 * sizeof(float)));
}

TEST(WavetableOsc, SetsBuiltTogetherEqualSetsBuiltAloneAndEqualFramesShareOne) {
  // Enough frames that a batch is split between threads; frame 3 comes again at the end.
  std::vector<std::vector<float>> frames(17, std::vector<float>(kFramePoints));
  for (std::size_t k = 0; k < 16; ++k)
    for (std::size_t i = 0; i < kFramePoints; ++i)
      frames[k][i] = std::sin(2.0f * std::numbers::pi_v<float> * float((k + 1) * i) / float(kFramePoints)) +
                     0.3f * float((i * (k + 3)) % 11) / 11.0f - 0.1f * float(k);
  frames[16] = frames[3];
  const std::vector<std::span<const float>> views(frames.begin(), frames.end());
  const auto sets = frames_to_tables(views).value();
  ASSERT_EQ(sets.size(), frames.size());
  // The repeated frame shares its set even though both copies arrive in the same batch, before
  // either could be found from an earlier one.
  EXPECT_EQ(sets[16], sets[3]);
  for (std::size_t k = 0; k < 16; ++k) {
    // The comparison set is made directly from the cycle at the same level, a peak of one.
    // Comparing bytes over every table, including the one extra point at the end of each, shows
    // that batching and threads do not change a single bit.
    auto alone = an::Wavetable::from_cycle(frames[k], an::Wavetable::Level::PeakOne);
    ASSERT_TRUE(alone.has_value());
    ASSERT_NE(sets[k], nullptr);
    for (std::size_t t = 0; t < an::Wavetable::kTableCount; ++t)
      ASSERT_EQ(std::memcmp(sets[k]->data(t), (*alone)->data(t), (an::Wavetable::kTableSize + 1) * sizeof(float)), 0)
          << "frame " << k << " table " << t;
  }
  // A second batch finds them all.
  const auto again = frames_to_tables(views).value();
  for (std::size_t k = 0; k < frames.size(); ++k) EXPECT_EQ(again[k], sets[k]);
}

TEST(WavetableOsc, UnisonVoicesStartSpreadAfterResetOnly) {
  const std::vector<float> spread = unison_spread(4);
  UnisonTableOsc u({an::saw_table()}, spread, 0.1f, false);
  // Built, not reset: all voices at phase 0, so frequency 0 holds every voice at the table start.
  std::array<float, 4> in{0.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, 2> out{};
  u.tick(in, out);
  const float at_zero = an::saw_table()->read(0, 0.0);
  // Four voices read the same point, and the stack's gain is 1/sqrt(4) = 0.5.
  EXPECT_NEAR(out[0], 4.0f * at_zero * 0.5f, 1e-5f);
  u.reset();
  u.tick(in, out);
  float expected = 0.0f;
  // After reset the voices stand at 0.1 plus quarters of a cycle. The frequency is still 0, so the
  // tick reads exactly these four points.
  for (float p : {0.1f, 0.35f, 0.6f, 0.85f}) expected += an::saw_table()->read(0, p);
  EXPECT_NEAR(out[0], expected * 0.5f, 1e-4f);
}

TEST(WavetableOsc, BlocksAndTicksRenderAlike) {
  const std::vector<float> spread = unison_spread(5);
  std::vector<TableSet> tables{an::saw_table(), an::square_table(), an::triangle_table()};
  for (bool stereo : {false, true}) {
    UnisonTableOsc u(tables, spread, 0.3f, stereo);
    // Both copies are cloned from one oscillator, so they share tables, spread and start phase and
    // differ only in how they are driven.
    auto block = u.clone();
    auto tick = u.clone();
    // Steady inputs for a while, then every input moving.
    an::AudioBuffer in(4), out_b(2), out_t(2);
    block->reset();
    tick->reset();
    for (int b = 0; b < 40; ++b) {
      for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
        // Twenty blocks of steady inputs are followed by twenty where frequency, position, detune
        // and width change at every sample. Both copies carry their phases over the change, so an
        // error made in the steady part would show in the moving part too.
        const bool moving = b >= 20;
        in.channel(0)[s] = moving ? 300.0f + float(s) : 300.0f;
        in.channel(1)[s] = moving ? float(s) / 64.0f : 0.4f;
        in.channel(2)[s] = moving ? float(s) : 20.0f;
        in.channel(3)[s] = moving ? float(s) / 64.0f : 0.7f;
      }
      block->process(an::kMaxBlock, in.ref(), out_b.mut());
      for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
        float x[4] = {in.channel(0)[s], in.channel(1)[s], in.channel(2)[s], in.channel(3)[s]};
        float y[2] = {0.0f, 0.0f};
        // The span has as many places as the oscillator has outputs, one or two, while the block
        // path writes to a two-channel buffer in both cases.
        tick->tick(x, std::span<float>(y, u.outputs()));
        for (std::size_t c = 0; c < u.outputs(); ++c) ASSERT_EQ(out_b.channel(c)[s], y[c]) << stereo << " " << b << " " << s;
      }
    }
  }
}

// The single voice's block path against tick, sample for sample, and an empty set.
TEST(WavetableOsc, MorphBlocksAndTicksRenderAlike) {
  std::vector<TableSet> tables{an::saw_table(), an::square_table(), an::triangle_table()};
  for (std::size_t sets : {3u, 0u}) {
    MorphTableOsc osc(std::vector<TableSet>(tables.begin(), tables.begin() + long(sets)), 0.3f);
    osc.reset();
    // The clones are taken after the reset and are not reset again, so they must carry the start
    // phase with them.
    auto block = osc.clone();
    auto tick = osc.clone();
    block->set_sample_rate(48000.0);
    tick->set_sample_rate(48000.0);
    an::AudioBuffer in(3), out(1);
    for (int b = 0; b < 40; ++b) {
      // Steady on a frame; steady between frames with pm; the position moving; both moving across
      // the tables' pitch bands; far above the band with the position out of range.
      const int part = b / 8;
      for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
        const float x = float(s) / 64.0f;
        // Part 3 sweeps from 200 Hz to about 47 kHz within each block, crossing the tables' pitch
        // bands. Part 4 asks for 30 kHz, above half the 48 kHz rate.
        in.channel(0)[s] = part == 3 ? 200.0f * std::exp2(8.0f * x) : (part == 4 ? 30000.0f : 261.6f);
        // With three sets position p points at p * 2: 0.5 is exactly the middle one, and 0.3 is
        // 0.6 of the way from the first to the second. The moving parts run from -0.1 to about
        // 1.08 and so pass both ends of the range.
        in.channel(1)[s] = part == 0 ? 0.5f : (part >= 2 && part <= 3 ? x * 1.2f - 0.1f : (part == 4 ? 7.0f : 0.3f));
        // 9 radians is more than a full turn, so the shifted phase has to wrap in both directions.
        in.channel(2)[s] = part == 0 ? 0.0f : 9.0f * std::sin(0.21f * float(b * 64 + int(s)));
        // Sample 5 gets a NaN position and samples 21, 37 and so on a negative zero, values on
        // which a block loop and a single tick could easily disagree.
        if (part == 2 && s % 16 == 5) in.channel(1)[s] = s == 5 ? NAN : -0.0f;
      }
      block->process(an::kMaxBlock, in.ref(), out.mut());
      for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
        const float x[3] = {in.channel(0)[s], in.channel(1)[s], in.channel(2)[s]};
        // Starting at 1 shows that tick writes its output: with no sets, a value left untouched
        // would not match the silent block.
        float y = 1.0f;
        tick->tick(x, std::span<float>(&y, 1));
        ASSERT_EQ(out.channel(0)[s], y) << sets << " block " << b << " sample " << s;
      }
    }
  }
}

TEST(WavetableOsc, StereoAtZeroWidthIsThreeDecibelsBelowMono) {
  const std::vector<float> spread = unison_spread(3);
  UnisonTableOsc mono({an::saw_table()}, spread, 0.0f, false), stereo({an::saw_table()}, spread, 0.0f, true);
  std::array<float, 4> in{220.0f, 0.0f, 10.0f, 0.0f};
  std::array<float, 2> m{}, s{};
  mono.reset();
  stereo.reset();
  for (int i = 0; i < 1000; ++i) {
    mono.tick(in, m);
    stereo.tick(in, s);
    // At zero width every voice is in the centre, with a gain of cos(pi/4) on each side. The two
    // channels together carry the same power as the mono output.
    EXPECT_NEAR(s[0], m[0] * std::sqrt(0.5f), 1e-5f);
    EXPECT_NEAR(s[1], m[0] * std::sqrt(0.5f), 1e-5f);
  }
}

TEST(WavetableOsc, NoTablesIsSilentAndExtremePitchHoldsThePhase) {
  MorphTableOsc empty({}, 0.0f);
  std::array<float, 3> in{440.0f, 0.5f, 0.0f};
  // The output starts at 1, so silence has to be written and cannot be a leftover.
  std::array<float, 1> out{1.0f};
  empty.tick(in, out);
  EXPECT_EQ(out[0], 0.0f);
  MorphTableOsc morph({an::saw_table()}, 0.25f);
  morph.reset();
  // The same oscillator takes all of these in turn. If one infinite or NaN frequency got into its
  // phase, every later sample would be broken as well.
  for (float f : {INFINITY, NAN, -INFINITY, 1e38f}) {
    in = {f, 0.0f, 0.0f};
    morph.tick(in, out);
    EXPECT_TRUE(std::isfinite(out[0])) << f;
  }
  in = {441.0f, 0.0f, NAN};
  // The frequency is ordinary again and the bad value is now in the phase modulation, so a finite
  // sample also shows that the phase survived the inputs before it.
  morph.tick(in, out);
  EXPECT_TRUE(std::isfinite(out[0]));
  // An octave far out of range gives an infinite pitch, not a broken oscillator.
  for (double octave : {1000.0, -1000.0}) {
    const auto v = render_mono(osc(analog(BuiltinCycle::Saw), {{"octave", octave}}), 256);
    for (float x : v) ASSERT_TRUE(std::isfinite(x)) << octave;
  }
}

// --- loaded samples ---------------------------------------------------------------------------

TEST(OscillatorLoaded, FramesAreCutEvenlyFromFirstToLast) {
  struct Case {
    std::size_t count;
    std::uint32_t frame_size;
    std::vector<std::size_t> starts;
    std::size_t size;
  };
  std::vector<std::size_t> many;
  // 300,000 samples hold 146 whole frames of 2048. 64 of them are chosen with i * 145 / 63 in
  // whole numbers: 0, 2, 4 and so on up to 145, so the first and the last frame are both included.
  for (std::size_t i = 0; i < 64; ++i) many.push_back((i * 145 / 63) * 2048);
  // 10,000 samples give four whole frames, and the last 1808 samples are left out. A sample
  // shorter than one frame becomes a single frame of its own length, 100. Frame sizes 0 and 1 are
  // raised to 2, which cuts 10 samples into five frames.
  const Case cases[] = {
      {10000, 2048, {0, 2048, 4096, 6144}, 2048},
      {300000, 2048, many, 2048},
      {100, 2048, {0}, 100},
      {10, 0, {0, 2, 4, 6, 8}, 2},
      {10, 1, {0, 2, 4, 6, 8}, 2},
  };
  for (const Case& c : cases) {
    const std::vector<float> samples(c.count, 0.25f);
    const auto frames = sample_frames(samples, c.frame_size);
    ASSERT_EQ(frames.size(), c.starts.size()) << c.count;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      // The frames are views into the caller's samples, so pointer distance gives their start. The
      // samples must outlive them.
      EXPECT_EQ(static_cast<std::size_t>(frames[i].data() - samples.data()), c.starts[i]) << c.count << " " << i;
      EXPECT_EQ(frames[i].size(), c.size);
    }
  }
  EXPECT_EQ(many.back(), 145u * 2048u);
}

TEST(OscillatorLoaded, EmptySampleIsSilentOnBothPaths) {
  for (double pm : {0.0, 0.5}) {
    auto unit = test::build(osc(loaded({}), {{"unison", 4.0}, {"unison_width", 1.0}, {"phase_mod", pm}}));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->inputs(), 0u);
    // There is nothing to place in stereo, so even with a width of 1 and four voices asked for,
    // the silent unit has one output.
    EXPECT_EQ(unit->outputs(), 1u);
    EXPECT_EQ(test::rms(render_all(*unit, 256)[0]), 0.0);
  }
}

TEST(OscillatorLoaded, SamplePlaysAtTheOscillatorsPitch) {
  // 200 cycles of a sine, 256 samples each; frames of 256 are cycles of it.
  std::vector<float> samples(256 * 200);
  // Taking the index modulo 256 makes every cycle bit for bit the same, with no drift from large
  // arguments.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(2.0f * std::numbers::pi_v<float> * float(i % 256) / 256.0f);
  // Every frame is the same cycle, so position 0.3, which may mix two of them, leaves the sine
  // unchanged. At its own rate the sample would sound at 44100 / 256, about 172 Hz; the result has
  // to follow freq_hz instead.
  const auto out = render_mono(osc(loaded(samples, 256), {{"freq_hz", 330.0}, {"position", 0.3}}));
  EXPECT_NEAR(frequency(out), 330.0, 0.1);
  EXPECT_NEAR(amplitude_at(out, 330.0), 1.0, 0.02);
}

// --- real time --------------------------------------------------------------------------------

TEST(OscillatorRealTime, RenderingAllocatesNothing) {
  BindingEnv env;
  env.insert_slot("macro_01", an::SharedValue(0.3f));
  // The expressions cover the different kinds of unit: a stack with live spreads, a soft saw with
  // live detune, a modulated pulse, a moving wavetable with its own unison, and a loaded sample
  // with a live position.
  const dsp_ir::DspExpr exprs[] = {
      osc(analog(BuiltinCycle::Saw), {{"unison", 16.0}, {"unison_width", test::bound("macro_01")}, {"unison_detune", test::bound("macro_01")}}),
      osc(analog(BuiltinCycle::SoftSaw), {{"unison", 3.0}, {"detune", test::bound("macro_01")}}),
      osc(analog(BuiltinCycle::Pulse), {{"phase_mod", test::bound("macro_01")}}),
      osc(content(WavetableContent{WavetableContent::Table{moving_preset()}}), {{"unison", 7.0}, {"unison_width", 1.0}}),
      osc(loaded(std::vector<float>(9000, 0.1f)), {{"position", test::bound("macro_01")}}),
  };
  for (const auto& e : exprs) {
    BindingContext ctx;
    auto unit = test::build(e, env, ctx);
    ASSERT_NE(unit, nullptr);
    unit->set_sample_rate(48000.0);
    unit->allocate();
    unit->reset();
    // Two output channels serve the mono and the stereo units alike. The buffers are made before
    // counting starts, as are the unit's own allocations.
    an::AudioBuffer in(1), out(2);
    // Only what happens inside the callback is counted: fifty full blocks, so an allocation made
    // on a later block shows up as well as one on the first.
    const int allocations = test_support::allocations_during([&] {
      for (int b = 0; b < 50; ++b) unit->process(an::kMaxBlock, in.ref(), out.mut());
    });
    EXPECT_EQ(allocations, 0);
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
