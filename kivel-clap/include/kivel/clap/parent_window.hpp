#pragma once
// The test host's parent window: a top-level X11 window standing for a DAW's, on a connection of its
// own, that a plug-in's editor embeds in, and what a test reads back (children, geometry, pixels).
// Xlib stays in its source.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kivel::clap {

struct ChildGeometry {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class TestParentWindow {
public:
    // None without an X display.
    static std::unique_ptr<TestParentWindow> open(std::uint32_t width, std::uint32_t height, int x = 0, int y = 0);
    ~TestParentWindow();
    [[nodiscard]] unsigned long id() const { return window_; }
    [[nodiscard]] std::vector<ChildGeometry> children() const;
    // The pixel at (x, y) of window `w`, 0xRRGGBB.
    [[nodiscard]] std::optional<std::uint32_t> pixel(unsigned long w, int x, int y) const;
    // Raises the window above the others (tests on one server may cover it; covered pixels read
    // back as nothing, there being no backing store).
    void raise() const;
    // The test's own connection, for XTest input (a Display*).
    [[nodiscard]] void* display() const { return display_; }

private:
    TestParentWindow() = default;
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace kivel::clap
