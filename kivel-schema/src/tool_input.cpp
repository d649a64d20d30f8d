/*
 * Builds JSON Schema objects for tool inputs piece by piece and prepares a finished schema for
 * publishing. The add_ functions edit a json::Value in place, first turning a boolean or other
 * non-object schema into an object; an empty description means that none is written. Publishing
 * checks the nesting depth, then strips the top-level "$schema" and "title". A schema that nests
 * too deeply is logged once per record and replaced by a closed empty object.
 */
#include "kivel/schema/tool_input.hpp"

#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivel/json/parse.hpp"
#include "kivel/observability/log.hpp"

namespace kivel::schema {

namespace {

// Gives a schema an object form that can take keywords without changing what a boolean accepts:
// true becomes {} and false becomes {"not": {}}. Any other non-object is dropped for {}. The
// reference points into the schema, so it lasts only while that value is not replaced.
json::Object& as_object(json::Value& schema) {
  if (const bool* b = schema.if_bool()) {
    schema = *b ? json::Value(json::Object{}) : json::make_object({{"not", json::Value(json::Object{})}});
  } else if (!schema.is_object()) {
    schema = json::Value(json::Object{});
  }
  return *schema.if_object();
}

// Deepest container nesting, the outermost container counting 1; explicit stack.
std::size_t nesting_depth(const json::Value& root) {
  // Deep documents use heap here, not call stack. A scalar root gives 0 and {"a": [1]} gives 2,
  // since scalars are not counted.
  std::vector<std::pair<const json::Value*, std::size_t>> stack{{&root, 1}};
  std::size_t deepest = 0;
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (const json::Array* a = v->if_array()) {
      deepest = std::max(deepest, depth);
      for (const json::Value& e : *a) stack.emplace_back(&e, depth + 1);
    } else if (const json::Object* o = v->if_object()) {
      deepest = std::max(deepest, depth);
      for (const json::Member& m : *o) stack.emplace_back(&m.value, depth + 1);
    }
  }
  return deepest;
}

// A stand-in schema is worth one line per record, not one per tool listing.
void log_unpublishable_once(std::string_view record, const std::string& why) {
  static std::mutex mutex;
  static std::set<std::string, std::less<>> logged;
  {
    // The set is shared by all threads, and the lock ends before log_event runs. Only the record
    // name is compared, so a later, different error for the same record is not logged.
    std::lock_guard lock(mutex);
    if (!logged.emplace(record).second) return;
  }
  observability::log_event(observability::Level::warn, "kivel_schema",
                           "tool input schema could not be published; the closed empty object stands in",
                           {{"record", record}, {"error", why}});
}

void add_required_name(json::Object& o, std::string_view name) {
  json::Value* required = o.find("required");
  // A missing or non-array "required" is replaced by an empty list.
  if (required == nullptr || !required->is_array()) required = &o.insert("required", json::Value(json::Array{}));
  json::Array& names = *required->if_array();
  // A set of names, written in byte order.
  auto at = names.begin();
  while (at != names.end() && at->if_string() != nullptr && std::string_view(*at->if_string()) < name) ++at;
  // Adding "b" to ["a", "c"] stops at "c" and inserts before it; a name already there is not added
  // twice.
  if (at != names.end() && at->if_string() != nullptr && *at->if_string() == name) return;
  names.insert(at, json::Value(name));
}

void set_property(json::Value& object_schema, std::string_view name, json::Value schema) {
  json::Object& o = as_object(object_schema);
  json::Value* properties = o.find("properties");
  if (properties == nullptr || !properties->is_object()) properties = &o.insert("properties", json::Value(json::Object{}));
  properties->if_object()->insert(std::string(name), std::move(schema));
}

}  // namespace

std::expected<json::Value, std::string> publishable_value(json::Value document) {
  if (nesting_depth(document) > json::kMaxDepth) {
    return std::unexpected(fmt::format("the schema nests deeper than {} levels", json::kMaxDepth));
  }
  return document;
}

json::Value tool_input_schema(const TypeInfo& root) {
  return publish_tool_input_schema(root.name, Generator(Settings::draft07_inline()).root_document(root));
}

json::Value publish_tool_input_schema(std::string_view record, json::Value document) {
  auto published = publishable_value(std::move(document));
  if (!published) {
    log_unpublishable_once(record, published.error());
    return json::make_object({{"additionalProperties", false}, {"type", "object"}});
  }
  json::Object* o = published->if_object();
  // A boolean schema has no members to strip.
  if (o == nullptr) return std::move(*published);
  o->erase("$schema");
  o->erase("title");
  return std::move(*published);
}

json::Value object_schema(std::string_view description, bool closed) {
  json::Value s = json::make_object({{"type", "object"}});
  if (closed) set(s, "additionalProperties", false);
  if (!description.empty()) set(s, "description", json::Value(description));
  return s;
}

void add_required_property(json::Value& object_schema, std::string_view name, bool has_default, bool,
                           json::Value schema) {
  set_property(object_schema, name, std::move(schema));
  // Relies on set_property having run first, which made the schema an object. A property with a
  // default may be left out of the input.
  if (!has_default) add_required_name(*object_schema.if_object(), name);
}

// The name is listed as required only when marked_required is true and there is no default.
void add_optional_property(json::Value& object_schema, std::string_view name, bool has_default,
                           bool marked_required, json::Value schema) {
  set_property(object_schema, name, std::move(schema));
  if (marked_required && !has_default) add_required_name(*object_schema.if_object(), name);
}

void add_schema_description(json::Value& schema, std::string_view description) {
  // Returns before as_object, so a boolean schema stays boolean when there is no text.
  if (description.empty()) return;
  as_object(schema).insert("description", json::Value(description));
}

void add_schema_default(json::Value& schema, json::Value value) {
  as_object(schema).insert("default", std::move(value));
}

json::Value option_string_to_json_value(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

json::Value plain_enum_schema(std::span<const std::string_view> words, std::string_view description) {
  json::Array list;
  list.reserve(words.size());
  for (std::string_view w : words) list.push_back(json::Value(w));
  json::Value s = json::make_object({{"enum", json::Value(std::move(list))}, {"type", "string"}});
  if (!description.empty()) set(s, "description", json::Value(description));
  return s;
}

// Each word becomes its own one-word enum so that it can carry a description. Words must differ: a
// repeated word would match two variants, and oneOf accepts exactly one.
json::Value one_of_enum_schema(std::span<const DescribedWord> words, std::string_view description) {
  json::Array variants;
  variants.reserve(words.size());
  for (const DescribedWord& w : words) {
    const std::string_view one[] = {w.word};
    variants.push_back(plain_enum_schema(one, w.description));
  }
  json::Value s = json::make_object({{"oneOf", json::Value(std::move(variants))}});
  if (!description.empty()) set(s, "description", json::Value(description));
  return s;
}

}  // namespace kivel::schema
