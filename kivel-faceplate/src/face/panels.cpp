/*
 * Provides the layout pieces that faces are built from: stacks along one axis, an id scope, text
 * cut to a limit, and framed panels for a single control and for a whole shelf. Parents own their
 * children and reach them through measure and paint. A stack keeps no sizes between the two calls
 * but measures its children again when painting. The panels combine these pieces and wrap the
 * result in a FaceCell that carries a label and a role.
 */
#include "kivel/faceplate/face/panels.hpp"

#include <algorithm>

#include "kivel/faceplate/face_cell.hpp"
#include "kivel/faceplate/wrappers.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/design/wrap.hpp"

namespace kivel::faceplate::face {

namespace {

constexpr std::size_t kDisplayChars = 1024;
constexpr float kShelfHeaderPoints = 108.0f;

}  // namespace

std::unique_ptr<StackItem> StackItem::column(StackAlign align, SpacingStep gap) {
    auto s = std::make_unique<StackItem>();
    s->vertical = true;
    s->align = align;
    s->gap = gap;
    return s;
}

std::unique_ptr<StackItem> StackItem::row(StackAlign align, SpacingStep gap) {
    auto s = column(align, gap);
    s->vertical = false;
    return s;
}

// No weight is stored, which marks the child as fixed: paint gives it its measured size along the
// stack. Returning the stack lets calls be chained.
StackItem& StackItem::push(PrimitivePtr item) {
    children.push_back({std::nullopt, std::move(item)});
    return *this;
}

// The weight is a share of the free space, not a size: weights 1 and 3 split 200 free pixels into
// 50 and 150.
StackItem& StackItem::push_fill(float weight, PrimitivePtr item) {
    children.push_back({weight, std::move(item)});
    return *this;
}

// The natural size counts a fill child at its measured size, although paint gives it a share of
// the free space. Gaps lie between children, so three children have two; the test for an empty
// stack keeps the unsigned size from wrapping round when one is subtracted. A null item measures
// zero but still takes its gap.
gui::Vec2 StackItem::measure(const GuiArea& area, const Theme& theme) const {
    const float gaps =
        area.points(design::spacing_points(gap)) * static_cast<float>(children.empty() ? 0 : children.size() - 1);
    float main = 0.0f;
    float cross = 0.0f;
    for (const auto& child : children) {
        const gui::Vec2 size = child.item ? child.item->measure(area, theme) : gui::Vec2{};
        main += vertical ? size.y : size.x;
        cross = std::max(cross, vertical ? size.x : size.y);
    }
    main += gaps;
    return vertical ? gui::Vec2{cross, main} : gui::Vec2{main, cross};
}

// Works in two passes, since a fill child's share is known only once all fixed sizes and weights
// are summed. With an extent of 300, gaps of 10, one fixed child of 50 and fill weights 1 and 3,
// the free space is 300 - 20 - 50 = 230, split into 57.5 and 172.5.
void StackItem::paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
    std::vector<gui::Vec2> sizes;
    sizes.reserve(children.size());
    float fixed = 0.0f;
    float weights = 0.0f;
    for (const auto& child : children) {
        const gui::Vec2 size = child.item ? child.item->measure(area, theme) : gui::Vec2{};
        sizes.push_back(size);
        if (child.fill) {
            weights += *child.fill;
        } else {
            fixed += vertical ? size.y : size.x;
        }
    }
    const float gap_px = area.points(design::spacing_points(gap));
    const float extent = vertical ? rect.height() : rect.width();
    const float cross_extent = vertical ? rect.width() : rect.height();
    const float gaps = gap_px * static_cast<float>(children.empty() ? 0 : children.size() - 1);
    // When the fixed children need more than the extent, the fill children shrink to nothing and
    // the fixed ones run past the end of the rect, as nothing makes them smaller.
    const float free = std::max(0.0f, extent - gaps - fixed);
    float cursor = vertical ? rect.min.y : rect.min.x;
    const float cross_start = vertical ? rect.min.x : rect.min.y;
    for (std::size_t i = 0; i < children.size(); ++i) {
        const auto& child = children[i];
        const gui::Vec2 size = sizes[i];
        // The test for zero avoids dividing zero by zero when every fill weight is 0.
        const float main = child.fill ? (weights == 0.0f ? 0.0f : *child.fill / weights * free)
                                      : (vertical ? size.y : size.x);
        float cross = vertical ? size.x : size.y;
        float offset = 0.0f;
        // Only stretch changes a child's size across the stack; the others keep the measured size
        // and shift it. A centred child of 120 in 100 gets an offset of -10 and sticks out equally
        // on both sides.
        switch (align) {
            case StackAlign::stretch: cross = cross_extent; break;
            case StackAlign::centre: offset = (cross_extent - cross) * 0.5f; break;
            case StackAlign::end: offset = cross_extent - cross; break;
            case StackAlign::start: break;
        }
        const gui::Rect r = vertical ? gui::Rect{{cross_start + offset, cursor}, {cross_start + offset + cross, cursor + main}}
                                     : gui::Rect{{cursor, cross_start + offset}, {cursor + main, cross_start + offset + cross}};
        if (child.item) child.item->paint(area, theme, r, actions);
        cursor += main + gap_px;
    }
}

