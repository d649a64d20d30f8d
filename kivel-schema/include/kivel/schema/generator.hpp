#pragma once
// JSON Schema documents (draft 7) built from schema bodies.
//
// Every record or enumeration that can be described has a TypeInfo: its
// definition name, an identity that recognises it again within one run, a
// kind (named or inline) and a body, a routine that writes the type's schema
// object and asks the generator for the subschema of each field's type. The
// generator only places bodies and writes the forms around them:
//
//   - definitions mode (Settings::draft07): a named type is written once under
//     "definitions" and referenced as {"$ref": "#/definitions/<name>"};
//   - inline mode (Settings::draft07_inline): a named type is written out at
//     every use, except where its schema reaches the type again, which gets a
//     reference so that nesting ends;
//   - lists, optional values (a "null" type or an anyOf with a null branch)
//     and the scalar forms;
//   - the root document: the root body itself, "title", "$schema",
//     "definitions", then the rewrite that moves a "$ref" standing beside other
//     keywords into "allOf" (draft 7 ignores such siblings otherwise).
//
// Schema values are json::Value objects, so their keys are always in byte
// order. Generation cannot fail: bodies are code of this system, never input.

#include <map>
#include <set>
#include <string>
#include <string_view>

#include "kivel/json/value.hpp"

namespace kivel::schema {

class Generator;

using Body = json::Value (*)(Generator&);

struct TypeInfo {
  enum class Kind : unsigned char { named, inline_ };
  std::string_view name;
  std::string_view identity;
  Kind kind = Kind::named;
  Body body = nullptr;
};

struct Settings {
  std::string definitions_path = "#/definitions/";
  std::string meta_schema = "http://json-schema.org/draft-07/schema#";
  // Named types written in place at their uses (tool input schemas).
  bool inline_named = false;
  // Optional values accept null by a "null" type (or a null branch); the
  // "nullable" keyword of other dialects is never written.
  bool option_add_null_type = true;

  static Settings draft07() { return Settings{}; }
  static Settings draft07_inline() {
    Settings s;
    s.inline_named = true;
    return s;
  }
};

class Generator {
public:
  explicit Generator(Settings settings = Settings::draft07()) : settings_(std::move(settings)) {}

  [[nodiscard]] const Settings& settings() const noexcept { return settings_; }

  // The schema to put under a field of type T: T's body in place, or a
  // reference to T's definition (created on first use).
  json::Value subschema(const TypeInfo& type);
  // {"type": "array", "items": subschema(T)}.
  json::Value list_of(const TypeInfo& type);
  // The optional form of subschema(T).
  json::Value optional(const TypeInfo& type);

  // The definitions gathered so far, by name.
  [[nodiscard]] const json::Object& definitions() const noexcept { return definitions_; }

  // The finished document rooted at R; the generator is spent afterwards.
  json::Value root_document(const TypeInfo& root) &&;

  // T's body run with T noted as under construction (the note is dropped
  // again only when this call added it): a use of T inside its own body then
  // gets a reference rather than endless nesting.
  json::Value guarded_body(const TypeInfo& type) { return run_body(type); }

private:
  json::Value run_body(const TypeInfo& type);
  std::string name_for(const TypeInfo& type);

  Settings settings_;
  json::Object definitions_;
  std::multiset<std::string, std::less<>> pending_;
  std::map<std::string, std::string, std::less<>> names_by_identity_;
  std::set<std::string, std::less<>> names_in_use_;
};

// The document rooted at `root` in a fresh run with these settings.
json::Value root_document(const Settings& settings, const TypeInfo& root);

// ---- forms written in full at every use ----
json::Value string_schema();
json::Value boolean_schema();
// Numbers carry no "format" (JSON Schema defines none for widths); a bounded width its bounds.
json::Value f32_schema();   // {"type": "number"}
json::Value f64_schema();   // {"type": "number"}
json::Value i32_schema();   // {"type": "integer", "maximum": 2147483647.0, "minimum": -2147483648.0}
json::Value u8_schema();    // {"type": "integer", "maximum": 255.0, "minimum": 0.0}
json::Value u32_schema();   // {"type": "integer", "maximum": 4294967295.0, "minimum": 0.0}
json::Value u64_schema();   // {"type": "integer", "minimum": 0.0}
// Tick counts and other 64-bit quantities that are not sizes.
json::Value uint64_schema();  // {"type": "integer", "minimum": 0.0}
json::Value null_schema();  // {"type": "null"}
// A JSON object of any values: {"type": "object", "additionalProperties": true}.
json::Value free_object_schema();
// {"type": "array", "items": items}; no other keyword.
json::Value array_schema(json::Value items);
// An optional value: true stays true, false becomes {"type": "null"}, a typed
// object gains the "null" type, any other object becomes {"anyOf": [s, null]}.
json::Value optional_schema(json::Value s);

// Moves every "$ref" that stands beside other keywords, at any depth of the
// schema, into that object's "allOf" list.
void rewrite_ref_siblings(json::Value& schema);

// Helpers for bodies: an object schema member written in place.
void set(json::Value& schema, std::string_view key, json::Value value);

}  // namespace kivel::schema
