#pragma once
// What a frame's draw data paints where, for painting only what changed: the framebuffer is cut
// into square tiles, and each tile keeps a digest of every triangle that may cover a pixel of it
// (its three vertices, its clip rectangle and texture), folded in drawing order. A tile whose
// digest is the one of the frame on screen shows the same pixels, since the rasteriser gives a
// pixel the same value for the same triangles in the same order; the tiles that differ, merged
// into a few rectangles, are what the next paint redraws.

#include <cstdint>
#include <span>
#include <vector>

struct ImDrawData;
struct ImDrawList;
struct ImDrawVert;
struct ImDrawCmd;

namespace kivel::gui::detail {

// Framebuffer pixels [x0, x1) × [y0, y1), top row 0.
struct PixelRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    [[nodiscard]] bool empty() const { return x1 <= x0 || y1 <= y0; }
    [[nodiscard]] PixelRect intersect(const PixelRect& o) const;
    // The smallest rectangle holding both; an empty one adds nothing.
    [[nodiscard]] PixelRect unite(const PixelRect& o) const;
    [[nodiscard]] long long area() const { return empty() ? 0 : static_cast<long long>(x1 - x0) * (y1 - y0); }
    bool operator==(const PixelRect&) const = default;
};

// The scissor box ImGui's OpenGL backend gives a command's clip rectangle (truncated as it does),
// top row 0.
[[nodiscard]] PixelRect scissor_of(const float clip[4], const ImDrawData& data, int fb_height);

// One past the last index of `cmd`, cut to its list's indices.
[[nodiscard]] unsigned command_end(const ImDrawList& list, const ImDrawCmd& cmd);
// The corners of the triangle of `cmd` whose indices start at `i` in `list`; false when one of
// them lies past the list's vertices or indices.
[[nodiscard]] bool triangle_at(const ImDrawList& list, const ImDrawCmd& cmd, unsigned i, const ImDrawVert* (&corners)[3]);

// One frame's draw data, seen by tile.
struct DrawPlan {
    // The pixels each command may cover (its triangles' bounds inside its scissor), command by
    // command over all lists; empty for commands that draw nothing.
    std::vector<PixelRect> command_bounds;
    // Where this frame paints differently from the one before it: rectangles that do not overlap.
    std::vector<PixelRect> changed;
};

class DamageGrid {
public:
    static constexpr int kTile = 16;
    // Past this many rectangles the changed tiles are painted as their bounding box: every
    // rectangle is one more pass over the commands that reach it.
    static constexpr std::size_t kMaxRegions = 12;

    // The plan of `data` on a `width` × `height` framebuffer, against the frame given before; the
    // whole framebuffer has changed on the first call, after `forget` and when the size changed.
    [[nodiscard]] DrawPlan plan(const ImDrawData& data, int width, int height);
    // The next plan counts every pixel as changed (the picture on screen is not known).
    void forget() { tiles_.clear(); }

private:
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::uint64_t> tiles_;  // the frame on screen; empty when unknown
    std::vector<std::uint64_t> next_;
};

// The changed tiles of a `columns` × `rows` grid (row-major flags) as rectangles of tile cells
// that do not overlap: runs along each row, a run joining the one above it when they span the
// same columns; the bounding box of them all when there would be more than `max_regions`.
[[nodiscard]] std::vector<PixelRect> merge_tiles(std::span<const std::uint8_t> changed, int columns, int rows,
                                                 std::size_t max_regions);

}  // namespace kivel::gui::detail
