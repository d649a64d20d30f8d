/*
 * Drives the row widgets through a headless harness and checks what they paint and report. A
 * typical test builds a row inside a panel, runs a frame, looks items up by label and role, clicks
 * their centres and compares the actions gathered. A frame has to come before a lookup, because
 * the lookup reads the items recorded in the context. The fixtures' build closures read the row
 * again on every frame, so a test changes the row between frames. The rows only report actions;
 * nothing here applies them to the row, so its index stays as the test set it.
 */
#include "kivel/widgets/rows.hpp"

#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <limits>
#include <stdexcept>

#include "kivel/wavetable/catalogue.hpp"
#include "widget_test_support.hpp"

namespace kivel::widgets {
namespace {

using gui::Role;
using gui::Vec2;
namespace shape = gui::shape;

const WidgetPalette kPal = WidgetPalette::defaults();

// Throws because gtest's ASSERT macros cannot be used in a function that returns a value. The
// reference points into the context's own item list, so callers copy the record when they need it
// across later frames.
const gui::ItemRecord& item(gui::Harness& h, std::string_view label, std::optional<Role> role = std::nullopt) {
    const gui::ItemRecord* found = gui::find_item(h.context().items(), label, role);
    if (found == nullptr) throw std::runtime_error("no item " + std::string(label));
    return *found;
}

// The popup stack belongs to the current ImGui context, so the harness's context is made current
// first. An open submenu counts as a further level.
int open_popups(gui::Harness& h) {
    gui::CurrentContext c(h.context());
    return ImGui::GetCurrentContext()->OpenPopupStack.Size;
}

TEST(RowAction, AppliedToCurrentAndCount) {
    const struct {
        RowAction action;
        std::uint64_t current, count;
        // Empty when the action leads to no entry, either because the count is 0 or because the
        // chosen index is not below it.
        std::optional<std::uint64_t> want;
    } cases[] = {
        {RowAction::step(true), 2, 3, 0},
        {RowAction::step(false), 0, 3, 2},
        {RowAction::step(false), 7, 3, 0},  // 7 reduces to 1
        {RowAction::step(true), ~std::uint64_t{0}, 10, 6},
        {RowAction::step(true), 0, 0, std::nullopt},
        {RowAction::choose(2), 0, 3, 2},
        {RowAction::choose(3), 0, 3, std::nullopt},
        {RowAction::choose(0), 0, 0, std::nullopt},
    };
    // Stepping reduces the current index by the count before it moves. The largest 64-bit value
    // modulo 10 is 5, so forward gives 6; adding 1 first would overflow to 0 and give 0.
    for (const auto& c : cases) EXPECT_EQ(apply_row_action(c.action, c.current, c.count), c.want);
}

TEST(ArrowButton, PaintsGlyphAndReportsClicks) {
    auto h = test::harness();
    int clicks = 0;
    // Adds the result of every frame, so a button that reported one click in two frames would be
    // caught by the count of 1 below.
    const auto build = gui::in_panel([&] { clicks += arrow_button(h.context(), gui::WidgetId(5), "\u25B6", kPal); });
    ASSERT_TRUE(h.frame(build).has_value());
    const gui::ItemRecord b = item(h, "\u25B6", Role::button);
    EXPECT_EQ(b.rect.width(), 22);
    EXPECT_EQ(b.rect.height(), 22);
    // Fill and border are two separate rectangles, the fill first.
    const auto rects = test::shapes_of<shape::RectShape>(h.context());
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].fill, kPal.surface);
    EXPECT_EQ(rects[1].stroke, (gui::Stroke{1, kPal.border}));
    const auto texts = test::shapes_of<shape::Text>(h.context());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].color, kPal.text_muted);
    EXPECT_EQ(texts[0].size, 11.0f);
    h.click(b.rect.center(), build);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(test::shapes_of<shape::RectShape>(h.context())[0].fill, kPal.panel);  // hovered
    // The glyphs are real glyphs of the font, not the fallback.
    gui::CurrentContext c(h.context());
    ImFont* font = h.context().font(gui::FontKind::proportional);
    // A plain FindGlyph hands back the substitute glyph for a missing character, so only the
    // variant without fallback can show a gap. All six code points fit ImGui's default 16-bit
    // ImWchar.
    for (const char32_t g : {U'\u2039', U'\u203A', U'\u25C0', U'\u25B6', U'\u2026', U'\u00B7'}) {
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(g)), nullptr) << static_cast<int>(g);
    }
}

