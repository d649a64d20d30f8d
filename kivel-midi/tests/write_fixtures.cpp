// Writes songs as MIDI files for the peer readers, each beside the events it must hold and the
// notes they must pair into: <case>.mid, <case>.events (one event a line) and <case>.notes (one
// note a line: track, start, length, key), lines in any order; the checker sorts both sides.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kivel/midi/song_file.hpp"

using namespace kivel::midi;

namespace {

void note_lines(const Track& t, int file_track, std::uint8_t channel, std::vector<std::string>& lines,
                std::vector<std::string>& notes) {
  for (const Note& n : t.notes) {
    notes.push_back(fmt::format("{} {} {} {}", file_track, n.start_tick, n.len_tick, n.pitch & 0x7F));
    lines.push_back(fmt::format("{} on {} {} {} {}", file_track, n.start_tick, channel, n.pitch & 0x7F,
                                n.velocity == 0 ? 1 : n.velocity > 127 ? 127 : n.velocity));
    lines.push_back(fmt::format("{} off {} {} {}", file_track, n.start_tick + n.len_tick, channel, n.pitch & 0x7F));
  }
}

std::vector<std::string> head_lines(const Song& s, int format, std::size_t tracks) {
  return {fmt::format("format {}", format), fmt::format("ppq {}", s.ppq), fmt::format("tracks {}", tracks),
          fmt::format("0 tempo {}", tempo_microseconds(s.bpm)),
          fmt::format("0 timesig {} {}", s.numerator, 1U << denominator_power(s.denominator))};
}

bool save(const std::string& dir, const std::string& name, const std::string& bytes,
          const std::vector<std::string>& lines, const std::vector<std::string>& notes) {
  std::ofstream mid(dir + "/" + name + ".mid", std::ios::binary);
  mid << bytes;
  std::ofstream ev(dir + "/" + name + ".events");
  for (const auto& l : lines) ev << l << '\n';
  std::ofstream held(dir + "/" + name + ".notes");
  for (const auto& l : notes) held << l << '\n';
  return mid.good() && ev.good() && held.good();
}

bool format1(const std::string& dir, const std::string& name, const Song& s) {
  auto lines = head_lines(s, 1, s.tracks.size() + 1);
  std::vector<std::string> notes;
  for (std::size_t i = 0; i < s.tracks.size(); ++i) {
    const int file_track = static_cast<int>(i + 1);
    lines.push_back(fmt::format("{} name {}", file_track, s.tracks[i].name));
    note_lines(s.tracks[i], file_track, s.tracks[i].channel & 0x0F, lines, notes);
  }
  return save(dir, name, *write_smf(s), lines, notes);
}

bool format0(const std::string& dir, const std::string& name, const Song& s) {
  auto lines = head_lines(s, 0, 1);
  lines.push_back(fmt::format("0 name {}", s.tracks.empty() ? "" : s.tracks[0].name));
  std::vector<std::string> notes;
  for (const Track& t : s.tracks) note_lines(t, 0, 0, lines, notes);
  return save(dir, name, *write_smf_merged(s), lines, notes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: kivel_midi_write_fixtures <folder>\n", stderr);
    return 2;
  }
  const std::string dir = argv[1];
  Song fresh;
  fresh.tracks.push_back(Track{"Untitled", {}, 0});

  Song channel2;
  channel2.tracks.push_back(Track{"Lead", {{0, 480, 60, 100}}, 2});

  // Running status over a long run, chords, adjacent and zero-length notes, clamped velocities.
  Song busy;
  busy.bpm = 93.6;
  busy.ppq = 96;
  busy.numerator = 6;
  busy.denominator = 8;
  Track piano{"Piano", {}, 0};
  for (std::uint64_t i = 0; i < 32; ++i) {
    piano.notes.push_back({i * 48, 48, static_cast<std::uint8_t>(60 + i % 12), static_cast<std::uint8_t>(20 + i * 3)});
    if (i % 4 == 0) piano.notes.push_back({i * 48, 96, static_cast<std::uint8_t>(48 + i % 5), 200});
  }
  piano.notes.push_back({1600, 0, 70, 0});
  busy.tracks.push_back(piano);
  busy.tracks.push_back(Track{"Drums", {{0, 24, 36, 127}, {96, 24, 38, 110}, {96, 24, 42, 90}}, 9});
  busy.tracks.push_back(Track{"Empty", {}, 4});

  Song merged;
  merged.tracks.push_back(Track{"Lead", {{0, 480, 60, 100}}, 3});
  merged.tracks.push_back(Track{"Bass", {{0, 960, 36, 100}}, 5});

  // Zero-length notes as drum files hold them: alone, on a key whose longer note starts at the
  // same tick; beside a note ending where the next of its key starts, and two notes on one tick.
  Song instants;
  instants.tracks.push_back(Track{"Drums",
                                  {{0, 0, 36, 100},
                                   {0, 480, 40, 70},
                                   {480, 0, 38, 90},
                                   {480, 240, 38, 80},
                                   {480, 480, 40, 60},
                                   {960, 120, 42, 50},
                                   {960, 120, 46, 40}},
                                  9});

  // The ends of set_tempo's range: 1000 bpm is 60,000 µs a quarter; 1 bpm is slower than the
  // 24-bit field holds, so it is written as its slowest tempo, never as 0.
  Song fast;
  fast.bpm = 1000.0;
  fast.tracks.push_back(Track{"Fast", {{0, 480, 60, 100}}, 0});
  Song slow;
  slow.bpm = 1.0;
  slow.tracks.push_back(Track{"Slow", {{0, 480, 60, 100}}, 0});
  const bool tempo_ends = tempo_microseconds(fast.bpm) == 60'000 && tempo_microseconds(slow.bpm) == 16'777'215;

  const bool ok = tempo_ends && format1(dir, "tempo_1000", fast) && format1(dir, "tempo_1", slow) &&
                  format1(dir, "new_song", fresh) && format1(dir, "channel2", channel2) && format1(dir, "busy", busy) &&
                  format0(dir, "busy_merged", busy) && format0(dir, "lead_bass_merged", merged) &&
                  format1(dir, "zero_length", instants) && format0(dir, "zero_length_merged", instants);
  return ok ? 0 : 1;
}
