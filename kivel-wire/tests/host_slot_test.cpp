/*
 * Pins the slot table and the lookups by name and by index. Literal rows sampled from each family
 * fix the order, names, labels and defaults, so moving or inserting a slot shows up as a failure.
 * Further cases mark what the lookups accept and refuse.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kivel/wire/host_slot.hpp"

using kivel::wire::HostSlot;
using kivel::wire::kSlotCount;
using kivel::wire::SLOTS;

// Each row must sit at its own index. The set drops duplicates, so its size equals kSlotCount only
// when all names differ.
TEST(HostSlot, TableIsWellFormed) {
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        EXPECT_EQ(SLOTS[i].slot.index(), i);
        names.insert(SLOTS[i].name);
    }
    EXPECT_EQ(names.size(), kSlotCount);
}

TEST(HostSlot, RowsFollowTheirFamilies) {
    struct Case {
        std::size_t index;
        std::string_view name, label;
        float default_value;
        int kind, group;
    };
    // Mostly first and last members of each family, which fixes the offsets: macro n sits at n +
    // 4, toggle n at 132 + n, selector n at 140 + n and depth n at 148 + n. Numbers in names are
    // padded to two digits, those in labels are not.
    const Case cases[] = {
        {0, "bypass", "Bypass", 0.0f, 0, 0},
        {1, "input_gain_db", "Input gain", 0.5f, 1, 0},
        {2, "output_gain_db", "Output gain", 0.5f, 1, 0},
        {3, "mix", "Mix", 1.0f, 1, 0},
        {4, "width", "Width", 0.5f, 1, 0},
        {5, "macro_01", "Macro 1", 0.5f, 0, 1},
        {11, "macro_07", "Macro 7", 0.5f, 0, 1},
        {104, "macro_100", "Macro 100", 0.5f, 0, 1},
        {132, "macro_128", "Macro 128", 0.5f, 0, 1},
        {133, "toggle_01", "Toggle 1", 0.0f, 2, 2},
        {140, "toggle_08", "Toggle 8", 0.0f, 2, 2},
        {141, "selector_01", "Selector 1", 0.0f, 3, 3},
        {148, "selector_08", "Selector 8", 0.0f, 3, 3},
        {149, "depth_01", "Depth 1", 0.5f, 0, 4},
        {212, "depth_64", "Depth 64", 0.5f, 0, 4},
    };
    for (const Case& c : cases) {
        const auto& row = SLOTS[c.index];
        EXPECT_EQ(row.name, c.name) << c.index;
        EXPECT_EQ(row.label, c.label) << c.index;
        EXPECT_EQ(row.default_value, c.default_value) << c.index;
        EXPECT_EQ(row.kind, c.kind) << c.index;
        EXPECT_EQ(row.group, c.group) << c.index;
        const auto slot = HostSlot::from_index(static_cast<std::uint8_t>(c.index));
        ASSERT_TRUE(slot);
        EXPECT_EQ(slot->name(), c.name);
        EXPECT_EQ(slot->label(), c.label);
        // Compares addresses, so row() has to return a reference to the table entry itself, not to
        // an equal copy.
        EXPECT_EQ(&slot->row(), &row);
    }
}

TEST(HostSlot, FromName) {
    struct Case {
        std::string text;
        int expected;  // -1: none
    };
    // White space around a name is ignored, but case and zero padding count, so "macro_1" is not
    // "macro_01". The split literals matter: a hex escape takes every hex digit after it, so
    // "\xA0" joined to "bypass" would swallow the "b".
    const Case cases[] = {
        {"mix", 3},
        {" depth_64\n", 212},
        {"macro_100", 104},
        {"\xC2\xA0" "bypass" "\xE3\x80\x80", 0},  // NBSP before, ideographic space after
        {"Macro 1", -1},
        {"", -1},
        {"   ", -1},
        {"Mix", -1},
        {"macro_1", -1},
        {"macro_129", -1},
        {"toggle_09", -1},
        {"depth_65", -1},
        {"mix\xC2", -1},  // truncated UTF-8 is not white space
    };
    for (const Case& c : cases) {
        const auto slot = HostSlot::from_name(c.text);
        if (c.expected < 0) {
            EXPECT_FALSE(slot) << c.text;
        } else {
            ASSERT_TRUE(slot) << c.text;
            EXPECT_EQ(slot->index(), c.expected);
        }
    }
    // The exact lookup does no trimming, unlike from_name.
    EXPECT_FALSE(HostSlot::from_exact_name(" mix"));
    EXPECT_TRUE(HostSlot::from_exact_name("mix"));
}

TEST(HostSlot, FromIndexBounds) {
    // Index 212 is the last slot, depth_64.
    EXPECT_TRUE(HostSlot::from_index(212));
    EXPECT_FALSE(HostSlot::from_index(213));
    EXPECT_FALSE(HostSlot::from_index(255));
    // An absent slot is written as 255, which cannot be mistaken for a slot because from_index
    // refuses that value.
    EXPECT_EQ(kivel::wire::slot_byte(std::nullopt), 255);
    EXPECT_EQ(kivel::wire::slot_byte(HostSlot::from_index(7)), 7);
}