// The build closure captures this, so a fixture must stay where it was constructed and not be
// copied or moved. A frame without an action resets last, while actions keeps everything reported
// so far.
struct PickerFixture {
    gui::Harness h = test::harness();
    PickerRow row;
    std::optional<RowAction> last;
    std::vector<RowAction> actions;
    std::function<void()> build = gui::in_panel([this] {
        last = picker_row(h.context(), gui::WidgetId::named("area"), row);
        if (last) actions.push_back(*last);
    });
    // A failed ASSERT leaves only this function; the calling test carries on.
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
};

TEST(PickerRow, ShownEntryWidthAndActions) {
    PickerFixture f;
    f.row.items = {"lowpass", "highpass", "bandpass"};
    f.row.id_salt = "n1/f";
    // Past the end of three entries. The row shows the last one, "bandpass", so the index is
    // clamped for display; reducing it as a step does would give 7 modulo 3 = 1, "highpass".
    f.row.index = 7;
    f.row.width = 200;
    f.frame();
    const gui::ItemRecord combo = item(f.h, "bandpass", Role::combo);
    EXPECT_EQ(combo.rect.width(), 110);
    // Left to right with 4 points between the parts.
    const gui::ItemRecord back = item(f.h, "\u2039", Role::button);
    const gui::ItemRecord forward = item(f.h, "\u203A", Role::button);
    EXPECT_EQ(combo.rect.min.x - back.rect.max.x, 4);
    EXPECT_EQ(forward.rect.min.x - combo.rect.max.x, 4);

    f.h.click(back.rect.center(), f.build);
    f.h.click(forward.rect.center(), f.build);
    // Choosing the shown entry reports nothing, another one its index.
    f.h.click(combo.rect.center(), f.build);
    // The entries exist as items only once the opened popup has been built, so a frame runs before
    // the lookup.
    f.frame();
    f.h.click(item(f.h, "bandpass", Role::selectable).rect.center(), f.build);
    f.frame();
    f.h.click(combo.rect.center(), f.build);
    f.frame();
    f.h.click(item(f.h, "lowpass", Role::selectable).rect.center(), f.build);
    f.frame();
    // Six clicks, three actions: the two that open the list and the one on the shown entry add
    // nothing.
    EXPECT_EQ(f.actions, (std::vector<RowAction>{RowAction::step(false), RowAction::step(true), RowAction::choose(0)}));
}

// With no entries the combo has an empty label and the arrows still report a step. Dropping it is
// left to apply_row_action, which gives no index for a count of 0.
TEST(PickerRow, EmptyListAndNarrowRow) {
    PickerFixture f;
    f.row.id_salt = "empty";
    f.row.width = 100;
    f.frame();
    const gui::ItemRecord combo = item(f.h, "", Role::combo);
    EXPECT_EQ(combo.rect.width(), 24);
    f.h.click(item(f.h, "\u2039", Role::button).rect.center(), f.build);
    EXPECT_EQ(f.actions, (std::vector<RowAction>{RowAction::step(false)}));
}

