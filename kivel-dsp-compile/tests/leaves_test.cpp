/*
 * Each test builds a small expression or audio node, runs samples through it and compares the
 * result with a value worked out in the test. Constant arguments go straight into the leaf, while
 * live ones name a slot that must be in a BindingEnv before the build. A BindingContext carries
 * per-build choices such as the two-channel switch and ready-made parameter units, so most cases
 * use a fresh one. Units keep state between renders, so a test that reuses one for an independent
 * measurement resets it first. Exact comparisons mark results that must match bit for bit, and
 * tolerances mark filtered or settled ones.
 */
#include <gtest/gtest.h>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "../src/leaves.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::BrownNoise;
using audio_node::SharedValue;
using audio_node::WhiteNoise;
using dsp_ir::ExprKind;
using test::leaf;

// --- noise -------------------------------------------------------------------------------------

TEST(NoiseLeaves, WhiteStartsAtTheHashOfCounterOneAndRepeatsAfterReset) {
  WhiteNoise white;
  // The counter value 1 is the hash input. In the first round h >> 16 is 0, so only the
  // multiplication changes it, and the later rounds mix high bits into low ones. Unsigned
  // arithmetic makes the overflow wrap in a defined way.
  std::uint32_t h = 1;
  for (int i = 0; i < 3; ++i) {
    h ^= h >> 16;
    h *= 0x45d9f3bU;
  }
  // The shift leaves 24 bits, which a float holds exactly, and the scale maps them to about -1 to
  // 1. The comparison below is exact, so the order of these float operations matters.
  const float expected = static_cast<float>(h >> 8) * (1.0f / 8388607.0f) - 1.0f;
  auto first = test::render(white, {}, 300);
  EXPECT_EQ(first[0], expected);
  white.reset();
  auto again = test::render(white, {}, 300);
  EXPECT_EQ(first, again);
}

TEST(NoiseLeaves, ColoursAndRates) {
  // One second of each colour must be audible but below full scale in RMS. The bounds are wide
  // because the three colours need not share a level, and the tag in the message tells which one
  // failed.
  for (auto kind : {ExprKind::Noise, ExprKind::PinkNoise, ExprKind::BrownNoise}) {
    auto unit = test::build(leaf(kind));
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->inputs(), 0u);
    auto out = test::render(*unit, {}, 44100);
    const double level = test::rms(out);
    EXPECT_GT(level, 0.05) << dsp_ir::expr_kind_tag(kind);
    EXPECT_LT(level, 1.0) << dsp_ir::expr_kind_tag(kind);
  }
  BrownNoise brown;
  brown.set_sample_rate(48000.0);
  // The coefficient belongs to a 10 Hz corner at the rate just set: exp(-62.83 / 48000) is about
  // 0.9987. Setting the rate has to recompute it.
  EXPECT_FLOAT_EQ(brown.coefficient(), std::exp(-(2.0f * 3.14159265f * 10.0f) / 48000.0f));
  // Brown noise is dark: successive samples are strongly correlated, white noise's are not.
  auto b = test::render(brown, {}, 8192);
  // This is the correlation at a lag of one sample, divided by the energy. For a one-pole filter
  // fed with white noise it comes close to the pole, about 0.998 here, so 0.99 leaves room for a
  // finite run. The loop starts at 1 because it reads b[i - 1].
  double corr = 0, energy = 0;
  for (std::size_t i = 1; i < b.size(); ++i) {
    corr += double(b[i]) * b[i - 1];
    energy += double(b[i]) * b[i];
  }
  EXPECT_GT(corr / energy, 0.99);
}

// --- dc, note_hz, ext_in -----------------------------------------------------------------------

