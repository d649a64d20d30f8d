#pragma once
// A primitive over a control that is drawn by functions: its state held by value, a size in
// points (times the layer's scale) and a painting function of the state.

#include <memory>
#include <utility>

#include "kivel/design/primitive.hpp"

namespace kivel::faceplate::face::cells_detail {

template <typename State, typename Paint>
class WidgetItem final : public design::Primitive {
public:
    WidgetItem(State state, gui::Vec2 size_points, Paint paint)
        : state_(std::move(state)), size_(size_points), paint_(std::move(paint)) {}
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme&) const override {
        return {area.points(size_.x), area.points(size_.y)};
    }
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override {
        paint_(state_, area, theme, rect, actions);
    }
    [[nodiscard]] const State& state() const { return state_; }

private:
    State state_;
    gui::Vec2 size_;
    Paint paint_;
};

template <typename State, typename Paint>
[[nodiscard]] std::unique_ptr<WidgetItem<State, Paint>> widget_item(State state, gui::Vec2 size_points, Paint paint) {
    return std::make_unique<WidgetItem<State, Paint>>(std::move(state), size_points, std::move(paint));
}

}  // namespace kivel::faceplate::face::cells_detail
