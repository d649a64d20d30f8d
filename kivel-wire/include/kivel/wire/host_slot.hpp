#pragma once
// The fixed bank of host-automation slots. Every value a DAW can automate is
// one of these 213 slots; the set never changes with the spec. A slot is one
// byte holding its index into SLOTS, which is also its host-parameter position.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivel::wire {

inline constexpr std::size_t kSlotCount = 213;
// Byte stored in a slot-sized field that holds no slot.
inline constexpr std::uint8_t kNoSlot = 255;

struct SlotRow;
class HostSlot;
namespace detail {
constexpr HostSlot make_table_slot(std::uint8_t index);
}

class HostSlot {
public:
    // The slot at a table position, or none past the last slot.
    static constexpr std::optional<HostSlot> from_index(std::uint8_t index) {
        if (index >= kSlotCount) return std::nullopt;
        return HostSlot(index);
    }
    // Trims Unicode white space at both ends, then matches a row name exactly
    // (case-sensitive, first match in table order).
    static std::optional<HostSlot> from_name(std::string_view text);
    // Strict form used by readers: the exact bytes of a name, no trimming.
    static std::optional<HostSlot> from_exact_name(std::string_view text);

    constexpr std::uint8_t index() const { return index_; }
    const SlotRow& row() const;
    std::string_view name() const;
    std::string_view label() const;
    float default_value() const;

    friend constexpr bool operator==(HostSlot, HostSlot) = default;
    friend constexpr auto operator<=>(HostSlot, HostSlot) = default;

private:
    constexpr explicit HostSlot(std::uint8_t index) : index_(index) {}
    friend constexpr HostSlot detail::make_table_slot(std::uint8_t index);
    std::uint8_t index_;
};

namespace detail {
// Only the slot table builds slots by raw index; its indices are < kSlotCount.
constexpr HostSlot make_table_slot(std::uint8_t index) { return HostSlot(index); }
}  // namespace detail

// The byte form of an optional slot: the index, or kNoSlot for none.
constexpr std::uint8_t slot_byte(std::optional<HostSlot> slot) {
    return slot ? slot->index() : kNoSlot;
}

struct SlotRow {
    std::string_view name;   // identifier: JSON form, host parameter id, wire prefix
    std::string_view label;  // shown to the host and the user
    float default_value;     // normalised 0..1 default of the host parameter
    HostSlot slot;           // equal to the row's position
    std::uint8_t kind;       // 0 bypass/macros/depths, 1 gain/mix/width, 2 toggles, 3 selectors
    std::uint8_t group;      // 0 fixed five, 1 macros, 2 toggles, 3 selectors, 4 depths
};

// One row per slot, in slot order; immutable for the life of the process.
extern const std::array<SlotRow, kSlotCount> SLOTS;

}  // namespace kivel::wire
