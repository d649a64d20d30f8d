#pragma once
// The description texts of the spec schema bodies, keyed "Type" for a whole
// body and "Type.member" for a field or an enumeration variant.

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::spec::schema_texts {

using Text = schema::DocText;

// Sorted by key.
extern const std::array<Text, 53> kTexts;

// The text under `key`; empty when there is none.
std::string_view text(std::string_view key);

}  // namespace kivel::spec::schema_texts
