#pragma once
// Face items that bind widgets to the live graph and the host parameters: the curve cell (a
// node's breakpoint curve), the envelope cell (a node's attack, decay, sustain and release), the
// host fader and host toggle (a host slot) and the power cell (a node's on switch with an
// optional caption). The face builder fills them from the frame's snapshot; each draws in a child
// area whose id salt names the edited node or slot, so a drag in progress follows the object,
// not the cell's place. Edits become face actions; host slots move with whole gestures, and a
// dragged curve or envelope handle is sent once, when it is let go. GUI thread only.
//
// As for every primitive, the sizes the face gives are the layer's pixels; the fixed lengths
// (the power cell's caption room) are points times the scale.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/design/primitive.hpp"

namespace kivel::faceplate {

struct CurveCellState final : design::Primitive {
    std::string node;
    std::vector<std::uint32_t> dsp_path;  // DSP node ids to the node; the first is its id
    std::vector<design::CurvePoint> points;
    std::optional<float> playhead;  // live position in the curve's cycle
    double phase_deg = 0.0;         // the node's phase offset
    float width = 200.0f;
    float height = 100.0f;

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

struct EnvelopeCellState final : design::Primitive {
    std::string node;
    double attack_s = 0.0;
    double decay_s = 0.0;
    double sustain = 0.0;
    double release_s = 0.0;
    double attack_max_s = 0.0;
    double decay_max_s = 0.0;
    double release_max_s = 0.0;
    float width = 0.0f;
    float height = 0.0f;
    std::uint32_t dsp_node = 0;

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

struct HostFaderState final : design::Primitive {
    std::string slot;  // the host slot's wire name
    gui::Vec2 size;    // also the size asked for
    float value = 0.0f;  // normalised 0..1

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

struct HostToggleState final : design::Primitive {
    std::string slot;
    gui::Vec2 size;  // also the size asked for
    bool on = false;

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

struct PowerCellState final : design::Primitive {
    std::string node;
    std::uint32_t dsp_node = 0;
    std::optional<std::string> caption;  // shown under the toggle
    float size = 0.0f;                   // the toggle's square
    bool enabled = true;

    // size × size; with a caption 48 points wide and 14 points taller.
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

// The fractional part of x in 0..1 (x - floor x, below 1); 0 for a value that is not finite.
[[nodiscard]] double cycle_fraction(double x);

// The child-area salts: "curve:<node>:[a, b]", "env:<node>#<id>", "f:<slot>", "t:<slot>",
// "jewel:<node>#<id>".
[[nodiscard]] std::string curve_cell_salt(std::string_view node, const std::vector<std::uint32_t>& dsp_path);

}  // namespace kivel::faceplate
