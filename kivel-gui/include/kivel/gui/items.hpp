#pragma once
// The item record: one entry per widget a frame shows (label, role, rectangle, state). It is the
// editor's accessibility output and how tests find widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/gui/geometry.hpp"
#include "kivel/gui/id.hpp"

namespace kivel::gui {

enum class Role : std::uint8_t {
    button,
    label,
    checkbox,
    slider,
    combo,
    menu,
    menu_item,
    selectable,
    text_input,
    lamp,
    region,
    radio_button,
    other,
};

struct ItemState {
    bool hovered = false;
    bool pressed = false;
    bool focused = false;
    bool selected = false;
    bool checked = false;
    bool expanded = false;
    bool disabled = false;
    bool operator==(const ItemState&) const = default;
};

struct ItemRecord {
    WidgetId id;
    std::string label;
    Role role = Role::other;
    Rect rect;
    ItemState state;
    std::string value;  // a value text, where the widget has one
};

// The first item with this label (and role, when given).
[[nodiscard]] inline const ItemRecord* find_item(const std::vector<ItemRecord>& items, std::string_view label,
                                                 std::optional<Role> role = std::nullopt) {
    for (const auto& item : items) {
        if (item.label == label && (!role || item.role == *role)) return &item;
    }
    return nullptr;
}

}  // namespace kivel::gui
