/*
 * Greedy row layout: children are measured in order, wrap_rows breaks their sizes into rows no
 * wider than max_width where possible, and measure and paint both run that same pass so the
 * reported size and the drawn positions agree. No layout is kept between calls, so both measure
 * the children again. Paint takes just the top left corner from its rectangle.
 */
#include "kivel/design/wrap.hpp"

#include <algorithm>

namespace kivel::design {

std::vector<WrapRow> wrap_rows(float max_width, SpacingStep gap, std::span<const gui::Vec2> sizes, float scale) {
    const float s = spacing_points(gap) * scale;
    std::vector<WrapRow> rows;
    WrapRow row;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [w, h] = sizes[i];
        if (row.count == 0) {
            // Reached for the first size only, as later rows start with one item. No width check,
            // so an item wider than max_width still gets a row.
            row = WrapRow{i, 1, w, 0.0f};
        } else if (s + row.width + w > max_width) {
            // With gap 8 and maximum 300, widths of 100 give 208 for two; a third would need 316,
            // so it starts a row.
            rows.push_back(row);
            row = WrapRow{i, 1, w, 0.0f};
        } else {
            row.width = s + row.width + w;
            ++row.count;
        }
        if (h > row.height) row.height = h;  // a NaN compares false and leaves the height
    }
    if (row.count > 0) rows.push_back(row);
    return rows;
}

std::vector<gui::Vec2> Wrap::child_sizes(const GuiArea& area, const Theme& theme) const {
    std::vector<gui::Vec2> sizes;
    sizes.reserve(children.size());
    // A null child keeps a zero size so that indices into sizes and children stay the same.
    for (const auto& child : children) sizes.push_back(child ? child->measure(area, theme) : gui::Vec2{});
    return sizes;
}

gui::Vec2 Wrap::measure(const GuiArea& area, const Theme& theme) const {
    const std::vector<gui::Vec2> sizes = child_sizes(area, theme);
    const std::vector<WrapRow> rows = wrap_rows(max_width, gap, sizes, area.context.scale());
    if (rows.empty()) return {};
    float width = 0.0f;
    float height = 0.0f;
    for (const WrapRow& row : rows) {
        width = std::max(width, row.width);
        height += row.height;
    }
    // The early return above keeps this unsigned subtraction from wrapping around on zero rows.
    height += spacing_points(row_gap) * area.context.scale() * static_cast<float>(rows.size() - 1);
    return {width, height};
}

void Wrap::paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
    const std::vector<gui::Vec2> sizes = child_sizes(area, theme);
    const float scale = area.context.scale();
    const float s = spacing_points(gap) * scale;
    const float rs = spacing_points(row_gap) * scale;
    float y = rect.min.y;
    for (const WrapRow& row : wrap_rows(max_width, gap, sizes, scale)) {
        float x = rect.min.x;
        for (std::size_t i = row.start; i < row.start + row.count; ++i) {
            const gui::Vec2 size = sizes[i];
            if (children[i]) children[i]->paint(area, theme, gui::Rect{{x, y}, {x + size.x, y + size.y}}, actions);
            x = x + size.x + s;
        }
        y = y + row.height + rs;
    }
}

}  // namespace kivel::design
