#pragma once
// The published input schemas of the tool input records: each the record's
// root schema as tool_input_schema (kivel-schema) publishes it.

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::frontier_builder {

extern const schema::TypeInfo kSpecIdInputType;
extern const schema::TypeInfo kNoInputType;

json::Value spec_id_input_schema();
json::Value no_input_schema();

}  // namespace kivel::frontier_builder
