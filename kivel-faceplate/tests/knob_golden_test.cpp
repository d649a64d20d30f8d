// The editable knob with its text field open, rendered offscreen under the faceplate's style and
// held against a committed image (KIVEL_UPDATE_GOLDEN=1 rewrites it).

#include <gtest/gtest.h>

#include "face_test_support.hpp"
#include "kivel/faceplate/editable_knob.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"
#include "kivel/test_support/run_command.hpp"

namespace kivel::faceplate {
namespace {

TEST(EditableKnobGolden, OpenFieldMatchesItsGolden) {
    auto h = test::harness({120, 60});
    auto renderer = gui::OffscreenRenderer::create(h.context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    apply_faceplate_style(h.context(), widgets::WidgetPalette::defaults());
    const KnobControl knob{knob_target::HostParam{"macro_01", std::nullopt, 0.0f}, {}, {}, 0.5f, 40.0f};
    const gui::Rect rect{{20, 10}, {100, 50}};
    design::ActionQueue queue;
    const auto build = gui::in_panel([&] {
        editable_knob(knob, design::GuiArea{h.context(), gui::WidgetId::named("golden")}, widgets::Theme{}, rect, queue);
    });
    ASSERT_TRUE(h.frame(build).has_value());
    h.click({40, 30}, build);
    h.move_to({110, 55});
    for (int i = 0; i < 24; ++i) ASSERT_TRUE(h.frame(build).has_value());
    const auto* field = gui::find_item(h.context().items(), "k:macro_01", gui::Role::text_input);
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->state.focused);
    ASSERT_EQ(field->value, "0.500");

    const gui::Color clear = widgets::Theme{}.entry(0);
    auto image = (*renderer)->render(120, 60, clear);
    ASSERT_TRUE(image.has_value()) << image.error();
    auto again = (*renderer)->render(120, 60, clear);
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->rgba, image->rgba);
    EXPECT_TRUE(test_support::matches_golden(*image, "knob_field"));
}

// Python's PIL reads the committed image and finds the field's box, fill, highlight and text.
TEST(EditableKnobGolden, PilReadsTheGolden) {
    const std::string dir = KIVEL_GOLDEN_DIR;
    EXPECT_EQ(test_support::run_command("/usr/bin/python3 " + dir + "/../data/read_knob_field.py " + dir +
                                        "/knob_field.png"),
              "ok\n");
}

}  // namespace
}  // namespace kivel::faceplate
