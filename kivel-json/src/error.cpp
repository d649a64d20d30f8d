/*
 * Builds the wording of the errors raised while reading values. One group of helpers renders
 * pieces, such as the value that was found, a list of allowed names or an element count, and the
 * builders join them into a full message. Text taken from the input goes through the echo
 * functions, which escape it and cut it when long, while expected names are inserted as given.
 */
#include "kivel/json/error.hpp"

#include "kivel/json/echo.hpp"
#include "kivel/json/write.hpp"

namespace kivel::json {

// Scalars and strings show their content, but arrays and objects give only their kind, so a large
// one does not swell the message.
std::string describe(const Value& v) {
  std::string s;
  switch (v.kind()) {
    case Kind::null: return "null";
    case Kind::boolean: return *v.if_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::uint:
      s = "integer `";
      append_u64(s, *v.if_uint());
      s.push_back('`');
      return s;
    case Kind::int_:
      s = "integer `";
      append_i64(s, *v.if_int());
      s.push_back('`');
      return s;
    case Kind::float_:
      s = "floating point `";
      append_f64(s, *v.if_float());
      s.push_back('`');
      return s;
    case Kind::string: return "string " + debug_quote(*v.if_string());
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return "null";
}

// One name gives `a`, two give `a` or `b`, and three give one of `a`, `b`, `c`. An empty list
// gives an empty string, so unknown_field and unknown_variant word that case themselves.
std::string name_list(std::span<const std::string_view> names) {
  std::string s;
  if (names.empty()) return s;
  if (names.size() == 1) {
    s.push_back('`');
    s.append(names[0]);
    s.push_back('`');
    return s;
  }
  if (names.size() == 2) {
    s.push_back('`');
    s.append(names[0]);
    s += "` or `";
    s.append(names[1]);
    s.push_back('`');
    return s;
  }
  s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += ", ";
    s.push_back('`');
    s.append(names[i]);
    s.push_back('`');
  }
  return s;
}

// Takes ready-made text for cases with no Value to describe, such as a variant that came without
// content.
Error invalid_type_text(std::string_view found, std::string_view expecting) {
  std::string s = "invalid type: ";
  s.append(found);
  s += ", expected ";
  s.append(expecting);
  return Error(std::move(s));
}

Error invalid_type(const Value& found, std::string_view expecting) { return invalid_type_text(describe(found), expecting); }

Error invalid_value_text(std::string_view found, std::string_view expecting) {
  std::string s = "invalid value: ";
  s.append(found);
  s += ", expected ";
  s.append(expecting);
  return Error(std::move(s));
}

// Differs from invalid_type only in wording: the kind of value is acceptable but its content is
// not, as with a variant index out of range.
Error invalid_value(const Value& found, std::string_view expecting) { return invalid_value_text(describe(found), expecting); }

Error invalid_length(std::size_t n, std::string_view expecting) {
  std::string s = "invalid length ";
  append_u64(s, n);
  s += ", expected ";
  s.append(expecting);
  return Error(std::move(s));
}

// The name is inserted unescaped, so it should be a declared field name and not input text.
Error missing_field(std::string_view field) { return Error("missing field `" + std::string(field) + "`"); }

Error duplicate_field(std::string_view field) { return Error("duplicate field `" + std::string(field) + "`"); }

// The key comes from the input and is echoed; the expected names are not. An empty list gets its
// own ending, since name_list would leave nothing after "expected".
Error unknown_field(std::string_view key, std::span<const std::string_view> expected) {
  std::string s = "unknown field `" + echo(key) + "`, ";
  if (expected.empty()) {
    s += "there are no fields";
  } else {
    s += "expected ";
    s += name_list(expected);
  }
  return Error(std::move(s));
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string s = "unknown variant `" + echo(name) + "`, ";
  if (expected.empty()) {
    s += "there are no variants";
  } else {
    s += "expected ";
    s += name_list(expected);
  }
  return Error(std::move(s));
}

Error untagged_mismatch(std::string_view enum_name) {
  return Error("data did not match any variant of untagged enum " + std::string(enum_name));
}

// Only 1 takes the singular, so zero reads "0 elements in sequence".
std::string elements_in_sequence(std::size_t n) {
  if (n == 1) return "1 element in sequence";
  std::string s;
  append_u64(s, n);
  s += " elements in sequence";
  return s;
}

// The prefix "tuple" with 2 gives "tuple with 2 elements".
std::string with_elements(std::string_view prefix, std::size_t k) {
  std::string s(prefix);
  s += " with ";
  append_u64(s, k);
  s += k == 1 ? " element" : " elements";
  return s;
}

// Puts the tool's name in front of the finished message, without altering the error.
std::string invalid_input(std::string_view tool, const Error& e) {
  std::string s(tool);
  s += ": invalid input \u2014 ";
  s += e.message();
  return s;
}

}  // namespace kivel::json
