// Files written by mido and by csvmidi (made by make_peer_files.sh) import to the songs they hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "kivel/midi/song_file.hpp"

namespace kivel::midi {
namespace {

Song read(const char* name) {
  const char* dir = std::getenv("KIVEL_MIDI_PEER_DIR");
  EXPECT_NE(dir, nullptr);
  std::ifstream in(std::string(dir == nullptr ? "." : dir) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  auto song = read_smf(bytes.str());
  EXPECT_TRUE(song) << name << ": " << (song ? "" : song.error().message());
  return song ? *song : Song{};
}

TEST(PeerFiles, MidoFormat1) {
  const Song s = read("mido_format1.mid");
  EXPECT_EQ(s.ppq, 96);
  EXPECT_EQ(s.bpm, 120.0);  // the later of two tempos
  EXPECT_EQ(s.numerator, 3);
  EXPECT_EQ(s.denominator, 4);
  ASSERT_EQ(s.tracks.size(), 2U);
  EXPECT_EQ(s.tracks[0], (Track{"Piano", {{0, 96, 60, 100}, {0, 96, 64, 90}, {96, 192, 67, 80}}, 0}));
  EXPECT_EQ(s.tracks[1], (Track{"Bass", {{0, 288, 36, 70}}, 1}));
}

TEST(PeerFiles, MidoFormat0) {
  const Song s = read("mido_format0.mid");
  EXPECT_EQ(s.ppq, 480);
  EXPECT_EQ(s.bpm, 100.0);
  EXPECT_EQ(s.numerator, 6);
  EXPECT_EQ(s.denominator, 8);
  ASSERT_EQ(s.tracks.size(), 1U);
  EXPECT_EQ(s.tracks[0], (Track{"All", {{0, 480, 72, 110}, {240, 720, 48, 60}}, 4}));
}

TEST(PeerFiles, CsvmidiFormat1) {
  const Song s = read("csvmidi_format1.mid");
  EXPECT_EQ(s.ppq, 96);
  EXPECT_EQ(s.bpm, 200.0);
  EXPECT_EQ(s.numerator, 2);
  EXPECT_EQ(s.denominator, 2);
  ASSERT_EQ(s.tracks.size(), 1U);  // the tempo track and the name-only track give no notes
  EXPECT_EQ(s.tracks[0], (Track{"Strings", {{0, 96, 55, 64}, {96, 96, 59, 70}}, 2}));
}

TEST(PeerFiles, CsvmidiFormat0) {
  const Song s = read("csvmidi_format0.mid");
  EXPECT_EQ(s.ppq, 96);
  EXPECT_EQ(s.bpm, 120.0);
  ASSERT_EQ(s.tracks.size(), 1U);
  EXPECT_EQ(s.tracks[0], (Track{"Solo", {{0, 48, 62, 90}, {48, 48, 62, 91}}, 0}));
}

}  // namespace
}  // namespace kivel::midi
