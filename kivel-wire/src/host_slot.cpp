#include "kivel/wire/host_slot.hpp"

#include "kivel/json/unicode.hpp"

namespace kivel::wire {

std::optional<HostSlot> HostSlot::from_exact_name(std::string_view text) {
    for (const SlotRow& row : SLOTS)
        if (row.name == text) return row.slot;
    return std::nullopt;
}

std::optional<HostSlot> HostSlot::from_name(std::string_view text) {
    return from_exact_name(json::trim_unicode_space(text));
}

// A slot's index is its row's position; every way to build a slot keeps it
// below kSlotCount, so the fallback is never taken.
const SlotRow& HostSlot::row() const { return index_ < kSlotCount ? SLOTS[index_] : SLOTS[0]; }

std::string_view HostSlot::name() const { return row().name; }
std::string_view HostSlot::label() const { return row().label; }
float HostSlot::default_value() const { return row().default_value; }

}  // namespace kivel::wire
