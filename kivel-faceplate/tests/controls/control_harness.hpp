#pragma once
// Shared by the control tests: a headless harness at scale 1 whose frames paint one control into
// a fixed rectangle of a panel and collect the actions it appends, and the recorded shapes and
// items the tests look at.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/design/view_action.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate::test {

using PaintFn = std::function<void(gui::GuiContext&, gui::WidgetId, const widgets::Theme&,
                                   std::vector<design::ViewAction>&)>;

struct ControlHarness {
    mutable gui::Harness h = std::move(*gui::Harness::create(1.0f, {900, 600}));
    widgets::Theme theme;
    std::vector<design::ViewAction> actions;  // every frame's, in order
    PaintFn paint;
    gui::WidgetId area = gui::WidgetId::named("face");

    std::function<void()> build() {
        return gui::in_panel([this] { paint(h.context(), area, theme, actions); });
    }
    void frame() { ASSERT_TRUE(h.frame(build()).has_value()); }
    void click(gui::Vec2 p) { h.click(p, build()); }
    void drag(gui::Vec2 from, gui::Vec2 to, int steps = 10) { h.drag(from, to, steps, build()); }

    // The face actions of the given kind, in queue order.
    template <class A>
    [[nodiscard]] std::vector<A> sent() const {
        std::vector<A> out;
        for (const auto& a : actions) {
            if (const auto* f = std::get_if<design::FaceAction>(&a)) {
                if (const A* x = std::get_if<A>(f)) out.push_back(*x);
            }
        }
        return out;
    }

    [[nodiscard]] const gui::ItemRecord* item(std::string_view label,
                                              std::optional<gui::Role> role = std::nullopt) const {
        return gui::find_item(h.context().items(), label, role);
    }
    [[nodiscard]] gui::Vec2 centre_of(std::string_view label, std::optional<gui::Role> role = std::nullopt) const {
        const gui::ItemRecord* it = item(label, role);
        EXPECT_NE(it, nullptr) << "no item " << label;
        return it ? it->rect.center() : gui::Vec2{-100, -100};
    }

    template <class S>
    [[nodiscard]] std::vector<S> shapes() const {
        std::vector<S> out;
        for (const auto& rec : h.context().shapes()) {
            if (const S* s = std::get_if<S>(&rec.shape)) out.push_back(*s);
        }
        return out;
    }
    // The recorded text shapes' strings, in order.
    [[nodiscard]] std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& t : shapes<gui::shape::Text>()) out.push_back(t.text);
        return out;
    }
    [[nodiscard]] std::optional<gui::shape::Text> text(std::string_view s) const {
        for (const auto& t : shapes<gui::shape::Text>()) {
            if (t.text == s) return t;
        }
        return std::nullopt;
    }
};

}  // namespace kivel::faceplate::test
