/*
 * Draws small strip controls in a test harness, clicks their items by label and compares sizes,
 * painted shapes and queued actions with exact values. Each fixture's paint callback reads the
 * fixture's state and cell again on every frame, so a test changes a field, runs frame() and only
 * then looks items up. A click leaves that state as it was, and actions pile up until a test
 * clears them. The last test uses the control classes at scale 1.5, where states stay in points
 * but sizes and cells are pixels.
 */
#include "kivel/faceplate/controls/strip_options.hpp"

#include <gtest/gtest.h>

#include "tests/controls/control_harness.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Role;
using gui::Vec2;
namespace face = design::face;
namespace shape = gui::shape;

const char* const kBack = "\u25C0";
const char* const kForward = "\u25B6";

// Puts the entries of all groups into one list, group by group. The picker's arrows follow this
// order, so front() is the first Analog entry and back() the last Bass entry, and a step past
// either end lands on the other.
std::vector<std::string> flat_names() {
    std::vector<std::string> names;
    for (const auto& g : factory_wavetable_groups()) {
        for (const auto& e : g.entries) names.push_back(e.name);
    }
    return names;
}

TEST(WavetablePickerGroups, OneGroupPerCategoryInCatalogueOrder) {
    const auto& groups = factory_wavetable_groups();
    ASSERT_EQ(groups.size(), 5u);
    const char* captions[] = {"Analog", "Digital", "Spectral", "Vowel", "Bass"};
    std::size_t total = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].name, captions[i]);
        EXPECT_FALSE(groups[i].entries.empty());
        total += groups[i].entries.size();
    }
    // A preset dropped by the grouping, or listed under two categories, would change this sum.
    EXPECT_EQ(total, wavetable::presets().size());
    const wavetable::WavetablePreset* first = wavetable::presets_by_category()[0].second.front();
    EXPECT_EQ(groups[0].entries[0].name, first->name);
    EXPECT_EQ(groups[0].entries[0].description, first->character);
    // The shared groups are the ones the builder makes.
    EXPECT_EQ(wavetable_picker_groups(wavetable::presets_by_category()).size(), groups.size());
    // Compares addresses, not contents: a second call must hand back the same object.
    EXPECT_EQ(&factory_wavetable_groups(), &groups);
}

struct PickerFixture : test::ControlHarness {
    WavetablePickerState state{{}, "osc", std::nullopt, 4, 220};
    Rect cell{{20, 30}, {240, 122}};
    Rect row;  // the rectangle the picker left
    PickerFixture() {
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            // Painting trims row in place, so it has to start from the whole cell on each frame;
            // otherwise a second frame would trim an already shortened row.
            row = cell;
            paint_wavetable_picker(state, c, a, t, row, q);
        };
    }
};

TEST(WavetablePicker, WithoutTableShowsCustomAndArrowsChooseTheEnds) {
    PickerFixture f;
    const auto names = flat_names();
    // No table and a name that is not a factory table take the same path: the button reads Custom
    // and there is no current position to step from, so forward gives the first entry and back the
    // last.
    for (const std::optional<std::string>& table : {std::optional<std::string>{}, std::optional<std::string>{"drawn"}}) {
        f.state.table = table;
        f.actions.clear();
        f.frame();
        ASSERT_NE(f.item("Custom", Role::button), nullptr);
        f.click(f.centre_of(kForward, Role::button));
        f.click(f.centre_of(kBack, Role::button));
        const auto sent = f.sent<face::SetFactoryWavetable>();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].name, names.front());
        EXPECT_EQ(sent[1].name, names.back());
        EXPECT_EQ(sent[0].node_id, "osc");
        EXPECT_EQ(sent[0].dsp_node, 4u);
    }
}

TEST(WavetablePicker, StepsWrapFromTheCurrentTable) {
    PickerFixture f;
    const auto names = flat_names();
    f.state.table = names.back();
    f.frame();
    ASSERT_NE(f.item(names.back(), Role::button), nullptr);
    f.click(f.centre_of(kForward, Role::button));
    f.state.table = names.front();
    f.frame();
    f.click(f.centre_of(kBack, Role::button));
    const auto sent = f.sent<face::SetFactoryWavetable>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, names.front());
    EXPECT_EQ(sent[1].name, names.back());
}

TEST(WavetablePicker, ChoosingTheCurrentTableSendsNothing) {
    PickerFixture f;
    const auto& groups = factory_wavetable_groups();
    const std::string current = groups[1].entries[0].name;
    const std::string other = groups[1].entries[1].name;
    f.state.table = current;
    // Opens the picker's popup and then the submenu of the second group. The pointer rests on the
    // group for three frames so that the submenu's entries are there before a test looks them up.
    // Both names come from this group, which therefore needs at least two entries.
    const auto open_group = [&] {
        f.frame();
        f.click(f.centre_of(current, Role::button));
        f.frame();
        f.h.move_to(f.centre_of(groups[1].name, Role::menu));
        for (int i = 0; i < 3; ++i) f.frame();
    };
    open_group();
    // The current name is both on the picker's button and in the submenu; the role tells the two
    // apart.
    f.click(f.centre_of(current, Role::menu_item));
    f.frame();
    EXPECT_TRUE(f.actions.empty());
    open_group();
    f.click(f.centre_of(other, Role::menu_item));
    f.frame();
    const auto sent = f.sent<face::SetFactoryWavetable>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].name, other);
}