TEST(SourceLeaves, DcConstantAndLive) {
  auto constant = test::build(leaf(ExprKind::Dc, {{"value", 2.5}}));
  for (float v : test::render(*constant, {}, 128)) EXPECT_EQ(v, 2.5f);

  BindingEnv env;
  // The cell is changed after the build and the unit must follow, so the slot has to share the
  // cell's storage. A value copied at build time would still read 1 after the set.
  SharedValue cell(1.0f);
  env.insert_slot("macro_01__t0", cell);
  BindingContext ctx;
  auto live = test::build(leaf(ExprKind::Dc, {{"value", test::bound("macro_01__t0")}}), env, ctx);
  EXPECT_FLOAT_EQ(live->get_mono(), 1.0f);
  cell.set(-4.0f);
  EXPECT_FLOAT_EQ(live->get_mono(), -4.0f);
}

TEST(SourceLeaves, NoteHzNeedsAVoice) {
  BindingEnv env;
  BindingContext ctx;
  // Without voice values in the environment the build fails rather than falling back to a default
  // pitch. The empty path in the message stands for the root expression.
  auto r = build_leaf(leaf(ExprKind::NoteHz), env, ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with(
      "at path []: leaf op note_hz arg note_hz is bound to slot <synth voice>"));
  SharedValue pitch(220.0f);
  // The same environment is used again after the failed build. Once the voice values are set, the
  // first of them is what note_hz reads.
  env.set_voice_values(pitch, SharedValue(0.0f), SharedValue(1.0f));
  auto unit = test::build(leaf(ExprKind::NoteHz), env, ctx);
  EXPECT_FLOAT_EQ(unit->get_mono(), 220.0f);
}

TEST(SourceLeaves, ExtInReadsItsBusOrSilence) {
  BindingEnv env;
  auto bus = ExternalBus::create();
  env.replace_external_buses({bus});
  const std::vector<float> block{0.5f, -0.25f, 0.125f};
  struct Case {
    double index;
    bool reads;
  };
  // Only bus 0 exists. An index of 0.9 drops its fraction and -3 is raised to 0, so both read it.
  // An index of 1 is past the end and gives silence, and 1e30 must do the same without wrapping
  // round to a valid index.
  for (Case c : {Case{0.0, true}, Case{0.9, true}, Case{-3.0, true}, Case{1.0, false}, Case{1e30, false}}) {
    BindingContext ctx;
    auto unit = test::build(leaf(ExprKind::ExtIn, {{"bus", c.index}}), env, ctx);
    // The block is written after the unit is built, so the unit has to find the samples through
    // the shared bus. Three samples are written and five rendered, which makes the last two zero.
    bus->write_mono(block);
    auto out = test::render(*unit, {}, 5);
    if (c.reads) {
      EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f, 0.125f, 0.0f, 0.0f})) << c.index;
    } else {
      EXPECT_EQ(out, std::vector<float>(5, 0.0f)) << c.index;
    }
  }
  // A new write restarts the reader at the bus's first sample.
  BindingContext ctx;
  auto unit = test::build(leaf(ExprKind::ExtIn), env, ctx);
  bus->write_mono(block);
  (void)test::render(*unit, {}, 2);
  // The reader has consumed two of three samples when this one-frame block arrives. Reading on
  // from position 2 would give silence, while a restart gives the mean of the channels, (1 + 0) /
  // 2 = 0.5. The next read is past the block and yields 0.
  bus->write_stereo(std::vector<float>{1.0f}, std::vector<float>{0.0f});
  EXPECT_FLOAT_EQ(unit->get_mono(), 0.5f);
  EXPECT_FLOAT_EQ(unit->get_mono(), 0.0f);
}

// --- filters -----------------------------------------------------------------------------------

TEST(FilterLeaves, FixedFormIsOneUnitAndModulatedFormANetwork) {
  auto fixed = test::build(leaf(ExprKind::LowpassHz, {{"cutoff_hz", 1000.0}, {"q", 0.7071}}));
  // With constant arguments the builder returns the filter itself, so the cast to Net must fail.
  // One bound argument, here q alone, is enough to get a network, and that network still exposes
  // just the audio input.
  EXPECT_EQ(dynamic_cast<audio_node::Net*>(fixed.get()), nullptr);
  EXPECT_EQ(fixed->inputs(), 1u);
  BindingEnv env;
  env.insert_slot("q__t0", SharedValue(0.7071f));
  BindingContext ctx;
  auto live = test::build(leaf(ExprKind::LowpassHz, {{"cutoff_hz", 1000.0}, {"q", test::bound("q__t0")}}), env, ctx);
  EXPECT_NE(dynamic_cast<audio_node::Net*>(live.get()), nullptr);
  EXPECT_EQ(live->inputs(), 1u);
  EXPECT_EQ(live->outputs(), 1u);
}

