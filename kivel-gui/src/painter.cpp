#include "kivel/gui/painter.hpp"

#include <cmath>
#include <span>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "path_geometry.hpp"

#include "kivel/gui/context.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::gui {

namespace {

Color faded(Color c, float opacity) {
    if (opacity >= 1.0f) return c;
    const auto f = [opacity](std::uint8_t v) { return static_cast<std::uint8_t>(std::clamp(v * opacity + 0.5f, 0.0f, 255.0f)); };
    return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

Shape faded_shape(Shape shape, float opacity) {
    return std::visit(
        [&](auto s) -> Shape {
            using S = decltype(s);
            if constexpr (std::is_same_v<S, shape::Circle> || std::is_same_v<S, shape::RectShape>) {
                s.fill = faded(s.fill, opacity);
                s.stroke.color = faded(s.stroke.color, opacity);
            } else if constexpr (std::is_same_v<S, shape::Line> || std::is_same_v<S, shape::Polyline> ||
                                 std::is_same_v<S, shape::DashedPath>) {
                s.stroke.color = faded(s.stroke.color, opacity);
            } else if constexpr (std::is_same_v<S, shape::ConvexFill>) {
                s.fill = faded(s.fill, opacity);
            } else if constexpr (std::is_same_v<S, shape::Text>) {
                s.color = faded(s.color, opacity);
            }
            return s;
        },
        std::move(shape));
}

bool finite(Vec2 v) { return std::isfinite(v.x) && std::isfinite(v.y); }
float finite_len(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

// ImGui's path of the shape in `list` (its own arcs and corners), drawn where it lies, then
// cleared: the geometry writes vertices and indices, never the path.
template <class Draw>
void draw_path(ImDrawList& list, Draw draw) {
    draw(std::span<const ImVec2>(list._Path.Data, static_cast<std::size_t>(list._Path.Size)));
    list.PathClear();
}

// Every line and fill with edges goes through path_geometry (exact normals); ImGui builds the
// paths of circles and rounded rectangles as it would for its own calls, so the points are the
// ones AddCircle, AddRect and AddRectFilled take.
void draw_shape(GuiContext& context, ImDrawList& list, const Shape& shape, Rect clip) {
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, shape::Circle>) {
                if (!finite(s.center)) return;
                const float r = finite_len(s.radius);
                if (!(r > 0.0f)) return;
                // A full turn of ImGui's automatic arc, its repeated last point dropped.
                const auto circle = [&](float radius) {
                    list.PathClear();
                    list._PathArcToFastEx(im(s.center), radius, 0, IM_DRAWLIST_ARCFAST_SAMPLE_MAX, 0);
                    list._Path.Size--;
                };
                if (!s.fill.is_transparent()) {
                    circle(r);
                    draw_path(list, [&](std::span<const ImVec2> path) { detail::fill_convex(list, path, to_imgui(s.fill)); });
                }
                if (s.stroke.width > 0.0f && !s.stroke.color.is_transparent()) {
                    circle(r - 0.5f);
                    draw_path(list, [&](std::span<const ImVec2> path) {
                        detail::stroke_path(list, path, true, to_imgui(s.stroke.color), finite_len(s.stroke.width));
                    });
                }
            } else if constexpr (std::is_same_v<S, shape::Line>) {
                if (finite(s.from) && finite(s.to) && s.stroke.width > 0.0f) {
                    // Through pixel centres, as AddLine draws.
                    const ImVec2 ends[2] = {im(s.from + Vec2{0.5f, 0.5f}), im(s.to + Vec2{0.5f, 0.5f})};
                    detail::stroke_path(list, ends, false, to_imgui(s.stroke.color), finite_len(s.stroke.width));
                }
            } else if constexpr (std::is_same_v<S, shape::Polyline>) {
                std::vector<ImVec2> pts;
                pts.reserve(s.points.size());
                for (const Vec2 p : s.points) {
                    if (finite(p)) pts.push_back(im(p));
                }
                if (s.stroke.width > 0.0f)
                    detail::stroke_path(list, pts, false, to_imgui(s.stroke.color), finite_len(s.stroke.width));
            } else if constexpr (std::is_same_v<S, shape::ConvexFill>) {
                if (s.points.size() < 3 || s.fill.is_transparent()) return;
                std::vector<ImVec2> pts;
                pts.reserve(s.points.size());
                for (const Vec2 p : s.points) {
                    if (!finite(p)) return;
                    pts.push_back(im(p));
                }
                detail::fill_convex(list, pts, to_imgui(s.fill));
            } else if constexpr (std::is_same_v<S, shape::RectShape>) {
                if (!finite(s.rect.min) || !finite(s.rect.max)) return;
                const float rounding = finite_len(s.rounding);
                if (!s.fill.is_transparent()) {
                    if (rounding > 0.0f) {
                        list.PathClear();
                        list.PathRect(im(s.rect.min), im(s.rect.max), rounding, 0);
                        draw_path(list, [&](std::span<const ImVec2> path) { detail::fill_convex(list, path, to_imgui(s.fill)); });
                    } else {
                        list.AddRectFilled(im(s.rect.min), im(s.rect.max), to_imgui(s.fill));  // two triangles, no edges to fringe
                    }
                }
                if (s.stroke.width > 0.0f && !s.stroke.color.is_transparent()) {
                    // The outline through the pixel centres inside the rectangle, as AddRect draws it.
                    const float inset = (list.Flags & ImDrawListFlags_AntiAliasedLines) != 0 ? 0.5f : 0.49f;
                    list.PathClear();
                    list.PathRect(im(s.rect.min + Vec2{0.5f, 0.5f}), im(s.rect.max - Vec2{inset, inset}), rounding, 0);
                    draw_path(list, [&](std::span<const ImVec2> path) {
                        detail::stroke_path(list, path, true, to_imgui(s.stroke.color), finite_len(s.stroke.width));
                    });
                }
            } else if constexpr (std::is_same_v<S, shape::DashedPath>) {
                if (!(s.stroke.width > 0.0f) || s.stroke.color.is_transparent()) return;
                const float margin = finite_len(s.stroke.width) + 1.0f;
                const Rect around{{clip.min.x - margin, clip.min.y - margin}, {clip.max.x + margin, clip.max.y + margin}};
                for (const auto& piece : dash_pieces(s, around)) {
                    std::vector<ImVec2> pts;
                    pts.reserve(piece.size());
                    for (const Vec2 p : piece) pts.push_back(im(p));
                    detail::stroke_path(list, pts, false, to_imgui(s.stroke.color), finite_len(s.stroke.width));
                }
            } else if constexpr (std::is_same_v<S, shape::Text>) {
                if (!finite(s.pos) || s.text.empty()) return;
                list.AddText(context.font(s.font), context.font_pixels(s.font, s.size), im(s.pos), to_imgui(s.color),
                             s.text.data(), s.text.data() + s.text.size(), finite_len(s.wrap_width));
            }
        },
        shape);
}

}  // namespace

