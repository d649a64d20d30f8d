#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kivel/audio_node/delays.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

namespace {
std::size_t first_nonzero(const std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i)
    if (x[i] != 0.0f) return i;
  return x.size();
}
std::size_t loudest(const std::vector<float>& x) {
  std::size_t best = 0;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) > std::fabs(x[best])) best = i;
  return best;
}
auto impulse = [](std::size_t, std::size_t s) { return s == 0 ? 1.0f : 0.0f; };
}  // namespace

TEST(Delay, LengthInSamplesFollowsSampleRate) {
  an::Delay d(0.01);
  EXPECT_EQ(d.delay_samples(), 441u);
  EXPECT_EQ(d.latency(), std::optional<double>(441.0));
  auto out = render_blocks(d, 1000, impulse, 37);
  EXPECT_EQ(first_nonzero(out[0]), 441u);
  d.set_sample_rate(48000.0);
  EXPECT_EQ(d.delay_samples(), 480u);
  EXPECT_EQ(first_nonzero(render_ticks(d, 1000, impulse)[0]), 480u);
  an::Delay zero(0.0);
  EXPECT_FLOAT_EQ(zero.filter_mono(0.5f), 0.5f);
  an::Delay huge(1e9);  // clamped, not an allocation failure
  EXPECT_EQ(huge.delay_samples(), static_cast<std::size_t>(an::kMaxDelaySeconds * 44100.0));
}

TEST(Delay, SettingTheSameRateKeepsWhatTheLinesHold) {
  // An impulse is written, the rate set again unchanged, and the impulse must still come out.
  an::Delay d(0.01);
  an::Tap t(0.0, 0.1);
  std::vector<float> in(2);
  std::vector<float> out(1);
  std::size_t delay_at = 0;
  std::size_t tap_at = 0;
  for (std::size_t s = 0; s < 1000; ++s) {
    if (s == 100) {
      d.set_sample_rate(44100.0);
      t.set_sample_rate(44100.0);
    }
    const float x = s == 0 ? 1.0f : 0.0f;
    if (d.filter_mono(x) == 1.0f) delay_at = s;
    in[0] = x;
    in[1] = 0.005f;  // 220.5 samples: half the impulse at 220 and at 221
    t.tick(in, out);
    if (out[0] != 0.0f && tap_at == 0) tap_at = s;
  }
  EXPECT_EQ(delay_at, 441u);
  EXPECT_EQ(tap_at, 220u);
  // A different rate rebuilds the line empty.
  d.filter_mono(1.0f);
  d.set_sample_rate(48000.0);
  EXPECT_EQ(first_nonzero(render_ticks(d, 1000, [](std::size_t, std::size_t) { return 0.0f; })[0]), 1000u);
}

TEST(Tap, ClampsAndInterpolates) {
  auto at = [](double min_s, double max_s, float delay_s) {
    an::Tap t(min_s, max_s);
    return render_blocks(t, 2000, [&](std::size_t c, std::size_t s) { return c == 1 ? delay_s : (s == 0 ? 1.0f : 0.0f); })[0];
  };
  EXPECT_EQ(loudest(at(0.001, 0.02, 0.01f)), 441u);
  EXPECT_EQ(first_nonzero(at(0.001, 0.02, 0.0f)), 44u);    // below the minimum: the minimum (44.1)
  EXPECT_EQ(first_nonzero(at(0.001, 0.02, 1.0f)), 882u);   // above the maximum: the maximum
  EXPECT_EQ(first_nonzero(at(0.001, 0.02, NAN)), 44u);
  // Half a sample of delay splits the impulse between two samples.
  auto half = at(0.0, 0.01, float(10.5 / 44100.0));
  EXPECT_NEAR(half[10], 0.5f, 1e-3);
  EXPECT_NEAR(half[11], 0.5f, 1e-3);
  auto none = at(0.0, 1.0, 0.0f);
  EXPECT_FLOAT_EQ(none[0], 1.0f);
  EXPECT_EQ(an::variable_delay()->inputs(), 2u);
}

TEST(Pan, EqualPower) {
  for (float p : {-1.0f, -0.3f, 0.0f, 0.6f, 1.0f, 5.0f}) {
    an::Pan pan(p);
    auto lr = pan.filter_stereo(1.0f, 0.0f);
    EXPECT_NEAR(lr[0] * lr[0] + lr[1] * lr[1], 1.0f, 1e-6) << p;
  }
  an::Pan left(-1.0f);
  EXPECT_NEAR(left.filter_stereo(1.0f, 0.0f)[1], 0.0f, 1e-6);
  an::PanInputs live;
  auto lr = live.filter_stereo(1.0f, 0.0f);
  EXPECT_NEAR(lr[0], std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(lr[1], std::sqrt(0.5f), 1e-6);
}

namespace {
// RT60 from the Schroeder backward integral, fitted between -5 and -35 dB.
double measured_rt60(const std::vector<float>& x, double sr) {
  std::vector<double> energy(x.size());
  double acc = 0.0;
  for (std::size_t i = x.size(); i-- > 0;) {
    acc += double(x[i]) * double(x[i]);
    energy[i] = acc;
  }
  const double total = energy[0];
  std::size_t t5 = 0;
  std::size_t t35 = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double db = 10.0 * std::log10(energy[i] / total);
    if (t5 == 0 && db <= -5.0) t5 = i;
    if (t35 == 0 && db <= -35.0) {
      t35 = i;
      break;
    }
  }
  return 2.0 * double(t35 - t5) / sr;
}
}  // namespace

