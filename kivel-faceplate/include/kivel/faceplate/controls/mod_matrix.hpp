#pragma once
// The modulation matrix: one row per modulation edge of the live graph (source, amount bar and
// text, curve tile, destination). Dragging a bar moves only the bar; its release sends the
// reached amount to the plug-in. While a drag lasts its state sits in the toolkit's per-id
// memory under the bar's id, which routes equal in (spec node, from, to, inlet) share.
//
// GUI thread only. Rectangles are in pixels; sizes the matrix asks for are points.

#include <cstdint>
#include <string>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/design/view_action.hpp"
#include "kivel/faceplate/controls/state_item.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

using control_surface::ModRoute;

struct RouteRow {
    std::string source_text;
    std::string destination_text;  // "{target} · {inlet}"
    std::string spec_node;
    std::string source_label;
    std::string target_label;
    std::string inlet;
    double amount = 0.0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
    bool operator==(const RouteRow&) const = default;
};

// One amount drag, from its first frame to its release.
struct AmountDrag {
    bool dragging = false;
    float start_x = 0.0f;  // pointer x where the drag began, pixels
    double start_amount = 0.0;
    double amount = 0.0;
};

// One row per route, same order.
[[nodiscard]] std::vector<RouteRow> format_route_rows(const std::vector<ModRoute>& routes);

// The amount as the matrix writes it: explicit sign, two decimals ("+0.50", "-1.00").
[[nodiscard]] std::string format_mod_amount(double amount);

// 624 x (43 n + 50) points for n rows.
[[nodiscard]] gui::Vec2 measure_mod_matrix(const std::vector<RouteRow>& rows);

// The table from the rectangle's top-left corner; its lines run to the rectangle's right edge.
void paint_mod_matrix(const std::vector<RouteRow>& rows, gui::GuiContext& context, gui::WidgetId area,
                      const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue);

// The matrix as a face primitive owning its rows; `measure` gives the size above in pixels.
class ModMatrix final : public StateItem<std::vector<RouteRow>, measure_mod_matrix> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
