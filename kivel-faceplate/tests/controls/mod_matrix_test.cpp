#include "kivel/faceplate/controls/mod_matrix.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/controls/control_harness.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;
namespace face = design::face;
namespace shape = gui::shape;

// The table at x0 = 10, y0 = 20: row i's middle line is at 57.5 + 43 i, its bar spans x 130..270.
constexpr float kX0 = 10.0f;
constexpr float kY0 = 20.0f;
constexpr float kMid0 = 57.5f;

RouteRow row(double amount, std::string inlet = "cutoff", std::uint32_t from = 1) {
    return format_route_rows({ModRoute{"synth", "LFO 1", "Filter", std::move(inlet), amount, from, 2}}).front();
}

struct MatrixFixture : test::ControlHarness {
    std::vector<RouteRow> rows;
    MatrixFixture() {
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            const Vec2 size = measure_mod_matrix(rows);
            paint_mod_matrix(rows, c, a, t, Rect::from_size({kX0, kY0}, size), q);
        };
    }
    [[nodiscard]] std::vector<double> amounts() const {
        std::vector<double> out;
        for (const auto& a : sent<face::SetModAmount>()) out.push_back(a.amount);
        return out;
    }
    void press(Vec2 p) {
        h.move_to(p);
        h.set_button(0, true);
        frame();
    }
    void move(Vec2 p) {
        h.move_to(p);
        frame();
    }
    void release() {
        h.set_button(0, false);
        frame();
    }
    // The handle's square (13 x 13, filled and outlined) of the last frame.
    [[nodiscard]] std::vector<Rect> handles() const {
        std::vector<Rect> out;
        for (const auto& r : shapes<shape::RectShape>()) {
            if (r.rect.width() == 13 && r.fill == theme.entry(2) && r.stroke.width == 1) out.push_back(r.rect);
        }
        return out;
    }
    [[nodiscard]] std::vector<Rect> fills() const {
        std::vector<Rect> out;
        for (const auto& r : shapes<shape::RectShape>()) {
            if (r.fill == theme.entry(7)) out.push_back(r.rect);
        }
        return out;
    }
};

TEST(RouteRows, CopyTheRouteAndNameTheDestination) {
    const ModRoute route{"synth", "LFO 1", "Filter", "cutoff", -0.25, 7, 9};
    const auto rows = format_route_rows({route, route});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (RouteRow{"LFO 1", "Filter \u00B7 cutoff", "synth", "LFO 1", "Filter", "cutoff", -0.25, 7, 9}));
    EXPECT_TRUE(format_route_rows({}).empty());
}

TEST(ModAmountText, MatchesPythonsFormat) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
#include "tests/controls/mod_amount_oracle.inc"
    };
    for (const auto& c : cases) EXPECT_EQ(format_mod_amount(c.value), c.text) << c.value;
}

TEST(ModMatrix, EmptyTableHasHeadersOneLineAndTheCaption) {
    MatrixFixture f;
    EXPECT_EQ(measure_mod_matrix(f.rows), (Vec2{624, 50}));
    f.frame();
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"SOURCE", "AMOUNT", "CURVE", "DESTINATION", "+ add route"}));
    const float columns[] = {0, 120, 320, 400};
    const auto texts = f.shapes<shape::Text>();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(texts[i].pos.x, kX0 + columns[i]);
        EXPECT_FLOAT_EQ(texts[i].pos.y + f.h.context().text_size(texts[i].text, gui::FontKind::proportional, gui::kSmallTextSize).y / 2,
                        kY0 + 8);
        EXPECT_EQ(texts[i].size, gui::kSmallTextSize);
        EXPECT_EQ(texts[i].color, f.theme.entry(6));
    }
    const auto lines = f.shapes<shape::Line>();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (shape::Line{{kX0, kY0 + 16}, {kX0 + 624, kY0 + 16}, {1, widgets::scaled(f.theme.entry(3), 0.5f)}}));
    const shape::Text caption = texts[4];
    EXPECT_EQ(caption.pos.x, kX0);
    EXPECT_FLOAT_EQ(caption.pos.y + f.h.context().text_size("+ add route", gui::FontKind::proportional, 10).y / 2,
                    kY0 + 33);
    EXPECT_EQ(caption.color, f.theme.entry(6));
    EXPECT_TRUE(f.actions.empty());
}

