/*
 * Checks how fitted_text shortens a label to a width and how paint_fitted_label draws the result.
 * Expected widths come from the context's own text measurement, so the tests hold no font metrics.
 * The text tests call fitted_text directly on a context, while the paint test needs a frame and
 * then reads back the recorded text shapes.
 */
#include <gtest/gtest.h>

#include "kivel/json/unicode.hpp"
#include "primitive_test_support.hpp"

namespace kivel::design {
namespace {

using gui::FontKind;
using gui::Vec2;

float width_of(const gui::GuiContext& c, std::string_view text, float size) {
    return c.text_size(text, FontKind::proportional, size).x;
}

// Removes one trailing ellipsis by its byte length, which is more than one in UTF-8; a string
// without it comes back whole.
std::string without_ellipsis(const std::string& s) {
    const std::string e = "\u2026";
    return s.size() >= e.size() && s.ends_with(e) ? s.substr(0, s.size() - e.size()) : s;
}

TEST(FittedText, KeepsWhatFitsAndCutsTheRestToTheLongestPrefixWithTheEllipsis) {
    auto h = test::harness();
    const auto& c = h.context();
    const std::string label = "Resonant lowpass filter";
    const float full = width_of(c, label, 12);

    EXPECT_EQ(fitted_text(c, label, 12, full + 1).text, label);
    EXPECT_FALSE(fitted_text(c, label, 12, full + 1).cut);
    EXPECT_FALSE(fitted_text(c, label, 12, full).cut);  // exactly its width fits

    // Each width is below the full one, so a cut is required: one point short, half, and a fixed
    // narrow width.
    for (const float max : {full - 1, full / 2, 30.0f}) {
        const FittedText f = fitted_text(c, label, 12, max);
        ASSERT_TRUE(f.cut) << max;
        ASSERT_TRUE(f.text.ends_with("\u2026")) << f.text;
        const std::string kept = without_ellipsis(f.text);
        ASSERT_LT(kept.size(), label.size());
        EXPECT_EQ(label.substr(0, kept.size()), kept);
        EXPECT_LE(width_of(c, f.text, 12), max + 0.01f);
        // One character more would not leave room for the ellipsis.
        EXPECT_GT(width_of(c, label.substr(0, kept.size() + 1) + "\u2026", 12), max);
    }
}

TEST(FittedText, EdgeInputs) {
    auto h = test::harness();
    const auto& c = h.context();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(fitted_text(c, "", 12, 100).text, "");
    EXPECT_FALSE(fitted_text(c, "", 12, 0).cut);
    // With no usable width the result is the bare ellipsis, even though that is itself wider than
    // the maximum. An empty label is not replaced this way.
    for (const float max : {0.0f, -5.0f, nan}) {
        const FittedText f = fitted_text(c, "Oscillator", 12, max);
        EXPECT_EQ(f.text, "\u2026");
        EXPECT_TRUE(f.cut);
    }
    // One row: a line break cuts the rest off.
    const FittedText two = fitted_text(c, "Osc\nB", 12, 500);
    EXPECT_TRUE(two.cut);
    EXPECT_EQ(two.text, "Osc\u2026");
    EXPECT_EQ(fitted_text(c, "Osc", 12, std::numeric_limits<float>::infinity()).text, "Osc");
}

TEST(FittedText, CutsAtCharacterBoundaries) {
    auto h = test::harness();
    const auto& c = h.context();
    // Every character here takes two bytes in UTF-8, so a cut at an odd byte offset would split
    // one and fail the validity check.
    const std::string label = "\u00e9\u00e8\u00ea\u00eb\u00e0\u00e2\u00e4\u00f4\u00f6\u00fb\u00fc\u00e7";
    for (float max = 0; max < width_of(c, label, 12); max += 3) {
        const FittedText f = fitted_text(c, label, 12, max);
        EXPECT_TRUE(json::is_valid_utf8(f.text)) << max;
    }
}

TEST(FittedText, AHugeLabelCostsItsVisiblePart) {
    auto h = test::harness();
    const std::string huge(1 << 20, 'x');
    // The result must stay under 64 bytes, ellipsis included, from an input of 1,048,576 bytes.
    const FittedText f = fitted_text(h.context(), huge, 12, 100);
    EXPECT_TRUE(f.cut);
    EXPECT_LT(f.text.size(), 64u);
}

TEST(PaintFittedLabel, DrawsOneLineCentredOnThePoint) {
    auto h = test::harness();
    // Both flags start opposite to the expected result, so a frame that skipped the body would
    // fail the checks.
    bool cut_short = true;
    bool cut_long = false;
    ASSERT_TRUE(h.frame(gui::in_panel([&] {
                     gui::Painter p = h.context().painter();
                     cut_short = paint_fitted_label(p, {200, 100}, "Drive", 12, gui::Color::opaque(1, 2, 3), 200);
                     cut_long = paint_fitted_label(p, {200, 150}, "A very long label for a box", 9,
                                                   gui::Color::opaque(4, 5, 6), 40);
                     // An empty label counts as not cut and records no text, which is why two
                     // texts are expected below.
                     EXPECT_FALSE(paint_fitted_label(p, {0, 0}, "", 12, gui::Color::opaque(1, 1, 1), 40));
                 })).has_value());
    EXPECT_FALSE(cut_short);
    EXPECT_TRUE(cut_long);
    const auto texts = test::shapes_of<gui::shape::Text>(h.context());
    ASSERT_EQ(texts.size(), 2u);
    const Vec2 size = h.context().text_size("Drive", FontKind::proportional, 12);
    EXPECT_EQ(texts[0].text, "Drive");
    // The recorded position is the top left corner, so half the measured size leads back to the
    // requested centre.
    EXPECT_FLOAT_EQ(texts[0].pos.x + size.x / 2, 200);
    EXPECT_FLOAT_EQ(texts[0].pos.y + size.y / 2, 100);
    EXPECT_EQ(texts[0].size, 12);
    EXPECT_EQ(texts[0].color, gui::Color::opaque(1, 2, 3));
    EXPECT_TRUE(texts[1].text.ends_with("\u2026"));
    EXPECT_EQ(texts[1].wrap_width, 0.0f);
}

}  // namespace
}  // namespace kivel::design
