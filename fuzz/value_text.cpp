// Value-with-unit texts: the first byte picks the display unit (or a millisecond argument), the
// rest is the typed text. A value that parses is shown as a text that parses again, to the
// value within the shown rounding.

#include <cmath>
#include <optional>

#include "fuzz_check.hpp"
#include "kivel/dsp_ir/value_text.hpp"

namespace {

using namespace kivel;
using dsp_ir::DisplayUnit;

constexpr std::uint8_t kUnits = static_cast<std::uint8_t>(DisplayUnit::plain) + 1;

// Largest gap between a value and its shown text read back (absolute; relative for big values).
std::optional<double> shown_rounding(DisplayUnit unit, double v) {
  switch (unit) {
    case DisplayUnit::hz: return v >= 1000.0 ? 5.0 : 0.5;
    case DisplayUnit::seconds: return v < 1.0 ? 0.0005 : 0.005;
    case DisplayUnit::decibels: return 0.05;
    case DisplayUnit::percent: return 0.005;
    case DisplayUnit::ratio:
    case DisplayUnit::multiplier: return 0.05;
    case DisplayUnit::metres: return 0.5;
    case DisplayUnit::beats:
    case DisplayUnit::radians:
    case DisplayUnit::plain: return 0.005;
    case DisplayUnit::cents: return 0.05;
    case DisplayUnit::degrees: return 0.5;
    case DisplayUnit::gain: break;  // shown in decibels: no fixed linear step
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = fuzz::as_text(data + 1, size - 1);
  if (data[0] % (kUnits + 1) == kUnits) {
    if (auto ms = dsp_ir::parse_arg_value("grain_size_ms", text)) {
      KIVEL_FUZZ_REQUIRE(dsp_ir::parse_arg_value("grain_size_ms", dsp_ir::format_arg_value("grain_size_ms", *ms)));
    }
    return 0;
  }
  const auto unit = static_cast<DisplayUnit>(data[0] % (kUnits + 1));
  auto value = dsp_ir::parse_value_with_unit(unit, text);
  if (!value) return 0;
  const std::string shown = dsp_ir::format_value_with_unit(unit, *value);
  auto back = dsp_ir::parse_value_with_unit(unit, shown);
  KIVEL_FUZZ_REQUIRE(back.has_value());
  // Near the top of the double range the shown scale (x 100 %, x 1000 ms) overflows.
  if (!std::isfinite(*value) || std::fabs(*value) > 1e300) return 0;
  if (auto step = shown_rounding(unit, *value)) {
    KIVEL_FUZZ_REQUIRE(std::fabs(*back - *value) <= *step + 1e-12 * std::fabs(*value));
  }
  return 0;
}
