#pragma once
// A second reader of JSON text, built apart from the library's, for differential tests.

#include <expected>
#include <string_view>

#include "kivel/json/parse.hpp"

namespace kivel::json::reference {

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, const ParseLimits& limits = {});
[[nodiscard]] std::expected<OuterDocument, ParseError> parse_outer(std::string_view text,
                                                                   const ParseLimits& limits = {});

}  // namespace kivel::json::reference
