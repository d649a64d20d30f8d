#pragma once
// The rotary dial: vertical dragging on a square turns into a position in 0..1 (optionally
// snapped to steps), written back into the caller's variable every frame, and painted as a face
// with a rim, an optional modulation arc, an optional live-value dot, a ring of ticks lit up to
// the position and a pointer. The sweep runs 270 degrees clockwise from 135 degrees (lower left)
// through straight up to 405 degrees (lower right).

#include <cstdint>
#include <functional>
#include <optional>

#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::widgets {

struct KnobDial {
    std::reference_wrapper<float> value;   // read at the call's start, overwritten with the new position
    std::optional<std::uint32_t> steps;    // snap positions and tick count (at least 2); none: 11 ticks
    std::optional<float> modulation;       // depth in position units, may be negative
    std::optional<float> live;             // a live position shown as a dot
    WidgetPalette palette;
    float size = 40.0f;                    // side of the square, points

    // No steps, no modulation, no live value, the default palette, 40 points.
    [[nodiscard]] static KnobDial make(float& value) { return KnobDial{std::ref(value), {}, {}, {}, {}, 40.0f}; }
    // The dial with max(n, 2) steps.
    [[nodiscard]] KnobDial with_steps(std::uint32_t n) const {
        KnobDial d = *this;
        d.steps = n < 2 ? 2u : n;
        return d;
    }
};

// The angle in degrees of a position: 135 + 270 p.
[[nodiscard]] constexpr float knob_angle(float position) { return 135.0f + 270.0f * position; }

// Reserves the square under `id`, applies the drag (200 points for the whole range, 1000 with
// Shift alone), writes the position back (clamped, snapped; a NaN as 0) and paints. The response
// is changed on each dragged frame with vertical motion.
gui::Response paint_knob(const KnobDial& dial, gui::GuiContext& context, gui::WidgetId id);

}  // namespace kivel::widgets
