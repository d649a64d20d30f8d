#pragma once
// Two read-outs of the face: the MCP chip, which shows the instance's bridge id behind "MCP " and
// copies the bare id to the clipboard on a click (what a user hands an AI client to reach this
// instance), and the status strip, one line of the instance's telemetry. Neither sends anything
// to the plug-in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/design/primitive.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

// The telemetry as the strip reads it. `state`: 0 idle, 1 live, 2 no telemetry (then the
// numbers are not used).
struct StatusReadout {
    std::uint64_t xruns = 0;
    float cpu_pct = 0.0f;
    float max_cpu_pct = 0.0f;
    std::uint32_t voices = 0;
    float peak = 0.0f;
    float dc = 0.0f;
    std::uint8_t state = 2;
    bool operator==(const StatusReadout&) const = default;
};

// The snapshot's telemetry: none gives state 2 (the plug-in sends none while diagnostics are off
// or the instance has no telemetry entry), an entry reported within 5 seconds state 1, an older
// one state 0.
[[nodiscard]] StatusReadout status_readout(const std::optional<design::TelemetryReadout>& telemetry);

// "no telemetry", or "live  CPU 12%  pk 100%  1 voice  0 xruns  peak 0.50  DC 0.000".
[[nodiscard]] std::string status_strip_text(const StatusReadout& readout);

// Always 420 × 22 points.
[[nodiscard]] gui::Vec2 status_strip_size();
// The state dot and the line, from the left edge of `rect` (pixels).
void status_strip(const StatusReadout& readout, gui::GuiContext& context, const widgets::Theme& theme, gui::Rect rect);

// "MCP " and the id.
[[nodiscard]] std::string mcp_chip_text(std::string_view instance_id);
// The chip text's width in DejaVu Sans Mono at 10 points plus 12, by 18 points.
[[nodiscard]] gui::Vec2 mcp_chip_size(const gui::GuiContext& context, std::string_view instance_id);
// The chip in `rect` (pixels), under `area`.with("mcp-chip").with(instance_id); a click copies the
// bare id through the context's clipboard output.
void mcp_chip(std::string_view instance_id, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
              gui::Rect rect);

// The chip as a face primitive; the face builder makes one only when the snapshot has an id.
class McpChipItem final : public design::Primitive {
public:
    std::string instance_id;

    McpChipItem() = default;
    explicit McpChipItem(std::string id) : instance_id(std::move(id)) {}

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

class StatusStripItem final : public design::Primitive {
public:
    StatusReadout readout;

    StatusStripItem() = default;
    explicit StatusStripItem(StatusReadout r) : readout(r) {}

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
