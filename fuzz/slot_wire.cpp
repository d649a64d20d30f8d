// Slot wires and host slot names: whatever parses writes back to canonical text that parses to
// the same wire, and the JSON readers agree with the parser.

#include "fuzz_check.hpp"
#include "kivel/wire/slot_wire.hpp"
#include "kivel/wire/wire_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::string_view text = fuzz::as_text(data, size);
  auto wire = wire::SlotWire::parse(text);
  auto from_json = wire::slot_wire_from_json(json::Value(text));
  KIVEL_FUZZ_REQUIRE(wire.has_value() == from_json.has_value());
  if (wire) {
    KIVEL_FUZZ_REQUIRE(*from_json == *wire);
    const std::string canonical = wire->to_wire_string();
    auto again = wire::SlotWire::parse(canonical);
    KIVEL_FUZZ_REQUIRE(again.has_value());
    KIVEL_FUZZ_REQUIRE(*again == *wire);
  } else {
    KIVEL_FUZZ_REQUIRE(!wire.error().message().empty());
  }
  if (auto slot = wire::host_slot_from_json(json::Value(text))) {
    auto again = wire::host_slot_from_json(wire::to_json(*slot));
    KIVEL_FUZZ_REQUIRE(again.has_value());
    KIVEL_FUZZ_REQUIRE(*again == *slot);
  }
  return 0;
}
