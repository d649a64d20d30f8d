// The header toolbar: its buttons, the picker's actions and the save popup's name, read from the
// queue in order.
#include <gtest/gtest.h>

#include "kivel/test_support/skip.hpp"

#include <imgui.h>

#include <cstdlib>

#include "toolbar_fixture.hpp"
#include "control_golden.hpp"
#include "x11_editor.hpp"  // last: Xlib's macros

namespace kivel::faceplate {
namespace {

using test::describe;
using test::Texts;

struct Header : test::HeaderFixture {
    // Opens the picker and clicks the row of `name`.
    Texts pick(std::string_view name) {
        const std::string shown = presets.preset_label.empty() ? "(load\u2026)" : presets.preset_label;
        Texts all = describe(click(shown, gui::Role::combo));
        EXPECT_NE(item(name, gui::Role::selectable), nullptr) << name;
        const Texts more = describe(click(name, gui::Role::selectable));
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }
};

TEST_F(Header, SizesOfTheTwoClusters) {
    EXPECT_EQ(header_toolbar_size(presets), (gui::Vec2{240, 30}));
    EXPECT_EQ(header_toolbar_size(history), (gui::Vec2{160, 30}));
}

TEST_F(Header, NewClearsTheLabelThenTheSaveNameBeforeTheNewPatch) {
    frame();
    EXPECT_EQ(describe(click("New", gui::Role::button)), Texts{"NewPatch"});

    presets.preset_label = "Lead";
    presets.save_name = "Keys";
    EXPECT_EQ(describe(click("New", gui::Role::button)), (Texts{"Label ", "SaveName ", "NewPatch"}));
    // The picker shows "(load…)" again.
    frame();
    EXPECT_NE(item("(load\u2026)", gui::Role::combo), nullptr);
}

TEST_F(Header, APickLoadsAndRepickingTheLabelLoadsAgain) {
    set_presets({"Warm PAD 2", "Lead", "Bass"});
    frame();
    EXPECT_EQ(pick("Lead"), (Texts{"Label Lead", "LoadPreset Lead"}));
    frames(2);
    EXPECT_EQ(item("Lead", gui::Role::selectable), nullptr);  // the picker closed
    ASSERT_NE(item("Lead", gui::Role::combo), nullptr);

    // Open again: the label's row is selected, and picking it loads it again.
    click("Lead", gui::Role::combo);
    ASSERT_NE(item("Lead", gui::Role::selectable), nullptr);
    EXPECT_TRUE(item("Lead", gui::Role::selectable)->state.selected);
    EXPECT_FALSE(item("Bass", gui::Role::selectable)->state.selected);
    EXPECT_EQ(describe(click("Lead", gui::Role::selectable)), (Texts{"Label Lead", "LoadPreset Lead"}));
}

TEST_F(Header, TypedQueriesAppendOncePerChangedFrameAndEnterPicksAfterTheQuery) {
    set_presets({"Warm PAD 2", "Lead", "Pad Lead"});
    frame();
    click("(load\u2026)", gui::Role::combo);
    click("Search presets", gui::Role::text_input);
    EXPECT_EQ(describe(type(U"pa")), Texts{"Query pa"});
    EXPECT_EQ(describe(actions), Texts{"Query pa"});
    frame();
    EXPECT_TRUE(actions.empty());  // no change, no action
    EXPECT_EQ(item("Lead", gui::Role::selectable), nullptr);
    ASSERT_NE(item("Pad Lead", gui::Role::selectable), nullptr);

    // Typing and Enter in one frame: the query first, then the label and the load of the first
    // visible name.
    h.input().keys_down = {ImGuiKey_Enter};
    EXPECT_EQ(describe(type(U"d ")), (Texts{"Query pad ", "Label Warm PAD 2", "LoadPreset Warm PAD 2"}));
    h.input().keys_down.clear();
    frame();
    EXPECT_EQ(item("Pad Lead", gui::Role::selectable), nullptr);  // closed by the pick
    // The search text stays for the next time.
    EXPECT_EQ(presets.preset_query, "pad ");
}

TEST_F(Header, EnterWithNoMatchPicksNothingAndKeepsThePickerOpen) {
    set_presets({"Lead"});
    frame();
    click("(load\u2026)", gui::Role::combo);
    click("Search presets", gui::Role::text_input);
    type(U"zz");
    EXPECT_EQ(describe(press_key(ImGuiKey_Enter)), Texts{});
    ASSERT_NE(item("No matching presets.", gui::Role::label), nullptr);
    EXPECT_NE(item("Search presets", gui::Role::text_input), nullptr);
}

TEST_F(Header, UndoRedoAndDiagSendTheOppositeOfThePluginsState) {
    frame();
    EXPECT_EQ(describe(click("Undo", gui::Role::button)), Texts{"Undo"});
    EXPECT_EQ(describe(click("Redo", gui::Role::button)), Texts{"Redo"});
    EXPECT_EQ(describe(click("Diag", gui::Role::checkbox)), Texts{"Diag on"});
    // The plug-in has not switched yet: the box shows its state, and a click asks again.
    frame();
    EXPECT_FALSE(item("Diag", gui::Role::checkbox)->state.checked);
    history.diagnostics = true;
    frame();
    EXPECT_TRUE(item("Diag", gui::Role::checkbox)->state.checked);
    EXPECT_EQ(describe(click("Diag", gui::Role::checkbox)), Texts{"Diag off"});
}

TEST_F(Header, TheSaveButtonTogglesItsPopupAndCancelKeepsAnEditedName) {
    frame();
    click("Save\u2026", gui::Role::button);
    ASSERT_NE(item("Preset name", gui::Role::text_input), nullptr);
    frame();
    EXPECT_NE(item("Preset name", gui::Role::text_input), nullptr);  // stays open
    click("Save\u2026", gui::Role::button);
    frame();
    EXPECT_EQ(item("Preset name", gui::Role::text_input), nullptr);

    click("Save\u2026", gui::Role::button);
    click("Preset name", gui::Role::text_input);
    EXPECT_EQ(describe(type(U"Pad")), Texts{"SaveName Pad"});
    EXPECT_EQ(describe(click("Cancel", gui::Role::button)), Texts{});
    frame();
    EXPECT_EQ(item("Preset name", gui::Role::text_input), nullptr);
    EXPECT_EQ(presets.save_name, "Pad");
    // Open again: the typed name is still there.
    click("Save\u2026", gui::Role::button);
    EXPECT_EQ(item("Preset name", gui::Role::text_input)->value, "Pad");
}

TEST_F(Header, EnterInTheNameBoxSavesBeforeTheNameChangeOfTheSameFrame) {
    frame();
    click("Save\u2026", gui::Role::button);
    click("Preset name", gui::Role::text_input);
    h.input().keys_down = {ImGuiKey_Enter};
    EXPECT_EQ(describe(type(U"  Lead  ")), (Texts{"SavePreset Lead", "SaveName   Lead  "}));
    h.input().keys_down.clear();
    frame();
    EXPECT_EQ(item("Preset name", gui::Role::text_input), nullptr);  // saved: closed
    EXPECT_EQ(presets.save_name, "  Lead  ");                        // a save keeps the name
}

TEST_F(Header, AnEmptyOrNonFiniteCellDrawsNothing) {
    preset_cell = {{10, 10}, {10, 40}};
    history_cell = {{0, 0}, {NAN, 30}};
    frame();
    EXPECT_EQ(item("New"), nullptr);
    EXPECT_EQ(item("Undo"), nullptr);
}

// Under a real X server the wrapped actions reach the host in queue order and the view's texts
// change after the face.
TEST(HeaderX11, ClicksReachARecordingHostInQueueOrder) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    test::X11Editor editor;
    ASSERT_TRUE(editor.open());
    struct Host final : design::FaceplateHost {
        Texts dispatched;
        design::FaceSnapshot snapshot() override {
            design::FaceSnapshot s;
            s.presets = {"Lead"};
            return s;
        }
        void dispatch(design::FaceAction a) override { dispatched.push_back(describe(design::ViewAction{a})); }
        void sync_host_params() override {}
    };
    auto host = std::make_shared<Host>();
    FaceplateViewState state(host);
    state.preset_label = "Lead";
    state.save_name = "Keys";
    std::vector<gui::ItemRecord> items;
    ViewServices services = default_view_services();
    services.show_face = [&](gui::GuiContext& c, const design::FaceSnapshot& snap, float, const FaceplateViewState& s) {
        std::vector<design::ViewAction> q;
        HeaderState presets{s.save_name, snap.presets, s.preset_label, s.preset_query, snap.diagnostics, false};
        HeaderState history{s.save_name, snap.presets, s.preset_label, s.preset_query, snap.diagnostics, true};
        header_toolbar(presets, c, gui::WidgetId::named("face"), {{c.points(10), c.points(10)}, {c.points(250), c.points(40)}}, q);
        header_toolbar(history, c, gui::WidgetId::named("face"), {{c.points(300), c.points(10)}, {c.points(460), c.points(40)}}, q);
        return q;
    };
    editor.frames(state, services, 3);
    const auto centre = [&](std::string_view label) {
        const gui::ItemRecord* it = gui::find_item(editor.window->context().items(), label, gui::Role::button);
        EXPECT_NE(it, nullptr) << label;
        return it ? it->rect.center() : gui::Vec2{};
    };
    for (const char* button : {"Undo", "New", "Redo"}) {
        const std::size_t before = host->dispatched.size();
        // A busy shared server may drop a click: try again until this one arrived.
        for (int attempt = 0; attempt < 5 && host->dispatched.size() == before; ++attempt) {
            editor.click(centre(button), state, services);
        }
    }
    EXPECT_EQ(host->dispatched, (Texts{"Undo", "NewPatch", "Redo"}));
    EXPECT_EQ(state.preset_label, "");
    EXPECT_EQ(state.save_name, "");
}

TEST_F(Header, GoldenImage) {
    set_presets({"Lead"});
    presets.preset_label = "Lead";
    history.diagnostics = true;
    test::expect_golden(h, "header_toolbar", {470, 50}, [&](const widgets::Theme&) { frames(2); });
}

TEST_F(Header, AsPrimitivesOverTheirOwnCopies) {
    HeaderToolbarItem cluster(history);
    const design::GuiArea area{ctx(), gui::WidgetId::named("face")};
    EXPECT_EQ(cluster.measure(area, design::Theme{}), (gui::Vec2{160, 30}));
    EXPECT_EQ(HeaderToolbarItem(presets).measure(area, design::Theme{}), (gui::Vec2{240, 30}));
    history.diagnostics = true;  // the item keeps the copy it was made with
    draw = [&](std::vector<design::ViewAction>& q) { cluster.paint(area, design::Theme{}, history_cell, q); };
    EXPECT_EQ(describe(click("Diag", gui::Role::checkbox)), Texts{"Diag on"});
}

}  // namespace
}  // namespace kivel::faceplate
