#pragma once
// The face's texts (captions, titles, values, notes) in five roles and four tones, and the card
// that frames a panel. Both are primitives; they keep no state and append no actions.

#include <cstdint>
#include <optional>
#include <string>

#include "kivel/design/primitive.hpp"

namespace kivel::faceplate {

using design::ActionQueue;
using design::GuiArea;
using design::Primitive;
using design::PrimitivePtr;
using design::SpacingStep;
using design::Theme;

// Font and default colour of a text.
enum class TextRole : std::uint8_t { title = 0, heading = 1, caption = 2, mono = 3, small = 4 };

struct TextFont {
    gui::FontKind kind = gui::FontKind::proportional;
    float size = 0.0f;  // points of em
};
[[nodiscard]] TextFont text_font(TextRole role);
// Entry of the role's colour (5 or 6); a role beyond the table reads as a caption.
[[nodiscard]] gui::Color role_color(const Theme& theme, TextRole role);
// Tones 0, 1, 2 and 3 are entries 8, 9, 10 and 7; a tone above 3 is no tone.
[[nodiscard]] std::optional<gui::Color> tone_color(const Theme& theme, std::uint8_t tone);

class TextItem final : public Primitive {
public:
    std::string text;
    std::optional<float> wrap_width;  // wrapped to lines no wider than this; absent: lines stay whole
    std::uint8_t h_align = 0;         // 0 start, 1 centre, 2 end
    std::uint8_t v_align = 0;
    TextRole role = TextRole::caption;
    std::optional<std::uint8_t> tone;  // colour override

    TextItem() = default;
    TextItem(std::string t, TextRole r) : text(std::move(t)), role(r) {}

    // The laid-out block's size (toolkit metrics); the tone does not change it.
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // The block placed so that its point named by the alignments lies on the rectangle's; never
    // clipped to the rectangle.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

class CardItem final : public Primitive {
public:
    PrimitivePtr inner;
    SpacingStep inset = 0;    // distance of the content from every edge
    std::uint8_t tone = 0;    // outline colour when `toned`
    std::uint8_t radius = 0;  // radius step: 0, 1, 2, 3 = 0, 4, 8, 12 points (beyond 3 reads 3)
    bool toned = false;

    CardItem() = default;
    CardItem(PrimitivePtr content, SpacingStep inset_step, std::uint8_t radius_step)
        : inner(std::move(content)), inset(inset_step), radius(radius_step) {}

    // `inner`'s size plus twice the inset each way.
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // Fill, a top highlight, the outline, then `inner` in the rectangle inset on every side.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

// A radius step's points.
[[nodiscard]] float card_radius_points(std::uint8_t step);

}  // namespace kivel::faceplate
