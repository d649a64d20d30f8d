#pragma once
// Small numeric helpers the widgets share. Inputs come from the face and from specs, so every
// clamp here maps a NaN to the lower bound: std::clamp passes a NaN through.

#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "kivel/gui/context.hpp"

namespace kivel::widgets::detail {

[[nodiscard]] inline float clampf(float v, float lo, float hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
[[nodiscard]] inline double clampd(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}
[[nodiscard]] inline float clamp01(float v) { return clampf(v, 0.0f, 1.0f); }

// Shift held without Alt and without Ctrl: the fine-drag modifier.
[[nodiscard]] inline bool shift_alone() {
    const ImGuiIO& io = ImGui::GetIO();
    return io.KeyShift && !io.KeyAlt && !io.KeyCtrl;
}

// A length that ImGui's layout accepts: finite and not negative.
[[nodiscard]] inline float size_or_zero(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

// Allocates `size` points (NaN, infinite or negative sides as 0) from the layout.
inline gui::Response allocate_points(gui::GuiContext& context, gui::Vec2 size, gui::WidgetId id, gui::Sense sense) {
    return context.allocate({context.points(size_or_zero(size.x)), context.points(size_or_zero(size.y))}, id, sense);
}

}  // namespace kivel::widgets::detail
