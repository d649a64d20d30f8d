/*
 * Converts a slot and target pair to text and back; the text is the slot name, then "__t", then
 * the target in decimal. Parsing checks the suffix, the slot name and the target in that order,
 * and the first failure decides the error kind. An error stores the whole input and, where there
 * is one, the offending piece; the wording is put together only when message() is called.
 */
#include "kivel/wire/slot_wire.hpp"

namespace kivel::wire {

SlotWireError SlotWireError::missing_suffix(std::string text) {
    return SlotWireError(Kind::MissingSuffix, std::move(text), {});
}
SlotWireError SlotWireError::unknown_slot(std::string text, std::string slot_part) {
    return SlotWireError(Kind::UnknownSlot, std::move(text), std::move(slot_part));
}
SlotWireError SlotWireError::non_numeric_target(std::string text, std::string target_part) {
    return SlotWireError(Kind::NonNumericTarget, std::move(text), std::move(target_part));
}

std::string SlotWireError::message() const {
    switch (kind_) {
    case Kind::MissingSuffix:
        return fmt::format("slot wire {} is missing a `__t<n>` target suffix", text_);
    case Kind::UnknownSlot:
        return fmt::format("slot wire {} has unknown host slot {}", text_, part_);
    case Kind::NonNumericTarget:
        return fmt::format("slot wire {} has non-numeric target {}", text_, part_);
    }
    // Gives the function a return value when kind_ matches none of the cases.
    return {};
}

std::string SlotWire::to_wire_string() const {
    std::string out(slot.name());
    out += "__t";
    out += std::to_string(static_cast<unsigned>(target));
    return out;
}

namespace {

// An unsigned byte in decimal: optional single "+", then ASCII digits only.
std::optional<std::uint8_t> parse_target(std::string_view part) {
    // Drops one sign at most, so "+7" gives 7 while "++1" fails at the digit check.
    if (!part.empty() && part.front() == '+') part.remove_prefix(1);
    // Catches both an empty part and a lone "+".
    if (part.empty()) return std::nullopt;
    unsigned value = 0;
    for (const char c : part) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Testing inside the loop keeps value at 2559 or less, so a very long digit string cannot
        // wrap around into range. Leading zeros do no harm: "007" gives 7.
        if (value > 255) return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

}  // namespace

std::expected<SlotWire, SlotWireError> SlotWire::parse(std::string_view text) {
    // The last "__t" is the separator, so "macro_01__t0__t1" splits into "macro_01__t0" and "1"
    // and fails as an unknown slot.
    const std::size_t at = text.rfind("__t");
    if (at == std::string_view::npos)
        return std::unexpected(SlotWireError::missing_suffix(std::string(text)));
    const std::string_view slot_part = text.substr(0, at);
    const std::string_view target_part = text.substr(at + 3);
    const auto slot = HostSlot::from_name(slot_part);
    if (!slot)
        return std::unexpected(
            SlotWireError::unknown_slot(std::string(text), std::string(slot_part)));
    const auto target = parse_target(target_part);
    if (!target)
        return std::unexpected(
            SlotWireError::non_numeric_target(std::string(text), std::string(target_part)));
    return SlotWire{*slot, *target};
}

}  // namespace kivel::wire
