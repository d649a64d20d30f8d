/*
 * Draws a play or stop mark and, beside it, a line of text with the beat and tempo, leaving out
 * whichever value is absent.
 */
#include "kivel/faceplate/transport.hpp"

#include <fmt/format.h>

namespace kivel::faceplate {

std::string transport_text(const TransportReadout& readout) {
    std::string text;
    // Right-aligned in seven characters, so 4.5 becomes "beat    4.50" and the tempo after it
    // stays put as the beat grows, up to 9999.99.
    if (readout.beat) text = fmt::format("beat {:>7.2f}", *readout.beat);
    if (readout.tempo) {
        if (!text.empty()) text += "   ";
        text += fmt::format("{:.1f} BPM", *readout.tempo);
    }
    return text;
}

void transport_readout(const TransportReadout& readout, gui::Painter& painter, const widgets::Theme& theme,
                       gui::Rect cell, float scale) {
    // The centre of the mark; the text below shares its vertical position.
    const gui::Vec2 c{cell.min.x + 5.0f * scale, (cell.min.y + cell.max.y) / 2.0f};
    if (readout.playing) {
        painter.convex_filled({c + gui::Vec2{-2.8f, -4.0f} * scale, c + gui::Vec2{-2.8f, 4.0f} * scale,
                               c + gui::Vec2{4.0f, 0.0f} * scale},
                              theme.entry(7));
    } else {
        const float half = 3.4f * scale;
        painter.rect_filled({{c.x - half, c.y - half}, {c.x + half, c.y + half}}, scale, theme.entry(6));
    }
    std::string text = transport_text(readout);
    // With neither value present, the mark already drawn stands alone.
    if (text.empty()) return;
    painter.text({cell.min.x + 17.0f * scale, c.y}, gui::Align::min, gui::Align::center, std::move(text),
                 gui::FontKind::monospace, 10.0f, theme.entry(6));
}

}  // namespace kivel::faceplate
