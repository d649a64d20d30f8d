/*
 * Builds rows of a back arrow, a middle part and a forward arrow, along with the grouped catalog
 * menu. The rows change no index themselves: they report a RowAction or a StepDirection, and
 * apply_row_action turns a RowAction into a new index. grouped_dropdown_row checks its index and
 * hands over to catalog_browser, whose popup draws through catalog_menu_contents and
 * catalog_group_entries; a picked flat index, counted across all groups in order, returns the same
 * way. next_in_row continues the line of the last item, so the calls must run from left to right.
 */
#include "kivel/widgets/rows.hpp"

#include <algorithm>

#include <imgui.h>

#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/menus.hpp"
#include "widget_math.hpp"

namespace kivel::widgets {

namespace {

using gui::Rect;
using gui::Vec2;

// In points, to be passed through context.points(). It is also the line height that centre_in_row
// centres against.
constexpr float kArrowSide = 22.0f;
constexpr float kGap = 4.0f;

void next_in_row(const gui::GuiContext& context) { ImGui::SameLine(0.0f, context.points(kGap)); }

// Lowers the next part of a row so a part `height` pixels high sits centred on the arrows' line.
void centre_in_row(const gui::GuiContext& context, float height) {
    const float offset = (context.points(kArrowSide) - height) / 2.0f;
    // At one pixel per point, a part 18 high moves down by (22 - 18) / 2 = 2. A part taller than
    // the arrows stays at the top of the line rather than moving up.
    if (offset > 0.0f) ImGui::SetCursorPosY(ImGui::GetCursorPosY() + offset);
}

// The parts' widths: what is left of the row once its arrows and gaps are taken, at least 24.
float middle_width(float granted, float taken) { return std::max(detail::size_or_zero(granted) - taken, 24.0f); }

}  // namespace

// Gives the index the action leads to, or nothing when the list is empty or the chosen index lies
// outside it. Steps wrap around: of 5 items, forward from 4 gives 0 and back from 0 gives (0 + 5 -
// 1) % 5 = 4.
std::optional<std::uint64_t> apply_row_action(const RowAction& action, std::uint64_t current, std::uint64_t count) {
    if (count == 0) return std::nullopt;
    if (action.kind == RowAction::Kind::choose) {
        if (action.index < count) return action.index;
        return std::nullopt;
    }
    // A stale index is folded into range first, so 7 of 5 steps from 2. Adding count before taking
    // 1 away keeps the unsigned value from wrapping below zero.
    const std::uint64_t c = current % count;
    return action.forward ? (c + 1) % count : (c + count - 1) % count;
}

bool arrow_button(gui::GuiContext& context, gui::WidgetId id, std::string_view glyph, const WidgetPalette& palette) {
    const float side = context.points(kArrowSide);
    const gui::Response r = context.allocate({side, side}, id, gui::Sense::click);
    // The space is taken either way; a button that is not visible is neither painted nor recorded.
    if (r.visible) {
        const float scale = context.scale();
        gui::Painter painter = context.painter();
        painter.rect_filled(r.rect, 3.0f * scale, r.hovered ? palette.panel : palette.surface);
        painter.rect_stroke(r.rect, 3.0f * scale, {scale, palette.border});
        painter.text(r.rect.center(), gui::Align::center, gui::Align::center, std::string(glyph),
                     gui::FontKind::proportional, 11.0f, r.hovered ? palette.text_strong : palette.text_muted);
        context.record_item(gui::ItemRecord{id, std::string(glyph), gui::Role::button, r.rect, {.hovered = r.hovered}, {}});
    }
    return r.clicked;
}

// Reports at most one action per frame, a part further right replacing one from the left. With a
// width of 300 the dropdown gets 300 - 90 = 210 points, and with 100 it gets the minimum of 24.
std::optional<RowAction> picker_row(gui::GuiContext& context, gui::WidgetId area, const PickerRow& row) {
    const std::size_t n = row.items.size();
    // An index past the end shows the last item, and the empty list is handled apart because n - 1
    // would wrap. The minimum is taken in 64 bits, before the cast could cut off a large index.
    std::size_t shown = n == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(row.index, n - 1));
    const gui::WidgetId pickers = area.with("picker");
    // Equals the id that dropdown() derives from the same two parts, so the arrows' ids hang below
    // the dropdown's own.
    const gui::WidgetId id = pickers.with(row.id_salt);
    std::optional<RowAction> action;
    if (arrow_button(context, id.with("back"), "\u2039", row.palette)) action = RowAction::step(false);
    next_in_row(context);
    centre_in_row(context, ImGui::GetFrameHeight());
    // Applies to the next item only, and dropdown() reads it through CalcItemWidth, so no other
    // widget may come between.
    ImGui::SetNextItemWidth(context.points(middle_width(row.width, 90.0f)));
    if (dropdown_list(context, pickers, row.id_salt, row.items, shown)) action = RowAction::choose(shown);
    next_in_row(context);
    if (arrow_button(context, id.with("forward"), "\u203A", row.palette)) action = RowAction::step(true);
    return action;
}

