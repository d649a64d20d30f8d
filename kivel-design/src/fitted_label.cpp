#include <cmath>

#include <imgui.h>

#include "kivel/design/primitive.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::design {

namespace {

constexpr std::string_view kEllipsis = "\u2026";

}  // namespace

FittedText fitted_text(const gui::GuiContext& context, std::string_view text, float size, float max_width) {
    if (text.empty()) return {};
    const float limit = max_width > 0.0f ? max_width : 0.0f;  // NaN and negatives: nothing fits
    ImFont* font = context.font(gui::FontKind::proportional);
    const float factor = context.font_pixels(gui::FontKind::proportional, size) / font->FontSize;
    const auto advance = [&](char32_t c) { return font->GetCharAdvance(static_cast<ImWchar>(c)) * factor; };
    const float ellipsis = advance(U'\u2026');

    // The widest prefix that still leaves room for the ellipsis; scanning ends where the text
    // overflows, so only the part that can show is ever read.
    std::size_t keep = 0;
    float width = 0.0f;
    std::size_t at = 0;
    bool cut = false;
    while (at < text.size()) {
        const json::Utf8Char ch = json::decode_utf8(text, at);
        if (ch.code == U'\n') {
            cut = true;
            break;
        }
        // Outside the font's range (beyond the BMP) ImGui draws its fallback glyph.
        const char32_t shown = ch.code > 0xFFFF ? char32_t{0xFFFD} : ch.code;
        width += ch.code == U'\r' ? 0.0f : advance(shown);
        if (width > limit) {
            cut = true;
            break;
        }
        at += ch.length;
        if (width + ellipsis <= limit) keep = at;
    }
    if (!cut) return {std::string(text), false};
    std::string out(text.substr(0, keep));
    out += kEllipsis;
    return {std::move(out), true};
}

bool paint_fitted_label(gui::Painter& painter, gui::Vec2 centre, std::string_view text, float size, gui::Color color,
                        float max_width) {
    FittedText fitted = fitted_text(painter.context(), text, size, max_width);
    if (!fitted.text.empty()) {
        painter.text(centre, gui::Align::center, gui::Align::center, std::move(fitted.text), gui::FontKind::proportional,
                     size, color);
    }
    return fitted.cut;
}

}  // namespace kivel::design
