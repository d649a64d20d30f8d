// The built-in synth played by the engine: silence before the note, then A4 at its pitch.

#include <gtest/gtest.h>

#include "kivel/studio_audio/engine.hpp"
#include "kivel/studio_audio/synth.hpp"
#include "synth_fixture.hpp"

namespace kivel::studio_audio {
namespace {

TEST(StudioSynth, NoteSixtyNineSoundsAtFourFortyFromItsSample) {
  auto out = NullOutput::create(OutputConfig{2, 48000, SampleFormat::f32, 512});
  auto audio = start_audio_builtin(out->device());
  ASSERT_TRUE(audio) << audio.error().message();
  EXPECT_FLOAT_EQ(audio->sample_rate(), 48000.0f);
  midi::Song song;
  song.tracks.push_back(midi::Track{"t", {{480, 480, 69, 100}}, 0});
  audio->load_song(song);
  audio->toggle_play();

  std::vector<float> left, right, block(2 * 1000);
  for (int b = 0; b < 48; ++b) {
    ASSERT_TRUE(out->pull(block));
    for (std::size_t i = 0; i < block.size(); i += 2) {
      left.push_back(block[i]);
      right.push_back(block[i + 1]);
    }
  }
  const float before = runtime_synth::testing::peak(left, 0, 24000);
  EXPECT_LT(before, 1e-6f);
  EXPECT_GT(runtime_synth::testing::peak(left, 24000, 48000), 0.05f);
  EXPECT_GT(runtime_synth::testing::peak(right, 24000, 48000), 0.05f);
  // A quarter of a second into the note, past the attack.
  const std::vector<float> held(left.begin() + 26000, left.begin() + 26000 + 16384);
  EXPECT_NEAR(runtime_synth::testing::dominant_hz(held, 48000.0), 440.0, 440.0 * 0.005);
}

TEST(StudioSynth, LongBlocksRenderLikeShortOnes) {
  auto a = studio_synth(48000.0f);
  auto b = studio_synth(48000.0f);
  ASSERT_TRUE(a && b);
  std::vector<float> la(4096), ra(4096), lb(4096), rb(4096);
  (*a)->note_on(60, 0.8f);
  (*b)->note_on(60, 0.8f);
  (*a)->process(la.data(), ra.data(), 4096);
  for (std::size_t i = 0; i < 4096; i += 512) (*b)->process(lb.data() + i, rb.data() + i, 512);
  EXPECT_EQ(la, lb);
  EXPECT_EQ(ra, rb);
  EXPECT_GT(runtime_synth::testing::peak(la), 0.05f);
}

}  // namespace
}  // namespace kivel::studio_audio
