#pragma once
// Shared by the widget tests: a headless harness at scale 1 and the recorded shapes by kind.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "kivel/gui/harness.hpp"
#include "kivel/gui/test_support.hpp"

namespace kivel::widgets::test {

inline gui::Harness harness(gui::Vec2 size = {400, 400}) { return gui::test::harness(size); }

using gui::test::shapes_of;

// One frame painting into a fixed rectangle with a painter over the panel.
inline void paint_frame(gui::Harness& h, const std::function<void(gui::Painter&)>& paint) {
    ASSERT_TRUE(h.frame(gui::in_panel([&] {
                     gui::Painter p = h.context().painter();
                     paint(p);
                 })).has_value());
}

}  // namespace kivel::widgets::test
