// Which parts of a frame paint differently from the frame before: what a window repaints.
#include <gtest/gtest.h>

#include <imgui.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kivel/gui/harness.hpp"
#include "src/draw_plan.hpp"

namespace kivel::gui {
namespace {

using detail::DamageGrid;
using detail::PixelRect;

// At scale 1 these serve both as the harness size and as the framebuffer size in pixels.
constexpr int kW = 400;
constexpr int kH = 200;

// The parts of the picture the tests vary. A test copies the scene it planned last and changes one
// field, so the damage found belongs to that field.
struct Scene {
    Color swatch = Color::opaque(0x20, 0x30, 0x40);
    bool with_dot = true;
    std::string caption = "Cutoff";
};

// The grid remembers the frame it planned last, so every plan() call is judged against the call
// before it. GoogleTest builds a new fixture for each test, which therefore starts with an empty
// memory.
class DrawPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto h = Harness::create(1.0f, {kW, kH});
        ASSERT_TRUE(h.has_value());
        harness.emplace(std::move(*h));
    }
    // The scene's frame, planned against the one before.
    detail::DrawPlan plan(const Scene& s) {
        EXPECT_TRUE(harness->frame(in_panel([&] {
                               Painter p = harness->context().painter_at(Rect{{0, 0}, {kW, kH}});
                               p.rect_filled(Rect{{10, 10}, {390, 190}}, 4, Color::opaque(0xE9, 0xE6, 0xE0));
                               p.rect_filled(Rect{{40, 40}, {80, 80}}, 0, s.swatch);
                               if (s.with_dot) p.circle_filled({300, 150}, 6, Color::opaque(0xC0, 0x40, 0x30));
                               p.text({200, 60}, Align::min, Align::center, s.caption, FontKind::proportional, 13,
                                      Color::opaque(0, 0, 0));
                           }))
                        .has_value());
        const ImDrawData* data = harness->context().draw_data();
        EXPECT_NE(data, nullptr);
        return grid.plan(*data, kW, kH);
    }
    // Overlapping rectangles would count twice, which can only make the upper bounds checked with
    // this stricter.
    static long long area(const std::vector<PixelRect>& rects) {
        long long a = 0;
        for (const PixelRect& r : rects) a += r.area();
        return a;
    }
    // Adds up how much of want each rectangle covers. This holds only while the rectangles do not
    // overlap one another, since a shared part would count twice and spoil the comparison.
    static bool covers(const std::vector<PixelRect>& rects, PixelRect want) {
        long long inside = 0;
        for (const PixelRect& r : rects) inside += r.intersect(want).area();
        return inside == want.area();
    }
    std::optional<Harness> harness;
    DamageGrid grid;
};

TEST_F(DrawPlanTest, TheFirstFrameAndAForgottenOneChangeEverywhereAndARepeatNowhere) {
    const auto first = plan({});
    ASSERT_EQ(first.changed.size(), 1u);
    EXPECT_EQ(first.changed[0], (PixelRect{0, 0, kW, kH}));
    EXPECT_TRUE(plan({}).changed.empty());
    // After forget() the same scene counts as wholly changed again, although the grid had just
    // found nothing to repaint.
    grid.forget();
    ASSERT_EQ(plan({}).changed.size(), 1u);
    // A new framebuffer size is a picture the screen does not hold either.
    ASSERT_TRUE(harness->frame([] {}).has_value());
    // Only the width passed in differs from the harness's size, and that alone makes the whole 410
    // by 200 area count as changed.
    const auto resized = grid.plan(*harness->context().draw_data(), kW + 10, kH);
    ASSERT_EQ(resized.changed.size(), 1u);
    EXPECT_EQ(resized.changed[0], (PixelRect{0, 0, kW + 10, kH}));
}

