// The rail row and module tab, oscillator picker and sample slot families against committed
// images, in the default theme and on a dark panel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <imgui.h>

#include "kivel/faceplate/controls/oscillator_picker.hpp"
#include "kivel/faceplate/controls/rail.hpp"
#include "kivel/faceplate/controls/sample_slot.hpp"
#include "kivel/gui/test_support.hpp"
#include "tests/controls/control_golden.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;

using Family = std::function<void(const design::GuiArea&, const design::Theme&, design::ActionQueue&)>;

// Three frames of the family over the theme's background (the first settle ImGui's window).
void family_frames(gui::Harness& h, Vec2 size, const design::Theme& theme, const Family& family) {
    const auto build = gui::in_panel([&] {
        {
            gui::Painter p = h.context().painter();
            p.rect_filled(Rect{{0, 0}, size}, 0, theme.background);
        }
        design::ActionQueue queue;
        family(design::GuiArea{h.context(), gui::WidgetId::named("golden")}, theme, queue);
    });
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.frame(build).has_value());
}

void expect_family_golden(std::string_view name, Vec2 size, const Family& family) {
    auto h = gui::Harness::create(1.0f, size);
    ASSERT_TRUE(h.has_value());
    h->leave();
    test::expect_golden(*h, name, size, [&](const design::Theme& theme) { family_frames(*h, size, theme, family); });
}

TEST(ModuleControlsGolden, RailRowsAndModuleTabs) {
    expect_family_golden("controls_rail", {300, 150}, [](const design::GuiArea& area, const design::Theme& theme,
                                                         design::ActionQueue& queue) {
        RailRowState row;
        row.title = "Oscillator";
        row.subtitle = "wavetable";
        row.node = "osc";
        row.selected = true;
        row.modulated = true;
        row.presence_level = 0.8f;
        row.paint(area, theme, Rect::from_size({6, 6}, {146, 42}), queue);
        row.title = "A filter with a very long display name";
        row.subtitle.clear();
        row.node = "flt";
        row.selected = false;
        row.modulated = false;
        row.enabled = false;
        row.presence_alert = true;
        row.paint(area, theme, Rect::from_size({6, 52}, {146, 42}), queue);
        const std::uint8_t powers[3] = {ModuleTabState::kPowerOn, ModuleTabState::kPowerOff, ModuleTabState::kNoPower};
        for (int i = 0; i < 3; ++i) {
            ModuleTabState tab;
            tab.title = i == 2 ? "Output" : "Env " + std::to_string(i + 1);
            tab.node = "tab" + std::to_string(i);
            tab.height = 28;
            tab.power = powers[i];
            tab.selected = i == 0;
            tab.presence_level = 0.3f * static_cast<float>(i);
            tab.paint(area, theme, Rect::from_size({162, 6 + 32.0f * static_cast<float>(i)}, {120, 28}), queue);
        }
    });
}

TEST(ModuleControlsGolden, OscillatorPicker) {
    expect_family_golden("controls_oscillator", {232, 112}, [](const design::GuiArea& area,
                                                               const design::Theme& theme, design::ActionQueue& queue) {
        OscWaveformPickerState osc;
        osc.source = *osc_source_at(1);
        osc.preview.resize(96);
        for (std::size_t i = 0; i < osc.preview.size(); ++i) osc.preview[i] = static_cast<float>(i) / 48.0f - 1.0f;
        osc.node = "osc";
        osc.width = 220;
        osc.height = 100;
        osc.paint(area, theme, Rect::from_size({6, 6}, {220, 100}), queue);
    });
}

// What a broken build might draw instead of the sample slots' fixture.
enum class Fault : std::uint8_t { none, moved_two_pixels, missing_label, wrong_colour };

constexpr Vec2 kSlotsSize{376, 110};

// A loaded slot with a dense, falling zig-zag (a real sample's preview zig-zags too) and its loop,
// and an empty slot beside it.
Family sample_slots(Fault fault = Fault::none) {
    return [fault](const design::GuiArea& area, const design::Theme& theme, design::ActionQueue& queue) {
        SampleSlotState slot;
        slot.node = "smp";
        slot.dsp_path = {1};
        slot.preview.resize(176);
        for (std::size_t i = 0; i < slot.preview.size(); ++i) {
            slot.preview[i] = 0.9f * (1.0f - static_cast<float>(i) / 176.0f) * (i % 2 == 0 ? 1.0f : -1.0f);
        }
        slot.summary = "1.20 s \u00B7 48.0 kHz \u00B7 root 261.6 Hz";
        slot.looping = true;
        slot.loop_start = 0.25f;
        slot.loop_end = 0.8f;
        slot.loop_editable = true;
        design::Theme loaded_theme = theme;
        if (fault == Fault::wrong_colour) loaded_theme.accent = theme.secondary;
        SampleSlot(slot).paint(area, loaded_theme, Rect::from_size({6, 6}, {176, 98}), queue);
        SampleSlotState empty;
        empty.node = "smp2";
        empty.summary = fault == Fault::missing_label ? "" : "No sample loaded";
        const float x = fault == Fault::moved_two_pixels ? 194.0f : 192.0f;
        SampleSlot(std::move(empty)).paint(area, theme, Rect::from_size({x, 6}, {176, 76}), queue);
    };
}

