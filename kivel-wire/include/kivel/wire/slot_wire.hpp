#pragma once
// A slot wire ties bound DSP arguments to one host slot: the slot and a small
// target index, written "<slot name>__t<n>". That text is the key under which
// spec bindings, compiled network inputs and the control bridge meet, so it is
// always formed by to_wire_string, never joined by hand.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kivel/wire/host_slot.hpp"

namespace kivel::wire {

class SlotWireError {
public:
    enum class Kind : std::uint8_t { MissingSuffix, UnknownSlot, NonNumericTarget };

    static SlotWireError missing_suffix(std::string text);
    static SlotWireError unknown_slot(std::string text, std::string slot_part);
    static SlotWireError non_numeric_target(std::string text, std::string target_part);

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // The slot part (untrimmed) or the target part; empty for MissingSuffix.
    const std::string& part() const { return part_; }
    std::string message() const;

    friend bool operator==(const SlotWireError&, const SlotWireError&) = default;

private:
    SlotWireError(Kind kind, std::string text, std::string part)
        : kind_(kind), text_(std::move(text)), part_(std::move(part)) {}
    Kind kind_;
    std::string text_;
    std::string part_;
};

struct SlotWire {
    HostSlot slot;
    std::uint8_t target = 0;

    std::string to_wire_string() const;
    // Accepts blanks around the slot part, a "+" and leading zeros in the
    // target; the slot is tested before the target.
    static std::expected<SlotWire, SlotWireError> parse(std::string_view text);

    friend bool operator==(const SlotWire&, const SlotWire&) = default;
    friend auto operator<=>(const SlotWire&, const SlotWire&) = default;
};

}  // namespace kivel::wire

// Display writes the canonical text; format specs are ignored.
template <>
struct fmt::formatter<kivel::wire::SlotWire> {
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        while (it != ctx.end() && *it != '}') ++it;
        return it;
    }
    template <typename Ctx>
    auto format(const kivel::wire::SlotWire& wire, Ctx& ctx) const {
        const std::string text = wire.to_wire_string();
        return std::copy(text.begin(), text.end(), ctx.out());
    }
};
