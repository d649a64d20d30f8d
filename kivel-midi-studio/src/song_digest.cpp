// The song digest's one walk. The fingerprint runs two multiply chains side by side (start with
// pitch and velocity, and length), so the walk costs about one multiply's latency per note.

#include "kivel/midi_studio/song_digest.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kivel::midi_studio {

namespace {

// An odd multiplier with bits spread over the whole word; xor then multiply is a bijection, so a
// change of one word always reaches the result.
constexpr std::uint64_t kMix = 0x9e3779b97f4a7c15ull;

struct Fingerprint {
  std::uint64_t a = 0xcbf29ce484222325ull;
  std::uint64_t b = 0x84222325cbf29ce4ull;

  void add(const midi::Note& n) {
    // Pitch and velocity share a word with the start rotated out of their way: they could only
    // meet start bits above 2^48, which no tick comes near.
    const std::uint64_t head = std::rotl(n.start_tick, 16) ^ (std::uint64_t{n.pitch} << 8 | n.velocity);
    a = (a ^ head) * kMix;
    b = (b ^ n.len_tick) * kMix;
  }
  [[nodiscard]] std::uint64_t finish(double bpm) const {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &bpm, sizeof bits);
    const std::uint64_t h = (a * kMix) ^ b;
    return (h ^ bits) * kMix;
  }
};

}  // namespace

SongDigest SongDigest::of(const midi::Song& song) {
  SongDigest d;
  Fingerprint fp;
  std::size_t out_of_order = 0;
  for (const midi::Track& track : song.tracks) {
    d.note_count += track.notes.size();
    std::uint64_t end = d.end_tick, previous_start = 0;
    int lo = d.lowest_pitch, hi = d.highest_pitch;
    for (const midi::Note& n : track.notes) {
      fp.add(n);
      end = std::max(end, n.start_tick + n.len_tick);
      lo = std::min<int>(lo, n.pitch);
      hi = std::max<int>(hi, n.pitch);
      out_of_order += n.start_tick < previous_start ? 1 : 0;
      previous_start = n.start_tick;
    }
    d.end_tick = end;
    d.lowest_pitch = lo;
    d.highest_pitch = hi;
  }
  d.fingerprint = fp.finish(song.bpm);
  d.in_start_order = out_of_order == 0;
  return d;
}

std::uint64_t SongDigest::bar_count(const midi::Song& song) const {
  const std::uint64_t bar = std::max<std::uint64_t>(song.ticks_per_bar(), 1);
  return end_tick / bar + (end_tick % bar != 0 ? 1 : 0);
}

std::uint64_t song_fingerprint(const midi::Song& song) {
  Fingerprint fp;
  for (const midi::Track& track : song.tracks) {
    for (const midi::Note& n : track.notes) fp.add(n);
  }
  return fp.finish(song.bpm);
}

}  // namespace kivel::midi_studio
