/*
 * Replays recorded shapes in order as direct ImDrawList calls, so an ImGui window must be open in
 * the current context. One loop carries the active clip rectangle from shape to shape, and a
 * visitor picks the draw call by shape type. The context supplies only fonts and their pixel
 * sizes.
 */
#pragma once
// Shared by the GUI benchmarks: the yardstick of a frame's recorded shapes pushed straight into
// the current window's draw list, with no painter and no record in between.

#include <variant>
#include <vector>

#include <imgui.h>

#include "kivel/gui/context.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::gui::bench {

inline void push_by_hand(GuiContext& context, const std::vector<RecordedShape>& shapes) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    const Rect* clip = nullptr;
    for (const auto& rec : shapes) {
        // Neighbours with equal clips share one push: clips A, A, B cost two pushes, A, B, A
        // three.
        if (clip == nullptr || !(rec.clip == *clip)) {
            if (clip != nullptr) list->PopClipRect();
            // False makes this clip replace the window's instead of being intersected with it.
            list->PushClipRect(im(rec.clip.min), im(rec.clip.max), false);
            clip = &rec.clip;
        }
        std::visit(
            [&](const auto& s) {
                using S = std::decay_t<decltype(s)>;
                if constexpr (std::is_same_v<S, shape::Circle>) {
                    // Zero segments lets ImGui choose the count from the radius.
                    if (!s.fill.is_transparent()) list->AddCircleFilled(im(s.center), s.radius, to_imgui(s.fill), 0);
                    if (s.stroke.width > 0) list->AddCircle(im(s.center), s.radius, to_imgui(s.stroke.color), 0, s.stroke.width);
                } else if constexpr (std::is_same_v<S, shape::Line>) {
                    list->AddLine(im(s.from), im(s.to), to_imgui(s.stroke.color), s.stroke.width);
                } else if constexpr (std::is_same_v<S, shape::Polyline>) {
                    // The cast relies on each point being two adjacent floats, x then y, like
                    // ImVec2.
                    list->AddPolyline(reinterpret_cast<const ImVec2*>(s.points.data()), static_cast<int>(s.points.size()),
                                      to_imgui(s.stroke.color), 0, s.stroke.width);
                } else if constexpr (std::is_same_v<S, shape::ConvexFill>) {
                    list->AddConvexPolyFilled(reinterpret_cast<const ImVec2*>(s.points.data()),
                                              static_cast<int>(s.points.size()), to_imgui(s.fill));
                } else if constexpr (std::is_same_v<S, shape::RectShape>) {
                    if (!s.fill.is_transparent()) list->AddRectFilled(im(s.rect.min), im(s.rect.max), to_imgui(s.fill), s.rounding);
                    if (s.stroke.width > 0)
                        list->AddRect(im(s.rect.min), im(s.rect.max), to_imgui(s.stroke.color), s.rounding, 0, s.stroke.width);
                } else if constexpr (std::is_same_v<S, shape::Text>) {
                    // The explicit end pointer means the text needs no terminating null.
                    list->AddText(context.font(s.font), context.font_pixels(s.font, s.size), im(s.pos),
                                  to_imgui(s.color), s.text.data(), s.text.data() + s.text.size());
                }
            },
            rec.shape);
    }
    // At most one clip is still pushed here; with no shapes there is none to pop.
    if (clip != nullptr) list->PopClipRect();
}

}  // namespace kivel::gui::bench
