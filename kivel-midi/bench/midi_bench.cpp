// Writing and reading a 100,000-note song against the yardstick of one stable sort of its
// 200,000 note events (what any writer must at least do to order them).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "kivel/midi/song_file.hpp"

namespace {

using kivel::midi::Note;
using kivel::midi::Song;
using kivel::midi::Track;

// The seed is fixed, so the benchmarks all work on the same song and their times can be compared.
Song make_song() {
  Song s;
  std::uint64_t seed = 7;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // The low bits of a generator that wraps at 2^64 repeat quickly, so the top 31 are used.
    return seed >> 33;
  };
  for (int t = 0; t < 4; ++t) {
    Track track{"Track", {}, static_cast<std::uint8_t>(t)};
    std::uint64_t tick = 0;
    for (int i = 0; i < 25'000; ++i) {
      // Ticks only grow, by 0 to 119 a note, which keeps the notes sorted by start as Track
      // expects.
      tick += next() % 120;
      // Braces evaluate left to right, so length, pitch and velocity draw from the generator in a
      // fixed order. Velocity starts at 1 because a note-on of velocity 0 reads as a note-off.
      track.notes.push_back({tick, 1 + next() % 960, static_cast<std::uint8_t>(next() % 128), static_cast<std::uint8_t>(1 + next() % 127)});
    }
    s.tracks.push_back(std::move(track));
  }
  return s;
}

struct Event {
  std::uint64_t tick;
  bool on;
  std::uint8_t key, velocity;
};

void BM_StableSortOf200kEvents(benchmark::State& state) {
  const Song song = make_song();
  std::vector<Event> events;
  for (const Track& t : song.tracks) {
    for (const Note& n : t.notes) {
      events.push_back({n.start_tick, true, n.pitch, n.velocity});
      events.push_back({n.start_tick + n.len_tick, false, n.pitch, 0});
    }
  }
  for (auto _ : state) {
    // Each round sorts a fresh unsorted copy; sorting in place would time already ordered input
    // from the second round on. The copying is part of the measured time.
    std::vector<Event> copy = events;
    std::stable_sort(copy.begin(), copy.end(), [](const Event& a, const Event& b) {
      return a.tick != b.tick ? a.tick < b.tick : (!a.on && b.on);
    });
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_StableSortOf200kEvents)->Unit(benchmark::kMillisecond);

void BM_WriteSmf100kNotes(benchmark::State& state) {
  const Song song = make_song();
  for (auto _ : state) {
    auto bytes = kivel::midi::write_smf(song);
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_WriteSmf100kNotes)->Unit(benchmark::kMillisecond);

void BM_ReadSmf100kNotes(benchmark::State& state) {
  // Encoding happens once, before the timed loop, so just the reading is measured.
  const std::string bytes = *kivel::midi::write_smf(make_song());
  for (auto _ : state) {
    auto song = kivel::midi::read_smf(bytes);
    benchmark::DoNotOptimize(song->tracks.data());
  }
}
BENCHMARK(BM_ReadSmf100kNotes)->Unit(benchmark::kMillisecond);

}  // namespace
