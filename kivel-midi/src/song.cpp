#include "kivel/midi/song.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"

namespace kivel::midi {

std::uint64_t Song::note_count() const {
  std::uint64_t n = 0;
  for (const Track& t : tracks) n += t.notes.size();
  return n;
}

std::uint64_t Song::end_tick() const {
  std::uint64_t end = 0;
  for (const Track& t : tracks) {
    for (const Note& n : t.notes) end = std::max(end, n.start_tick + n.len_tick);
  }
  return end;
}

std::uint64_t Song::ticks_per_bar() const {
  const std::uint32_t den = denominator == 0 ? 1U : denominator;
  const std::uint32_t beat = (static_cast<std::uint32_t>(ppq) * 4U) / den;
  return static_cast<std::uint64_t>(beat) * numerator;
}

std::uint64_t Song::bar_count() const {
  std::uint64_t bar = ticks_per_bar();
  if (bar == 0) bar = 1;
  const std::uint64_t end = end_tick();
  return end / bar + (end % bar != 0 ? 1 : 0);
}

std::string note_name(std::uint8_t pitch) {
  static constexpr std::string_view kNames[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
  return fmt::format("{}{}", kNames[pitch % 12], static_cast<int>(pitch / 12) - 1);
}

std::optional<std::uint8_t> parse_note_name(std::string_view text) {
  const std::string_view s = json::trim_unicode_space(text);
  if (s.empty()) return std::nullopt;
  int semitone = 0;
  switch (s[0]) {
    case 'A': case 'a': semitone = 9; break;
    case 'B': case 'b': semitone = 11; break;
    case 'C': case 'c': semitone = 0; break;
    case 'D': case 'd': semitone = 2; break;
    case 'E': case 'e': semitone = 4; break;
    case 'F': case 'f': semitone = 5; break;
    case 'G': case 'g': semitone = 7; break;
    default: return std::nullopt;
  }
  std::size_t i = 1;
  // Each accidental moves one semitone; a long run is bounded by the text's length, and the
  // sum is kept in 64 bits so that no run of them can overflow before the range check.
  std::int64_t shift = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '#' || c == 's' || c == 'S') {
      ++shift;
    } else if (c == 'b' || c == 'B') {
      --shift;
    } else {
      break;
    }
  }
  const std::string_view octave_text = json::trim_unicode_space(s.substr(i));
  std::string_view digits = octave_text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::int64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  const std::int64_t octave = negative ? -magnitude : magnitude;
  if (octave < std::numeric_limits<std::int32_t>::min() || octave > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  // 32-bit signed arithmetic as the name's meaning goes; an octave whose pitch leaves that
  // range cannot name a MIDI pitch anyway.
  const std::int64_t pitch = (octave + 1) * 12 + semitone + shift;
  if (pitch < 0 || pitch > 127) return std::nullopt;
  return static_cast<std::uint8_t>(pitch);
}

}  // namespace kivel::midi
