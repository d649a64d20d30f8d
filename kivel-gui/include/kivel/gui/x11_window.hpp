#pragma once
// An editor window embedded in a host's X11 window: a child at (0, 0) with _XEMBED_INFO, drawn
// with OpenGL 3 through GLX and ImGui's OpenGL3 backend. Each window has its own Display
// connection, GLX context and GUI context (with its own font atlas), so two editors never share
// state; after each frame the GLX context the host had current is made current again.
//
// Frames are driven from outside (the host's timer); `pump_events` drains the connection (the
// host's fd notice). ImGui samples input once per frame, so of several presses and releases that
// arrive together, each frame takes one change per button.
//
// While the window lives it owns the X CLIPBOARD for what the GUI copied; URLs go to xdg-open.

#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivel/gui/context.hpp"

namespace kivel::gui {

enum class WindowOpenError : std::uint8_t { no_display, bad_parent, no_gl_config, no_gl_context, renderer_failed };

[[nodiscard]] std::string_view window_open_error_text(WindowOpenError e);

// The scale X clients are asked to draw at: Xft.dpi / 96 (1 when unset or unreadable), from the
// display in DISPLAY; none without a display.
[[nodiscard]] std::optional<float> x11_display_scale();

class X11Window {
public:
    // A child of `parent` at (0, 0), `logical` points large at the display's scale, not yet mapped.
    [[nodiscard]] static std::expected<std::unique_ptr<X11Window>, WindowOpenError> open(unsigned long parent,
                                                                                       Vec2 logical,
                                                                                       const std::string& title);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    void show();
    void hide();
    // Reads every event the server has sent.
    void pump_events();
    // One frame: events, the GUI built by `build`, painted and shown, platform requests carried out.
    std::expected<void, std::string> frame(const std::function<void()>& build);

    [[nodiscard]] GuiContext& context() { return *context_; }
    [[nodiscard]] float scale() const { return scale_; }
    [[nodiscard]] std::uint32_t width() const { return width_; }
    [[nodiscard]] std::uint32_t height() const { return height_; }
    [[nodiscard]] unsigned long id() const { return window_; }
    [[nodiscard]] int connection_fd() const;
    // The clipboard text we offer to other clients (empty when we own none).
    [[nodiscard]] const std::string& offered_clipboard() const { return clipboard_; }

    struct Native;

private:
    X11Window() = default;
    void handle_event(const void* event);
    void apply_output(const PlatformOutput& out);

    std::unique_ptr<Native> native_;
    std::unique_ptr<GuiContext> context_;
    unsigned long window_ = 0;
    float scale_ = 1.0f;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    FrameInput input_;
    bool buttons_[3] = {false, false, false};
    std::deque<std::pair<int, bool>> button_changes_;
    std::string clipboard_;
    CursorShape cursor_ = CursorShape::arrow;
};

}  // namespace kivel::gui