TEST(ModMatrix, RowLayout) {
    MatrixFixture f;
    f.rows = {row(0.5)};
    EXPECT_EQ(measure_mod_matrix(f.rows), (Vec2{624, 93}));
    f.frame();
    EXPECT_EQ(f.texts(), (std::vector<std::string>{"SOURCE", "AMOUNT", "CURVE", "DESTINATION", "LFO 1", "+0.50",
                                                   "Filter \u00B7 cutoff", "+ add route"}));
    const auto source = *f.text("LFO 1");
    EXPECT_EQ(source.pos.x, kX0);
    EXPECT_EQ(source.size, 11.0f);
    EXPECT_EQ(source.color, f.theme.entry(5));
    const auto amount = *f.text("+0.50");
    EXPECT_EQ(amount.pos.x, kX0 + 268);
    EXPECT_EQ(amount.font, gui::FontKind::monospace);
    EXPECT_EQ(amount.size, 10.0f);
    EXPECT_EQ(f.text("Filter \u00B7 cutoff")->pos.x, kX0 + 400);

    const auto rects = f.shapes<shape::RectShape>();
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0], (shape::RectShape{{{130, kMid0 - 4}, {270, kMid0 + 4}}, 4, f.theme.entry(0), {}}));
    EXPECT_EQ(f.fills(), (std::vector<Rect>{{{200, kMid0 - 4}, {235, kMid0 + 4}}}));
    EXPECT_EQ(f.handles(), (std::vector<Rect>{{{228.5f, kMid0 - 6.5f}, {241.5f, kMid0 + 6.5f}}}));
    const auto lines = f.shapes<shape::Line>();
    const auto has_line = [&](shape::Line l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    const gui::Color rule = widgets::scaled(f.theme.entry(3), 0.5f);
    EXPECT_TRUE(has_line({{kX0, 36}, {kX0 + 624, 36}, {1, rule}}));
    EXPECT_TRUE(has_line({{kX0, 79}, {kX0 + 624, 79}, {1, rule}}));  // closing line
    EXPECT_TRUE(has_line({{200, kMid0 - 5}, {200, kMid0 + 5}, {2, f.theme.entry(4)}}));  // centre mark
    EXPECT_TRUE(has_line({{235, kMid0 - 3.5f}, {235, kMid0 + 3.5f}, {1, f.theme.entry(5)}}));  // grip
    EXPECT_TRUE(has_line({{332, kMid0 + 9}, {376, kMid0 - 9}, {1.5f, f.theme.entry(7)}}));  // curve tile
    // The tile's display face.
    EXPECT_NE(std::find_if(rects.begin(), rects.end(),
                           [](const shape::RectShape& r) { return r.rect == Rect{{330, kMid0 - 11}, {378, kMid0 + 11}}; }),
              rects.end());
    EXPECT_FLOAT_EQ(f.text("+ add route")->pos.y + f.h.context().text_size("+ add route", gui::FontKind::proportional, 10).y / 2,
                    96);
}

TEST(ModMatrix, BarStopsAtTheEndsWhileTheTextTellsTheTruth) {
    MatrixFixture f;
    f.rows = {row(1.7), row(0.0, "res"), row(-3.0, "drive")};
    f.frame();
    EXPECT_TRUE(f.text("+1.70").has_value());
    EXPECT_TRUE(f.text("+0.00").has_value());
    EXPECT_TRUE(f.text("-3.00").has_value());
    // 1.7 fills to the right end with the handle at its stop; 0 has no fill, the handle on the
    // centre mark; -3 fills to the left end.
    EXPECT_EQ(f.fills(), (std::vector<Rect>{{{200, kMid0 - 4}, {270, kMid0 + 4}},
                                            {{130, kMid0 + 86 - 4}, {200, kMid0 + 86 + 4}}}));
    const auto handles = f.handles();
    ASSERT_EQ(handles.size(), 3u);
    EXPECT_EQ(handles[0].center().x, 263.5f);
    EXPECT_EQ(handles[1].center().x, 200.0f);
    EXPECT_EQ(handles[2].center().x, 136.5f);
}