TEST(Reverb, DecaysInTheTimeGivenAtSeveralSettings) {
  for (float t : {0.5f, 1.5f, 4.0f}) {
    for (float room : {10.0f, 30.0f}) {
      an::Reverb r(room, t, 0.0f);
      const std::size_t n = static_cast<std::size_t>(44100.0 * t * 2.0);
      auto out = render_blocks(r, n, impulse);
      EXPECT_NEAR(measured_rt60(out[0], 44100.0), t, 0.2 * t) << "time " << t << " room " << room;
      EXPECT_NEAR(measured_rt60(out[1], 44100.0), t, 0.2 * t) << "time " << t << " room " << room;
    }
  }
}

TEST(Reverb, DampingShortensTheHighsNotTheRequestedTime) {
  for (float damping : {0.5f, 1.0f}) {
    an::Reverb r(20.0f, 2.0f, damping);
    auto out = render_blocks(r, 44100 * 4, impulse);
    const double rt = measured_rt60(out[0], 44100.0);
    EXPECT_LT(rt, 2.0 * 1.2) << damping;
    EXPECT_GT(rt, 2.0 * 0.6) << damping;
  }
}

TEST(Reverb, StableAtExtremesAndSilentAfterDecay) {
  an::Reverb r(100.0f, 60.0f, 1.0f);
  auto out = render_blocks(r, 44100 * 4, [](std::size_t, std::size_t s) { return s < 44100 ? float((s * 7919) % 200) / 100.0f - 1.0f : 0.0f; });
  EXPECT_TRUE(std::isfinite(peak(out[0])));
  EXPECT_LT(peak(out[0]), 20.0);
  an::Reverb shortr(1.0f, 0.05f, 0.5f);
  auto tail = render_blocks(shortr, 44100, impulse);
  EXPECT_LT(peak(tail[0], 22050), 1e-6);
  EXPECT_LT(peak(tail[1], 22050), 1e-6);
  // Both channels carry signal from either input, decorrelated.
  an::Reverb stereo(20.0f, 1.0f, 0.3f);
  auto lonly = render_blocks(stereo, 20000, [](std::size_t c, std::size_t s) { return c == 0 && s == 0 ? 1.0f : 0.0f; });
  EXPECT_GT(rms(lonly[0]), 0.0);
  EXPECT_GT(rms(lonly[1]), 0.0);
  EXPECT_NE(lonly[0], lonly[1]);
}

// The block path gives exactly the per-sample samples: lines longer and shorter than a block
// (room 1 and low rates run the network in shorter runs), odd block sizes, each input alone and
// both, and again after a reset and a change of rate.
TEST(Reverb, BlocksGiveExactlyThePerSampleSamples) {
  const struct {
    float room, time, damping;
    double rate;
  } cases[] = {{20.0f, 2.0f, 0.4f, 44100.0}, {1.0f, 0.05f, 0.0f, 44100.0}, {100.0f, 60.0f, 1.0f, 48000.0},
               {20.0f, 1.0f, 0.5f, 8000.0},  {5.0f, 3.0f, 0.7f, 192000.0}, {20.0f, 1.0f, 0.5f, 1000.0}};
  const auto input = [](std::size_t c, std::size_t s) {
    // A click on each side, then noise on the left and a tone on the right after a gap.
    if (s == 0) return 1.0f;
    if (c == 0) return s > 3000 ? static_cast<float>((s * 7919u) % 2001u) / 1000.0f - 1.0f : 0.0f;
    return s > 5000 ? std::sin(0.05f * static_cast<float>(s)) : 0.0f;
  };
  for (const auto& k : cases) {
    for (const std::size_t block : {std::size_t{64}, std::size_t{17}, std::size_t{1}}) {
      an::Reverb ticked(k.room, k.time, k.damping), blocked(k.room, k.time, k.damping);
      for (int pass = 0; pass < 2; ++pass) {
        const double rate = pass == 0 ? k.rate : 44100.0;
        ticked.set_sample_rate(rate);
        blocked.set_sample_rate(rate);
        const auto a = render_ticks(ticked, 12000, input);
        const auto b = render_blocks(blocked, 12000, input, block);
        for (std::size_t c = 0; c < 2; ++c) {
          for (std::size_t s = 0; s < a[c].size(); ++s) {
            ASSERT_EQ(a[c][s], b[c][s]) << "room " << k.room << " at " << rate << " Hz, block " << block
                                        << ", channel " << c << " sample " << s;
          }
        }
        ticked.reset();
        blocked.reset();
      }
    }
  }
}
