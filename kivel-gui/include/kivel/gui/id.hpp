#pragma once
// Widget ids: 64-bit hashes derived from a parent id and a salt (a text or a number), so a widget
// keeps its id while the face is rebuilt every frame. They key the per-context memory; where an
// ImGui call takes an id, the id is folded to ImGui's 32 bits.

#include <bit>
#include <concepts>
#include <cstdint>
#include <string_view>

namespace kivel::gui {

class WidgetId {
public:
    constexpr WidgetId() = default;
    constexpr explicit WidgetId(std::uint64_t value) : value_(value) {}

    // The root of a context's ids.
    [[nodiscard]] static constexpr WidgetId root() { return WidgetId(0x6b6976656c2d7569ull); }
    // An id of its own for a text salt, as a root (a fixed area's id).
    [[nodiscard]] static constexpr WidgetId named(std::string_view salt) { return root().with(salt); }

    [[nodiscard]] constexpr WidgetId with(std::string_view salt) const {
        return WidgetId(combine(value_, hash_bytes(salt, 0x74ull)));
    }
    template <std::integral N>
    [[nodiscard]] constexpr WidgetId with(N number) const {
        return WidgetId(combine(value_, mix(static_cast<std::uint64_t>(number) ^ 0x6eull << 56)));
    }

    [[nodiscard]] constexpr std::uint64_t value() const { return value_; }
    // ImGui's 32-bit id; never 0, which ImGui reads as "no id".
    [[nodiscard]] constexpr std::uint32_t folded() const {
        const auto f = static_cast<std::uint32_t>(value_ ^ (value_ >> 32));
        return f == 0 ? 1u : f;
    }
    constexpr bool operator==(const WidgetId&) const = default;

private:
    static constexpr std::uint64_t mix(std::uint64_t x) {
        x ^= x >> 30;
        x *= 0xbf58476d1ce4e5b9ull;
        x ^= x >> 27;
        x *= 0x94d049bb133111ebull;
        x ^= x >> 31;
        return x;
    }
    static constexpr std::uint64_t hash_bytes(std::string_view bytes, std::uint64_t tag) {
        std::uint64_t h = 0xcbf29ce484222325ull ^ tag;
        for (const char c : bytes) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ull;
        }
        return mix(h ^ bytes.size());
    }
    static constexpr std::uint64_t combine(std::uint64_t parent, std::uint64_t salt) {
        return mix(parent * 0x9e3779b97f4a7c15ull + std::rotl(salt, 17));
    }

    std::uint64_t value_ = 0;
};

}  // namespace kivel::gui
