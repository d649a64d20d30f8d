#pragma once
// The published texts of the configuration, faceplate, sample-import and diagnostics tools
// (config_texts.cpp).

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::frontier_builder::config_texts {

using Text = schema::DocText;

extern const std::array<Text, 19> kTexts;

// The text under `key`; empty when there is none.
inline std::string_view text(std::string_view key) { return schema::find_doc_text(kTexts, key); }

// The notes of set_synth_config on a value it stored otherwise than asked: the field, the value
// asked, the value stored.
inline constexpr std::string_view kClampedNote = "`{}` {} is outside {}: stored as {}";
inline constexpr std::string_view kVoiceCountRange = "1..{} voices";
inline constexpr std::string_view kGlideRange = "0..{} s";

}  // namespace kivel::frontier_builder::config_texts
