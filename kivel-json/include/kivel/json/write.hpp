#pragma once
// Compact JSON text: no blanks, no line breaks, no trailing newline.
//
// Numbers: integers in decimal; floats as the shortest decimal that reads back
// to the same value. For a decimal exponent from -5 to 15 the plain form is used
// and always keeps a digit after the point (2.0, -0.0, 0.00001,
// 1000000000000000.0); outside it one digit, the further digits after a point
// when there are any, `e`, an explicit sign and the exponent (1e+16, 1.5e-7).
// A non-finite float is written as null.
//
// Strings: `"` and `\` escaped, \b \f \n \r \t, other bytes below 0x20 as
// \u00xx (lowercase); everything else, solidus and non-ASCII included, as is.
//
// A Value prints its object members in key order (the order it holds them).
// Record text that must keep a declared member order is written with
// TextWriter:
//
//   std::string out;
//   json::TextWriter w(out);
//   w.begin_object();
//   w.key("accent_hex"); w.string(theme.accent_hex);
//   w.key("gain"); w.f32(0.1f);          // printed 0.1 (f32 digits)
//   w.key("params"); w.value(params);    // a whole Value
//   w.end_object();

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/json/value.hpp"

namespace kivel::json {

// Appends the number forms described above ("null" when not finite).
void append_f64(std::string& out, double d);
// A float printed with its own shortest digits: 0.1f gives 0.1.
void append_f32(std::string& out, float f);
void append_u64(std::string& out, std::uint64_t u);
void append_i64(std::string& out, std::int64_t i);
// Appends a quoted, escaped string.
void append_string(std::string& out, std::string_view s);

[[nodiscard]] std::string format_f64(double d);
[[nodiscard]] std::string format_f32(float f);

// Appends the compact text of a value (explicit stack: no recursion).
void write(const Value& v, std::string& out);
[[nodiscard]] std::string to_text(const Value& v);
// Pretty text: every array element and object member on its own line, indented two blanks per
// level, ": " between key and value, empty containers as [] and {}; no trailing newline.
void write_pretty(const Value& v, std::string& out);
[[nodiscard]] std::string to_pretty_text(const Value& v);

class TextWriter {
public:
  explicit TextWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The member key; the next value call writes its value.
  void key(std::string_view k);

  void null();
  void boolean(bool b);
  void u64(std::uint64_t u);
  void i64(std::int64_t i);
  void f64(double d);
  void f32(float f);
  void string(std::string_view s);
  void value(const Value& v);
  void option_f64(const std::optional<double>& d) { d ? f64(*d) : null(); }
  void option_string(const std::optional<std::string>& s) { s ? string(*s) : null(); }
  // [x, ...], each element by the f32 rule (a non-finite one as null).
  void f32_list(std::span<const float> list);
  // [a,b].
  void u32_pair(std::uint32_t a, std::uint32_t b);

  // A writer for the members of a record flattened into an object that its
  // caller opened on `out` (and will close): the first member gets a comma
  // only when the object already holds members.
  [[nodiscard]] static TextWriter continuing_object(std::string& out, bool has_members);

  [[nodiscard]] std::string& buffer() noexcept { return out_; }

private:
  void before_value();
  std::string& out_;
  // One flag per open container: true once it holds an element.
  std::vector<bool> nonempty_;
  bool after_key_ = false;
};

// Builds a Value through the same calls as TextWriter, so that one record
// writer written against either serves both forms. Objects hold their
// members in key order, as every object value does; f32 is widened exactly.
// Calls out of balance (a value with no open container after the first, a
// close with nothing open) are ignored rather than trusted.
class ValueWriter {
public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);

  void null() { put(Value()); }
  void boolean(bool b) { put(Value(b)); }
  void u64(std::uint64_t u) { put(Value(u)); }
  void i64(std::int64_t i) { put(Value(i)); }
  void f64(double d) { put(Value(d)); }
  void f32(float f) { put(Value(static_cast<double>(f))); }
  void string(std::string_view s) { put(Value(s)); }
  void value(const Value& v) { put(v.clone()); }
  void value(Value&& v) { put(std::move(v)); }
  void option_f64(const std::optional<double>& d) { d ? f64(*d) : null(); }
  void option_string(const std::optional<std::string>& s) { s ? string(*s) : null(); }
  void f32_list(std::span<const float> list);
  void u32_pair(std::uint32_t a, std::uint32_t b);

  // The finished value (null when nothing was written).
  [[nodiscard]] Value take();

private:
  struct Open {
    bool object = false;
    Array elements;
    Members members;
    // The key under which this container goes into the object around it.
    std::string key;
  };
  void put(Value v);
  std::vector<Open> open_;
  std::string key_;
  Value root_;
};

// Member writers of built objects. A key written twice keeps the second value.
inline void put_member(Object& o, std::string_view key, Value v) { o.insert(std::string(key), std::move(v)); }
inline void put_member_u8(Object& o, std::string_view key, std::uint8_t v) { put_member(o, key, Value(v)); }
inline void put_member_u32(Object& o, std::string_view key, std::uint32_t v) { put_member(o, key, Value(v)); }
inline void put_member_u64(Object& o, std::string_view key, std::uint64_t v) { put_member(o, key, Value(v)); }
inline void put_member_i32(Object& o, std::string_view key, std::int32_t v) { put_member(o, key, Value(v)); }
// A single-precision value is widened exactly; it prints with the digits of the double.
inline void put_member_f32(Object& o, std::string_view key, float v) { put_member(o, key, Value(static_cast<double>(v))); }
inline void put_member_f64(Object& o, std::string_view key, double v) { put_member(o, key, Value(v)); }
inline void put_member_bool(Object& o, std::string_view key, bool v) { put_member(o, key, Value(v)); }
inline void put_member_string(Object& o, std::string_view key, std::string_view v) { put_member(o, key, Value(v)); }
inline void put_member_str(Object& o, std::string_view key, std::string_view v) { put_member(o, key, Value(v)); }
// Enumeration shapes of built values: a unit variant is its name as a string,
// a newtype variant {name: payload}, a struct variant {name: {fields}}.
inline Value unit_variant(std::string_view name) { return Value(name); }
Value newtype_variant(std::string_view name, Value payload);
Value struct_variant(std::string_view name, Object fields);

