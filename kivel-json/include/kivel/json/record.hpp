#pragma once
// Table-driven record reading: one generic engine, one declarative table per
// record, so that a new record is a table and not a new parser.
//
// A record is accepted as a JSON object of named members or as a JSON array of
// its fields in declaration order.
//
// Object form: members are walked in key order; a key that names no field is
// skipped unread (UnknownFields::skip) or ends the read with "unknown field
// `{key}`, expected {list}" (UnknownFields::refuse); a field given under its
// name and its alias is "duplicate field `{name}`"; a value that fails ends the
// read with its own message. After the walk, the first required field not
// given (declaration order) is "missing field `{name}`".
//
// Array form: element k is field k. A required field behind the end is
// "invalid length {k}, expected struct {Record} with {K} elements"; elements
// left over are "invalid length {n}, expected fewer elements in array" (read
// from a JSON value) or "invalid length {n}, expected {K} elements in sequence"
// (the rest of a tagged variant, Origin::buffered).
//
// Presence of a field when its member is absent (or its element missing):
//   required           the errors above
//   fixed              the record's own member initialiser stays (the default)
//   catalogue          a default routine fills it, called only when absent
//   null_means_absent  optional: absent and null both leave std::nullopt
// A field given as null is read like any other value unless it is
// null_means_absent: null is a value, not an absence.
//
// Example (a record table and its reader):
//
//   struct CurvePoint { double x = 0; double y = 0; double tension = 0.0; };
//
//   inline constexpr json::Field<CurvePoint> kCurvePointFields[] = {
//       json::field<&CurvePoint::x>("x"),
//       json::field<&CurvePoint::y>("y"),
//       json::field<&CurvePoint::tension>("tension").defaulted(),
//   };
//   inline constexpr json::Record<CurvePoint> kCurvePoint{
//       "CurvePoint", kCurvePointFields, json::UnknownFields::skip};
//
//   json::Result<CurvePoint> p = json::read_record(kCurvePoint, std::move(value));
//
// A field's conversion comes from Decoder<member type> (read.hpp) unless a
// reader is named: json::field<&Edge::to, read_node_id>("to"). A reader is any
// function taking Value&& (or const Value&) and returning Result<X>. Nested
// records: json::field<&Rack::body, json::record_reader<kNodeGraph>>("body"),
// or specialise Decoder<R> to call read_record. A struct variant read from the
// rest of a tagged value uses a table with `variant = true` and the name
// "Base::Pulse", so that its texts read "struct variant Base::Pulse …".
//
// Catalogue defaults and aliases:
//   json::field<&Scale::factor>("factor").with_alias("gain").catalogue(&scale_factor_default)

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/value.hpp"

namespace kivel::json {

enum class Presence : std::uint8_t { required, fixed, catalogue, null_means_absent };
enum class UnknownFields : std::uint8_t { skip, refuse };
// Where the value came from; only the too-many text of the array form differs.
enum class Origin : std::uint8_t { value, buffered };

template <class T>
struct Field {
  std::string_view name;
  Status (*read)(T&, Value&&) = nullptr;
  Presence presence = Presence::required;
  void (*fill)(T&) = nullptr;
  std::string_view alias{};
  // For tables built at run time (one reader for many fields, such as the
  // leaf arguments of every op): these receive the field itself, and `slot`
  // says where the value goes. Used when `read` / `fill` are null.
  Status (*read_field)(T&, Value&&, const Field&) = nullptr;
  void (*fill_field)(T&, const Field&) = nullptr;
  std::size_t slot = 0;

