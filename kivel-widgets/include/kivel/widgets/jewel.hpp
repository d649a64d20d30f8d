#pragma once
// The lamp: a level shown as a glowing dot in a square of `size` points.

#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::widgets {

struct Jewel {
    float level = 0.0f;  // 0..1
    float size = 14.0f;  // side of the square, points
    WidgetPalette palette;
    bool alert = false;  // a fixed red glow whatever the level

    // `level` clamped to 0..1, size 14, the default palette, no alert.
    [[nodiscard]] static Jewel make(float level);

    // Allocates and paints the lamp; senses hovering only.
    gui::Response ui(gui::GuiContext& context, gui::WidgetId id) const;
    // The three circles (glow, body, highlight) for a square centred at `c`, in pixels at `scale`.
    void paint(gui::Painter& painter, gui::Vec2 c, float scale) const;
};

}  // namespace kivel::widgets
