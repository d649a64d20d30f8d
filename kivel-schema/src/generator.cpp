/*
 * Turns type descriptions into JSON Schema documents. A body routine calls back into the generator
 * for each field's type, and the generator either runs that type's body in place or stores it once
 * as a definition and returns a reference. Identities marked as pending, together with a
 * placeholder entry in the definitions, stop recursive types from nesting forever. The root
 * document is assembled last, and only then are references with sibling keywords rewritten, so the
 * pass also covers the gathered definitions.
 */
#include "kivel/schema/generator.hpp"

#include <array>
#include <utility>

namespace kivel::schema {

namespace {

json::Value obj(std::initializer_list<json::Member> members) { return json::make_object(members); }

// Marks a type's identity as pending while its body runs; an identity that
// was pending already stays pending after this mark goes.
class PendingMark {
public:
  // Keeps the iterator of its own entry, which stays valid while nested marks come and go, so the
  // destructor removes exactly one entry even when the same identity is pending several times.
  PendingMark(std::multiset<std::string, std::less<>>& pending, std::string_view identity)
      : pending_(pending), it_(pending.emplace(identity)) {}
  // A copy would erase the same entry a second time.
  PendingMark(const PendingMark&) = delete;
  PendingMark& operator=(const PendingMark&) = delete;
  ~PendingMark() { pending_.erase(it_); }

private:
  std::multiset<std::string, std::less<>>& pending_;
  std::multiset<std::string, std::less<>>::iterator it_;
};

// The keywords whose values are schemas, maps of schemas or lists of schemas;
// the rewrite walks only these, so a default or an enum value that happens to
// hold "$ref" is never touched.
constexpr std::array<std::string_view, 9> kSchemaKeywords = {"additionalItems", "additionalProperties", "contains", "else",
                                                             "if", "items", "not", "propertyNames", "then"};
constexpr std::array<std::string_view, 3> kSchemaListKeywords = {"allOf", "anyOf", "oneOf"};
constexpr std::array<std::string_view, 4> kSchemaMapKeywords = {"definitions", "dependencies", "patternProperties",
                                                                "properties"};

bool is_one_of(std::string_view key, auto const& list) {
  for (std::string_view k : list) {
    if (k == key) return true;
  }
  return false;
}

// Works from the leaves up: children are rewritten first, then the object itself. The member loop
// has to finish before the object gains or loses keys, since that could upset the iteration.
void rewrite(json::Value& schema, int depth) {
  // Generated schemas nest a few levels; the guard only keeps a foreign value from
  // exhausting the stack.
  if (depth > 256) return;
  json::Object* o = schema.if_object();
  if (o == nullptr) return;
  for (json::Member& m : *o) {
    if (is_one_of(m.key, kSchemaKeywords)) {
      // `items` may be a single schema or a list of them, one per position; both forms are walked.
      if (json::Array* a = m.value.if_array()) {
        for (json::Value& e : *a) rewrite(e, depth + 1);
      } else {
        rewrite(m.value, depth + 1);
      }
    } else if (is_one_of(m.key, kSchemaListKeywords)) {
      if (json::Array* a = m.value.if_array()) {
        for (json::Value& e : *a) rewrite(e, depth + 1);
      }
    } else if (is_one_of(m.key, kSchemaMapKeywords)) {
      if (json::Object* map = m.value.if_object()) {
        for (json::Member& e : *map) rewrite(e.value, depth + 1);
      }
    }
  }
  // A lone "$ref" is valid as it stands. With a sibling, {"$ref": r, "description": d} becomes
  // {"allOf": [{"$ref": r}], "description": d}.
  if (o->size() < 2) return;
  json::Value* ref = o->find("$ref");
  if (ref == nullptr) return;
  json::Value moved = obj({{"$ref", std::move(*ref)}});
  o->erase("$ref");
  json::Value* all_of = o->find("allOf");
  if (all_of == nullptr || !all_of->is_array()) {
    // An existing "allOf" list is kept and the reference appended to it. After an insertion the
    // member is looked up again, as no pointer to it existed before.
    o->insert("allOf", json::Value(json::Array{}));
    all_of = o->find("allOf");
  }
  all_of->if_array()->push_back(std::move(moved));
}

}  // namespace

// Does nothing when `schema` is not an object, such as a boolean schema.
void set(json::Value& schema, std::string_view key, json::Value value) {
  if (json::Object* o = schema.if_object()) o->insert(std::string(key), std::move(value));
}

json::Value string_schema() { return obj({{"type", "string"}}); }
json::Value boolean_schema() { return obj({{"type", "boolean"}}); }
// A number's width is said by its bounds: JSON Schema defines no format for it.
json::Value f32_schema() { return obj({{"type", "number"}}); }
json::Value f64_schema() { return obj({{"type", "number"}}); }
json::Value i32_schema() { return obj({{"type", "integer"}, {"maximum", 2147483647.0}, {"minimum", -2147483648.0}}); }
json::Value u8_schema() { return obj({{"type", "integer"}, {"maximum", 255.0}, {"minimum", 0.0}}); }
json::Value u32_schema() { return obj({{"type", "integer"}, {"maximum", 4294967295.0}, {"minimum", 0.0}}); }
json::Value u64_schema() { return obj({{"type", "integer"}, {"minimum", 0.0}}); }
json::Value uint64_schema() { return obj({{"type", "integer"}, {"minimum", 0.0}}); }
json::Value null_schema() { return obj({{"type", "null"}}); }
json::Value free_object_schema() { return obj({{"type", "object"}, {"additionalProperties", true}}); }
json::Value array_schema(json::Value items) { return obj({{"type", "array"}, {"items", std::move(items)}}); }

json::Value optional_schema(json::Value s) {
  if (const bool* b = s.if_bool()) return *b ? json::Value(true) : null_schema();
  json::Object* o = s.if_object();
  if (o == nullptr) return s;
  if (json::Value* type = o->find("type")) {
    if (const std::string* single = type->if_string()) {
      // Widens the type in place and keeps the other keywords: {"type": "integer", "minimum": 0.0}
      // becomes {"type": ["integer", "null"], "minimum": 0.0}. A type that is already "null" is
      // left alone.
      if (*single != "null") *type = json::make_array({json::Value(*single), json::Value("null")});
      return s;
    }
    if (json::Array* list = type->if_array()) {
      bool has_null = false;
      for (const json::Value& t : *list) has_null = has_null || (t.if_string() && *t.if_string() == "null");
      if (!has_null) list->push_back(json::Value("null"));
      return s;
    }
  }
  // Reached by objects without a usable "type", above all references: {"$ref": r} becomes
  // {"anyOf": [{"$ref": r}, {"type": "null"}]}.
  return obj({{"anyOf", json::make_array({std::move(s), null_schema()})}});
}

void rewrite_ref_siblings(json::Value& schema) { rewrite(schema, 0); }

// The mark lives until the body has returned, so nested requests for this type see it as pending.
// A type without a body yields the schema `true`, which accepts any value.
json::Value Generator::run_body(const TypeInfo& type) {
  PendingMark mark(pending_, type.identity);
  if (type.body == nullptr) return json::Value(true);
  return type.body(*this);
}

// Names follow identity: the same type gets the same name each time, while different types sharing
// a name are numbered in order of first use, as in `Foo`, `Foo2`, `Foo3`.
std::string Generator::name_for(const TypeInfo& type) {
  if (auto it = names_by_identity_.find(type.identity); it != names_by_identity_.end()) return it->second;
  std::string name(type.name);
  for (unsigned n = 2; names_in_use_.contains(name); ++n) name = std::string(type.name) + std::to_string(n);
  names_by_identity_.emplace(std::string(type.identity), name);
  names_in_use_.insert(name);
  return name;
}

json::Value Generator::subschema(const TypeInfo& type) {
  // Read before run_body adds its own mark, so it tells whether an outer call is already building
  // this type. In inline mode that is the one case where a named type becomes a reference.
  const bool pending = pending_.contains(type.identity);
  if (type.kind == TypeInfo::Kind::inline_ || (settings_.inline_named && !pending)) return run_body(type);
  const std::string name = name_for(type);
  if (!definitions_.contains(name)) {
    // A type reached again while its own body runs finds this entry and refers to it.
    definitions_.insert(name, json::Value(false));
    json::Value body = run_body(type);
    // Replaces the placeholder with the finished body.
    definitions_.insert(name, std::move(body));
  }
  return obj({{"$ref", json::Value(settings_.definitions_path + name)}});
}

json::Value Generator::list_of(const TypeInfo& type) { return array_schema(subschema(type)); }

json::Value Generator::optional(const TypeInfo& type) {
  json::Value s = subschema(type);
  if (!settings_.option_add_null_type) return s;
  return optional_schema(std::move(s));
}

// The root's body is written at the top level and not registered as a definition; if the root is
// reached again from inside, it also gets an entry under "definitions". A body that does not give
// an object is replaced by an empty one so that the keys below can be added.
json::Value Generator::root_document(const TypeInfo& root) && {
  json::Value doc = run_body(root);
  if (!doc.is_object()) doc = json::Value(json::Object{});
  json::Object& o = *doc.if_object();
  // A title set by the body itself wins over the type's name.
  if (!o.contains("title")) o.insert("title", json::Value(root.name));
  o.insert("$schema", json::Value(settings_.meta_schema));
  if (!definitions_.empty()) o.insert("definitions", json::Value(std::move(definitions_)));
  // Has to come after "definitions" is in place, or the references inside the definitions would be
  // missed.
  rewrite_ref_siblings(doc);
  return doc;
}

json::Value root_document(const Settings& settings, const TypeInfo& root) {
  return Generator(settings).root_document(root);
}

}  // namespace kivel::schema