PrimitivePtr spacer(float width, float height) { return std::make_unique<SpacerItem>(width, height); }

// Measure and paint must derive the same id from the area, so that the items inside see one
// identity in both calls.
gui::Vec2 ScopeItem::measure(const GuiArea& area, const Theme& theme) const {
    return inner ? inner->measure(area.with_id(area.id.with(id)), theme) : gui::Vec2{};
}

void ScopeItem::paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
    if (inner) inner->paint(area.with_id(area.id.with(id)), theme, rect, actions);
}

// The limit counts characters, not bytes, and includes the ellipsis: 1,024 characters come back
// whole, while 1,025 become the first 1,023 and an ellipsis.
std::string display_text(std::string_view text) {
    // Scans no further than one character past the limit, so a huge client text costs its cut.
    std::size_t at = 0;
    std::size_t count = 0;
    std::size_t cut = 0;  // byte offset after the 1,023rd character
    while (at < text.size()) {
        if (count == kDisplayChars - 1) cut = at;
        if (count == kDisplayChars) {
            std::string out(text.substr(0, cut));
            out += "\u2026";
            return out;
        }
        // Advancing by the decoded length keeps the cut on a character boundary. The loop relies
        // on that length being at least one.
        at += json::decode_utf8(text, at).length;
        ++count;
    }
    return std::string(text);
}

std::unique_ptr<TextItem> text_item(std::string_view text, TextRole role) {
    return std::make_unique<TextItem>(display_text(text), role);
}

PrimitivePtr face_panel_frame(std::string_view title, PrimitivePtr item, std::string_view caption, float width,
                              float height) {
    return face_panel_frame(title, std::move(item), text_item(caption, TextRole::mono), width, height);
}

PrimitivePtr face_panel_frame(std::string_view title, PrimitivePtr item, PrimitivePtr caption, float width,
                              float height) {
    auto column = StackItem::column(StackAlign::centre, 1);
    // A title wider than its cell breaks onto a second line rather than running into the next.
    auto heading = std::make_unique<TextItem>(json::to_upper_full(display_text(title)), TextRole::caption);
    heading->wrap_width = width;
    column->push(std::move(heading))
        .push(std::move(item))
        .push(std::move(caption));
    auto sized = std::make_unique<SizedItem>(width, height, std::move(column));
    // The label keeps the title's own letter case; only the visible heading is in capitals.
    return FaceCell::make(display_text(title), kRoleControlFrame, std::move(sized));
}

// Takes the shelf by value because its items and its extra part are moved into the tree, so a
// caller has to move it in.
PrimitivePtr power_panel(Shelf shelf, float scale) {
    // One width both wraps the header texts and sizes their column, so lines break at the column's
    // edge; at scale 1.5 it is 162 pixels.
    const float header_px = kShelfHeaderPoints * scale;
    auto header = StackItem::column(StackAlign::start, 1);
    auto title = std::make_unique<TextItem>(json::to_upper_full(display_text(shelf.title)), TextRole::heading);
    title->wrap_width = header_px;
    header->push(std::move(title));
    if (!shelf.subtitle.empty()) {
        auto subtitle = text_item(shelf.subtitle, TextRole::small);
        subtitle->wrap_width = header_px;
        header->push(std::move(subtitle));
    }
    if (shelf.extra) {
        // The gap belongs to the whole column, so an extra part also spreads title and subtitle
        // further apart.
        header->gap = 3;
        header->push(std::move(shelf.extra));
    }
    // The row width is passed on unscaled, unlike the header's, so it must arrive already in
    // pixels.
    auto wrap = std::make_unique<design::Wrap>(std::move(shelf.items), shelf.row_width, 4, 4);
    auto row = StackItem::row(StackAlign::centre, 5);
    row->push(std::make_unique<SizedItem>(header_px, std::nullopt, std::move(header))).push(std::move(wrap));
    auto card = std::make_unique<CardItem>(std::move(row), 4, 2);
    card->tone = shelf.tone;
    card->toned = shelf.toned_border;
    return FaceCell::make("shelf:" + display_text(shelf.title), kRoleShelf, std::move(card));
}

}  // namespace kivel::faceplate::face
