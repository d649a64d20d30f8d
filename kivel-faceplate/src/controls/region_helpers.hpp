#pragma once
// Placing a layout widget at a fixed rectangle inside a primitive's granted rectangle, and the
// checks that keep degenerate rectangles away from ImGui.

#include <utility>

#include <imgui.h>

#include "cell_area.hpp"
#include "controls/control_items.hpp"
#include "kivel/gui/geometry.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate::detail {

// The controls' one test for a rectangle that can sense input.
using controls_detail::senses;

// The current window's clip rectangle (what the area can show).
[[nodiscard]] inline gui::Rect clip_rect() {
    const ImDrawList* list = ImGui::GetWindowDrawList();
    return {gui::vec(list->GetClipRectMin()), gui::vec(list->GetClipRectMax())};
}

// Whether some of `r` lies inside `clip`.
[[nodiscard]] inline bool overlaps(gui::Rect r, gui::Rect clip) {
    return r.max.x > clip.min.x && r.min.x < clip.max.x && r.max.y > clip.min.y && r.min.y < clip.max.y;
}

// The square of `side` pixels centred at `c`.
[[nodiscard]] inline gui::Rect square_at(gui::Vec2 c, float side) {
    return {{c.x - side / 2.0f, c.y - side / 2.0f}, {c.x + side / 2.0f, c.y + side / 2.0f}};
}

// Runs `body`, whose widgets allocate from the layout, in a child area over `r` (cursor at its
// corner, clipped to it, the parent's layout left as it was); nothing for a rectangle that
// cannot sense.
template <class F>
void in_rect(gui::WidgetId id, gui::Rect r, F&& body) {
    if (!senses(r)) return;
    AreaScope scope(id, r);
    std::forward<F>(body)();
}

}  // namespace kivel::faceplate::detail
