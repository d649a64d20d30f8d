#pragma once
// The controls' golden images: a family drawn offscreen once in the default theme and once on a
// dark panel, the two crops stacked, held against tests/golden/<name>.png.

#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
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
inline std::expected<test_support::RgbaImage, std::string> render_sheet(
    gui::Harness& h, gui::OffscreenRenderer& renderer, gui::Vec2 size,
    const std::function<void(const widgets::Theme&)>& frames) {
    test_support::RgbaImage sheet{static_cast<std::uint32_t>(size.x), 0, {}};
    for (const widgets::Theme& theme : {widgets::Theme{}, dark_panel_theme()}) {
        apply_faceplate_style(h.context(), widgets::WidgetPalette::from_theme(theme));
        frames(theme);
        auto image = renderer.render(static_cast<std::uint32_t>(h.input().size.x),
                                     static_cast<std::uint32_t>(h.input().size.y), theme.background);
        if (!image) return std::unexpected(image.error());
        const auto part = test_support::crop(test_support::as_rgba_image(*image), 0, 0, sheet.width,
                                             static_cast<std::uint32_t>(size.y));
        sheet.height += part.height;
        sheet.rgba.insert(sheet.rgba.end(), part.rgba.begin(), part.rgba.end());
    }
    return sheet;
}

// The sheet against tests/golden/<name>.png. Skips when there is no offscreen renderer.
inline void expect_golden(gui::Harness& h, std::string_view name, gui::Vec2 size,
                          const std::function<void(const widgets::Theme&)>& frames) {
    auto renderer = gui::OffscreenRenderer::create(h.context());
    if (!renderer) KIVEL_SKIP() << "no offscreen renderer: " << renderer.error();
    const auto sheet = render_sheet(h, **renderer, size, frames);
    ASSERT_TRUE(sheet.has_value()) << sheet.error();
    EXPECT_TRUE(test_support::matches_golden(*sheet, name));
}

// The comparison every golden test makes, of a sheet that must not pass for the golden `name`
// (its images go to golden-out/broken/, apart from the real test's).
inline ::testing::AssertionResult compare_with_golden_of(const test_support::RgbaImage& sheet, std::string_view name) {
    const std::filesystem::path out = std::filesystem::path(KIVEL_GOLDEN_OUT) / "broken";
    return test_support::compare_with_golden(
        sheet, {std::filesystem::path(KIVEL_GOLDEN_DIR) / (std::string(name) + ".png"), out}, {}, false);
}

}  // namespace kivel::faceplate::test
