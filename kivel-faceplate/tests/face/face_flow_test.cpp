// The face inside the real view, frame after frame: clicks reach the face's widgets through the
// face's own area, and the view's state carries the selection into the next frame's face.
#include <gtest/gtest.h>

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/items.hpp"

namespace kivel::faceplate::face {
namespace {

struct StillHost final : design::FaceplateHost {
    design::FaceSnapshot face;
    std::vector<design::FaceAction> dispatched;
    design::FaceSnapshot snapshot() override { return face; }
    void dispatch(design::FaceAction action) override { dispatched.push_back(std::move(action)); }
    void sync_host_params() override {}
};

control_surface::SurfaceControl control(std::string module, std::uint32_t dsp, std::uint32_t layer) {
    control_surface::SurfaceControl c;
    c.kind.value = control_surface::ControlKind::Power{};
    c.spec_node = "n";
    c.module = std::move(module);
    c.label = "Power";
    c.dsp_node = dsp;
    c.layer = layer;
    return c;
}

struct Flow {
    gui::Harness h = *gui::Harness::create(1.0f, {1200, 576});
    std::shared_ptr<StillHost> host = std::make_shared<StillHost>();
    FaceplateViewState state{host};
    ViewServices services{show_face, [] { return 0.0; }, {}};

    void frame() { ASSERT_TRUE(h.frame([&] { faceplate_frame(h.context(), state, services); }).has_value()); }
    void click(std::string_view label) {
        const gui::ItemRecord* item = gui::find_item(h.context().items(), label);
        ASSERT_NE(item, nullptr) << label;
        h.click(item->rect.center(), [&] { faceplate_frame(h.context(), state, services); });
    }
};

TEST(FaceFlow, MapBoxOpensItsDetailAndTheCrossClosesIt) {
    Flow f;
    f.host->face.surface.controls = {control("Osc", 1, 0), control("Filter", 2, 1)};
    f.state.mode = FaceMode::routing;
    f.frame();
    EXPECT_EQ(gui::find_item(f.h.context().items(), "region:routing-detail"), nullptr);

    f.click("Filter");
    ASSERT_EQ(f.state.routing_detail, (NodeRef{"n", 2}));
    EXPECT_EQ(f.state.rail_selection, (NodeRef{"n", 2}));  // the sound page's rack follows
    f.frame();
    EXPECT_NE(gui::find_item(f.h.context().items(), "region:routing-detail"), nullptr);

    f.click("Close");
    EXPECT_EQ(f.state.routing_detail, std::nullopt);
    f.frame();
    EXPECT_EQ(gui::find_item(f.h.context().items(), "region:routing-detail"), nullptr);

    // A mode tab: matrix closes the detail for good.
    f.click("Osc");
    ASSERT_TRUE(f.state.routing_detail.has_value());
    f.frame();
    f.click("MATRIX");
    EXPECT_EQ(f.state.mode, FaceMode::matrix);
    EXPECT_EQ(f.state.routing_detail, std::nullopt);
    EXPECT_TRUE(f.host->dispatched.empty());  // navigation stays in the view
}

TEST(FaceFlow, RailClickShowsThatModulesRackNextFrame) {
    Flow f;
    f.host->face.surface.controls = {control("Osc", 1, 0), control("Filter", 2, 1)};
    f.frame();
    EXPECT_NE(gui::find_item(f.h.context().items(), "shelf:Osc"), nullptr);
    EXPECT_EQ(gui::find_item(f.h.context().items(), "shelf:Filter"), nullptr);
    f.click("Filter");
    EXPECT_EQ(f.state.rail_selection, (NodeRef{"n", 2}));
    f.frame();
    EXPECT_NE(gui::find_item(f.h.context().items(), "shelf:Filter"), nullptr);
    EXPECT_EQ(gui::find_item(f.h.context().items(), "shelf:Osc"), nullptr);
    const gui::ItemRecord* row = gui::find_item(f.h.context().items(), "Filter");
    ASSERT_NE(row, nullptr);
    EXPECT_TRUE(row->state.selected);
}

TEST(FaceFlow, RailScrollsTheSelectedModuleIntoView) {
    Flow f;
    for (std::uint32_t i = 0; i < 12; ++i) {
        f.host->face.surface.controls.push_back(control("Module " + std::to_string(i + 1), i + 1, i));
    }
    f.frame();
    const gui::ItemRecord* tower = gui::find_item(f.h.context().items(), "region:tower");
    ASSERT_NE(tower, nullptr);
    const gui::Rect visible = tower->rect;
    const gui::ItemRecord* far = gui::find_item(f.h.context().items(), "Module 12");
    // The fixture's rail is longer than its region: the last row starts out of sight.
    EXPECT_TRUE(far == nullptr || far->rect.max.y > visible.max.y);

    // A selection made elsewhere (the routing map, the Sound page) brings its row into view.
    for (const std::uint32_t pick : {12u, 1u}) {
        f.state.rail_selection = NodeRef{"n", pick};
        f.frame();
        f.frame();
        const auto label = "Module " + std::to_string(pick);
        const gui::ItemRecord* row = gui::find_item(f.h.context().items(), label);
        ASSERT_NE(row, nullptr) << label;
        EXPECT_TRUE(row->state.selected) << label;
        EXPECT_GE(row->rect.min.y, visible.min.y) << label;
        EXPECT_LE(row->rect.max.y, visible.max.y) << label;
    }
}

TEST(FaceFlow, FaceFillsTheWindowAndTheBackgroundComesFirst) {
    Flow f;
    f.host->face.visual = spec::VisualSpec::with_title("Pad");
    f.host->face.visual->theme.background_hex = "#102030";
    f.frame();
    const auto& shapes = f.h.context().shapes();
    ASSERT_FALSE(shapes.empty());
    const auto* fill = std::get_if<gui::shape::RectShape>(&shapes.front().shape);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(fill->fill, gui::Color::opaque(0x10, 0x20, 0x30));
    // The page's status row sits at the bottom of the window, not under the content.
    const gui::ItemRecord* rack = gui::find_item(f.h.context().items(), "region:rack");
    ASSERT_NE(rack, nullptr);
    EXPECT_GT(fill->rect.height(), 500.0f);
}

}  // namespace
}  // namespace kivel::faceplate::face
