#pragma once
// General wrappers of the face and two small cells: a sized wrapper that fixes an item's width or
// height, a scroll region that shows an item in a scroll area of its own (the topology map
// scrolls both ways in one), the output meter and the op variant picker of a module strip.
// Scroll offsets live in the toolkit's per-window memory under the region's name, so they
// survive the face being rebuilt.
//
// As for every primitive, the sizes a face gives (fixed widths, heights, the cell width) are the
// layer's pixels, and the fixed lengths here (bar room, cell heights) points times the scale.

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivel/faceplate/text_card.hpp"

namespace kivel::faceplate {

class SizedItem final : public Primitive {
public:
    std::optional<float> width;   // absent: the inner item's
    std::optional<float> height;  // absent: the inner item's
    PrimitivePtr inner;

    SizedItem() = default;
    SizedItem(std::optional<float> w, std::optional<float> h, PrimitivePtr content)
        : width(w), height(h), inner(std::move(content)) {}

    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // Everything passes to `inner` unchanged.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

// The room a scroll region keeps for its bar beside or under the content, in points.
inline constexpr float kScrollBarRoom = 12.0f;
// The bar's width and its handle's minimum length, in points.
inline constexpr float kScrollBarWidth = 6.0f;
inline constexpr float kScrollGrabMin = 12.0f;

class ScrollRegion final : public Primitive {
public:
    std::string name;  // salt of the scroll area's id
    PrimitivePtr inner;
    float max_height = 0.0f;        // the tallest the region asks to be
    float max_width = NAN;          // the widest it asks to be (NaN: its content's width)
    std::uint8_t scroll_mode = 0;   // 0 vertical, 1 horizontal, any other both

    ScrollRegion() = default;
    ScrollRegion(std::string region_name, PrimitivePtr content, float max_height_px, std::uint8_t mode)
        : name(std::move(region_name)), inner(std::move(content)), max_height(max_height_px), scroll_mode(mode) {}
    // A region scrolling both ways (the topology map's).
    [[nodiscard]] static std::unique_ptr<ScrollRegion> new_both(std::string_view name, float max_height,
                                                                PrimitivePtr inner);

    // The inner width up to `max_width`, and the inner height up to `max_height` (a NaN operand
    // is ignored).
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // A scroll area over the rectangle; the content gets the rectangle less the bar's room in the
    // scrolled direction (vertical: W − 12 wide and its own height; horizontal: at least W wide,
    // H − 12 high; both: at least W − 12 by H − 12), so it lays out alike with or without a bar.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;

    // The content rectangle's size for an inner size and a granted size, as `paint` allocates it.
    [[nodiscard]] gui::Vec2 content_size(gui::Vec2 inner_size, gui::Vec2 granted, float scale) const;
};

// An item that brings itself into view inside the scroll region it is painted in, once for each
// new `key` (the selection it stands for): a later scroll by hand is left alone until the key
// changes. The scroll shows on the next frame, which it asks for.
class RevealItem final : public Primitive {
public:
    gui::WidgetId key;
    PrimitivePtr inner;

    RevealItem(gui::WidgetId reveal_key, PrimitivePtr content) : key(reveal_key), inner(std::move(content)) {}
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

struct OutputMeterState {
    std::vector<float> values;  // output meter values, each 0..1
    float level = 0.0f;         // output level 0..1
};

// 230 × 64 points: the bars, the level strip at the right and "OUT" at the top left.
[[nodiscard]] PrimitivePtr output_meter(OutputMeterState state);

struct OpPickerState {
    std::vector<std::string> op_names;  // the catalogue variants, in display order
    std::vector<float> preview;         // waveform samples of the current op; may be empty
    std::string node;                   // the spec node's id
    std::uint64_t current = 0;          // index of the current op in `op_names`
    std::uint32_t dsp_node = 0;
    float width = 0.0f;                 // what the cell asks for
};

// `width` × 92 points with a preview, × 26 without: a thumbnail over a picker row of the
// variants' display names; a pick of another variant appends FaceAction SwapOp with its op name.
[[nodiscard]] PrimitivePtr op_variant_picker(OpPickerState state);

}  // namespace kivel::faceplate
