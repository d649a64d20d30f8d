/*
 * Paints two kinds of selectable strip for a node, a rail row and a module tab, each with a title,
 * a presence lamp and a power toggle, which a tab may lack. Painting only reads the state: a
 * flipped toggle queues SetNodeEnabled, and a click on the strip queues the matching select
 * action. Both send their click area through strip_clicked, which also records the strip for
 * accessibility. The row must claim its click area before its lamp, while the tab keeps its areas
 * apart and can claim it last.
 */
#include "kivel/faceplate/controls/rail.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/design/primitive.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/jewel.hpp"
#include "region_helpers.hpp"

namespace kivel::faceplate {

namespace {

using gui::Rect;
using gui::Vec2;
namespace face = design::face;

constexpr float kCornerRadius = 4.0f;
constexpr float kAccentBar = 3.0f;

// Negative values become 0 as well, not just infinities and NaN.
float finite_or_zero(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

widgets::Jewel lamp(float level, bool alert, const widgets::WidgetPalette& palette) {
    widgets::Jewel j = widgets::Jewel::make(level);
    // In points, matching the 8 point squares in which both strips place the lamp.
    j.size = 8.0f;
    j.alert = alert;
    j.palette = palette;
    return j;
}

// The strip's selectable area, reported to the accessibility output as a button.
bool strip_clicked(gui::GuiContext& context, Rect area, gui::WidgetId id, const std::string& title, bool selected) {
    if (!detail::senses(area)) return false;
    const gui::Response r = context.interact(area, id, gui::Sense::click);
    // An area that is not visible is neither recorded nor able to report a click.
    if (!r.visible) return false;
    context.record_item(
        gui::ItemRecord{id, title, gui::Role::button, area, {.hovered = r.hovered, .selected = selected}, {}});
    return r.clicked;
}

}  // namespace

gui::Vec2 RailRowState::measure(const design::GuiArea& area, const design::Theme&) const {
    return {area.points(146.0f), area.points(42.0f)};
}

void RailRowState::paint(const design::GuiArea& area, const design::Theme& theme, Rect rect,
                         design::ActionQueue& actions) {
    if (!detail::senses(rect)) return;
    gui::GuiContext& context = area.context;
    const float k = context.scale();
    const float l = rect.min.x;
    const float t = rect.min.y;
    const float r = rect.max.x;
    const float b = rect.max.y;
    const float m = (t + b) / 2.0f;
    const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);

    // ImGui gives hover to the first item submitted, and the lamp lies inside the click area:
    // the click area goes first so a press on the lamp still selects the row.
    const gui::WidgetId click_id = area.id.with("rail").with(node).with(dsp_node);
    // The area stops 19 points before the right edge. The 10 point toggle is centred 12 points
    // from that edge and so covers 17 to 7, which leaves 2 points between them. The lamp covers 32
    // to 24 and lies inside the area.
    const bool clicked = strip_clicked(context, Rect{{l, t}, {r - 19.0f * k, b}}, click_id, title, selected);

    {
        // The background is painted before the toggle, lamp and text, so that they appear on top
        // of it.
        gui::Painter painter = context.painter();
        painter.rect_filled(rect, kCornerRadius * k, theme.entry(selected ? 2 : 1));
        if (selected) painter.rect_filled(Rect{{l, t}, {l + kAccentBar * k, b}}, kCornerRadius * k, theme.entry(7));
    }

    // The toggle flips this local copy, and the action carries the new value; `enabled` itself is
    // not written.
    bool on = enabled;
    bool flipped = false;
    // The row and the tab use different root names, so the toggles of one node keep separate ids
    // when both are shown.
    const gui::WidgetId power_id = gui::WidgetId::named("rail-power").with(node).with(dsp_node);
    detail::in_rect(power_id, detail::square_at({r - 12.0f * k, m}, 10.0f * k), [&] {
        flipped = widgets::power_toggle(context, power_id, on, palette, 10.0f).changed;
    });
    if (flipped) actions.emplace_back(design::FaceAction{face::SetNodeEnabled{node, dsp_node, on}});

    const gui::WidgetId lamp_id = gui::WidgetId::named("rail-presence").with(node).with(dsp_node);
    detail::in_rect(lamp_id, detail::square_at({r - 28.0f * k, m}, 8.0f * k),
                    [&] { (void)lamp(presence_level, presence_alert, palette).ui(context, lamp_id); });

