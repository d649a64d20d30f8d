#include "path_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace kivel::gui::detail {

namespace {

// Points (or fan triangles) per reservation: at most four vertices a point keeps every piece far
// below the 65,536 vertices a 16-bit index reaches.
constexpr std::size_t kPiece = 2048;

// ImGui's limit on how far a join reaches out at a sharp turn (in units of the mean normal).
constexpr double kMaxJoinScale = 100.0;

struct Offset {
    double x = 0.0;
    double y = 0.0;
};

// The unit normal of the segment a → b, its direction turned a quarter to the left on screen
// (ImGui's (dy, −dx)); none for a segment of no length.
Offset normal_of(ImVec2 a, ImVec2 b) {
    const double dx = static_cast<double>(b.x) - a.x;
    const double dy = static_cast<double>(b.y) - a.y;
    const double length2 = dx * dx + dy * dy;
    if (!(length2 > 0.0)) return {};
    const double inverse = 1.0 / std::sqrt(length2);
    return {dy * inverse, -dx * inverse};
}

// The offset of a join's edge per unit of half width: the mean m of the two normals over |m|²
// (a miter, so both edges keep their distance), at most 100 m at a sharp turn; ImGui's join.
Offset join(Offset n0, Offset n1) {
    Offset m{(n0.x + n1.x) * 0.5, (n0.y + n1.y) * 0.5};
    const double length2 = m.x * m.x + m.y * m.y;
    if (length2 > 1e-6) {
        const double scale = std::min(1.0 / length2, kMaxJoinScale);
        m.x *= scale;
        m.y *= scale;
    }
    return m;
}

ImVec2 moved(ImVec2 p, Offset o, double k) {
    return {static_cast<float>(p.x + o.x * k), static_cast<float>(p.y + o.y * k)};
}

ImDrawVert vertex(ImVec2 pos, ImVec2 uv, ImU32 colour) {
    ImDrawVert v;
    v.pos = pos;
    v.uv = uv;
    v.col = colour;
    return v;
}

// Writes `vertices`, groups of `per_group`, and for every step from group k the triangles of
// `pattern`, whose codes count vertices from group k's first. A step spans `span` groups (2 where
// neighbours share their points, 1 for separate quads); pieces overlap by span − 1 groups so that
// each step has its groups in one reservation.
void emit(ImDrawList& list, std::span<const ImDrawVert> vertices, std::size_t per_group, std::size_t span,
          std::span<const std::uint8_t> pattern) {
    const std::size_t groups = vertices.size() / per_group;
    if (groups < span) return;
    const std::size_t steps = groups - span + 1;
    for (std::size_t s = 0; s < steps;) {
        const std::size_t e = std::min(s + kPiece, steps);
        const std::size_t piece_groups = e - s + span - 1;
        list.PrimReserve(static_cast<int>((e - s) * pattern.size()), static_cast<int>(piece_groups * per_group));
        // PrimReserve may have started a new command with its own vertex offset.
        const unsigned base = list._VtxCurrentIdx;
        for (std::size_t k = 0; k < e - s; ++k) {
            for (const std::uint8_t code : pattern) {
                list.PrimWriteIdx(static_cast<ImDrawIdx>(base + k * per_group + code));
            }
        }
        for (std::size_t v = s * per_group; v < (s + piece_groups) * per_group; ++v) {
            list.PrimWriteVtx(vertices[v].pos, vertices[v].uv, vertices[v].col);
        }
        s = e;
    }
}

// Triangles of one segment between the vertex groups of its two points (codes from the first
// group's first vertex), in ImGui's order.
constexpr std::uint8_t kTexturedSegment[] = {2, 0, 1, 3, 1, 2};
constexpr std::uint8_t kThinSegment[] = {3, 0, 2, 2, 5, 3, 4, 1, 0, 0, 3, 4};
constexpr std::uint8_t kThickSegment[] = {5, 1, 2, 2, 6, 5, 5, 1, 0, 0, 4, 5, 6, 2, 3, 3, 7, 6};
constexpr std::uint8_t kQuad[] = {0, 1, 2, 0, 2, 3};

}  // namespace

