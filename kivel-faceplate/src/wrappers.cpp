/*
 * Provides face items that wrap another item or one of the toolkit's own widgets. Some pass
 * measuring and painting on to an inner item, adding a fixed size, a scrolling window or a scroll
 * to a chosen row; the others show an output meter and a picker that swaps one op for another.
 * Rectangles arrive in pixels, so sizes given in points are scaled up, and sizes handed to the
 * toolkit's rows are scaled back down. Edits leave through the action queue and are not applied to
 * the item's own state.
 */
#include "kivel/faceplate/wrappers.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/rows.hpp"

namespace kivel::faceplate {

namespace {

using gui::Rect;
using gui::Vec2;

// A size ImGui's layout takes: finite, not negative.
float layout_len(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

// Places the layout cursor at `at` for widgets that lay themselves out.
void place_cursor(Vec2 at) {
    // A position that is not finite is ignored, leaving the cursor where it was, so a bad layout
    // value does not reach ImGui.
    if (std::isfinite(at.x) && std::isfinite(at.y)) ImGui::SetCursorScreenPos(gui::im(at));
}

class OutputMeter final : public Primitive {
public:
    explicit OutputMeter(OutputMeterState s) : state_(std::move(s)) {}
    gui::Vec2 measure(const GuiArea& area, const Theme&) const override { return {area.points(230), area.points(64)}; }
    void paint(const GuiArea& area, const Theme& theme, Rect r, ActionQueue&) override {
        const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
        const float sc = area.context.scale();
        gui::Painter painter = area.context.painter();
        // The bars leave 18 points free on the right and the level takes the last 10, which makes
        // a gap of 8. At scale 1, a meter from 0 to 230 has bars up to 212 and the level from 220.
        widgets::paint_bar_display(painter, {r.min, {r.max.x - area.points(18), r.max.y}}, state_.values, palette, sc);
        widgets::paint_level_fill(painter, {{r.max.x - area.points(10), r.min.y}, r.max}, state_.level, palette, sc);
        // Painted last so that the caption lies over the bars.
        painter.text({r.min.x + area.points(6), r.min.y + area.points(4)}, gui::Align::min, gui::Align::min, "OUT",
                     gui::FontKind::proportional, gui::kSmallTextSize, palette.text_muted);
    }

private:
    OutputMeterState state_;
};

class OpVariantPicker final : public Primitive {
public:
    explicit OpVariantPicker(OpPickerState s) : state_(std::move(s)) {}
    gui::Vec2 measure(const GuiArea& area, const Theme&) const override {
        // With a preview the 92 points split into 62 for the thumbnail, a gap of 4 and a row of
        // 26. The width is used as given, without scaling. Painting depends on the same split, so
        // change both together.
        return {state_.width, area.points(state_.preview.empty() ? 26.0f : 92.0f)};
    }
    void paint(const GuiArea& area, const Theme& theme, Rect r, ActionQueue& actions) override {
        gui::GuiContext& context = area.context;
        const float sc = context.scale();
        const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
        // Node and DSP node both go into the id, so pickers for different ops under one parent do
        // not share it.
        const gui::WidgetId id = area.id.with(fmt::format("sel:{}#{}", state_.node, state_.dsp_node));
        Rect row = r;
        if (!state_.preview.empty()) {
            // The thumbnail gets whatever height the row and gap leave, and nothing if the
            // rectangle is under 30 points high.
            const float thumb = std::max(0.0f, r.height() - area.points(30));
            place_cursor(r.min);
            {
                gui::GroupScope group;
                widgets::waveform_thumbnail(context, id.with("preview"), state_.preview, layout_len(r.width()) / sc,
                                            thumb / sc, palette);
            }
            const float top = r.min.y + thumb + area.points(4);
            row = {{r.min.x, top}, {r.max.x, top + area.points(26)}};
        }
        widgets::PickerRow picker;
        // The row shows the catalogue's display names; a pick still swaps in the op's own name.
        picker.items.reserve(state_.op_names.size());
        // An op with no display name is listed under its own name. The order matches the op names,
        // so an index from the row can be used on either list.
        for (const auto& op : state_.op_names) picker.items.emplace_back(dsp_ir::op_display_name(op).value_or(op));
        picker.index = state_.current;
        picker.id_salt = fmt::format("sel:{}#{}", state_.node, state_.dsp_node);
        picker.palette = palette;
        picker.width = layout_len(row.width()) / sc;
        std::optional<widgets::RowAction> action;
        place_cursor(row.min);
        {
            gui::GroupScope group;
            action = widgets::picker_row(context, area.id, picker);
        }
        if (!action) return;
        const std::uint64_t n = state_.op_names.size();
        if (n == 0) return;
        std::optional<std::uint64_t> next;
        if (action->kind == widgets::RowAction::Kind::step) {
            // The current index as given, kept below n so the sums cannot wrap.
            const std::uint64_t c = state_.current % n;
            // Adding n before subtracting keeps the unsigned sum from going below zero. With four
            // ops, forward from 3 gives 0 and back from 0 gives (0 + 4 - 1) % 4 = 3.
            next = action->forward ? (c + 1) % n : (c + n - 1) % n;
        } else if (action->index < n) {
            next = action->index;
        }
        // Picking the current op again sends nothing, and neither does stepping through a list of
        // one.
        if (next && *next != state_.current) {
            actions.emplace_back(design::FaceAction{design::face::SwapOp{
                state_.node, state_.op_names[static_cast<std::size_t>(*next)], state_.dsp_node}});
        }
    }

private:
    OpPickerState state_;
};

}  // namespace

gui::Vec2 SizedItem::measure(const GuiArea& area, const Theme& theme) const {
    // The inner item is measured even when both sizes are fixed; a set width or height then
    // replaces its own on that axis alone.
    gui::Vec2 size = inner ? inner->measure(area, theme) : gui::Vec2{};
    if (width) size.x = *width;
    if (height) size.y = *height;
    return size;
}

void SizedItem::paint(const GuiArea& area, const Theme& theme, Rect rect, ActionQueue& actions) {
    if (inner) inner->paint(area, theme, rect, actions);
}

std::unique_ptr<ScrollRegion> ScrollRegion::new_both(std::string_view name, float max_height, PrimitivePtr inner) {
    // Mode 2 takes the default branch in content_size, where both axes can outgrow the window, and
    // it turns on the horizontal bar when painting.
    return std::make_unique<ScrollRegion>(std::string(name), std::move(inner), max_height, 2);
}

gui::Vec2 ScrollRegion::measure(const GuiArea& area, const Theme& theme) const {
    const gui::Vec2 size = inner ? inner->measure(area, theme) : gui::Vec2{};
    return {std::fmin(size.x, max_width), std::fmin(size.y, max_height)};  // fmin ignores a NaN operand
}

// Works out the size the inner item is painted at. Mode 0 scrolls vertically and fixes the width,
// mode 1 scrolls horizontally and fixes the height, and the rest scroll both ways but fill the
// window at least. If the bar's room came to 10 pixels, a 300 by 50 item granted 200 by 100 would
// be painted at 300 by 90 in the last case.
gui::Vec2 ScrollRegion::content_size(gui::Vec2 in, gui::Vec2 granted, float scale) const {
    const float room = kScrollBarRoom * scale;
    switch (scroll_mode) {
        case 0: return {granted.x - room, in.y};
        case 1: return {std::max(in.x, granted.x), granted.y - room};
        default: return {std::max(in.x, granted.x - room), std::max(in.y, granted.y - room)};
    }
}

void ScrollRegion::paint(const GuiArea& area, const Theme& theme, Rect rect, ActionQueue& actions) {
    gui::GuiContext& context = area.context;
    const float sc = context.scale();
    const gui::WidgetId id = area.id.with(name);
    // The bar's look is pushed around the child window: ImGui draws the bars inside Begin.
    gui::StyleVarScope bar(ImGuiStyleVar_ScrollbarSize, kScrollBarWidth * sc);
    gui::StyleVarScope grab(ImGuiStyleVar_GrabMinSize, kScrollGrabMin * sc);
    gui::StyleColorScope track(ImGuiCol_ScrollbarBg, theme.entry(2));
    gui::StyleColorScope handle(ImGuiCol_ScrollbarGrab, theme.entry(4));
    gui::StyleColorScope hovered(ImGuiCol_ScrollbarGrabHovered, theme.entry(7));
    gui::StyleColorScope active(ImGuiCol_ScrollbarGrabActive, theme.entry(7));
    const ImGuiWindowFlags flags = scroll_mode == 0 ? ImGuiWindowFlags_None : ImGuiWindowFlags_HorizontalScrollbar;
    place_cursor(rect.min);
    gui::ChildScope child(id, {rect.width(), rect.height()}, false, flags);
    // Nothing inside is measured or painted when the child window is not visible.
    if (!child.visible()) return;
    // Measured again here because the region's own size was capped, while scrolling needs the full
    // extent. The child's id is passed on so that the ids inside derive from this region.
    const gui::Vec2 in = inner ? inner->measure(area.with_id(id), theme) : gui::Vec2{};
    const gui::Vec2 size = content_size(in, {rect.width(), rect.height()}, sc);
    // This position already includes the scroll offset, so content painted from it moves with the
    // scrolling.
    const Vec2 origin = gui::vec(ImGui::GetCursorScreenPos());
    // Reserves the full content size, which is what gives the window its scroll range. The cursor
    // then goes back to the start for the inner item to lay itself out.
    ImGui::ItemSize(gui::finite_size(size));
    ImGui::SetCursorScreenPos(gui::im(origin));
    if (inner) inner->paint(area.with_id(id), theme, Rect{origin, origin + size}, actions);
}

gui::Vec2 RevealItem::measure(const GuiArea& area, const Theme& theme) const {
    return inner ? inner->measure(area, theme) : gui::Vec2{};
}

// Paints the inner item, then scrolls the surrounding window to bring it into view, once for each
// change of key. After that the user can scroll away without being pulled back.
void RevealItem::paint(const GuiArea& area, const Theme& theme, Rect rect, ActionQueue& actions) {
    if (inner) inner->paint(area, theme, rect, actions);
    // Leaves before the key is stored, so the scroll is tried again on a later frame with a usable
    // rectangle.
    if (!std::isfinite(rect.min.y) || !std::isfinite(rect.max.y)) return;
    // The key last revealed lives in the scroll window's own storage, so it survives rebuilds.
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID slot = ImGui::GetID("kivel-reveal");
    const int folded = static_cast<int>(key.folded());
    if (storage->GetInt(slot, 0) == folded) return;
    // Stored before the position is checked, so an item already in view counts as revealed too.
    storage->SetInt(slot, folded);
    const float top = ImGui::GetWindowPos().y;
    const float bottom = top + ImGui::GetWindowHeight();
    float delta = 0.0f;
    if (rect.min.y < top) delta = rect.min.y - top;
    else if (rect.max.y > bottom) delta = std::min(rect.max.y - bottom, rect.min.y - top);
    if (delta == 0.0f) return;
    ImGui::SetScrollY(std::max(0.0f, ImGui::GetScrollY() + delta));
    // ImGui applies a requested scroll when the window next begins, so another frame is needed to
    // show it.
    area.context.request_repaint();
}

PrimitivePtr output_meter(OutputMeterState state) { return std::make_unique<OutputMeter>(std::move(state)); }

PrimitivePtr op_variant_picker(OpPickerState state) { return std::make_unique<OpVariantPicker>(std::move(state)); }

}  // namespace kivel::faceplate
