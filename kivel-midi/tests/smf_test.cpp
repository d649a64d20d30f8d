#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <tuple>
#include <vector>

#include "kivel/midi/song_file.hpp"

namespace kivel::midi {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

std::string be(std::uint64_t v, int n) {
  std::string s;
  for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

// A file from raw track data; `chunks` may say more tracks than it holds.
std::string smf(std::uint16_t format, std::uint16_t division, const std::vector<std::string>& tracks,
                int header_tracks = -1) {
  std::string out = "MThd" + be(6, 4) + be(format, 2) +
                    be(header_tracks < 0 ? tracks.size() : static_cast<std::size_t>(header_tracks), 2) + be(division, 2);
  for (const auto& t : tracks) out += "MTrk" + be(t.size(), 4) + t;
  return out;
}

Song new_song(const char* name) {
  Song s;
  s.tracks.push_back(Track{name, {}, 0});
  return s;
}

TEST(SmfWrite, NewSongIsSixtyFiveBytes) {
  auto file = write_smf(new_song("Untitled"));
  ASSERT_TRUE(file);
  const std::string expected =
      "MThd" + bytes({0, 0, 0, 6, 0, 1, 0, 2, 0x01, 0xE0}) + "MTrk" + bytes({0, 0, 0, 19}) +
      bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 4, 2, 0x18, 8, 0, 0xFF, 0x2F, 0}) + "MTrk" +
      bytes({0, 0, 0, 16}) + bytes({0, 0xFF, 0x03, 8}) + "Untitled" + bytes({0, 0xFF, 0x2F, 0});
  EXPECT_EQ(file->size(), 65U);
  EXPECT_EQ(*file, expected);
}

// The channel-message bytes of a one-track song's note track (after the name meta, before the end).
std::string note_bytes(const Track& track) {
  Song s;
  s.tracks.push_back(track);
  auto file = write_smf(s);
  EXPECT_TRUE(file);
  const std::size_t second = file->find("MTrk", 14 + 8);
  const std::size_t start = second + 8 + 4 + track.name.size();
  return file->substr(start, file->size() - start - 4);
}

