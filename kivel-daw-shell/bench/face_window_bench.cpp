// The synth's editor in a real X11 window on Mesa's software renderer, with the plug-in's own
// faceplate host: one frame (build and paint) of each page of four exemplars at scale 1, and the
// CPU share of an editor left open and idle for 10 s, its frames coming from a 15 ms timer as a
// host drives them. Needs an X display.

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>

#include "kivel/clap/parent_window.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/gui/x11_window.hpp"
#include "open_synth.hpp"

// Xlib's macros come after every header of ours.
#include <X11/Xlib.h>

namespace {

using namespace kivel;

constexpr const char* kExemplars[] = {"Soul Pad", "FM Bell", "Supersaw Lead", "Reese Bass"};

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The synth with one exemplar live and an editor window over a test parent.
struct Editor {
    std::unique_ptr<clap::TestHost> host;
    std::unique_ptr<clap::TestInstance> instance;
    daw_shell::SynthPlugin* plugin = nullptr;
    std::unique_ptr<clap::TestParentWindow> parent;
    std::unique_ptr<gui::X11Window> window;

    std::optional<std::string> open(const char* exemplar) {
        plugin = daw_shell::bench::open_synth(host, instance);
        if (plugin == nullptr) return "plug-in did not open";
        const auto found = frontier_builder::find_exemplar(exemplar);
        if (!found) return found.error();
        auto spec = frontier_builder::decode_exemplar_spec(**found);
        if (!spec) return spec.error();
        auto handles = plugin->handles();
        if (!daw_shell_state::apply_spec_thunk(std::move(*spec), handles)) return "the exemplar did not compile";
        parent = clap::TestParentWindow::open(1300, 700);
        if (!parent) return "no X display";
        auto w = gui::X11Window::open(parent->id(), {faceplate::kEditorWidth, faceplate::kEditorHeight},
                                      faceplate::kEditorTitle, 1.0f);
        if (!w) return std::string(gui::window_open_error_text(w.error()));
        window = std::move(*w);
        window->show();
        faceplate::apply_faceplate_style(window->context(), widgets::WidgetPalette::defaults());
        return std::nullopt;
    }
    std::shared_ptr<design::FaceplateHost> face_host() {
        return daw_shell::make_faceplate_host(plugin->faceplate_handles(), plugin->editor_host_context());
    }
    ~Editor() {
        window.reset();
        parent.reset();
        if (instance) instance->destroy();
    }
};

faceplate::ViewServices face_services() {
    faceplate::ViewServices services = faceplate::default_view_services();
    services.show_face = faceplate::face::show_face;
    services.chooser = {};
    return services;
}

// One frame of a page: the view and face built; with paint 1 also painted and shown whole (with
// paint 0 the picture is the same each time and the window shows nothing new); with paint 2 the
// pointer goes from one control to another each frame, and what their hover changed is painted.
void BM_ExemplarPageFrame(benchmark::State& bench) {
    Editor editor;
    if (auto failed = editor.open(kExemplars[bench.range(0)])) {
        bench.SkipWithError(failed->c_str());
        return;
    }
    faceplate::FaceplateViewState state(editor.face_host());
    state.mode = static_cast<design::FaceMode>(bench.range(1));
    const faceplate::ViewServices services = face_services();
    const auto build = [&] { faceplate::faceplate_frame(editor.window->context(), state, services); };
    std::vector<gui::Vec2> spots;  // where the pointer goes with paint 2
    std::size_t turn = 0;
    const auto frame = [&] {
        if (bench.range(2) == 1) editor.window->damage();  // painted though the picture did not change
        if (!spots.empty()) {
            const gui::Vec2 p = spots[turn++ % spots.size()];
            auto* d = static_cast<Display*>(editor.parent->display());
            XWarpPointer(d, 0, editor.window->id(), 0, 0, 0, 0, static_cast<int>(p.x), static_cast<int>(p.y));
            XSync(d, False);
        }
        (void)editor.window->frame(build);
    };
    for (int i = 0; i < 3; ++i) frame();
    if (bench.range(2) == 2) {
        for (const gui::ItemRecord& item : editor.window->context().items()) {
            if (spots.size() < 2 && (item.role == gui::Role::slider || item.role == gui::Role::button)) {
                spots.push_back(item.rect.center());
            }
        }
        if (spots.size() < 2) {
            bench.SkipWithError("the page has no two controls");
            return;
        }
        for (int i = 0; i < 4; ++i) frame();
    }
    const double cpu0 = process_cpu_seconds();
    for (auto _ : bench) frame();
    // The rasteriser's threads too, which the benchmark's own CPU time (this thread's) leaves out.
    bench.counters["process_cpu_ms"] = benchmark::Counter((process_cpu_seconds() - cpu0) * 1e3,
                                                          benchmark::Counter::kAvgIterations);
    bench.counters["swaps"] = benchmark::Counter(static_cast<double>(editor.window->swap_count()),
                                                 benchmark::Counter::kAvgIterations);
    bench.SetLabel(kExemplars[bench.range(0)]);
}
BENCHMARK(BM_ExemplarPageFrame)
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2}})
    ->ArgNames({"exemplar", "page", "paint"})
    ->Unit(benchmark::kMillisecond);

// What every tick of an open editor asks of the plug-in, drawn or not.
void BM_TickSnapshot(benchmark::State& bench) {
    Editor editor;
    if (auto failed = editor.open(kExemplars[bench.range(0)])) {
        bench.SkipWithError(failed->c_str());
        return;
    }
    const auto host = editor.face_host();
    for (auto _ : bench) {
        host->sync_host_params();
        benchmark::DoNotOptimize(host->snapshot());
    }
    bench.SetLabel(kExemplars[bench.range(0)]);
}
BENCHMARK(BM_TickSnapshot)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// The open editor left alone for 10 s: timer ticks every 15 ms, as a host's timer gives them,
// the process's CPU time over the wall time.
void BM_IdleEditorCpu(benchmark::State& bench) {
    Editor editor;
    if (auto failed = editor.open(kExemplars[0])) {
        bench.SkipWithError(failed->c_str());
        return;
    }
    gui::X11Window* window = editor.window.get();
    constexpr clap::ClapId kTimer = 1;
    auto editor_window = faceplate::make_faceplate_window(std::move(editor.window),
                                                          faceplate::FaceplateViewState(editor.face_host()),
                                                          face_services(), kTimer);
    editor_window->show();
    for (int i = 0; i < 10; ++i) editor_window->on_timer(kTimer);
    const std::uint64_t frames_before = window->context().frame_count();
    const std::uint64_t swaps_before = window->swap_count();
    double share = 0.0;
    for (auto _ : bench) {
        const double cpu0 = process_cpu_seconds();
        const auto start = std::chrono::steady_clock::now();
        auto next = start;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
            if (bench.range(0) != 0) editor_window->on_timer(kTimer);
            next += std::chrono::milliseconds(faceplate::kFramePeriodMs);
            std::this_thread::sleep_until(next);
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        share = (process_cpu_seconds() - cpu0) / wall;
    }
    bench.counters["cpu_pct_of_core"] = share * 100.0;
    bench.counters["frames"] = static_cast<double>(window->context().frame_count() - frames_before);
    bench.counters["swaps"] = static_cast<double>(window->swap_count() - swaps_before);
    editor_window.reset();
}
// Arg 0: the same 10 s without ticks, the plug-in's own threads alone (the editor's share is the
// difference).
BENCHMARK(BM_IdleEditorCpu)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