  [[nodiscard]] constexpr Field defaulted() const {
    Field f = *this;
    f.presence = Presence::fixed;
    return f;
  }
  [[nodiscard]] constexpr Field optional() const {
    Field f = *this;
    f.presence = Presence::null_means_absent;
    return f;
  }
  [[nodiscard]] constexpr Field catalogue(void (*default_fn)(T&)) const {
    Field f = *this;
    f.presence = Presence::catalogue;
    f.fill = default_fn;
    return f;
  }
  [[nodiscard]] constexpr Field with_alias(std::string_view a) const {
    Field f = *this;
    f.alias = a;
    return f;
  }
};

template <class T>
struct Record {
  std::string_view name;
  std::span<const Field<T>> fields;
  UnknownFields unknown = UnknownFields::skip;
  // A struct variant of a tagged enumeration: name is "Enum::Variant".
  bool variant = false;
};

namespace detail {

template <class M>
struct member_pointer_traits;
template <class C, class X>
struct member_pointer_traits<X C::*> {
  using owner = C;
  using type = X;
};

struct NoReader {};

template <auto Member, auto Reader>
Status store_field(typename member_pointer_traits<decltype(Member)>::owner& out, Value&& v) {
  using X = typename member_pointer_traits<decltype(Member)>::type;
  if constexpr (std::is_same_v<std::remove_cvref_t<decltype(Reader)>, NoReader>) {
    auto r = Decoder<X>::from_value(std::move(v));
    if (!r) return std::unexpected(std::move(r.error()));
    out.*Member = std::move(*r);
  } else {
    auto r = Reader(std::move(v));
    if (!r) return std::unexpected(std::move(r.error()));
    out.*Member = std::move(*r);
  }
  return {};
}

std::string record_expecting(std::string_view name, bool variant);
Error unknown_record_field(std::string_view key, const std::vector<std::string_view>& names);

// Names and aliases in declaration order, each alias right after its field.
template <class T>
std::vector<std::string_view> accepted_names(std::span<const Field<T>> fields) {
  std::vector<std::string_view> names;
  names.reserve(fields.size() * 2);
  for (const auto& f : fields) {
    names.push_back(f.name);
    if (!f.alias.empty()) names.push_back(f.alias);
  }
  return names;
}

// Which fields were given; small records need no allocation.
class GivenSet {
public:
  explicit GivenSet(std::size_t n) : many_(n > 64 ? n : 0, false) {}
  bool test(std::size_t i) const { return many_.empty() ? ((bits_ >> i) & 1U) != 0 : static_cast<bool>(many_[i]); }
  void set(std::size_t i) {
    if (many_.empty()) {
      bits_ |= std::uint64_t{1} << i;
    } else {
      many_[i] = true;
    }
  }

private:
  std::uint64_t bits_ = 0;
  std::vector<bool> many_;
};

}  // namespace detail

// A field of T stored through the member pointer, converted by Decoder of the
// member's type or by Reader.
template <auto Member, auto Reader = detail::NoReader{}>
constexpr Field<typename detail::member_pointer_traits<decltype(Member)>::owner> field(std::string_view name) {
  return {name, &detail::store_field<Member, Reader>};
}

// A field with a hand-written store routine (several members from one value, ...).
template <class T>
constexpr Field<T> field_with(std::string_view name, Status (*read)(T&, Value&&)) {
  return {name, read};
}

namespace detail {

template <class T>
Status read_one(const Field<T>& f, T& out, Value&& v) {
  if (f.read != nullptr) return f.read(out, std::move(v));
  if (f.read_field != nullptr) return f.read_field(out, std::move(v), f);
  return fail("internal error: field `" + std::string(f.name) + "` has no reader");
}

template <class T>
void fill_one(const Field<T>& f, T& out) {
  if (f.fill != nullptr) {
    f.fill(out);
  } else if (f.fill_field != nullptr) {
    f.fill_field(out, f);
  }
}

}  // namespace detail

// A field of a table built at run time: one reader for many fields, told the
// field (its `slot`) on each call; fill_field, when given, supplies the default.
template <class T>
constexpr Field<T> slot_field(std::string_view name, std::size_t slot, Status (*read_field)(T&, Value&&, const Field<T>&),
                              void (*fill_field)(T&, const Field<T>&) = nullptr) {
  Field<T> f{name};
  f.read_field = read_field;
  f.slot = slot;
  if (fill_field != nullptr) {
    f.presence = Presence::catalogue;
    f.fill_field = fill_field;
  }
  return f;
}

// The field a member name stands for: its index in the table (exact bytes,
// name or alias), none for an unknown name the record skips, or the
// unknown-field error for one it refuses.
template <class T>
Result<std::optional<std::size_t>> match_field_name(const Record<T>& rec, std::string_view name) {
  const auto fields = rec.fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].name == name || (!fields[i].alias.empty() && fields[i].alias == name)) return std::optional(i);
  }
  if (rec.unknown == UnknownFields::refuse) {
    return std::unexpected(detail::unknown_record_field(name, detail::accepted_names(fields)));
  }
  return std::optional<std::size_t>();
}

