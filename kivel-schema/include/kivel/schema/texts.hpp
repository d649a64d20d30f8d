#pragma once
// Tables of description texts for schema bodies: keyed "Type" for a whole body
// and "Type.member" for a field or an enumeration word, sorted by key. Each
// component keeps its own table, made once from its documentation.

#include <span>
#include <string_view>

#include "kivel/json/value.hpp"

namespace kivel::schema {

struct DocText {
  std::string_view key;
  std::string_view text;
};

// The text under `key`; empty when there is none.
std::string_view find_doc_text(std::span<const DocText> table, std::string_view key) noexcept;

// The one-of enum of `words`, each described by its "<type>.<word>" text, and
// with the "<type>" text on top when `own_text` is set.
json::Value keyed_one_of_enum_schema(std::span<const DocText> table, std::string_view type,
                                     std::span<const std::string_view> words, bool own_text);

}  // namespace kivel::schema