TEST(StepperRow, ValueBoxAndDirections) {
    auto h = test::harness();
    std::vector<StepDirection> seen;
    StepperRow row{"8 voices", kPal, 200};
    const auto build = gui::in_panel([&] {
        if (auto d = stepper_row(h.context(), gui::WidgetId::named("area"), row)) seen.push_back(*d);
    });
    ASSERT_TRUE(h.frame(build).has_value());
    const gui::ItemRecord box = item(h, "8 voices", Role::label);
    // What the arrows and gaps leave: 200 - 2 * 22 - 2 * 4 = 148.
    EXPECT_EQ(box.rect.width(), 148);
    EXPECT_EQ(box.rect.height(), 22);
    const auto texts = test::shapes_of<shape::Text>(h.context());
    // Painted left to right: back glyph, value, forward glyph. Index 1 is therefore the value.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1].font, gui::FontKind::monospace);
    EXPECT_EQ(texts[1].size, 10.0f);
    EXPECT_EQ(texts[1].color, kPal.text_strong);
    h.click(item(h, "\u203A", Role::button).rect.center(), build);
    h.click(item(h, "\u2039", Role::button).rect.center(), build);
    EXPECT_EQ(seen, (std::vector<StepDirection>{StepDirection::forward, StepDirection::back}));
}

// Eleven entries under one flat index: "b0" to "b5" are 0 to 5 and "d0" to "d4" are 6 to 10. The
// tests' literal indices depend on these sizes.
std::vector<CatalogGroup> two_groups() {
    std::vector<CatalogGroup> groups(2);
    groups[0].name = "Basic";
    for (int i = 0; i < 6; ++i) groups[0].entries.push_back({"b" + std::to_string(i), ""});
    groups[1].name = "Digital";
    for (int i = 0; i < 5; ++i) groups[1].entries.push_back({"d" + std::to_string(i), "digital " + std::to_string(i)});
    return groups;
}

// Its closure captures this, so it must not be copied or moved either.
struct BrowserFixture {
    gui::Harness h = test::harness({600, 600});
    GroupedDropdownRow row;
    std::vector<RowAction> actions;
    bool tip = false;
    std::function<void()> build = gui::in_panel([this] {
        if (auto a = grouped_dropdown_row(h.context(), gui::WidgetId::named("area"), row)) actions.push_back(*a);
    });
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Opens the menu and the named group's submenu.
    void open_group(std::string_view button, std::string_view group) {
        frame();
        h.click(item(h, button, Role::button).rect.center(), build);
        frame();
        // Hovering is enough to open the submenu, but it takes some frames until its entries can
        // be looked up.
        h.move_to(item(h, group, Role::menu).rect.center());
        frames(3);
    }
};

TEST(CatalogBrowser, FlatIndexLabelAndChoices) {
    BrowserFixture f;
    f.row.groups = two_groups();
    f.row.has_current = true;
    // Six entries precede the second group, so 7 - 6 = 1 selects "d1", which is also the button's
    // label.
    f.row.index = 7;
    f.row.id_text = "osc:1#0";
    f.row.fallback = "Choose…";
    f.open_group("d1", "Digital");
    EXPECT_TRUE(item(f.h, "d1", Role::menu_item).state.selected);
    // A description shows as a hover tip over its entry.
    f.h.move_to(item(f.h, "d1", Role::menu_item).rect.center());
    f.frames(2);
    f.h.click(item(f.h, "d1", Role::menu_item).rect.center(), f.build);
    f.frame();
    // Choosing an entry closes the submenu and the menu above it.
    EXPECT_EQ(open_popups(f.h), 0);
    EXPECT_TRUE(f.actions.empty());  // the current entry again
    f.open_group("d1", "Basic");
    f.h.click(item(f.h, "b0", Role::menu_item).rect.center(), f.build);
    f.frame();
    EXPECT_EQ(f.actions, (std::vector<RowAction>{RowAction::choose(0)}));
    // With a current entry the arrows step.
    f.h.click(item(f.h, "\u25C0", Role::button).rect.center(), f.build);
    f.h.click(item(f.h, "\u25B6", Role::button).rect.center(), f.build);
    EXPECT_EQ(f.actions.size(), 3u);
    EXPECT_EQ(f.actions[1], RowAction::step(false));
    EXPECT_EQ(f.actions[2], RowAction::step(true));
}

