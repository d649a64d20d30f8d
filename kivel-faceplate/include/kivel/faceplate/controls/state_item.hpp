#pragma once
// A face primitive that owns one control's captured state: `measure` is the control's size in
// points, turned into the layer's pixels; each control adds its own `paint`.

#include <utility>

#include "kivel/design/primitive.hpp"

namespace kivel::faceplate {

template <class State, gui::Vec2 (*Measure)(const State&)>
class StateItem : public design::Primitive {
public:
    explicit StateItem(State state) : state_(std::move(state)) {}
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme&) const override {
        const gui::Vec2 points = Measure(state_);
        return {area.points(points.x), area.points(points.y)};
    }
    [[nodiscard]] const State& state() const { return state_; }

protected:
    State state_;
};

}  // namespace kivel::faceplate
