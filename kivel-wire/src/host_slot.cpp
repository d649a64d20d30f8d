#include "kivel/wire/host_slot.hpp"

#include "kivel/wire/text.hpp"

namespace kivel::wire {

std::optional<HostSlot> HostSlot::from_exact_name(std::string_view text) {
    for (const SlotRow& row : SLOTS)
        if (row.name == text) return row.slot;
    return std::nullopt;
}

std::optional<HostSlot> HostSlot::from_name(std::string_view text) {
    return from_exact_name(trim_unicode_space(text));
}

const SlotRow& HostSlot::row() const {
    for (const SlotRow& row : SLOTS)
        if (row.slot == *this) return row;
    // Unreachable: every slot is built from a table index.
    return SLOTS[0];
}

std::string_view HostSlot::name() const { return row().name; }
std::string_view HostSlot::label() const { return row().label; }
float HostSlot::default_value() const { return row().default_value; }

}  // namespace kivel::wire
