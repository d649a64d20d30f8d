// The song's note schedule and the cell that hands it to the callback.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivel/studio_audio/engine.hpp"

namespace kivel::studio_audio {
namespace {

using E = ScheduledEvent;

midi::Song song_of(std::vector<midi::Note> notes, double bpm = 120.0, std::uint16_t ppq = 480) {
  midi::Song song;
  song.bpm = bpm;
  song.ppq = ppq;
  song.tracks.push_back(midi::Track{"t", std::move(notes), 0});
  return song;
}

TEST(Schedule, TicksBecomeSamplesWithTheLengthOfTheLastNote) {
  // 48 kHz, 120 BPM, 480 ppq: 50 samples a tick.
  const SongSchedule s = build_schedule(song_of({{480, 480, 69, 127}}), 48000.0f);
  EXPECT_EQ(s.length, 48000u);
  EXPECT_EQ(s.events, (Schedule{{E::kNoteOn, 69, 1.0f, 24000}, {E::kNoteOff, 69, 0.0f, 48000}}));
}

TEST(Schedule, ZeroLengthNotesAndAbuttingNotesOfOnePitch) {
  const SongSchedule s = build_schedule(song_of({{0, 480, 60, 100}, {480, 480, 60, 100}, {960, 0, 64, 64}}), 48000.0f);
  ASSERT_EQ(s.events.size(), 6u);
  // At 24000 the first note ends before the second starts.
  EXPECT_EQ(s.events[1], (E{E::kNoteOff, 60, 0.0f, 24000}));
  EXPECT_EQ(s.events[2].kind, E::kNoteOn);
  EXPECT_EQ(s.events[2].time, 24000u);
  // A note of no length still ends one sample after it starts.
  EXPECT_EQ(s.events[4].kind, E::kNoteOn);
  EXPECT_EQ(s.events[4].time, 48000u);
  EXPECT_EQ(s.events[5].kind, E::kNoteOff);
  EXPECT_EQ(s.events[5].time, 48000u + 1);
  EXPECT_FLOAT_EQ(s.events[4].velocity, 64.0f / 127.0f);
  EXPECT_EQ(s.length, 48000u);
}

TEST(Schedule, TracksMergeByTimeAndKeepTheirOrderAtEqualTimes) {
  midi::Song song = song_of({{480, 480, 60, 100}});
  song.tracks.push_back(midi::Track{"b", {{0, 480, 48, 100}, {480, 960, 52, 100}}, 9});
  const SongSchedule s = build_schedule(song, 48000.0f);
  std::vector<std::pair<std::uint8_t, std::uint64_t>> keys;
  for (const E& e : s.events) keys.emplace_back(e.key, e.time);
  const std::vector<std::pair<std::uint8_t, std::uint64_t>> want = {
      {48, 0}, {48, 24000}, {60, 24000}, {52, 24000}, {60, 48000}, {52, 72000}};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(s.length, 72000u);
}

TEST(Schedule, TempoAndResolutionOutOfRangeCountAsOne) {
  // At 1 BPM and 1 tick a quarter, a tick is 48000 × 60 samples.
  for (const double bpm : {std::nan(""), -120.0, 0.0, 1.0}) {
    const SongSchedule s = build_schedule(song_of({{1, 1, 60, 100}}, bpm, 0), 48000.0f);
    EXPECT_EQ(s.events[0].time, 2'880'000u) << bpm;
    EXPECT_EQ(s.length, 5'760'000u) << bpm;
  }
  const SongSchedule empty = build_schedule(midi::Song{}, 48000.0f);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_TRUE(empty.events.empty());
}

TEST(Schedule, SaturatingConversion) {
  const double huge = std::ldexp(1.0, 64);
  EXPECT_EQ(to_u64(-1.0), 0u);
  EXPECT_EQ(to_u64(std::nan("")), 0u);
  EXPECT_EQ(to_u64(2.9), 2u);
  EXPECT_EQ(to_u64(huge), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(to_u64(std::numeric_limits<double>::infinity()), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(to_u64(std::nextafter(huge, 0.0)), static_cast<std::uint64_t>(std::nextafter(huge, 0.0)));
}

TEST(ScheduleCell, AHeldListOutlivesItsSwapUntilReleased) {
  ScheduleCell cell;
  EXPECT_TRUE(cell.acquire().empty());
  cell.release();
  cell.publish(Schedule{{E::kNoteOn, 60, 1.0f, 0}});
  EXPECT_EQ(cell.retired_count(), 0u);

  const Schedule& held = cell.acquire();
  cell.publish(Schedule{{E::kNoteOn, 62, 1.0f, 5}});
  // The callback still reads the list it took; it is freed only after the release.
  EXPECT_EQ(cell.retired_count(), 1u);
  EXPECT_EQ(held[0].key, 60);
  cell.release();
  cell.collect();
  EXPECT_EQ(cell.retired_count(), 0u);
  EXPECT_EQ(cell.acquire()[0].key, 62);
  cell.release();
}

}  // namespace
}  // namespace kivel::studio_audio
