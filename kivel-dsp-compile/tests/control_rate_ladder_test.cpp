/*
 * Checks a ladder lowpass whose cutoff and resonance come from two small networks, along with the
 * plain f64 ladder and the oversampled stages built on it. Expected samples mostly come from a
 * second unit with the same settings run another way: blocks against single samples, a group
 * against each member alone, a moving cutoff against a fixed one. Those comparisons are exact, so
 * a clone or copy has to be taken before the first sample, while both hold the same state. The
 * comparison with the library's ladder step allows a small error instead.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/ladder.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

namespace an = audio_node;

// Outputs 1000 + 1000 (i + 1) / 64 on its i-th sample (its input is ignored): a ramp that ends
// the first 64-sample block at 2000 Hz.
class Ramp final : public an::UnitImpl<Ramp> {
 public:
  Ramp() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return 0x7E57A; }
  void reset() override { i_ = 0; }

 protected:
  // The count goes up before use, so the first sample is 1015.625 and the 64th is 1000 + 64000 /
  // 64 = 2000, exact in float; the cutoff can therefore be compared for equality.
  void tick_frame(const float*, float* output) override { output[0] = 1000.0f + 1000.0f * float(++i_) / 64.0f; }

 private:
  int i_ = 0;
};

NetPtr net_of(UnitPtr unit) { return std::move(an::Net::wrap(std::move(unit)).value()); }
NetPtr constant(float v) { return conform_mono(net_of(std::make_unique<an::Constant>(v))); }

// The recompute test compares against the defaults of c0 and q0, so changing them changes which of
// its cases count as a move.
std::unique_ptr<ControlRateLadder> ladder(std::uint32_t factor, NetPtr cutoff, NetPtr q, float c0 = 1000.0f,
                                          float q0 = 0.5f) {
  auto made = ControlRateLadder::create(factor, std::move(cutoff), std::move(q), c0, q0);
  EXPECT_TRUE(made);
  return std::move(*made);
}

std::vector<float> block_of(an::AudioUnit& unit, const std::vector<float>& x) {
  an::AudioBuffer in(1), out(1);
  std::copy(x.begin(), x.end(), in.channel(0));
  unit.process(x.size(), in.ref(), out.mut());
  return {out.channel(0), out.channel(0) + x.size()};
}

TEST(ControlRateLadder, RecomputesOnlyOnARelativeMoveAboveOneInTenThousand) {
  struct Case {
    float cutoff, q;
    bool recomputes;
  };
  // The cutoff cases lie 0.00005 and 0.0002 of 1000 Hz away, either side of the limit. For q it is
  // the absolute distance that fits: 0.50009 is 0.00018 of 0.5 away, yet it is expected to be
  // ignored, differing by only 0.00009. A NaN cutoff, alone or with a NaN q, must leave the core
  // at its starting settings.
  const Case cases[] = {{1000.0f, 0.5f, false},     {1000.05f, 0.5f, false}, {1000.2f, 0.5f, true},
                        {1000.0f, 0.50009f, false}, {1000.0f, 0.5002f, true}, {std::nanf(""), 0.5f, false},
                        {std::nanf(""), std::nanf(""), false}};
  for (const auto& c : cases) {
    for (bool blocks : {false, true}) {
      auto unit = ladder(1, constant(c.cutoff), constant(c.q));
      if (blocks) {
        (void)block_of(*unit, std::vector<float>(64, 0.1f));
      } else {
        (void)unit->filter_mono(0.1f);
      }
      const Ladder64& l = core_ladder(unit->core());
      // A recompute is inferred, not counted: a core that still holds exactly 1000.0 and 0.5 has
      // taken nothing new from the networks.
      EXPECT_EQ(l.cutoff_hz() != 1000.0 || l.q() != 0.5, c.recomputes) << c.cutoff << " " << c.q << " " << blocks;
      if (c.recomputes) {
        EXPECT_FLOAT_EQ(float(l.cutoff_hz()), c.cutoff);
        EXPECT_FLOAT_EQ(float(l.q()), c.q);
        EXPECT_EQ(unit->last_cutoff(), c.cutoff);
      }
    }
  }
}

TEST(ControlRateLadder, ABlockIsFilteredAtTheValueOfItsLastSample) {
  const auto in = test::noise(64);
  for (std::uint32_t factor : {1u, 2u, 4u}) {
    // Following the ramp sample by sample would start near 1016 Hz. The exact match below demands
    // that coefficients for 2000 Hz serve all 64 samples, at the oversampled factors as well.
    auto unit = ladder(factor, net_of(std::make_unique<Ramp>()), constant(0.5f));
    const auto got = block_of(*unit, in);
    EXPECT_EQ(unit->last_cutoff(), 2000.0f);
    // The same core built at 2000 Hz from the start.
    auto fixed = ladder(factor, constant(2000.0f), constant(0.5f), 2000.0f, 0.5f);
    EXPECT_EQ(got, block_of(*fixed, in)) << factor;
  }
}

TEST(ControlRateLadder, FactorPicksTheCoreAndTheRateReachesTheLadder) {
  struct Case {
    std::uint32_t factor;
    std::size_t form;
    double rate;
  };
  // Factors 0 and 1 give the plain core and 2 the doubled one. 3 is rounded up and 8 cut down to
  // fourfold, so at 48 kHz both run the ladder at 192 kHz.
  const Case cases[] = {{0, 0, 48000.0}, {1, 0, 48000.0}, {2, 1, 96000.0}, {3, 2, 192000.0}, {8, 2, 192000.0}};
  for (const auto& c : cases) {
    auto unit = ladder(c.factor, constant(1500.0f), constant(0.3f));
    EXPECT_EQ(unit->core().index(), c.form) << c.factor;
    (void)unit->filter_mono(0.0f);
    // The sample before this moved the cutoff from its starting 1000 Hz to the network's 1500 Hz,
    // and the rate change has to keep it there.
    unit->set_sample_rate(48000.0);
    const Ladder64& l = core_ladder(unit->core());
    EXPECT_DOUBLE_EQ(l.sample_rate(), c.rate) << c.factor;
    EXPECT_DOUBLE_EQ(l.cutoff_hz(), 1500.0) << c.factor;
    EXPECT_EQ(unit->id(), 0x9EDA15B10C4EC002ULL);
    EXPECT_EQ(l.id(), 0x9EDA15B10C4EC005ULL);
  }
}

TEST(ControlRateLadder, FiltersLikeALowpassAndComesBackFromReset) {
  for (std::uint32_t factor : {1u, 2u, 4u}) {
    auto unit = ladder(factor, constant(500.0f), constant(0.2f));
    const auto low = test::render(*unit, test::sine(100.0, 8820, 0.3), 8820);
    unit->reset();
    const auto high = test::render(*unit, test::sine(8000.0, 8820, 0.3), 8820);
    // A 0.3 sine has an rms of 0.212, so the 100 Hz tone may lose about half at most, while 8 kHz,
    // four octaves above the cutoff, must fall by about 40 dB.
    EXPECT_GT(test::rms(low, 4410), 0.1) << factor;
    EXPECT_LT(test::rms(high, 4410), 0.002) << factor;
    unit->reset();
    const auto silence = test::render(*unit, std::vector<float>(256, 0.0f), 256);
    for (float y : silence) ASSERT_EQ(y, 0.0f) << factor;
  }
}

// The f64 ladder against the library's ladder step run in f64 over the same input: the regrouped
// recursion stays within 1e-6 of the peak, from a 20 Hz cutoff at full resonance (where the loop
// rings longest) to the top of the band, quietly and driven into the saturation; blocks and single
// samples give the same samples.
TEST(Ladder64, FollowsTheLibraryLadderStep) {
  struct Case {
    double cutoff_hz, q, rate, drive;
  };
  const Case cases[] = {{20.0, 1.0, 48000.0, 0.5},    {20.0, 1.0, 48000.0, 4.0},    {400.0, 0.4, 48000.0, 1.0},
                        {3000.0, 0.95, 44100.0, 2.0}, {18000.0, 1.0, 48000.0, 1.0}, {1000.0, 1.0, 192000.0, 8.0}};
  // The loop below reads whole blocks, so this length has to be a multiple of kMaxBlock.
  const auto in = test::noise(24000);
  for (const Case& c : cases) {
    Ladder64 unit(c.cutoff_hz, c.q);
    unit.set_sample_rate(c.rate);
    const auto coefs = an::ladder_coefs_of<double>(c.cutoff_hz, c.q, c.rate);
    an::LadderStateOf<double> st;
    std::vector<float> want, got, ticked;
    an::AudioBuffer ib(1), ob(1);
    // Copied after the rate is set and before any sample, so both start with the same coefficients
    // and state.
    Ladder64 single = unit;
    for (std::size_t start = 0; start < in.size(); start += an::kMaxBlock) {
      for (std::size_t i = 0; i < an::kMaxBlock; ++i) ib.channel(0)[i] = float(c.drive) * in[start + i];
      unit.process(an::kMaxBlock, ib.ref(), ob.mut());
      for (std::size_t i = 0; i < an::kMaxBlock; ++i) {
        const float x = ib.channel(0)[i];
        want.push_back(float(an::ladder_step(coefs, st, double(x))));
        got.push_back(ob.channel(0)[i]);
        ticked.push_back(single.filter_mono(x));
      }
    }
    float peak = 0.0f, worst = 0.0f;
    for (std::size_t i = 0; i < want.size(); ++i) {
      // Needed besides the maxima, because std::max(worst, NaN) returns worst: a NaN sample would
      // leave no trace in the error.
      ASSERT_TRUE(std::isfinite(got[i])) << c.cutoff_hz << " " << c.q;
      peak = std::max(peak, std::fabs(want[i]));
      worst = std::max(worst, std::fabs(got[i] - want[i]));
    }
    // Guards the division below and keeps a near-silent reference from making the relative error
    // meaningless.
    ASSERT_GT(peak, 1e-3f) << c.cutoff_hz << " " << c.q;
    EXPECT_LE(worst / peak, 1e-6f) << c.cutoff_hz << " " << c.q << " drive " << c.drive;
    EXPECT_EQ(ticked, got) << c.cutoff_hz << " " << c.q;
  }
}

// Ladders run as one group give each ladder the samples and state it has alone: eleven plain
// ladders (a full group of eight and a part group), with a NaN into one member mid-block, so that
// one lane starts over while its neighbours go on; control-rate ladders with their networks; and
// groups that cannot run together (a 2x core among them, mixed types, a short output) fall back.
TEST(LadderGroup, EachMemberGivesItsOwnSamples) {
  const auto noise = test::noise(4 * an::kMaxBlock);
  // Gives members different signals: gains of 1 to 4 by member % 4, and a start 37 samples further
  // on per member, wrapping at the end of the noise. A lane that picked up its neighbour's samples
  // would then differ. The NaN goes to member 3 alone, so groups of three do not get it.
  auto members_input = [&](std::size_t member, std::size_t block, float* x) {
    for (std::size_t i = 0; i < an::kMaxBlock; ++i) {
      x[i] = float(1 + member % 4) * noise[(block * an::kMaxBlock + i + 37 * member) % noise.size()];
    }
    if (member == 3 && block == 1) x[20] = std::nanf("");
  };
  auto check = [&](std::vector<UnitPtr> group, const char* what) {
    std::vector<UnitPtr> alone;
    for (const auto& u : group) alone.push_back(u->clone());
    const std::size_t n = group.size();
    std::vector<an::AudioBuffer> in(n, an::AudioBuffer(1)), out(n, an::AudioBuffer(1)), want(n, an::AudioBuffer(1));
    std::vector<an::AudioUnit*> units;
    std::vector<an::BufferRef> refs;
    std::vector<an::BufferMut> muts;
    for (std::size_t m = 0; m < n; ++m) {
      units.push_back(group[m].get());
      refs.push_back(in[m].ref());
      muts.push_back(out[m].mut());
    }
    for (std::size_t block = 0; block < 4; ++block) {
      for (std::size_t m = 0; m < n; ++m) members_input(m, block, in[m].channel(0));
      an::AudioUnit::process_group(units, an::kMaxBlock, refs, muts);
      for (std::size_t m = 0; m < n; ++m) {
        alone[m]->process(an::kMaxBlock, in[m].ref(), want[m].mut());
        for (std::size_t i = 0; i < an::kMaxBlock; ++i) {
          // Bits are compared because a NaN never equals itself, and because == would let 0 and -0
          // pass as the same.
          ASSERT_EQ(std::bit_cast<std::uint32_t>(out[m].channel(0)[i]), std::bit_cast<std::uint32_t>(want[m].channel(0)[i]))
              << what << " member " << m << " block " << block << " sample " << i;
        }
      }
    }
    // Makes sure the match was not between silent outputs. Member 2 gets no NaN, and groups of
    // three skip this check.
    if (n > 3) {
      ASSERT_GT(test::rms(std::vector<float>(out[2].channel(0), out[2].channel(0) + an::kMaxBlock)), 1e-3) << what;
    }
  };

  std::vector<UnitPtr> plain;
  for (std::size_t m = 0; m < 11; ++m) plain.push_back(std::make_unique<Ladder64>(50.0 + 900.0 * double(m), 0.1 * double(m % 10)));
  check(std::move(plain), "plain");

  std::vector<UnitPtr> live;
  // The ramps are not reset between blocks, so the cutoff keeps climbing by 1000 Hz every 64
  // samples and the lanes need new coefficients as they run.
  for (std::size_t m = 0; m < 5; ++m) live.push_back(ladder(1, net_of(std::make_unique<Ramp>()), constant(0.3f + 0.1f * float(m))));
  check(std::move(live), "control-rate");

  std::vector<UnitPtr> mixed_cores;
  for (std::uint32_t factor : {1u, 2u, 1u}) mixed_cores.push_back(ladder(factor, constant(800.0f), constant(0.7f)));
  check(std::move(mixed_cores), "mixed cores");

  std::vector<UnitPtr> mixed_types;
  mixed_types.push_back(std::make_unique<Ladder64>(500.0, 0.5));
  mixed_types.push_back(ladder(1, constant(500.0f), constant(0.5f)));
  mixed_types.push_back(std::make_unique<Ladder64>(700.0, 0.9));
  check(std::move(mixed_types), "mixed types");

  // A member whose output has no channel is silenced, as its own process would; the rest run.
  Ladder64 a(300.0, 0.5), b(300.0, 0.5), alone(300.0, 0.5);
  an::AudioBuffer x(1), ya(1), want(1);
  members_input(0, 0, x.channel(0));
  an::AudioUnit* units[] = {&a, &b};
  const an::BufferRef ins[] = {x.ref(), x.ref()};
  // The default BufferMut is the output without a channel; the samples compared below are those of
  // the first member.
  const an::BufferMut outs[] = {ya.mut(), an::BufferMut()};
  an::AudioUnit::process_group(units, an::kMaxBlock, ins, outs);
  alone.process(an::kMaxBlock, x.ref(), want.mut());
  for (std::size_t i = 0; i < an::kMaxBlock; ++i) ASSERT_EQ(ya.channel(0)[i], want.channel(0)[i]) << i;
}

TEST(HalfbandLadderStage, BlocksEqualSingleSamplesAndAnEmptyBlockChangesNothing) {
  const auto in = test::noise(99);
  for (int stages : {1, 2}) {
    Ladder64 core(3000.0, 0.6);
    UnitPtr a = stages == 1 ? UnitPtr(std::make_unique<Ladder2x>(core)) : UnitPtr(std::make_unique<Ladder4x>(Ladder2x(core)));
    EXPECT_EQ(a->id(), 0x9EDA15B10C4EC004ULL);
    UnitPtr b = a->clone();
    std::vector<float> ticked;
    for (float x : in) ticked.push_back(a->filter_mono(x));
    // 33 + 33 + 33, with an empty block in between.
    std::vector<float> blocked;
    an::AudioBuffer ib(1), ob(1);
    // The slices need a length that is a multiple of 33. As 33 is odd, the first border falls on
    // an odd sample position.
    for (std::size_t start = 0; start < in.size(); start += 33) {
      b->process(0, ib.ref(), ob.mut());
      const std::vector<float> part(in.begin() + long(start), in.begin() + long(start + 33));
      const auto y = block_of(*b, part);
      blocked.insert(blocked.end(), y.begin(), y.end());
    }
    EXPECT_EQ(blocked, ticked) << stages;
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
