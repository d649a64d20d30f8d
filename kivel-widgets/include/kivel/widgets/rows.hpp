#pragma once
// One-line choice rows with arrow buttons at both ends: the picker row (‹, a drop-down of names,
// ›), the stepper row (‹, a value box, ›) and the grouped drop-down row (◀, the wavetable
// catalogue browser's button and menu, ▶). Rows report what the user asked for this frame; the
// caller decides what it means (`apply_row_action` is the one rule for wrapping a step).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::widgets {

// A step back or forward, or a chosen entry (in a grouped row, the flat index over all groups).
struct RowAction {
    enum class Kind : std::uint8_t { step, choose };
    Kind kind = Kind::step;
    bool forward = false;      // step
    std::uint64_t index = 0;   // choose

    [[nodiscard]] static RowAction step(bool forward) { return {Kind::step, forward, 0}; }
    [[nodiscard]] static RowAction choose(std::uint64_t index) { return {Kind::choose, false, index}; }
    bool operator==(const RowAction&) const = default;
};

// The entry an action leads to among `count` entries from `current`: steps wrap around (the
// current index reduced first), a choice must lie below the count; nothing for an empty list.
[[nodiscard]] std::optional<std::uint64_t> apply_row_action(const RowAction& action, std::uint64_t current,
                                                            std::uint64_t count);

enum class StepDirection : std::uint8_t { back, forward };

struct PickerRow {
    std::vector<std::string> items;
    std::string id_salt;
    std::uint64_t index = 0;
    WidgetPalette palette;
    float width = 0.0f;  // points granted to the row
};

struct StepperRow {
    std::string text;
    WidgetPalette palette;
    float width = 0.0f;
};

struct CatalogEntry {
    std::string name;
    std::string description;  // empty: no hover text
};

struct CatalogGroup {
    std::string name;
    std::vector<CatalogEntry> entries;
};

struct GroupedDropdownRow {
    bool has_current = false;
    std::uint64_t index = 0;
    std::vector<CatalogGroup> groups;
    std::string fallback;
    std::string id_text;
    WidgetPalette palette;
    float width = 0.0f;
};

// A 22 x 22 point button showing one glyph; true when clicked (or activated by keyboard).
bool arrow_button(gui::GuiContext& context, gui::WidgetId id, std::string_view glyph, const WidgetPalette& palette);

// The rows, under ids derived from `area`.
std::optional<RowAction> picker_row(gui::GuiContext& context, gui::WidgetId area, const PickerRow& row);
std::optional<StepDirection> stepper_row(gui::GuiContext& context, gui::WidgetId area, const StepperRow& row);
std::optional<RowAction> grouped_dropdown_row(gui::GuiContext& context, gui::WidgetId area,
                                              const GroupedDropdownRow& row);

// The catalogue browser: ◀, a button naming the current entry (or `fallback`) that opens a menu
// with one submenu per group, ▶. The menu's id comes from `id_text` alone, so it stays open
// across rebuilt frames while the caller passes the same text.
std::optional<RowAction> catalog_browser(gui::GuiContext& context, gui::WidgetId area,
                                         const std::vector<CatalogGroup>& groups, std::optional<std::uint64_t> current,
                                         std::string_view fallback, std::string_view id_text,
                                         const WidgetPalette& palette, float button_width);
// The menu's body, and one group's submenu body (entries from flat index `first`): the chosen
// flat index, if any.
std::optional<std::uint64_t> catalog_menu_contents(gui::GuiContext& context, const std::vector<CatalogGroup>& groups,
                                                   std::optional<std::uint64_t> current);
std::optional<std::uint64_t> catalog_group_entries(gui::GuiContext& context, const CatalogGroup& group,
                                                   std::uint64_t first, std::optional<std::uint64_t> current);

}  // namespace kivel::widgets