TEST(ModuleControlsGolden, SampleSlots) { expect_family_golden("controls_sample_slot", kSlotsSize, sample_slots()); }

// The comparison catches what a layout fault looks like, on whichever rasteriser it runs.
TEST(ModuleControlsGolden, ABrokenSampleSlotsFixtureFailsTheGolden) {
    const std::pair<Fault, const char*> cases[] = {
        {Fault::moved_two_pixels, "the empty slot two pixels to the right"},
        {Fault::missing_label, "the empty slot without its caption"},
        {Fault::wrong_colour, "the loaded slot in the secondary colour"},
    };
    auto h = gui::Harness::create(1.0f, kSlotsSize);
    ASSERT_TRUE(h.has_value());
    h->leave();
    auto renderer = gui::OffscreenRenderer::create(h->context());
    if (!renderer) KIVEL_SKIP() << "no offscreen renderer: " << renderer.error();
    for (const auto& [fault, what] : cases) {
        const auto sheet = test::render_sheet(*h, **renderer, kSlotsSize, [&](const design::Theme& theme) {
            family_frames(*h, kSlotsSize, theme, sample_slots(fault));
        });
        ASSERT_TRUE(sheet.has_value()) << sheet.error();
        EXPECT_FALSE(test::compare_with_golden_of(*sheet, "controls_sample_slot")) << what;
    }
}

// The outline of a textured line of width w through `points` (two vertices a point, at ±(w/2 + 1)
// along its offset), worked out in double: the unit normal (dy, -dx)/|d| at the two ends; at a
// join m/|m|², at most 100 m, with m the mean of the normals before and after.
std::vector<std::pair<double, double>> textured_outline(const std::vector<Vec2>& points, double w) {
    const std::size_t n = points.size();
    std::vector<std::pair<double, double>> normal(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const double dx = static_cast<double>(points[i + 1].x) - points[i].x;
        const double dy = static_cast<double>(points[i + 1].y) - points[i].y;
        const double length = std::hypot(dx, dy);
        normal[i] = {dy / length, -dx / length};
    }
    const double half = w / 2.0 + 1.0;
    std::vector<std::pair<double, double>> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto [ox, oy] = i == 0 ? normal[0] : i == n - 1 ? normal[n - 2] : std::pair{0.0, 0.0};
        if (i > 0 && i + 1 < n) {
            const double mx = (normal[i - 1].first + normal[i].first) / 2.0;
            const double my = (normal[i - 1].second + normal[i].second) / 2.0;
            const double scale = std::min(1.0 / (mx * mx + my * my), 100.0);
            ox = mx * scale;
            oy = my * scale;
        }
        out.emplace_back(points[i].x + ox * half, points[i].y + oy * half);
        out.emplace_back(points[i].x - ox * half, points[i].y - oy * half);
    }
    return out;
}

// The waveform's vertices, as the draw list holds them, are the outline worked out in double
// precision: no approximate square root decides where a corner of the zig-zag goes, so its
// pixels are the same on every processor.
TEST(ModuleControlsGolden, TheSampleWaveformsVerticesAreItsExactOutline) {
    auto h = gui::Harness::create(1.0f, kSlotsSize);
    ASSERT_TRUE(h.has_value());
    h->leave();
    h->context().set_recording(true);
    family_frames(*h, kSlotsSize, design::Theme{}, sample_slots());
    const gui::shape::Polyline* wave = nullptr;
    const auto polylines = gui::test::shapes_of<gui::shape::Polyline>(h->context());
    for (const auto& p : polylines) {
        if (p.points.size() == 176) wave = &p;
    }
    ASSERT_NE(wave, nullptr);
    ASSERT_EQ(wave->stroke.width, 2.0f);
    const auto outline = textured_outline(wave->points, wave->stroke.width);

    // The run of vertices that starts nearest the outline's first one.
    const ImDrawData* data = h->context().draw_data();
    ASSERT_NE(data, nullptr);
    const ImDrawVert* run = nullptr;
    double nearest = 1e9;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
        for (int i = 0; i + static_cast<int>(outline.size()) <= v.Size; ++i) {
            const double d = std::hypot(v[i].pos.x - outline[0].first, v[i].pos.y - outline[0].second);
            if (d < nearest) {
                nearest = d;
                run = &v[i];
            }
        }
    }
    ASSERT_NE(run, nullptr);
    double worst = 0.0;
    std::size_t worst_at = 0;
    for (std::size_t k = 0; k < outline.size(); ++k) {
        const double d = std::max(std::abs(run[k].pos.x - outline[k].first), std::abs(run[k].pos.y - outline[k].second));
        if (d > worst) {
            worst = d;
            worst_at = k;
        }
    }
    EXPECT_LE(worst, 1e-4) << "vertex " << worst_at << " of " << outline.size();
}

}  // namespace
}  // namespace kivel::faceplate
