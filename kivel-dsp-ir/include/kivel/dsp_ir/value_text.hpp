#pragma once
// Value and unit text: the short text a knob shows for an argument value
// ("440 Hz", "250 ms", "-inf dB") and the value a typed text means.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_ir {

std::string format_value_with_unit(DisplayUnit unit, double value);

// The short lower-case key a unit travels under between the control surface and the face
// ("hz", "s", "db", "percent", "cents", "degrees" ...); none for `plain`. Keys and units map
// one to one.
std::optional<std::string_view> display_unit_key(DisplayUnit unit);
std::optional<DisplayUnit> display_unit_of_key(std::string_view key);
// None when the text does not parse; the value is not clamped to any range.
std::optional<double> parse_value_with_unit(DisplayUnit unit, std::string_view text);
// The number before the first matching suffix (ASCII case-insensitive), or the
// whole trimmed text as a number when no suffix matches.
std::optional<double> parse_number_with_suffixes(std::string_view text, std::span<const std::string_view> suffixes);

// The same for a catalogue argument by name, with its display unit (plain when
// the name is unknown). An argument whose value is in milliseconds (its name
// ends in "_ms", such as `grain_size_ms`) is shown and typed in time units of
// that value: 250 shows as "250 ms", "0.5 s" types as 500, a bare number is
// milliseconds.
std::string format_arg_value(std::string_view arg_name, double value);
std::optional<double> parse_arg_value(std::string_view arg_name, std::string_view text);

}  // namespace kivel::dsp_ir
