/*
 * Turns one frame's ImGui draw data into the framebuffer rectangles that need repainting.
 * DamageGrid::plan walks the commands in drawing order, cuts each triangle's pixel box to the
 * command's scissor and folds the triangle's digest into the tiles that box touches. It then
 * compares these digests with the ones kept in tiles_ from the previous call, and merge_tiles
 * joins the tiles that differ into rectangles. Since the comparison is with the previous call,
 * frames must be planned in the order they are shown.
 */
#include "draw_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <imgui.h>

namespace kivel::gui::detail {

namespace {

// Odd, so the multiplication can be undone modulo 2^64 and loses no bits of its input.
constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

// The result depends on order: mixing a then b differs in general from b then a, which is how a
// tile notices two overlapping triangles trading places. The shift brings the well-mixed high bits
// back down to the low ones.
std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
    h = (h ^ word) * kMul;
    return h ^ (h >> 31);
}

std::uint64_t vertex_digest(const ImDrawVert& v) {
    // The copies below take 16 bytes and then 4; a larger vertex must stop the build here, or its
    // extra fields would change without changing the digest.
    static_assert(sizeof(ImDrawVert) == 20);
    std::uint64_t words[2];
    std::uint32_t colour = 0;
    // The comparison is of bits, not values: 0.0 and -0.0 give different digests, which costs a
    // repaint but never hides a change.
    std::memcpy(words, &v, 16);
    std::memcpy(&colour, reinterpret_cast<const unsigned char*>(&v) + 16, 4);
    return mix(mix(mix(0x243F6A8885A308D3ULL, words[0]), words[1]), colour);
}

// Far outside any framebuffer, and safe to convert to int.
int pixel_floor(float v) {
    // Negated so that NaN, which fails every comparison, also ends here; converting NaN or a huge
    // float to int is undefined.
    if (!(v > -1.0e6f)) return -1000000;
    if (!(v < 1.0e6f)) return 1000000;
    return static_cast<int>(std::floor(v));
}

// Rounds toward zero where pixel_floor rounds down: -0.5 becomes 0 here and -1 there.
int pixel_trunc(float v) {
    if (!(v > -1.0e6f)) return -1000000;
    if (!(v < 1.0e6f)) return 1000000;
    return static_cast<int>(v);
}

}  // namespace

