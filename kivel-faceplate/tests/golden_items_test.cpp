// Pixels of the face's items through the offscreen renderer, against committed goldens: a toned
// card around a caption, and a schematic with a selected node, an audio edge, a dashed
// modulation edge and a dashed outline. Python's PIL reads the same goldens as an outside peer.
#include <gtest/gtest.h>

#include <filesystem>

#include "face_items_fixture.hpp"
#include "kivel/design/schematic.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/faceplate/text_card.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/skip.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;

// One frame of `item` painted into `rect` in a `size` window, rendered twice (the renderer is
// deterministic, so a golden holds) in the faceplate's style.
std::optional<gui::Image> render(Vec2 size, design::Primitive& item, Rect rect) {
    auto h = gui::Harness::create(1.0f, size);
    if (!h) return std::nullopt;
    auto renderer = gui::OffscreenRenderer::create(h->context());
    if (!renderer) {
        ADD_FAILURE() << renderer.error();
        return std::nullopt;
    }
    const Theme theme;
    apply_faceplate_style(h->context(), widgets::WidgetPalette::from_theme(theme));
    design::ActionQueue actions;
    const auto build = gui::in_panel([&] { item.paint({h->context(), gui::WidgetId::named("face")}, theme, rect, actions); });
    // The second frame has the panel's window in place.
    if (!h->frame(build) || !h->frame(build)) return std::nullopt;
    const auto w = static_cast<std::uint32_t>(size.x), hh = static_cast<std::uint32_t>(size.y);
    auto image = (*renderer)->render(w, hh, theme.entry(0));
    auto again = (*renderer)->render(w, hh, theme.entry(0));
    if (!image || !again) return std::nullopt;
    EXPECT_EQ(image->rgba, again->rgba);
    return std::move(*image);
}

design::SchematicState golden_schematic() {
    design::SchematicState s;
    test::three_node_schematic(s, {Rect{{16, 28}, {116, 72}}, Rect{{176, 28}, {276, 72}}, Rect{{16, 112}, {116, 148}}});
    s.selected = design::SchematicSelection{"filt", 2};
    s.width = 300;
    s.height = 170;
    return s;
}

TEST(GoldenItems, ACardAroundACaption) {
    CardItem card(std::make_unique<TextItem>("Power", TextRole::heading), 3, 2);
    card.toned = true;
    card.tone = 2;
    const auto image = render({120, 48}, card, {{8, 8}, {112, 40}});
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(test_support::matches_golden(*image, "card"));
}

TEST(GoldenItems, ASchematicWithASelectionAndADashedEdge) {
    design::SchematicState s = golden_schematic();
    const auto image = render({320, 180}, s, {{4, 4}, {316, 176}});
    ASSERT_TRUE(image.has_value());
    EXPECT_TRUE(test_support::matches_golden(*image, "schematic"));
}

// The face of the scripted-run test, as the user sees it.
TEST(GoldenItems, AFaceOfTheItems) {
    test::ItemsFace f;
    auto renderer = gui::OffscreenRenderer::create(f.h.context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    apply_faceplate_style(f.h.context(), widgets::WidgetPalette::from_theme(f.theme));
    f.select("filt", 2);
    ASSERT_TRUE(f.frames(3));
    auto image = (*renderer)->render(640, 400, f.theme.entry(0));
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_TRUE(test_support::matches_golden(*image, "items_face"));
}

// The goldens as Python's imaging library reads them: sizes, and the colours the items must show
// at known places (data/read_goldens.py).
TEST(GoldenItems, PythonImagingReadsTheGoldens) {
    if (!std::filesystem::exists("/usr/bin/python3")) KIVEL_SKIP() << "no python3";
    const std::string dir = std::string(KIVEL_FACEPLATE_TEST_DIR);
    const std::string out = test_support::run_command("/usr/bin/python3 " + dir + "/data/read_goldens.py " + dir +
                                                      "/golden 2>&1; echo rc=$?");
    EXPECT_NE(out.find("card 120x48 ok"), std::string::npos) << out;
    EXPECT_NE(out.find("schematic 320x180 ok"), std::string::npos) << out;
    EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivel::faceplate
