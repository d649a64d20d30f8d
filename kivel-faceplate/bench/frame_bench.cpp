// One editor frame (the view with the stand-in face) through the embedded X11 window, against the
// same frame rendered offscreen through EGL, at scales 1 and 1.5. Needs an X display.
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/gui/x11_window.hpp"

#include <X11/Xlib.h>

namespace {

using namespace kivel;

// Answers with the same snapshot each time and drops the actions it is given, so nothing the view
// sends can change the next frame.
struct StillHost final : design::FaceplateHost {
    design::FaceSnapshot snapshot() override {
        design::FaceSnapshot s;
        s.spec_name = "Bench";
        s.status = design::StatusLine{"ready", 1, false};
        return s;
    }
    void dispatch(design::FaceAction) override {}
    void sync_host_params() override {}
};

void BM_EditorFrameX11(benchmark::State& bench) {
    // Benchmark arguments are integers, so the scale travels as a percentage: 150 becomes 1.5.
    const float scale = static_cast<float>(bench.range(0)) / 100.0f;
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        bench.SkipWithError("no X display");
        return;
    }
    const Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1900, 1000, 0, 0, 0);
    XMapWindow(d, parent);
    // Xlib buffers requests. This waits until the server has handled the create and the map, so
    // the parent exists before its id is passed on to open.
    XSync(d, False);
    {
        auto window = gui::X11Window::open(parent, {faceplate::kEditorWidth, faceplate::kEditorHeight}, "Kivel", scale);
        if (!window) {
            // No return here, unlike the display check above: the parent window and the connection
            // still have to be released below.
            bench.SkipWithError("no window");
        } else {
            (*window)->show();
            faceplate::FaceplateViewState state(std::make_shared<StillHost>());
            const auto services = faceplate::default_view_services();
            faceplate::apply_faceplate_style((*window)->context(), widgets::WidgetPalette::defaults());
            for (auto _ : bench) {
                (*window)->damage();  // painted and shown, though the picture is the same each time
                (void)(*window)->frame([&] { faceplate::faceplate_frame((*window)->context(), state, services); });
            }
        }
    }
    // The inner scope has ended, so the embedded window is already gone when its parent is
    // destroyed. Destroying the parent first would take the child with it while its owner still
    // held it.
    XDestroyWindow(d, parent);
    XCloseDisplay(d);
}

void BM_EditorFrameOffscreen(benchmark::State& bench) {
    const float scale = static_cast<float>(bench.range(0)) / 100.0f;
    // The harness and the renderer both work at the scaled size, rounded to whole pixels: a length
    // of 101 at 1.5 is 151.5 and becomes 152.
    const auto w = static_cast<std::uint32_t>(std::lround(faceplate::kEditorWidth * scale));
    const auto h = static_cast<std::uint32_t>(std::lround(faceplate::kEditorHeight * scale));
    auto harness = gui::Harness::create(scale, {static_cast<float>(w), static_cast<float>(h)});
    if (!harness) {
        bench.SkipWithError("no context");
        return;
    }
    // Made from the harness's context and declared after the harness, so it is destroyed first.
    auto renderer = gui::OffscreenRenderer::create(harness->context());
    if (!renderer) {
        bench.SkipWithError("no EGL");
        return;
    }
    faceplate::FaceplateViewState state(std::make_shared<StillHost>());
    const auto services = faceplate::default_view_services();
    faceplate::apply_faceplate_style(harness->context(), widgets::WidgetPalette::defaults());
    for (auto _ : bench) {
        (void)harness->frame([&] { faceplate::faceplate_frame(harness->context(), state, services); });
        // Draws the frame just built at the same w and h; both steps are timed together.
        benchmark::DoNotOptimize((*renderer)->render(w, h));
    }
}

BENCHMARK(BM_EditorFrameX11)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditorFrameOffscreen)->Arg(100)->Arg(150)->Unit(benchmark::kMillisecond);

}  // namespace
