/*
 * Builds the named note clips and transposes stimuli by whole octaves. by_name maps an exact,
 * case-sensitive name to a freshly built MidiStimulus, and shift_octaves returns a shifted copy,
 * leaving its input as it was. Neither keeps state, so the order of calls doesn't matter.
 */
#include "kivel/audio_probe/clips.hpp"

#include <algorithm>

namespace kivel::audio_probe {
namespace {

// Saturates at 0 and 127 rather than wrapping, so a shift can't always be undone: 120 up an octave
// gives 127, and back down gives 115.
std::uint8_t shifted(std::uint8_t pitch, std::int64_t semitones) {
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(std::int64_t{pitch} + semitones, 0, 127));
}

MidiStimulus clip(std::initializer_list<ClipNote> notes, std::uint32_t release_ms) {
  return MidiStimulus{MidiStimulus::Clip{std::vector<ClipNote>(notes), release_ms}};
}

}  // namespace

MidiStimulus shift_octaves(const MidiStimulus& stimulus, std::int32_t octaves) {
  if (octaves == 0) return stimulus;
  // Widened first, as 12 times a large 32-bit octave count would overflow.
  const std::int64_t s = std::int64_t{12} * octaves;
  MidiStimulus out = stimulus;
  std::visit(
      [&](auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, MidiStimulus::Chord>) {
          for (std::uint8_t& p : v.pitches) p = shifted(p, s);
        } else if constexpr (std::is_same_v<T, MidiStimulus::PitchSweep>) {
          v.from = shifted(v.from, s);
          v.to = shifted(v.to, s);
        } else if constexpr (std::is_same_v<T, MidiStimulus::TwoNote>) {
          v.first = shifted(v.first, s);
          v.second = shifted(v.second, s);
        } else if constexpr (std::is_same_v<T, MidiStimulus::Clip>) {
          for (ClipNote& n : v.notes) n.pitch = shifted(n.pitch, s);
        } else if constexpr (std::is_same_v<T, MidiStimulus::Idle>) {
        } else {
          // Any other kind must have a pitch member, or this branch fails to compile.
          v.pitch = shifted(v.pitch, s);
        }
      },
      out.value);
  return out;
}

namespace clips {

MidiStimulus bass_riff() {
  return clip({{0, 440, 28}, {500, 200, 28}, {750, 200, 31}, {1000, 440, 33}, {1500, 360, 35}, {2000, 440, 28},
               {2500, 200, 28}, {2750, 200, 31}, {3000, 440, 40}, {3500, 440, 38}},
              400);
}

std::optional<MidiStimulus> by_name(std::string_view name) {
  if (name == "bass_riff") return bass_riff();
  if (name == "chord_progression") {
    return clip({{0, 950, 45}, {0, 950, 48}, {0, 950, 52}, {1000, 950, 41}, {1000, 950, 45}, {1000, 950, 48},
                 {2000, 950, 48}, {2000, 950, 52}, {2000, 950, 55}, {3000, 950, 43}, {3000, 950, 47}, {3000, 950, 50}},
                500);
  }
  if (name == "arp_up") {
    static constexpr std::uint8_t kPitches[] = {48, 52, 55, 60, 64, 67, 72, 67, 64, 60, 55, 52};
    MidiStimulus::Clip c;
    c.release_ms = 400;
    // Steps of 250, from 0 to 2750; the count 12 must match the length of kPitches.
    for (std::uint32_t i = 0; i < 12; ++i) c.notes.push_back({250 * i, 220, kPitches[i]});
    return MidiStimulus{std::move(c)};
  }
  if (name == "melody") {
    return clip({{0, 440, 60}, {500, 440, 62}, {1000, 440, 64}, {1500, 900, 67}, {2500, 440, 64}, {3000, 440, 60}},
                500);
  }
  // Unknown names give nullopt rather than a default clip.
  return std::nullopt;
}

}  // namespace clips
}  // namespace kivel::audio_probe