PixelRect PixelRect::intersect(const PixelRect& o) const {
    PixelRect r{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    // Disjoint inputs leave inverted edges; returning zeros makes all empty results compare equal.
    if (r.empty()) return {};
    return r;
}

PixelRect PixelRect::unite(const PixelRect& o) const {
    // Without this test an empty rectangle at the origin would stretch the result to (0, 0).
    if (o.empty()) return *this;
    if (empty()) return o;
    return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
}

unsigned command_end(const ImDrawList& list, const ImDrawCmd& cmd) {
    return std::min(cmd.IdxOffset + cmd.ElemCount, static_cast<unsigned>(list.IdxBuffer.Size));
}

// On false, `corners` may be partly filled, so it is to be read only after true.
bool triangle_at(const ImDrawList& list, const ImDrawCmd& cmd, unsigned i, const ImDrawVert* (&corners)[3]) {
    if (i + 3 > static_cast<unsigned>(list.IdxBuffer.Size)) return false;
    const auto vertex_count = static_cast<unsigned>(list.VtxBuffer.Size);
    for (unsigned k = 0; k < 3; ++k) {
        // Indices count from the command's VtxOffset, which lets 16-bit indices serve lists of
        // more than 65536 vertices.
        const unsigned v = cmd.VtxOffset + list.IdxBuffer.Data[i + k];
        if (v >= vertex_count) return false;
        corners[k] = &list.VtxBuffer.Data[v];
    }
    return true;
}

PixelRect scissor_of(const float clip[4], const ImDrawData& data, int fb_height) {
    const ImVec2 off = data.DisplayPos;
    const ImVec2 scale = data.FramebufferScale;
    const float min_x = (clip[0] - off.x) * scale.x;
    const float min_y = (clip[1] - off.y) * scale.y;
    const float max_x = (clip[2] - off.x) * scale.x;
    const float max_y = (clip[3] - off.y) * scale.y;
    if (!(max_x > min_x) || !(max_y > min_y)) return {};
    // The backend's glScissor(x, fb_height − max_y, max_x − min_x, max_y − min_y), each truncated,
    // turned back to rows from the top.
    const int x = pixel_trunc(min_x);
    // The width is truncated by itself, not derived from the right edge: 10.6 to 20.4 gives x = 10
    // and w = 9, so the box ends at 19.
    const int w = pixel_trunc(max_x - min_x);
    const int gl_y = pixel_trunc(static_cast<float>(fb_height) - max_y);
    const int h = pixel_trunc(max_y - min_y);
    // With fb_height 100 and rows 10.5 to 20.25, gl_y is 79 and h is 9, giving rows 12 to 21.
    PixelRect r{x, fb_height - (gl_y + h), x + w, fb_height - gl_y};
    if (r.empty()) return {};
    return r;
}

std::vector<PixelRect> merge_tiles(std::span<const std::uint8_t> changed, int columns, int rows,
                                   std::size_t max_regions) {
    std::vector<PixelRect> done;
    std::vector<PixelRect> open;  // runs that reach the row above, in tile cells
    std::vector<PixelRect> next_open;
    // The extra pass at row == rows finds no runs, so it only moves the last open rectangles to
    // `done`.
    for (int row = 0; row <= rows; ++row) {
        next_open.clear();
        int c = 0;
        while (row < rows && c < columns) {
            if (!changed[static_cast<std::size_t>(row) * columns + c]) {
                ++c;
                continue;
            }
            const int start = c;
            while (c < columns && changed[static_cast<std::size_t>(row) * columns + c]) ++c;
            auto above = std::find_if(open.begin(), open.end(),
                                      [&](const PixelRect& r) { return r.x0 == start && r.x1 == c; });
            if (above != open.end()) {
                above->y1 = row + 1;
                next_open.push_back(*above);
                open.erase(above);
            } else {
                next_open.push_back({start, row, c, row + 1});
            }
        }
        // Whatever is left in `open` was not continued by this row and is finished. For rows 110,
        // 110, 010 the first two become {0, 0, 2, 2}, and the third starts {1, 2, 2, 3}.
        done.insert(done.end(), open.begin(), open.end());
        open.swap(next_open);
    }
    if (done.size() > max_regions) {
        PixelRect box = done.front();
        for (const PixelRect& r : done) box = box.unite(r);
        done.assign(1, box);
    }
    return done;
}

DrawPlan DamageGrid::plan(const ImDrawData& data, int width, int height) {
    DrawPlan out;
    width = std::max(width, 1);
    height = std::max(height, 1);
    // Rounded up so that a partial tile covers the edge: a width of 100 gives 7 columns, the last
    // one 4 pixels wide.
    const int columns = (width + kTile - 1) / kTile;
    const int rows = (height + kTile - 1) / kTile;
    // Has to be worked out before the two members below are overwritten.
    const bool known = !tiles_.empty() && columns == columns_ && rows == rows_;
    columns_ = columns;
    rows_ = rows;
    // Every tile starts from the same seed, so one that no triangle touches in either frame
    // compares equal.
    next_.assign(static_cast<std::size_t>(columns) * rows, 0xCBF29CE484222325ULL);
    const PixelRect frame{0, 0, width, height};
    bool unknown_drawing = false;  // a callback paints what no digest sees

    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            PixelRect bounds{};
            if (cmd.UserCallback != nullptr) {
                unknown_drawing = unknown_drawing || cmd.UserCallback != ImDrawCallback_ResetRenderState;
                // Commands that draw nothing still get an entry, because the renderer looks bounds
                // up by command number.
                out.command_bounds.push_back(bounds);
                continue;
            }
            const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
            const PixelRect scissor = scissor_of(clip, data, height).intersect(frame);
            if (scissor.empty()) {
                out.command_bounds.push_back(bounds);
                continue;
            }
            // The clip is digested as whole pixels already cut to the frame, so a clip change too
            // small to move the scissor does not mark tiles.
            std::uint64_t clip_words[2];
            std::memcpy(clip_words, &scissor, sizeof clip_words);
            const std::uint64_t command = mix(mix(mix(0x452821E638D01377ULL, clip_words[0]), clip_words[1]),
                                              static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cmd.TextureId)));
            const unsigned end = command_end(list, cmd);
            for (unsigned i = cmd.IdxOffset; i + 3 <= end; i += 3) {
                const ImDrawVert* corners[3];
                if (!triangle_at(list, cmd, i, corners)) continue;
                const ImDrawVert& va = *corners[0];
                const ImDrawVert& vb = *corners[1];
                const ImDrawVert& vc = *corners[2];
                // Every pixel whose centre the triangle may cover, one pixel wider for the
                // rasteriser's snapping of vertices.
                const float min_x = std::min({va.pos.x, vb.pos.x, vc.pos.x});
                const float max_x = std::max({va.pos.x, vb.pos.x, vc.pos.x});
                const float min_y = std::min({va.pos.y, vb.pos.y, vc.pos.y});
                const float max_y = std::max({va.pos.y, vb.pos.y, vc.pos.y});
                const ImVec2 off = data.DisplayPos;
                const ImVec2 sc = data.FramebufferScale;
                // For x from 10.4 to 20.7 the box is 9 to 22, the right edge being exclusive.
                PixelRect box{pixel_floor((min_x - off.x) * sc.x) - 1, pixel_floor((min_y - off.y) * sc.y) - 1,
                              pixel_floor((max_x - off.x) * sc.x) + 2, pixel_floor((max_y - off.y) * sc.y) + 2};
                box = box.intersect(scissor);
                if (box.empty()) continue;
                const std::uint64_t h =
                    mix(mix(mix(command, vertex_digest(va)), vertex_digest(vb)), vertex_digest(vc));
                bounds = bounds.unite(box);
                // x1 is exclusive: a box ending at 32 has tile 1 as its last, not tile 2. The box
                // lies inside the frame, so the tile indices stay inside the grid.
                const int tx1 = (box.x1 - 1) / kTile;
                const int ty1 = (box.y1 - 1) / kTile;
                for (int ty = box.y0 / kTile; ty <= ty1; ++ty) {
                    std::uint64_t* row = next_.data() + static_cast<std::size_t>(ty) * columns;
                    for (int tx = box.x0 / kTile; tx <= tx1; ++tx) row[tx] = mix(row[tx], h);
                }
            }
            out.command_bounds.push_back(bounds);
        }
    }

    if (!known || unknown_drawing) {
        out.changed.push_back(frame);
    } else {
        std::vector<std::uint8_t> changed(next_.size());
        bool any = false;
        for (std::size_t i = 0; i < next_.size(); ++i) {
            changed[i] = tiles_[i] != next_[i];
            any = any || changed[i];
        }
        if (any) {
            for (PixelRect r : merge_tiles(changed, columns, rows, kMaxRegions)) {
                // Edge tiles may reach past the framebuffer: at width 100 the last one ends at 112
                // and is cut to 100.
                out.changed.push_back(PixelRect{r.x0 * kTile, r.y0 * kTile, r.x1 * kTile, r.y1 * kTile}.intersect(frame));
            }
        }
    }
    if (unknown_drawing) {
        tiles_.clear();  // the next frame cannot be compared with this one either
    } else {
        // Swapping keeps both allocations; the old digests left in next_ are overwritten by the
        // next call's assign.
        tiles_.swap(next_);
    }
    return out;
}

}  // namespace kivel::gui::detail
