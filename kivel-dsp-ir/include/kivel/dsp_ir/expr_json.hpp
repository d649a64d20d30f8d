#pragma once
// JSON form of DSP expressions. An expression is an object whose `op` member
// holds the tag and whose other members are the variant's fields by name, or
// an array whose first element is the tag followed by the fields in declared
// order (["lowpass_hz", 800, 0.7]). Missing optional members take their
// catalogue or fixed defaults; a variant with fields refuses unknown keys,
// a field-less one ignores them.
//
// A failed read returns the first fault's text in the JSON reader's wording;
// nothing partial survives. Reading runs on the thread that compiles or
// validates a spec and holds no state.

#include <cstdint>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/expr.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"

namespace kivel::dsp_ir {

// A whole expression from a parsed document value (the node graph's leaf
// object, a spec document's expression): the tag must be a JSON string.
json::Result<DspExpr> dsp_expr_from_value(json::Value&& value);
json::Result<DspExpr> dsp_expr_from_value(const json::Value& value);

// An expression in a nested position (a feedback body, a list element, an
// argument value, buffered input): a non-negative integer tag also selects
// the variant by index ({"op": 5} is `noise`).
json::Result<DspExpr> deserialize_dsp_expr(json::Value&& value);

// The same nested read from a value that the caller keeps: a copy is read,
// so the value is left as it was (an untagged reader may try it again).
json::Result<DspExpr> dispatch_dsp_expr_variant(const json::Value& value);

// The variant of a tag text, matched exactly and with case; any other text
// gives the unknown-variant error listing the 67 tags in variant order.
json::Result<ExprKind> dsp_expr_tag_from_str(std::string_view tag);
// The variant of an integer tag; 67 and above give "invalid value: integer
// `{}`, expected variant index 0 <= i < 67".
json::Result<ExprKind> dsp_expr_tag_from_index(std::uint64_t index);

// A list of expressions from a JSON array, each element read as a nested
// expression; the first failing element's error ends the read unchanged.
json::Result<std::vector<DspExpr>> deserialize_dsp_expr_vec(json::Value&& value);

// One argument value: a number, a {"bind": name} object, or a nested
// expression, tried in that order; when none fits, "data did not match any
// variant of untagged enum LeafArg".
json::Result<LeafArg> deserialize_leaf_arg(json::Value&& value);

// The JSON object of an expression: `op` and every field by name (struct
// fields in their own JSON forms). Reads back to an equal expression.
json::Value dsp_expr_to_value(const DspExpr& expr);
// A number, {"bind": name}, or the nested expression's object.
json::Value leaf_arg_to_value(const LeafArg& arg);

}  // namespace kivel::dsp_ir