TEST(FilterLeaves, LowpassAttenuatesTenKilohertzAsTheResponseSays) {
  auto lp = test::build(leaf(ExprKind::LowpassHz, {{"cutoff_hz", 1000.0}, {"q", 0.7071}}));
  // The expected loss comes from the filter's own transfer function, so the rendered level and the
  // analytic response check each other. At 12 dB per octave over 3.3 octaves it is roughly -40 dB,
  // which leaves some margin to the -35 bound.
  const auto h = lp->response(0, 10000.0);
  ASSERT_TRUE(h);
  const double expected_db = test::db(std::abs(*h));
  EXPECT_LT(expected_db, -35.0);  // two poles, a bit over three octaves above the corner
  auto in = test::sine(10000.0, 44100);
  auto out = test::render(*lp, in, in.size());
  EXPECT_NEAR(test::db(test::rms(out, 4410) / test::rms(in, 4410)), expected_db, 0.5);

  // And on white noise: the spectrum around 10 kHz loses about that much, around 200 Hz nothing.
  WhiteNoise noise;
  auto n = test::render(noise, {}, 1 << 15);
  // A second filter is built so that nothing left over from the sine reaches the noise
  // measurement.
  auto lp2 = test::build(leaf(ExprKind::LowpassHz, {{"cutoff_hz", 1000.0}, {"q", 0.7071}}));
  auto filtered = test::render(*lp2, n, n.size());
  // This sums the power at 21 single frequencies, 5 Hz apart, covering hz - 50 to hz + 50. One
  // frequency of a noise signal varies too much from run to run of samples to be useful alone. The
  // sum is not normalised by length, so it only has meaning as a ratio between signals of equal
  // length.
  auto band_power = [](const std::vector<float>& x, double hz) {
    double total = 0.0;
    for (int k = -10; k <= 10; ++k) {
      const double w = 2.0 * M_PI * (hz + 5.0 * k) / 44100.0;
      double re = 0.0, im = 0.0;
      for (std::size_t i = 0; i < x.size(); ++i) {
        re += x[i] * std::cos(w * double(i));
        im -= x[i] * std::sin(w * double(i));
      }
      total += re * re + im * im;
    }
    return total;
  };
  // Filtered and unfiltered power come from the same noise, so its random unevenness largely
  // cancels. What remains is the gain of the filter around hz.
  auto band_db = [&](double hz) { return 10.0 * std::log10(band_power(filtered, hz) / band_power(n, hz)); };
  EXPECT_NEAR(band_db(10000.0), expected_db, 1.5);
  EXPECT_NEAR(band_db(200.0), 0.0, 0.5);
}

TEST(FilterLeaves, ModulatedEqualsFixedForTheSameValues) {
  const ExprKind kinds[] = {ExprKind::LowpassHz, ExprKind::HighpassHz, ExprKind::BellHz, ExprKind::LowshelfHz,
                            ExprKind::MorphHz};
  WhiteNoise noise;
  auto in = test::render(noise, {}, 2000);
  for (auto kind : kinds) {
    // The cutoff has to stay first in this list, because the live variant below replaces element
    // 0.
    std::vector<dsp_ir::NamedArg> fixed_args{{"cutoff_hz", 440.0}, {"q", 1.0}};
    if (kind == ExprKind::BellHz || kind == ExprKind::LowshelfHz) fixed_args.push_back({"gain_db", 6.0});
    if (kind == ExprKind::MorphHz) fixed_args.push_back({"morph", 0.5});
    auto fixed = test::build(leaf(kind, fixed_args));

    BindingEnv env;
    env.insert_slot("c__t0", SharedValue(440.0f));
    BindingContext ctx;
    auto live_args = fixed_args;
    // 440 is exact both as a float and as a double, so the cell and the constant carry the same
    // value. That is needed because the two renders are compared bit for bit, not within a
    // tolerance.
    live_args[0] = {"cutoff_hz", test::bound("c__t0")};
    auto live = test::build(leaf(kind, live_args), env, ctx);
    auto a = test::render(*fixed, in, in.size());
    auto b = test::render(*live, in, in.size());
    EXPECT_EQ(a, b) << dsp_ir::expr_kind_tag(kind);
  }
}

