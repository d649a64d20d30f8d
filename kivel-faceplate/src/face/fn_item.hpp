#pragma once
// A primitive over a widget that is drawn by a function: the state captured by value, a fixed
// size in points (times the scale) or a measuring function, and the painting function.

#include <memory>
#include <utility>

#include "kivel/design/primitive.hpp"

namespace kivel::faceplate::face::detail {

template <typename Measure, typename Paint>
class FnItem final : public design::Primitive {
public:
    FnItem(Measure measure, Paint paint) : measure_(std::move(measure)), paint_(std::move(paint)) {}
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override {
        return measure_(area, theme);
    }
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override {
        paint_(area, theme, rect, actions);
    }

private:
    Measure measure_;
    Paint paint_;
};

template <typename Measure, typename Paint>
[[nodiscard]] design::PrimitivePtr fn_item(Measure measure, Paint paint) {
    return std::make_unique<FnItem<Measure, Paint>>(std::move(measure), std::move(paint));
}

// Sizes in points become the layer's pixels.
[[nodiscard]] inline gui::Vec2 scaled(const design::GuiArea& area, gui::Vec2 points) {
    return {area.points(points.x), area.points(points.y)};
}

}  // namespace kivel::faceplate::face::detail
