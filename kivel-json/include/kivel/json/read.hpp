#pragma once
// Field value conversions: one JSON value to one typed value, or one error.
//
// Numbers are judged by their kind, never their value: 3 is accepted where a
// float is expected, 3.0 is refused where an integer is expected ("invalid
// type: floating point `3.0`, expected u32"), an integer outside the range is
// "invalid value: integer `-1`, expected u32". Null is a value, not an
// absence: only optional and JSON-value fields take it.
//
// `Decoder<T>::from_value` picks the conversion by type (std::string, bool,
// the integer widths, float, double, Value, std::optional<X>, std::vector<X>,
// std::map<std::string, X>); a record type joins by specialising it (see
// record.hpp). The list, map and optional forms stop at the first failing
// element and pass its message up unchanged.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"

namespace kivel::json {

Result<std::string> string_from_value(Value&& v);        // "a string"
Result<std::string> string_from_value(const Value& v);
Result<bool> bool_from_value(const Value& v);            // "a boolean"
Result<double> f64_from_value(const Value& v);           // "f64": any number
// "f32": any number rounded to the nearest float. A finite value beyond the
// float range is refused ("invalid value: …, expected f32") rather than
// becoming an infinity that could not be written back.
Result<float> f32_from_value(const Value& v);
Result<std::uint8_t> u8_from_value(const Value& v);      // "u8"
Result<std::uint32_t> u32_from_value(const Value& v);    // "u32"
Result<std::uint64_t> usize_from_value(const Value& v);  // "usize"
Result<std::uint64_t> u64_from_value(const Value& v);    // "u64"
Result<std::int32_t> i32_from_value(const Value& v);     // "i32"
Result<std::int64_t> i64_from_value(const Value& v);     // "i64"
// Optional text: null gives none.
Result<std::optional<std::string>> option_string_from_value(Value&& v);
Result<std::optional<bool>> option_bool_from_value(const Value& v);
Result<std::optional<double>> option_f64_from_value(const Value& v);
// A JSON string's text; anything else is the invalid-type error for "a string".
Result<std::string> json_value_into_string(Value&& v);

template <class T>
struct Decoder;

template <class T>
Result<T> read_as(Value&& v) {
  return Decoder<T>::from_value(std::move(v));
}

template <> struct Decoder<std::string> { static Result<std::string> from_value(Value&& v) { return string_from_value(std::move(v)); } };
template <> struct Decoder<bool> { static Result<bool> from_value(Value&& v) { return bool_from_value(v); } };
template <> struct Decoder<double> { static Result<double> from_value(Value&& v) { return f64_from_value(v); } };
template <> struct Decoder<float> { static Result<float> from_value(Value&& v) { return f32_from_value(v); } };
template <> struct Decoder<std::uint8_t> { static Result<std::uint8_t> from_value(Value&& v) { return u8_from_value(v); } };
template <> struct Decoder<std::uint32_t> { static Result<std::uint32_t> from_value(Value&& v) { return u32_from_value(v); } };
// Sizes and 64-bit counts are named "usize" in messages.
template <> struct Decoder<std::uint64_t> { static Result<std::uint64_t> from_value(Value&& v) { return usize_from_value(v); } };
template <> struct Decoder<std::int32_t> { static Result<std::int32_t> from_value(Value&& v) { return i32_from_value(v); } };
template <> struct Decoder<std::int64_t> { static Result<std::int64_t> from_value(Value&& v) { return i64_from_value(v); } };
template <> struct Decoder<Value> { static Result<Value> from_value(Value&& v) { return std::move(v); } };

template <class X>
struct Decoder<std::optional<X>> {
  static Result<std::optional<X>> from_value(Value&& v) {
    if (v.is_null()) return std::optional<X>{};
    auto r = Decoder<X>::from_value(std::move(v));
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<X>(std::move(*r));
  }
};

// A list read element by element with Reader (any callable taking Value&&).
template <auto Reader>
auto list_of(Value&& v) -> Result<std::vector<typename decltype(Reader(std::declval<Value&&>()))::value_type>> {
  using X = typename decltype(Reader(std::declval<Value&&>()))::value_type;
  Array* a = v.if_array();
  if (a == nullptr) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<X> out;
  out.reserve(a->size());
  for (Value& e : *a) {
    auto r = Reader(std::move(e));
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// A map from text, members visited in key order.
template <auto Reader>
auto map_of(Value&& v) -> Result<std::map<std::string, typename decltype(Reader(std::declval<Value&&>()))::value_type>> {
  using X = typename decltype(Reader(std::declval<Value&&>()))::value_type;
  Object* o = v.if_object();
  if (o == nullptr) return std::unexpected(invalid_type(v, "a map"));
  std::map<std::string, X> out;
  for (Member& m : *o) {
    auto r = Reader(std::move(m.value));
    if (!r) return std::unexpected(std::move(r.error()));
    out.emplace_hint(out.end(), std::move(m.key), std::move(*r));
  }
  return out;
}

// Null gives none; anything else goes to Reader.
template <auto Reader>
auto optional_of(Value&& v) -> Result<std::optional<typename decltype(Reader(std::declval<Value&&>()))::value_type>> {
  using X = typename decltype(Reader(std::declval<Value&&>()))::value_type;
  if (v.is_null()) return std::optional<X>{};
  auto r = Reader(std::move(v));
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<X>(std::move(*r));
}

template <class X>
struct Decoder<std::vector<X>> {
  static Result<std::vector<X>> from_value(Value&& v) { return list_of<&Decoder<X>::from_value>(std::move(v)); }
};

template <class X>
struct Decoder<std::map<std::string, X>> {
  static Result<std::map<std::string, X>> from_value(Value&& v) { return map_of<&Decoder<X>::from_value>(std::move(v)); }
};

}  // namespace kivel::json
