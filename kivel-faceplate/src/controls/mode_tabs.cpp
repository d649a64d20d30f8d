/*
 * Draws the row of four mode tabs and the small button that closes the routing detail, and queues
 * a view action for a click. Both paint their own shapes and sense clicks through context.interact
 * rather than ImGui buttons. The tab's index in kTabWidths is also its FaceMode value, so the
 * widths and the enum must keep the same order. The highlight follows state.current, so it moves
 * once the queued SelectMode has been applied.
 */
#include "kivel/faceplate/controls/mode_tabs.hpp"

#include <array>

#include "control_items.hpp"

namespace kivel::faceplate {

using namespace controls_detail;
using gui::Color;
using gui::Rect;
using gui::Vec2;

namespace {

// In points. They add up to 264, which with 1 point of outline on either side makes the 266 of
// mode_tabs_size; change them together.
constexpr std::array<float, 4> kTabWidths = {59.0f, 73.0f, 66.0f, 66.0f};

}  // namespace

gui::Vec2 mode_tabs_size() { return {266.0f, 32.0f}; }

const char* mode_tab_caption(design::FaceMode mode, bool effect) {
    switch (mode) {
        case design::FaceMode::sound: return effect ? "CHAIN" : "SOUND";
        case design::FaceMode::routing: return "ROUTING";
        case design::FaceMode::matrix: return "MATRIX";
        case design::FaceMode::global: return "GLOBAL";
    }
    // Reached for a value outside the four modes, so the caller still gets a valid empty string.
    return "";
}

void mode_tabs(const ModeTabsState& state, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
               gui::Rect rect, std::vector<design::ViewAction>& queue) {
    if (!senses(rect)) return;
    const float s = context.scale();
    gui::Painter painter = context.painter();
    painter.add(gui::shape::RectShape{rect, 4.0f * s, theme.entry(1), {1.0f * s, theme.entry(4)}});
    Color fill = theme.entry(11);
    Color selected_caption = theme.entry(2);
    // On a dark panel the fill becomes entry 7. That colour may itself be dark or light, so the
    // caption is chosen against it: near white on dark, near black on light.
    if (widgets::is_dark(theme.entry(1))) {
        fill = theme.entry(7);
        selected_caption = widgets::is_dark(theme.entry(7)) ? Color::opaque(0xF5, 0xF3, 0xEF)
                                                            : Color::opaque(0x14, 0x13, 0x10);
    }
    float x = rect.min.x + 1.0f * s;
    for (std::size_t i = 0; i < kTabWidths.size(); ++i) {
        const auto mode = static_cast<design::FaceMode>(i);
        const Rect tab{{x, rect.min.y + 1.0f * s}, {x + kTabWidths[i] * s, rect.min.y + 31.0f * s}};
        // The next tab starts where this one ends, leaving no dead gap. At scale 1 and from the
        // left edge, the first runs from 1 to 60 and the second from 60 to 133.
        x = tab.max.x;
        const bool current = mode == state.current;
        // Inset by a point on each side, so the highlight is smaller than the area that takes the
        // click.
        if (current) painter.rect_filled({tab.min + Vec2{s, s}, tab.max - Vec2{s, s}}, 3.0f * s, fill);
        const char* caption = mode_tab_caption(mode, state.effect);
        painter.text(tab.center(), gui::Align::center, gui::Align::center, caption, gui::FontKind::proportional, 10.0f,
                     current ? selected_caption : theme.entry(6));
        // Uses the index and not the caption, so the id holds when the first tab changes between
        // SOUND and CHAIN.
        const gui::WidgetId id = area.with("modetab").with(i);
        const gui::Response r = context.interact(tab, id, gui::Sense::click);
        context.record_item(gui::ItemRecord{id, caption, gui::Role::button, tab,
                                            {.hovered = r.hovered, .selected = current}, {}});
        // A click on the tab already selected is queued as well.
        if (r.clicked) queue.emplace_back(design::view::SelectMode{mode});
    }
}

gui::Vec2 routing_dismiss_size() { return {22.0f, 22.0f}; }

void routing_dismiss_button(gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme, gui::Rect rect,
                            std::vector<design::ViewAction>& queue) {
    if (!senses(rect)) return;
    const float s = context.scale();
    const gui::WidgetId id = area.with("routing-dismiss");
    // Sensed before painting, because the hover result picks the background in this same frame.
    const gui::Response r = context.interact(rect, id, gui::Sense::click);
    gui::Painter painter = context.painter();
    painter.add(gui::shape::RectShape{rect, 4.0f * s, theme.entry(r.hovered ? 2 : 1), {1.0f * s, theme.entry(3)}});
    painter.text(rect.center(), gui::Align::center, gui::Align::center, "\u00D7", gui::FontKind::proportional, 14.0f,
                 theme.entry(6));
    // Recorded under a word, since the button itself shows just a cross.
    context.record_item(gui::ItemRecord{id, "Close", gui::Role::button, rect, {.hovered = r.hovered}, {}});
    if (r.hovered) ImGui::SetTooltip("%s", "Close");
    if (r.clicked) queue.emplace_back(design::view::CloseRoutingDetail{});
}

gui::Vec2 ModeTabsItem::measure(const design::GuiArea& area, const design::Theme&) const {
    // The size is in points and the layout wants pixels: at scale 2 the tabs take 532 by 64.
    return mode_tabs_size() * area.context.scale();
}

void ModeTabsItem::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                         design::ActionQueue& actions) {
    mode_tabs(state, area.context, area.id, theme, rect, actions);
}

gui::Vec2 RoutingDismissItem::measure(const design::GuiArea& area, const design::Theme&) const {
    return routing_dismiss_size() * area.context.scale();
}

void RoutingDismissItem::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                               design::ActionQueue& actions) {
    routing_dismiss_button(area.context, area.id, theme, rect, actions);
}

}  // namespace kivel::faceplate
