#pragma once
// The painter: shapes in the order added, clipped to the painter's rectangle. Every painter
// records its shapes (the recording twin the tests read) and draws them into an ImDrawList when
// it is flushed, so a shape added earlier can still be replaced in the same frame (a frame behind
// content laid out first). A painter may be narrowed to a sub-rectangle; a fully transparent
// painter draws nothing.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivel/gui/geometry.hpp"

struct ImDrawList;
struct ImFont;

namespace kivel::gui {

enum class FontKind : std::uint8_t { proportional, monospace };

struct Stroke {
    float width = 0.0f;
    Color color;
    bool operator==(const Stroke&) const = default;
};

namespace shape {
struct Circle {
    Vec2 center;
    float radius = 0.0f;
    Color fill;
    Stroke stroke;
    bool operator==(const Circle&) const = default;
};
struct Line {
    Vec2 from;
    Vec2 to;
    Stroke stroke;
    bool operator==(const Line&) const = default;
};
struct Polyline {
    std::vector<Vec2> points;  // open
    Stroke stroke;
    bool operator==(const Polyline&) const = default;
};
// A filled convex polygon, closed from the last point back to the first.
struct ConvexFill {
    std::vector<Vec2> points;
    Color fill;
    bool operator==(const ConvexFill&) const = default;
};
struct RectShape {
    Rect rect;
    float rounding = 0.0f;
    Color fill;
    Stroke stroke;
    bool operator==(const RectShape&) const = default;
};
struct Text {
    Vec2 pos;  // top-left of the laid-out block
    std::string text;
    FontKind font = FontKind::proportional;
    float size = 0.0f;  // points of em
    Color color;
    float wrap_width = 0.0f;  // 0: not wrapped
    bool operator==(const Text&) const = default;
};
// An open or closed path drawn as dashes of `dash` length with `gap` between them; a dash runs
// on round a corner. The dash pattern starts at the first point.
struct DashedPath {
    std::vector<Vec2> points;
    bool closed = false;
    float dash = 0.0f;
    float gap = 0.0f;
    Stroke stroke;
    bool operator==(const DashedPath&) const = default;
};
struct Noop {
    bool operator==(const Noop&) const = default;
};
}  // namespace shape

using Shape = std::variant<shape::Noop, shape::Circle, shape::Line, shape::Polyline, shape::ConvexFill, shape::RectShape,
                           shape::Text, shape::DashedPath>;

// The dashes of a dashed path, each an open polyline; with a clip, only those that meet it (cut
// to it), in the same places. At most `kMaxDashes` are made (a path from outside input may be
// huge); a path whose pattern has no positive finite length is one solid polyline.
inline constexpr std::size_t kMaxDashes = 4096;
[[nodiscard]] std::vector<std::vector<Vec2>> dash_pieces(const shape::DashedPath& path,
                                                         std::optional<Rect> clip = std::nullopt);

// A shape as recorded, with the clip rectangle it was drawn under.
struct RecordedShape {
    Shape shape;
    Rect clip;
    bool operator==(const RecordedShape&) const = default;
};

// Where text is anchored to the given point.
enum class Align : std::uint8_t { min, center, max };

class GuiContext;

class Painter {
public:
    // A painter over `list` (may be null: record only), clipped to `clip`.
    Painter(GuiContext& context, ImDrawList* list, Rect clip);

    // A painter narrowed to the intersection with `rect`, adding to the same sequence of shapes.
    [[nodiscard]] Painter narrowed(Rect rect) const;
    // Colours of later shapes are scaled by `opacity` (0: nothing is drawn).
    void set_opacity(float opacity) { opacity_ = opacity; }

    std::size_t add(Shape s);
    // A placeholder to be replaced later in the frame (before the shapes are flushed).
    std::size_t reserve() { return add(shape::Noop{}); }
    void replace(std::size_t index, Shape s);

    void circle_filled(Vec2 c, float r, Color fill) { add(shape::Circle{c, r, fill, {}}); }
    void circle_stroke(Vec2 c, float r, Stroke s) { add(shape::Circle{c, r, {}, s}); }
    void line(Vec2 a, Vec2 b, Stroke s) { add(shape::Line{a, b, s}); }
    void polyline(std::vector<Vec2> points, Stroke s) { add(shape::Polyline{std::move(points), s}); }
    void convex_filled(std::vector<Vec2> points, Color fill) { add(shape::ConvexFill{std::move(points), fill}); }
    void rect_filled(Rect r, float rounding, Color fill) { add(shape::RectShape{r, rounding, fill, {}}); }
    void rect_stroke(Rect r, float rounding, Stroke s) { add(shape::RectShape{r, rounding, {}, s}); }
    void dashed_path(std::vector<Vec2> points, bool closed, float dash, float gap, Stroke s) {
        add(shape::DashedPath{std::move(points), closed, dash, gap, s});
    }
    // Text anchored at `anchor` by the block's corner or centre; returns the block's rectangle.
    Rect text(Vec2 anchor, Align halign, Align valign, std::string text, FontKind font, float size, Color color);

    [[nodiscard]] Rect clip() const { return clip_; }
    // The context the painter draws for (text metrics, scale).
    [[nodiscard]] GuiContext& context() const;
    // Draws the shapes added so far into the list and hands them to the context's recording.
    // The last painter of a sequence to go does it as well.
    void flush();

private:
    struct Buffer;
    std::shared_ptr<Buffer> buffer_;
    Rect clip_;
    float opacity_ = 1.0f;
};

}  // namespace kivel::gui
