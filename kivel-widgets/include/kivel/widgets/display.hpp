#pragma once
// Display widgets and small controls: painters that draw into a rectangle the caller owns (the
// display face and its grid, bars, a level fill, the wave trace, the phase marker and the
// playhead), display widgets that allocate their own rectangle (wave trace, waveform and its
// thumbnail and modulation-shape variants), and three controls bound to the caller's value (the
// pill switch, the round power toggle and the vertical fader).
//
// Rectangles are in the layer's pixels; lengths the widgets compute are points, multiplied by
// `scale` (pixels per point). Sizes given to the widgets are points. The controls change only
// their bound value and report the gesture through the response.

#include <cstdint>
#include <optional>
#include <span>

#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::widgets {

// The display face: surface fill, a 24-point grid in the border at 30 %, a border outline.
void paint_display_grid(gui::Painter& painter, gui::Rect rect, const WidgetPalette& palette, float scale);
// Bars of values in 0..1, one slot each, on a display face.
void paint_bar_display(gui::Painter& painter, gui::Rect rect, std::span<const float> values,
                       const WidgetPalette& palette, float scale);
// A bottom-up fill of a level in 0..1 (alert above 0.95), without a face.
void paint_level_fill(gui::Painter& painter, gui::Rect rect, float level, const WidgetPalette& palette, float scale);
// A display face with a centre line, the trace of values in -1..1 and a level bar at the right.
void paint_wave_trace(gui::Painter& painter, gui::Rect rect, std::span<const float> values, float level,
                      const WidgetPalette& palette, float scale);
// The dashed phase marker and the playhead (line and dot) at a phase's fractional part.
void paint_phase_marker(gui::Painter& painter, gui::Rect rect, float phase, const WidgetPalette& palette, float scale);
void paint_playhead(gui::Painter& painter, gui::Rect rect, float phase, const WidgetPalette& palette, float scale);

// Display widgets: allocate width x height points (hover only) and paint when visible.
gui::Response wave_trace_display(gui::GuiContext& context, gui::WidgetId id, std::span<const float> values, float level,
                                 float width, float height, const WidgetPalette& palette);
// One cycle of `samples` drawn `periods` times side by side, filled down to the centre line.
gui::Response waveform_display(gui::GuiContext& context, gui::WidgetId id, std::span<const float> samples, float width,
                               float height, const WidgetPalette& palette, std::optional<float> marker_phase,
                               std::optional<float> playhead_phase, std::uint32_t periods);
gui::Response waveform_thumbnail(gui::GuiContext& context, gui::WidgetId id, std::span<const float> samples,
                                 float width, float height, const WidgetPalette& palette);
gui::Response mod_shape_preview(gui::GuiContext& context, gui::WidgetId id, std::span<const float> samples,
                                float marker_phase, bool show_playhead, float playhead_phase, float width, float height,
                                const WidgetPalette& palette);

// The pill switch: a click (or keyboard activation) flips `on` and marks the response changed.
gui::Response toggle_switch(gui::GuiContext& context, gui::WidgetId id, bool& on, gui::Vec2 size,
                            const WidgetPalette& palette);
// The round power toggle, a `size`-point square; clicks as the switch.
gui::Response power_toggle(gui::GuiContext& context, gui::WidgetId id, bool& on, const WidgetPalette& palette,
                           float size);
// Bezel and lens of a power toggle centred at `c`.
void paint_power_toggle(gui::Painter& painter, gui::Vec2 c, float size, bool on, const WidgetPalette& palette,
                        float scale);

// The vertical fader over a value in 0..1: dragging up by its height moves the value by 1 (by
// 0.2 with Shift alone). The value is written back clamped on every call (a NaN as 0); the
// response is changed on each dragged frame with vertical motion.
gui::Response vertical_fader(gui::GuiContext& context, gui::WidgetId id, float& value, gui::Vec2 size,
                             const WidgetPalette& palette);
// The fader's drag step: the value to use this frame, keeping the drag's value in the widget
// memory under the response's id.
float fader_drag_value(gui::GuiContext& context, const gui::Response& response, float value);

}  // namespace kivel::widgets
