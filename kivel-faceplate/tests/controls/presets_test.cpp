// The preset popups: which names a search finds, the save name's check, and the popups'
// contents and rules as the header shows them.
#include <gtest/gtest.h>

#include <imgui.h>

#include "kivel/faceplate/controls/presets.hpp"
#include "toolbar_fixture.hpp"
#include "control_golden.hpp"

namespace kivel::faceplate {
namespace {

using test::describe;
using test::Texts;

TEST(PresetSearch, FindsByTrimmedLowerCaseSubstringInThePluginsOrder) {
    const Texts names = {"Warm PAD 2", "Lead", "lead", "STRASSE Bass", "Stra\u00DFe Keys",
                         "\u0130stanbul Pad", "\u03A3\u0391\u03A3\u0391 Drone", "Bass"};
    // text_oracle.py prints the rows from python3's str.strip and str.lower.
    const std::pair<std::string_view, Texts> rows[] = {
      {"pad", {"Warm PAD 2", "\U00000130stanbul Pad"}},
      {" Pad ", {"Warm PAD 2", "\U00000130stanbul Pad"}},
      {"   ", {"Warm PAD 2", "Lead", "lead", "STRASSE Bass", "Stra\U000000DFe Keys", "\U00000130stanbul Pad", "\U000003A3\U00000391\U000003A3\U00000391 Drone", "Bass"}},
      {"", {"Warm PAD 2", "Lead", "lead", "STRASSE Bass", "Stra\U000000DFe Keys", "\U00000130stanbul Pad", "\U000003A3\U00000391\U000003A3\U00000391 Drone", "Bass"}},
      {"LEAD", {"Lead", "lead"}},
      {"stra\U000000DFe", {"Stra\U000000DFe Keys"}},
      {"STRASSE", {"STRASSE Bass"}},
      {"i\U00000307stanbul", {"\U00000130stanbul Pad"}},
      {"istanbul", {}},
      {"\U000003C3\U000003B1\U000003C3\U000003B1", {"\U000003A3\U00000391\U000003A3\U00000391 Drone"}},
      {"\U000003A3\U00000391", {"\U000003A3\U00000391\U000003A3\U00000391 Drone"}},
      {"zz", {}},
    };
    for (const auto& [query, found] : rows) EXPECT_EQ(visible_preset_names(names, query), found) << query;
    // A query ending in capital sigma still finds the longer word (no final form).
    EXPECT_EQ(visible_preset_names(names, "\u03A3\u0391\u03A3"), Texts{"\u03A3\u0391\u03A3\u0391 Drone"});
    // Names are shown as given, never re-sorted, duplicates kept.
    EXPECT_EQ(visible_preset_names(Texts{"b", "a", "b"}, "B"), (Texts{"b", "b"}));
    EXPECT_TRUE(visible_preset_names(Texts{}, "").empty());
}

// The trimmed text is compared with the names case for case, unlike the search: "Pad" does not
// exist beside "pad". Trimming covers Unicode spaces too, so U+3000 goes along with the tab and
// the newline. Blank text trims to an empty name that exists nowhere.
TEST(PresetSaveName, TrimmedAndExistingOnlyOnAnExactMatch) {
    const Texts names = {"Lead", "pad"};
    struct Row {
        std::string_view text;
        std::string_view trimmed;
        bool exists;
    };
    const Row rows[] = {
        {"  Lead  ", "Lead", true},  {"lead", "lead", false}, {"Pad", "Pad", false},
        {"\u3000pad\t\n", "pad", true}, {"   ", "", false},    {"", "", false},
    };
    for (const Row& r : rows) {
        const SaveNameCheck check = check_save_name(r.text, names);
        EXPECT_EQ(check.trimmed, r.trimmed) << r.text;
        EXPECT_EQ(check.exists, r.exists) << r.text;
    }
}

// Tests of the popups as opened from the header. open_save ends with a click in the name field, so
// that the typing and the key presses that follow reach it.
struct PresetPopups : test::HeaderFixture {
    void open_save() {
        frame();
        click("Save\u2026", gui::Role::button);
        click("Preset name", gui::Role::text_input);
    }
};

TEST_F(PresetPopups, WithoutPresetsThePickerShowsTheSearchBoxAndNoMatches) {
    frame();
    click("(load\u2026)", gui::Role::combo);
    frame();
    EXPECT_NE(item("Search presets", gui::Role::text_input), nullptr);
    EXPECT_NE(item("No matching presets.", gui::Role::label), nullptr);
    // No row is visible, so Enter has nothing to pick and gives no action.
    EXPECT_EQ(describe(press_key(ImGuiKey_Enter)), Texts{});
}

TEST_F(PresetPopups, TheSearchNarrowsTheRowsAndEnterPicksTheFirstVisible) {
    set_presets({"Lead", "Warm PAD 2", "Pad Keys"});
    presets.preset_query = " Pad ";  // kept from an earlier search
    frame();
    click("(load\u2026)", gui::Role::combo);
    frame();
    EXPECT_EQ(item("Lead", gui::Role::selectable), nullptr);
    ASSERT_NE(item("Warm PAD 2", gui::Role::selectable), nullptr);
    ASSERT_NE(item("Pad Keys", gui::Role::selectable), nullptr);
    // The rows keep the order of set_presets, "Warm PAD 2" above "Pad Keys", where sorting would
    // swap them.
    EXPECT_LT(item("Warm PAD 2", gui::Role::selectable)->rect.min.y, item("Pad Keys", gui::Role::selectable)->rect.min.y);
    click("Search presets", gui::Role::text_input);
    // One pick gives two actions in this order: first the label the header shows, then the load
    // itself.
    EXPECT_EQ(describe(press_key(ImGuiKey_Enter)), (Texts{"Label Warm PAD 2", "LoadPreset Warm PAD 2"}));
}

// "  Lead  " trims to "Lead", which is not the listed "lead", so the button saves a new preset.
// The second half lists "Lead" and types nothing: the name left from the first save now matches
// exactly and the button changes its text.
TEST_F(PresetPopups, TheButtonReadsOverwriteOnlyForAnExactMatchAndSavesTheTrimmedName) {
    set_presets({"lead", "Pad"});
    open_save();
    type(U"  Lead  ");
    frame();
    EXPECT_NE(item("Save", gui::Role::button), nullptr);  // only "lead" is listed
    EXPECT_EQ(item("Overwrite", gui::Role::button), nullptr);
    EXPECT_EQ(describe(click("Save", gui::Role::button)), Texts{"SavePreset Lead"});

    set_presets({"Lead"});
    open_save();
    frame();
    ASSERT_NE(item("Overwrite", gui::Role::button), nullptr);
    EXPECT_FALSE(item("Overwrite", gui::Role::button)->state.disabled);
}

TEST_F(PresetPopups, ABlankNameDisablesSavingAndEnterDoesNothing) {
    open_save();
    type(U"   ");
    frame();
    ASSERT_NE(item("Save", gui::Role::button), nullptr);
    EXPECT_TRUE(item("Save", gui::Role::button)->state.disabled);
    EXPECT_EQ(describe(click("Save", gui::Role::button)), Texts{});
    // The click on the disabled button came in between, so the field is clicked again to make sure
    // that Enter is pressed in it.
    click("Preset name", gui::Role::text_input);
    EXPECT_EQ(describe(press_key(ImGuiKey_Enter)), Texts{});
    frame();
    EXPECT_NE(item("Preset name", gui::Role::text_input), nullptr);  // still open
}

TEST_F(PresetPopups, EscapeClosesThePopupsAndSavesNothing) {
    open_save();
    type(U"Keys");
    // ImGui's text box reverts its edit on Escape, in the frame the popup closes.
    EXPECT_EQ(describe(press_key(ImGuiKey_Escape)), Texts{"SaveName "});
    // The popup is looked up after one more frame, painted when it is already closed.
    frame();
    EXPECT_EQ(item("Preset name", gui::Role::text_input), nullptr);

    set_presets({"Lead"});
    frame();
    click("(load\u2026)", gui::Role::combo);
    frame();
    ASSERT_NE(item("Lead", gui::Role::selectable), nullptr);
    press_key(ImGuiKey_Escape);
    frame();
    EXPECT_EQ(item("Lead", gui::Role::selectable), nullptr);
}

TEST_F(PresetPopups, GoldenImageOfThePicker) {
    set_presets({"Warm PAD 2", "Lead", "Pad Keys"});
    presets.preset_label = "Lead";
    test::expect_golden(h, "preset_picker", {470, 200}, [&](const widgets::Theme&) {
        frame();
        // The combo shows the current label, so it shares the name "Lead" with a row and is told
        // apart by its role. It is clicked only while the row is missing: if the callback runs
        // again with the picker open, a second click could close it.
        if (item("Lead", gui::Role::selectable) == nullptr) click("Lead", gui::Role::combo);
        // With the pointer gone, no row is painted as hovered in the image.
        h.leave();
        frames(3);
    });
}

}  // namespace
}  // namespace kivel::faceplate
