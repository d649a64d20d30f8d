// The render callback touches no heap: blocks of every length (scratch-sized pieces included),
// schedules swapped in while it plays, the song's wrap and live notes, with the built-in synth.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "kivel/studio_audio/engine.hpp"
#include "kivel/test_support/alloc_counter.hpp"

namespace kivel::studio_audio {
namespace {

midi::Song sixteenths(std::uint8_t base, int count) {
  midi::Song song;
  midi::Track track{"t", {}, 0};
  for (int i = 0; i < count; ++i) {
    track.notes.push_back({static_cast<std::uint64_t>(i) * 120, 100, static_cast<std::uint8_t>(base + i % 12), 100});
  }
  song.tracks.push_back(std::move(track));
  return song;
}

TEST(StudioAudioRealTime, BlocksSwapsAndWrapsWithoutTheHeap) {
  auto out = NullOutput::create(OutputConfig{2, 48000, SampleFormat::f32, 256});
  auto audio = start_audio_builtin(out->device());
  ASSERT_TRUE(audio) << audio.error().message();
  // Eight sixteenths (half a second), so the song wraps many times.
  audio->load_song(sixteenths(60, 8));
  audio->toggle_play();

  std::atomic<bool> done{false};
  int hits = -1;
  float peak = 0.0f;
  std::thread render([&] {
    static std::vector<float> block(2 * 9000);
    const std::size_t sizes[] = {64, 256, 1000, 2048, 4096, 9000};
    test_support::forbid_heap_on_this_thread();
    for (int b = 0; b < 300; ++b) {
      const std::size_t frames = sizes[b % 6];
      out->pull(std::span<float>(block.data(), frames * 2));
      for (std::size_t i = 0; i < frames * 2; ++i) peak = std::max(peak, std::fabs(block[i]));
    }
    hits = test_support::allow_heap_on_this_thread();
    done = true;
  });
  // The window's side meanwhile: new schedules, live notes, old lists freed.
  for (int i = 0; !done; ++i) {
    audio->load_song(sixteenths(static_cast<std::uint8_t>(48 + i % 24), 8 + i % 5));
    audio->send({StudioCommand::Kind::NoteOn, 72, 0.5f});
    audio->send({StudioCommand::Kind::NoteOff, 72, 0.0f});
    audio->report_stream_errors();
    std::this_thread::yield();
  }
  render.join();
  EXPECT_EQ(hits, 0);
  EXPECT_GT(peak, 0.05f);
  audio->report_stream_errors();
  EXPECT_EQ(audio->schedule().retired_count(), 0u);
}

}  // namespace
}  // namespace kivel::studio_audio
