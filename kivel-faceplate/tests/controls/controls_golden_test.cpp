// The strip option, matrix and voicing families rendered offscreen on their panel, each with the
// default theme and with a dark panel, against their committed images.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;

using Paint = std::function<void(gui::GuiContext&, gui::WidgetId, const widgets::Theme&,
                                 std::vector<design::ViewAction>&)>;

widgets::Theme dark_panel() {
    spec::VisualSpec visual = spec::VisualSpec::with_title("dark");
    visual.theme.panel_hex = "#2E2B25";
    return widgets::Theme::from_visual(visual);
}

std::vector<float> one_cycle(int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(std::sin(6.2831853f * static_cast<float>(i) / static_cast<float>(n)));
    return out;
}

// On the theme's panel, as the face places them: two frames (the first settles ImGui's window),
// then the pixels.
void expect_golden(const char* name, Vec2 size, const widgets::Theme& theme, const Paint& paint) {
    auto h = gui::Harness::create(1.0f, size);
    ASSERT_TRUE(h.has_value());
    auto renderer = gui::OffscreenRenderer::create(h->context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    apply_faceplate_style(h->context(), widgets::WidgetPalette::from_theme(theme));
    std::vector<design::ViewAction> queue;
    const auto build = gui::in_panel([&] {
        {
            gui::Painter panel = h->context().painter();
            panel.rect_filled({{0, 0}, size}, 0, theme.entry(1));
        }
        paint(h->context(), gui::WidgetId::named("face"), theme, queue);
    });
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(h->frame(build).has_value());
    const auto w = static_cast<std::uint32_t>(size.x);
    const auto ht = static_cast<std::uint32_t>(size.y);
    auto image = (*renderer)->render(w, ht, theme.entry(1));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_TRUE(queue.empty());
    EXPECT_TRUE(test_support::matches_golden(*image, name)) << name;
}

void strip_options(gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
    Rect picker{{10, 10}, {230, 102}};
    paint_wavetable_picker({one_cycle(64), "osc", std::string(factory_wavetable_groups()[0].entries[0].name), 1, 220}, c,
                           a, t, picker, q);
    paint_direction_switch({"lfo", 2, 2}, c, a, t, {{250, 12}, {316, 28}}, q);
    paint_enum_arg_picker({"key", {"c", "c_sharp"}, {"C", "C#"}, "tuner", 1, 3, 200}, c, a, t, {{250, 40}, {450, 66}}, q);
    paint_lamp_cell({0.8f, 14}, c, a, t, {{250, 80}, {264, 94}});
    paint_lamp_cell({0.0f, 14}, c, a, t, {{272, 80}, {286, 94}});
}

void matrix(gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
    const auto rows = format_route_rows({{"synth", "LFO 1", "Filter", "cutoff", 0.5, 1, 2},
                                         {"synth", "Envelope 2", "Amp", "gain", -0.25, 3, 4},
                                         {"synth", "LFO 2", "Osc 1", "pitch", 1.7, 5, 6}});
    paint_mod_matrix(rows, c, a, t, Rect::from_size({8, 8}, measure_mod_matrix(rows)), q);
}

void voicing(gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
    paint_voicing({0.35, 8, false, true}, c, a, t, {{8, 8}, {412, 116}}, q);
    paint_sync_switch({"lfo", "rate_hz", 0.5, 2, true}, c, a, t, {{430, 10}, {490, 26}}, q);
    paint_sync_switch({"lfo2", "rate_hz", 1.0, 2, false}, c, a, t, {{430, 34}, {490, 50}}, q);
    paint_division_knob({"lfo", "rate_hz", 0.5, 2}, c, a, t, {{510, 10}, {550, 50}}, q);
    paint_mod_preview({one_cycle(96), 0.3f, -90.0, 120, 48}, c, a, t, {{430, 64}, {550, 112}});
    paint_stepper({"4", "arp", "steps", 4, 1, 16, 7, 160}, c, a, t, {{570, 70}, {730, 96}}, q);
}

TEST(ControlGoldens, StripOptions) {
    expect_golden("strip_options_default", {470, 112}, widgets::Theme{}, strip_options);
    expect_golden("strip_options_dark", {470, 112}, dark_panel(), strip_options);
}

TEST(ControlGoldens, ModMatrix) {
    expect_golden("mod_matrix_default", {640, 195}, widgets::Theme{}, matrix);
    expect_golden("mod_matrix_dark", {640, 195}, dark_panel(), matrix);
}

TEST(ControlGoldens, Voicing) {
    expect_golden("voicing_default", {740, 124}, widgets::Theme{}, voicing);
    expect_golden("voicing_dark", {740, 124}, dark_panel(), voicing);
}

}  // namespace
}  // namespace kivel::faceplate
