#pragma once
// A node's structured arguments are the catalogue's typed struct values;
// every way into a node parses them against the argument's declared kind.

#include <expected>
#include <string>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/json/value.hpp"

namespace kivel::node_graph {

using dsp_ir::StructArg;

// Parses a JSON value as the declared kind of `spec`; the error is the
// display text "not a valid {kind}: {reason}".
std::expected<StructArg, std::string> parse_struct_arg(const dsp_ir::StructArgSpec& spec, json::Value value);

}  // namespace kivel::node_graph
