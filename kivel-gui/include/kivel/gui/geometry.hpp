#pragma once
// Points, rectangles and colours of the GUI layer. Colours are stored premultiplied (the layer's
// colour type); `to_imgui` is the one conversion to ImGui's straight alpha.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kivel::gui {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;
    constexpr Vec2 operator+(Vec2 o) const { return {x + o.x, y + o.y}; }
    constexpr Vec2 operator-(Vec2 o) const { return {x - o.x, y - o.y}; }
    constexpr Vec2 operator*(float f) const { return {x * f, y * f}; }
    constexpr bool operator==(const Vec2&) const = default;
};

struct Rect {
    Vec2 min;
    Vec2 max;
    [[nodiscard]] constexpr float width() const { return max.x - min.x; }
    [[nodiscard]] constexpr float height() const { return max.y - min.y; }
    [[nodiscard]] constexpr Vec2 center() const { return {(min.x + max.x) * 0.5f, (min.y + max.y) * 0.5f}; }
    [[nodiscard]] constexpr bool contains(Vec2 p) const {
        return p.x >= min.x && p.y >= min.y && p.x < max.x && p.y < max.y;
    }
    [[nodiscard]] constexpr Rect intersect(Rect o) const {
        Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)},
               {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
        if (r.max.x < r.min.x) r.max.x = r.min.x;
        if (r.max.y < r.min.y) r.max.y = r.min.y;
        return r;
    }
    [[nodiscard]] static constexpr Rect from_size(Vec2 pos, Vec2 size) { return {pos, pos + size}; }
    constexpr bool operator==(const Rect&) const = default;
};

// Four 8-bit channels, premultiplied alpha.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 0;

    [[nodiscard]] static constexpr Color opaque(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        return {r, g, b, 255};
    }
    // The straight colour (r, g, b) at alpha a, premultiplied: each channel c·a/255, rounded.
    [[nodiscard]] static Color straight(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
        const auto pm = [a](std::uint8_t c) {
            return static_cast<std::uint8_t>(std::lround(static_cast<double>(c) * a / 255.0));
        };
        return {pm(r), pm(g), pm(b), a};
    }
    [[nodiscard]] constexpr bool is_transparent() const { return a == 0 && r == 0 && g == 0 && b == 0; }
    constexpr bool operator==(const Color&) const = default;
};

// ImGui's packed straight-alpha colour (IM_COL32 layout: R in the low byte) of a premultiplied one.
[[nodiscard]] inline std::uint32_t to_imgui(Color c) {
    std::uint8_t r = c.r, g = c.g, b = c.b;
    if (c.a == 0) {
        r = g = b = 0;
    } else if (c.a < 255) {
        const auto un = [a = c.a](std::uint8_t v) {
            return static_cast<std::uint8_t>(std::min(255L, std::lround(v * 255.0 / a)));
        };
        r = un(r);
        g = un(g);
        b = un(b);
    }
    return static_cast<std::uint32_t>(r) | static_cast<std::uint32_t>(g) << 8 | static_cast<std::uint32_t>(b) << 16 |
           static_cast<std::uint32_t>(c.a) << 24;
}

}  // namespace kivel::gui
