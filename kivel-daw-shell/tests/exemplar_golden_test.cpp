// The routing page of real sounds, the exemplars FM Bell and Supersaw Lead live in the plug-in, in
// pixels against committed images: the map fits the page, its card whole.

#include <gtest/gtest.h>

#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"

namespace {

using namespace kivel;

const clap::ClapPluginEntry kEntry{
    clap::kClapVersion, [](const char* path) { return clap::detail::entry_init(path, &daw_shell::synth_plugin_definitions); },
    [] { clap::detail::entry_deinit(); }, [](const char* id) { return clap::detail::entry_get_factory(id); }};

TEST(ExemplarGolden, RoutingPagesFitThePage) {
    auto host = clap::TestHost::open_entry(&kEntry, "in-process");
    ASSERT_TRUE(host);
    auto created = (*host)->create(daw_shell::kPluginId);
    ASSERT_TRUE(created);
    clap::TestInstance& inst = **created;
    ASSERT_TRUE(inst.activate(48000.0, 1, 512));
    auto& plugin = dynamic_cast<daw_shell::SynthPlugin&>(clap::Wrapper::from(inst.clap())->plugin());
    for (const auto& [name, golden] : {std::pair{"FM Bell", "routing_fm_bell"}, {"Supersaw Lead", "routing_supersaw_lead"}}) {
        const auto exemplar = frontier_builder::find_exemplar(name);
        ASSERT_TRUE(exemplar);
        auto spec = frontier_builder::decode_exemplar_spec(**exemplar);
        ASSERT_TRUE(spec);
        ASSERT_TRUE(daw_shell_state::apply_spec_thunk(std::move(*spec), plugin.handles())) << name;

        auto h = gui::Harness::create(1.0f, {faceplate::kEditorWidth, faceplate::kEditorHeight});
        ASSERT_TRUE(h);
        faceplate::apply_faceplate_style(h->context(), widgets::WidgetPalette::defaults());
        faceplate::FaceplateViewState state(daw_shell::make_faceplate_host(plugin.faceplate_handles(), nullptr));
        state.mode = design::FaceMode::routing;
        const faceplate::ViewServices services{faceplate::face::show_face, [] { return 0.0; }, {}};
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(h->frame([&] { faceplate::faceplate_frame(h->context(), state, services); }));
        }
        // Every box of the map lies inside the window, short of the panel's right margin.
        int boxes = 0;
        for (const gui::ItemRecord& item : h->context().items()) {
            if (item.role != gui::Role::button) continue;
            if (item.rect.min.y < 60.0f || item.rect.max.y > 420.0f || item.rect.min.x < 20.0f) continue;
            ++boxes;
            EXPECT_LE(item.rect.max.x, faceplate::kEditorWidth - faceplate::kPanelMargin) << name << " " << item.label;
        }
        EXPECT_GE(boxes, 3) << name;
        auto renderer = gui::OffscreenRenderer::create(h->context());
        ASSERT_TRUE(renderer) << renderer.error();
        auto image = (*renderer)->render(1200, 576);
        ASSERT_TRUE(image);
        // The page alone: the header and the status row carry the instance's id and telemetry.
        const auto page = test_support::crop(test_support::as_rgba_image(*image), 0, 50, 1200, 490);
        EXPECT_TRUE(test_support::matches_golden(page, golden)) << name;
    }
    inst.destroy();
}

}  // namespace