TEST(FilterLeaves, BellAndShelvesAtZeroGainPassTheInput) {
  WhiteNoise noise;
  auto in = test::render(noise, {}, 512);
  for (auto kind : {ExprKind::BellHz, ExprKind::LowshelfHz, ExprKind::HighshelfHz}) {
    // At 0 dB the numerator and denominator of such a filter coincide, so the output is the input
    // up to rounding. The tolerance covers the rounding that builds up in the filter state.
    auto unit = test::build(leaf(kind, {{"cutoff_hz", 1000.0}, {"q", 0.7}, {"gain_db", 0.0}}));
    auto out = test::render(*unit, in, in.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_NEAR(out[i], in[i], 1e-5f);
  }
}

TEST(FilterLeaves, MorphSweepsFromLowsToHighs) {
  // The lambda builds a new unit for each call and returns output RMS over input RMS, so 1 means
  // the tone passes unchanged. Morph 1 must behave as a highpass and -1 as a lowpass, checked with
  // tones far to either side of the 1000 Hz corner.
  auto level = [](double morph, double hz) {
    auto unit = test::build(leaf(ExprKind::MorphHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}, {"morph", morph}}));
    auto in = test::sine(hz, 22050);
    return test::rms(test::render(*unit, in, in.size()), 4410) / test::rms(in, 4410);
  };
  EXPECT_GT(level(1.0, 15000.0), 0.9);
  EXPECT_LT(level(1.0, 50.0), 0.05);
  EXPECT_GT(level(-1.0, 50.0), 0.9);
  EXPECT_LT(level(-1.0, 15000.0), 0.05);
}

TEST(FilterLeaves, DcBlockerRemovesAnOffset) {
  auto unit = test::build(leaf(ExprKind::DcblockHz, {{"cutoff_hz", 20.0}}));
  auto out = test::render(*unit, std::vector<float>(44100, 1.0f), 44100);
  EXPECT_NEAR(out[0], 1.0f, 1e-6f);
  EXPECT_LT(std::fabs(out.back()), 1e-3f);
  // For a constant input the blocker passes the first sample whole and then decays. The factor per
  // sample is 1 - 0.00285 = 0.99715, which is the second output, and after one second at that rate
  // nothing measurable is left.
  const float c = 1.0f - 0.00014247587f * 20.0f;
  EXPECT_NEAR(out[1], c, 1e-5f);

  // Modulated cutoff: 0 behaves as 1 Hz.
  BindingEnv env;
  env.insert_slot("z__t0", SharedValue(0.0f));
  env.insert_slot("one__t0", SharedValue(1.0f));
  BindingContext ctx;
  auto zero = test::build(leaf(ExprKind::DcblockHz, {{"cutoff_hz", test::bound("z__t0")}}), env, ctx);
  auto one = test::build(leaf(ExprKind::DcblockHz, {{"cutoff_hz", test::bound("one__t0")}}), env, ctx);
  WhiteNoise noise;
  auto in = test::render(noise, {}, 1000);
  // The outputs must be identical, so the cutoff has to be raised to 1 Hz before any coefficient
  // is computed from it.
  EXPECT_EQ(test::render(*zero, in, in.size()), test::render(*one, in, in.size()));
}

