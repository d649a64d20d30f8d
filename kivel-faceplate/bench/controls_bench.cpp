// One headless face frame of the controls: a 64-route modulation matrix, 32 rail rows, 16 module
// tabs, 8 oscillator pickers over the whole catalogue, the voicing panel and a sample slot, built
// anew from the snapshot's data and painted as the face builder does every frame. The goal: under
// a tenth of the editor's 15 ms frame. Two windows: the editor's 1200 x 576, where the matrix is
// mostly scrolled away, and one large enough that every control shows (the worst case).
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/faceplate/controls/oscillator_picker.hpp"
#include "kivel/faceplate/controls/rail.hpp"
#include "kivel/faceplate/controls/sample_slot.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/gui/harness.hpp"

namespace {

using namespace kivel;
using gui::Rect;
using gui::Vec2;

// Everything the frame draws, from one snapshot's worth of data.
struct Face {
    // Sized here, before the constructor body runs, because the fill loop there takes its bounds
    // from size().
    std::vector<float> cycle = std::vector<float>(96);
    std::vector<std::vector<float>> frames;
    std::vector<float> overview = std::vector<float>(176, 0.4f);
    std::vector<control_surface::ModRoute> routes;

    Face() {
        // A rising ramp: sample 0 is -1, sample 48 is 0 and sample 95 is about 0.98.
        for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = static_cast<float>(i) / 48.0f - 1.0f;
        // Comes after the fill, since each push copies the ramp as it stands; earlier, the 16
        // frames would all be zeros.
        for (int f = 0; f < 16; ++f) frames.push_back(cycle);
        for (int i = 0; i < 64; ++i) {
            // Four routes share each of 16 targets, one from each LFO, with the inlets
            // alternating. Amounts cycle through nine steps of 0.25: i = 0 gives -1, i = 4 gives
            // 0, i = 8 gives 1. The ends run 0 to 63 and 100 to 163, so no two routes share one.
            routes.push_back({"synth", fmt::format("LFO {}", i % 4 + 1), fmt::format("Filter {}", i / 4),
                              i % 2 == 0 ? "cutoff" : "resonance", (i % 9 - 4) / 4.0, static_cast<std::uint32_t>(i),
                              static_cast<std::uint32_t>(100 + i)});
        }
    }

    // The matrix on the left, the other controls beside it.
    void paint(const design::GuiArea& area, design::ActionQueue& queue) const {
        const design::Theme theme;
        {
            // The rows are formatted anew on each call, so that text work counts towards the frame
            // time along with measuring and painting.
            faceplate::ModMatrix matrix(faceplate::format_route_rows(routes));
            matrix.paint(area, theme, Rect::from_size({0, 0}, matrix.measure(area, theme)), queue);
        }
        const float left = 640.0f;
        for (int i = 0; i < 32; ++i) {
            faceplate::RailRowState row;
            row.title = fmt::format("Module {}", i);
            row.subtitle = "oscillator";
            row.node = fmt::format("n{}", i);
            row.dsp_node = static_cast<std::uint32_t>(i);
            row.presence_level = 0.5f;
            row.modulated = i % 3 == 0;
            row.selected = i == 4;
            // Four columns of eight rows: i = 31 lands at x = 1090, y = 308. The last column ends
            // at 1236, just short of the tabs, which start at 1240.
            row.paint(area, theme, Rect::from_size({left + static_cast<float>(i / 8) * 150.0f, static_cast<float>(i % 8) * 44.0f},
                                                   {146, 42}),
                      queue);
        }
        for (int i = 0; i < 16; ++i) {
            faceplate::ModuleTabState tab;
            tab.title = fmt::format("Tab {}", i);
            tab.node = fmt::format("t{}", i);
            tab.dsp_node = static_cast<std::uint32_t>(i);
            tab.height = 28;
            tab.power = static_cast<std::uint8_t>(i % 3);
            // Both tab columns start beyond x = 1200, so by these coordinates they lie outside the
            // smaller window.
            tab.paint(area, theme, Rect::from_size({left + 600.0f + static_cast<float>(i / 8) * 124.0f, static_cast<float>(i % 8) * 30.0f},
                                                   {120, 28}),
                      queue);
        }
        for (int i = 0; i < 8; ++i) {
            faceplate::OscWaveformPickerState osc;
            // Asks for indices 0, 5 and so on up to 35; the dereference relies on each of them
            // giving a source.
            osc.source = *faceplate::osc_source_at(static_cast<std::uint64_t>(i) * 5);
            osc.preview = cycle;
            // Even pickers get the 16 frames besides the single cycle, odd ones the cycle alone,
            // so both forms are painted in one frame.
            if (i % 2 == 0) osc.frames = frames;
            osc.morph = 0.3;
            osc.node = fmt::format("osc{}", i);
            osc.dsp_node = 1;
            osc.width = 200;
            osc.height = 100;
            osc.fallback_label = "Custom";
            // Two rows of four at y = 360 and y = 464, below the rail's end at 350. The second row
            // ends at 564, still within the smaller window's 576.
            osc.paint(area, theme, Rect::from_size({left + static_cast<float>(i % 4) * 204.0f, 360.0f + static_cast<float>(i / 4) * 104.0f},
                                                   {200, 100}),
                      queue);
        }
        faceplate::SampleSlotState slot;
        slot.node = "smp";
        slot.dsp_path = {2};
        slot.preview = overview;
        slot.summary = "1.20 s \u00B7 48.0 kHz \u00B7 root 261.6 Hz";
        slot.looping = true;
        slot.loop_start = 0.25f;
        slot.loop_end = 0.8f;
        slot.loop_editable = true;
        // At y = 580 the slot and the voicing panel beside it start below the smaller window, so
        // they show only in the larger one. The state is moved from here and must not be read
        // afterwards.
        faceplate::SampleSlot(std::move(slot)).paint(area, theme, Rect::from_size({left, 580}, {176, 98}), queue);
        faceplate::VoicingState voicing;
        voicing.voice_count = 8;
        voicing.glide_s = 0.12;
        faceplate::VoicingPanel(voicing).paint(area, theme, Rect::from_size({left + 200, 580}, {404, 108}), queue);
    }
};

void BM_ControlsFrame(benchmark::State& bench) {
    const bool everything = bench.range(0) != 0;
    auto h = gui::Harness::create(1.0f, everything ? Vec2{1900, 2820} : Vec2{1200, 576});
    if (!h) {
        bench.SkipWithError("no GUI context");
        return;
    }
    h->move_to({700, 500});
    // Built once outside the timed loop: preparing the sample data and routes is not measured,
    // only what paint does with them.
    const Face face;
    std::size_t actions = 0;
    const auto build = gui::in_panel([&] {
        // A new queue for each build, so actions from one frame do not pile up into the next;
        // their number is added to a running total that outlives the frames.
        design::ActionQueue queue;
        face.paint(design::GuiArea{h->context(), gui::WidgetId::named("bench")}, queue);
        actions += queue.size();
    });
    // Three frames run before timing starts, which keeps first-frame work out of the measurement;
    // their results are ignored.
    for (int i = 0; i < 3; ++i) (void)h->frame(build);
    for (auto _ : bench) {
        if (!h->frame(build)) bench.SkipWithError("frame failed");
    }
    // Uses the total after the loop so that the compiler cannot discard the counting as dead code.
    benchmark::DoNotOptimize(actions);
}
// The argument picks the window: 0 for the smaller, 1 for the larger. Each is repeated seven times
// and only the aggregates are reported, not the single runs.
BENCHMARK(BM_ControlsFrame)
    ->ArgName("all_visible")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

}  // namespace
