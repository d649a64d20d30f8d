// Display texts of argument values and the parsing of typed values.

#include "kivel/dsp_ir/value_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"

namespace kivel::dsp_ir {
namespace {

// Non-finite values print as NaN, inf and -inf whatever the precision.
std::string fixed(double v, int decimals, bool sign = false) {
  // Handled before formatting, so NaN carries no sign even when one is asked for.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? (sign ? "+inf" : "inf") : "-inf";
  return sign ? fmt::format("{:+.{}f}", v, decimals) : fmt::format("{:.{}f}", v, decimals);
}

// Changes ASCII letters alone and keeps the byte length, so a suffix found in the lowered copy can
// be cut from the original by size.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Decimal float syntax: sign, digits, fraction, exponent, or inf/infinity/nan
// in any case; nothing else around it.
std::optional<double> parse_number(std::string_view t) {
  if (t.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off by hand because std::from_chars does not accept a leading plus.
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  // A second sign is refused here, since from_chars would accept a minus and let "+-5" through.
  if (t.empty() || t.front() == '+' || t.front() == '-') return std::nullopt;
  const std::string lower = ascii_lower(t);
  if (lower == "inf" || lower == "infinity") return negative ? -INFINITY : INFINITY;
  if (lower == "nan") return negative ? -NAN : NAN;
  // Restricts the text to number characters, which keeps from_chars from accepting its own
  // spellings such as "nan(...)".
  for (char c : t) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    if (!ok) return std::nullopt;
  }
  double v = 0.0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The whole text must be used up: "1.2.3" stops at the second point and "1e" at the letter, and
  // both are refused.
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Out of range reads as an infinity or a zero, as the decimal syntax rounds.
    const auto e = t.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && t.substr(e + 1).starts_with('-');
    v = tiny ? 0.0 : INFINITY;
  } else if (ec != std::errc{}) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

constexpr std::string_view kDb[] = {"dB", "db"};
constexpr std::string_view kRatio[] = {":1", ":"};
constexpr std::string_view kMultiplier[] = {"\u00d7", "x", "X"};
constexpr std::string_view kMetres[] = {"m", "M"};
constexpr std::string_view kBeats[] = {"beats", "beat"};
constexpr std::string_view kCents[] = {"cents", "cent", "ct"};
constexpr std::string_view kDegrees[] = {"\u00b0", "deg"};
constexpr std::string_view kRadians[] = {"rad"};

// Time typed for a value in the given scale (1 for seconds, 1000 for ms).
std::optional<double> parse_time(std::string_view text, double bare_scale_to_value, double seconds_to_value) {
  const std::string_view t = json::trim_unicode_space(text);
  const std::string l = ascii_lower(t);
  // Tested before the plain "s", which "ms" also ends with; in the other order "5ms" would leave
  // "5m" and fail.
  if (ends_with(l, "ms")) {
    auto n = parse_number(json::trim_unicode_space(t.substr(0, t.size() - 2)));
    if (!n) return std::nullopt;
    // Goes through seconds: for an argument held in milliseconds, "250 ms" becomes 0.25 and then
    // 250 again.
    return *n / 1000.0 * seconds_to_value;
  }
  if (ends_with(l, "s")) {
    auto n = parse_number(json::trim_unicode_space(t.substr(0, t.size() - 1)));
    if (!n) return std::nullopt;
    return *n * seconds_to_value;
  }
  auto n = parse_number(t);
  if (!n) return std::nullopt;
  return *n * bare_scale_to_value;
}

// Such an argument holds milliseconds although its unit is seconds, so format_arg_value and
// parse_arg_value convert on the way.
bool is_ms_arg(std::string_view arg_name, DisplayUnit unit) {
  return unit == DisplayUnit::seconds && ends_with(arg_name, "_ms");
}

DisplayUnit unit_of(std::string_view arg_name) {
  const std::uint8_t u = arg_display_unit(arg_name);
  // Any number above plain is read as plain, so a unit added after plain in the enum would never
  // be recognised here.
  return u <= static_cast<std::uint8_t>(DisplayUnit::plain) ? static_cast<DisplayUnit>(u) : DisplayUnit::plain;
}

}  // namespace

std::string format_value_with_unit(DisplayUnit unit, double value) {
  switch (unit) {
    case DisplayUnit::hz:
      // The thresholds give 1500 as "1.50 kHz", 440 as "440 Hz", 55 as "55.0 Hz" and 0.25 as "0.25
      // Hz".
      if (value >= 1000.0) return fixed(value / 1000.0, 2) + " kHz";
      // Slow rates keep their decimals: an lfo at 0.25 Hz must not read "0 Hz".
      if (std::fabs(value) < 10.0) return fixed(value, 2) + " Hz";
      if (std::fabs(value) < 100.0) return fixed(value, 1) + " Hz";
      return fixed(value, 0) + " Hz";
    case DisplayUnit::seconds:
      // Below one second the text switches to whole milliseconds: 0.25 reads "250 ms" and 1.5
      // reads "1.50 s".
      if (value < 1.0) return fixed(value * 1000.0, 0) + " ms";
      return fixed(value, 2) + " s";
    case DisplayUnit::decibels: return fixed(value, 1, true) + " dB";
    case DisplayUnit::gain:
      // Catches zero and negative gains before the logarithm. The limit equals -80 dB, since 20 *
      // log10(0.0001) is -80.
      if (value <= 1e-4) return "-inf dB";
      return fixed(20.0 * std::log10(value), 1, true) + " dB";
    case DisplayUnit::percent: return fixed(value * 100.0, 0) + "%";
    case DisplayUnit::ratio: return fixed(value, 1) + ":1";
    case DisplayUnit::multiplier: return fixed(value, 1) + "\u00d7";
    case DisplayUnit::metres: return fixed(value, 0) + " m";
    case DisplayUnit::beats: return fixed(value, 2) + " beat";
    case DisplayUnit::cents: return fixed(value, 1) + " ct";
    case DisplayUnit::degrees: return fixed(value, 0) + "\u00b0";
    case DisplayUnit::radians: return fixed(value, 2) + " rad";
    case DisplayUnit::plain: break;
  }
  return fixed(value, 2);
}

namespace {

// Maps in both directions for the two functions below. plain has no row, so it has no key and no
// key leads to it.
constexpr std::pair<DisplayUnit, std::string_view> kUnitKeys[] = {
    {DisplayUnit::hz, "hz"},         {DisplayUnit::seconds, "s"},          {DisplayUnit::decibels, "db"},
    {DisplayUnit::gain, "gain"},     {DisplayUnit::percent, "percent"},    {DisplayUnit::ratio, "ratio"},
    {DisplayUnit::multiplier, "multiplier"}, {DisplayUnit::metres, "metres"}, {DisplayUnit::beats, "beats"},
    {DisplayUnit::cents, "cents"},   {DisplayUnit::degrees, "degrees"},    {DisplayUnit::radians, "radians"},
};

}  // namespace

std::optional<std::string_view> display_unit_key(DisplayUnit unit) {
  for (const auto& [u, key] : kUnitKeys) {
    if (u == unit) return key;
  }
  return std::nullopt;
}

std::optional<DisplayUnit> display_unit_of_key(std::string_view key) {
  // The key must match exactly, including case.
  for (const auto& [u, k] : kUnitKeys) {
    if (k == key) return u;
  }
  return std::nullopt;
}

std::optional<double> parse_number_with_suffixes(std::string_view text, std::span<const std::string_view> suffixes) {
  const std::string_view t = json::trim_unicode_space(text);
  const std::string l = ascii_lower(t);
  for (std::string_view suffix : suffixes) {
    // The first matching suffix decides: if the text before it is not a number the parse fails,
    // and later suffixes are not tried. Text without a suffix is read as a bare number.
    if (ends_with(l, ascii_lower(suffix))) return parse_number(json::trim_unicode_space(t.substr(0, t.size() - suffix.size())));
  }
  return parse_number(t);
}

std::optional<double> parse_value_with_unit(DisplayUnit unit, std::string_view text) {
  switch (unit) {
    case DisplayUnit::hz: {
      const std::string_view t = json::trim_unicode_space(text);
      const std::string l = ascii_lower(t);
      // Tested before "hz", which is also the end of "khz"; "1.5 kHz" gives 1500.
      if (ends_with(l, "khz")) {
        auto n = parse_number(json::trim_unicode_space(t.substr(0, t.size() - 3)));
        if (!n) return std::nullopt;
        return *n * 1000.0;
      }
      if (ends_with(l, "hz")) return parse_number(json::trim_unicode_space(t.substr(0, t.size() - 2)));
      return parse_number(t);
    }
    case DisplayUnit::seconds: return parse_time(text, 1.0, 1.0);
    case DisplayUnit::decibels: return parse_number_with_suffixes(text, kDb);
    case DisplayUnit::gain: {
      auto n = parse_number_with_suffixes(text, kDb);
      if (!n) return std::nullopt;
      // Text without "db" is a linear gain and is returned as typed: "0.5" stays 0.5, while "-6
      // dB" becomes about 0.501.
      if (ascii_lower(text).find("db") == std::string::npos) return n;
      // At or below -120 dB the gain is exactly zero. This also takes in the "-inf dB" that
      // format_value_with_unit prints, so silence survives the round trip.
      if (*n <= -120.0) return 0.0;
      return std::pow(10.0, *n / 20.0);
    }
    case DisplayUnit::percent: {
      const std::string_view t = json::trim_unicode_space(text);
      // The sign makes the difference: "50%" gives 0.5, while a bare "0.5" is taken as the
      // fraction itself.
      if (ends_with(t, "%")) {
        auto n = parse_number(json::trim_unicode_space(t.substr(0, t.size() - 1)));
        if (!n) return std::nullopt;
        return *n / 100.0;
      }
      return parse_number(t);
    }
    case DisplayUnit::ratio: return parse_number_with_suffixes(text, kRatio);
    case DisplayUnit::multiplier: return parse_number_with_suffixes(text, kMultiplier);
    case DisplayUnit::metres: return parse_number_with_suffixes(text, kMetres);
    case DisplayUnit::beats: return parse_number_with_suffixes(text, kBeats);
    case DisplayUnit::cents: return parse_number_with_suffixes(text, kCents);
    case DisplayUnit::degrees: return parse_number_with_suffixes(text, kDegrees);
    case DisplayUnit::radians: return parse_number_with_suffixes(text, kRadians);
    case DisplayUnit::plain: break;
  }
  return parse_number(json::trim_unicode_space(text));
}

std::string format_arg_value(std::string_view arg_name, double value) {
  const DisplayUnit unit = unit_of(arg_name);
  // A stored 250 is passed on as 0.25 seconds and prints "250 ms"; 1500 prints "1.50 s".
  if (is_ms_arg(arg_name, unit)) return format_value_with_unit(unit, value / 1000.0);
  return format_value_with_unit(unit, value);
}

std::optional<double> parse_arg_value(std::string_view arg_name, std::string_view text) {
  const DisplayUnit unit = unit_of(arg_name);
  // A bare number is already in milliseconds and keeps its value, while "0.5 s" is multiplied by
  // 1000 and gives 500.
  if (is_ms_arg(arg_name, unit)) return parse_time(text, 1.0, 1000.0);
  return parse_value_with_unit(unit, text);
}

}  // namespace kivel::dsp_ir