TEST(FilterLeaves, MoogLadderLowpasses) {
  for (bool modulated : {false, true}) {
    BindingEnv env;
    // The slot is registered in both passes but only the modulated expression refers to it. An
    // unused slot does not disturb the build.
    env.insert_slot("c__t0", SharedValue(500.0f));
    BindingContext ctx;
    auto expr = modulated ? leaf(ExprKind::MoogHz, {{"cutoff_hz", test::bound("c__t0")}, {"q", 0.1}})
                          : leaf(ExprKind::MoogHz, {{"cutoff_hz", 500.0}, {"q", 0.1}});
    auto unit = test::build(expr, env, ctx);
    auto low = test::sine(100.0, 22050, 0.2);
    auto high = test::sine(8000.0, 22050, 0.2);
    const double pass = test::rms(test::render(*unit, low, low.size()), 4410) / test::rms(low, 4410);
    // The ladder still holds the 100 Hz tone. Without the reset its decay would be part of the
    // stopband measurement, whose limit of 0.01 is only -40 dB.
    unit->reset();
    const double stop = test::rms(test::render(*unit, high, high.size()), 4410) / test::rms(high, 4410);
    EXPECT_GT(pass, 0.5) << modulated;
    EXPECT_LT(stop, 0.01) << modulated;
  }
}

TEST(FilterLeaves, LiveLadderRecomputesOnlyOnARealMove) {
  // Cutoff 1000 Hz live, q 0.5: a cutoff within 0.0001 relative of the last one keeps the
  // coefficients; a larger move recomputes them. A NaN in the cell reads as the end of the
  // cutoff's range nearest 0 (the argument has no default): 20 Hz.
  WhiteNoise noise;
  const auto in = test::render(noise, {}, 2048);
  // Each call builds a new unit whose cell already holds the cutoff. The match between 1000.05 and
  // 1000 therefore relies on the unit starting with coefficients for 1000 Hz and keeping them.
  const auto render = [&](float cutoff) {
    BindingEnv env;
    env.insert_slot("c__t0", SharedValue(cutoff));
    BindingContext ctx;
    auto live = test::build(leaf(ExprKind::MoogHz, {{"cutoff_hz", test::bound("c__t0")}, {"q", 0.5}}), env, ctx);
    const auto out = test::render(*live, in, in.size());
    // A NaN is unequal to itself, so one in the output would make the vector comparisons below
    // fail without showing why. This check names the cutoff instead.
    for (float v : out) EXPECT_TRUE(std::isfinite(v)) << cutoff;
    return out;
  };
  const auto reference = render(1000.0f);
  // The relative moves are 0.00005 and 0.0002, one on each side of the threshold. The second
  // argument is therefore true for 1000.05, where the output must equal the reference, and false
  // for 1000.2, where it must differ.
  for (float cutoff : {1000.05f, 1000.2f}) EXPECT_EQ(render(cutoff) == reference, cutoff != 1000.2f) << cutoff;
  EXPECT_EQ(render(std::nanf("")), render(20.0f));
}

// --- shaping -----------------------------------------------------------------------------------

TEST(ShapingLeaves, ClipSettlesAtTheRails) {
  auto clip = test::build(leaf(ExprKind::Clip));
  // Only the last of 512 equal samples is checked, since the clipper needs some samples to settle.
  // An input of 3 ends at the rail, 1, and after the reset 0.5 comes through unchanged.
  EXPECT_NEAR(test::render(*clip, std::vector<float>(512, 3.0f), 512).back(), 1.0f, 1e-4f);
  clip->reset();
  EXPECT_NEAR(test::render(*clip, std::vector<float>(512, 0.5f), 512).back(), 0.5f, 1e-4f);
  // clip and pass build whatever expression they are given.
  BindingEnv env;
  BindingContext ctx;
  EXPECT_TRUE(build_clip(leaf(ExprKind::Noise), env, ctx, {}).value() != nullptr);
  EXPECT_TRUE(build_pass(leaf(ExprKind::Noise), env, ctx, {}).value() != nullptr);
  // A builder that does not handle the op returns a successful result holding a null unit, not an
  // error. Callers must therefore check the pointer as well as the result.
  EXPECT_TRUE(build_saturate(leaf(ExprKind::Noise), env, ctx, {}).value() == nullptr);
}

