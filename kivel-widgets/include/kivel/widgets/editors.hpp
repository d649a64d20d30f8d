#pragma once
// The breakpoint curve editor and the envelope (attack, decay, sustain, release) editor. Both edit
// a value the caller rebuilds every frame, so what a drag must remember lives in the widget memory
// under the widget's id; both tell the caller when a finished edit is to be committed.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::widgets {

// Past this many points a curve is shown with a note and left alone: it is drawn every frame on
// the host's GUI thread, and a spec may carry a curve of any length.
inline constexpr std::size_t kMaxEditableCurvePoints = 4096;

struct CurveEditResult {
    gui::Response response;
    bool changed = false;  // `points` holds the curve to commit
};

// Handles on the curve's points: drag to move (the end points keep x 0 and 1, an interior point
// stays between its neighbours), double click a point to remove it or empty space to insert one.
// `changed` is set when a drag ends and when a double click adds or removes a point.
CurveEditResult curve_editor(gui::GuiContext& context, gui::WidgetId id, std::vector<dsp_ir::CurvePoint>& points,
                             std::optional<float> marker, std::optional<float> playhead, gui::Vec2 size,
                             const WidgetPalette& palette);
// The curve editor's drag step: keeps a copy of the point at `index` as last dragged.
void remember_dragged_point(gui::GuiContext& context, gui::WidgetId id, std::span<const dsp_ir::CurvePoint> points,
                            std::size_t index);

// The envelope's arguments (seconds, sustain 0..1) and the longest time each handle can set:
// the surface's envelope control record, edited in place.
using AdsrEdit = control_surface::control_kinds::Adsr;

// The display's time axis: the seconds its width spans (attack + decay + the sustain segment +
// release, at least 50 ms) and the sustain segment's length.
struct AdsrTimeScale {
    double span_s = 0.05;
    double hold_s = 0.0125;
};
[[nodiscard]] AdsrTimeScale adsr_time_scale(const AdsrEdit& edit);

struct AdsrEditResult {
    gui::Response response;
    // The handle let go in this frame: 0 attack, 1 decay and sustain, 2 release.
    std::optional<std::uint8_t> released;
};

// Three handles on the envelope drawn as four points. While a handle is dragged the record is
// updated in place every frame; in the frame it is let go the record holds the dragged values.
AdsrEditResult adsr_display(gui::GuiContext& context, gui::WidgetId id, AdsrEdit& edit, gui::Vec2 size,
                            const WidgetPalette& palette);
// The envelope editor's grab step: at a drag's start, the handle nearest to the pointer (the
// lower index on a tie) is stored; returns the stored handle.
std::optional<std::uint8_t> pick_adsr_handle(gui::GuiContext& context, const gui::Response& response,
                                             const std::array<gui::Vec2, 3>& handles, std::optional<gui::Vec2> pointer);

}  // namespace kivel::widgets
