#include <gtest/gtest.h>

#include <cmath>

#include "kivel/audio_node/envelope.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

TEST(Envelope, InterpolatesAJitteredControlRateRamp) {
  // f(t) = t: linear interpolation of a linear function reproduces time exactly.
  auto env = an::make_envelope(0.002, [](double t) { return static_cast<float>(t); });
  ASSERT_TRUE(env);
  auto out = render_blocks(**env, 4410, [](std::size_t, std::size_t) { return 0.0f; });
  for (std::size_t s = 0; s < out[0].size(); ++s) ASSERT_NEAR(out[0][s], double(s) / 44100.0, 1e-5);
  // The steps are jittered: record the evaluation times.
  struct Recorder {
    std::vector<double>* times;
    float operator()(double t) const {
      times->push_back(t);
      return 0.0f;
    }
  };
  std::vector<double> times;
  times.reserve(1000);
  an::Envelope<Recorder, 0> rec(0.002, Recorder{&times});
  render_ticks(rec, 44100, [](std::size_t, std::size_t) { return 0.0f; });
  ASSERT_GT(times.size(), 300u);
  double lo = 1.0, hi = 0.0;
  for (std::size_t i = 2; i < times.size(); ++i) {
    const double step = times[i] - times[i - 1];
    lo = std::min(lo, step);
    hi = std::max(hi, step);
  }
  EXPECT_GE(lo, 0.0015 - 1e-9);
  EXPECT_LT(hi, 0.0025 + 1e-9);
  EXPECT_GT(hi - lo, 0.0005);
  EXPECT_EQ(an::make_envelope(0.0, [](double) { return 0.0f; }).error().kind, an::EnvelopeError::Kind::BadInterval);
}

TEST(Envelope, OneInputReadsTheInputWhenAStepIsTaken) {
  // f(t, x) = x: the output ramps to each step's input value over that step.
  auto env = an::make_envelope_in(0.002, [](double, float x) { return x; });
  ASSERT_TRUE(env);
  auto out = render_ticks(**env, 2000, [](std::size_t, std::size_t s) { return s < 1000 ? 1.0f : 0.0f; });
  EXPECT_FLOAT_EQ(out[0][0], 0.0f);
  EXPECT_NEAR(out[0][990], 1.0f, 1e-6);
  EXPECT_NEAR(out[0][1999], 0.0f, 1e-6);
  // After a reset the first step starts from the last value reached.
  (*env)->reset();
  EXPECT_NEAR((*env)->filter_mono(1.0f), 0.0f, 1e-6);
}

TEST(Envelope, PhaseRampWrapsWithinOneStep) {
  auto env = an::make_envelope(0.002, [](double t) {
    const double r = t - std::trunc(t);
    return static_cast<float>(r < 0.0 ? r + 1.0 : r);
  });
  ASSERT_TRUE(env);
  auto out = render_blocks(**env, 66150, [](std::size_t, std::size_t) { return 0.0f; });
  EXPECT_FLOAT_EQ(out[0][0], 0.0f);
  EXPECT_NEAR(out[0][22050], 0.5f, 1e-3);
  // The fall from near 1 to near 0 around t = 1 s takes at most one step (2.5 ms).
  std::size_t high = 0, low = 0;
  for (std::size_t s = 43000; s < 45500; ++s) {
    if (out[0][s] > 0.95f) high = s;
    if (low == 0 && s > high && high != 0 && out[0][s] < 0.05f) low = s;
  }
  ASSERT_NE(high, 0u);
  ASSERT_NE(low, 0u);
  EXPECT_LE(double(low - high) / 44100.0, 0.0025);
  for (std::size_t s = 1; s < 43000; ++s) ASSERT_GE(out[0][s], out[0][s - 1]);  // rising until the wrap
}
