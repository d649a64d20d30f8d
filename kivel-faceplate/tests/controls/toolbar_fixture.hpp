#pragma once
// Shared by the header, preset, navigation and read-out tests: a headless harness drawing one
// control per frame into a panel, the actions it appended, and clicks and typing by item label.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "kivel/design/view_action.hpp"
#include "kivel/gui/harness.hpp"

namespace kivel::faceplate::test {

struct ControlFixture : ::testing::Test {
    gui::Harness h = std::move(*gui::Harness::create(1.0f, {800, 500}));
    // The control under test: draws into the panel, appending to the queue.
    std::function<void(std::vector<design::ViewAction>&)> draw;
    std::vector<design::ViewAction> actions;  // appended by the last frame

    gui::GuiContext& ctx() { return h.context(); }
    void frame() {
        actions.clear();
        ASSERT_TRUE(h.frame(gui::in_panel([&] { draw(actions); })).has_value());
        after_frame();
    }
    // What the view would do with the frame's actions.
    virtual void after_frame() {}
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    const gui::ItemRecord* item(std::string_view label, std::optional<gui::Role> role = std::nullopt) {
        return gui::find_item(ctx().items(), label, role);
    }
    // Press and release on the item's centre in two frames; the actions of both frames.
    // A frame first, so a popup that has just appeared is in its place.
    std::vector<design::ViewAction> click(std::string_view label, std::optional<gui::Role> role = std::nullopt) {
        frame();
        const gui::ItemRecord* it = item(label, role);
        EXPECT_NE(it, nullptr) << label;
        if (it == nullptr) return {};
        return click_at(it->rect.center());
    }
    std::vector<design::ViewAction> click_at(gui::Vec2 p) {
        std::vector<design::ViewAction> all;
        h.move_to(p);
        frame();
        h.set_button(0, true);
        frame();
        all.insert(all.end(), actions.begin(), actions.end());
        h.set_button(0, false);
        frame();
        all.insert(all.end(), actions.begin(), actions.end());
        return all;
    }
    // Characters typed into the focused text box, one frame.
    std::vector<design::ViewAction> type(std::u32string_view text) {
        h.input().characters.assign(text.begin(), text.end());
        frame();
        return actions;
    }
    // A key held for one frame, then released.
    std::vector<design::ViewAction> press_key(int key) {
        h.input().keys_down = {key};
        frame();
        std::vector<design::ViewAction> all = actions;
        h.input().keys_down.clear();
        frame();
        all.insert(all.end(), actions.begin(), actions.end());
        return all;
    }
};

// The actions as short texts, so a sequence compares in one line.
inline std::string describe(const design::ViewAction& a) {
    namespace face = design::face;
    namespace view = design::view;
    if (const auto* f = std::get_if<design::FaceAction>(&a)) {
        if (std::holds_alternative<face::NewPatch>(*f)) return "NewPatch";
        if (std::holds_alternative<face::Undo>(*f)) return "Undo";
        if (std::holds_alternative<face::Redo>(*f)) return "Redo";
        if (const auto* l = std::get_if<face::LoadPreset>(f)) return "LoadPreset " + l->name;
        if (const auto* s = std::get_if<face::SavePreset>(f)) return "SavePreset " + s->name;
        if (const auto* d = std::get_if<face::SetDiagnostics>(f)) return d->enabled ? "Diag on" : "Diag off";
        return "face action " + std::to_string(f->index());
    }
    if (const auto* s = std::get_if<view::SetSaveName>(&a)) return "SaveName " + s->text;
    if (const auto* s = std::get_if<view::SetPresetLabel>(&a)) return "Label " + s->text;
    if (const auto* s = std::get_if<view::SetPresetQuery>(&a)) return "Query " + s->text;
    if (const auto* s = std::get_if<view::SelectMode>(&a)) return "Mode " + std::to_string(static_cast<int>(s->mode));
    if (std::holds_alternative<view::CloseRoutingDetail>(a)) return "CloseRoutingDetail";
    return "view action " + std::to_string(a.index());
}

inline std::vector<std::string> describe(const std::vector<design::ViewAction>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(describe(a));
    return out;
}

using Texts = std::vector<std::string>;

}  // namespace kivel::faceplate::test

#include "kivel/faceplate/controls/header.hpp"

namespace kivel::faceplate::test {

// Both header clusters, with the view's texts updated from the view actions after every frame
// as the view does; the diagnostics switch and the presets are the plug-in's (the test's).
struct HeaderFixture : ControlFixture {
    HeaderState presets;
    HeaderState history = [] {
        HeaderState s;
        s.history_cluster = true;
        return s;
    }();
    gui::Rect preset_cell{{10, 10}, {250, 40}};
    gui::Rect history_cell{{300, 10}, {460, 40}};

    HeaderFixture() {
        draw = [this](std::vector<design::ViewAction>& q) {
            header_toolbar(presets, ctx(), gui::WidgetId::named("face"), preset_cell, q);
            header_toolbar(history, ctx(), gui::WidgetId::named("face"), history_cell, q);
        };
    }
    void after_frame() override {
        for (const auto& a : actions) {
            if (const auto* s = std::get_if<design::view::SetSaveName>(&a)) presets.save_name = s->text;
            if (const auto* s = std::get_if<design::view::SetPresetLabel>(&a)) presets.preset_label = s->text;
            if (const auto* s = std::get_if<design::view::SetPresetQuery>(&a)) presets.preset_query = s->text;
        }
    }
    void set_presets(std::vector<std::string> names) { presets.preset_names = std::move(names); }
};

}  // namespace kivel::faceplate::test
