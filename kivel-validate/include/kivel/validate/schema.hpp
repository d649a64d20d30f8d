#pragma once
// The schema check: the spec schema (generated from the spec model's schema
// bodies), closed so that no record with declared properties accepts a
// member it does not declare, compiled once per process and shared read-only
// by every thread.

#include <expected>
#include <string>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/schema/validator.hpp"

namespace kivel::validate {

// Adds "additionalProperties": false to every object that has "properties"
// and no "additionalProperties", at any depth (an explicit stack, no recursion).
void close_object_schemas(json::Value& schema);

// The closed spec schema, as the validator compiles it.
json::Value closed_spec_schema();

// The compiled validator, built on the first call under a once-only guard;
// other first callers wait. Building depends on the spec model only: a
// failure is a fault of the program, kept as its text ("schema serializes",
// "generated schema must compile: ...") and reported by every check.
const std::expected<schema::Validator, std::string>& schema_validator();

// How many times the validator was built in this process (0 or 1).
std::size_t schema_validator_builds();

// "{message} at {pointer}", or the message alone for the document itself.
std::string schema_error_text(const schema::Failure& failure);

// The failure texts of a document, in the validator's order, at most kMaxTexts
// of them and then the left-out count; empty when the document conforms.
std::vector<std::string> schema_check(const json::Value& document);

}  // namespace kivel::validate
