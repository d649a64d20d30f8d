// The face's graph model of a surface of N modules, rebuilt every frame: its cost should grow
// linearly (ten times the modules, at most twelve times the time).

#include <benchmark/benchmark.h>

#include <string>

#include "kivel/faceplate_topology/face_topology.hpp"

namespace {

using namespace kivel;

// Spec nodes of eight modules each: a chain of seven signal modules with a control-less node
// between neighbours, and one envelope routed through a hidden node into the chain.
control_surface::ControlSurface surface_of(int modules) {
    control_surface::ControlSurface s;
    for (int m = 0; m < modules; ++m) {
        const std::string node = "node_" + std::to_string(m / 8);
        const auto k = static_cast<std::uint32_t>(m % 8);
        const std::uint32_t dsp = 2 * k;
        for (int c = 0; c < 3; ++c) {
            control_surface::SurfaceControl control;
            control.spec_node = node;
            control.module = "Module " + std::to_string(m);
            control.label = "knob " + std::to_string(c);
            control.dsp_node = dsp;
            control.layer = k;
            control.category = k == 7 ? 3 : static_cast<std::uint8_t>(k % 3);
            s.controls.push_back(std::move(control));
        }
        if (k < 6) {
            s.links.push_back({node, dsp, dsp + 1});
            s.links.push_back({node, dsp + 1, dsp + 2});
        }
        if (k == 7) {
            s.mod_routes.push_back({node, "Env", "Filter", "cutoff", 0.5, dsp, 3});
            s.mod_routes.push_back({node, "Env", "Amp", "gain", 0.25, dsp, 4});
        }
    }
    return s;
}

void BM_LayoutFaceNodes(benchmark::State& state) {
    const auto surface = surface_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto topology = faceplate_topology::layout_face_nodes(surface);
        benchmark::DoNotOptimize(topology);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LayoutFaceNodes)->Arg(64)->Arg(640)->Complexity(benchmark::oN);

}  // namespace