    gui::Painter painter = context.painter();
    // Points kept free beside the text, raised when the modulation dot is drawn to the left of the
    // lamp.
    float reserve = 4.0f;
    if (modulated) {
        painter.circle_filled({r - 38.0f * k, m}, 3.0f * k, theme.entry(10));
        reserve = 10.0f;
    }
    // The width in points that the title and subtitle are shortened to, measured in the font:
    // a width estimated per character let names of wide letters run into the markers.
    const float text_width = std::max(40.0f, (r - l) / k - 36.0f - reserve - 12.0f);
    std::string shown = design::fitted_text(context, title, 11.0f, text_width * k).text;
    if (!shown.empty()) {
        painter.text({l + 12.0f * k, m - 6.0f * k}, gui::Align::min, gui::Align::center, std::move(shown),
                     gui::FontKind::proportional, 11.0f, theme.entry(5));
    }
    if (!subtitle.empty()) {
        painter.text({l + 12.0f * k, m + 7.0f * k}, gui::Align::min, gui::Align::center,
                     design::fitted_text(context, subtitle, gui::kSmallTextSize, text_width * k).text,
                     gui::FontKind::proportional, gui::kSmallTextSize, theme.entry(6));
    }
    // The separator is half strength and is left out for the selected row, which has its own fill
    // and accent bar.
    if (!selected) painter.line({l + 4.0f * k, b}, {r - 4.0f * k, b}, {k, widgets::scaled(theme.entry(3), 0.5f)});

    // Queued last, so it follows any SetNodeEnabled action from the same paint.
    if (clicked) actions.emplace_back(design::view::SelectRailNode{node, dsp_node});
}

// Only the height comes from the state; the width is fixed at 120 points.
gui::Vec2 ModuleTabState::measure(const design::GuiArea& area, const design::Theme&) const {
    return {area.points(120.0f), area.points(finite_or_zero(height))};
}

void ModuleTabState::paint(const design::GuiArea& area, const design::Theme& theme, Rect rect,
                           design::ActionQueue& actions) {
    if (!detail::senses(rect)) return;
    gui::GuiContext& context = area.context;
    const float k = context.scale();
    const float l = rect.min.x;
    const float t = rect.min.y;
    const float r = rect.max.x;
    const float b = rect.max.y;
    const float m = (t + b) / 2.0f;
    const Rect clip = detail::clip_rect();
    // `power` holds a code, not a flag: values below kNoPower have a toggle, and among these
    // kPowerOff is off and the rest are on.
    const bool has_toggle = power < kNoPower;

    // A tab outside the clip rectangle skips its drawing and its toggle.
    if (detail::overlaps(rect, clip)) {
        const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
        {
            gui::Painter painter = context.painter();
            painter.add(gui::shape::RectShape{rect, kCornerRadius * k, theme.entry(selected ? 2 : 1),
                                              {k, theme.entry(selected ? 7 : 3)}});
            if (selected) {
                painter.rect_filled(Rect{{l, t}, {l + kAccentBar * k, b}}, kCornerRadius * k, theme.entry(7));
            }
        }
        if (has_toggle) {
            // The toggle covers 10 to 22 points from the left, clear of the click area that starts
            // at 26 and the title at 28.
            const Rect square = detail::square_at({l + 16.0f * k, m}, 12.0f * k);
            bool on = power != kPowerOff;
            bool flipped = false;
            const gui::WidgetId id = gui::WidgetId::named("modtab-power").with(node).with(dsp_node);
            detail::in_rect(id, square, [&] {
                flipped = widgets::power_toggle(context, id, on, palette, 12.0f).changed;
            });
            if (flipped) actions.emplace_back(design::FaceAction{face::SetNodeEnabled{node, dsp_node, on}});
        }
        const gui::WidgetId lamp_id = gui::WidgetId::named("modtab-presence").with(node).with(dsp_node);
        detail::in_rect(lamp_id, detail::square_at({r - 10.0f * k, m}, 8.0f * k),
                        [&] { (void)lamp(presence_level, presence_alert, palette).ui(context, lamp_id); });
        gui::Painter painter = context.painter();
        painter.text({l + (has_toggle ? 28.0f : 12.0f) * k, m}, gui::Align::min, gui::Align::center, title,
                     gui::FontKind::proportional, 11.0f, theme.entry(5));
    }

    // The lamp covers 14 to 6 points from the right edge and this area ends at 16, so neither
    // marker overlaps it and the order of submission does not matter. Cutting it to the clip
    // rectangle means only the part in view takes clicks.
    const Rect click_area = Rect{{has_toggle ? l + 26.0f * k : l, t}, {r - 16.0f * k, b}}.intersect(clip);
    const gui::WidgetId click_id = area.id.with("modtab").with(node).with(dsp_node);
    if (strip_clicked(context, click_area, click_id, title, selected)) {
        actions.emplace_back(design::view::SelectModuleTab{node, dsp_node});
    }
}

}  // namespace kivel::faceplate
