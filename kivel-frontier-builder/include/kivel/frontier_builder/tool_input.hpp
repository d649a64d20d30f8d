#pragma once
// The arguments of a builder tool call, turned into the tool's input record.
//
// Every tool is listed in tool_inputs() with the record it reads, the parse
// entry that reads it and what its null arguments become. A tool's call first
// prepares its arguments (prepared_arguments: null becomes {} for the tools
// that take it so), then reads them with its parse entry, which reads a copy
// and leaves the caller's value as it was. A refusal is the tool's name,
// ": invalid input — " and the reader's message, for example
//
//   graph_inspect: invalid input — missing field `spec_id`
//   list_dsp_ops: invalid input — unknown field `x`, there are no fields
//
// and the tool answers with that text alone, before any work of its own.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"

namespace kivel::frontier_builder {

enum class NullArguments : std::uint8_t {
  empty_object,  // null arguments are read as {}
  refused,       // null is passed on and the reader refuses it as a wrong type
};

struct ToolInputEntry {
  std::string_view tool;
  std::string_view record;
  // Empty for the tools that read their input inside their own call.
  std::string_view parse_entry;
  NullArguments null_arguments = NullArguments::refused;
};

// All 46 builder tools, in the order of their records.
std::span<const ToolInputEntry> tool_inputs() noexcept;
// Null for a name that is no builder tool.
const ToolInputEntry* find_tool_input(std::string_view tool) noexcept;

// The value the tool's parse entry reads: `arguments` itself, or a shared
// empty object in place of null where the tool's entry says so. Names that
// are no builder tool are passed on unchanged.
const json::Value& prepared_arguments(std::string_view tool, const json::Value& arguments) noexcept;
// The same on arguments handed over: they are moved on, or become {}.
json::Value prepared_arguments(std::string_view tool, json::Value&& arguments) noexcept;

// The input of the tools that only name a working spec.
struct SpecIdInput {
  std::string spec_id;
  friend bool operator==(const SpecIdInput&, const SpecIdInput&) = default;
};

// The input of the tools that take nothing: only {} and [] read.
struct NoInput {
  friend bool operator==(const NoInput&, const NoInput&) = default;
};

extern const json::Record<SpecIdInput> kSpecIdInputRecord;

json::Result<NoInput> read_no_input(json::Value&& v);

std::expected<SpecIdInput, std::string> parse_spec_id_input(json::Value arguments, std::string_view tool);
std::expected<NoInput, std::string> parse_no_input(json::Value arguments, std::string_view tool);

}  // namespace kivel::frontier_builder