template <class T>
Result<T> read_record_object(const Record<T>& rec, Object&& obj) {
  T out{};
  const auto fields = rec.fields;
  detail::GivenSet given(fields.size());
  for (Member& m : obj) {
    auto match = match_field_name(rec, m.key);
    if (!match) return std::unexpected(std::move(match.error()));
    if (!*match) continue;
    const std::size_t index = **match;
    const Field<T>& f = fields[index];
    if (given.test(index)) return std::unexpected(duplicate_field(f.name));
    given.set(index);
    if (f.presence == Presence::null_means_absent && m.value.is_null()) continue;
    if (auto st = detail::read_one(f, out, std::move(m.value)); !st) return std::unexpected(std::move(st.error()));
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (given.test(i)) continue;
    const Field<T>& f = fields[i];
    switch (f.presence) {
      case Presence::required: return std::unexpected(missing_field(f.name));
      case Presence::catalogue: detail::fill_one(f, out); break;
      case Presence::fixed:
      case Presence::null_means_absent: break;
    }
  }
  return out;
}

template <class T>
Result<T> read_record_array(const Record<T>& rec, Array&& arr, Origin origin = Origin::value) {
  T out{};
  const auto fields = rec.fields;
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const Field<T>& f = fields[k];
    if (k < arr.size()) {
      Value& e = arr[k];
      if (f.presence == Presence::null_means_absent && e.is_null()) continue;
      if (auto st = detail::read_one(f, out, std::move(e)); !st) return std::unexpected(std::move(st.error()));
      continue;
    }
    switch (f.presence) {
      case Presence::required:
        return std::unexpected(invalid_length(k, with_elements(detail::record_expecting(rec.name, rec.variant), fields.size())));
      case Presence::catalogue: detail::fill_one(f, out); break;
      case Presence::fixed:
      case Presence::null_means_absent: break;
    }
  }
  if (arr.size() > fields.size()) {
    if (origin == Origin::value && !rec.variant) return std::unexpected(invalid_length(arr.size(), "fewer elements in array"));
    return std::unexpected(invalid_length(arr.size(), elements_in_sequence(fields.size())));
  }
  return out;
}

// An object by the object form, an array by the array form, anything else is
// "invalid type: {kind}, expected struct {Record}".
template <class T>
Result<T> read_record(const Record<T>& rec, Value&& v, Origin origin = Origin::value) {
  if (Object* o = v.if_object()) return read_record_object(rec, std::move(*o));
  if (Array* a = v.if_array()) return read_record_array(rec, std::move(*a), origin);
  return std::unexpected(invalid_type(v, detail::record_expecting(rec.name, rec.variant)));
}

// The reader of one record table, usable as a field or element reader.
template <const auto& Table>
auto record_reader(Value&& v) {
  return read_record(Table, std::move(v));
}

// The same for a record met inside a buffered variant (too-many text "… in sequence").
template <const auto& Table>
auto buffered_record_reader(Value&& v) {
  return read_record(Table, std::move(v), Origin::buffered);
}

// The whole tool handoff: reads the arguments handed over in place, without a copy,
// and wraps a failure as "{tool}: invalid input — {message}".
template <class T>
std::expected<T, std::string> parse_tool_input(const Record<T>& rec, Value&& arguments, std::string_view tool) {
  auto r = read_record(rec, std::move(arguments));
  if (!r) return std::unexpected(invalid_input(tool, r.error()));
  return std::move(*r);
}

// The same from a copy, so the caller's arguments stay intact.
template <class T>
std::expected<T, std::string> parse_tool_input(const Record<T>& rec, const Value& arguments, std::string_view tool) {
  return parse_tool_input(rec, arguments.clone(), tool);
}

// The same for a record with a reader of its own (any function taking Value&&).
template <class T>
std::expected<T, std::string> parse_tool_input(Result<T> (*reader)(Value&&), Value&& arguments, std::string_view tool) {
  auto r = reader(std::move(arguments));
  if (!r) return std::unexpected(invalid_input(tool, r.error()));
  return std::move(*r);
}

// The same from a copy for a record with a reader of its own.
template <class T>
std::expected<T, std::string> parse_tool_input(Result<T> (*reader)(Value&&), const Value& arguments,
                                               std::string_view tool) {
  return parse_tool_input(reader, arguments.clone(), tool);
}

}  // namespace kivel::json
