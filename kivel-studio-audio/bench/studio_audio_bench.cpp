// The render callback through the null device (48 kHz, stereo, sixteenth notes at 120 BPM,
// looping) against the built-in synth's own process over the same calls; load_song of 100,000 notes against a stable sort of its 200,000
// events.
#include <benchmark/benchmark.h>

#include <algorithm>

#include "kivel/studio_audio/engine.hpp"
#include "kivel/studio_audio/synth.hpp"

namespace {

using namespace kivel;
using namespace kivel::studio_audio;

// Sixteenths at 120 BPM and 480 ppq: one every 120 ticks (6000 samples), 100 ticks long.
midi::Song sixteenths(std::size_t count) {
  midi::Song song;
  midi::Track track{"t", {}, 0};
  for (std::size_t i = 0; i < count; ++i) {
    track.notes.push_back({i * 120, 100, static_cast<std::uint8_t>(48 + (i * 7) % 36), 100});
  }
  song.tracks.push_back(std::move(track));
  return song;
}

void BM_RenderCallback(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  auto out = NullOutput::create(OutputConfig{2, 48000, SampleFormat::f32, static_cast<std::uint32_t>(frames)});
  auto audio = start_audio_builtin(out->device());
  if (!audio) {
    state.SkipWithError("no engine");
    return;
  }
  audio->load_song(sixteenths(16));
  audio->toggle_play();
  std::vector<float> block(frames * 2);
  for (auto _ : state) {
    out->pull(block);
    benchmark::DoNotOptimize(block.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

// The synth alone over the same calls: the same notes at the same samples, the blocks cut at
// the same places, straight into two lists (no device buffer, no callback, no schedule cell).
void BM_SynthProcess(benchmark::State& state) {
  const auto frames = static_cast<std::size_t>(state.range(0));
  auto synth = studio_synth(48000.0f);
  if (!synth) {
    state.SkipWithError("no synth");
    return;
  }
  const SongSchedule schedule = build_schedule(sixteenths(16), 48000.0f);
  std::vector<float> left(frames), right(frames);
  std::uint64_t position = 0;
  for (auto _ : state) {
    position = run_schedule(**synth, schedule.events, position, schedule.length, true, left.data(), right.data(),
                            frames)
                   .first;
    benchmark::DoNotOptimize(left.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}

BENCHMARK(BM_RenderCallback)->RangeMultiplier(4)->Range(64, 4096);
BENCHMARK(BM_SynthProcess)->RangeMultiplier(4)->Range(64, 4096);

void BM_LoadSong(benchmark::State& state) {
  auto out = NullOutput::create(OutputConfig{});
  auto audio = start_audio_builtin(out->device());
  if (!audio) {
    state.SkipWithError("no engine");
    return;
  }
  const midi::Song song = sixteenths(100000);
  for (auto _ : state) {
    audio->load_song(song);
    audio->report_stream_errors();
  }
}
BENCHMARK(BM_LoadSong)->Unit(benchmark::kMillisecond);

void BM_StableSortOfTheEvents(benchmark::State& state) {
  // The events in the order they are built: each note's on, then its off.
  const midi::Song song = sixteenths(100000);
  Schedule built;
  for (const midi::Note& n : song.tracks[0].notes) {
    built.push_back({ScheduledEvent::kNoteOn, n.pitch, 0.8f, n.start_tick * 50});
    built.push_back({ScheduledEvent::kNoteOff, n.pitch, 0.0f, (n.start_tick + n.len_tick) * 50});
  }
  Schedule events(built.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::copy(built.begin(), built.end(), events.begin());
    state.ResumeTiming();
    std::stable_sort(events.begin(), events.end(),
                     [](const ScheduledEvent& a, const ScheduledEvent& b) { return a.time < b.time; });
    benchmark::DoNotOptimize(events.data());
  }
}
BENCHMARK(BM_StableSortOfTheEvents)->Unit(benchmark::kMillisecond);

}  // namespace
