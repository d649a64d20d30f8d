#include "kivel/faceplate/face_cell.hpp"

#include <cmath>
#include <limits>

namespace kivel::faceplate {

std::int32_t saturating_i32(float v) {
    if (std::isnan(v)) return 0;
    // 2^31 is exact in a float; everything at or beyond it saturates.
    if (v >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

gui::Vec2 FaceCell::measure(const GuiArea& area, const Theme& theme) const {
    return inner ? inner->measure(area, theme) : gui::Vec2{};
}

gui::WidgetId FaceCell::id_at(gui::WidgetId area, gui::Vec2 top_left) const {
    return area.with("a11y").with(label).with(saturating_i32(top_left.x)).with(saturating_i32(top_left.y));
}

void FaceCell::paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
    const gui::WidgetId id = id_at(area.id, rect.min);
    const gui::Response r = area.context.interact(rect, id, gui::Sense::hover, gui::Overlap::allow);
    // Reported whether or not it is scrolled into view: a region exists for a screen reader either way.
    // The role byte is the toolkit's code as given; Role's one-byte base keeps codes beyond its names.
    area.context.record_item(gui::ItemRecord{id, label, static_cast<gui::Role>(role), rect, {.hovered = r.hovered}, {}});
    if (inner) inner->paint(area, theme, rect, actions);
}

}  // namespace kivel::faceplate
