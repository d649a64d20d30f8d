/*
 * Pins the text form of a slot wire in both directions. Formatting gives one canonical spelling,
 * parsing also accepts some looser ones, and each refused input is checked for its error kind and
 * full message. The messages are compared word for word, so any change of wording in SlotWireError
 * fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/wire/slot_wire.hpp"

using kivel::wire::HostSlot;
using kivel::wire::SlotWire;
using Kind = kivel::wire::SlotWireError::Kind;

namespace {
// The name must be an exact table name, since the lookup result is dereferenced without a check.
SlotWire wire(std::string_view name, std::uint8_t target) {
    return SlotWire{*HostSlot::from_exact_name(name), target};
}
}  // namespace

TEST(SlotWire, FormatsCanonicalText) {
    EXPECT_EQ(wire("macro_02", 0).to_wire_string(), "macro_02__t0");
    EXPECT_EQ(wire("depth_64", 255).to_wire_string(), "depth_64__t255");
    EXPECT_EQ(wire("output_gain_db", 100).to_wire_string(), "output_gain_db__t100");
    // The formatter accepts a width but adds no padding: the result is still the bare seven
    // characters.
    EXPECT_EQ(fmt::format("{:>30}", wire("mix", 7)), "mix__t7");
}

TEST(SlotWire, ParsesToSameWire) {
    struct Case {
        std::string text;
        std::string_view slot;
        int target;
    };
    // Accepted spellings beyond the canonical one: leading zeros, one plus sign, and white space
    // around the slot name.
    const Case cases[] = {
        {"macro_01__t0", "macro_01", 0},
        {"depth_64__t255", "depth_64", 255},
        {"macro_01__t007", "macro_01", 7},
        {"macro_01__t+7", "macro_01", 7},
        {" macro_01\t__t7", "macro_01", 7},
        {"mix__t00", "mix", 0},
    };
    for (const Case& c : cases) {
        const auto parsed = SlotWire::parse(c.text);
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, wire(c.slot, static_cast<std::uint8_t>(c.target)));
        // Formatting and parsing again must give an equal wire. The text itself need not survive,
        // as the "+7" check after the loop shows.
        EXPECT_EQ(SlotWire::parse(parsed->to_wire_string()), parsed);
    }
    EXPECT_EQ(SlotWire::parse("macro_01__t+7")->to_wire_string(), "macro_01__t7");
}

TEST(SlotWire, ParseErrors) {
    struct Case {
        std::string text;
        Kind kind;
        std::string message;
    };
    // Check order shows where an input has two faults: "Macro_01__tx" is reported for its slot,
    // not its target. "macro_01_t0" has a single underscore and so no separator. Messages quote
    // the pieces untrimmed, hence the doubled spaces around " nope ". The twenty-digit target does
    // not fit in 64 bits and must still be refused rather than wrap to a small number.
    const Case cases[] = {
        {"macro_01", Kind::MissingSuffix, "slot wire macro_01 is missing a `__t<n>` target suffix"},
        {"macro_01_t0", Kind::MissingSuffix,
         "slot wire macro_01_t0 is missing a `__t<n>` target suffix"},
        {"", Kind::MissingSuffix, "slot wire  is missing a `__t<n>` target suffix"},
        {"macro_01__t0__t1", Kind::UnknownSlot,
         "slot wire macro_01__t0__t1 has unknown host slot macro_01__t0"},
        {"__t3", Kind::UnknownSlot, "slot wire __t3 has unknown host slot "},
        {"Macro_01__tx", Kind::UnknownSlot, "slot wire Macro_01__tx has unknown host slot Macro_01"},
        {" nope __t1", Kind::UnknownSlot, "slot wire  nope __t1 has unknown host slot  nope "},
        {"mix__t", Kind::NonNumericTarget, "slot wire mix__t has non-numeric target "},
        {"mix__t+", Kind::NonNumericTarget, "slot wire mix__t+ has non-numeric target +"},
        {"mix__t-", Kind::NonNumericTarget, "slot wire mix__t- has non-numeric target -"},
        {"mix__t-1", Kind::NonNumericTarget, "slot wire mix__t-1 has non-numeric target -1"},
        {"mix__t 1", Kind::NonNumericTarget, "slot wire mix__t 1 has non-numeric target  1"},
        {"mix__t1.0", Kind::NonNumericTarget, "slot wire mix__t1.0 has non-numeric target 1.0"},
        {"mix__t256", Kind::NonNumericTarget, "slot wire mix__t256 has non-numeric target 256"},
        {"mix__t++1", Kind::NonNumericTarget, "slot wire mix__t++1 has non-numeric target ++1"},
        {"mix__t99999999999999999999", Kind::NonNumericTarget,
         "slot wire mix__t99999999999999999999 has non-numeric target 99999999999999999999"},
    };
    for (const Case& c : cases) {
        const auto parsed = SlotWire::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().kind(), c.kind) << c.text;
        EXPECT_EQ(parsed.error().message(), c.message);
    }
}
