#pragma once
// An editor window embedded in a host's X11 window: a child at (0, 0) with _XEMBED_INFO, drawn
// with OpenGL 3 through GLX (the pixels of ImGui's OpenGL3 backend). Each window has its own
// Display connection, GLX context and GUI context (with its own font atlas), so two editors never
// share state; after each frame the GLX context the host had current is made current again.
//
// Frames are driven from outside (the host's timer); `pump_events` drains the connection (the
// host's fd notice). ImGui samples input once per frame, so a frame takes the pointer's input up
// to its first button change and leaves the rest to the next frames: a press and a release that
// arrive together are two frames, and a drag starts where the press was. A key pressed and
// released between two frames is held down for one frame.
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
// The same from the text of a display's resource database (RESOURCE_MANAGER).
[[nodiscard]] float scale_from_resources(std::string_view resources);

class X11Window {
public:
    // A child of `parent` at (0, 0), `logical` points large at the display's scale (or at `scale`
    // when given), not yet mapped.
    [[nodiscard]] static std::expected<std::unique_ptr<X11Window>, WindowOpenError> open(
        unsigned long parent, Vec2 logical, const std::string& title, std::optional<float> scale = std::nullopt);
    ~X11Window();
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    void show();
    void hide();
    // Reads every event the server has sent.
    void pump_events();
    // One frame: events, the GUI built by `build`, platform requests carried out. The picture is
    // painted and shown only when its draw data differs from the one on screen (where the GLX
    // driver can copy part of a back buffer, only the parts that changed), or the window was
    // exposed or damaged since.
    std::expected<void, std::string> frame(const std::function<void()>& build);
    // Whether the pointer or the keyboard sent anything since the last frame (or input waits
    // for a frame of its own): a frame is then due.
    [[nodiscard]] bool input_pending() const { return input_seen_ || !pointer_.empty(); }
    // Without building a frame: events read, and the last picture shown again when the window
    // was exposed or damaged since it was shown.
    void refresh();

    // The next frame paints and shows its whole picture even when it did not change.
    void damage() { damaged_ = true; }
    // Pictures shown so far (buffer swaps).
    [[nodiscard]] std::uint64_t swap_count() const { return swaps_; }
    // Of those, the ones that showed the picture already on screen again (after an expose or a
    // damage): other clients' windows passing over ours cause them at any time.
    [[nodiscard]] std::uint64_t reshow_count() const { return reshows_; }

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
    // Paints the last frame's draw data and shows it; false when the context refused.
    bool paint();

    std::unique_ptr<Native> native_;
    std::unique_ptr<GuiContext> context_;
    unsigned long window_ = 0;
    float scale_ = 1.0f;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    FrameInput input_;
    // Pointer input in arrival order; a frame takes it up to and including one button change.
    struct PointerEvent {
        enum class Kind : std::uint8_t { motion, leave, button } kind = Kind::motion;
        Vec2 at;
        int button = 0;
        bool down = false;
    };
    std::deque<PointerEvent> pointer_;
    std::vector<int> keys_pressed_;  // pressed since the last frame
    std::vector<int> key_releases_;  // released before a frame saw them down: after the next one
    std::string clipboard_;
    CursorShape cursor_ = CursorShape::arrow;
    bool damaged_ = true;   // painted whole next time
    bool exposed_ = false;  // shown whole next time
    bool input_seen_ = false;
    std::optional<std::uint64_t> shown_digest_;  // the draw data on screen
    std::uint64_t swaps_ = 0;
    std::uint64_t reshows_ = 0;
};

}  // namespace kivel::gui
