#pragma once
// The schema written wherever a value of a C++ type occurs in a tool input.
//
// value_schema<T>(g) asks the generator for T's schema: primitives, optional
// values, lists and free-form objects (json::Object) are always written in
// place; the shared enums and records are named types, written in place in a
// tool input (inline mode) and as a reference only where a type reaches itself.
// A type joins by specialising SchemaType with its TypeInfo:
//
//   template <> struct SchemaType<GraphTarget> {
//     static const schema::TypeInfo& info() { return kGraphTargetType; }
//   };
//
// Each type has a schema id that tells it apart within one generation (it keys
// the generator's guard against a type reaching itself): the module path for
// a named type, a fixed word for a primitive ("String", "uint32"), and for
// built-up values the element's id inside "Option<…>", "Array<…>", so that an
// optional list of NameEntry, a list of it and NameEntry itself all differ.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::frontier_builder {

template <class T>
struct SchemaType;

template <class T>
const schema::TypeInfo& type_info() {
  return SchemaType<T>::info();
}

template <class T>
json::Value value_schema(schema::Generator& g) {
  return g.subschema(type_info<T>());
}

namespace detail {

template <auto Form>
json::Value primitive_body(schema::Generator&) {
  return Form();
}

// One TypeInfo per primitive, written in place.
template <auto Form>
const schema::TypeInfo& primitive(std::string_view id) {
  static const schema::TypeInfo info{id, id, schema::TypeInfo::Kind::inline_, &primitive_body<Form>};
  return info;
}

}  // namespace detail

template <> struct SchemaType<std::string> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::string_schema>("String"); }
};
template <> struct SchemaType<bool> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::boolean_schema>("Boolean"); }
};
template <> struct SchemaType<double> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::f64_schema>("double"); }
};
template <> struct SchemaType<float> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::f32_schema>("float"); }
};
// Sizes and counts: the unsigned size of the published schemas.
template <> struct SchemaType<std::uint64_t> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::u64_schema>("uint"); }
};
template <> struct SchemaType<std::int32_t> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::i32_schema>("int32"); }
};
template <> struct SchemaType<std::uint32_t> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::u32_schema>("uint32"); }
};
template <> struct SchemaType<std::uint8_t> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::u8_schema>("uint8"); }
};
// A JSON object of any values.
template <> struct SchemaType<json::Object> {
  static const schema::TypeInfo& info() { return detail::primitive<&schema::free_object_schema>("Map<String,Value>"); }
};

namespace detail {

template <class T>
json::Value optional_body(schema::Generator& g) {
  return g.optional(type_info<T>());
}
template <class T>
json::Value list_body(schema::Generator& g) {
  return g.list_of(type_info<T>());
}

// A value built on T, written in place, its id T's inside the marking.
template <class T, schema::Body B>
const schema::TypeInfo& built_up(std::string_view marking) {
  static const std::string id = std::string(marking) + "<" + std::string(type_info<T>().identity) + ">";
  static const schema::TypeInfo info{id, id, schema::TypeInfo::Kind::inline_, B};
  return info;
}

}  // namespace detail

template <class T>
struct SchemaType<std::optional<T>> {
  static const schema::TypeInfo& info() { return detail::built_up<T, &detail::optional_body<T>>("Option"); }
};

template <class T>
struct SchemaType<std::vector<T>> {
  static const schema::TypeInfo& info() { return detail::built_up<T, &detail::list_body<T>>("Array"); }
};

}  // namespace kivel::frontier_builder