TEST(ShapingLeaves, SaturateAndFoldShapeLevels) {
  auto sat = test::build(leaf(ExprKind::Saturate, {{"drive", 10.0}}));
  auto out = test::render(*sat, std::vector<float>(512, 0.5f), 512);
  // The drive multiplies the input before the curve: 10 * 0.5 = 5 for tanh, and 3 * 0.5 = 1.5 for
  // the sine of the folder.
  EXPECT_NEAR(out.back(), std::tanh(5.0f), 1e-3f);
  auto fold = test::build(leaf(ExprKind::Wavefolder, {{"drive", 3.0}}));
  EXPECT_NEAR(test::render(*fold, std::vector<float>(512, 0.5f), 512).back(), std::sin(1.5f), 1e-3f);

  BindingEnv env;
  env.insert_slot("d__t0", SharedValue(10.0f));
  BindingContext ctx;
  auto live = test::build(leaf(ExprKind::Saturate, {{"drive", test::bound("d__t0")}}), env, ctx);
  EXPECT_NEAR(test::render(*live, std::vector<float>(512, 0.5f), 512).back(), std::tanh(5.0f), 1e-3f);
}

TEST(ShapingLeaves, SaturateRunsOversampledToKeepAliasesDown) {
  // A 4454 Hz tone driven hard: the 7th and 9th harmonics fold back to 12921 Hz and 4013 Hz.
  const double f = 4454.1;
  auto power_at = [](const std::vector<float>& x, double hz) {
    double re = 0.0, im = 0.0;
    // The sum skips the first 1024 samples so that the start-up of the unit's filters does not
    // count. Only power is used, so a delay through the unit does not affect the comparison.
    for (std::size_t i = 1024; i < x.size(); ++i) {
      const double w = 2.0 * M_PI * hz * double(i) / 44100.0;
      re += x[i] * std::cos(w);
      im -= x[i] * std::sin(w);
    }
    return re * re + im * im;
  };
  auto in = test::sine(f, 16384, 0.5);
  std::vector<float> direct(in.size());
  // This is the same curve applied at the base rate, where the harmonics above half the rate fold
  // back in full. It serves as the reference that the unit has to beat.
  for (std::size_t i = 0; i < in.size(); ++i) direct[i] = std::tanh(10.0f * in[i]);
  auto sat = test::build(leaf(ExprKind::Saturate, {{"drive", 10.0}}));
  auto out = test::render(*sat, in, in.size());
  for (double harmonic : {7.0, 9.0}) {
    // The remainder is signed and gives the distance to the nearest multiple of the rate. For the
    // 7th harmonic, 31178.7 - 44100 = -12921.3, and the absolute value is the frequency where the
    // alias is heard.
    const double fold = std::fabs(std::remainder(harmonic * f, 44100.0));
    EXPECT_LT(10.0 * std::log10(power_at(out, fold) / power_at(direct, fold)), -15.0) << fold;
  }
  // The tone itself keeps its level.
  EXPECT_NEAR(10.0 * std::log10(power_at(out, f) / power_at(direct, f)), 0.0, 0.5);
}

