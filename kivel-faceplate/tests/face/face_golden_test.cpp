// The face's four pages in pixels against committed images: an instrument with oscillator,
// filter, amp, envelope and LFO, three macros and two routes, in the default theme and over a
// dark panel.
#include <gtest/gtest.h>

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;

// Builds a control holding a knob from 0.0 style inputs up to a maximum of 1. The label doubles as
// the knob's argument and must be copied into it before it is moved into the control.
control_surface::SurfaceControl knob(std::string module, std::uint32_t dsp, std::uint8_t category,
                                     std::uint32_t layer, std::string label, double value) {
    control_surface::SurfaceControl c;
    ControlKind::Knob k;
    k.arg = label;
    k.value = value;
    k.max = 1.0;
    c.kind.value = k;
    c.spec_node = "synth";
    c.module = std::move(module);
    c.label = std::move(label);
    c.dsp_node = dsp;
    c.layer = layer;
    c.category = category;
    return c;
}

// Builds the whole fixture from constants, so two calls with the same colours describe the same
// face. The dsp numbers tie its parts together: links, routes and meters refer to the nodes given
// to the knobs.
design::FaceSnapshot instrument(const char* panel_hex, const char* background_hex = "") {
    design::FaceSnapshot s;
    s.spec_name = "Golden Pad";
    s.is_instrument = true;
    s.visual = spec::VisualSpec::with_title("Golden Pad");
    s.visual->theme.panel_hex = panel_hex;
    s.visual->theme.background_hex = background_hex;
    s.surface.controls = {knob("Oscillator", 1, 0, 0, "detune", 0.2), knob("Filter", 2, 2, 1, "cutoff", 0.6),
                          knob("Filter", 2, 2, 1, "resonance", 0.3), knob("Amp", 3, 5, 2, "gain", 0.8),
                          knob("Envelope", 4, 3, 0, "attack", 0.1), knob("LFO", 5, 4, 0, "rate", 0.5)};
    s.surface.links = {{"synth", 1, 2}, {"synth", 2, 3}};
    // The last two numbers are the source and destination nodes, 4 to 3 and 5 to 2. They must
    // agree with the knobs above, as must the module and argument names.
    s.surface.mod_routes = {{"synth", "Envelope", "Amp", "gain", 1.0, 4, 3},
                            {"synth", "LFO", "Filter", "cutoff", 0.4, 5, 2}};
    s.surface.voice = control_surface::VoiceSettings{0.05, 8, spec::SynthMode::poly, false};
    for (int i = 0; i < 3; ++i) {
        design::BoundControlView b;
        b.slot = "macro_0" + std::to_string(i + 1);
        b.label = "Macro " + std::to_string(i + 1);
        b.display = "0.50";
        b.value = 0.5f;
        s.bound_controls.push_back(b);
    }
    s.node_meters = {{"synth", 1, 0.5f, 0}, {"synth", 3, 0.2f, 0}};
    return s;
}

// Hands out the same snapshot every frame and drops all actions, so nothing but the view's own
// state can change between frames.
struct StillHost final : design::FaceplateHost {
    design::FaceSnapshot face;
    design::FaceSnapshot snapshot() override { return face; }
    void dispatch(design::FaceAction) override {}
    void sync_host_params() override {}
};

// Draws one page through the real view and returns its pixels, or an empty image when a step
// fails.
test_support::RgbaImage render_page(const design::FaceSnapshot& snapshot, FaceMode mode) {
    auto h = gui::Harness::create(1.0f, {kEditorWidth, kEditorHeight});
    EXPECT_TRUE(h.has_value());
    // The early returns are explicit because gtest's ASSERT macros work only in functions
    // returning void, and going on would use an absent value.
    if (!h) return {};
    auto host = std::make_shared<StillHost>();
    host->face = snapshot;
    FaceplateViewState state{host};
    state.mode = mode;
    // Opens the detail of node 2, the filter, so the routing image covers that panel as well as
    // the map.
    if (mode == FaceMode::routing) state.routing_detail = NodeRef{"synth", 2};
    const ViewServices services{show_face, [] { return 0.0; }, {}};
    // The state lives across both passes, so the image shows the face after it has taken up
    // whatever the first frame left there.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(h->frame([&] { faceplate_frame(h->context(), state, services); }).has_value());
    }
    auto renderer = gui::OffscreenRenderer::create(h->context());
    // The error is read only on failure, since an expected that holds a value has no error to
    // read.
    EXPECT_TRUE(renderer.has_value()) << (renderer ? "" : renderer.error());
    if (!renderer) return {};
    auto first = (*renderer)->render(kEditorWidth, kEditorHeight);
    auto second = (*renderer)->render(kEditorWidth, kEditorHeight);
    EXPECT_TRUE(first && second);
    if (!first || !second) return {};
    EXPECT_EQ(first->rgba, second->rgba);  // llvmpipe is deterministic, or a golden could not hold
    return test_support::as_rgba_image(*first);
}

TEST(FaceGolden, FourPagesAndADarkPanel) {
    const design::FaceSnapshot light = instrument("");
    const struct {
        FaceMode mode;
        const char* golden;
    } pages[] = {{FaceMode::sound, "face_sound"},
                 {FaceMode::routing, "face_routing"},
                 {FaceMode::matrix, "face_matrix"},
                 {FaceMode::global, "face_global"}};
    // EXPECT lets the loop continue after a mismatch, so one run reports every page that differs.
    for (const auto& p : pages) EXPECT_TRUE(test_support::matches_golden(render_page(light, p.mode), p.golden));
    EXPECT_TRUE(test_support::matches_golden(render_page(instrument("#1E1E1E", "#141414"), FaceMode::sound), "face_sound_dark"));
}

}  // namespace
}  // namespace kivel::faceplate::face