namespace {

// The part [u0, u1] of the segment a + t·(b − a), t in [0, 1], inside `clip` (Liang–Barsky);
// nothing when it misses.
std::optional<std::pair<double, double>> clip_segment(Vec2 a, Vec2 b, Rect clip) {
    double t0 = 0.0, t1 = 1.0;
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {static_cast<double>(a.x) - clip.min.x, static_cast<double>(clip.max.x) - a.x,
                         static_cast<double>(a.y) - clip.min.y, static_cast<double>(clip.max.y) - a.y};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0.0) {
            if (q[i] < 0.0) return std::nullopt;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0.0) {
            t0 = std::max(t0, t);
        } else {
            t1 = std::min(t1, t);
        }
        if (t0 > t1) return std::nullopt;
    }
    return std::pair{t0, t1};
}

}  // namespace

std::vector<std::vector<Vec2>> dash_pieces(const shape::DashedPath& path, std::optional<Rect> clip) {
    for (const Vec2 p : path.points) {
        if (!finite(p)) return {};
    }
    std::vector<Vec2> pts = path.points;
    if (path.closed && pts.size() >= 2) pts.push_back(pts.front());
    if (pts.size() < 2) return {};
    const bool patterned = std::isfinite(path.dash) && std::isfinite(path.gap) && path.dash > 0.0f && path.gap >= 0.0f;
    if (!patterned) return {pts};

    // Dashes are the intervals [k·period, k·period + dash] of the distance along the path. Only
    // those that meet the clip are made, so a long path costs what shows of it.
    const double dash = path.dash;
    const double period = dash + static_cast<double>(path.gap);
    std::vector<std::vector<Vec2>> pieces;
    std::vector<Vec2> current;
    const auto close = [&] {
        if (current.size() >= 2) pieces.push_back(std::move(current));
        current.clear();
    };
    double start = 0.0;  // distance at the segment's first point
    std::size_t steps = 0;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        const Vec2 a = pts[i - 1];
        const Vec2 b = pts[i];
        const double length = std::hypot(static_cast<double>(b.x) - a.x, static_cast<double>(b.y) - a.y);
        if (!std::isfinite(length)) return {};
        if (length == 0.0) continue;
        const auto at = [&](double d) {
            const double t = (d - start) / length;
            return Vec2{static_cast<float>(a.x + (static_cast<double>(b.x) - a.x) * t),
                        static_cast<float>(a.y + (static_cast<double>(b.y) - a.y) * t)};
        };
        double lo_vis = start, hi_vis = start + length;
        if (clip) {
            const auto part = clip_segment(a, b, *clip);
            if (!part) {
                close();
                start += length;
                continue;
            }
            lo_vis = start + part->first * length;
            hi_vis = start + part->second * length;
        }
        if (lo_vis > start) close();
        for (double k = std::floor(lo_vis / period);; k += 1.0) {
            if (++steps > 2 * kMaxDashes) return pieces;  // beyond double precision, k stops moving
            const double ds = k * period;
            const double de = ds + dash;
            if (ds >= hi_vis) break;
            const double lo = std::max(ds, lo_vis);
            const double hi = std::min(de, hi_vis);
            if (hi <= lo) continue;
            if (!current.empty() && ds < start && lo_vis == start) {
                current.push_back(at(hi));  // the dash runs on round the corner
            } else {
                close();
                current = {at(lo), at(hi)};
            }
            // A dash that reaches the segment's end may go on in the next one.
            if (!(hi == start + length && de > hi)) close();
            if (pieces.size() >= kMaxDashes) return pieces;
        }
        start += length;
    }
    close();
    return pieces;
}

