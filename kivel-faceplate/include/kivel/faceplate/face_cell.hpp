#pragma once
// A named region of the face for screen readers: the cell reports an accessibility node with its
// label and widget kind over its rectangle, then lets the wrapped primitive paint. It senses
// hover only and claims nothing, so clicks and hover reach the widgets inside it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "kivel/faceplate/text_card.hpp"

namespace kivel::faceplate {

// The routing-detail region's label and widget kind.
inline constexpr std::string_view kRoutingDetailLabel = "region:routing-detail";
inline constexpr std::uint8_t kRoutingDetailRole = 14;

class FaceCell final : public Primitive {
public:
    std::string label;   // the accessible name, part of the cell's id
    PrimitivePtr inner;
    std::uint8_t role = 0;  // the toolkit's widget kind, reported as given

    FaceCell(std::string_view cell_label, std::uint8_t role_code, PrimitivePtr content)
        : label(cell_label), inner(std::move(content)), role(role_code) {}
    [[nodiscard]] static std::unique_ptr<FaceCell> make(std::string_view label, std::uint8_t role, PrimitivePtr inner) {
        return std::make_unique<FaceCell>(label, role, std::move(inner));
    }

    // `inner`'s size.
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // The accessibility node under the area's id with ("a11y", label, x0, y0), then `inner`'s
    // paint with the same arguments (no child area).
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;

    // The cell's id at the rectangle's top-left corner.
    [[nodiscard]] gui::WidgetId id_at(gui::WidgetId area, gui::Vec2 top_left) const;
};

// A coordinate as a signed 32-bit integer: truncated toward zero, NaN as 0, saturated beyond
// the range.
[[nodiscard]] std::int32_t saturating_i32(float v);

}  // namespace kivel::faceplate
