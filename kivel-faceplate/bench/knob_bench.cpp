// A headless frame of 200 idle editable knobs (a synth parameter each, no field open) against the
// same frame of 200 bare dials at the same places: what the knob's ids, memory reads and area add
// to the dial it draws.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <imgui.h>

#include "kivel/faceplate/editable_knob.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/knob.hpp"

namespace {

using namespace kivel;

constexpr int kKnobs = 200;

// A grid of 20 columns at a pitch of 48, with 40-wide squares: knob 27 starts at x = 8 + 336 = 344
// and y = 56. Knob 199 ends at 960 by 480, inside the window and short of the resting pointer.
gui::Rect place(int i) {
    const float x = 8.0f + 48.0f * static_cast<float>(i % 20);
    const float y = 8.0f + 48.0f * static_cast<float>(i / 20);
    return {{x, y}, {x + 40.0f, y + 40.0f}};
}

std::vector<faceplate::KnobControl> knobs() {
    std::vector<faceplate::KnobControl> out;
    for (int i = 0; i < kKnobs; ++i) {
        // The index is the DSP node id, so no two knobs edit the same target.
        faceplate::knob_target::NodeArg arg{"filter", static_cast<std::uint32_t>(i), "cutoff", 20.0, 20.0, 20000.0};
        // The 0.2, 0.6, 0.4 and 40 match the bare dials below; change them together or the two
        // benches draw different dials.
        out.push_back(faceplate::KnobControl{arg, 0.2f, 0.6f, 0.4f, 40.0f});
    }
    return out;
}

void run(benchmark::State& state, const std::function<void(gui::GuiContext&)>& body) {
    auto h = gui::Harness::create(1.0f, {1000, 500});
    if (!h) {
        state.SkipWithError("no context");
        return;
    }
    h->move_to({990, 490});  // hovering nothing
    // The panel closure is made once, so the loop times only the frames.
    const auto build = gui::in_panel([&] { body(h->context()); });
    for (auto _ : state) {
        if (!h->frame(build)) state.SkipWithError("frame failed");
    }
}

void BM_IdleEditableKnobs(benchmark::State& state) {
    const auto controls = knobs();
    const widgets::Theme theme;
    design::ActionQueue queue;
    run(state, [&](gui::GuiContext& context) {
        const design::GuiArea area{context, gui::WidgetId::named("voicing")};
        for (int i = 0; i < kKnobs; ++i) faceplate::editable_knob(controls[i], area, theme, place(i), queue);
        // The queue outlives the iterations, so it is emptied after each frame to keep it from
        // growing.
        queue.clear();
    });
}

void BM_BareDials(benchmark::State& state) {
    const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(widgets::Theme{});
    run(state, [&](gui::GuiContext& context) {
        const gui::WidgetId area = gui::WidgetId::named("voicing");
        for (int i = 0; i < kKnobs; ++i) {
            // The dial holds a reference to this local, which lives until paint_knob has returned.
            // It starts again at 0.4 for each dial.
            float p = 0.4f;
            // paint_knob takes no rectangle, so the place is given through the ImGui cursor;
            // editable_knob gets it as an argument.
            ImGui::SetCursorScreenPos(gui::im(place(i).min));
            widgets::KnobDial dial{std::ref(p), std::nullopt, 0.2f, 0.6f, palette, 40.0f};
            widgets::paint_knob(dial, context, area.with(i));
        }
    });
}

BENCHMARK(BM_IdleEditableKnobs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareDials)->Unit(benchmark::kMicrosecond);

}  // namespace
