#pragma once
// The face's building block: a boxed primitive that says how large it wants to be and then paints
// itself into the rectangle it is granted, appending the user's gestures to the frame's action
// queue. The face builder makes them anew every frame, measures, paints and frees them; anything
// that must outlive a frame lives in the toolkit's per-id memory.
//
// Sizes and rectangles are in the layer's pixels (gui::Rect); fixed lengths (spacing steps,
// strokes, radii, font sizes) are points, multiplied by the context's scale. At scale 1 the two
// agree. GUI thread only.

#include <array>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "kivel/design/view_action.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::design {

using widgets::Theme;

// Where a primitive draws: the window's GUI context and the id its widgets' ids derive from.
struct GuiArea {
    gui::GuiContext& context;
    gui::WidgetId id;

    [[nodiscard]] GuiArea with_id(gui::WidgetId other) const { return {context, other}; }
    // `p` points in the layer's pixels.
    [[nodiscard]] float points(float p) const { return context.points(p); }
};

using ActionQueue = std::vector<ViewAction>;

class Primitive {
public:
    virtual ~Primitive() = default;
    // The size the primitive wants. Cheap and free of side effects: containers measure twice.
    [[nodiscard]] virtual gui::Vec2 measure(const GuiArea& area, const Theme& theme) const = 0;
    // Draws into `rect` and appends the frame's gestures to `actions`.
    virtual void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) = 0;
};

using PrimitivePtr = std::unique_ptr<Primitive>;

// A spacing step: an index into the fixed scale of distances below. A step beyond the scale reads
// its last entry.
using SpacingStep = std::uint8_t;
inline constexpr std::array<float, 8> kSpacingPoints{0.0f, 2.0f, 4.0f, 8.0f, 12.0f, 16.0f, 24.0f, 32.0f};
[[nodiscard]] constexpr float spacing_points(SpacingStep step) {
    return kSpacingPoints[step < kSpacingPoints.size() ? step : kSpacingPoints.size() - 1];
}

// One line of `text` centred on `centre` at `size` points in the proportional font, cut to
// `max_width` pixels with "…" marking the cut; true when it had to be cut. Text after a line
// break counts as cut off. Scanning stops at the cut, so a huge label costs what its visible part
// does. Nothing is drawn for an empty text; when not even one character fits, "…" alone is drawn.
bool paint_fitted_label(gui::Painter& painter, gui::Vec2 centre, std::string_view text, float size, gui::Color color,
                        float max_width);

// The part of `text` that `paint_fitted_label` would show ("…" included) and whether it was cut.
struct FittedText {
    std::string text;
    bool cut = false;
};
[[nodiscard]] FittedText fitted_text(const gui::GuiContext& context, std::string_view text, float size,
                                     float max_width);

}  // namespace kivel::design
