// The painter's own triangles for lines and fills: the antialiasing rim of a fill lies outside it
// whichever way its points wind, and a path too long for one reservation of 16-bit indices is
// drawn whole without tripping the toolkit's limit.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivel/gui/harness.hpp"

namespace kivel::gui {
namespace {

// The vertices of the last frame in `rgb` (any alpha), over every draw list.
std::vector<ImDrawVert> vertices_in(const GuiContext& context, Color rgb) {
    std::vector<ImDrawVert> out;
    const ImDrawData* data = context.draw_data();
    if (data == nullptr) return out;
    const std::uint32_t key = to_imgui(rgb) & ~IM_COL32_A_MASK;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
            if ((v.col & ~IM_COL32_A_MASK) == key) out.push_back(v);
        }
    }
    return out;
}

TEST(PathGeometry, AFillsRimLiesOutsideItWhicheverWayItWinds) {
    const Color fill = Color::opaque(1, 2, 3);
    const std::vector<Vec2> clockwise{{10, 10}, {30, 10}, {30, 30}, {10, 30}};
    const std::vector<Vec2> counter{{10, 10}, {10, 30}, {30, 30}, {30, 10}};
    for (const auto& points : {clockwise, counter}) {
        auto h = Harness::create(1.0f, {60, 60});
        ASSERT_TRUE(h.has_value());
        ASSERT_TRUE(h->frame(in_panel([&] { h->context().painter().convex_filled(points, fill); })).has_value());
        const auto v = vertices_in(h->context(), fill);
        ASSERT_EQ(v.size(), 8u);
        for (const ImDrawVert& p : v) {
            // The opaque outline half a pixel inside the square's edge, the clear one half a pixel outside.
            const float expected = (p.col & IM_COL32_A_MASK) != 0 ? 0.5f : -0.5f;
            EXPECT_FLOAT_EQ(std::min(p.pos.x - 10.0f, 30.0f - p.pos.x), expected) << points[1].x;
            EXPECT_FLOAT_EQ(std::min(p.pos.y - 10.0f, 30.0f - p.pos.y), expected) << points[1].x;
        }
    }
}

TEST(PathGeometry, APathOfManyPointsDrawsWholeInPiecesOfSixteenBitIndices) {
    const Color ink = Color::opaque(4, 5, 6);
    // 20,000 points of a line 1.5 wide (four vertices a point): 80,000 vertices, more than one
    // reservation of 16-bit indices can address.
    std::vector<Vec2> points;
    // Rows of 200 points, right and back left, one pixel apart: every segment is a pixel long.
    for (int i = 0; i < 20000; ++i) {
        const int row = i / 200;
        const int column = row % 2 == 0 ? i % 200 : 199 - i % 200;
        points.push_back({10.0f + static_cast<float>(column), 10.0f + static_cast<float>(row)});
    }
    auto h = Harness::create(1.0f, {240, 120});
    ASSERT_TRUE(h.has_value());
    ASSERT_TRUE(h->frame(in_panel([&] { h->context().painter().polyline(points, {1.5f, ink}); })).has_value());
    EXPECT_FALSE(h->context().retired()) << h->context().retired_reason().value_or("");
    EXPECT_GE(vertices_in(h->context(), ink).size(), 4u * points.size());
    // Every triangle joins vertices of neighbouring points: an index past 16 bits would wrap to
    // a vertex some eighty rows away.
    const ImDrawData* data = h->context().draw_data();
    ASSERT_NE(data, nullptr);
    const std::uint32_t key = to_imgui(ink) & ~IM_COL32_A_MASK;
    std::size_t triangles = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList& list = *data->CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            for (unsigned i = cmd.IdxOffset; i + 3 <= cmd.IdxOffset + cmd.ElemCount; i += 3) {
                const ImDrawVert* corner[3];
                for (unsigned k = 0; k < 3; ++k) {
                    const unsigned at = cmd.VtxOffset + list.IdxBuffer[static_cast<int>(i + k)];
                    ASSERT_LT(at, static_cast<unsigned>(list.VtxBuffer.Size));
                    corner[k] = &list.VtxBuffer[static_cast<int>(at)];
                }
                if ((corner[0]->col & ~IM_COL32_A_MASK) != key) continue;
                ++triangles;
                for (unsigned k = 0; k < 3; ++k) {
                    const ImVec2 a = corner[k]->pos;
                    const ImVec2 b = corner[(k + 1) % 3]->pos;
                    ASSERT_LT(std::max(std::abs(a.x - b.x), std::abs(a.y - b.y)), 8.0f) << "triangle at index " << i;
                }
            }
        }
    }
    EXPECT_EQ(triangles, 6u * (points.size() - 1));
}

}  // namespace
}  // namespace kivel::gui
