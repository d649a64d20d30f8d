#pragma once
// The flow layout: children left to right in rows, a new row where the next child would make the
// row wider than the maximal width. Children keep their measured sizes and are top-aligned in
// their row; a child wider than the maximum gets a row of its own.

#include <cstddef>
#include <span>
#include <vector>

#include "kivel/design/primitive.hpp"

namespace kivel::design {

struct WrapRow {
    std::size_t start = 0;  // index of the row's first child
    std::size_t count = 0;  // at least 1
    float width = 0.0f;     // the children's widths and the gaps between them
    float height = 0.0f;    // the tallest child's
    bool operator==(const WrapRow&) const = default;
};

// Rows of children of `sizes`, `gap` apart (the step's points times `scale`). A child joins the
// row unless gap + row width + its width exceeds `max_width` (strictly); a height that is not a
// number leaves the row height as it is.
[[nodiscard]] std::vector<WrapRow> wrap_rows(float max_width, SpacingStep gap, std::span<const gui::Vec2> sizes,
                                             float scale = 1.0f);

class Wrap final : public Primitive {
public:
    std::vector<PrimitivePtr> children;
    float max_width = 0.0f;
    SpacingStep gap = 0;
    SpacingStep row_gap = 0;

    Wrap() = default;
    Wrap(std::vector<PrimitivePtr> items, float max_width_px, SpacingStep gap_step, SpacingStep row_gap_step)
        : children(std::move(items)), max_width(max_width_px), gap(gap_step), row_gap(row_gap_step) {}

    // The widest row, and the rows' heights with the row gaps between them (0 x 0 without rows).
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // Rows from the rectangle's top-left corner; its width is not consulted.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;

private:
    [[nodiscard]] std::vector<gui::Vec2> child_sizes(const GuiArea& area, const Theme& theme) const;
};

}  // namespace kivel::design
