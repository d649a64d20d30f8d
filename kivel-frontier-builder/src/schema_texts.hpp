#pragma once
// The description texts of the published schemas (schema_texts.cpp).

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::frontier_builder::schema_texts {

using Text = schema::DocText;

extern const std::array<Text, 9> kTexts;
extern const std::array<Text, 15> kFieldTexts;

// The text under `key`; empty when there is none.
inline std::string_view text(std::string_view key) { return schema::find_doc_text(kTexts, key); }
// The shared text of a field name; empty when there is none.
inline std::string_view field_text(std::string_view field) { return schema::find_doc_text(kFieldTexts, field); }

}  // namespace kivel::frontier_builder::schema_texts