TEST(SmfWrite, NoteEventsWithRunningStatus) {
  struct Case {
    const char* what;
    Track track;
    std::string bytes;
  };
  const Case cases[] = {
      {"channel 2", {"", {{0, 480, 60, 100}}, 2}, bytes({0, 0x92, 60, 100, 0x83, 0x60, 0x82, 60, 0})},
      {"adjacent notes: the note-off first, running status on repeats",
       {"", {{0, 480, 60, 100}, {480, 480, 62, 90}}, 0},
       bytes({0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0x90, 62, 90, 0x83, 0x60, 0x80, 62, 0})},
      {"velocity 0 and 200", {"", {{0, 10, 60, 0}, {0, 10, 61, 200}}, 0},
       bytes({0, 0x90, 60, 1, 0, 61, 127, 10, 0x80, 60, 0, 0, 61, 0})},
      {"zero length: its note-on, then its own note-off", {"", {{5, 0, 60, 100}}, 0},
       bytes({5, 0x90, 60, 100, 0, 0x80, 60, 0})},
      {"at one tick: the ending note-off, the zero-length pairs, then the starting note-on",
       {"", {{0, 10, 62, 100}, {10, 5, 62, 90}, {10, 0, 62, 80}, {10, 0, 60, 70}}, 0},
       bytes({0, 0x90, 62, 100, 10, 0x80, 62, 0, 0, 0x90, 62, 80, 0, 0x80, 62, 0, 0, 0x90, 60, 70, 0, 0x80, 60, 0, 0,
              0x90, 62, 90, 5, 0x80, 62, 0})},
      {"pitch and channel masked", {"", {{0, 1, 200, 100}}, 17}, bytes({0, 0x91, 72, 100, 1, 0x81, 72, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(note_bytes(c.track), c.bytes) << c.what;
}

TEST(SmfWrite, MergedLeadAndBass) {
  Song s;
  s.tracks.push_back(Track{"Lead", {{0, 480, 60, 100}}, 3});
  s.tracks.push_back(Track{"Bass", {{0, 960, 36, 100}}, 5});
  auto file = write_smf_merged(s);
  ASSERT_TRUE(file);
  const std::string track = bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 4, 2, 0x18, 8, 0, 0xFF, 3, 4}) +
                            "Lead" + bytes({0, 0x90, 60, 100, 0, 36, 100, 0x83, 0x60, 0x80, 60, 0, 0x83, 0x60, 36, 0, 0,
                                            0xFF, 0x2F, 0});
  EXPECT_EQ(*file, smf(0, 480, {track}));

  const std::string empty = bytes({0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x58, 4, 4, 2, 0x18, 8, 0, 0xFF, 3, 0, 0,
                                   0xFF, 0x2F, 0});
  EXPECT_EQ(*write_smf_merged(Song{}), smf(0, 480, {empty}));
}

TEST(SmfWrite, MetaValues) {
  for (auto [den, power] : {std::pair{8, 3}, {2, 1}, {16, 4}, {4, 2}, {0, 0}, {1, 0}, {255, 8}}) {
    EXPECT_EQ(denominator_power(static_cast<std::uint8_t>(den)), power) << den;
  }
  EXPECT_EQ(tempo_microseconds(120.0), 500'000U);
  EXPECT_EQ(tempo_microseconds(150.0), 400'000U);
  // Slower than the 24-bit field holds: its slowest value, not the low 24 bits.
  EXPECT_EQ(tempo_microseconds(1.0), 16'777'215U);
  EXPECT_EQ(tempo_microseconds(0.001), 16'777'215U);
  EXPECT_EQ(tempo_microseconds(3.6), 16'666'667U);
  Song slow = new_song("x");
  slow.bpm = 1.0;
  const std::string file = *write_smf(slow);
  EXPECT_EQ(file.substr(22 + 4, 3), bytes({0xFF, 0xFF, 0xFF}));
}

TEST(SmfWrite, TrackLimit) {
  Song s;
  s.tracks.resize(65'535);
  auto r = write_smf(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(message(r.error()), "track count exceeds 16 bit range");
  s.tracks.resize(65'534);
  EXPECT_TRUE(write_smf(s));
}

// A song whose ppq has no ticks in the 15-bit field is refused rather than written with a
// division no reader accepts; timecode files keep their own division.
TEST(SmfWrite, NoDivisionOfZero) {
  for (const std::uint16_t ppq : {std::uint16_t{0}, std::uint16_t{0x8000}}) {
    Song s = new_song("x");
    s.ppq = ppq;
    for (const auto& written : {write_smf(s), write_smf_merged(s)}) {
      ASSERT_FALSE(written) << ppq;
      EXPECT_EQ(message(written.error()), "a division of 0 ticks per quarter note");
    }
  }
  std::string out;
  SmfTiming timecode{true, 0, 25, 0};
  ASSERT_TRUE(write_smf_file(0, timecode, {}, out));
  EXPECT_EQ(out.substr(12, 2), bytes({0xE7, 0}));
  SmfTiming zero;
  zero.ticks_per_quarter = 0;
  out = "kept";
  EXPECT_EQ(write_smf_file(0, zero, {}, out).error(), SmfWriteError::zero_division);
  EXPECT_EQ(out, "kept");
}

const std::string kTempoTrack400k = bytes({0, 0xFF, 0x51, 3, 0x06, 0x1A, 0x80, 0, 0xFF, 0x2F, 0});

TEST(SmfRead, TempoTracksAndTimeSignature) {
  const std::string a = bytes({0, 0xFF, 3, 1}) + "A" + bytes({0, 0x90, 60, 100, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0});
  const std::string b = bytes({0, 0x91, 64, 90, 0x60, 0x91, 64, 0});
  auto song = read_smf(smf(1, 96, {kTempoTrack400k, a, b}));
  ASSERT_TRUE(song) << song.error().message();
  EXPECT_EQ(song->bpm, 150.0);
  EXPECT_EQ(song->ppq, 96);
  ASSERT_EQ(song->tracks.size(), 2U);
  EXPECT_EQ(song->tracks[0], (Track{"A", {{0, 96, 60, 100}}, 0}));
  EXPECT_EQ(song->tracks[1], (Track{"", {{0, 96, 64, 90}}, 1}));

  const std::string zero_tempo = bytes({0, 0xFF, 0x51, 3, 0, 0, 0, 0, 0x90, 60, 1, 1, 0x80, 60, 0});
  // A tempo of 0 µs per quarter is no tempo: the file is refused.
  EXPECT_EQ(read_smf(smf(0, 480, {zero_tempo})).error().message(), "malformed midi: tempo of 0 µs per quarter note");

  for (auto [power, den] : {std::pair{3, 8}, {9, 128}, {7, 128}, {0, 1}}) {
    const std::string t = bytes({0, 0xFF, 0x58, 4, 6, power, 24, 8});
    auto s = read_smf(smf(0, 480, {t}));
    EXPECT_EQ(s->denominator, den) << power;
    EXPECT_EQ(s->numerator, 6);
    EXPECT_TRUE(s->tracks.empty());
  }
}

TEST(SmfRead, NotePairing) {
  // Struck at 0 and 100, released at 200 and 400; an unmatched note-off, a note-on that never
  // ends, a velocity-0 note-on as the release; a controller on channel 5 last.
  const std::string t = bytes({0, 0x92, 60, 100, 100, 60, 101, 100, 0x82, 60, 0, 0x81, 0x48, 60, 0, 0, 61, 0, 0, 0x92,
                               70, 50, 0, 71, 50, 10, 71, 0, 0, 0xB5, 7, 100});
  auto song = read_smf(smf(0, 480, {t}));
  ASSERT_TRUE(song);
  ASSERT_EQ(song->tracks.size(), 1U);
  const Track& track = song->tracks[0];
  EXPECT_EQ(track.channel, 5);
  EXPECT_EQ(track.name, "");
  const std::vector<Note> expected = {{0, 200, 60, 100}, {100, 300, 60, 101}, {400, 10, 71, 50}};
  EXPECT_EQ(track.notes, expected);
}

TEST(SmfRead, TimecodeKeepsTicksAndNamesAreLossy) {
  const std::string t = bytes({0, 0xFF, 3, 3, 'a', 0xE2, 0x82, 0, 0x90, 60, 100, 50, 0x80, 60, 0});
  auto song = read_smf(smf(0, 0xE728, {t}));  // 25 frames of 40 ticks
  ASSERT_TRUE(song);
  EXPECT_EQ(song->ppq, 480);
  EXPECT_EQ(song->tracks[0].notes[0], (Note{0, 50, 60, 100}));
  EXPECT_EQ(song->tracks[0].name, "a\xEF\xBF\xBD");
}

TEST(SmfRead, RoundTripOfWrittenSong) {
  Song s;
  s.bpm = 90.0;
  s.ppq = 960;
  s.numerator = 7;
  s.denominator = 8;
  s.tracks.push_back(Track{"Piano", {{0, 480, 60, 100}, {0, 480, 64, 90}, {480, 960, 67, 127}}, 0});
  s.tracks.push_back(Track{"Bass", {{0, 1920, 36, 80}}, 9});
  s.tracks.push_back(Track{"Empty", {}, 3});
  auto back = read_smf(*write_smf(s));
  ASSERT_TRUE(back);
  EXPECT_DOUBLE_EQ(back->bpm, 60'000'000.0 / 666'667.0);
  back->bpm = 90.0;
  s.tracks.pop_back();  // a track without notes does not come back
  EXPECT_EQ(*back, s);
}

// Zero-length notes, alone and beside notes of their key that end or start at their tick, come
// back from both writers with their starts and lengths.
TEST(SmfRead, ZeroLengthNotesComeBack) {
  Song s;
  s.tracks.push_back(
      Track{"Drums", {{0, 0, 36, 100}, {0, 480, 38, 90}, {480, 0, 38, 80}, {480, 240, 38, 70}, {960, 0, 42, 60}}, 9});
  s.tracks.push_back(Track{"Keys", {{480, 0, 60, 50}, {480, 480, 64, 40}}, 0});
  const auto by_start = [](std::vector<Note> notes) {
    std::sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) {
      return std::tie(a.start_tick, a.pitch, a.len_tick) < std::tie(b.start_tick, b.pitch, b.len_tick);
    });
    return notes;
  };
  auto back = read_smf(*write_smf(s));
  ASSERT_TRUE(back);
  ASSERT_EQ(back->tracks.size(), 2U);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(by_start(back->tracks[i].notes), by_start(s.tracks[i].notes)) << i;
  auto merged = read_smf(*write_smf_merged(s));
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->tracks.size(), 1U);
  std::vector<Note> all = s.tracks[0].notes;
  all.insert(all.end(), s.tracks[1].notes.begin(), s.tracks[1].notes.end());
  EXPECT_EQ(by_start(merged->tracks[0].notes), by_start(all));
}

TEST(SmfRead, Errors) {
  struct Case {
    const char* what;
    std::string file;
    std::string message;
  };
  const std::string ok_track = bytes({0, 0xFF, 0x2F, 0});
  const Case cases[] = {
      {"empty", "", "invalid midi: no MThd header chunk"},
      {"text", "hello, this is text", "invalid midi: no MThd header chunk"},
      {"riff", "RIFF" + be(20, 4) + "RMIDdata" + smf(0, 480, {ok_track}), "invalid midi: RIFF-wrapped MIDI files are not read"},
      {"short header", "MThd" + be(4, 4) + be(0, 2) + be(1, 2), "invalid midi: header chunk of 4 bytes, expected 6"},
      {"cut header", "MThd" + be(6, 4) + be(0, 2), "invalid midi: header chunk past the end of the file"},
      {"format 3", smf(3, 480, {ok_track}), "invalid midi: unknown format 3"},
      {"division 0", smf(1, 0, {ok_track}), "malformed midi: header gives a division of 0 ticks per quarter note"},
      {"chunk past end", smf(0, 480, {}, 1) + "MTrk" + be(10, 4) + bytes({0, 0xFF}),
       "malformed midi: chunk past the end of the file"},
      {"fewer tracks", smf(1, 480, {ok_track, ok_track}, 3), "malformed midi: file holds 2 of the 3 track chunks its header names"},
      {"long vlq", smf(0, 480, {bytes({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})}),
       "malformed midi: variable-length number longer than 4 bytes"},
      {"running status without status", smf(0, 480, {bytes({0, 60, 100})}),
       "malformed midi: running status without a preceding status byte"},
      {"meta past chunk", smf(0, 480, {bytes({0, 0xFF, 0x03, 10, 'a'})}),
       "malformed midi: meta event length past the end of its track chunk"},
      {"sysex past chunk", smf(0, 480, {bytes({0, 0xF0, 0x7F, 1})}),
       "malformed midi: sysex event length past the end of its track chunk"},
      {"cut message", smf(0, 480, {bytes({0, 0x90, 60})}), "malformed midi: event past the end of its track chunk"},
  };
  for (const Case& c : cases) {
    auto r = read_smf(c.file);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.message) << c.what;
  }
}

TEST(SmfRead, SkipsWhatItDoesNotUse) {
  // An alien chunk, sysex, a program change, pitch bend, running status across a meta, and
  // bytes after the end of track are all passed over.
  const std::string t = bytes({0, 0xF0, 2, 1, 0xF7, 0, 0xC3, 5, 0, 0xE3, 0, 64, 0, 0x93, 60, 100, 0, 0xFF, 1, 1, 'x', 20,
                               60, 0, 0, 0xFF, 0x2F, 0, 0xDE, 0xAD});
  const std::string file = smf(0, 480, {}, 1) + "XFIH" + be(2, 4) + "zz" + "MTrk" + be(t.size(), 4) + t;
  auto song = read_smf(file);
  ASSERT_TRUE(song) << song.error().message();
  EXPECT_EQ(song->tracks[0], (Track{"", {{0, 20, 60, 100}}, 3}));
}

}  // namespace
}  // namespace kivel::midi