TEST(ModMatrix, DragSendsTheReachedAmountOnRelease) {
    MatrixFixture f;
    f.rows = {row(0.0)};
    f.frame();
    f.press({200, kMid0});
    for (float x = 210; x <= 270; x += 10) f.move({x, kMid0});
    EXPECT_TRUE(f.actions.empty());  // nothing while the drag lasts
    EXPECT_TRUE(f.text("+1.00").has_value());  // the bar shows the drag's amount
    f.move({320, kMid0});  // further right stays at the end
    f.release();
    EXPECT_EQ(f.amounts(), (std::vector<double>{1.0}));
    const auto a = f.sent<face::SetModAmount>().front();
    EXPECT_EQ(a.node_id, "synth");
    EXPECT_EQ(a.param, "cutoff");
    EXPECT_EQ(a.from, 1u);
    EXPECT_EQ(a.to, 2u);
    // The drag is gone: the graph's amount shows again.
    f.frame();
    EXPECT_TRUE(f.text("+0.00").has_value());

    f.actions.clear();
    f.rows = {row(1.0)};
    f.drag({263, kMid0}, {123, kMid0});
    EXPECT_EQ(f.amounts(), (std::vector<double>{-1.0}));
}

TEST(ModMatrix, ClickSendsNothingAndADragBackSendsTheSameAmount) {
    MatrixFixture f;
    f.rows = {row(0.25)};
    f.frame();
    f.click({215, kMid0});
    f.click({180, kMid0});
    EXPECT_TRUE(f.actions.empty());
    f.press({210, kMid0});
    f.move({240, kMid0});
    EXPECT_TRUE(f.text("+0.68").has_value());
    f.move({210, kMid0});
    f.release();
    EXPECT_EQ(f.amounts(), (std::vector<double>{0.25}));
}

TEST(ModMatrix, RowsWithOneKeyShareOneDrag) {
    MatrixFixture f;
    f.rows = {row(0.0), row(0.9), row(0.0, "res")};
    f.frame();
    f.press({200, kMid0});
    f.move({235, kMid0});
    // Both rows of the key show the drag's amount; the third row keeps its own.
    EXPECT_EQ(f.texts()[4 + 1], "+0.50");
    EXPECT_EQ(f.texts()[4 + 4], "+0.50");
    EXPECT_EQ(f.texts()[4 + 7], "+0.00");
    f.release();
    EXPECT_EQ(f.amounts(), (std::vector<double>{0.5}));
}

TEST(ModMatrix, UnusableRectanglesSenseNothing) {
    MatrixFixture f;
    f.rows = {row(0.0)};
    f.paint = [&](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
        paint_mod_matrix(f.rows, c, a, t, {{kX0, kY0}, {kX0, std::numeric_limits<float>::infinity()}}, q);
    };
    f.drag({200, kMid0}, {260, kMid0});
    EXPECT_TRUE(f.actions.empty());
    EXPECT_TRUE(f.h.context().shapes().empty());
}

TEST(ModMatrixPrimitive, MeasuresInPixelsAndSharesTheBarIds) {
    auto h = std::move(*gui::Harness::create(2.0f, {1400, 400}));
    const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
    const widgets::Theme theme;
    ModMatrix matrix({row(0.0)});
    EXPECT_EQ(matrix.measure(area, theme), (Vec2{1248, 186}));
    design::ActionQueue queue;
    const auto build = gui::in_panel([&] { matrix.paint(area, theme, Rect::from_size({0, 0}, matrix.measure(area, theme)), queue); });
    // At scale 2 the bar is 280 pixels wide, its middle line at (16 + 21.5) x 2 = 75.
    ASSERT_TRUE(h.frame(build).has_value());  // the panel exists before the press
    h.drag({380, 75}, {450, 75}, 10, build);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<face::SetModAmount>(std::get<design::FaceAction>(queue[0])).amount, 0.5);
}

}  // namespace
}  // namespace kivel::faceplate
