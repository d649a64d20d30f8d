#pragma once
// The controls' golden images: a family drawn offscreen once in the default theme and once on a
// dark panel, the two crops stacked, held against tests/golden/<name>.png.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/test_support/golden.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate::test {

// A spec's theme with a dark panel and background: the theme's dark set.
inline widgets::Theme dark_panel_theme() {
    spec::VisualSpec visual = spec::VisualSpec::with_title("dark");
    visual.theme.background_hex = "#17181B";
    visual.theme.panel_hex = "#202226";
    return widgets::Theme::from_visual(visual);
}

// Draws the family with `frames` (which runs the frames it needs, the last one to be shown, with
// the theme given) in both themes, renders each last frame and crops `size` from the top left.
// Skips when there is no offscreen renderer.
inline void expect_golden(gui::Harness& h, std::string_view name, gui::Vec2 size,
                          const std::function<void(const widgets::Theme&)>& frames) {
    auto renderer = gui::OffscreenRenderer::create(h.context());
    if (!renderer) KIVEL_SKIP() << "no offscreen renderer: " << renderer.error();
    test_support::RgbaImage sheet{static_cast<std::uint32_t>(size.x), 0, {}};
    for (const widgets::Theme& theme : {widgets::Theme{}, dark_panel_theme()}) {
        apply_faceplate_style(h.context(), widgets::WidgetPalette::from_theme(theme));
        frames(theme);
        auto image = (*renderer)->render(static_cast<std::uint32_t>(h.input().size.x),
                                         static_cast<std::uint32_t>(h.input().size.y), theme.background);
        ASSERT_TRUE(image.has_value()) << image.error();
        const auto part = test_support::crop(test_support::as_rgba_image(*image), 0, 0, sheet.width,
                                             static_cast<std::uint32_t>(size.y));
        sheet.height += part.height;
        sheet.rgba.insert(sheet.rgba.end(), part.rgba.begin(), part.rgba.end());
    }
    EXPECT_TRUE(test_support::matches_golden(sheet, name));
}

}  // namespace kivel::faceplate::test
