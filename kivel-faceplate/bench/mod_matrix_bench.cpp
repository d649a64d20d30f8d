// The modulation matrix with 64 routes, headless, against the yardstick of the same shapes and
// texts pushed straight into the window's draw list (recorded once from the matrix itself), and
// against an empty panel frame (what both carry). The goal: the matrix costs at most twice the
// yardstick. Run with --benchmark_repetitions and compare medians.
#include <benchmark/benchmark.h>

#include <imgui.h>

#include <string>
#include <variant>
#include <vector>

#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/gui/shapes_by_hand.hpp"

namespace {

using namespace kivel;

std::vector<faceplate::RouteRow> routes(int n) {
    std::vector<faceplate::ModRoute> list;
    for (int i = 0; i < n; ++i) {
        list.push_back({"synth", "LFO " + std::to_string(i % 4 + 1), "Filter " + std::to_string(i / 4),
                        i % 2 == 0 ? "cutoff" : "resonance", (i % 9 - 4) / 4.0, static_cast<std::uint32_t>(i),
                        static_cast<std::uint32_t>(100 + i)});
    }
    return faceplate::format_route_rows(list);
}

constexpr int kRoutes = 64;

gui::Harness make_harness() {
    return std::move(*gui::Harness::create(1.0f, {700.0f, 43.0f * kRoutes + 80.0f}));
}

void draw_matrix(gui::GuiContext& context, const std::vector<faceplate::RouteRow>& rows,
                 std::vector<design::ViewAction>& queue) {
    static const widgets::Theme theme;
    const gui::Vec2 size = faceplate::measure_mod_matrix(rows);
    faceplate::paint_mod_matrix(rows, context, gui::WidgetId::named("face"), theme,
                                gui::Rect::from_size({10, 10}, size), queue);
}

void BM_ModMatrix(benchmark::State& state) {
    auto h = make_harness();
    h.context().set_recording(state.range(0) != 0);
    const auto rows = routes(kRoutes);
    std::vector<design::ViewAction> queue;
    const auto build = gui::in_panel([&] { draw_matrix(h.context(), rows, queue); });
    for (auto _ : state) (void)h.frame(build);
}
BENCHMARK(BM_ModMatrix)->ArgName("recording")->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_ModMatrixShapesByHand(benchmark::State& state) {
    auto h = make_harness();
    const auto rows = routes(kRoutes);
    std::vector<design::ViewAction> queue;
    (void)h.frame(gui::in_panel([&] { draw_matrix(h.context(), rows, queue); }));
    const std::vector<gui::RecordedShape> shapes = h.context().shapes();
    h.context().set_recording(false);
    const auto build = gui::in_panel([&] { gui::bench::push_by_hand(h.context(), shapes); });
    for (auto _ : state) (void)h.frame(build);
    state.counters["shapes"] = static_cast<double>(shapes.size());
}
BENCHMARK(BM_ModMatrixShapesByHand)->Unit(benchmark::kMicrosecond);

void BM_EmptyPanel(benchmark::State& state) {
    auto h = make_harness();
    const auto build = gui::in_panel([] {});
    for (auto _ : state) (void)h.frame(build);
}
BENCHMARK(BM_EmptyPanel)->Unit(benchmark::kMicrosecond);

}  // namespace