void stroke_path(ImDrawList& list, std::span<const ImVec2> points, bool closed, std::uint32_t colour, float thickness) {
    const std::size_t n = points.size();
    if (n < 2 || (colour & IM_COL32_A_MASK) == 0) return;
    const std::size_t segments = closed ? n : n - 1;
    const ImVec2 white = list._Data->TexUvWhitePixel;
    std::vector<ImDrawVert> out;

    if ((list.Flags & ImDrawListFlags_AntiAliasedLines) == 0) {
        // Aliased: a quad per segment, no joins.
        out.reserve(segments * 4);
        for (std::size_t i = 0; i < segments; ++i) {
            const ImVec2 a = points[i];
            const ImVec2 b = points[(i + 1) % n];
            const Offset nrm = normal_of(a, b);
            const double half = thickness * 0.5;
            for (const auto& [p, side] : {std::pair{a, 1.0}, std::pair{b, 1.0}, std::pair{b, -1.0}, std::pair{a, -1.0}}) {
                out.push_back(vertex(moved(p, nrm, side * half), white, colour));
            }
        }
        emit(list, out, 4, 1, kQuad);
        return;
    }

    const float fringe = list._FringeScale;
    const ImU32 clear = colour & ~IM_COL32_A_MASK;
    const bool thick = thickness > fringe;
    thickness = std::max(thickness, 1.0f);
    const int whole = static_cast<int>(thickness);
    // ImGui's baked line texture holds whole widths drawn with a one-pixel rim.
    const bool textured = (list.Flags & ImDrawListFlags_AntiAliasedLinesUseTex) != 0 &&
                          whole < IM_DRAWLIST_TEX_LINES_WIDTH_MAX && thickness - static_cast<float>(whole) <= 0.00001f &&
                          fringe == 1.0f;

    std::vector<Offset> normals(n);
    for (std::size_t i = 0; i < segments; ++i) normals[i] = normal_of(points[i], points[(i + 1) % n]);
    if (!closed) normals[n - 1] = normals[n - 2];
    // Each point's offset: an open path's first point takes its segment's normal, every other
    // point the join of the segments before and after it. A closed path repeats its first point
    // at the end, so the closing segment has both its groups in one piece.
    const std::size_t groups = closed ? n + 1 : n;
    const auto point_at = [&](std::size_t g) { return points[g % n]; };
    const auto offset_at = [&](std::size_t g) {
        const std::size_t i = g % n;
        if (!closed && i == 0) return normals[0];
        return join(normals[(i + n - 1) % n], normals[i]);
    };

    if (textured || !thick) {
        const double half = textured ? thickness * 0.5 + 1.0 : fringe;
        if (textured) {
            const ImVec4 uvs = list._Data->TexUvLines[whole];
            const ImVec2 uv0(uvs.x, uvs.y);
            const ImVec2 uv1(uvs.z, uvs.w);
            out.reserve(groups * 2);
            for (std::size_t g = 0; g < groups; ++g) {
                const Offset o = offset_at(g);
                out.push_back(vertex(moved(point_at(g), o, half), uv0, colour));
                out.push_back(vertex(moved(point_at(g), o, -half), uv1, colour));
            }
            emit(list, out, 2, 2, kTexturedSegment);
        } else {
            out.reserve(groups * 3);
            for (std::size_t g = 0; g < groups; ++g) {
                const Offset o = offset_at(g);
                out.push_back(vertex(point_at(g), white, colour));
                out.push_back(vertex(moved(point_at(g), o, half), white, clear));
                out.push_back(vertex(moved(point_at(g), o, -half), white, clear));
            }
            emit(list, out, 3, 2, kThinSegment);
        }
        return;
    }

    // A solid core with a rim of one fringe on each side.
    const double inner = (thickness - fringe) * 0.5;
    const double outer = inner + fringe;
    out.reserve(groups * 4);
    for (std::size_t g = 0; g < groups; ++g) {
        const Offset o = offset_at(g);
        const ImVec2 p = point_at(g);
        out.push_back(vertex(moved(p, o, outer), white, clear));
        out.push_back(vertex(moved(p, o, inner), white, colour));
        out.push_back(vertex(moved(p, o, -inner), white, colour));
        out.push_back(vertex(moved(p, o, -outer), white, clear));
    }
    emit(list, out, 4, 2, kThickSegment);
}

