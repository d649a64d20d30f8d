#pragma once
// The transport readout: a play or stop symbol, the song position in beats and the tempo, as the
// host reports them. It only paints: no space in the layout, no input, no actions.

#include <optional>
#include <string>

#include "kivel/gui/painter.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

struct TransportReadout {
    std::optional<double> beat;   // position in beats
    std::optional<double> tempo;  // beats per minute
    bool playing = false;
};

// "beat" and the position right-aligned in seven characters with two decimals, three spaces,
// the tempo with one decimal and " BPM"; each part only when the host reports it.
[[nodiscard]] std::string transport_text(const TransportReadout& readout);

// Paints the readout in `cell` (pixels at `scale` per point): the symbol 5 points in from the
// left edge, the text from 17 points in, centred on the cell's middle line.
void transport_readout(const TransportReadout& readout, gui::Painter& painter, const widgets::Theme& theme,
                       gui::Rect cell, float scale);

}  // namespace kivel::faceplate
