#pragma once
// The published input schemas of the tool input records.
//
// Every input record has a schema type (its identity, short name and body).
// input_root_schema runs the body at the root of a draft-07 document, the
// record noted as under construction while it runs, and titles it with the
// short name; input_schema publishes that document as tool definitions carry
// it (no "$schema", no title, no description), built once per process and copied after. guarded_type_schema is the in-place step for
// the nested types an input uses (stimuli, enumerations, list elements): their
// body, run under the same guard, so a type that reached itself would get a
// reference instead of nesting without end.
//
// input_schema_entries() lists every input record that publishes a schema, by
// record name; a record joins by adding its row there.

#include <span>
#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::frontier_builder {

extern const schema::TypeInfo kSpecIdInputType;
extern const schema::TypeInfo kNoInputType;

// The root document of `input`; the generator serves this one document.
json::Value input_root_schema(const schema::TypeInfo& input, schema::Generator&& generator);
// The nested type's schema exactly as its body returns it.
json::Value guarded_type_schema(schema::Generator& generator, const schema::TypeInfo& nested);

// The input's schema as a tool definition publishes it: the root document without "$schema",
// title or description, each property without a text of its own given its field's shared text.
json::Value publish_input_schema(const schema::TypeInfo& input);
// The same, generated on first use and a copy after.
json::Value input_schema(const schema::TypeInfo& input);

struct InputSchemaEntry {
  std::string_view record;
  const schema::TypeInfo* type;
};
// Every input record with a published schema.
std::span<const InputSchemaEntry> input_schema_entries() noexcept;
// Null for a record that publishes none.
const schema::TypeInfo* find_input_schema_type(std::string_view record) noexcept;

// Gives each top-level property of an object schema that has no description the shared text of
// its field name (`spec_id`, `node_id`, ...), where there is one.
void describe_shared_fields(json::Value& schema);

json::Value spec_id_input_schema();
json::Value no_input_schema();

}  // namespace kivel::frontier_builder
