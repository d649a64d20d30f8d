/*
 * Draws modulation routes as a table with a draggable amount bar in each row. format_route_rows
 * turns routes into rows, and paint_mod_matrix places them from the rectangle's top left corner in
 * points times the scale. For each row it first calls amount_drag, which keeps a running drag in
 * context memory under the bar's id and returns the amount to show. While the button is held just
 * the picture follows the pointer; the release queues a single SetModAmount.
 */
#include "kivel/faceplate/controls/mod_matrix.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "controls/control_items.hpp"
#include "kivel/faceplate/controls/region.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/display.hpp"

namespace kivel::faceplate {

namespace {

using gui::Align;
using gui::FontKind;
using gui::Rect;
using gui::Vec2;

// Column origins and the bar's reach, points from the table's left edge.
constexpr float kAmountColumn = 120.0f;
constexpr float kCurveColumn = 320.0f;
constexpr float kDestinationColumn = 400.0f;
// Also the distance amount_drag maps to the whole range, so the drawn bar and the drag stay in
// step when this changes.
constexpr float kBarWidth = 140.0f;
constexpr float kHeaderHeight = 16.0f;
// Sets the measured height, the row tops and the closing line together. The 21.5 that centres a
// row's content in paint_mod_matrix is half of this and must change with it.
constexpr float kRowHeight = 43.0f;

// -1..1; a NaN amount counts as 0 (std::clamp would pass it through).
double clamp_amount(double a) {
    if (std::isnan(a)) return 0.0;
    return std::clamp(a, -1.0, 1.0);
}

// The drag step of one bar. A press alone is no drag: the drag begins once the pointer has moved
// past the toolkit's drag threshold, measured from the press, so a click sends nothing and a
// drag back to where it started sends the amount unchanged. The drag's start is the press
// point, so the bar's whole width always covers the whole range.
std::optional<double> amount_drag(gui::GuiContext& context, const gui::Response& r, const RouteRow& row,
                                  std::vector<design::ViewAction>& queue) {
    gui::TempMemory& memory = context.memory();
    if (r.drag_started) memory.remove<AmountDrag>(r.id);  // a new press; a left-over drag is stale
    const ImGuiIO& io = ImGui::GetIO();
    // ImGui keeps the greatest squared distance since the press, so this stays true when the
    // pointer comes back. The threshold is squared to match: 6 pixels are compared as 36.
    const bool moved = io.MouseDragMaxDistanceSqr[0] >= io.MouseDragThreshold * io.MouseDragThreshold;
    // Asks for the button to be down, so the frame of the release is handled by the released
    // branch and not as one more drag step.
    const bool dragged = r.dragged && ImGui::IsMouseDown(0) && moved;
    const bool released = r.drag_stopped && moved;
    if (!dragged && !released) return std::nullopt;

    const std::optional<AmountDrag> stored = memory.get<AmountDrag>(r.id);
    // A release ends the drag in memory; rows sharing the bar's id release it once.
    if (!dragged && !stored) return std::nullopt;
    // ImGui reports an invalid position when it has no mouse; computing with it would throw the
    // amount to one end, so the last amount is kept instead.
    const bool known = ImGui::IsMousePosValid(&io.MousePos);
    // The first frame past the threshold finds nothing stored and starts from the press point and
    // the row's amount, so the distance covered before the threshold counts too.
    AmountDrag drag = stored.value_or(AmountDrag{known, io.MouseClickedPos[0].x, row.amount, row.amount});
    if (dragged && known) {
        if (drag.dragging) {
            const float span = kBarWidth * context.scale();
            const double moved_x = span > 0.0f ? (io.MousePos.x - drag.start_x) / span : 0.0;
            // Worked out from the start, not added up frame by frame, so overshooting an end and
            // coming back loses nothing. At scale 1, 35 pixels to the right are a quarter of the
            // bar and add 0.5: 0.2 becomes 0.7, and 0.8 stops at 1.
            drag.amount = clamp_amount(drag.start_amount + 2.0 * moved_x);
        } else {
            // The pointer had no valid position when the drag was set up. Starting at the first
            // valid one keeps the amount from jumping.
            drag.dragging = true;
            drag.start_x = io.MousePos.x;
        }
    }
    // With the button up the pointer is not read again, so the amount sent is the one from the
    // last drag step. Removing the entry is what stops a second row with the same id from sending
    // it again.
    if (released) {
        queue.emplace_back(design::FaceAction{design::face::SetModAmount{row.spec_node, row.inlet, drag.amount, row.from, row.to}});
        memory.remove<AmountDrag>(r.id);
    } else {
        memory.insert<AmountDrag>(r.id, drag);
    }
    return drag.amount;
}

}  // namespace

std::vector<RouteRow> format_route_rows(const std::vector<ModRoute>& routes) {
    std::vector<RouteRow> rows;
    rows.reserve(routes.size());
    for (const ModRoute& r : routes) {
        // Filled by position. The source label goes in twice, as the text to show and as a plain
        // field; target "Filter" with inlet "cutoff" shows as "Filter · cutoff".
        rows.push_back(RouteRow{r.source_label, fmt::format("{} \u00B7 {}", r.target_label, r.inlet), r.spec_node,
                                r.source_label, r.target_label, r.inlet, r.amount, r.from, r.to});
    }
    return rows;
}

// The sign is shown for positive amounts too: 0.5 gives "+0.50".
std::string format_mod_amount(double amount) { return fmt::format("{:+.2f}", amount); }

// In points. The 50 is the 16 of the header plus 34 under the closing line, where the last text is
// centred 17 down. Two rows give a height of 136.
gui::Vec2 measure_mod_matrix(const std::vector<RouteRow>& rows) {
    return {624.0f, kRowHeight * static_cast<float>(rows.size()) + 50.0f};
}

void paint_mod_matrix(const std::vector<RouteRow>& rows, gui::GuiContext& context, gui::WidgetId area,
                      const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue) {
    if (!controls_detail::senses(rect)) return;
    const float s = context.scale();
    const float x0 = rect.min.x;
    const float x1 = rect.max.x;
    const float y0 = rect.min.y;
    const auto at = [&](float points) { return x0 + points * s; };
    const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
    const gui::Color rule = widgets::scaled(theme.entry(3), 0.5f);
    gui::Painter painter = context.painter();

    const float header_mid = y0 + 8.0f * s;
    const struct {
        const char* text;
        float column;
    } headers[] = {{"SOURCE", 0.0f}, {"AMOUNT", kAmountColumn}, {"CURVE", kCurveColumn}, {"DESTINATION", kDestinationColumn}};
    for (const auto& h : headers) {
        painter.text({at(h.column), header_mid}, Align::min, Align::center, h.text, FontKind::proportional, gui::kSmallTextSize,
                     theme.entry(6));
    }

    for (std::size_t i = 0; i < rows.size(); ++i) {
        const RouteRow& row = rows[i];
        const float top = y0 + (kHeaderHeight + kRowHeight * static_cast<float>(i)) * s;
        const float m = top + 21.5f * s;
        // Built from the route's own keys and not from its index, so a drag held in memory stays
        // with its route when the rows change order.
        const gui::WidgetId id = area.with("route").with(row.spec_node).with(row.from).with(row.to).with(row.inlet);
        const Rect bar{{at(kAmountColumn), m - 12.0f * s}, {at(kAmountColumn + kBarWidth), m + 12.0f * s}};
        const gui::Response r = context.interact(bar, id, gui::Sense::click_and_drag);
        const double a = amount_drag(context, r, row, queue).value_or(row.amount);
        const Rect row_rect{{x0, top}, {x1, top + kRowHeight * s}};
        // Comes after the drag step on purpose: a row that leaves the view during a drag still
        // follows it and still sends its release. Rows skipped here are neither drawn nor
        // recorded.
        if (!ImGui::IsRectVisible(gui::im(row_rect.min), gui::im(row_rect.max))) continue;

        painter.line({x0, top}, {x1, top}, {s, rule});
        painter.text({x0, m}, Align::min, Align::center, row.source_text, FontKind::proportional, 11.0f, theme.entry(5));

        painter.rect_filled({{bar.min.x, m - 4.0f * s}, {bar.max.x, m + 4.0f * s}}, 4.0f * s, theme.entry(0));
        const float centre = at(kAmountColumn + kBarWidth / 2.0f);
        painter.line({centre, m - 5.0f * s}, {centre, m + 5.0f * s}, {2.0f * s, theme.entry(4)});
        // Maps -1..1 onto the bar: an amount of 0.5 lands at 0.75 of the width, 105 points in,
        // while zero is the centre at 70.
        const float v = at(kAmountColumn + static_cast<float>(clamp_amount(a) * 0.5 + 0.5) * kBarWidth);
        // Leaves out a fill narrower than half a point, so an amount near zero shows the centre
        // mark alone.
        if (std::abs(v - centre) > 0.5f * s) {
            painter.rect_filled({{std::min(centre, v), m - 4.0f * s}, {std::max(centre, v), m + 4.0f * s}}, 2.0f * s,
                                theme.entry(7));
        }
        // The handle is 13 points wide and is held half of that inside either end. At an amount of
        // 1 the fill reaches 140 points but the handle's middle stops at 133.5.
        const float h = std::clamp(v, at(kAmountColumn + 6.5f), at(kAmountColumn + kBarWidth - 6.5f));
        const Vec2 half{6.5f * s, 6.5f * s};
        painter.add(gui::shape::RectShape{{Vec2{h, m} - half, Vec2{h, m} + half}, 2.0f * s, theme.entry(2),
                                          {s, theme.entry(4)}});
        painter.line({h, m - 3.5f * s}, {h, m + 3.5f * s}, {s, theme.entry(5)});
        std::string amount_text = format_mod_amount(a);
        // The record takes the text before the painter call below moves it away, so the two must
        // stay in this order.
        context.record_item(gui::ItemRecord{id, row.source_text, gui::Role::slider, bar,
                                            {.hovered = r.hovered, .pressed = r.dragged}, amount_text});

        painter.text({at(kAmountColumn + kBarWidth + 8.0f), m}, Align::min, Align::center, std::move(amount_text),
                     FontKind::monospace, 10.0f, theme.entry(5));

        widgets::paint_display_grid(painter, {{at(kCurveColumn), m - 11.0f * s}, {at(kCurveColumn + 48.0f), m + 11.0f * s}},
                                    palette, s);
        painter.line({at(kCurveColumn + 2.0f), m + 9.0f * s}, {at(kCurveColumn + 46.0f), m - 9.0f * s},
                     {1.5f * s, theme.entry(7)});

        painter.text({at(kDestinationColumn), m}, Align::min, Align::center, row.destination_text,
                     FontKind::proportional, 11.0f, theme.entry(5));
    }

    // The same formula as a row's top, with the row count as index, so the line lies right under
    // the last row, or under the header when there are no rows.
    const float closing = y0 + (kHeaderHeight + kRowHeight * static_cast<float>(rows.size())) * s;
    painter.line({x0, closing}, {x1, closing}, {s, rule});
    painter.text({x0, closing + 17.0f * s}, Align::min, Align::center, "+ add route", FontKind::proportional, 10.0f,
                 theme.entry(6));
}

void ModMatrix::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                      design::ActionQueue& actions) {
    paint_mod_matrix(state_, area.context, area.id, theme, rect, actions);
}

}  // namespace kivel::faceplate
