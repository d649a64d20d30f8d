#pragma once
// Shared by the tests of every component that paints through kivel-gui: a headless harness at
// scale 1 (a failed start is a test failure) and the frame's recorded shapes of one kind.

#include <gtest/gtest.h>

#include <utility>
#include <variant>
#include <vector>

#include "kivel/gui/harness.hpp"

namespace kivel::gui::test {

inline Harness harness(Vec2 size) {
    auto h = Harness::create(1.0f, size);
    EXPECT_TRUE(h.has_value()) << (h ? "" : h.error());
    return std::move(*h);
}

template <class S>
std::vector<S> shapes_of(const GuiContext& context) {
    std::vector<S> out;
    for (const auto& rec : context.shapes()) {
        if (const S* s = std::get_if<S>(&rec.shape)) out.push_back(*s);
    }
    return out;
}

}  // namespace kivel::gui::test
