#pragma once
// The headless harness: GPU-free frames at a fixed scale and a fixed frame clock, with scripted
// pointer and keyboard input. Widgets are found through the item record and shapes through the
// painters' recording; pixels come from the offscreen renderer (offscreen.hpp).

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "kivel/gui/context.hpp"

namespace kivel::gui {

// `body` inside a borderless window over the whole display (a test's stand-in for a panel).
[[nodiscard]] std::function<void()> in_panel(std::function<void()> body);

class Harness {
public:
    static constexpr double kFrameSeconds = 1.0 / 60.0;

    [[nodiscard]] static std::expected<Harness, std::string> create(float scale = 1.0f, Vec2 size = {1200, 576});

    [[nodiscard]] GuiContext& context() { return *context_; }
    [[nodiscard]] FrameInput& input() { return input_; }
    [[nodiscard]] double now() const { return input_.time_s; }

    void move_to(Vec2 p) { input_.mouse = p; }
    void leave() { input_.mouse.reset(); }
    void set_button(int button, bool down) { input_.buttons[button] = down; }

    // One frame with the input as it stands; the clock then advances by one frame. Typed
    // characters are consumed by the frame.
    std::expected<void, std::string> frame(const std::function<void()>& build);
    // A press and a release at `p`, in two frames.
    void click(Vec2 p, const std::function<void()>& build, int button = 0);
    // Press at `from`, `steps` frames of motion to `to`, release there.
    void drag(Vec2 from, Vec2 to, int steps, const std::function<void()>& build);

private:
    explicit Harness(std::unique_ptr<GuiContext> context) : context_(std::move(context)) {}

    std::unique_ptr<GuiContext> context_;
    FrameInput input_;
};

}  // namespace kivel::gui