void fill_convex(ImDrawList& list, std::span<const ImVec2> points, std::uint32_t colour) {
    const std::size_t n = points.size();
    if (n < 3 || (colour & IM_COL32_A_MASK) == 0) return;
    const ImVec2 white = list._Data->TexUvWhitePixel;

    if ((list.Flags & ImDrawListFlags_AntiAliasedFill) == 0) {
        // A fan; each piece has its own copy of the first point.
        for (std::size_t s = 1; s + 1 < n;) {
            const std::size_t e = std::min(s + kPiece, n - 1);
            list.PrimReserve(static_cast<int>((e - s) * 3), static_cast<int>(e - s + 2));
            const unsigned base = list._VtxCurrentIdx;
            for (std::size_t j = 1; j <= e - s; ++j) {
                list.PrimWriteIdx(static_cast<ImDrawIdx>(base));
                list.PrimWriteIdx(static_cast<ImDrawIdx>(base + j));
                list.PrimWriteIdx(static_cast<ImDrawIdx>(base + j + 1));
            }
            list.PrimWriteVtx(points[0], white, colour);
            for (std::size_t i = s; i <= e; ++i) list.PrimWriteVtx(points[i], white, colour);
            s = e;
        }
        return;
    }

    // The rim goes outwards: ImGui's normals point out of a polygon that winds clockwise on
    // screen (a positive shoelace sum with y down); one that winds the other way has them turned.
    double twice_area = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const ImVec2 a = points[i];
        const ImVec2 b = points[(i + 1) % n];
        twice_area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
    }
    const double half_fringe = list._FringeScale * (twice_area < 0.0 ? -0.5 : 0.5);
    const ImU32 clear = colour & ~IM_COL32_A_MASK;
    std::vector<Offset> normals(n);
    for (std::size_t i = 0; i < n; ++i) normals[i] = normal_of(points[i], points[(i + 1) % n]);
    // Inner (opaque) and outer (clear) vertex of each point, the rim between them.
    std::vector<ImDrawVert> rim(n * 2);
    for (std::size_t i = 0; i < n; ++i) {
        const Offset o = join(normals[(i + n - 1) % n], normals[i]);
        rim[i * 2] = vertex(moved(points[i], o, -half_fringe), white, colour);
        rim[i * 2 + 1] = vertex(moved(points[i], o, half_fringe), white, clear);
    }

    // Pieces over the points s..e; a piece after the first also holds point 0, the fan's centre.
    for (std::size_t s = 0;;) {
        const std::size_t e = std::min(s + kPiece, n - 1);
        const bool last = e == n - 1;
        const std::size_t lead = s > 0 ? 1 : 0;
        const std::size_t fan = e - std::max<std::size_t>(s, 1);  // triangles (0, i − 1, i), i in max(s, 1) + 1 .. e
        const std::size_t edges = e - s + (last ? 1 : 0);
        const std::size_t count = lead + e - s + 1;
        list.PrimReserve(static_cast<int>(fan * 3 + edges * 6), static_cast<int>(count * 2));
        const unsigned base = list._VtxCurrentIdx;
        const auto slot = [&](std::size_t i) { return i == 0 ? 0 : lead + i - s; };
        const auto inner = [&](std::size_t i) { return static_cast<ImDrawIdx>(base + slot(i) * 2); };
        const auto outer = [&](std::size_t i) { return static_cast<ImDrawIdx>(base + slot(i) * 2 + 1); };
        for (std::size_t i = std::max<std::size_t>(s, 1) + 1; i <= e; ++i) {
            list.PrimWriteIdx(inner(0));
            list.PrimWriteIdx(inner(i - 1));
            list.PrimWriteIdx(inner(i));
        }
        const auto edge = [&](std::size_t i0, std::size_t i1) {
            for (const ImDrawIdx idx : {inner(i1), inner(i0), outer(i0), outer(i0), outer(i1), inner(i1)}) {
                list.PrimWriteIdx(idx);
            }
        };
        if (last) edge(n - 1, 0);
        for (std::size_t i = s; i < e; ++i) edge(i, i + 1);
        if (lead != 0) {
            list.PrimWriteVtx(rim[0].pos, rim[0].uv, rim[0].col);
            list.PrimWriteVtx(rim[1].pos, rim[1].uv, rim[1].col);
        }
        for (std::size_t v = s * 2; v < (e + 1) * 2; ++v) list.PrimWriteVtx(rim[v].pos, rim[v].uv, rim[v].col);
        if (last) return;
        s = e;
    }
}

}  // namespace kivel::gui::detail
