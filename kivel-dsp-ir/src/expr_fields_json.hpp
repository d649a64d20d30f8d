#pragma once
// Reading and writing the typed struct fields of leaf expressions through
// the value types' own JSON readers and writers.

#include "expr_table.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"

namespace kivel::dsp_ir {

// The value of one struct member of the given kind (never Leaf, ExprList or Expr).
json::Result<StructField> read_struct_field(expr_table::MemberKind kind, json::Value&& value);

// The JSON form of a struct field, as its own reader accepts it.
json::Value struct_field_to_value(const StructField& field);

}  // namespace kivel::dsp_ir
