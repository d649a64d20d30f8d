/*
 * Turns a Value into plain C++ types, returning either the result or an error that names the
 * expected type. A value of the wrong kind gives invalid_type, while a number of the right kind
 * that does not fit the target gives invalid_value. The integer readers share one range-checking
 * template, and the optional readers accept null first and then apply the same type rule as their
 * plain counterparts.
 */
#include "kivel/json/read.hpp"

#include <cmath>
#include <limits>

namespace kivel::json {

namespace {

// Integers by kind: a float, even a whole one, is the wrong type; an integer
// outside [lo, hi] is the wrong value.
template <class T>
Result<T> integer_from_value(const Value& v, std::string_view name) {
  // The limit is widened to 64 bits so that the comparison comes before any narrowing. For u8 it
  // is 255: a stored 255 is cast, and 256 is an invalid value rather than a wrapped 0.
  constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
  if (const auto* u = v.if_uint()) {
    if (*u > hi) return std::unexpected(invalid_value(v, name));
    return static_cast<T>(*u);
  }
  if (const auto* i = v.if_int()) {
    if constexpr (std::is_signed_v<T>) {
      // The signed kind is held against the lower bound, so for i32 a stored -2147483649 is an
      // invalid value.
      if (*i < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return std::unexpected(invalid_value(v, name));
      return static_cast<T>(*i);
    } else {
      // An unsigned target refuses the signed kind whatever number it holds.
      return std::unexpected(invalid_value(v, name));
    }
  }
  return std::unexpected(invalid_type(v, name));
}

}  // namespace

Result<std::string> string_from_value(Value&& v) {
  // The text is moved out, which leaves the caller's Value holding a string of unspecified
  // content.
  if (std::string* s = v.if_string()) return std::move(*s);
  return std::unexpected(invalid_type(v, "a string"));
}

Result<std::string> string_from_value(const Value& v) {
  if (const std::string* s = v.if_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

Result<bool> bool_from_value(const Value& v) {
  if (const bool* b = v.if_bool()) return *b;
  return std::unexpected(invalid_type(v, "a boolean"));
}

Result<double> f64_from_value(const Value& v) {
  // Integer kinds pass too, and those beyond 2^53 may be rounded by the conversion.
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
  return v.as_f64();
}

Result<float> f32_from_value(const Value& v) {
  if (!v.is_number()) return std::unexpected(invalid_type(v, "f32"));
  const auto f = static_cast<float>(v.as_f64());
  // A finite double can be too large for a float: 1e39 becomes infinite here and is refused.
  if (!std::isfinite(f)) return std::unexpected(invalid_value(v, "f32"));
  return f;
}

Result<std::uint8_t> u8_from_value(const Value& v) { return integer_from_value<std::uint8_t>(v, "u8"); }
Result<std::uint32_t> u32_from_value(const Value& v) { return integer_from_value<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> usize_from_value(const Value& v) { return integer_from_value<std::uint64_t>(v, "usize"); }
Result<std::uint64_t> u64_from_value(const Value& v) { return integer_from_value<std::uint64_t>(v, "u64"); }
Result<std::int32_t> i32_from_value(const Value& v) { return integer_from_value<std::int32_t>(v, "i32"); }
Result<std::int64_t> i64_from_value(const Value& v) { return integer_from_value<std::int64_t>(v, "i64"); }

Result<std::optional<std::string>> option_string_from_value(Value&& v) {
  // Null is a success that holds an empty optional, not a type error.
  if (v.is_null()) return std::optional<std::string>{};
  if (std::string* s = v.if_string()) return std::optional<std::string>(std::move(*s));
  return std::unexpected(invalid_type(v, "a string"));
}

Result<std::optional<bool>> option_bool_from_value(const Value& v) {
  if (v.is_null()) return std::optional<bool>{};
  auto r = bool_from_value(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<bool>(*r);
}

Result<std::optional<double>> option_f64_from_value(const Value& v) {
  if (v.is_null()) return std::optional<double>{};
  auto r = f64_from_value(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<double>(*r);
}

Result<std::string> json_value_into_string(Value&& v) { return string_from_value(std::move(v)); }

}  // namespace kivel::json
