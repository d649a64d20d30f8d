// The DejaVu fonts, embedded at build time so an editor never depends on the fonts a host
// machine happens to have.
#include "fonts.hpp"

#include <string_view>

#define KIVEL_STR2(x) #x
#define KIVEL_STR(x) KIVEL_STR2(x)

__asm__(".section .rodata\n"
        ".balign 16\n"
        ".type kivel_gui_font_sans, @object\n"
        "kivel_gui_font_sans:\n"
        ".incbin \"" KIVEL_FONT_SANS "\"\n"
        "kivel_gui_font_sans_end:\n"
        ".balign 16\n"
        ".type kivel_gui_font_mono, @object\n"
        "kivel_gui_font_mono:\n"
        ".incbin \"" KIVEL_FONT_MONO "\"\n"
        "kivel_gui_font_mono_end:\n"
        ".previous\n");

namespace kivel::gui::detail {

namespace {
// Local symbols of the assembly above, reached through their addresses.
extern "C" const unsigned char kivel_gui_font_sans[] __asm__("kivel_gui_font_sans");
extern "C" const unsigned char kivel_gui_font_sans_end[] __asm__("kivel_gui_font_sans_end");
extern "C" const unsigned char kivel_gui_font_mono[] __asm__("kivel_gui_font_mono");
extern "C" const unsigned char kivel_gui_font_mono_end[] __asm__("kivel_gui_font_mono_end");
}  // namespace

std::span<const unsigned char> font_sans() {
    return {kivel_gui_font_sans, static_cast<std::size_t>(kivel_gui_font_sans_end - kivel_gui_font_sans)};
}
std::span<const unsigned char> font_mono() {
    return {kivel_gui_font_mono, static_cast<std::size_t>(kivel_gui_font_mono_end - kivel_gui_font_mono)};
}

float em_to_pixel_height(std::span<const unsigned char> ttf) {
    // ImGui sizes fonts by ascent − descent (hhea); a text size is an em. unitsPerEm is in 'head'.
    const auto u16 = [&](std::size_t at) -> std::uint32_t {
        return at + 2 <= ttf.size() ? (std::uint32_t{ttf[at]} << 8 | ttf[at + 1]) : 0u;
    };
    const std::uint32_t tables = u16(4);
    std::uint32_t units_per_em = 0;
    int ascent = 0;
    int descent = 0;
    for (std::uint32_t i = 0; i < tables; ++i) {
        const std::size_t rec = 12 + std::size_t{i} * 16;
        if (rec + 16 > ttf.size()) break;
        const std::string_view tag(reinterpret_cast<const char*>(&ttf[rec]), 4);
        const std::size_t off = u16(rec + 8) << 16 | u16(rec + 10);
        if (tag == "head") units_per_em = u16(off + 18);
        if (tag == "hhea") {
            ascent = static_cast<std::int16_t>(u16(off + 4));
            descent = static_cast<std::int16_t>(u16(off + 6));
        }
    }
    if (units_per_em == 0 || ascent - descent <= 0) return 1.0f;
    return static_cast<float>(ascent - descent) / static_cast<float>(units_per_em);
}

}  // namespace kivel::gui::detail
