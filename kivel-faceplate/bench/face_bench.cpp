// The face of a large instance, built and shown once per frame, headless: 64 modules in 8 spec
// nodes, 8 of them modulation sources, 32 routes, 16 macros; against a frame that shows nothing.
#include <benchmark/benchmark.h>

#include <string>

#include "kivel/faceplate/face/face.hpp"
#include "kivel/gui/harness.hpp"

namespace {

using namespace kivel;

// Module m sits in node m / 8 at index k = m % 8, so module 17 is index 1 of node_2. Index 7 is
// the modulation source of its node; the totals come to 192 controls, 48 links and 32 routes.
design::FaceSnapshot big_snapshot() {
    design::FaceSnapshot s;
    s.spec_name = "Bench";
    s.is_instrument = true;
    s.instance_id = "kivel-bench-0001";
    s.surface.voice = control_surface::VoiceSettings{};
    for (int m = 0; m < 64; ++m) {
        const std::string node = "node_" + std::to_string(m / 8);
        const auto k = static_cast<std::uint32_t>(m % 8);
        for (int c = 0; c < 3; ++c) {
            control_surface::SurfaceControl control;
            control_surface::control_kinds::Knob knob;
            knob.arg = "arg_" + std::to_string(c);
            knob.max = 1.0;
            control.kind.value = knob;
            control.spec_node = node;
            control.module = "Module " + std::to_string(m);
            control.label = "Knob " + std::to_string(c);
            control.dsp_node = k;
            control.layer = k == 7 ? 0 : k;
            control.category = k == 7 ? 4 : static_cast<std::uint8_t>(k % 3);
            s.surface.controls.push_back(std::move(control));
        }
        // Chains indices 0 to 6 and stops there: a link from 6 to 7 would run audio into the
        // modulation source.
        if (k < 6) s.surface.links.push_back({node, k, k + 1});
        if (k == 7) {
            // Four routes from each of the 8 sources, to indices 0 to 3 of the same node, give the
            // 32.
            for (std::uint32_t t = 0; t < 4; ++t) {
                s.surface.mod_routes.push_back({node, "Lfo", "Module", "arg_0", 0.5, k, t});
            }
        }
        s.node_meters.push_back({node, k, 0.3f, 0});
    }
    for (int i = 0; i < 16; ++i) {
        design::BoundControlView b;
        b.slot = "macro_" + std::to_string(i + 1);
        b.label = "Macro " + std::to_string(i + 1);
        b.display = "0.50";
        s.bound_controls.push_back(b);
    }
    return s;
}

void BM_ShowFace(benchmark::State& bench) {
    auto h = gui::Harness::create(1.0f, {1200, 576});
    if (!h) {
        bench.SkipWithError("no harness");
        return;
    }
    // Built once outside the timed loop, so filling strings and vectors does not count towards the
    // frame.
    const design::FaceSnapshot snapshot = big_snapshot();
    faceplate::FaceplateViewState state(nullptr);
    // The benchmark argument is cast straight to the face mode, so the Arg list below must hold
    // only values of that enum.
    state.mode = static_cast<design::FaceMode>(bench.range(0));
    for (auto _ : bench) {
        (void)h->frame(gui::in_panel([&] {
            auto actions = faceplate::face::show_face(h->context(), snapshot, 1200.0f, state);
            benchmark::DoNotOptimize(actions);
        }));
    }
}
BENCHMARK(BM_ShowFace)->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMicrosecond);

void BM_BuildFace(benchmark::State& bench) {
    const design::FaceSnapshot snapshot = big_snapshot();
    faceplate::FaceplateViewState state(nullptr);
    for (auto _ : bench) {
        // The built face is destroyed at the end of the loop body, so the time covers teardown as
        // well as building. No GUI context is needed here.
        auto face = faceplate::face::build_face(snapshot, state, 1200.0f);
        benchmark::DoNotOptimize(face);
    }
}
BENCHMARK(BM_BuildFace)->Unit(benchmark::kMicrosecond);

void BM_EmptyFrame(benchmark::State& bench) {
    // Same scale and size as in BM_ShowFace, so subtracting this time from that one leaves the
    // cost of the face.
    auto h = gui::Harness::create(1.0f, {1200, 576});
    if (!h) {
        bench.SkipWithError("no harness");
        return;
    }
    for (auto _ : bench) (void)h->frame(gui::in_panel([] {}));
}
BENCHMARK(BM_EmptyFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