TEST(WavetablePicker, ThumbnailTakesTheTopAndTheRowFollows) {
    PickerFixture f;
    EXPECT_EQ(measure_wavetable_picker(f.state), (Vec2{220, 26}));
    f.frame();
    EXPECT_EQ(f.row, f.cell);  // no preview: the whole cell is the row
    EXPECT_TRUE(f.shapes<shape::Polyline>().empty());

    f.state.preview = {0.0f, 1.0f, 0.0f, -1.0f};
    // 62 points of thumbnail, a gap of 4 and the 26-point row make 92.
    EXPECT_EQ(measure_wavetable_picker(f.state), (Vec2{220, 92}));
    f.frame();
    EXPECT_EQ(f.row, (Rect{{20, 96}, {240, 122}}));  // 92 - 30 = 62 high thumbnail, 4 below it
    // The thumbnail's face fills the 220 x 62 points above the row.
    bool face_found = false;
    for (const auto& r : f.shapes<shape::RectShape>()) face_found |= r.rect == Rect{{20, 30}, {240, 92}};
    EXPECT_TRUE(face_found);

    f.cell = Rect{{20, 30}, {240, 50}};  // lower than 30 points: a thumbnail of height 0
    f.frame();
    // The row keeps its gap and its height even here: 30 + 0 + 4 = 34 and 34 + 26 = 60, so it
    // reaches 10 points below the cell's bottom edge at 50.
    EXPECT_EQ(f.row, (Rect{{20, 34}, {240, 60}}));
}

struct DirectionFixture : test::ControlHarness {
    DirectionSwitchState state{"lfo", 2, 1};
    // 66 points wide, not the 96 that the measure function asks for, so the segments must divide
    // the cell they are given: 22 points each.
    Rect cell{{40, 40}, {106, 56}};
    DirectionFixture() {
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            paint_direction_switch(state, c, a, t, cell, q);
        };
    }
};

TEST(DirectionSwitch, SegmentsLookAndAccessibility) {
    DirectionFixture f;
    EXPECT_EQ(measure_direction_switch(f.state), (Vec2{96, 18}));
    f.frame();
    const auto rects = f.shapes<shape::RectShape>();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0], (shape::RectShape{f.cell, 3, f.theme.entry(0), {}}));
    // REV's segment runs from 62 to 84 and its lit fill is inset by 1 on each side, which leaves
    // 63 to 83. The dividers sit on the segment edges, at 62 and 84.
    EXPECT_EQ(rects[1], (shape::RectShape{{{63, 41}, {83, 55}}, 2, f.theme.entry(7), {}}));
    const auto texts = f.shapes<shape::Text>();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"FWD", "REV", "P-P"}));
    EXPECT_EQ(texts[0].color, f.theme.entry(6));
    EXPECT_EQ(texts[1].color, f.theme.entry(2));
    EXPECT_EQ(texts[1].size, gui::kSmallTextSize);
    const auto lines = f.shapes<shape::Line>();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (shape::Line{{62, 41}, {62, 55}, {1, f.theme.entry(3)}}));
    EXPECT_EQ(lines[1].from.x, 84);
    const gui::ItemRecord* rev = f.item("REV", Role::radio_button);
    ASSERT_NE(rev, nullptr);
    EXPECT_TRUE(rev->state.selected);
    EXPECT_FALSE(f.item("P-P", Role::radio_button)->state.selected);
}

// REV stays current throughout, so P-P and FWD both differ from it and send their own index as the
// direction, 2 and 0.
TEST(DirectionSwitch, OnlyAnotherSegmentSendsOneAction) {
    DirectionFixture f;
    f.frame();
    f.click(f.centre_of("REV"));
    EXPECT_TRUE(f.actions.empty());
    f.click(f.centre_of("P-P"));
    f.click(f.centre_of("FWD"));
    const auto sent = f.sent<face::SetNodeDirection>();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].direction, 2);
    EXPECT_EQ(sent[0].node_id, "lfo");
    EXPECT_EQ(sent[0].dsp_node, 2u);
    EXPECT_EQ(sent[1].direction, 0);
}

// A cell of zero width and one with a NaN edge both draw no shapes and register no REV item, so
// the click has nothing to hit.
TEST(DirectionSwitch, EmptyOrNonFiniteCellSensesNothing) {
    for (const Rect cell : {Rect{{40, 40}, {40, 56}}, Rect{{40, 40}, {std::nanf(""), 56}}}) {
        DirectionFixture f;
        f.cell = cell;
        f.frame();
        EXPECT_EQ(f.item("REV"), nullptr);
        EXPECT_TRUE(f.h.context().shapes().empty());
        f.click({40, 48});
        EXPECT_TRUE(f.actions.empty());
    }
}

