/*
 * Parses a JSON value against a struct argument spec through dsp_ir and reduces a failure to its
 * message text.
 */
#include "kivel/node_graph/struct_arg.hpp"

namespace kivel::node_graph {

std::expected<StructArg, std::string> parse_struct_arg(const dsp_ir::StructArgSpec& spec, json::Value value) {
    auto parsed = dsp_ir::parse_struct_value(spec, std::move(value));
    if (!parsed) return std::unexpected(parsed.error().message());
    return std::move(*parsed);
}

}  // namespace kivel::node_graph
