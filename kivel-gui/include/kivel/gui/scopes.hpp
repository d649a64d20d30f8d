/*
 * Wraps ImGui's opening and closing calls in objects whose lifetime is a C++ block, so nested
 * scopes close in the reverse order of opening, as ImGui's stacks require. Constructors convert
 * this library's ids, sizes and colours and act on whichever ImGui context is current, which must
 * still be current when the scope ends. Scopes whose opening call gives an answer keep it, and
 * callers read it through `visible()` or `open()` before building the contents.
 */
#pragma once
// Scoped ImGui calls. Debian's ImGui keeps its assertions, and an unbalanced Begin/End or
// Push/Pop aborts the host, so every pair goes through one of these: the closing call runs in
// the destructor, also while a failure unwinds the frame, and only when ImGui asks for it.

#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "kivel/gui/geometry.hpp"
#include "kivel/gui/id.hpp"

namespace kivel::gui {

[[nodiscard]] inline ImVec2 im(Vec2 v) { return {v.x, v.y}; }
[[nodiscard]] inline Vec2 vec(ImVec2 v) { return {v.x, v.y}; }
// A size ImGui accepts: finite and not negative.
[[nodiscard]] inline ImVec2 finite_size(Vec2 v) {
    // NaN fails the finite test and negatives fail the comparison, so {-3, 12} becomes {0, 12}.
    // For a child window, 0 on an axis means the space left in its parent.
    const auto f = [](float x) { return std::isfinite(x) && x > 0.0f ? x : 0.0f; };
    return {f(v.x), f(v.y)};
}
[[nodiscard]] ImVec4 to_imgui_vec4(Color c);

// A copy would run the closing call a second time. Declaring these also leaves the types without a
// move, so a scope stays in the block that made it.
#define KIVEL_GUI_NO_COPY(T)       \
    T(const T&) = delete;          \
    T& operator=(const T&) = delete

class IdScope {
public:
    explicit IdScope(WidgetId id) { ImGui::PushID(static_cast<int>(id.folded())); }
    ~IdScope() { ImGui::PopID(); }
    KIVEL_GUI_NO_COPY(IdScope);
};

class StyleColorScope {
public:
    StyleColorScope(ImGuiCol idx, Color c) { ImGui::PushStyleColor(idx, to_imgui_vec4(c)); }
    ~StyleColorScope() { ImGui::PopStyleColor(); }
    KIVEL_GUI_NO_COPY(StyleColorScope);
};

class StyleVarScope {
public:
    // Only a non-finite value is replaced here; a negative float passes through. The overload has
    // to match the style variable's own type, since ImGui asserts on a float given for a
    // two-component variable and the reverse.
    StyleVarScope(ImGuiStyleVar idx, float v) { ImGui::PushStyleVar(idx, std::isfinite(v) ? v : 0.0f); }
    StyleVarScope(ImGuiStyleVar idx, Vec2 v) { ImGui::PushStyleVar(idx, finite_size(v)); }
    ~StyleVarScope() { ImGui::PopStyleVar(); }
    KIVEL_GUI_NO_COPY(StyleVarScope);
};

class ClipScope {
public:
    // With `intersect` the rectangle can only narrow the current clip; without it, it replaces
    // that clip until the scope ends.
    explicit ClipScope(Rect r, bool intersect = true) { ImGui::PushClipRect(im(r.min), im(r.max), intersect); }
    ~ClipScope() { ImGui::PopClipRect(); }
    KIVEL_GUI_NO_COPY(ClipScope);
};

class FontScope {
public:
    // A null font leaves the current one in use, and the flag keeps the destructor from popping a
    // font that was never pushed.
    explicit FontScope(ImFont* font) : pushed_(font != nullptr) {
        if (pushed_) ImGui::PushFont(font);
    }
    ~FontScope() {
        if (pushed_) ImGui::PopFont();
    }
    KIVEL_GUI_NO_COPY(FontScope);

private:
    bool pushed_;
};

class GroupScope {
public:
    GroupScope() { ImGui::BeginGroup(); }
    ~GroupScope() { ImGui::EndGroup(); }
    KIVEL_GUI_NO_COPY(GroupScope);
};

// A top-level window; End runs whatever Begin answered.
class WindowScope {
public:
    WindowScope(const char* name, ImGuiWindowFlags flags = 0) : visible_(ImGui::Begin(name, nullptr, flags)) {}
    ~WindowScope() { ImGui::End(); }
    [[nodiscard]] bool visible() const { return visible_; }
    KIVEL_GUI_NO_COPY(WindowScope);

private:
    bool visible_;
};

class ChildScope {
public:
    ChildScope(WidgetId id, Vec2 size, bool border = false, ImGuiWindowFlags flags = 0)
        : visible_(ImGui::BeginChild(static_cast<ImGuiID>(id.folded()), finite_size(size), border, flags)) {}
    ~ChildScope() { ImGui::EndChild(); }
    [[nodiscard]] bool visible() const { return visible_; }
    KIVEL_GUI_NO_COPY(ChildScope);

private:
    bool visible_;
};

class ComboScope {
public:
    // ImGui accepts EndCombo only after BeginCombo returned true, so the answer decides whether
    // the destructor closes anything. Popups and menus follow the same rule.
    ComboScope(const char* label, const char* preview, ImGuiComboFlags flags = 0)
        : open_(ImGui::BeginCombo(label, preview, flags)) {}
    ~ComboScope() {
        if (open_) ImGui::EndCombo();
    }
    [[nodiscard]] bool open() const { return open_; }
    KIVEL_GUI_NO_COPY(ComboScope);

private:
    bool open_;
};

class TooltipScope {
public:
    TooltipScope() { ImGui::BeginTooltip(); }
    ~TooltipScope() { ImGui::EndTooltip(); }
    KIVEL_GUI_NO_COPY(TooltipScope);
};

class PopupScope {
public:
    // The string is hashed with the current id stack, so the popup must be opened under the same
    // stack.
    explicit PopupScope(const char* str_id, ImGuiWindowFlags flags = 0) : open_(ImGui::BeginPopup(str_id, flags)) {}
    // A popup under a widget id of ours, opened with ImGui::OpenPopupEx(id.folded()).
    PopupScope(WidgetId id, ImGuiWindowFlags flags) : open_(ImGui::BeginPopupEx(id.folded(), flags)) {}
    ~PopupScope() {
        if (open_) ImGui::EndPopup();
    }
    [[nodiscard]] bool open() const { return open_; }
    KIVEL_GUI_NO_COPY(PopupScope);

private:
    bool open_;
};

class MenuScope {
public:
    explicit MenuScope(const char* label, bool enabled = true) : open_(ImGui::BeginMenu(label, enabled)) {}
    ~MenuScope() {
        if (open_) ImGui::EndMenu();
    }
    [[nodiscard]] bool open() const { return open_; }
    KIVEL_GUI_NO_COPY(MenuScope);

private:
    bool open_;
};

#undef KIVEL_GUI_NO_COPY

}  // namespace kivel::gui
