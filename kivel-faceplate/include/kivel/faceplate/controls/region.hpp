#pragma once
// A drawing region at a rectangle of the current window: the layout cursor starts at its top-left
// corner, items outside it are clipped (they sense nothing), and the parent's cursor is put back
// afterwards, so the region takes no room in the parent's flow (the content extent still grows).
// The face hands every control its rectangle, so the controls lay their rows out from that corner
// instead of from the parent's cursor.
//
// Rectangles are in pixels. A rectangle without finite corners and some area is not usable:
// callers draw and sense nothing in it.

#include "kivel/gui/geometry.hpp"

namespace kivel::faceplate {

class RegionScope {
public:
    explicit RegionScope(gui::Rect rect);
    ~RegionScope();
    RegionScope(const RegionScope&) = delete;
    RegionScope& operator=(const RegionScope&) = delete;

    [[nodiscard]] bool usable() const { return usable_; }

private:
    // The parent window's layout as it stood before the region.
    struct Layout {
        gui::Vec2 cursor, prev_line_cursor, line_size, prev_line_size;
        float line_offset = 0.0f, prev_line_offset = 0.0f;
    };
    bool usable_ = false;
    Layout saved_;
};

}  // namespace kivel::faceplate
