/*
 * Looks up documentation texts in a sorted table and uses them to describe the words of an enum
 * schema built by one_of_enum_schema.
 */
#include "kivel/schema/texts.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "kivel/schema/tool_input.hpp"

namespace kivel::schema {

std::string_view find_doc_text(std::span<const DocText> table, std::string_view key) noexcept {
  // Binary search: the table must be sorted by key in byte order. A missing key gives an empty
  // text.
  const auto it = std::lower_bound(table.begin(), table.end(), key,
                                   [](const DocText& t, std::string_view k) { return t.key < k; });
  return it != table.end() && it->key == key ? it->text : std::string_view();
}

json::Value keyed_one_of_enum_schema(std::span<const DocText> table, std::string_view type,
                                     std::span<const std::string_view> words, bool own_text) {
  std::vector<DescribedWord> described;
  described.reserve(words.size());
  std::string key;
  for (std::string_view w : words) {
    // Type "Mode" and word "fast" look up "Mode.fast".
    key.assign(type).append(".").append(w);
    described.push_back({w, find_doc_text(table, key)});
  }
  return one_of_enum_schema(described, own_text ? find_doc_text(table, type) : std::string_view());
}

}  // namespace kivel::schema
