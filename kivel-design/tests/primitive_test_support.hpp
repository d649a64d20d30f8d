#pragma once
// Shared by the tests of face primitives: a headless harness at scale 1, recorded shapes by kind,
// a fixed-size probe primitive that notes where it was painted, and one frame that measures and
// paints a primitive at a given place inside a panel.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

#include "kivel/design/primitive.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/test_support.hpp"

namespace kivel::design::test {

inline gui::Harness harness(gui::Vec2 size = {800, 600}) { return gui::test::harness(size); }

using gui::test::shapes_of;

// Wants `size`; each paint appends its rectangle to `painted` (shared, so the probe can be moved
// into a container) and, with a tag, one action naming it.
class Probe final : public Primitive {
public:
    explicit Probe(gui::Vec2 size, std::shared_ptr<std::vector<gui::Rect>> painted = nullptr)
        : size_(size), painted_(std::move(painted)) {}
    [[nodiscard]] gui::Vec2 measure(const GuiArea&, const Theme&) const override {
        ++measures;
        return size_;
    }
    void paint(const GuiArea&, const Theme&, gui::Rect rect, ActionQueue&) override {
        if (painted_) painted_->push_back(rect);
    }
    mutable int measures = 0;

private:
    gui::Vec2 size_;
    std::shared_ptr<std::vector<gui::Rect>> painted_;
};

// One frame: `item` measured and painted at `origin` with its measured size (or `rect` when
// given), under the area id "face". Returns the actions and stores the measured size.
struct PaintResult {
    gui::Vec2 measured;
    ActionQueue actions;
};
inline PaintResult paint_once(gui::Harness& h, Primitive& item, gui::Vec2 origin = {20, 20},
                              std::optional<gui::Rect> rect = std::nullopt, const Theme& theme = Theme{}) {
    PaintResult out;
    const auto r = h.frame(gui::in_panel([&] {
        const GuiArea area{h.context(), gui::WidgetId::named("face")};
        out.measured = item.measure(area, theme);
        item.paint(area, theme, rect ? *rect : gui::Rect::from_size(origin, out.measured), out.actions);
    }));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return out;
}

// A frame builder painting `item` into `rect` each frame, collecting every frame's actions.
inline std::function<void()> painting(gui::Harness& h, Primitive& item, gui::Rect rect, ActionQueue& actions,
                                      const Theme& theme = Theme{}) {
    return gui::in_panel([&h, &item, rect, &actions, theme] {
        const GuiArea area{h.context(), gui::WidgetId::named("face")};
        (void)item.measure(area, theme);
        item.paint(area, theme, rect, actions);
    });
}

}  // namespace kivel::design::test
