#pragma once
// Shared by the widget tests: a headless harness at scale 1 and the recorded shapes by kind.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "kivel/gui/harness.hpp"

namespace kivel::widgets::test {

inline gui::Harness harness(gui::Vec2 size = {400, 400}) {
    auto h = gui::Harness::create(1.0f, size);
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    return std::move(*h);
}

template <class S>
std::vector<S> shapes_of(const gui::GuiContext& context) {
    std::vector<S> out;
    for (const auto& rec : context.shapes()) {
        if (const S* s = std::get_if<S>(&rec.shape)) out.push_back(*s);
    }
    return out;
}

// One frame painting into a fixed rectangle with a painter over the panel.
inline void paint_frame(gui::Harness& h, const std::function<void(gui::Painter&)>& paint) {
    ASSERT_TRUE(h.frame(gui::in_panel([&] {
                     gui::Painter p = h.context().painter();
                     paint(p);
                 })).has_value());
}

}  // namespace kivel::widgets::test
