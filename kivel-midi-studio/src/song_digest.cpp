// The song digest's one walk. The fingerprint runs four multiply chains side by side (start with
// pitch and velocity, and length, of a track's even and of its odd notes), so the walk costs
// about half a multiply's latency per note.

#include "kivel/midi_studio/song_digest.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace kivel::midi_studio {

namespace {

// An odd multiplier with bits spread over the whole word; xor then multiply is a bijection, so a
// change of one word always reaches the result.
constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ull;

// Pitch and velocity share a word with the start rotated out of their way: they could only meet
// start bits above 2^48, which no tick comes near.
std::uint64_t head_of(const midi::Note& n) {
  return std::rotl(n.start_tick, 16) ^ (std::uint64_t{n.pitch} << 8 | n.velocity);
}

struct Fingerprint {
  // Lane 0 takes a track's even notes (and an odd count's last one), lane 1 its odd notes.
  std::uint64_t a0 = 0xcbf29ce484222325ull, b0 = 0x84222325cbf29ce4ull;
  std::uint64_t a1 = 0x100000001b3ull, b1 = 0x1b300000001ull;

  void add_pair(const midi::Note& even, const midi::Note& odd) {
    a0 = (a0 ^ head_of(even)) * kMix;
    b0 = (b0 ^ even.len_tick) * kMix;
    a1 = (a1 ^ head_of(odd)) * kMix;
    b1 = (b1 ^ odd.len_tick) * kMix;
  }
  void add_last(const midi::Note& n) {
    a0 = (a0 ^ head_of(n)) * kMix;
    b0 = (b0 ^ n.len_tick) * kMix;
  }
  void add_track(std::span<const midi::Note> notes) {
    std::size_t i = 0;
    for (; i + 1 < notes.size(); i += 2) add_pair(notes[i], notes[i + 1]);
    if (i < notes.size()) add_last(notes[i]);
  }
  // The lanes meet in a fixed order, so notes that trade lanes (two neighbours swapped) change it.
  [[nodiscard]] std::uint64_t finish(double bpm) const {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &bpm, sizeof bits);
    std::uint64_t h = (a0 * kMix) ^ b0;
    h = (h ^ a1) * kMix;
    h = (h ^ b1) * kMix;
    return (h ^ bits) * kMix;
  }
};

}  // namespace

namespace {

// A track's end, pitch range and order, gathered beside the fingerprint in the same pass.
struct TrackFacts {
  std::uint64_t end = 0, previous_start = 0;
  int lo = 128, hi = -1;
  std::size_t out_of_order = 0;

  void add(const midi::Note& n) {
    end = std::max(end, n.start_tick + n.len_tick);
    lo = std::min<int>(lo, n.pitch);
    hi = std::max<int>(hi, n.pitch);
    out_of_order += n.start_tick < previous_start ? 1 : 0;
    previous_start = n.start_tick;
  }
};

}  // namespace

SongDigest SongDigest::of(const midi::Song& song) {
  SongDigest d;
  Fingerprint fp;
  bool in_order = true;
  for (const midi::Track& track : song.tracks) {
    const std::span<const midi::Note> notes = track.notes;
    d.note_count += notes.size();
    TrackFacts facts;
    std::size_t i = 0;
    for (; i + 1 < notes.size(); i += 2) {
      fp.add_pair(notes[i], notes[i + 1]);
      facts.add(notes[i]);
      facts.add(notes[i + 1]);
    }
    if (i < notes.size()) {
      fp.add_last(notes[i]);
      facts.add(notes[i]);
    }
    d.end_tick = std::max(d.end_tick, facts.end);
    d.lowest_pitch = std::min(d.lowest_pitch, facts.lo);
    d.highest_pitch = std::max(d.highest_pitch, facts.hi);
    in_order = in_order && facts.out_of_order == 0;
  }
  d.fingerprint = fp.finish(song.bpm);
  d.in_start_order = in_order;
  return d;
}

std::uint64_t SongDigest::bar_count(const midi::Song& song) const {
  const std::uint64_t bar = std::max<std::uint64_t>(song.ticks_per_bar(), 1);
  return end_tick / bar + (end_tick % bar != 0 ? 1 : 0);
}

std::uint64_t song_fingerprint(const midi::Song& song) {
  Fingerprint fp;
  for (const midi::Track& track : song.tracks) fp.add_track(track.notes);
  return fp.finish(song.bpm);
}

}  // namespace kivel::midi_studio
