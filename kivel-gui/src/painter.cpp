#include "kivel/gui/painter.hpp"

#include <cmath>

#include <imgui.h>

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
            } else if constexpr (std::is_same_v<S, shape::Line> || std::is_same_v<S, shape::Polyline>) {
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

void draw_shape(GuiContext& context, ImDrawList& list, const Shape& shape) {
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, shape::Circle>) {
                if (!finite(s.center)) return;
                const float r = finite_len(s.radius);
                if (!s.fill.is_transparent()) list.AddCircleFilled(im(s.center), r, to_imgui(s.fill), 0);
                if (s.stroke.width > 0.0f && !s.stroke.color.is_transparent())
                    list.AddCircle(im(s.center), r, to_imgui(s.stroke.color), 0, finite_len(s.stroke.width));
            } else if constexpr (std::is_same_v<S, shape::Line>) {
                if (finite(s.from) && finite(s.to) && s.stroke.width > 0.0f)
                    list.AddLine(im(s.from), im(s.to), to_imgui(s.stroke.color), finite_len(s.stroke.width));
            } else if constexpr (std::is_same_v<S, shape::Polyline>) {
                std::vector<ImVec2> pts;
                pts.reserve(s.points.size());
                for (const Vec2 p : s.points) {
                    if (finite(p)) pts.push_back(im(p));
                }
                if (pts.size() >= 2 && s.stroke.width > 0.0f)
                    list.AddPolyline(pts.data(), static_cast<int>(pts.size()), to_imgui(s.stroke.color), 0,
                                     finite_len(s.stroke.width));
            } else if constexpr (std::is_same_v<S, shape::ConvexFill>) {
                if (s.points.size() < 3 || s.fill.is_transparent()) return;
                std::vector<ImVec2> pts;
                pts.reserve(s.points.size());
                for (const Vec2 p : s.points) {
                    if (!finite(p)) return;
                    pts.push_back(im(p));
                }
                list.AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), to_imgui(s.fill));
            } else if constexpr (std::is_same_v<S, shape::RectShape>) {
                if (!finite(s.rect.min) || !finite(s.rect.max)) return;
                const float rounding = finite_len(s.rounding);
                if (!s.fill.is_transparent())
                    list.AddRectFilled(im(s.rect.min), im(s.rect.max), to_imgui(s.fill), rounding);
                if (s.stroke.width > 0.0f && !s.stroke.color.is_transparent())
                    list.AddRect(im(s.rect.min), im(s.rect.max), to_imgui(s.stroke.color), rounding, 0,
                                 finite_len(s.stroke.width));
            } else if constexpr (std::is_same_v<S, shape::Text>) {
                if (!finite(s.pos) || s.text.empty()) return;
                list.AddText(context.font(s.font), context.font_pixels(s.font, s.size), im(s.pos), to_imgui(s.color),
                             s.text.data(), s.text.data() + s.text.size(), finite_len(s.wrap_width));
            }
        },
        shape);
}

}  // namespace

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
            draw_shape(*context, *list, rec.shape);
        }
        if (clipped) list->PopClipRect();
    }
    context->record_shapes(shapes);
    shapes.clear();
}

}  // namespace kivel::gui
