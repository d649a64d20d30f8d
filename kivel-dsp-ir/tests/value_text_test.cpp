/*
 * Checks how numbers are shown with a unit and how typed text is read back. The lower layer works
 * on a DisplayUnit, while format_arg_value and parse_arg_value start from an argument name and
 * also convert its scale. Formatting rounds, so parsing its text need not give the same number;
 * text that does not fit the unit parses to nullopt.
 */
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kivel/dsp_ir/value_text.hpp"

namespace kivel::dsp_ir {
namespace {

using U = DisplayUnit;

TEST(ValueText, Formatting) {
  struct Case {
    U unit;
    double value;
    const char* text;
  };
  // The unit and the decimals are chosen from the value before rounding: 999.6 is below 1000, so
  // it stays in Hz and rounds to 1000 Hz, and 9.996 keeps two decimals as 10.00. A gain of 0.5 is
  // 20 * log10(0.5), about -6.0 dB; 0.0001 (-80 dB) and below show as -inf, while 0.00011 still
  // shows -79.2. Exact halves go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38.
  const Case cases[] = {
      {U::hz, 440, "440 Hz"},          {U::hz, 1000, "1.00 kHz"},        {U::hz, 999.6, "1000 Hz"},
      {U::hz, 2500, "2.50 kHz"},       {U::seconds, 0.25, "250 ms"},     {U::seconds, 1, "1.00 s"},
      {U::seconds, 0.9996, "1000 ms"}, {U::seconds, 2.345, "2.35 s"},    {U::gain, 1, "+0.0 dB"},
      {U::gain, 0.5, "-6.0 dB"},       {U::gain, 0.0001, "-inf dB"},     {U::gain, 0, "-inf dB"},
      {U::gain, -2, "-inf dB"},        {U::gain, 0.00011, "-79.2 dB"},   {U::decibels, -3, "-3.0 dB"},
      {U::decibels, 3, "+3.0 dB"},     {U::decibels, 0, "+0.0 dB"},      {U::percent, 0.5, "50%"},
      {U::ratio, 4, "4.0:1"},          {U::multiplier, 2, "2.0\u00d7"},  {U::metres, 12.4, "12 m"},
      {U::beats, 2, "2.00 beat"},      {U::plain, 0.125, "0.12"},        {U::plain, 0.375, "0.38"},
      {U::hz, NAN, "NaN Hz"},          {U::cents, 7.5, "7.5 ct"},        {U::cents, -12, "-12.0 ct"},
      {U::degrees, 90, "90\u00b0"},     {U::radians, 1.5, "1.50 rad"},
      // Slow rates keep their decimals: two under 10 Hz, one under 100 Hz.
      {U::hz, 0.25, "0.25 Hz"},        {U::hz, 9.994, "9.99 Hz"},        {U::hz, 9.996, "10.00 Hz"},
      {U::hz, 55, "55.0 Hz"},          {U::hz, 99.96, "100.0 Hz"},       {U::hz, 100, "100 Hz"},
      {U::hz, -0.5, "-0.50 Hz"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_value_with_unit(c.unit, c.value), c.text) << c.value;
}

// The keys the surface hands the face: one per unit but plain, read back to the same unit.
TEST(ValueText, UnitKeysMapOneToOne) {
  // The loop relies on plain being the last enumerator; a unit added after it would not be
  // visited.
  for (std::uint8_t u = 0; u < static_cast<std::uint8_t>(U::plain); ++u) {
    const auto key = display_unit_key(static_cast<U>(u));
    ASSERT_TRUE(key) << int(u);
    EXPECT_EQ(display_unit_of_key(*key), std::optional<U>(static_cast<U>(u))) << *key;
  }
  EXPECT_EQ(display_unit_key(U::plain), std::nullopt);
  EXPECT_EQ(display_unit_of_key("Hz"), std::nullopt);
  EXPECT_EQ(display_unit_of_key(""), std::nullopt);
}

TEST(ValueText, Parsing) {
  struct Case {
    U unit;
    const char* text;
    std::optional<double> value;
  };
  // A bare number is taken in the stored scale, so for percent 50 stays 50 while 50% becomes 0.5,
  // and a bare gain is linear while 0 dB is 1. Suffixes ignore case, yet a lone k is not one.
  // No-break and ideographic spaces are trimmed like ordinary ones.
  const Case cases[] = {
      {U::hz, "2.5 kHz", 2500},   {U::hz, "2.5KHZ", 2500},    {U::hz, "2500", 2500},   {U::hz, "440hz", 440},
      {U::hz, "2.5k", std::nullopt}, {U::seconds, "250ms", 0.25}, {U::seconds, "0.25 s", 0.25},
      {U::seconds, "0.25", 0.25}, {U::seconds, " 2 S ", 2},   {U::decibels, "-6 dB", -6}, {U::decibels, "3db", 3},
      {U::gain, "-120dB", 0},     {U::gain, "-inf dB", 0},    {U::gain, "0.5", 0.5},   {U::gain, "0 dB", 1},
      {U::percent, "50%", 0.5},   {U::percent, "50 %", 0.5},  {U::percent, "50", 50},  {U::ratio, "4:1", 4},
      {U::ratio, "4:", 4},        {U::ratio, "1:4", std::nullopt}, {U::multiplier, "2x", 2}, {U::multiplier, "2X", 2},
      {U::multiplier, "2\u00d7", 2}, {U::metres, "30 m", 30},  {U::beats, "1 beat", 1}, {U::beats, "4 beats", 4},
      {U::plain, "+1.5e2", 150},  {U::plain, ".5", 0.5},      {U::plain, "1.", 1},     {U::plain, "1,5", std::nullopt},
      {U::plain, "0x10", std::nullopt}, {U::plain, "\u00a0 7 \u3000", 7},
      {U::cents, "7.5 ct", 7.5},  {U::cents, "-3 cents", -3}, {U::cents, "1 cent", 1}, {U::cents, "4", 4},
      {U::degrees, "90\u00b0", 90}, {U::degrees, "45 deg", 45}, {U::radians, "0.5 rad", 0.5},
  };
  for (const auto& c : cases) {
    const auto got = parse_value_with_unit(c.unit, c.text);
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_NEAR(*got, *c.value, 1e-12) << c.text;
    }
  }
  EXPECT_NEAR(*parse_value_with_unit(U::gain, "-6 dB"), 0.501187, 1e-6);
  // Words for infinity and NaN parse as numbers, so a result can be present and still not finite.
  EXPECT_TRUE(std::isinf(*parse_value_with_unit(U::plain, "-Infinity")));
  EXPECT_TRUE(std::isnan(*parse_value_with_unit(U::plain, "NaN")));
  for (U unit : {U::hz, U::seconds, U::decibels, U::gain, U::percent, U::ratio, U::multiplier, U::metres, U::beats, U::plain}) {
    EXPECT_FALSE(parse_value_with_unit(unit, ""));
    EXPECT_FALSE(parse_value_with_unit(unit, "   "));
  }
}

TEST(ValueText, SuffixHelperStopsAtFirstMatch) {
  // In a suffix list, a longer entry has to stand before a shorter one that it ends with, such as
  // ms before s.
  constexpr std::string_view suffixes[] = {"b", "ab"};
  EXPECT_FALSE(parse_number_with_suffixes("2ab", suffixes));  // "2a" fails; "ab" is not tried
  EXPECT_EQ(parse_number_with_suffixes("2 B", suffixes), 2.0);
  EXPECT_EQ(parse_number_with_suffixes("7", suffixes), 7.0);
}

TEST(ValueText, MillisecondArgumentsShowAndTypeInTime) {
  // The argument holds milliseconds but is shown like a time in seconds: 1500 becomes 1.5 and
  // prints as 1.50 s. Typed 0.5 s turns into 500, and a bare 80 stays 80 milliseconds.
  EXPECT_EQ(format_arg_value("grain_size_ms", 250), "250 ms");
  EXPECT_EQ(format_arg_value("grain_size_ms", 1500), "1.50 s");
  EXPECT_EQ(parse_arg_value("grain_size_ms", "250 ms"), 250.0);
  EXPECT_EQ(parse_arg_value("grain_size_ms", "0.5 s"), 500.0);
  EXPECT_EQ(parse_arg_value("grain_size_ms", "80"), 80.0);
  EXPECT_EQ(format_arg_value("attack_s", 0.25), "250 ms");
  EXPECT_EQ(parse_arg_value("attack_s", "250ms"), 0.25);
  EXPECT_EQ(format_arg_value("cutoff_hz", 1000), "1.00 kHz");
  // An unknown name falls back to the plain format with two decimals.
  EXPECT_EQ(format_arg_value("no_such_argument", 0.5), "0.50");
}

}  // namespace
}  // namespace kivel::dsp_ir