TEST(ShapingLeaves, BitcrushHoldAndLevels) {
  struct Case {
    double downsample;
    std::size_t hold;
  };
  std::vector<float> ramp(12);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 1.0f;
  // The hold is rounded to the nearest whole number, with halves going up, and is at least 1. So
  // 1.4 gives 1, 2.5 gives 3, and both 0.2 and -7 end at 1.
  for (Case c : {Case{1.4, 1}, Case{2.5, 3}, Case{0.2, 1}, Case{-7.0, 1}}) {
    auto unit = test::build(leaf(ExprKind::Bitcrush, {{"bits", 8.0}, {"downsample", c.downsample}}));
    auto out = test::render(*unit, ramp, ramp.size());
    // Each group of samples repeats its first one; with a hold of 3, index 4 must give ramp[3].
    // The ramp holds whole numbers, which lie on the 8-bit grid, so quantising leaves them alone
    // and only the hold shows.
    for (std::size_t i = 0; i < ramp.size(); ++i) EXPECT_EQ(out[i], ramp[i - i % c.hold]) << c.downsample;
  }
  auto one_bit = test::build(leaf(ExprKind::Bitcrush, {{"bits", 1.0}}));
  // One bit leaves a step of 1. So 0.4 rounds to 0 and 0.6 to 1, while -0.5 goes to -1 because
  // halves round away from zero.
  EXPECT_EQ(test::render(*one_bit, {0.4f, 0.6f, -0.5f}, 3), (std::vector<float>{0.0f, 1.0f, -1.0f}));

  // Fixed bits are unbounded above, live bits stop at 16.
  const float x = 1.0f / 3.0f;
  auto fixed20 = test::build(leaf(ExprKind::Bitcrush, {{"bits", 20.0}}));
  // The grid has 2^(bits - 1) steps per unit, 2^19 for 20 bits. The live case below expects 2^15,
  // the grid of 16 bits, and one third rounds to a different value on each.
  EXPECT_EQ(test::render(*fixed20, {x}, 1)[0], std::round(x * 524288.0f) / 524288.0f);
  BindingEnv env;
  env.insert_slot("b__t0", SharedValue(20.0f));
  BindingContext ctx;
  auto live20 = test::build(leaf(ExprKind::Bitcrush, {{"bits", test::bound("b__t0")}}), env, ctx);
  EXPECT_EQ(test::render(*live20, {x}, 1)[0], std::round(x * 32768.0f) / 32768.0f);
}

TEST(ShapingLeaves, VcaAndBitcrushTwoChannelForms) {
  BindingEnv env;
  SharedValue gain(0.5f);
  env.insert_slot("g__t0", gain);
  BindingContext fixed_ctx;
  // The switch asks for a two-channel form, but a constant gain ignores it and keeps one input.
  // With a bound gain the same switch yields two inputs and two outputs, and without it the bound
  // form is mono.
  fixed_ctx.amplitude_switch = true;
  auto fixed = test::build(leaf(ExprKind::Vca, {{"gain", 0.5}}), env, fixed_ctx);
  EXPECT_EQ(fixed->inputs(), 1u);

  BindingContext ctx;
  ctx.amplitude_switch = true;
  auto stereo = test::build(leaf(ExprKind::Vca, {{"gain", test::bound("g__t0")}}), env, ctx);
  ASSERT_EQ(stereo->inputs(), 2u);
  ASSERT_EQ(stereo->outputs(), 2u);
  auto frame = stereo->filter_stereo(1.0f, -2.0f);
  EXPECT_FLOAT_EQ(frame[0], 0.5f);
  EXPECT_FLOAT_EQ(frame[1], -1.0f);

  BindingContext mono_ctx;
  auto mono = test::build(leaf(ExprKind::Vca, {{"gain", test::bound("g__t0")}}), env, mono_ctx);
  EXPECT_EQ(mono->inputs(), 1u);
  EXPECT_FLOAT_EQ(mono->filter_mono(-1.0f), -0.5f);

  env.insert_slot("b__t0", SharedValue(1.0f));
  BindingContext crush_ctx;
  crush_ctx.amplitude_switch = true;
  auto crush = test::build(leaf(ExprKind::Bitcrush, {{"bits", test::bound("b__t0")}, {"downsample", 2.0}}), env,
                           crush_ctx);
  ASSERT_EQ(crush->outputs(), 2u);
  auto a = crush->filter_stereo(0.6f, -0.6f);
  // With a downsample of 2 the second frame is not sampled. Both channels repeat the first frame,
  // where 0.6 and -0.6 had rounded to 1 and -1.
  auto b = crush->filter_stereo(0.1f, 0.1f);  // held
  EXPECT_EQ(a, (std::array<float, 2>{1.0f, -1.0f}));
  EXPECT_EQ(b, a);
}

