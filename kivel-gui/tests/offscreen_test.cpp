/*
 * Builds frames in a headless harness, renders them through an OffscreenRenderer and checks the
 * pixels read back. The renderer is created from the harness's context and draws that context's
 * latest frame, so a frame has to be built before render is called. It is declared after the
 * harness and so destroyed before it. Rendering does not use the frame up: the same one can be
 * rendered again, and the tests rely on equal bytes.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include <cstdint>
#include <vector>

#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/test_support/golden.hpp"

namespace kivel::gui {
namespace {

TEST(OffscreenRenderer, ReadsBackWhatAFrameDrew) {
    auto h = Harness::create(1.0f, {64, 32});
    ASSERT_TRUE(h.has_value());
    auto renderer = OffscreenRenderer::create(h->context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    ASSERT_TRUE(h->frame([&] {
                     ImGui::SetNextWindowPos({0, 0});
                     ImGui::SetNextWindowSize({64, 32});
                     // With no decoration and no background the window paints nothing itself, so
                     // the clear colour given to render() is what lies beneath the fills.
                     WindowScope w("p", ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
                     Painter p = h->context().painter_at(Rect{{0, 0}, {64, 32}});
                     p.rect_filled(Rect{{0, 0}, {32, 32}}, 0, Color::opaque(0x20, 0x30, 0x40));
                     // (46, 140, 123) scaled by 0.28, premultiplied
                     p.rect_filled(Rect{{32, 0}, {64, 32}}, 0, Color{13, 39, 34, 71});
                 })
                    .has_value());
    auto image = (*renderer)->render(64, 32, Color::opaque(0xE9, 0xE6, 0xE0));
    ASSERT_TRUE(image.has_value()) << image.error();
    // Both samples lie well away from the border between the fills at x = 32, where edge smoothing
    // could mix the colours.
    const Color left = image->pixel(10, 10);
    EXPECT_EQ(left, Color::opaque(0x20, 0x30, 0x40));
    // Premultiplied over the background: c + bg·(1 − a).
    const Color right = image->pixel(50, 10);
    // Alpha 71 lets 184/255 of the background through: red is 13 + 233 · 184 / 255 = 181, green
    // 204 and blue 195. The tolerance of 2 takes up differences in rounding.
    const auto over = [](int c, int bg) { return c + bg * (255 - 71) / 255; };
    EXPECT_NEAR(right.r, over(13, 0xE9), 2);
    EXPECT_NEAR(right.g, over(39, 0xE6), 2);
    EXPECT_NEAR(right.b, over(34, 0xE0), 2);
    // A second render of the same frame gives the same pixels.
    auto again = (*renderer)->render(64, 32, Color::opaque(0xE9, 0xE6, 0xE0));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->rgba, image->rgba);
}

// Large one-colour fills skip the texture (and, opaque, the blend); the same fills with texture
// coordinates a quarter texel inside the atlas's white block (still white, but no longer the white
// pixel) paint through the textured path, and the pixels are the same.
TEST(OffscreenRenderer, LargeOneColourFillsPaintAsTexturedOnesDo) {
    constexpr float kW = 160;
    constexpr float kH = 96;
    std::vector<std::uint8_t> pixels[2];
    // Pass 0 uses the exact white pixel and pass 1 the shifted coordinates. Each pass has its own
    // harness and renderer, so nothing cached in one can serve the other.
    for (int k = 0; k < 2; ++k) {
        auto h = Harness::create(1.0f, {kW, kH});
        ASSERT_TRUE(h.has_value());
        auto renderer = OffscreenRenderer::create(h->context());
        ASSERT_TRUE(renderer.has_value()) << renderer.error();
        ASSERT_TRUE(h->frame([&] {
                         ImGui::SetNextWindowPos({0, 0});
                         ImGui::SetNextWindowSize({kW, kH});
                         WindowScope w("p", ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground);
                         ImDrawList* list = ImGui::GetWindowDrawList();
                         const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
                         ImVec2 uv = atlas.TexUvWhitePixel;
                         if (k == 1) uv = {uv.x + 0.25f / atlas.TexWidth, uv.y + 0.25f / atlas.TexHeight};
                         // Writes to ImGui's draw list directly, since the test has to choose the
                         // texture coordinates itself.
                         const auto fill = [&](ImVec2 a, ImVec2 b, ImU32 colour) {
                             // Six indices and four vertices are what one PrimRectUV writes; the
                             // space must be reserved before it, in exactly that amount.
                             list->PrimReserve(6, 4);
                             list->PrimRectUV(a, b, uv, uv, colour);
                         };
                         // Covers the whole image, so the default clear colour of the render call
                         // below does not show.
                         fill({0, 0}, {kW, kH}, IM_COL32(0x20, 0x30, 0x40, 0xFF));
                         // Translucent, so it still needs blending over the fill beneath, even
                         // where the texture can be skipped.
                         fill({16, 8}, {144, 88}, IM_COL32(46, 140, 123, 71));
                         Painter p = h->context().painter_at(Rect{{0, 0}, {kW, kH}});
                         p.text({24, 48}, Align::min, Align::center, "Cutoff", FontKind::proportional, 13,
                                Color::opaque(0xFF, 0xFF, 0xFF));
                         // Opaque, and laid over the translucent fill from x = 96 to 144. Painting
                         // opaque fills ahead of their turn would let the translucent one tint it.
                         fill({96, 16}, {152, 80}, IM_COL32(0xE9, 0xE6, 0xE0, 0xFF));
                     })
                        .has_value());
        auto image = (*renderer)->render(static_cast<std::uint32_t>(kW), static_cast<std::uint32_t>(kH));
        ASSERT_TRUE(image.has_value()) << image.error();
        pixels[k] = image->rgba;
    }
    // Compares every byte without tolerance, so a rounding difference between the two paths would
    // fail here.
    EXPECT_EQ(pixels[0], pixels[1]);
}

// Antialiased edges and glyphs of the embedded font, against a committed image.
TEST(OffscreenRenderer, ShapesAndTextMatchTheirGolden) {
    auto h = Harness::create(1.0f, {96, 40});
    ASSERT_TRUE(h.has_value());
    auto renderer = OffscreenRenderer::create(h->context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    ASSERT_TRUE(h->frame(in_panel([&] {
                     Painter p = h->context().painter_at(Rect{{0, 0}, {96, 40}});
                     p.rect_filled(Rect{{2, 2}, {94, 38}}, 6, Color::opaque(0x20, 0x30, 0x40));
                     // The curved stroke of width 1.5 and the rounded corners above bring in
                     // partly covered pixels, which straight fills on whole pixels would not.
                     p.circle_stroke({20, 20}, 11, Stroke{1.5f, Color::opaque(0xE9, 0xE6, 0xE0)});
                     p.text({38, 20}, Align::min, Align::center, "Kivel \u266A", FontKind::proportional, 13,
                            Color::opaque(0xFF, 0xFF, 0xFF));
                 }))
                    .has_value());
    auto image = (*renderer)->render(96, 40, Color::opaque(0xE9, 0xE6, 0xE0));
    ASSERT_TRUE(image.has_value()) << image.error();
    // Rendered twice before the golden is consulted; an image that varied between renders stops
    // the test here instead of failing the comparison.
    auto again = (*renderer)->render(96, 40, Color::opaque(0xE9, 0xE6, 0xE0));
    ASSERT_TRUE(again.has_value());
    ASSERT_EQ(again->rgba, image->rgba);  // deterministic, so a golden holds
    // The name selects the committed image. Changing a shape, colour, size or the text above
    // changes the picture, and the golden has to change with it.
    EXPECT_TRUE(test_support::matches_golden(*image, "shapes_and_text"));
}

}  // namespace
}  // namespace kivel::gui
