#pragma once
// The face's containers and frames: the row and column stack (children in a line, with fill
// children sharing what is left), the empty spacer, the scope that gives its child an id space of
// its own, the titled frame around one control and the shelf that holds a module's switches.
//
// As for every primitive, sizes handed in (a frame's width and height, a spacer's, a shelf's row
// width) are the layer's pixels, and the fixed lengths inside (gaps, the shelf's 108-point
// header) points times the scale. GUI thread; built, painted and dropped within one frame.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/faceplate/text_card.hpp"

namespace kivel::faceplate::face {

using design::ActionQueue;
using design::GuiArea;
using design::Primitive;
using design::PrimitivePtr;
using design::SpacingStep;
using design::Theme;

// Cross-axis placement of a stack's children.
enum class StackAlign : std::uint8_t { start = 0, centre = 1, end = 2, stretch = 3 };

struct StackChild {
    std::optional<float> fill;  // a weight: the child shares the stack's free main-axis room
    PrimitivePtr item;
};

class StackItem final : public Primitive {
public:
    std::vector<StackChild> children;
    bool vertical = true;  // a column; false: a row
    StackAlign align = StackAlign::start;
    SpacingStep gap = 0;

    [[nodiscard]] static std::unique_ptr<StackItem> column(StackAlign align, SpacingStep gap);
    [[nodiscard]] static std::unique_ptr<StackItem> row(StackAlign align, SpacingStep gap);

    StackItem& push(PrimitivePtr item);
    StackItem& push_fill(float weight, PrimitivePtr item);

    // Main axis: the children's sizes and the gaps between them; cross axis: the largest child.
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // Fixed children keep their measured main size (never shrunk, so a crowded row runs past its
    // end); fill children split what is left by weight, 0 when nothing is.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

// Takes room and draws nothing; with fill sizing it takes a stack's leftover room.
class SpacerItem final : public Primitive {
public:
    float width = 0.0f;
    float height = 0.0f;
    SpacerItem(float w, float h) : width(w), height(h) {}
    [[nodiscard]] gui::Vec2 measure(const GuiArea&, const Theme&) const override { return {width, height}; }
    void paint(const GuiArea&, const Theme&, gui::Rect, ActionQueue&) override {}
};
[[nodiscard]] PrimitivePtr spacer(float width = 0.0f, float height = 0.0f);

// Its child, in the same rectangle, under an id derived from the area's and `id`, so the ids
// inside do not depend on where the scope sits.
class ScopeItem final : public Primitive {
public:
    std::string id;
    PrimitivePtr inner;
    ScopeItem(std::string scope_id, PrimitivePtr content) : id(std::move(scope_id)), inner(std::move(content)) {}
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

// A client text as the face shows it: over 1,024 characters it is cut to 1,023 and "…".
[[nodiscard]] std::string display_text(std::string_view text);

// A text item of `role` in the automatic colour, no wrap width.
[[nodiscard]] std::unique_ptr<TextItem> text_item(std::string_view text, TextRole role);

// One control framed: the title in capitals over the item, the caption under it, exactly
// `width` × `height`, named by the unchanged title for accessibility (a control frame).
[[nodiscard]] PrimitivePtr face_panel_frame(std::string_view title, PrimitivePtr item, std::string_view caption,
                                            float width, float height);
// The same with a caption item of the caller's (a caption that reads a value at paint time).
[[nodiscard]] PrimitivePtr face_panel_frame(std::string_view title, PrimitivePtr item, PrimitivePtr caption,
                                            float width, float height);

// A module's shelf: a header (title in capitals, optional subtitle and extra item) beside its
// items wrapped at `row_width`, in a card; named "shelf:" and the title for accessibility.
struct Shelf {
    std::string title;
    std::string subtitle;  // empty: none
    std::vector<PrimitivePtr> items;
    PrimitivePtr extra;  // optional, under the title
    float row_width = 0.0f;
    bool toned_border = false;
    std::uint8_t tone = 0;
};
// `scale` is the layer's pixels per point (the header is 108 points wide).
[[nodiscard]] PrimitivePtr power_panel(Shelf shelf, float scale = 1.0f);

// Widget kinds the face reports for accessibility.
inline constexpr std::uint8_t kRoleShelf = 14;
inline constexpr std::uint8_t kRoleControlFrame = 17;

}  // namespace kivel::faceplate::face
