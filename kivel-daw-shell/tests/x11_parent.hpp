#pragma once
// A top-level X11 window standing for a DAW's, on a connection of the test's own: what the editor
// embeds in, and what the test reads back (children, geometry, pixels). Xlib stays in its source.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kivel::daw_shell::testing {

struct ChildGeometry {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class X11Parent {
public:
    // None without an X display.
    static std::unique_ptr<X11Parent> open(std::uint32_t width, std::uint32_t height);
    ~X11Parent();
    [[nodiscard]] unsigned long id() const { return window_; }
    [[nodiscard]] std::vector<ChildGeometry> children() const;
    // The pixel at (x, y) of window `w`, 0xRRGGBB.
    [[nodiscard]] std::optional<std::uint32_t> pixel(unsigned long w, int x, int y) const;

private:
    X11Parent() = default;
    void* display_ = nullptr;
    unsigned long window_ = 0;
};

}  // namespace kivel::daw_shell::testing
