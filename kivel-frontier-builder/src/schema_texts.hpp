#pragma once
// The description texts of the published schemas (schema_texts.cpp).

#include <algorithm>
#include <array>
#include <string_view>

namespace kivel::frontier_builder::schema_texts {

struct Text {
  std::string_view key;
  std::string_view text;
};

extern const std::array<Text, 16> kTexts;

// The text under `key`; empty when there is none.
inline std::string_view text(std::string_view key) {
  const auto it = std::lower_bound(kTexts.begin(), kTexts.end(), key,
                                   [](const Text& t, std::string_view k) { return t.key < k; });
  return it != kTexts.end() && it->key == key ? it->text : std::string_view();
}

}  // namespace kivel::frontier_builder::schema_texts
