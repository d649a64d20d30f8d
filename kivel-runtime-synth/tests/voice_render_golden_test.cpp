// Renders of whole instruments against renders captured from an earlier build, so that work on
// the speed of the voice path keeps what a patch sounds like. Each patch plays eight notes for
// 0.6 s and releases them: 1 s at 48 kHz in host blocks of 64, every 16th sample of the left
// channel kept in tests/golden.
//
// Bounds are on the largest difference against the captured render's peak. Where nothing moves,
// 1e-5 (-100 dB): the ladders' f32 tanh moves a render by a few 1e-6 of its peak. The captured
// renders ran their voices in 32-sample sub-blocks, today's in 64, and a control-rate ladder takes
// its cutoff once per block: while an envelope sweeps the cutoff (the whole synth's 10 ms attack
// over 3 kHz, its release) the coefficients step half as often, which the looser bounds of those
// stretches allow for.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivel/json/parse.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::runtime_synth {
namespace {

constexpr std::size_t kBlock = 64;
constexpr std::size_t kFrames = 48000;
constexpr std::size_t kRelease = 28800;
constexpr std::size_t kStride = 16;

std::string read_text(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<float> render_kept(const std::string& spec_path) {
  auto value = json::parse(read_text(spec_path));
  if (!value) return {};
  auto spec = json::read_as<spec::KivelSpec>(std::move(*value));
  if (!spec) return {};
  runtime::EngineContext ctx;
  ctx.sample_rate = 48000.0f;
  ctx.set_max_block(kBlock);
  auto build = build_engine(*spec, ctx, runtime::EngineShared::create());
  if (!build) return {};
  runtime::Engine& engine = *build->engine;
  constexpr std::uint8_t kNotes[] = {36, 43, 48, 55, 60, 64, 67, 72};
  for (std::uint8_t n : kNotes) engine.note_on(n, 0.9f);
  std::vector<float> left(kBlock), right(kBlock), kept;
  for (std::size_t done = 0; done < kFrames; done += kBlock) {
    if (done == kRelease) {
      for (std::uint8_t n : kNotes) engine.note_off(n);
    }
    engine.process_stereo(nullptr, nullptr, left.data(), right.data(), kBlock);
    for (std::size_t i = 0; i < kBlock; ++i)
      if ((done + i) % kStride == 0) kept.push_back(left[i]);
  }
  return kept;
}

std::vector<float> read_golden(const std::string& path) {
  std::ifstream file(path);
  std::vector<float> values;
  for (float v; file >> v;) values.push_back(v);
  return values;
}

// A stretch of the render, in samples, and the largest difference it may show against the
// captured render's peak.
struct Stretch {
  std::size_t from, to;
  float bound;
};

struct Patch {
  const char* spec;
  const char* golden;
  std::vector<Stretch> stretches;
};

class GoldenRender : public ::testing::TestWithParam<Patch> {};

TEST_P(GoldenRender, StaysWithinTheBoundOfTheCapturedRender) {
  const std::vector<float> now = render_kept(GetParam().spec);
  const std::vector<float> then = read_golden(GetParam().golden);
  ASSERT_EQ(now.size(), kFrames / kStride);
  ASSERT_EQ(then.size(), now.size());
  float peak = 0.0f;
  for (float v : then) peak = std::max(peak, std::fabs(v));
  ASSERT_GT(peak, 0.05f);
  for (const Stretch& s : GetParam().stretches) {
    float worst = 0.0f;
    std::size_t worst_at = 0;
    for (std::size_t i = s.from / kStride; i < s.to / kStride; ++i) {
      const float d = std::fabs(now[i] - then[i]);
      if (d > worst) {
        worst = d;
        worst_at = i * kStride;
      }
    }
    EXPECT_LE(worst / peak, s.bound) << "samples " << s.from << " to " << s.to << ": largest difference " << worst
                                     << " at sample " << worst_at << ", peak " << peak;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patches, GoldenRender,
    ::testing::Values(Patch{KIVEL_SYNTH_BENCH_DIR "/whole_synth.json",
                            KIVEL_SYNTH_TEST_DIR "/golden/whole_synth.txt",
                            {{0, 21600, 0.06f}, {21600, kRelease, 1e-5f}, {kRelease, kFrames, 1e-3f}}},
                      Patch{KIVEL_SYNTH_TEST_DIR "/data/morph_pad.json", KIVEL_SYNTH_TEST_DIR "/golden/morph_pad.txt",
                            {{0, kFrames, 1e-5f}}}));

}  // namespace
}  // namespace kivel::runtime_synth
