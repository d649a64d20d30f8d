#pragma once
// The texts of the discovery, exemplar, probe, check, reference and inspection tools (sound_tool_texts.cpp).

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::frontier_builder::sound_texts {

using Text = schema::DocText;

extern const std::array<Text, 73> kTexts;

// The text under `key`; empty when there is none.
inline std::string_view text(std::string_view key) { return schema::find_doc_text(kTexts, key); }

// The note of audio that goes past full scale: its float peak, then that peak in dBFS.
inline constexpr std::string_view kClippedNote =
    "clipped: the float peak is {:.3f} ({:+.2f} dBFS), past full scale, so the attached audio holds it cut at ±1 — "
    "lower the level (a gain stage or a limiter last) for a clean render";

}  // namespace kivel::frontier_builder::sound_texts
