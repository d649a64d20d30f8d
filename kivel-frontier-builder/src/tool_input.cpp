/*
 * Prepares and parses tool arguments. Null arguments may become an empty object, depending on the
 * tool's entry, and the parsers then read either a `spec_id` record or no input at all.
 */
#include "kivel/frontier_builder/tool_input.hpp"

#include <utility>

namespace kivel::frontier_builder {

namespace {

constexpr json::Field<SpecIdInput> kSpecIdInputFields[] = {
    json::field<&SpecIdInput::spec_id>("spec_id"),
};

}  // namespace

const json::Record<SpecIdInput> kSpecIdInputRecord{"SpecIdInput", kSpecIdInputFields, json::UnknownFields::refuse};

const ToolInputEntry* find_tool_input(std::string_view tool) noexcept {
  for (const ToolInputEntry& e : tool_inputs()) {
    if (e.tool == tool) return &e;
  }
  return nullptr;
}

// Returns a reference to `arguments` itself or to the static empty object, so it must not outlive
// `arguments`. An unknown tool keeps its null.
const json::Value& prepared_arguments(std::string_view tool, const json::Value& arguments) noexcept {
  static const json::Value empty{json::Object{}};
  if (!arguments.is_null()) return arguments;
  const ToolInputEntry* entry = find_tool_input(tool);
  return entry != nullptr && entry->null_arguments == NullArguments::empty_object ? empty : arguments;
}

json::Value prepared_arguments(std::string_view tool, json::Value&& arguments) noexcept {
  const json::Value& prepared = prepared_arguments(tool, std::as_const(arguments));
  // Equal addresses mean nothing was substituted, so the caller's value can be moved out;
  // otherwise a fresh empty object is built.
  if (&prepared == &arguments) return std::move(arguments);
  return json::Value(json::Object{});
}

// Accepts an empty object or an empty array; null is refused as an invalid type unless it was
// replaced beforehand.
json::Result<NoInput> read_no_input(json::Value&& v) {
  if (const json::Object* o = v.if_object()) {
    if (o->empty()) return NoInput{};
    // Members are held in byte order: the first is the one to name.
    return std::unexpected(json::unknown_field(o->begin()->key, {}));
  }
  if (const json::Array* a = v.if_array()) {
    if (a->empty()) return NoInput{};
    return std::unexpected(json::invalid_length(a->size(), "fewer elements in array"));
  }
  return std::unexpected(json::invalid_type(v, "struct NoInput"));
}

std::expected<SpecIdInput, std::string> parse_spec_id_input(json::Value arguments, std::string_view tool) {
  return json::parse_tool_input(kSpecIdInputRecord, std::move(arguments), tool);
}

std::expected<NoInput, std::string> parse_no_input(json::Value arguments, std::string_view tool) {
  return json::parse_tool_input(&read_no_input, std::move(arguments), tool);
}

}  // namespace kivel::frontier_builder
