#pragma once
// Reading a song tool's arguments into its input record, and publishing the record's schema.
// Each record R has a reader table (R::record(), kivel-json's engine: object or array form, its
// texts wrapped as "{tool}: invalid input — {reason}") and a schema type (R::schema_type()).

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"
#include "kivel/schema/tool_input.hpp"

namespace kivel::midi_studio {

// The arguments are taken over and read in place.
template <class R>
std::expected<R, std::string> parse_tool_input(json::Value&& arguments, std::string_view tool) {
  return json::parse_tool_input(R::record(), std::move(arguments), tool);
}

// The same from a copy, so the caller's arguments stay intact.
template <class R>
std::expected<R, std::string> parse_tool_input(const json::Value& arguments, std::string_view tool) {
  return json::parse_tool_input(R::record(), arguments, tool);
}

template <class R>
json::Value tool_input_schema() {
  return schema::tool_input_schema(R::schema_type());
}

}  // namespace kivel::midi_studio
