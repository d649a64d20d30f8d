#pragma once
// Rail rows and module tabs: a selectable strip per node of the live graph with a power toggle and
// a presence lamp. A click on the strip selects the node in the view; a click on the toggle sends
// SetNodeEnabled with the flipped state and selects nothing. Both are rebuilt every frame; the
// flipped state shows once the plug-in has applied it.
//
// GUI thread only.

#include <cstdint>
#include <string>

#include "kivel/design/primitive.hpp"

namespace kivel::faceplate {

struct RailRowState final : design::Primitive {
    std::string title;
    std::string subtitle;  // empty: none
    std::string node;      // the outer graph node
    std::uint32_t dsp_node = 0;
    float presence_level = 0.0f;  // 0..1
    bool selected = false;
    bool modulated = false;  // some modulation route targets the node
    bool enabled = true;     // a node without an enable setting counts as on
    bool presence_alert = false;

    // 146 x 42 points.
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

struct ModuleTabState final : design::Primitive {
    // The power byte: off, on, or a module without a power toggle (any value from 2 up).
    static constexpr std::uint8_t kPowerOff = 0;
    static constexpr std::uint8_t kPowerOn = 1;
    static constexpr std::uint8_t kNoPower = 2;

    std::string title;
    std::string node;
    std::uint32_t dsp_node = 0;
    float presence_level = 0.0f;
    float height = 0.0f;  // points
    bool selected = false;
    bool presence_alert = false;
    std::uint8_t power = kPowerOn;

    // 120 points by `height`.
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
