/*
 * Tests pitch correction at three levels: the tracker alone, the spectral shifter alone and the
 * whole leaf built from an expression. The tracker detects the input's pitch and writes a ratio to
 * a shared cell, which the shifter in a leaf reads to move spectrum bins. The tracker is therefore
 * judged by its cell and held correction, the shifter by its bins at a given ratio, and the leaf
 * mainly by the frequency of its rendered output. A cloned leaf needs a cell of its own, or two
 * channels would steer each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "kivel/dsp_compile/autotune.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::AudioBuffer;
using audio_node::SharedValue;
using dsp_ir::PitchKey;
using dsp_ir::PitchScale;

// The tracker alone, fed a tone for `seconds` with constant strength and retune time; returns
// the ratio cell.
struct Tracked {
  // A handle to the cell the tracker wrote, so the ratio stays readable after the tracker is
  // destroyed.
  SharedValue cell;
  // The correction in cents from the detected pitch to the target note, before strength and retune
  // time shape the ratio; 450 Hz pulled to A4 gives about -39.
  float held;
};
template <class Tone>
Tracked track(Tone tone, double rate, PitchKey key, PitchScale scale, float strength = 1.0f, float retune = 0.0f,
              double seconds = 0.5) {
  SharedValue cell = SharedValue::private_cell(1.0f);
  AutotuneTracker tracker(cell, key, scale);
  tracker.set_sample_rate(rate);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  // The tracker takes strength and retune time as signals beside the audio: channel 0 is the tone,
  // 1 the strength, 2 the retune time in seconds.
  AudioBuffer in(3), out(1);
  // Runs whole blocks of 64, so slightly more than asked: 0.5 s at 44100 Hz is 22050 frames,
  // rendered as 345 blocks or 22080 frames.
  for (std::size_t start = 0; start < frames; start += 64) {
    for (std::size_t s = 0; s < 64; ++s) {
      in.channel(0)[s] = tone(double(start + s) / rate);
      in.channel(1)[s] = strength;
      in.channel(2)[s] = retune;
    }
    tracker.process(64, in.ref(), out.mut());
  }
  return {cell, tracker.held_cents()};
}

auto sine_at(double hz) {
  return [hz](double t) { return float(0.5 * std::sin(2.0 * M_PI * hz * t)); };
}
auto saw_at(double hz) {
  return [hz](double t) {
    // p is the phase from 0 up to 1. The jump at each wrap is not band-limited, so the tone has
    // harmonics high enough to fold in the decimation.
    const double p = hz * t - std::floor(hz * t);
    return float(0.5 * (2.0 * p - 1.0));
  };
}

// An octave, ratio 2, is 1200 cents; 440 / 450 is about -38.9.
double cents(float ratio) { return 1200.0 * std::log2(double(ratio)); }

TEST(AutotuneTracker, ConfigurationFollowsTheRate) {
  struct Case {
    double rate;
    std::uint32_t decimation, min_lag, max_lag, ring;
    float fd;
  };
  // The expected lags fit the decimated rate divided by 1000, rounded down, and by 70, rounded up:
  // 11025 gives 11 and 158. 17999 lies just below 1.5 * 12000 and still gets no decimation. A rate
  // of 0 must yield values of at least 1, so that nothing later divides by zero.
  const Case cases[] = {{44100.0, 4, 11, 158, 512, 11025.0f},
                        {48000.0, 4, 12, 172, 1024, 12000.0f},
                        {96000.0, 8, 12, 172, 1024, 12000.0f},
                        {17999.0, 1, 17, 258, 1024, 17999.0f},
                        {0.0, 1, 1, 1, 512, 1.0f}};
  for (const auto& c : cases) {
    const AutotuneConfig got = autotune_config(c.rate);
    EXPECT_EQ(got.decimation, c.decimation) << c.rate;
    EXPECT_EQ(got.min_lag, c.min_lag) << c.rate;
    EXPECT_EQ(got.max_lag, c.max_lag) << c.rate;
    EXPECT_EQ(got.ring, c.ring) << c.rate;
    EXPECT_FLOAT_EQ(got.decimated_rate, c.fd) << c.rate;
  }
}

TEST(AutotuneTracker, TargetIsTheNearestNoteOfTheScaleLowerOnATie) {
  struct Case {
    float midi;
    PitchKey key;
    PitchScale scale;
    int target;
  };
  // Note 66 is one semitone from both 65 and 67 in C major, so the lower wins. -3.6 checks notes
  // below zero: -3 is an A, 0.6 away, while the next scale note down is -5; a plain C++ remainder
  // would give a negative pitch class there.
  const Case cases[] = {
      {66.0f, PitchKey::C, PitchScale::Major, 65},         {64.5f, PitchKey::C, PitchScale::Major, 64},
      {69.39f, PitchKey::C, PitchScale::Major, 69},        {61.2f, PitchKey::C, PitchScale::Chromatic, 61},
      {61.0f, PitchKey::D, PitchScale::Major, 61},         {63.4f, PitchKey::C, PitchScale::NaturalMinor, 63},
      {-3.6f, PitchKey::C, PitchScale::Major, -3},
  };
  for (const auto& c : cases) EXPECT_EQ(autotune_target(c.midi, c.key, c.scale), c.target) << c.midi;
  // A natural minor is C major.
  for (float m = 40.0f; m < 90.0f; m += 0.37f) {
    EXPECT_EQ(autotune_target(m, PitchKey::A, PitchScale::NaturalMinor), autotune_target(m, PitchKey::C, PitchScale::Major))
        << m;
  }
}

TEST(AutotuneTracker, PullsA450HzSineToA440) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    const Tracked t = track(sine_at(450.0), rate, PitchKey::C, PitchScale::Major);
    // The ideal ratio is 440 / 450 = 0.9778. A tolerance of 0.002 is about 3.5 cents, so the check
    // in cents is slightly tighter.
    EXPECT_NEAR(t.cell.value(), 0.978f, 0.002f) << rate;
    EXPECT_NEAR(cents(t.cell.value()), 1200.0 * std::log2(440.0 / 450.0), 3.0) << rate;
  }
  // In tune: no correction in the chromatic scale.
  EXPECT_NEAR(cents(track(sine_at(440.0), 44100.0, PitchKey::C, PitchScale::Chromatic).cell.value()), 0.0, 2.0);
}

TEST(AutotuneTracker, ReadsASawWithoutAFilterAheadOfTheDecimation) {
  // 220 Hz is A3, 225 Hz 39 cents above it; the saw's harmonics fold when every fourth sample is
  // taken, but the period still reads right (no octave or fifth error).
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (double hz : {220.0, 225.0}) {
      const Tracked t = track(saw_at(hz), rate, PitchKey::C, PitchScale::Chromatic);
      // 57 is A3's note number and the inner term is the tone's fractional note: 225 Hz gives
      // 57.39, so about -39 cents must be held, and 220 Hz gives 0.
      EXPECT_NEAR(t.held, 100.0 * (57.0 - (12.0 * std::log2(hz / 440.0) + 69.0)), 4.0) << rate << " " << hz;
    }
  }
}

TEST(AutotuneTracker, StrengthZeroQuietInputAndRetuneTime) {
  // Strength 0 keeps the ratio exactly 1.
  EXPECT_EQ(track(sine_at(450.0), 44100.0, PitchKey::C, PitchScale::Major, 0.0f).cell.value(), 1.0f);
  // Below the level gate nothing is corrected.
  const Tracked quiet = track([](double t) { return float(0.005 * std::sin(2.0 * M_PI * 450.0 * t)); }, 44100.0,
                              PitchKey::C, PitchScale::Major);
  EXPECT_EQ(quiet.held, 0.0f);
  EXPECT_EQ(quiet.cell.value(), 1.0f);
  // A slow retune is still on its way after 30 ms of held correction, a fast one has arrived.
  const float slow = track(sine_at(450.0), 44100.0, PitchKey::C, PitchScale::Major, 1.0f, 0.25f, 0.1).cell.value();
  const float fast = track(sine_at(450.0), 44100.0, PitchKey::C, PitchScale::Major, 1.0f, 0.001f, 0.1).cell.value();
  // The ratio falls from 1 towards 0.978, so the slower glide is the one with the larger value.
  EXPECT_GT(slow, fast + 0.005f);
  EXPECT_NEAR(fast, 0.978f, 0.002f);
}

TEST(AutotuneTracker, ResetReturnsTheRatioToOne) {
  SharedValue cell = SharedValue::private_cell(1.0f);
  AutotuneTracker tracker(cell, PitchKey::C, PitchScale::Major);
  std::array<float, 3> in{};
  std::array<float, 1> out{};
  for (int i = 0; i < 22050; ++i) {
    in = {float(0.5 * std::sin(2.0 * M_PI * 450.0 * i / 44100.0)), 1.0f, 0.0f};
    tracker.tick(in, out);
    // The tracker only listens: audio passes through bit for bit, and the correction leaves by way
    // of the cell.
    ASSERT_EQ(out[0], in[0]);
  }
  // Confirms that the ratio has moved, without which the checks after reset would prove nothing.
  EXPECT_LT(cell.value(), 0.99f);
  tracker.reset();
  EXPECT_EQ(cell.value(), 1.0f);
  EXPECT_EQ(tracker.held_cents(), 0.0f);
}

TEST(AutotuneShifter, ClampsTheRatioAndStartsFromTheAnalysisPhases) {
  std::vector<std::complex<float>> in(513);
  // Magnitudes cycle through 1 to 7 and phases through -0.6 to 0.6, so neighbouring bins differ
  // and a misplaced bin shows.
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = std::polar(1.0f + float(i % 7), 0.3f * float(i % 5) - 0.6f);
  // Each call makes a new shifter, so no phase carries over from one case to the next.
  // process_with is given the ratio directly, which keeps the tracker out of the test.
  auto frame = [&](float ratio, int frames) {
    AutotuneShifter shifter(SharedValue(1.0f), 513);
    std::vector<std::complex<float>> out(513);
    for (int f = 0; f < frames; ++f) shifter.process_with(ratio, in, out);
    return out;
  };
  // Ratios are held to 0.5 up to 2. Running two frames also compares the phases carried from the
  // first frame into the second.
  EXPECT_EQ(frame(3.0f, 2), frame(2.0f, 2));
  EXPECT_EQ(frame(0.1f, 2), frame(0.5f, 2));
  // First frame at ratio 1: every bin lands on itself with its own phase.
  const auto first = frame(1.0f, 1);
  for (std::size_t i = 0; i < in.size(); ++i) {
    ASSERT_NEAR(first[i].real(), in[i].real(), 1e-5f) << i;
    ASSERT_NEAR(first[i].imag(), in[i].imag(), 1e-5f) << i;
  }
  // At ratio 2 only the lower half of the bins has a target.
  const auto doubled = frame(2.0f, 1);
  // At ratio 2 bin k lands on 2k: bin 100 fills 200, while the odd bin 201 has no source and must
  // be exactly zero.
  EXPECT_NEAR(std::abs(doubled[200]), std::abs(in[100]), 1e-5f);
  EXPECT_EQ(doubled[201], std::complex<float>{});
}

// Zero crossings per second over the second half of a render.
double frequency(const std::vector<float>& x, double rate) {
  std::size_t crossings = 0;
  double first = -1.0, last = 0.0;
  // Skipping the first half leaves out latency and settling. Only upward crossings count, one per
  // cycle of a plain tone.
  for (std::size_t i = x.size() / 2; i + 1 < x.size(); ++i) {
    if (x[i] <= 0.0f && x[i + 1] > 0.0f) {
      // Places the crossing between two samples by linear interpolation: going from -0.1 to 0.3 it
      // lies 0.1 / 0.4 = 0.25 past i.
      const double at = double(i) + double(-x[i]) / double(x[i + 1] - x[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  // n crossings enclose n - 1 periods: 4 crossings spanning 300 samples at 44100 Hz give 3 * 44100
  // / 300 = 441 Hz. Fewer than two give 0, which also avoids a division by zero.
  return crossings > 1 ? double(crossings - 1) * rate / (last - first) : 0.0;
}

UnitPtr autotune_leaf(PitchKey key, PitchScale scale, double strength, double retune) {
  auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Autotune, {{"strength", strength}, {"retune_s", retune}},
                                {{"key", dsp_ir::StructField(key)}, {"scale", dsp_ir::StructField(scale)}});
  EXPECT_TRUE(expr.has_value());
  return test::build(*expr);
}

// The tracker inside a built network.
const AutotuneTracker* find_tracker(const audio_node::AudioUnit* unit) {
  if (const auto* t = dynamic_cast<const AutotuneTracker*>(unit)) return t;
  // Searches nested networks depth first and returns the first tracker found, or null. The pointer
  // belongs to the searched unit and is valid only as long as that unit lives.
  if (const auto* net = dynamic_cast<const audio_node::Net*>(unit)) {
    for (audio_node::NodeId id = 0; id < net->size(); ++id) {
      if (const auto* t = find_tracker(net->node(id))) return t;
    }
  }
  return nullptr;
}

TEST(AutotuneLeaf, EachCopyHasARatioCellOfItsOwn) {
  auto unit = autotune_leaf(PitchKey::C, PitchScale::Major, 1.0, 0.0);
  auto copy = unit->clone();
  const AutotuneTracker* a = find_tracker(unit.get());
  const AutotuneTracker* b = find_tracker(copy.get());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // Compares identity and not value, since two separate cells can hold the same ratio.
  EXPECT_FALSE(a->ratio_cell().same_cell(b->ratio_cell()));
  // The copy's shifter reads the copy's cell: driving the copy with 450 Hz moves only its pitch.
  const auto in = test::sine(450.0, 44100, 0.5);
  (void)test::render(*copy, in, in.size());
  EXPECT_LT(b->ratio_cell().value(), 0.99f);
  EXPECT_EQ(a->ratio_cell().value(), 1.0f);
}

TEST(AutotuneLeaf, StereoCopiesCorrectEachChannelToItsOwnNote) {
  // Left 450 Hz goes to A4 (440), right 470 Hz to B4 (493.88); the two copies run interleaved,
  // block by block, as the two channels of one stereo path do.
  auto left = autotune_leaf(PitchKey::C, PitchScale::Major, 1.0, 0.0);
  auto right = left->clone();
  const double rate = 48000.0;
  const std::size_t frames = 96000;
  std::vector<float> outs[2];
  audio_node::AudioUnit* units[2] = {left.get(), right.get()};
  const double tones[2] = {450.0, 470.0};
  // Room is reserved up front because push_back runs inside the counted section, where a growing
  // vector would be charged to the audio code. 1500 blocks of 64 fill exactly 96000.
  for (auto& o : outs) o.reserve(frames);
  AudioBuffer in(1), out(1);
  for (auto* u : units) {
    u->set_sample_rate(rate);
    u->allocate();
    u->reset();
  }
  const int allocations = test_support::allocations_during([&] {
    for (std::size_t start = 0; start < frames; start += 64) {
      for (int ch = 0; ch < 2; ++ch) {
        for (std::size_t s = 0; s < 64; ++s)
          in.channel(0)[s] = float(0.5 * std::sin(2.0 * M_PI * tones[ch] * double(start + s) / rate));
        units[ch]->process(64, in.ref(), out.mut());
        for (std::size_t s = 0; s < 64; ++s) outs[ch].push_back(out.channel(0)[s]);
      }
    }
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_NEAR(frequency(outs[0], rate), 440.0, 3.0);
  EXPECT_NEAR(frequency(outs[1], rate), 493.88, 3.0);
}

TEST(AutotuneLeaf, StrengthZeroLeavesThePitchAlone) {
  auto unit = autotune_leaf(PitchKey::C, PitchScale::Major, 0.0, 0.03);
  const auto out = test::render(*unit, test::sine(450.0, 44100, 0.5), 44100);
  EXPECT_NEAR(frequency(out, 44100.0), 450.0, 2.0);
  // Rules out a near-silent output that still crosses zero at 450 Hz; a sine of amplitude 0.5 has
  // an RMS of 0.354.
  EXPECT_GT(test::rms(out, 22050), 0.3);
}

TEST(AutotuneLeaf, LiveStrengthReachesTheTracker) {
  BindingEnv env;
  SharedValue strength(0.0f);
  env.insert_slot("s__t0", strength);
  BindingContext ctx;
  auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Autotune, {{"strength", test::bound("s__t0")}, {"retune_s", 0.0}},
                                {{"key", dsp_ir::StructField(PitchKey::C)},
                                 {"scale", dsp_ir::StructField(PitchScale::Major)}});
  ASSERT_TRUE(expr);
  auto unit = test::build(*expr, env, ctx);
  // The slot held 0 while the leaf was built, so 440 Hz is reached only if the running unit reads
  // the cell and not a value taken at build time.
  strength.set(1.0f);
  const auto out = test::render(*unit, test::sine(450.0, 88200, 0.5), 88200);
  EXPECT_NEAR(frequency(out, 44100.0), 440.0, 3.0);
}

}  // namespace
}  // namespace kivel::dsp_compile
