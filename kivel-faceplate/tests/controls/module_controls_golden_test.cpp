// The rail row and module tab, oscillator picker and sample slot families against committed
// images, in the default theme and on a dark panel.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivel/faceplate/controls/oscillator_picker.hpp"
#include "kivel/faceplate/controls/rail.hpp"
#include "kivel/faceplate/controls/sample_slot.hpp"
#include "tests/controls/control_golden.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;

using Family = std::function<void(const design::GuiArea&, const design::Theme&, design::ActionQueue&)>;

// The family over the theme's background, three frames (the first settle ImGui's window).
void expect_family_golden(std::string_view name, Vec2 size, const Family& family) {
    auto h = gui::Harness::create(1.0f, size);
    ASSERT_TRUE(h.has_value());
    h->leave();
    test::expect_golden(*h, name, size, [&](const design::Theme& theme) {
        const auto build = gui::in_panel([&] {
            {
                gui::Painter p = h->context().painter();
                p.rect_filled(Rect{{0, 0}, size}, 0, theme.background);
            }
            design::ActionQueue queue;
            family(design::GuiArea{h->context(), gui::WidgetId::named("golden")}, theme, queue);
        });
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(h->frame(build).has_value());
    });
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

TEST(ModuleControlsGolden, SampleSlots) {
    expect_family_golden("controls_sample_slot", {376, 110}, [](const design::GuiArea& area,
                                                                const design::Theme& theme, design::ActionQueue& queue) {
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
        SampleSlot(slot).paint(area, theme, Rect::from_size({6, 6}, {176, 98}), queue);
        SampleSlotState empty;
        empty.node = "smp2";
        empty.summary = "No sample loaded";
        SampleSlot(std::move(empty)).paint(area, theme, Rect::from_size({192, 6}, {176, 76}), queue);
    });
}

}  // namespace
}  // namespace kivel::faceplate
