#include <gtest/gtest.h>

#include "kivel/midi/song.hpp"

namespace kivel::midi {
namespace {

TEST(NoteNames, ParseTable) {
  struct Case {
    const char* text;
    std::optional<std::uint8_t> pitch;
  };
  const Case cases[] = {
      {"C4", 60},   {" c4 ", 60},  {"A4", 69},   {"F#3", 54},  {"Fs3", 54},  {"FS3", 54},   {"Bb5", 82},
      {"bb5", 82},  {"E#4", 65},   {"Cb4", 59},  {"C##4", 62}, {"C-1", 0},   {"G9", 127},   {"C 4", 60},
      {"C+4", 60},  {"G#9", {}},   {"Cb-1", {}}, {"H4", {}},   {"C", {}},    {"C#", {}},    {"C#x", {}},
      {"C4.0", {}}, {"", {}},      {"C #4", {}}, {"C+-4", {}}, {"C-", {}},   {"C99999999999", {}},
      {"\xE2\x80\x83" "D4\xC2\xA0", 62},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_note_name(c.text), c.pitch) << '"' << c.text << '"';
}

TEST(NoteNames, NamesAndRoundTrip) {
  EXPECT_EQ(note_name(0), "C-1");
  EXPECT_EQ(note_name(60), "C4");
  EXPECT_EQ(note_name(61), "C#4");
  EXPECT_EQ(note_name(69), "A4");
  EXPECT_EQ(note_name(127), "G9");
  EXPECT_EQ(note_name(255), "D#20");
  for (int p = 0; p <= 127; ++p) EXPECT_EQ(parse_note_name(note_name(static_cast<std::uint8_t>(p))), p);
}

Song song_with(std::uint8_t num, std::uint8_t den, std::uint16_t ppq = 480) {
  Song s;
  s.numerator = num;
  s.denominator = den;
  s.ppq = ppq;
  return s;
}

TEST(SongBars, TicksPerBar) {
  struct Case {
    std::uint8_t num, den;
    std::uint64_t ticks;
  };
  for (const Case c : {Case{4, 4, 1920}, {3, 4, 1440}, {6, 8, 1440}, {7, 8, 1680}, {5, 4, 2400}, {1, 0, 1920}, {0, 4, 0}}) {
    EXPECT_EQ(song_with(c.num, c.den).ticks_per_bar(), c.ticks) << int(c.num) << "/" << int(c.den);
  }
  // ppq × 4 is 32-bit arithmetic: the largest resolution still gives its full bar.
  EXPECT_EQ(song_with(255, 1, 65535).ticks_per_bar(), 65535ULL * 4 * 255);
}

TEST(SongBars, BarCountEndTickAndNoteCount) {
  Song s = song_with(4, 4);
  EXPECT_EQ(s.note_count(), 0U);
  EXPECT_EQ(s.bar_count(), 0U);
  s.tracks.push_back(Track{"a", {}, 0});
  s.tracks.push_back(Track{"b", {}, 1});
  EXPECT_EQ(s.end_tick(), 0U);
  s.tracks[0].notes.push_back({0, 1920, 60, 100});
  EXPECT_EQ(s.bar_count(), 1U);
  s.tracks[0].notes[0].len_tick = 1921;
  EXPECT_EQ(s.bar_count(), 2U);
  s.tracks[0].notes[0].len_tick = 480;
  s.tracks[1].notes.push_back({960, 100, 62, 100});
  EXPECT_EQ(s.end_tick(), 1060U);
  EXPECT_EQ(s.note_count(), 2U);
  s.numerator = 0;
  EXPECT_EQ(s.bar_count(), 1060U);
}

}  // namespace
}  // namespace kivel::midi
