/*
 * Formats and paints two small readouts: a status strip for audio telemetry and a chip that copies
 * an MCP instance id when clicked. The text helpers feed both the painting and the accessibility
 * records, so the two agree. The size helpers work in points, and the item types at the end
 * multiply by the scale to fit the layout's measure and paint calls.
 */
#include "kivel/faceplate/controls/readouts.hpp"

#include <fmt/format.h>

#include "control_items.hpp"

namespace kivel::faceplate {

using namespace controls_detail;

// Telemetry gives state 1 when active and 0 when not; the strip's text also knows state 2, for no
// telemetry. The values are listed in the order of StatusReadout's fields, so a change to that
// order must be made here too.
StatusReadout status_readout(const std::optional<design::TelemetryReadout>& telemetry) {
    if (!telemetry) return {};
    return {telemetry->recent_xruns, telemetry->cpu_pct, telemetry->max_cpu_pct, telemetry->voices,
            telemetry->peak,         telemetry->dc,      static_cast<std::uint8_t>(telemetry->active ? 1 : 0)};
}

std::string status_strip_text(const StatusReadout& r) {
    if (r.state == 2) return "no telemetry";
    return fmt::format("{}  CPU {:.0f}%  pk {:.0f}%  {} voice{}  {} xrun{}  peak {:.2f}  DC {:.3f}",
                       r.state == 1 ? "live" : "idle", r.cpu_pct, r.max_cpu_pct, r.voices, r.voices == 1 ? "" : "s",
                       r.xruns, r.xruns == 1 ? "" : "s", r.peak, r.dc);
}

gui::Vec2 status_strip_size() { return {420.0f, 22.0f}; }

void status_strip(const StatusReadout& readout, gui::GuiContext& context, const widgets::Theme& theme, gui::Rect rect) {
    if (!senses(rect)) return;
    const float s = context.scale();
    const float m = (rect.min.y + rect.max.y) * 0.5f;
    gui::Painter painter = context.painter();
    const gui::Vec2 dot{rect.min.x + 6.0f * s, m};
    // Only the live state fills the dot; idle and no telemetry share the ring and differ in the
    // text.
    if (readout.state == 1) {
        painter.circle_filled(dot, 4.0f * s, theme.entry(7));
    } else {
        painter.circle_stroke(dot, 4.0f * s, {1.2f * s, theme.entry(6)});
    }
    std::string text = status_strip_text(readout);
    const gui::Rect line = painter.text({rect.min.x + 16.0f * s, m}, gui::Align::min, gui::Align::center, text,
                                        gui::FontKind::monospace, 11.0f, theme.entry(6));
    // The text is moved only now, after the painter has used it. The record takes the rectangle
    // the text filled rather than the whole strip.
    context.record_item(gui::ItemRecord{gui::WidgetId::named("status-strip"), std::move(text), gui::Role::label, line,
                                        {}, {}});
}

std::string mcp_chip_text(std::string_view instance_id) {
    std::string text = "MCP ";
    text += instance_id;
    return text;
}

// The measured width is in pixels and goes back to points before 12 points of padding are added.
// At scale 2, a 120 pixel text gives 60 + 12 = 72 points, which measure() turns into 144 pixels.
gui::Vec2 mcp_chip_size(const gui::GuiContext& context, std::string_view instance_id) {
    const float width = context.text_size(mcp_chip_text(instance_id), gui::FontKind::monospace, 10.0f).x;
    return {width / context.scale() + 12.0f, 18.0f};
}

void mcp_chip(std::string_view instance_id, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
              gui::Rect rect) {
    if (!senses(rect)) return;
    const float s = context.scale();
    // The instance id is part of the widget id, so chips for different instances in one area stay
    // apart.
    const gui::WidgetId id = area.with("mcp-chip").with(instance_id);
    const gui::Response r = context.interact(rect, id, gui::Sense::click);
    const std::string text = mcp_chip_text(instance_id);
    gui::Painter painter = context.painter();
    painter.add(gui::shape::RectShape{rect, 4.0f * s, theme.entry(r.hovered ? 2 : 1), {1.0f * s, theme.entry(3)}});
    painter.text(rect.center(), gui::Align::center, gui::Align::center, text, gui::FontKind::monospace, 10.0f,
                 theme.entry(6));
    context.record_item(gui::ItemRecord{id, text, gui::Role::button, rect, {.hovered = r.hovered}, {}});
    if (r.hovered) {
        // The chip's text first, so the tip names the id it copies.
        gui::TooltipScope tip;
        for (const char* line : {text.c_str(), "Click to copy the MCP instance id"}) {
            label_text(line);
            record_last_item(context, line, gui::Role::label);
        }
    }
    // Copies the bare id, without the "MCP " that the chip shows.
    if (r.clicked) context.copy_text(std::string(instance_id));
}

gui::Vec2 McpChipItem::measure(const design::GuiArea& area, const design::Theme&) const {
    return mcp_chip_size(area.context, instance_id) * area.context.scale();
}

void McpChipItem::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                        design::ActionQueue&) {
    mcp_chip(instance_id, area.context, area.id, theme, rect);
}

gui::Vec2 StatusStripItem::measure(const design::GuiArea& area, const design::Theme&) const {
    return status_strip_size() * area.context.scale();
}

void StatusStripItem::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                            design::ActionQueue&) {
    status_strip(readout, area.context, theme, rect);
}

}  // namespace kivel::faceplate