// The ids come from the area alone, without a salt as in picker_row, so two steppers need two
// areas.
std::optional<StepDirection> stepper_row(gui::GuiContext& context, gui::WidgetId area, const StepperRow& row) {
    const gui::WidgetId id = area.with("stepper");
    std::optional<StepDirection> direction;
    if (arrow_button(context, id.with("back"), "\u2039", row.palette)) direction = StepDirection::back;
    next_in_row(context);
    const float scale = context.scale();
    // The 52 is two arrows of 22 and two gaps of 4. A row 120 wide thus leaves 68 for the value.
    const gui::Response box =
        context.allocate({context.points(middle_width(row.width, 52.0f)), context.points(kArrowSide)}, id.with("value"),
                         gui::Sense::hover);
    if (box.visible) {
        gui::Painter painter = context.painter();
        painter.rect_filled(box.rect, 3.0f * scale, row.palette.surface);
        painter.rect_stroke(box.rect, 3.0f * scale, {scale, row.palette.border});
        painter.text(box.rect.center(), gui::Align::center, gui::Align::center, row.text, gui::FontKind::monospace, 10.0f,
                     row.palette.text_strong);
        context.record_item(gui::ItemRecord{box.id, row.text, gui::Role::label, box.rect, {.hovered = box.hovered}, row.text});
    }
    next_in_row(context);
    if (arrow_button(context, id.with("forward"), "\u203A", row.palette)) direction = StepDirection::forward;
    return direction;
}

std::optional<RowAction> grouped_dropdown_row(gui::GuiContext& context, gui::WidgetId area,
                                              const GroupedDropdownRow& row) {
    std::uint64_t total = 0;
    for (const CatalogGroup& g : row.groups) total += g.entries.size();
    // Groups of 3 and 2 entries accept 0 to 4. An index of 5 counts as no choice, and the fallback
    // text is shown.
    const std::optional<std::uint64_t> current =
        row.has_current && row.index < total ? std::optional<std::uint64_t>(row.index) : std::nullopt;
    return catalog_browser(context, area, row.groups, current, row.fallback, row.id_text, row.palette,
                           middle_width(row.width, 90.0f));
}

