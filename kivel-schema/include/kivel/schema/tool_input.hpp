#pragma once
// The published input schema of a tool, and the routines record bodies build
// it with.
//
// tool_input_schema(T) runs the generator in inline mode (named types written
// in place), converts T's root document into the value clients receive and
// trims the root: "$schema" goes, then "title" (a property called `title`
// deeper down stays). A document that cannot be published, one nested deeper
// than any JSON reader of ours takes, is replaced by the closed empty object
// {"additionalProperties": false, "type": "object"}; that replacement is
// logged once per record. Each call generates afresh; nothing is cached.
//
// A record body starts from object_schema() and enters each member through
// add_required_property (members of a non-optional type: required unless the
// record declares a default) or add_optional_property (members of an optional
// type: never required, since no record marks a member required), then sets
// the member's description and default on the member's schema.
//
//   json::Value body = schema::object_schema(texts::text("SpecIdInput"), /*closed=*/true);
//   schema::add_required_property(body, "spec_id", false, false, value_schema<std::string>(g));

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::schema {

json::Value tool_input_schema(const TypeInfo& root);
// The same last steps for a root document generated already (`record` names
// it in the log line of a stand-in).
json::Value publish_tool_input_schema(std::string_view record, json::Value document);

// The generated document as clients receive it, or why it cannot be: clients
// read it with a JSON reader that takes at most json::kMaxDepth levels.
std::expected<json::Value, std::string> publishable_value(json::Value document);

// {"type": "object"}, with "additionalProperties": false when the record
// refuses unknown members and the description when there is one.
json::Value object_schema(std::string_view description, bool closed);

// Sets `schema` under "properties" (replacing a member of that name), then adds
// the name to "required" unless the member has a default. `marked_required` is
// not consulted.
void add_required_property(json::Value& object_schema, std::string_view name, bool has_default,
                           bool marked_required, json::Value schema);
// The same first step; the name goes to "required" only when the member is
// marked required and has no default.
void add_optional_property(json::Value& object_schema, std::string_view name, bool has_default,
                           bool marked_required, json::Value schema);

// Both turn a boolean schema into an object first (true into {}, false into
// {"not": {}}), then set their member, replacing the one the type's own schema
// carried. An empty description sets nothing.
void add_schema_description(json::Value& schema, std::string_view description);
void add_schema_default(json::Value& schema, json::Value value);

// Null for none, else the text: the "default" of an optional text member.
json::Value option_string_to_json_value(const std::optional<std::string>& text);

// Enumerations of words. A plain one: {"enum": [words], "type": "string"} and
// its description when it has one. One whose words are described:
// {"oneOf": [{"description": d, "enum": [word], "type": "string"}, ...]} and its
// own description when it has one.
struct DescribedWord {
  std::string_view word;
  std::string_view description;
};
json::Value plain_enum_schema(std::span<const std::string_view> words, std::string_view description = {});
json::Value one_of_enum_schema(std::span<const DescribedWord> words, std::string_view description = {});

}  // namespace kivel::schema
