#pragma once
// The painter's strokes and convex fills as triangles in an ImDrawList. The geometry is ImGui's
// antialiased geometry (the same widths, fringe, joins and baked line texture, following the
// list's flags), but every normal comes from an exact square root in double precision: Debian's
// ImGui normalises with the processor's approximate reciprocal square root (`_mm_rsqrt_ss`), whose
// low bits differ between processor makers, so its vertices, and at sharp joins whole pixels,
// differ from one machine to the next.
//
// Each reservation of vertices stays far below the 16-bit index range: a long path is emitted in
// pieces that share their end points, with the joins of the whole path.

#include <cstdint>
#include <span>

struct ImDrawList;
struct ImVec2;

namespace kivel::gui::detail {

// An open or closed path stroked `thickness` pixels wide in `colour` (ImGui's packed colour); a
// path of fewer than two points or a transparent colour draws nothing.
void stroke_path(ImDrawList& list, std::span<const ImVec2> points, bool closed, std::uint32_t colour, float thickness);

// A convex polygon filled in `colour`, its antialiasing rim outside the outline whichever way the
// points wind; fewer than three points draw nothing.
void fill_convex(ImDrawList& list, std::span<const ImVec2> points, std::uint32_t colour);

}  // namespace kivel::gui::detail