// A list written element by element (room reserved first); an empty list is [].
template <class List, class ElementWriter>
Value list_to_value(const List& list, ElementWriter&& element) {
  Array a;
  a.reserve(std::size(list));
  for (const auto& e : list) a.push_back(element(e));
  return Value(std::move(a));
}

// A map written entry by entry in its own (ascending key) order.
template <class Map, class ValueWriter>
Value map_to_value(const Map& map, ValueWriter&& value) {
  Object o;
  o.reserve(std::size(map));
  for (const auto& [k, v] : map) o.insert(std::string(k), value(v));
  return Value(std::move(o));
}

// A deep copy of a value (objects keep their sorted members, numbers their kind).
inline Value json_value_to_value(const Value& v) { return v.clone(); }
inline Value json_array_to_value(const Array& a) { return Value(a); }
// A map entry whose value is itself a JSON value: stored as a deep copy.
inline void put_map_entry(Object& o, std::string_view key, const Value& v) { put_member(o, key, v.clone()); }

// Text fields held as a second layout write the same way as put_member_string.
inline void put_member_string_b(Object& o, std::string_view key, std::string_view v) { put_member_string(o, key, v); }
// The tag member of an internally tagged enumeration, beside the variant's fields:
// put_tag_member(o, "kind", "single_note").
inline void put_tag_member(Object& o, std::string_view tag, std::string_view variant) { put_member_str(o, tag, variant); }

// Newtype variants with an integer or a text payload: {name: payload}.
inline Value put_newtype_variant_u32(std::string_view name, std::uint32_t payload) {
  return newtype_variant(name, Value(payload));
}
inline Value put_newtype_variant_string(std::string_view name, std::string_view payload) {
  return newtype_variant(name, Value(payload));
}
// Fields of a struct variant, inserted straight into the variant's own members
// (wrapped afterwards by struct_variant).
inline void put_variant_member_u32(Object& fields, std::string_view key, std::uint32_t v) { put_member_u32(fields, key, v); }
inline void put_variant_member_f64(Object& fields, std::string_view key, double v) { put_member_f64(fields, key, v); }
inline void put_variant_member_string(Object& fields, std::string_view key, std::string_view v) {
  put_member_string(fields, key, v);
}
inline void put_variant_member_string_b(Object& fields, std::string_view key, std::string_view v) {
  put_member_string(fields, key, v);
}
inline void put_variant_member_str(Object& fields, std::string_view key, std::string_view v) { put_member_str(fields, key, v); }

// Table-driven record writing: one table per record lists its members in
// declaration order, each with its value writer and, for a member the record
// leaves out at its default, the test that keeps it. The value form sorts the
// members by key, as every object value does.
//
//   constexpr json::MemberWriter<ThemeSpec> kThemeMembers[] = {
//       {"accent_hex", [](const ThemeSpec& t) { return json::Value(t.accent_hex); }},
//       {"label", [](const Binding& b) { ... }, [](const Binding& b) { return !b.label.empty(); }},
//   };
//   json::Value v = json::write_record_value<ThemeSpec>(kThemeMembers, theme);
template <class T>
struct MemberWriter {
  std::string_view name;
  Value (*value)(const T&) = nullptr;
  // Null: always written.
  bool (*written)(const T&) = nullptr;
  // The member's text form. Null: the text of `value`, which is the same
  // wherever the value holds no record (the value form of a record sorts its
  // members, the text form keeps their order) and no f32.
  void (*text)(const T&, TextWriter&) = nullptr;
};

// The members of a record into an object that is already open, as a
// flattened record writes them into its caller's object.
template <class T>
void write_record_members(std::span<const MemberWriter<T>> table, const T& record, TextWriter& w) {
  for (const MemberWriter<T>& m : table) {
    if (m.written != nullptr && !m.written(record)) continue;
    w.key(m.name);
    if (m.text != nullptr) {
      m.text(record, w);
    } else {
      w.value(m.value(record));
    }
  }
}

// The record as one object, members in table order.
template <class T>
void write_record_text(std::span<const MemberWriter<T>> table, const T& record, TextWriter& w) {
  w.begin_object();
  write_record_members(table, record, w);
  w.end_object();
}

template <class T>
Value write_record_value(std::span<const MemberWriter<T>> table, const T& record) {
  Members members;
  members.reserve(table.size());
  for (const MemberWriter<T>& m : table) {
    if (m.written != nullptr && !m.written(record)) continue;
    members.push_back(Member{std::string(m.name), m.value(record)});
  }
  return Value(Object::from_unsorted(std::move(members)));
}

void put_member_option_u32(Object& o, std::string_view key, const std::optional<std::uint32_t>& v);
void put_member_option_u64(Object& o, std::string_view key, const std::optional<std::uint64_t>& v);
void put_member_option_i32(Object& o, std::string_view key, const std::optional<std::int32_t>& v);
void put_member_option_f64(Object& o, std::string_view key, const std::optional<double>& v);
void put_member_option_string(Object& o, std::string_view key, const std::optional<std::string>& v);

}  // namespace kivel::json
