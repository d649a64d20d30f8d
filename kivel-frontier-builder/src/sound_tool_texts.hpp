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

}  // namespace kivel::frontier_builder::sound_texts