std::optional<RowAction> catalog_browser(gui::GuiContext& context, gui::WidgetId area,
                                         const std::vector<CatalogGroup>& groups, std::optional<std::uint64_t> current,
                                         std::string_view fallback, std::string_view id_text,
                                         const WidgetPalette& palette, float button_width) {
    std::uint64_t total = 0;
    for (const CatalogGroup& g : groups) total += g.entries.size();
    // The menu's anchor is named by the id text alone, so the open menu follows the text, not
    // the place the face puts the row in this frame.
    const gui::WidgetId anchor_id = gui::WidgetId::named("catalog").with(id_text);
    const gui::WidgetId arrows = area.with("catalog").with(id_text);
    std::optional<RowAction> action;

    if (arrow_button(context, arrows.with("back"), "\u25C0", palette)) {
        // With nothing current, back enters the list at its last entry and forward at its first.
        // An empty catalog still reports entry 0, which apply_row_action turns down when given a
        // count of 0.
        action = current ? RowAction::step(false) : RowAction::choose(total == 0 ? 0 : total - 1);
    }
    next_in_row(context);

    std::string label(fallback);
    if (current) {
        // Each group passed takes its size off the index: with groups of 3 and 2, flat index 4
        // becomes entry 1 of the second. An index beyond them all leaves the fallback in place.
        std::uint64_t c = *current;
        for (const CatalogGroup& g : groups) {
            if (c < g.entries.size()) {
                label = g.entries[static_cast<std::size_t>(c)].name;
                break;
            }
            c -= g.entries.size();
        }
    }
    const float scale = context.scale();
    const ImGuiStyle& style = ImGui::GetStyle();
    const Vec2 text = context.text_size(label, gui::FontKind::proportional, gui::kBodyTextSize);
    // The requested width is a minimum; a long label widens the button and pushes the forward
    // arrow to the right.
    const Vec2 size{std::max(context.points(detail::size_or_zero(button_width)), text.x + 2.0f * style.FramePadding.x),
                    18.0f * scale};
    centre_in_row(context, size.y);
    gui::Response anchor;
    {
        gui::IdScope scope(anchor_id);
        anchor.clicked = ImGui::Button("##catalog", gui::im(size));
        anchor.hovered = ImGui::IsItemHovered();
    }
    anchor.id = anchor_id;
    anchor.rect = Rect{gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())};
    anchor.visible = true;
    {
        // The ImGui button carries no visible label, so the text is painted over it in the
        // palette's colour.
        gui::Painter painter = context.painter_at(anchor.rect);
        painter.text(anchor.rect.center(), gui::Align::center, gui::Align::center, label, gui::FontKind::proportional,
                     gui::kBodyTextSize, palette.text_strong);
    }
    context.record_item(gui::ItemRecord{anchor_id, label, gui::Role::button, anchor.rect, {.hovered = anchor.hovered}, {}});
    hover_tip(anchor, [] { ImGui::TextUnformatted("Browse the wavetable catalog"); });
    std::optional<std::uint64_t> chosen;
    popup_menu(context, anchor, [&] { chosen = catalog_menu_contents(context, groups, current); });
    // Picking the entry that is already current reports nothing. A pick replaces the back arrow's
    // action from the same frame.
    if (chosen && chosen != current) action = RowAction::choose(*chosen);
    next_in_row(context);

    if (arrow_button(context, arrows.with("forward"), "\u25B6", palette)) {
        action = current ? RowAction::step(true) : RowAction::choose(0);
    }
    return action;
}

std::optional<std::uint64_t> catalog_menu_contents(gui::GuiContext& context, const std::vector<CatalogGroup>& groups,
                                                   std::optional<std::uint64_t> current) {
    std::optional<std::uint64_t> chosen;
    std::uint64_t first = 0;
    for (const CatalogGroup& g : groups) {
        submenu(context, g.name, [&] {
            if (auto p = catalog_group_entries(context, g, first, current)) chosen = p;
        });
        // Advances for closed submenus too, so an entry's flat index does not depend on which menu
        // is open.
        first += g.entries.size();
    }
    return chosen;
}

// `first` is the flat index of the group's first entry: with first = 3, the group's second entry
// reports 4. That number also serves as the entry's id scope.
std::optional<std::uint64_t> catalog_group_entries(gui::GuiContext& context, const CatalogGroup& group,
                                                   std::uint64_t first, std::optional<std::uint64_t> current) {
    std::optional<std::uint64_t> chosen;
    for (std::size_t j = 0; j < group.entries.size(); ++j) {
        const CatalogEntry& entry = group.entries[j];
        const std::uint64_t flat = first + j;
        // Entries of one name stay apart.
        gui::IdScope scope{gui::WidgetId(flat)};
        const bool clicked = menu_entry(context, entry.name, current == flat);
        if (!entry.description.empty() && ImGui::IsItemHovered()) {
            gui::TooltipScope tip;
            ImGui::TextUnformatted(entry.description.data(), entry.description.data() + entry.description.size());
        }
        if (clicked) chosen = flat;
    }
    return chosen;
}

}  // namespace kivel::widgets
