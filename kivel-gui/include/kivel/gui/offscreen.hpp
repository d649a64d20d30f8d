#pragma once
// Pixels without a window: an EGL context on Mesa's surfaceless platform renders a context's
// draw data into a framebuffer object (the window's renderer, the pixels of ImGui's OpenGL3
// backend), and reads it back.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kivel/gui/geometry.hpp"

namespace kivel::gui {

class GuiContext;

struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // top row first
    [[nodiscard]] Color pixel(std::uint32_t x, std::uint32_t y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]};
    }
    // The RGB bytes, for a PNG.
    [[nodiscard]] std::vector<std::uint8_t> rgb() const;
};

// Bound to one context for its life (ImGui keeps the renderer's state in the context); it must go
// before that context does.
class OffscreenRenderer {
public:
    // Fails when there is no EGL display, no OpenGL 3 context or the renderer does not start.
    [[nodiscard]] static std::expected<std::unique_ptr<OffscreenRenderer>, std::string> create(GuiContext& context);
    ~OffscreenRenderer();
    OffscreenRenderer(const OffscreenRenderer&) = delete;
    OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

    // Renders the context's last frame over `clear` and reads the pixels back.
    [[nodiscard]] std::expected<Image, std::string> render(std::uint32_t width, std::uint32_t height,
                                                           Color clear = {0, 0, 0, 255});

private:
    OffscreenRenderer() = default;
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kivel::gui
