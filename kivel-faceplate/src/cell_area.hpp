#pragma once
// A child area over a rectangle of the current window: widgets inside lay out from its top-left
// corner, draw clipped to it and take ImGui ids under its own; the parent's layout is left as it
// was, so the area reserves nothing there. Cheaper than an ImGui child window, which a knob or
// a cell drawn every frame would pay for.

#include <imgui.h>
#include <imgui_internal.h>

#include "kivel/gui/geometry.hpp"
#include "kivel/gui/id.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate::detail {

class AreaScope {
public:
    AreaScope(gui::WidgetId id, gui::Rect rect)
        : window_(ImGui::GetCurrentWindow()), saved_(window_->DC), id_(id), clip_(rect), clip_rect_(rect) {
        ImGui::SetCursorScreenPos(gui::im(rect.min));
        window_->DC.CursorMaxPos = window_->DC.CursorPos;
        window_->DC.CurrLineSize = ImVec2(0.0f, 0.0f);
        window_->DC.PrevLineSize = ImVec2(0.0f, 0.0f);
    }
    ~AreaScope() {
        ImGuiWindowTempData& dc = window_->DC;
        dc.CursorPos = saved_.CursorPos;
        dc.CursorPosPrevLine = saved_.CursorPosPrevLine;
        dc.CursorMaxPos = saved_.CursorMaxPos;
        dc.IdealMaxPos = saved_.IdealMaxPos;
        dc.CurrLineSize = saved_.CurrLineSize;
        dc.PrevLineSize = saved_.PrevLineSize;
        dc.CurrLineTextBaseOffset = saved_.CurrLineTextBaseOffset;
        dc.PrevLineTextBaseOffset = saved_.PrevLineTextBaseOffset;
    }
    AreaScope(const AreaScope&) = delete;
    AreaScope& operator=(const AreaScope&) = delete;

    [[nodiscard]] gui::Rect rect() const { return clip_rect_; }

private:
    struct Layout {
        explicit Layout(const ImGuiWindowTempData& dc)
            : CursorPos(dc.CursorPos), CursorPosPrevLine(dc.CursorPosPrevLine), CursorMaxPos(dc.CursorMaxPos),
              IdealMaxPos(dc.IdealMaxPos), CurrLineSize(dc.CurrLineSize), PrevLineSize(dc.PrevLineSize),
              CurrLineTextBaseOffset(dc.CurrLineTextBaseOffset), PrevLineTextBaseOffset(dc.PrevLineTextBaseOffset) {}
        ImVec2 CursorPos, CursorPosPrevLine, CursorMaxPos, IdealMaxPos, CurrLineSize, PrevLineSize;
        float CurrLineTextBaseOffset, PrevLineTextBaseOffset;
    };
    ImGuiWindow* window_;
    Layout saved_;
    gui::IdScope id_;
    gui::ClipScope clip_;
    gui::Rect clip_rect_;
};

}  // namespace kivel::faceplate::detail
