#pragma once
// A node's structured argument as the graph keeps it: the kind it was parsed
// as and its canonical JSON value. Values enter only through
// parse_struct_arg, which checks them against the argument's declared kind,
// so a stored value always reads back as that kind.

#include <expected>
#include <string>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/value.hpp"

namespace kivel::node_graph {

class StructArg {
public:
    dsp_ir::StructArgKind kind() const { return kind_; }
    const json::Value& to_json() const { return json_; }
    friend bool operator==(const StructArg&, const StructArg&) = default;

private:
    friend std::expected<StructArg, std::string> parse_struct_arg(const dsp_ir::StructArgSpec& spec,
                                                                   json::Value value);
    StructArg(dsp_ir::StructArgKind kind, json::Value json) : kind_(kind), json_(std::move(json)) {}
    dsp_ir::StructArgKind kind_;
    json::Value json_;
};

// Parses a JSON value as the declared kind of `spec`; the error is the
// display text "not a valid {kind}: {reason}".
std::expected<StructArg, std::string> parse_struct_arg(const dsp_ir::StructArgSpec& spec,
                                                       json::Value value);

}  // namespace kivel::node_graph