TEST(CatalogBrowser, FallbackWithoutCurrentEntry) {
    for (const std::uint64_t index : {std::uint64_t{0}, std::uint64_t{11}}) {
        BrowserFixture f;
        f.row.groups = two_groups();
        // Index 0 runs with the flag off, 11 with the flag on but beyond the last index, 10.
        f.row.has_current = index != 0;  // 11 is past the end: no current entry either
        f.row.index = index;
        f.row.fallback = "Choose…";
        f.row.width = 200;
        f.frame();
        const gui::ItemRecord button = item(f.h, "Choose…", Role::button);
        EXPECT_GE(button.rect.width(), 110);
        f.h.click(item(f.h, "\u25C0", Role::button).rect.center(), f.build);
        f.h.click(item(f.h, "\u25B6", Role::button).rect.center(), f.build);
        // There is no position to step from, so the arrows choose outright: back takes the last
        // entry, 11 - 1 = 10, and forward the first.
        EXPECT_EQ(f.actions, (std::vector<RowAction>{RowAction::choose(10), RowAction::choose(0)}));
    }
    BrowserFixture empty;
    empty.frame();
    empty.h.click(item(empty.h, "\u25C0", Role::button).rect.center(), empty.build);
    // With no groups there is no last entry, and back reports 0 instead of wrapping below zero.
    EXPECT_EQ(empty.actions, (std::vector<RowAction>{RowAction::choose(0)}));
}

TEST(CatalogBrowser, MenuFollowsTheIdTextAcrossFrames) {
    BrowserFixture f;
    f.row.groups = two_groups();
    f.row.id_text = "a";
    f.row.fallback = "none";
    f.frame();
    f.h.click(item(f.h, "none", Role::button).rect.center(), f.build);
    f.frames(3);
    // Checked first so that the 0 below shows a menu that closed, not one that never opened.
    EXPECT_EQ(open_popups(f.h), 1);
    f.row.id_text = "b";  // another row now: its menu is closed
    f.frames(2);
    EXPECT_EQ(open_popups(f.h), 0);
}

TEST(CatalogBrowser, RealCatalogueGroups) {
    BrowserFixture f;
    std::uint64_t total = 0;
    for (const auto& [category, presets] : wavetable::presets_by_category()) {
        CatalogGroup g{std::string(wavetable::category_label(category)), {}};
        for (const auto* p : presets) g.entries.push_back({std::string(p->name), std::string(p->character)});
        total += g.entries.size();
        f.row.groups.push_back(std::move(g));
    }
    ASSERT_EQ(f.row.groups.size(), 5u);
    // Refers into the groups vector, so no group may be added after this point.
    const CatalogGroup& last_group = f.row.groups.back();
    ASSERT_FALSE(last_group.entries.empty());
    f.row.has_current = true;
    f.row.index = total - 1;
    f.open_group(last_group.entries.back().name, last_group.name);
    f.h.click(item(f.h, last_group.entries.front().name, Role::menu_item).rect.center(), f.build);
    f.frame();
    // The flat index of a group's first entry is the number of entries before it, here the total
    // less the last group's own size.
    EXPECT_EQ(f.actions, (std::vector<RowAction>{RowAction::choose(total - last_group.entries.size())}));
}

}  // namespace
}  // namespace kivel::widgets

namespace kivel::widgets {
namespace {

// Passes when every frame succeeds; the rows' results are ignored. The indices 3 and 5 also point
// past lists that have no entries.
TEST(Rows, DegenerateWidthsAndEmptyInputsRunClean) {
    auto h = test::harness();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const float w : {0.0f, nan, -50.0f, std::numeric_limits<float>::infinity()}) {
        ASSERT_TRUE(h.frame(gui::in_panel([&] {
            picker_row(h.context(), gui::WidgetId(1), {{}, "", 3, kPal, w});
            stepper_row(h.context(), gui::WidgetId(2), {"", kPal, w});
            grouped_dropdown_row(h.context(), gui::WidgetId(3), {true, 5, {{"", {}}}, "", "", kPal, w});
        })).has_value());
    }
}

}  // namespace
}  // namespace kivel::widgets
