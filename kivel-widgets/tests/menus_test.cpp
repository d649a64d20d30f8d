/*
 * Runs dropdowns, popup menus, submenus and hover tips in a 400 by 400 harness and checks them
 * from three sides: the item records the widgets leave, the depth of ImGui's popup stack and the
 * vertices it draws. A test runs a frame so that the items exist, looks one up by label and role
 * to get its rectangle, clicks or hovers there, and runs further frames before it checks the
 * outcome. The build closures are run again for each frame and keep their state in variables they
 * capture, such as the selection.
 */
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <stdexcept>

#include "kivel/gui/harness.hpp"
#include "kivel/widgets/menus.hpp"

namespace kivel::widgets {
namespace {

using gui::Role;

gui::Harness harness() {
    auto h = gui::Harness::create(1.0f, {400, 400});
    EXPECT_TRUE(h.has_value());
    return std::move(*h);
}

// ImGui's functions act on one global current context, and a test may hold several harnesses, so
// this harness's context has to be selected before the stack is read.
int open_popups(gui::Harness& h) {
    gui::CurrentContext c(h.context());
    return ImGui::GetCurrentContext()->OpenPopupStack.Size;
}

// Returns a reference into the harness's own records, so callers read the rectangle or state from
// it before they run more frames.
const gui::ItemRecord& item(gui::Harness& h, std::string_view label, Role role) {
    const gui::ItemRecord* found = gui::find_item(h.context().items(), label, role);
    // Throws because gtest's ASSERT macros need a void function; the exception fails the running
    // test instead of letting it dereference null.
    if (found == nullptr) throw std::runtime_error("no item " + std::string(label));
    return *found;
}

// One dropdown over `items`; what the rows reported each frame.
struct DropdownFixture {
    gui::Harness h = harness();
    std::vector<std::string> items;
    std::size_t selection = 0;
    int changes = 0;
    std::function<void()> build = gui::in_panel([this] {
        // A selection beyond the list has no text to show; `open` uses the same fallback label, so
        // it still finds the combo.
        dropdown(h.context(), gui::WidgetId::named("area"), "picker", selection < items.size() ? items[selection] : "",
                 [this] {
                     // The list may return no result, so that is tested before `changed` is read.
                     if (auto r = dropdown_item_list(h.context(), items, selection); r && r->changed) ++changes;
                 });
    });
    // The first frame creates the combo's record, which the click needs for its position; the
    // stack depth of 1 then confirms that the list is open.
    void open() {
        ASSERT_TRUE(h.frame(build).has_value());
        h.click(item(h, selection < items.size() ? items[selection] : "", Role::combo).rect.center(), build);
        ASSERT_TRUE(h.frame(build).has_value());
        ASSERT_EQ(open_popups(h), 1);
    }
};

TEST(Dropdown, ItemListCases) {
    const struct {
        std::vector<std::string> items;
        std::size_t selection;
        int click;  // row to click, -1 a click outside
        std::size_t want_selection;
        int want_changes;
    } cases[] = {
        {{"Saw", "Square", "Sine"}, 1, 2, 2, 1},
        {{"Saw", "Square", "Sine"}, 1, 1, 1, 0},   // the selected row: nothing changes
        {{"Saw", "Square", "Sine"}, 1, -1, 1, 0},  // outside
        {{"Saw", "Square", "Sine"}, 7, 0, 0, 1},   // beyond the list: no row selected, any pick counts
        {{}, 0, -1, 0, 0},
    };
    for (const auto& c : cases) {
        DropdownFixture f;
        f.items = c.items;
        f.selection = c.selection;
        f.open();
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            // With the selection at 7 no index matches, so every row is expected to be unselected.
            EXPECT_EQ(item(f.h, c.items[i], Role::selectable).state.selected, i == c.selection);
        }
        // The cast is reached only for a row index of 0 or more; -1 takes the corner of the
        // screen, away from the list.
        const gui::Vec2 at = c.click >= 0 ? item(f.h, c.items[static_cast<std::size_t>(c.click)], Role::selectable).rect.center()
                                          : gui::Vec2{390, 390};
        f.h.click(at, f.build);
        ASSERT_TRUE(f.h.frame(f.build).has_value());
        EXPECT_EQ(f.selection, c.want_selection);
        EXPECT_EQ(f.changes, c.want_changes);
        // The list closes after each of these clicks, also when the selected row was picked and
        // nothing changed.
        EXPECT_EQ(open_popups(f.h), 0);
    }
}

TEST(Dropdown, TextsShowAsGivenAndTwoSaltsOpenApart) {
    gui::Harness h = harness();
    // In ImGui's own labels "##" and what follows it are hidden and serve only the id, so this
    // text would lose its end if it were passed on as a plain label.
    const std::vector<std::string> a = {"one##two", "b"};
    const std::vector<std::string> b = {"x", "y"};
    std::size_t sa = 0, sb = 0;
    const auto build = gui::in_panel([&] {
        // Both dropdowns have the same parent id and differ only in the salt; if the salt were
        // ignored, opening one would expand the other too.
        dropdown_list(h.context(), gui::WidgetId::named("area"), "left", a, sa);
        dropdown_list(h.context(), gui::WidgetId::named("area"), "right", b, sb);
    });
    ASSERT_TRUE(h.frame(build).has_value());
    h.click(item(h, "x", Role::combo).rect.center(), build);
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_TRUE(item(h, "x", Role::combo).state.expanded);
    EXPECT_FALSE(item(h, "one##two", Role::combo).state.expanded);
    // The "##" text is drawn whole: the combo's frame holds more glyph quads than "one" alone.
    h.click(item(h, "x", Role::combo).rect.center() + gui::Vec2{0, 200}, build);
    ASSERT_TRUE(h.frame(build).has_value());
    // Each text gets a fresh harness and a single frame, so the two vertex counts differ by the
    // text alone.
    const auto vertices = [&](std::vector<std::string> texts) {
        gui::Harness g = harness();
        std::size_t s = 0;
        EXPECT_TRUE(g.frame(gui::in_panel([&] { dropdown_list(g.context(), gui::WidgetId::named("a"), "p", texts, s); })));
        gui::CurrentContext c(g.context());
        return ImGui::GetDrawData()->TotalVtxCount;
    };
    EXPECT_EQ(vertices({"one##two"}) - vertices({"one"}), 5 * 4);  // five more glyphs, four vertices each
}

// A choice too long for the frame ends in an ellipsis inside the frame's padding: no glyph of it
// reaches on towards the arrow, where a plain cut would leave half a letter.
TEST(Dropdown, ALongChoiceEndsInAnEllipsis) {
    gui::Harness h = harness();
    std::vector<std::string> texts{"Envelope Follower"};
    std::size_t s = 0;
    ASSERT_TRUE(h.frame(gui::in_panel([&] {
        ImGui::SetNextItemWidth(80.0f);
        dropdown_list(h.context(), gui::WidgetId::named("a"), "p", texts, s);
    })));
    const gui::Rect combo = item(h, "Envelope Follower", Role::combo).rect;
    gui::CurrentContext c(h.context());
    // The arrow takes a square as wide as the frame is high at the right end.
    const float arrow = combo.max.x - combo.height();
    const float text_end = arrow - ImGui::GetStyle().FramePadding.x;
    const ImU32 text = ImGui::GetColorU32(ImGuiCol_Text);
    // Starts at the left edge, so if no text vertex is found the first check below fails.
    float right = combo.min.x;
    const ImDrawData* data = ImGui::GetDrawData();
    for (int i = 0; i < data->CmdListsCount; ++i) {
        for (const ImDrawVert& v : data->CmdLists[i]->VtxBuffer) {
            // ImGui draws the combo's arrow in the text colour as well, so the bound on x is
            // needed to keep it out of the measurement.
            if (v.col == text && v.pos.y >= combo.min.y && v.pos.y <= combo.max.y && v.pos.x < arrow) right = std::max(right, v.pos.x);
        }
    }
    EXPECT_GT(right, combo.min.x + 40.0f);  // the kept part and the ellipsis are drawn
    EXPECT_LE(right, text_end + 0.5f);
}

TEST(PopupMenu, SubmenuStaysOpenWithinItsMenuAndIsGoneAfterReopening) {
    gui::Harness h = harness();
    int picked = 0;
    const gui::WidgetId anchor_id = gui::WidgetId::named("browser");
    const auto build = gui::in_panel([&] {
        const gui::Response anchor = h.context().allocate({120, 24}, anchor_id, gui::Sense::click);
        // Recorded by hand so that `item` can find the anchor by its label.
        h.context().record_item(gui::ItemRecord{anchor_id, "anchor", Role::button, anchor.rect, {}, {}});
        popup_menu(h.context(), anchor, [&] {
            if (menu_entry(h.context(), "Init")) picked = 1;
            submenu(h.context(), "Basic", [&] {
                if (menu_entry(h.context(), "Saw")) picked = 2;
            });
        });
    });
    ASSERT_TRUE(h.frame(build).has_value());
    const gui::Vec2 anchor = item(h, "anchor", Role::button).rect.center();
    h.click(anchor, build);
    ASSERT_TRUE(h.frame(build).has_value());
    ASSERT_EQ(open_popups(h), 1);
    h.move_to(item(h, "Basic", Role::menu).rect.center());
    // Hovering alone has to open the submenu, so the pointer rests on the entry for a few frames
    // without a click.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.frame(build).has_value());
    // The menu and its submenu each hold one entry on the popup stack.
    EXPECT_EQ(open_popups(h), 2);
    EXPECT_TRUE(item(h, "Basic", Role::menu).state.expanded);
    // A click inside the submenu's own area is not outside the menu.
    const gui::ItemRecord& saw = item(h, "Saw", Role::menu_item);
    h.click(saw.rect.center(), build);
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_EQ(picked, 2);
    EXPECT_EQ(open_popups(h), 0);  // a plain entry closes the whole menu

    h.click(anchor, build);
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_EQ(open_popups(h), 1);
    // The reopened menu starts with its submenu closed: the earlier expansion is not remembered.
    EXPECT_FALSE(item(h, "Basic", Role::menu).state.expanded);
    h.click({390, 390}, build);  // outside
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_EQ(open_popups(h), 0);
}

TEST(HoverTip, ShowsOnlyWhileHovered) {
    gui::Harness h = harness();
    bool shown = false;
    const auto build = gui::in_panel([&] {
        // Cleared on each run, so after several frames `shown` tells about the latest one only.
        shown = false;
        const gui::Response r = h.context().allocate({50, 50}, gui::WidgetId::named("w"), gui::Sense::hover);
        hover_tip(r, [&] {
            shown = true;
            ImGui::TextUnformatted("tip");
        });
    });
    h.move_to({300, 300});
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_FALSE(shown);
    h.move_to({20, 20});
    ASSERT_TRUE(h.frame(build).has_value());
    // The tip is given a second frame under the resting pointer before it has to be visible.
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_TRUE(shown);
}

}  // namespace
}  // namespace kivel::widgets