TEST(ShapingLeaves, ScaleAndDrywet) {
  BindingEnv env;
  env.insert_slot("o__t0", SharedValue(0.5f));
  BindingContext ctx;
  auto scale = test::build(leaf(ExprKind::Scale, {{"factor", 2.0}, {"offset", test::bound("o__t0")}}), env, ctx);
  // The factor is applied before the offset: 0.25 * 2 + 0.5 = 1. The other order would give 1.5.
  EXPECT_FLOAT_EQ(scale->filter_mono(0.25f), 1.0f);
  auto fixed_scale = test::build(leaf(ExprKind::Scale, {{"factor", -1.0}, {"offset", 0.25}}));
  EXPECT_FLOAT_EQ(fixed_scale->filter_mono(1.0f), -0.75f);

  struct Case {
    double mix;
    float expected;  // dry 1, wet 3
  };
  // The mix is held to 0 to 1, so 1.7 is fully wet and -0.3 fully dry. Half way gives 1 + (3 - 1)
  // * 0.5 = 2.
  for (Case c : {Case{1.7, 3.0f}, Case{-0.3, 1.0f}, Case{0.5, 2.0f}}) {
    auto dw = test::build(leaf(ExprKind::Drywet, {{"wet", 3.0}, {"mix", c.mix}}));
    EXPECT_FLOAT_EQ(dw->filter_mono(1.0f), c.expected) << c.mix;
  }
  // A constant NaN mix is not replaced by either limit; it reaches the output.
  auto nan_mix = test::build(leaf(ExprKind::Drywet, {{"wet", 3.0}, {"mix", std::nan("")}}));
  EXPECT_TRUE(std::isnan(nan_mix->filter_mono(1.0f)));
  env.insert_slot("m__t0", SharedValue(2.0f));
  BindingContext live_ctx;
  auto live = test::build(leaf(ExprKind::Drywet, {{"wet", 3.0}, {"mix", test::bound("m__t0")}}), env, live_ctx);
  EXPECT_FLOAT_EQ(live->filter_mono(1.0f), 3.0f);

  // A two-output wet source with no input makes the blend two-channel.
  BindingContext wide_ctx;
  wide_ctx.param_units.emplace("wet", std::make_unique<audio_node::Constant>(std::vector<float>{4.0f, 8.0f}));
  auto wide = test::build(leaf(ExprKind::Drywet, {{"wet", test::modulated()}, {"mix", 0.5}}), env, wide_ctx);
  ASSERT_EQ(wide->inputs(), 2u);
  ASSERT_EQ(wide->outputs(), 2u);
  // Each channel blends its own pair: 0.5 * 0 + 0.5 * 4 = 2 on the left and 0.5 * 2 + 0.5 * 8 = 5
  // on the right.
  auto f = wide->filter_stereo(0.0f, 2.0f);
  EXPECT_FLOAT_EQ(f[0], 2.0f);
  EXPECT_FLOAT_EQ(f[1], 5.0f);
  // The same source with an input is folded to mono.
  BindingContext fold_ctx;
  // This source has one input and copies it to two outputs, so the blend must also feed its input
  // to the wet side. At full wet the result is the mean of two copies of 0.75; a plain sum would
  // give 1.5.
  auto two_out = audio_node::series(std::make_unique<audio_node::Pass>(1),
                                    std::make_unique<audio_node::Split>(2));
  fold_ctx.param_units.emplace("wet", std::move(*two_out));
  auto folded = test::build(leaf(ExprKind::Drywet, {{"wet", test::modulated()}, {"mix", 1.0}}), env, fold_ctx);
  EXPECT_EQ(folded->inputs(), 1u);
  EXPECT_FLOAT_EQ(folded->filter_mono(0.75f), 0.75f);
}

TEST(LeafRendering, RepeatsExactlyAfterReset) {
  auto unit = test::build(leaf(ExprKind::PinkNoise));
  auto a = test::render(*unit, {}, 1000);
  // The reset has to restore the random sequence and any filter memory together, otherwise the
  // second render could not match exactly.
  unit->reset();
  EXPECT_EQ(a, test::render(*unit, {}, 1000));
}

}  // namespace
}  // namespace kivel::dsp_compile
