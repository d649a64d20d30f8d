// Typed host parameter texts: the first byte picks a slot's own policy, the
// next two a first-target policy (an argument and a curve), the rest is the
// text. Whatever the text, it reads as none or a finite position in 0..1.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/control_surface/host_value.hpp"

namespace {

using namespace kivel;
using namespace kivel::control_surface;

constexpr std::string_view kArgs[] = {"", "cutoff_hz", "time_s", "gain_db", "gain", "mix", "ratio", "width", "drive"};

HostValueDisplay first_target(std::uint8_t arg, std::uint8_t curve) {
  spec::ParamTarget target;
  target.arg = std::string(kArgs[arg % std::size(kArgs)]);
  target.min = (curve & 4) ? 2000.0 : 20.0;
  target.max = (curve & 4) ? 20.0 : 2000.0;
  switch (curve % 4) {
    case 1: target.curve = spec::TargetCurve::log(); break;
    case 2: target.curve = spec::TargetCurve::exp(static_cast<double>(curve >> 3) - 16.0); break;
    case 3: target.curve = spec::TargetCurve::stages({{0.0, 0.0, 0.0}, {0.5, 0.8, 1.0}, {1.0, 1.0, 0.0}}); break;
    default: break;
  }
  return {HostValueDisplay::FirstTarget{std::move(target), std::nullopt}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view text = fuzz::as_text(data + 3, size - 3);
  const auto slot = wire::HostSlot::from_index(static_cast<std::uint8_t>(data[0] % wire::kSlotCount));
  for (const HostValueDisplay& policy : {HostValueDisplay::slot_default(*slot), first_target(data[1], data[2]),
                                         HostValueDisplay{HostValueDisplay::LabelOnly{std::string(text)}}}) {
    const auto value = parse_host_value(policy, text);
    KIVEL_FUZZ_REQUIRE(!value || (std::isfinite(*value) && *value >= 0.0f && *value <= 1.0f));
    if (value) (void)host_value_text(policy, *value);
  }
  return 0;
}
