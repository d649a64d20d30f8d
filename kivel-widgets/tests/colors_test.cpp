/*
 * Checks hex parsing, the dark test, colour arithmetic, themes built from a VisualSpec, the
 * palette drawn from a theme, and the circles a Jewel paints. Most theme checks compare a whole
 * Theme against the defaults with a few entries altered, so an entry that moves unexpectedly fails
 * as well. The jewel checks render a harness frame through jewel_circles and index its shapes, so
 * they depend on the order of painting.
 */
#include <gtest/gtest.h>

#include "kivel/gui/harness.hpp"
#include "kivel/widgets/colors.hpp"
#include "kivel/widgets/jewel.hpp"

namespace kivel::widgets {
namespace {

// Blanks may surround the whole text but not follow the '#'. The three-digit and eight-digit forms
// are refused along with other wrong lengths.
TEST(ParseHexColor, AcceptsSixDigitsWithOptionalHashAndSpace) {
    const auto teal = Color::opaque(0x2E, 0x8C, 0x7B);
    const struct {
        const char* text;
        std::optional<Color> want;
    } cases[] = {
        {"#2e8c7b", teal},
        {"2E8C7B", teal},
        {"  #2e8c7b \t", teal},
        {"#FFFFFF", Color::opaque(255, 255, 255)},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#2e8c7", std::nullopt},
        {"#2e8c7b0", std::nullopt},
        {"#2e8c7b00", std::nullopt},
        {"#2e8", std::nullopt},
        {"#2g8c7b", std::nullopt},
        {"# 2e8c7b", std::nullopt},
        {"##2e8c7b", std::nullopt},
        {"2e8c\xC3\xA9", std::nullopt},  // six bytes, one a two-byte character
    };
    for (const auto& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << '"' << c.text << '"';
}

TEST(IsDark, LumaBelow128InSinglePrecision) {
    EXPECT_FALSE(is_dark(Color::opaque(0x80, 0x80, 0x80)));  // exactly 128
    // One step down in a single channel already counts as dark, so a luma just under 128 must not
    // be rounded up before the comparison.
    EXPECT_TRUE(is_dark(Color::opaque(0x7F, 0x80, 0x80)));
    EXPECT_TRUE(is_dark(Color::opaque(0x80, 0x80, 0x7F)));
    EXPECT_TRUE(is_dark(Color::opaque(0xFF, 0x00, 0x00)));
    EXPECT_TRUE(is_dark(Color::opaque(0x1E, 0x1E, 0x1E)));
    EXPECT_FALSE(is_dark(Color::opaque(0xF2, 0xEF, 0xE9)));
}

TEST(ColorArithmetic, AtAlphaPremultipliesAndScaledScalesEveryChannel) {
    // Each channel is multiplied by 90 / 255: 46, 140 and 123 come to 16.2, 49.4 and 43.4, stored
    // as 16, 49 and 43.
    EXPECT_EQ(at_alpha(Color::opaque(0x2E, 0x8C, 0x7B), 90), (Color{16, 49, 43, 90}));
    EXPECT_EQ(at_alpha(Color::opaque(255, 255, 255), 0), (Color{0, 0, 0, 0}));
    // Alpha is scaled with the rest, 255 * 0.28 = 71.4 giving 71. Results go to the nearest whole
    // number: 46 * 0.28 = 12.88 gives 13.
    EXPECT_EQ(scaled(Color::opaque(0x2E, 0x8C, 0x7B), 0.28f), (Color{13, 39, 34, 71}));
    EXPECT_EQ(scaled(Color::opaque(0x2E, 0x8C, 0x7B), 0.5f), (Color{23, 70, 62, 128}));
    EXPECT_EQ(scaled(Color::opaque(10, 20, 30), 2.0f), (Color{20, 40, 60, 255}));  // clamped
}

TEST(Theme, FromVisualAppliesTheTextsThatParse) {
    EXPECT_EQ(Theme::from_visual(std::nullopt), Theme{});
    spec::VisualSpec v;
    // The order is accent, panel, background. Each text is judged on its own, so the bad one in
    // the middle does not stop the other two.
    v.theme = {"#ff0000", "bad", " 203040 "};
    const Theme t = Theme::from_visual(v);
    Theme want;
    // A single accent text sets all three accent entries.
    want.accent = want.accent_2 = want.accent_3 = Color::opaque(255, 0, 0);
    want.background = Color::opaque(0x20, 0x30, 0x40);
    EXPECT_EQ(t, want);  // the panel text does not parse: its default stays
    v.theme.panel_hex = "#101010";
    // Only the panel is compared, because a panel this dark also changes the raised, border and
    // text entries.
    EXPECT_EQ(Theme::from_visual(v).panel, Color::opaque(0x10, 0x10, 0x10));
    EXPECT_EQ(t.entry(7), t.accent);
    EXPECT_EQ(t.entry(13), t.alert);
    EXPECT_EQ(t.entry(99), t.background);
}

// The dark set: a panel whose luma falls below 128 lifts entries 2 to 4 from the panel and
// lightens the text; nothing else moves. The luma edge cases agree with dark_panel_oracle.txt.
TEST(Theme, DarkPanelSwitchesToTheDarkSet) {
    // An empty text does not parse, so it leaves its part of the theme at the default.
    const auto theme_of = [](const char* accent, const char* panel, const char* background) {
        spec::VisualSpec v;
        v.theme = {accent, panel, background};
        return Theme::from_visual(v);
    };
    const Theme light{};
    const Color light_text = Color::opaque(0xE6, 0xE2, 0xD6);
    const Color light_muted = Color::opaque(0x93, 0x8E, 0x84);

    // An accent changes entries 7 to 9 only, however it is written.
    for (const char* red : {"#ff0000", "FF0000", "  #FF0000\t"}) {
        Theme want;
        want.accent = want.accent_2 = want.accent_3 = Color::opaque(255, 0, 0);
        EXPECT_EQ(theme_of(red, "", ""), want) << red;
    }

    // On a dark panel the three lifted entries are the panel plus 14, 26 and 58 in every channel,
    // held at 255: 0x1E is 30, which gives 44, 56 and 88, or 0x2C, 0x38 and 0x58.
    const struct {
        const char* panel;
        bool dark;
        Color raised, border, strong;
    } cases[] = {
        {"#1E1E1E", true, Color::opaque(0x2C, 0x2C, 0x2C), Color::opaque(0x38, 0x38, 0x38),
         Color::opaque(0x58, 0x58, 0x58)},
        // One bright channel, still dark: red is held at 255.
        {"#FF0000", true, Color::opaque(0xFF, 0x0E, 0x0E), Color::opaque(0xFF, 0x1A, 0x1A),
         Color::opaque(0xFF, 0x3A, 0x3A)},
        {"#7F8080", true, Color::opaque(0x8D, 0x8E, 0x8E), Color::opaque(0x99, 0x9A, 0x9A),
         Color::opaque(0xB9, 0xBA, 0xBA)},
        {"#80807F", true, Color::opaque(0x8E, 0x8E, 0x8D), Color::opaque(0x9A, 0x9A, 0x99),
         Color::opaque(0xBA, 0xBA, 0xB9)},
        {"#808080", false, light.panel_raised, light.border, light.border_strong},  // luma exactly 128
    };
    for (const auto& c : cases) {
        // The background is white in every case, so the panel alone can bring on the dark set.
        const Theme t = theme_of("", c.panel, "#FFFFFF");
        Theme want;
        want.panel = *parse_hex_color(c.panel);
        want.background = Color::opaque(255, 255, 255);
        want.panel_raised = c.raised;
        want.border = c.border;
        want.border_strong = c.strong;
        if (c.dark) {
            want.text = light_text;
            want.text_muted = light_muted;
        }
        EXPECT_EQ(t, want) << c.panel;
    }

    // Panel texts that do not parse keep the default panel and the light set, whatever the
    // others say; a background darker than the panel decides nothing.
    for (const char* bad : {"#1E1E1", "#1E1E1E0", "#1E 1E1E", "1E1E1E1"}) {
        Theme want;
        want.accent = want.accent_2 = want.accent_3 = Color::opaque(0, 0, 0);
        want.background = Color::opaque(0, 0, 0);
        EXPECT_EQ(theme_of("#000000", bad, "#000000"), want) << bad;
    }
}

TEST(WidgetPalette, FromThemeTakesTheNamedEntries) {
    Theme t;
    // Each entry carries its own index in the red channel, so a palette field taken from the wrong
    // entry shows which one it got.
    for (std::size_t i = 0; i < Theme::kEntries; ++i) t.set_entry(i, Color::opaque(static_cast<std::uint8_t>(i), 0, 0));
    // Written after the loop because the accent is itself one of the numbered entries, and 255
    // sets it apart from them.
    t.accent = Color::opaque(255, 0, 0);
    const WidgetPalette p = WidgetPalette::from_theme(t);
    const auto e = [](std::uint8_t i) { return Color::opaque(i, 0, 0); };
    // Entry 5 is expected twice, since two palette fields share it.
    EXPECT_EQ(p, (WidgetPalette{Color::opaque(255, 0, 0), e(0), e(1), e(3), e(2), e(5), e(5), e(6), e(4), e(13)}));
    EXPECT_EQ(WidgetPalette::from_theme(Theme{}), WidgetPalette::defaults());
}

// Renders the jewel alone in one frame and returns its circles in paint order. std::get throws on
// a shape of another kind, so each call also checks that nothing but circles is painted.
std::vector<gui::shape::Circle> jewel_circles(const Jewel& j) {
    auto h = gui::Harness::create(1.0f, {100, 100});
    EXPECT_TRUE(h.has_value());
    EXPECT_TRUE(h->frame(gui::in_panel([&] { j.ui(h->context(), gui::WidgetId::named("lamp")); })).has_value());
    std::vector<gui::shape::Circle> out;
    for (const auto& s : h->context().shapes()) out.push_back(std::get<gui::shape::Circle>(s.shape));
    return out;
}

TEST(Jewel, LevelsAlertAndClamping) {
    EXPECT_EQ(Jewel::make(1.7f).level, 1.0f);
    EXPECT_EQ(Jewel::make(-0.2f).level, 0.0f);
    EXPECT_EQ(Jewel::make(0.5f).size, 14.0f);

    const WidgetPalette p;
    const auto off = jewel_circles(Jewel::make(0.0f));
    ASSERT_EQ(off.size(), 3u);
    EXPECT_TRUE(off[0].fill.is_transparent());
    EXPECT_EQ(off[1].fill, p.surface);
    // The default size is 14, and 14 * 0.28 = 3.92. The third circle's radius is 0.35 of that,
    // about 1.37.
    EXPECT_NEAR(off[1].radius, 3.92f, 1e-4f);
    EXPECT_EQ(off[2].fill, (Color{40, 40, 40, 40}));
    EXPECT_NEAR(off[2].radius, 0.35f * 3.92f, 1e-4f);

    const auto on = jewel_circles(Jewel::make(1.0f));
    EXPECT_EQ(on[0].fill, at_alpha(p.accent, 90));
    EXPECT_EQ(on[0].radius, 7.0f);  // held to the square
    EXPECT_EQ(on[1].fill, p.accent);

    Jewel small = Jewel::make(1.0f);
    small.size = 8.0f;
    // Half of the size 8, so the outer circle stays within a smaller square too.
    EXPECT_LE(jewel_circles(small)[0].radius, 4.0f);

    Jewel a = Jewel::make(0.1f);
    a.alert = true;
    Jewel b = Jewel::make(0.9f);
    b.alert = true;
    const auto ca = jewel_circles(a);
    const auto cb = jewel_circles(b);
    // With the alert set the level has no say: 0.1 and 0.9 must paint the same circles.
    EXPECT_EQ(ca, cb);
    // The same red as on the next line, 0xE0, 0x3A and 0x2F in decimal, here with an alpha of 200.
    EXPECT_EQ(ca[0].fill, Color::straight(224, 58, 47, 200));
    EXPECT_EQ(ca[1].fill, Color::opaque(0xE0, 0x3A, 0x2F));
}

}  // namespace
}  // namespace kivel::widgets