struct EnumFixture : test::ControlHarness {
    // Values and labels are parallel lists: the label is shown and the value at the same index is
    // sent. The current index 2 is the last choice, ready for a wrap.
    EnumPickerState state{"key", {"c", "c_sharp", "d"}, {"C", "C#", "D"}, "tuner", 2, 9, 200};
    Rect cell{{20, 20}, {220, 46}};
    EnumFixture() {
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            paint_enum_arg_picker(state, c, a, t, cell, q);
        };
    }
};

TEST(EnumArgPicker, StepsWrapBothWaysAndSendTheValueText) {
    EnumFixture f;
    EXPECT_EQ(measure_enum_arg_picker(f.state), (Vec2{200, 26}));
    f.frame();
    ASSERT_NE(f.item("D", Role::combo), nullptr);
    f.click(f.centre_of("\u203A", Role::button));  // last -> first
    f.state.current = 0;
    f.frame();
    f.click(f.centre_of("\u2039", Role::button));  // first -> last
    f.state.current = 1;
    f.frame();
    f.click(f.centre_of("\u203A", Role::button));
    const auto sent = f.sent<face::SetEnumArg>();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].choice, "c");
    EXPECT_EQ(sent[1].choice, "d");
    EXPECT_EQ(sent[2].choice, "d");
    EXPECT_EQ(sent[0].node_id, "tuner");
    EXPECT_EQ(sent[0].arg, "key");
    EXPECT_EQ(sent[0].dsp_node, 9u);
}

TEST(EnumArgPicker, ChoicesWithoutValueAreIgnored) {
    EnumFixture f;
    f.state.values.clear();
    f.frame();
    f.click(f.centre_of("\u203A", Role::button));
    f.click(f.centre_of("\u2039", Role::button));
    EXPECT_TRUE(f.actions.empty());
    // A label past the values' end chooses nothing; one within them sends its value.
    f.state.values = {"c", "c_sharp"};
    f.state.current = 0;
    // The current index stays 0, so the combo reads C in both rounds. D has index 2, past the two
    // values; C# has index 1.
    for (const char* label : {"D", "C#"}) {
        f.frame();
        f.click(f.centre_of("C", Role::combo));
        f.frame();
        f.click(f.centre_of(label, Role::selectable));
        f.frame();
    }
    const auto sent = f.sent<face::SetEnumArg>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].choice, "c_sharp");
}

TEST(LampCell, JewelOfTheCellsSize) {
    test::ControlHarness f;
    const LampCellState state{2.0f, 18.0f};
    EXPECT_EQ(measure_lamp_cell(state), (Vec2{18, 18}));
    f.paint = [&](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>&) {
        paint_lamp_cell(state, c, a, t, {{50, 60}, {68, 78}});
    };
    f.frame();
    const gui::ItemRecord* lamp = f.item("lamp", Role::lamp);
    ASSERT_NE(lamp, nullptr);
    EXPECT_EQ(lamp->rect, (Rect{{50, 60}, {68, 78}}));
    EXPECT_FALSE(f.shapes<shape::Circle>().empty());
}

TEST(StripOptionPrimitives, MeasureInPixelsAndPaintThroughTheArea) {
    auto h = std::move(*gui::Harness::create(1.5f, {900, 600}));
    const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
    const widgets::Theme theme;
    // At scale 1.5 the 220 by 92 points of a picker with a preview become 330 by 138 pixels,
    // exactly the size of the cell painted below.
    WavetablePicker picker({{0.0f, 1.0f}, "osc", std::nullopt, 4, 220});
    EXPECT_EQ(picker.measure(area, theme), (Vec2{330, 138}));
    EXPECT_EQ(DirectionSwitch({"lfo", 2, 0}).measure(area, theme), (Vec2{144, 27}));
    EXPECT_EQ(EnumArgPicker({"key", {}, {}, "n", 0, 1, 100}).measure(area, theme), (Vec2{150, 39}));
    EXPECT_EQ(LampCell({0.5f, 14}).measure(area, theme), (Vec2{21, 21}));

    design::ActionQueue queue;
    ASSERT_TRUE(h.frame(gui::in_panel([&] { picker.paint(area, theme, {{15, 15}, {345, 153}}, queue); })).has_value());
    // 138 - 45 = 93 pixels of thumbnail, 6 below it, a 39-pixel row.
    EXPECT_EQ(picker.row_rect(), (Rect{{15, 114}, {345, 153}}));
    const gui::ItemRecord* forward = gui::find_item(h.context().items(), kForward, Role::button);
    ASSERT_NE(forward, nullptr);
    // The same build runs again for the click, since the control must be drawn to notice the press
    // and queue its action.
    h.click(forward->rect.center(), gui::in_panel([&] { picker.paint(area, theme, {{15, 15}, {345, 153}}, queue); }));
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(std::get<face::SetFactoryWavetable>(std::get<design::FaceAction>(queue[0])).name, flat_names().front());
}

}  // namespace
}  // namespace kivel::faceplate