TEST_F(DrawPlanTest, AChangedShapeAndARemovedOneDamageTheirPlacesOnly) {
    (void)plan({});
    Scene recoloured;
    recoloured.swatch = Color::opaque(0x21, 0x30, 0x40);  // one step of red
    const auto swatch = plan(recoloured).changed;
    EXPECT_TRUE(covers(swatch, {40, 40, 80, 80}));
    // The swatch itself is 1600 pixels; the bound of 6400 leaves room for damage that reaches
    // somewhat past the shape.
    EXPECT_LT(area(swatch), 80LL * 80);
    for (const PixelRect& r : swatch) EXPECT_TRUE(r.intersect({100, 0, kW, kH}).empty());

    // Starts from the recoloured scene, the last one planned. Starting from the default would
    // change the swatch back and damage its place too.
    Scene without = recoloured;
    without.with_dot = false;
    const auto dot = plan(without).changed;
    // A circle of radius 6 at {300, 150} fills 294 to 306 by 144 to 156. Nothing is drawn there
    // any more, so the damage has to come from the remembered frame.
    EXPECT_TRUE(covers(dot, {294, 144, 306, 156}));
    EXPECT_LT(area(dot), 48LL * 48);

    Scene renamed = without;
    renamed.caption = "Cutoff!";
    const auto text = plan(renamed).changed;
    EXPECT_FALSE(text.empty());
    // The caption starts at x = 200 and is centred on y = 60, so damage may begin slightly left of
    // it but must reach neither the swatch nor the dot.
    for (const PixelRect& r : text) {
        EXPECT_GE(r.x0, 192);
        EXPECT_LE(r.y1, 96);
    }
}

TEST_F(DrawPlanTest, CommandBoundsHoldTheirTrianglesInsideTheirScissor) {
    const auto p = plan({});
    ASSERT_FALSE(p.command_bounds.empty());
    // Commands with empty bounds are skipped, so this makes sure that at least one was really
    // checked.
    bool any = false;
    for (const PixelRect& b : p.command_bounds) {
        if (b.empty()) continue;
        any = true;
        EXPECT_GE(b.x0, 0);
        EXPECT_GE(b.y0, 0);
        EXPECT_LE(b.x1, kW);
        EXPECT_LE(b.y1, kH);
    }
    EXPECT_TRUE(any);
}

TEST(MergeTiles, RunsJoinTheRowsAboveThemAndTooManyBecomeOneBox) {
    struct Case {
        const char* name;
        std::vector<const char*> rows;
        std::size_t max_regions;
        std::vector<PixelRect> want;
    };
    // Wanted rectangles are in tiles, as x0, y0, x1, y1 with the ends excluded. A run with the
    // same columns as the one above extends it, so the block is one region; the widened run starts
    // a second. Three regions against a limit of 2 become their bounding box, {0, 0, 4, 3}.
    const std::vector<Case> cases = {
        {"nothing", {"....", "...."}, 8, {}},
        {"one tile", {"....", ".x.."}, 8, {{1, 1, 2, 2}}},
        {"a block", {".xx.", ".xx.", "...."}, 8, {{1, 0, 3, 2}}},
        {"two runs on a row", {"x..x"}, 8, {{0, 0, 1, 1}, {3, 0, 4, 1}}},
        {"a run that widens", {".x..", "xxx."}, 8, {{1, 0, 2, 1}, {0, 1, 3, 2}}},
        {"to the last row", {"....", "..xx", "..xx"}, 8, {{2, 1, 4, 3}}},
        {"over the limit", {"x...", "...x", ".x.."}, 2, {{0, 0, 4, 3}}},
    };
    for (const Case& c : cases) {
        const int rows = static_cast<int>(c.rows.size());
        const int columns = static_cast<int>(std::string_view(c.rows[0]).size());
        std::vector<std::uint8_t> flags;
        // Flags go in row by row. The column count comes from the first row, so the rows of a case
        // must be equally long.
        for (const char* row : c.rows) {
            for (const char* ch = row; *ch != 0; ++ch) flags.push_back(*ch == 'x' ? 1 : 0);
        }
        auto got = detail::merge_tiles(flags, columns, rows, c.max_regions);
        const auto order = [](const PixelRect& a, const PixelRect& b) {
            return std::tie(a.y0, a.x0) < std::tie(b.y0, b.x0);
        };
        // Both lists are sorted by top, then left, so the order in which merge_tiles returns its
        // regions does not matter.
        std::sort(got.begin(), got.end(), order);
        std::vector<PixelRect> want = c.want;
        std::sort(want.begin(), want.end(), order);
        EXPECT_EQ(got, want) << c.name;
    }
}

}  // namespace
}  // namespace kivel::gui
