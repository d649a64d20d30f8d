#pragma once
// A validator for draft 7 of JSON Schema, over the keywords that this
// system's schemas use: type, enum, const, properties, required,
// additionalProperties, items, minimum, maximum, minLength, minItems, anyOf,
// oneOf, allOf, local "$ref" (JSON Pointers into the same document) and
// boolean schemas. format, description, default, title and "$schema" are
// annotations and "definitions" holds schemas for references. A schema with
// any other keyword fails to compile, so a generated schema can never ask
// for a check that this validator does not make.
//
// A compiled Validator is immutable: any number of threads may use one at once.
//
// Failures come in a fixed order: within one schema the keywords in byte order
// of their names ("$ref", "additionalProperties", "allOf", "anyOf", "const",
// "enum", "items", "maximum", "minItems", "minLength", "minimum", "oneOf",
// "properties", "required", "type"), the members of an object in byte order
// of their keys, the elements of an array in index order. As draft 7 says, a
// schema with "$ref" is that reference alone: its other keywords do not apply.
//
// Messages, {} being the offending value as compact JSON (cut to 1 KiB with
// "…"):
//   Additional properties are not allowed ('a', 'b' were unexpected)
//     (each key escaped and cut as client text is echoed; past 16 keys "… 'p' and 3 more were unexpected)")
//   "name" is a required property
//   {} is not of type "string"            {} is not of types "integer", "null"
//   {} is not one of "a", "b" or "c"      {} is not one of "a", "b" or 6 other candidates
//   {} is less than the minimum of 1.0    {} is greater than the maximum of 32.0
//   {} is shorter than 1 character        {} has less than 1 item
//   {} is not valid under any of the schemas listed in the 'oneOf' keyword
//   {} is valid under more than one of the schemas listed in the 'oneOf' keyword
//   {} is not valid under any of the schemas listed in the 'anyOf' keyword
//   {} was expected                       (the expected constant)
//   False schema does not allow {}

#include <cstddef>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "kivel/json/value.hpp"

namespace kivel::schema {

struct Failure {
  std::string message;
  // RFC 6901 pointer of the offending value ("" for the document itself).
  std::string pointer;
  friend bool operator==(const Failure&, const Failure&) = default;
};

struct CompileError {
  std::string text;
  [[nodiscard]] const std::string& message() const noexcept { return text; }
};

struct Report {
  std::vector<Failure> failures;
  // Failures found beyond the limit of the call, counted only.
  std::size_t left_out = 0;
  [[nodiscard]] bool valid() const noexcept { return failures.empty() && left_out == 0; }
};

class Validator {
public:
  static std::expected<Validator, CompileError> compile(const json::Value& schema);

  [[nodiscard]] bool is_valid(const json::Value& document) const;
  // Every failure, up to `limit` of them with their texts.
  [[nodiscard]] Report validate(const json::Value& document, std::size_t limit = 256) const;

  struct Compiled;

private:
  explicit Validator(std::shared_ptr<const Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const Compiled> compiled_;
};

// "~" as "~0" and "/" as "~1".
std::string escape_pointer_token(std::string_view token);

// Compact JSON text, cut to at most `max_bytes` bytes (at a character
// boundary) and ended with "…" when it was longer.
std::string value_excerpt(const json::Value& v, std::size_t max_bytes = 1024);

}  // namespace kivel::schema
