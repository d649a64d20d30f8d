/*
 * Measures and paints the faceplate's wrapper primitives in a harness and checks sizes,
 * rectangles, recorded shapes and queued actions. Probes stand in for wrapped content and write
 * the rectangle they were given to storage the test keeps, since the wrapper owns the probe. The
 * picker tests share a fixture that rebuilds the picker from its state each frame: a test changes
 * the state, clicks, then drains the swaps.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "kivel/faceplate/wrappers.hpp"
#include "kivel/gui/scopes.hpp"
#include "primitive_test_support.hpp"

namespace kivel::faceplate {
namespace {

using design::test::Probe;
using design::test::shapes_of;
using gui::Rect;
using gui::Vec2;
namespace shape = gui::shape;
namespace face = design::face;

const float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(SizedItem, ReplacesOnlyTheGivenSidesAndPaintsInnerUnchanged) {
    auto h = design::test::harness();
    struct Case {
        std::optional<float> w, h;
        Vec2 size;
    };
    // A side of 0 counts as given and replaces the inner size, unlike an absent one: two zeros
    // measure as nothing, while two absent sides keep 40 by 30.
    const Case cases[] = {{{}, {}, {40, 30}}, {120.0f, {}, {120, 30}}, {{}, 8.0f, {40, 8}}, {0.0f, 0.0f, {0, 0}}};
    for (const Case& c : cases) {
        auto painted = std::make_shared<std::vector<Rect>>();
        SizedItem item(c.w, c.h, std::make_unique<Probe>(Vec2{40, 30}, painted));
        // Matches none of the measured sizes: the wrapper changes what it reports, and the inner
        // primitive still gets this rectangle whole.
        const Rect r{{5, 6}, {77, 88}};
        const auto result = design::test::paint_once(h, item, {}, r);
        EXPECT_EQ(result.measured, c.size);
        EXPECT_EQ(*painted, std::vector<Rect>{r});
    }
}

TEST(ScrollRegion, MeasuresInnerWidthAndHeightUpToTheMaximum) {
    auto h = design::test::harness();
    struct Case {
        Vec2 inner;
        float max;
        Vec2 size;
    };
    // The height is the smaller of the inner one and the maximum, so 500 gives 200 and 100 stays.
    // When one of the two is NaN the other is taken.
    const Case cases[] = {{{300, 500}, 200, {300, 200}}, {{300, 100}, 200, {300, 100}},
                          {{300, kNaN}, 200, {300, 200}}, {{300, 100}, kNaN, {300, 100}}};
    for (const Case& c : cases) {
        ScrollRegion region("r", std::make_unique<Probe>(c.inner), c.max, 0);
        Vec2 got;
        ASSERT_TRUE(h.frame(gui::in_panel([&] { got = region.measure({h.context(), gui::WidgetId::named("f")}, {}); }))
                        .has_value());
        EXPECT_EQ(got, c.size);
    }
}

// Bars take 12 points. Mode 0 fixes the width at 300 - 12 = 288 and leaves the height to the
// content; mode 1 fixes the height at 188 and widens the content to at least 300. Mode 2 takes on
// each axis the larger of the content and the reduced grant. Mode 7 follows the same rule as 2:
// 290 exceeds 288 and is kept, 150 rises to 188.
TEST(ScrollRegion, AllocatesTheContentLessTheBarsRoomInTheScrolledDirection) {
    struct Case {
        std::uint8_t mode;
        Vec2 inner;
        Vec2 content;
    };
    // Granted 300 × 200.
    const Case cases[] = {
        {0, {100, 50}, {288, 50}},   {0, {900, 900}, {288, 900}},  {1, {100, 50}, {300, 188}},
        {1, {900, 900}, {900, 188}}, {2, {100, 50}, {288, 188}},   {2, {900, 700}, {900, 700}},
        {7, {290, 150}, {290, 188}},
    };
    auto h = design::test::harness();
    for (const Case& c : cases) {
        auto painted = std::make_shared<std::vector<Rect>>();
        ScrollRegion region("region", std::make_unique<Probe>(c.inner, painted), 1000, c.mode);
        const Rect r{{50, 40}, {350, 240}};
        design::test::paint_once(h, region, {}, r);
        ASSERT_EQ(painted->size(), 1u);
        EXPECT_EQ(painted->front(), Rect::from_size(r.min, c.content)) << int(c.mode);
    }
}

TEST(ScrollRegion, NewBothScrollsBothWays) {
    auto region = ScrollRegion::new_both("topology-map", 420, std::make_unique<Probe>(Vec2{1, 1}));
    EXPECT_EQ(region->name, "topology-map");
    EXPECT_EQ(region->max_height, 420);
    EXPECT_EQ(region->scroll_mode, 2);
    EXPECT_NE(region->inner, nullptr);
}

// Notes the style in force while it paints and where it was put.
struct StyleProbe final : Primitive {
    Vec2 size;
    Rect* painted;
    ImGuiStyle* style;
    StyleProbe(Vec2 s, Rect* p, ImGuiStyle* st) : size(s), painted(p), style(st) {}
    Vec2 measure(const GuiArea&, const Theme&) const override { return size; }
    void paint(const GuiArea&, const Theme&, Rect r, ActionQueue&) override {
        *painted = r;
        *style = ImGui::GetStyle();
    }
};

// The region object is gone after each frame, so the scroll offset has to be found again through
// what stays the same between builds: the region's name and the id it is painted under.
TEST(ScrollRegion, KeepsItsOffsetAcrossRebuiltFacesAndStylesItsBars) {
    auto h = design::test::harness();
    Theme theme;
    theme.set_entry(2, gui::Color::opaque(1, 2, 3));
    theme.set_entry(4, gui::Color::opaque(4, 5, 6));
    theme.set_entry(7, gui::Color::opaque(7, 8, 9));
    Rect painted;
    ImGuiStyle style;
    const Rect r{{20, 20}, {420, 220}};
    ActionQueue actions;
    // A new region every frame, as the face builder makes it.
    const auto build = gui::in_panel([&] {
        ScrollRegion region("topology-map", std::make_unique<StyleProbe>(Vec2{2000, 900}, &painted, &style), 200, 2);
        region.paint({h.context(), gui::WidgetId::named("face")}, theme, r, actions);
    });
    // The pointer rests inside the region, which spans 20 to 420 by 20 to 220, so the wheel below
    // reaches it.
    h.move_to({200, 100});
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_EQ(painted.min, r.min);
    EXPECT_EQ(style.ScrollbarSize, 6.0f);
    EXPECT_EQ(style.GrabMinSize, 12.0f);
    const auto colour = [](gui::Color c) { return ImGui::ColorConvertU32ToFloat4(gui::to_imgui(c)); };
    const auto same = [](ImVec4 a, ImVec4 b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; };
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ScrollbarBg], colour(theme.entry(2))));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ScrollbarGrab], colour(theme.entry(4))));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ScrollbarGrabHovered], colour(theme.entry(7))));
    EXPECT_TRUE(same(style.Colors[ImGuiCol_ScrollbarGrabActive], colour(theme.entry(7))));

    // A negative wheel scrolls down: the content's top moves above the region's, which makes the
    // difference below positive.
    h.input().wheel = -3.0f;
    ASSERT_TRUE(h.frame(build).has_value());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.frame(build).has_value());
    const float scrolled = r.min.y - painted.min.y;
    EXPECT_GT(scrolled, 0.0f);
    h.leave();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_EQ(r.min.y - painted.min.y, scrolled);
    EXPECT_EQ(painted.width(), 2000.0f);
    EXPECT_EQ(painted.height(), 900.0f);
}

TEST(OutputMeter, BarsLevelStripAndLabel) {
    auto h = design::test::harness();
    auto meter = output_meter({{0.5f, 1.0f}, 0.25f});
    const Rect r{{10, 10}, {240, 74}};
    const auto result = design::test::paint_once(h, *meter, {}, r);
    EXPECT_EQ(result.measured, (Vec2{230, 64}));
    const widgets::WidgetPalette pal;
    const auto rects = shapes_of<shape::RectShape>(h.context());
    ASSERT_FALSE(rects.empty());
    // Front and back rely on paint order, the face first and the level fill last. The face ends 8
    // points short of the 10-wide strip. The strip is 64 high, so a level of 0.25 fills 16, from
    // 58 to 74.
    EXPECT_EQ(rects.front().rect, (Rect{{10, 10}, {222, 74}}));  // the display face
    // The level fill: a quarter of the strip from the bottom.
    EXPECT_EQ(rects.back().rect, (Rect{{230, 58}, {240, 74}}));
    EXPECT_EQ(rects.back().fill, pal.accent);
    const auto texts = shapes_of<shape::Text>(h.context());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "OUT");
    EXPECT_EQ(texts[0].pos, (Vec2{16, 14}));
    EXPECT_EQ(texts[0].size, gui::kSmallTextSize);
    EXPECT_EQ(texts[0].color, pal.text_muted);
}

struct PickerFixture {
    gui::Harness h = design::test::harness();
    OpPickerState state{{"sine", "saw", "square"}, {}, "osc1", 0, 7, 240};
    Rect rect{{20, 20}, {260, 46}};
    ActionQueue actions;
    // Reads the state anew in each frame, so tests may change it or the rectangle in between. The
    // lambda holds this, so a copied or moved fixture would still build from the old one.
    std::function<void()> build = gui::in_panel([this] {
        auto cell = op_variant_picker(state);
        cell->paint({h.context(), gui::WidgetId::named("face")}, {}, rect, actions);
    });
    // Runs a frame first, so the record reflects the current state, and returns a copy that
    // outlives later frames. A missing item fails the test but yields an empty record, so the test
    // goes on.
    gui::ItemRecord item(std::string_view label, std::optional<gui::Role> role = std::nullopt) {
        (void)h.frame(build);
        const gui::ItemRecord* r = gui::find_item(h.context().items(), label, role);
        EXPECT_NE(r, nullptr) << label;
        return r ? *r : gui::ItemRecord{};
    }
    // Returns the ops of the swaps queued since the last call, in order. Other actions are dropped
    // without a report, so an empty result means no swap, not an empty queue.
    std::vector<std::string> swaps() {
        std::vector<std::string> out;
        for (const auto& a : actions) {
            if (const auto* f = std::get_if<design::FaceAction>(&a)) {
                if (const auto* s = std::get_if<face::SwapOp>(f)) {
                    EXPECT_EQ(s->node_id, "osc1");
                    EXPECT_EQ(s->dsp_node, 7u);
                    out.push_back(s->op);
                }
            }
        }
        actions.clear();
        return out;
    }
};

TEST(OpVariantPicker, StepsWrapAroundAndChoosingTheCurrentAppendsNothing) {
    PickerFixture f;
    const auto back = f.item("\u2039").rect.center();
    const auto forward = f.item("\u203A").rect.center();
    // Back from index 0 wraps to 2, square; forward from 2 wraps to 0, sine. The picker reports a
    // choice and leaves current alone, so the test sets it for each step.
    f.h.click(back, f.build);
    EXPECT_EQ(f.swaps(), std::vector<std::string>{"square"});
    f.state.current = 2;
    f.h.click(forward, f.build);
    EXPECT_EQ(f.swaps(), std::vector<std::string>{"sine"});
    f.state.current = 1;
    f.h.click(forward, f.build);
    EXPECT_EQ(f.swaps(), std::vector<std::string>{"square"});

    // The drop-down: the current entry changes nothing, another swaps.
    const auto pick = [&f](std::string_view entry) {
        // Current is still 1, so the combo is found under saw. Each item() call runs a frame,
        // which lets the opened list appear before its entry is looked up.
        f.h.click(f.item("saw", gui::Role::combo).rect.center(), f.build);
        f.h.click(f.item(entry, gui::Role::selectable).rect.center(), f.build);
        (void)f.h.frame(f.build);
    };
    pick("saw");
    EXPECT_TRUE(f.swaps().empty());
    pick("sine");
    EXPECT_EQ(f.swaps(), std::vector<std::string>{"sine"});

    f.state.op_names.clear();
    f.state.current = 0;
    (void)f.h.frame(f.build);
    EXPECT_TRUE(f.swaps().empty());
}

TEST(OpVariantPicker, ShowsDisplayNamesAndSwapsOpNames) {
    PickerFixture f;
    // The swap must carry moog_hz and not Ladder, the name shown for it.
    f.state.op_names = {"lowpass_hz", "moog_hz"};
    EXPECT_EQ(f.item("Lowpass", gui::Role::combo).value, "Lowpass");
    f.h.click(f.item("Lowpass", gui::Role::combo).rect.center(), f.build);
    f.h.click(f.item("Ladder", gui::Role::selectable).rect.center(), f.build);
    (void)f.h.frame(f.build);
    EXPECT_EQ(f.swaps(), std::vector<std::string>{"moog_hz"});
}

TEST(OpVariantPicker, SizesAndThePreviewAboveTheRow) {
    PickerFixture f;
    {
        auto cell = op_variant_picker(f.state);
        EXPECT_EQ(design::test::paint_once(f.h, *cell, {}, f.rect).measured, (Vec2{240, 26}));
    }
    EXPECT_EQ(f.item("\u2039").rect.min.y, 20.0f);
    f.state.preview = {0.0f, 1.0f, 0.0f, -1.0f};
    {
        auto cell = op_variant_picker(f.state);
        EXPECT_EQ(design::test::paint_once(f.h, *cell, {}, f.rect).measured, (Vec2{240, 92}));
    }
    // 26 high with a preview: a thumbnail of height 0 and the row 4 points under the top.
    EXPECT_EQ(f.item("\u2039").rect.min.y, 24.0f);
    // Of 92 points the row takes 26 and the gap 4, leaving 62 for the thumbnail. With a height of
    // 26 the same sum gives -4, which becomes 0.
    f.rect = {{20, 20}, {260, 112}};
    EXPECT_EQ(f.item("\u2039").rect.min.y, 20.0f + 62.0f + 4.0f);
}

}  // namespace
}  // namespace kivel::faceplate