struct Painter::Buffer {
    GuiContext* context;
    ImDrawList* list;
    std::vector<RecordedShape> shapes;
    void draw();
    ~Buffer() { draw(); }
};

Painter::Painter(GuiContext& context, ImDrawList* list, Rect clip)
    : buffer_(std::make_shared<Buffer>(Buffer{&context, list, {}})), clip_(clip) {}

Painter Painter::narrowed(Rect rect) const {
    Painter p(*this);
    p.clip_ = clip_.intersect(rect);
    return p;
}

std::size_t Painter::add(Shape s) {
    if (opacity_ < 1.0f) s = faded_shape(std::move(s), std::max(0.0f, opacity_));
    buffer_->shapes.push_back(RecordedShape{std::move(s), clip_});
    return buffer_->shapes.size() - 1;
}

void Painter::replace(std::size_t index, Shape s) {
    if (opacity_ < 1.0f) s = faded_shape(std::move(s), std::max(0.0f, opacity_));
    if (index < buffer_->shapes.size()) buffer_->shapes[index].shape = std::move(s);
}

Rect Painter::text(Vec2 anchor, Align halign, Align valign, std::string text, FontKind font, float size, Color color) {
    const Vec2 extent = buffer_->context->text_size(text, font, size);
    const auto offset = [](Align a, float length) {
        return a == Align::min ? 0.0f : a == Align::center ? length * 0.5f : length;
    };
    const Vec2 pos{anchor.x - offset(halign, extent.x), anchor.y - offset(valign, extent.y)};
    add(shape::Text{pos, std::move(text), font, size, color, 0.0f});
    return Rect::from_size(pos, extent);
}

void Painter::flush() { buffer_->draw(); }

GuiContext& Painter::context() const { return *buffer_->context; }

void Painter::Buffer::draw() {
    if (shapes.empty()) return;
    if (list != nullptr) {
        // A clip rectangle is pushed only where it changes: each push starts a draw command.
        bool clipped = false;
        Rect clip;
        for (const auto& rec : shapes) {
            if (rec.clip.width() <= 0.0f || rec.clip.height() <= 0.0f) continue;
            if (!clipped || !(rec.clip == clip)) {
                if (clipped) list->PopClipRect();
                list->PushClipRect(im(rec.clip.min), im(rec.clip.max), false);
                clip = rec.clip;
                clipped = true;
            }
            draw_shape(*context, *list, rec.shape, rec.clip);
        }
        if (clipped) list->PopClipRect();
    }
    context->record_shapes(shapes);
    shapes.clear();
}

}  // namespace kivel::gui
