#pragma once
// Small fixtures of the face tests: a primitive of a fixed size that remembers where it was
// painted, and one headless frame that paints a primitive into a rectangle.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kivel/design/primitive.hpp"
#include "kivel/gui/harness.hpp"

namespace kivel::faceplate::face::testing {

class Probe final : public design::Primitive {
public:
    Probe(gui::Vec2 size, std::shared_ptr<std::vector<gui::Rect>> painted) : size_(size), painted_(std::move(painted)) {}
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea&, const design::Theme&) const override { return size_; }
    void paint(const design::GuiArea&, const design::Theme&, gui::Rect rect, design::ActionQueue&) override {
        painted_->push_back(rect);
    }

private:
    gui::Vec2 size_;
    std::shared_ptr<std::vector<gui::Rect>> painted_;
};

// Probes share one list of painted rectangles, in paint order.
struct Probes {
    std::shared_ptr<std::vector<gui::Rect>> painted = std::make_shared<std::vector<gui::Rect>>();
    [[nodiscard]] std::unique_ptr<Probe> make(float w, float h) const {
        return std::make_unique<Probe>(gui::Vec2{w, h}, painted);
    }
};

// One frame at scale 1: measures and paints `item` into `rect`; returns the measured size.
inline gui::Vec2 paint_once(gui::Harness& h, design::Primitive& item, gui::Rect rect, design::ActionQueue& actions,
                            const design::Theme& theme = {}) {
    gui::Vec2 size;
    const auto done = h.frame(gui::in_panel([&] {
        const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
        size = item.measure(area, theme);
        item.paint(area, theme, rect, actions);
    }));
    EXPECT_TRUE(done.has_value());
    return size;
}

// One frame at scale 1: paints `item` at its measured size from `origin`; returns the size.
inline gui::Vec2 paint_measured(gui::Harness& h, design::Primitive& item, gui::Vec2 origin,
                                design::ActionQueue& actions, const design::Theme& theme = {}) {
    gui::Vec2 size;
    const auto done = h.frame(gui::in_panel([&] {
        const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
        size = item.measure(area, theme);
        item.paint(area, theme, gui::Rect::from_size(origin, size), actions);
    }));
    EXPECT_TRUE(done.has_value());
    return size;
}

}  // namespace kivel::faceplate::face::testing
