// A headless frame of a dense face's widgets against pushing the same recorded shapes into an
// ImDrawList by hand, and the curve editor's cost by point count.

#include <benchmark/benchmark.h>

#include <cmath>
#include <variant>

#include <imgui.h>

#include "kivel/gui/harness.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/gui/shapes_by_hand.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/editors.hpp"
#include "kivel/widgets/knob.hpp"
#include "kivel/widgets/rows.hpp"

namespace {

using namespace kivel;

// Holds the values that build() hands to the widgets. The dials, envelopes, switches and faders
// are bound by reference, so this object must outlive the timed loop and carries their state from
// one frame to the next.
struct DenseFace {
    std::vector<float> dials = std::vector<float>(64, 0.4f);
    std::vector<float> wave = [] {
        std::vector<float> w(96);
        // One sine cycle in 96 steps: sample 96 would equal sample 0 and is left out, so cycles
        // drawn side by side join without a doubled point.
        for (std::size_t i = 0; i < w.size(); ++i) w[i] = std::sin(static_cast<float>(i) * 6.2831853f / 96.0f);
        return w;
    }();
    std::vector<std::vector<dsp_ir::CurvePoint>> curves = [] {
        std::vector<std::vector<dsp_ir::CurvePoint>> c(8);
        for (auto& curve : c) {
            // Dividing by 31.0 puts the 32 points at x 0 to exactly 1, the ends the editor keeps;
            // y stays within 0.1 to 0.9.
            for (int i = 0; i < 32; ++i) curve.push_back({i / 31.0, 0.5 + 0.4 * std::sin(i * 0.5), 0});
        }
        return c;
    }();
    std::vector<widgets::AdsrEdit> envs = std::vector<widgets::AdsrEdit>(4, {0.2, 0.4, 0.6, 0.5, 2, 2, 2});
    bool switches[16] = {};
    float faders[16] = {};
    std::vector<std::string> names = {"lowpass", "highpass", "bandpass", "notch"};

    void build(gui::GuiContext& context) {
        const widgets::WidgetPalette pal;
        const gui::WidgetId area = gui::WidgetId::named("dense");
        for (std::size_t i = 0; i < dials.size(); ++i) {
            widgets::KnobDial k = widgets::KnobDial::make(dials[i]);
            k.modulation = 0.3f;
            k.live = 0.6f;
            widgets::paint_knob(k, context, area.with("dial").with(i));
            // Every sixteenth dial skips SameLine, so the 64 dials wrap into four rows.
            if (i % 16 != 15) ImGui::SameLine();
        }
        for (int i = 0; i < 16; ++i) {
            widgets::waveform_display(context, area.with("wave").with(i), wave, 70, 36, pal, 0.25f, 0.5f, 2);
            if (i % 8 != 7) ImGui::SameLine();
        }
        for (std::size_t i = 0; i < curves.size(); ++i) {
            // The editor takes a mutable vector, so it gets a copy and the stored curve stays the
            // same each frame; the copying counts towards the frame's time.
            std::vector<dsp_ir::CurvePoint> copy = curves[i];
            widgets::curve_editor(context, area.with("curve").with(i), copy, 0.3f, 0.6f, {140, 50}, pal);
            if (i % 4 != 3) ImGui::SameLine();
        }
        for (std::size_t i = 0; i < envs.size(); ++i) {
            widgets::adsr_display(context, area.with("env").with(i), envs[i], {140, 50}, pal);
            ImGui::SameLine();
        }
        // The envelope loop calls SameLine after its last item too, so this ends that row before
        // the pickers start.
        ImGui::NewLine();
        for (int i = 0; i < 8; ++i) {
            widgets::picker_row(context, area.with("pick").with(i), {names, "p", 1, pal, 140});
            if (i % 4 != 3) ImGui::SameLine();
        }
        for (int i = 0; i < 16; ++i) {
            widgets::toggle_switch(context, area.with("sw").with(i), switches[i], {30, 16}, pal);
            ImGui::SameLine();
            widgets::vertical_fader(context, area.with("fd").with(i), faders[i], {14, 40}, pal);
            ImGui::SameLine();
        }
    }
};

gui::Harness make_harness() { return std::move(*gui::Harness::create(1.0f, {1600, 1000})); }

// GetDrawData reads whichever ImGui context is current, so the harness's context is made current
// for this scope. The count covers the last frame rendered, which is why callers ask after their
// loop.
int vertex_count(gui::GuiContext& context) {
    gui::CurrentContext current(context);
    return ImGui::GetDrawData()->TotalVtxCount;
}

void BM_DenseFaceFrame(benchmark::State& state) {
    auto h = make_harness();
    h.context().set_recording(state.range(0) != 0);
    DenseFace face;
    // Built once outside the loop; it captures by reference, so each timed frame runs on the same
    // face and harness.
    const auto build = gui::in_panel([&] { face.build(h.context()); });
    for (auto _ : state) (void)h.frame(build);
    state.counters["vertices"] = vertex_count(h.context());
}
BENCHMARK(BM_DenseFaceFrame)->ArgName("recording")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);


void BM_DenseFaceShapesByHand(benchmark::State& state) {
    auto h = make_harness();
    DenseFace face;
    (void)h.frame(gui::in_panel([&] { face.build(h.context()); }));
    // Taken from a single untimed frame and kept in a local vector, so the loop measures only the
    // replay and not the widgets that produced the shapes.
    const std::vector<gui::RecordedShape> shapes = h.context().shapes();
    const auto build = gui::in_panel([&] { gui::bench::push_by_hand(h.context(), shapes); });
    for (auto _ : state) (void)h.frame(build);
    state.counters["vertices"] = vertex_count(h.context());
}
BENCHMARK(BM_DenseFaceShapesByHand)->Unit(benchmark::kMicrosecond);

void BM_CurveEditor(benchmark::State& state) {
    auto h = make_harness();
    std::vector<dsp_ir::CurvePoint> curve;
    const auto n = static_cast<int>(state.range(0));
    // The double divisor avoids integer division and brings the last x to exactly 1 (255 / 255.0
    // for 256 points); n must be above 1.
    for (int i = 0; i < n; ++i) curve.push_back({i / (n - 1.0), 0.5 + 0.4 * std::sin(i * 0.05), 0});
    const widgets::WidgetPalette pal;
    const auto build = gui::in_panel([&] {
        std::vector<dsp_ir::CurvePoint> copy = curve;
        widgets::curve_editor(h.context(), gui::WidgetId(1), copy, 0.3f, 0.6f, {600, 200}, pal);
    });
    for (auto _ : state) (void)h.frame(build);
}
// 4096 equals kMaxEditableCurvePoints, the longest curve that is still editable, so both sizes
// measure the full editor.
BENCHMARK(BM_CurveEditor)->Arg(256)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
