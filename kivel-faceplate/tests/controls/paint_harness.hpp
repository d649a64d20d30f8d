#pragma once
// A headless harness that paints one primitive per frame into a fixed rectangle of a panel and
// collects the actions it appends, frame by frame.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/design/primitive.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate::test {

struct PaintHarness {
    gui::Harness h = std::move(*gui::Harness::create(1.0f, {600, 400}));
    design::Theme theme;
    design::ActionQueue actions;  // every frame's, in order
    std::optional<gui::Rect> clip;  // the area's clip, when narrower than the panel
    // Builds the primitive anew for each frame, as the face does.
    std::function<void(const design::GuiArea&, design::ActionQueue&)> paint;

    std::function<void()> build() {
        return gui::in_panel([this] {
            const design::GuiArea area{h.context(), gui::WidgetId::named("test-area")};
            if (clip) {
                gui::ClipScope scope(*clip);
                paint(area, actions);
            } else {
                paint(area, actions);
            }
        });
    }
    void frame() { ASSERT_TRUE(h.frame(build()).has_value()); }
    // The pointer first rests over the point for a frame, as a user's would: ImGui finds the
    // hovered window from the frame before.
    void hover(gui::Vec2 p) {
        h.move_to(p);
        frame();
    }
    void click(gui::Vec2 p) {
        hover(p);
        h.click(p, build());
    }
    // Two clicks after a rest longer than ImGui's double-click time, so they count as a pair of
    // their own and not as the third and fourth of a run.
    void double_click(gui::Vec2 p) {
        h.move_to(p);
        for (int i = 0; i < 30; ++i) frame();
        click(p);
        click(p);
    }
    void drag(gui::Vec2 from, gui::Vec2 to, int steps = 4) {
        hover(from);
        h.drag(from, to, steps, build());
    }

    [[nodiscard]] const std::vector<gui::ItemRecord>& items() { return h.context().items(); }
    [[nodiscard]] const gui::ItemRecord* item(std::string_view label) { return gui::find_item(items(), label); }

    template <class S>
    [[nodiscard]] std::vector<S> shapes() {
        std::vector<S> out;
        for (const auto& rec : h.context().shapes()) {
            if (const S* s = std::get_if<S>(&rec.shape)) out.push_back(*s);
        }
        return out;
    }
    // The recorded text shape with this text, if any.
    [[nodiscard]] std::optional<gui::shape::Text> text(std::string_view t) {
        for (const auto& s : shapes<gui::shape::Text>()) {
            if (s.text == t) return s;
        }
        return std::nullopt;
    }
    // The plug-in action of type A at `i`, or null.
    template <class A>
    [[nodiscard]] const A* face_action(std::size_t i) const {
        if (i >= actions.size()) return nullptr;
        const auto* f = std::get_if<design::FaceAction>(&actions[i]);
        return f ? std::get_if<A>(f) : nullptr;
    }
};

}  // namespace kivel::faceplate::test
