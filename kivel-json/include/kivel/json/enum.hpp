#pragma once
// Table-driven enumeration reading, in the three JSON forms of the system.
//
// Externally tagged ("string or map"): a variant without data is a string
// naming it, or an object with one member whose key names it and whose value
// is null; a data variant is an object with one member, key the name, value
// the data. An object with no member or several is "invalid value: map,
// expected map with a single key"; any other value "invalid type: {kind},
// expected string or map"; an unknown name "unknown variant `{name}`, expected
// {list}".
//
// Internally tagged: an object whose tag member (`op`, `kind`, `type`, `mode`)
// names the variant beside its fields, or an array whose first element is the
// name and the rest the fields in order. The tag is checked during the member
// walk, before any field; the rest (object without the tag, or the elements
// after it) is then read as the variant, usually by read_record with a
// `variant = true` table and Origin::buffered.
//
// Untagged: the forms are tried in order on one borrowed value; the first that
// reads wins; when none does, "data did not match any variant of untagged enum
// {Name}", and no detail of the failed forms.
//
// Example (an enum table and its readers):
//
//   inline constexpr std::string_view kOversampleNames[] = {"off", "x2", "x4"};
//   // "x2" or {"x2": null} give 1; "x3" gives
//   // "unknown variant `x3`, expected one of `off`, `x2`, `x4`".
//   json::Result<std::size_t> i = json::read_unit_enum(kOversampleNames, std::move(v));
//
//   inline constexpr std::string_view kTargetCurveNames[] = {"linear", "log", "exp", "stages"};
//   inline constexpr json::TaggedEnum kTargetCurve{"TargetCurve", "type", kTargetCurveNames};
//   auto t = json::read_tagged_enum(kTargetCurve, std::move(v));
//   if (!t) return std::unexpected(t.error());
//   switch (t->index) {
//     case 0: if (auto st = json::read_tagged_unit_rest(t->rest); !st) ...; return Linear{};
//     case 2: return json::read_record(kExpVariant, std::move(t->rest), json::Origin::buffered);
//   }
//
//   // Untagged: each form borrows the value.
//   json::Result<Sweep> s = json::read_untagged<Sweep>("Sweep", v, {&sweep_fixed, &sweep_keyed});

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "kivel/json/error.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/value.hpp"

namespace kivel::json {

using Names = std::span<const std::string_view>;

// Exact, case-sensitive match of a variant name; unknown names give the
// unknown-variant error listing every name in table order.
Result<std::size_t> match_variant(Names names, std::string_view name);

struct ExternalVariant {
  std::size_t index = 0;
  // Absent when the name stood alone as a string.
  std::optional<Value> content;
};

// Externally tagged form from a JSON value (or a buffered one: same shapes).
Result<ExternalVariant> read_external_enum(Names names, Value&& v);
Result<ExternalVariant> read_external_enum_buffered(Names names, Value&& v);

// The content of a variant without data: absent or null; read from a buffered
// value an empty map is accepted too. Else "invalid type: {kind}, expected unit".
Status expect_unit_content(const std::optional<Value>& content, Origin origin = Origin::value);

// A name enumeration whole: the variant index, or the first error.
Result<std::size_t> read_unit_enum(Names names, Value&& v, Origin origin = Origin::value);

// The data of a struct variant: an object ("invalid type: unit variant, expected
// struct variant" when absent, "invalid type: {kind}, expected struct variant"
// for another kind).
Result<Object> struct_variant_content(std::optional<Value>&& content);
// The data of a newtype variant ("invalid type: unit variant, expected newtype variant").
Result<Value> newtype_variant_content(std::optional<Value>&& content);

struct TaggedEnum {
  std::string_view name;  // "MidiStimulus": texts read "internally tagged enum MidiStimulus"
  std::string_view tag;   // "kind", "type", "op", "mode"
  Names names;
};

struct Tagged {
  std::size_t index = 0;
  // An object of the members other than the tag, or an array of the elements
  // after the name.
  Value rest;
};

// Internally tagged form from a JSON value, which it consumes. The tag must be a
// string ("invalid type: {kind}, expected variant identifier"), unless
// accept_index is set: then an unsigned integer i selects variant i, and
// i >= n is "invalid value: integer `i`, expected variant index 0 <= i < n".
Result<Tagged> read_tagged_enum(const TaggedEnum& e, Value&& v, bool accept_index = false);
// The same on a borrowed value, so that an untagged reader can try another form
// afterwards; the rest is a copy. Indices are accepted.
Result<Tagged> read_tagged_enum_buffered(const TaggedEnum& e, const Value& v);
// The rest of a variant without fields: a map is dropped unread; a list must be
// empty ("invalid length {n}, expected 0 elements in sequence").
Status read_tagged_unit_rest(const Value& rest);

// Tries each form on the same borrowed value; the first success wins.
template <class T>
Result<T> read_untagged(std::string_view name, const Value& v, std::initializer_list<Result<T> (*)(const Value&)> forms) {
  for (auto form : forms) {
    if (form == nullptr) continue;
    auto r = form(v);
    if (r) return r;
  }
  return std::unexpected(untagged_mismatch(name));
}

// The number form of the untagged enumerations: any number as a 64-bit float.
Result<double> untagged_number(const Value& v);

}  // namespace kivel::json
