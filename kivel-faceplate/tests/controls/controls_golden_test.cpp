// The strip option, matrix and voicing families on their panel, in the default theme and on a
// dark panel, against their committed images.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "tests/controls/control_golden.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;

using Paint = std::function<void(gui::GuiContext&, gui::WidgetId, const widgets::Theme&,
                                 std::vector<design::ViewAction>&)>;

std::vector<float> one_cycle(int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(std::sin(6.2831853f * static_cast<float>(i) / static_cast<float>(n)));
    return out;
}

// Two frames on the theme's panel, as the face places the controls (the first frame settles
// ImGui's window).
void golden(const char* name, Vec2 size, const Paint& paint) {
    auto h = gui::Harness::create(1.0f, size);
    ASSERT_TRUE(h.has_value());
    std::vector<design::ViewAction> queue;
    test::expect_golden(*h, name, size, [&](const widgets::Theme& theme) {
        const auto build = gui::in_panel([&] {
            {
                gui::Painter panel = h->context().painter();
                panel.rect_filled({{0, 0}, size}, 0, theme.entry(1));
            }
            paint(h->context(), gui::WidgetId::named("face"), theme, queue);
        });
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(h->frame(build).has_value());
    });
    EXPECT_TRUE(queue.empty());
}

void strip_options(gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
    Rect picker{{10, 10}, {230, 102}};
    paint_wavetable_picker({one_cycle(64), "osc", std::string(factory_wavetable_groups()[0].entries[0].name), 1, 220}, c,
                           a, t, picker, q);
    paint_direction_switch({"lfo", 2, 2}, c, a, t, {{250, 10}, {346, 28}}, q);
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

TEST(ControlGoldens, StripOptions) { golden("strip_options", {470, 112}, strip_options); }

TEST(ControlGoldens, ModMatrix) { golden("mod_matrix", {640, 195}, matrix); }

TEST(ControlGoldens, Voicing) { golden("voicing", {740, 124}, voicing); }

}  // namespace
}  // namespace kivel::faceplate
