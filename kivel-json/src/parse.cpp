#include "kivel/json/parse.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "node_arena.hpp"
#include "powers_of_five.hpp"
#include "utf8.hpp"

namespace kivel::json {

std::string_view parse_error_text(ParseErrorCode code) noexcept {
  switch (code) {
    case ParseErrorCode::eof_while_parsing_list: return "EOF while parsing a list";
    case ParseErrorCode::eof_while_parsing_object: return "EOF while parsing an object";
    case ParseErrorCode::eof_while_parsing_string: return "EOF while parsing a string";
    case ParseErrorCode::eof_while_parsing_value: return "EOF while parsing a value";
    case ParseErrorCode::expected_colon: return "expected `:`";
    case ParseErrorCode::expected_list_comma_or_end: return "expected `,` or `]`";
    case ParseErrorCode::expected_object_comma_or_end: return "expected `,` or `}`";
    case ParseErrorCode::expected_some_ident: return "expected ident";
    case ParseErrorCode::expected_some_value: return "expected value";
    case ParseErrorCode::key_must_be_a_string: return "key must be a string";
    case ParseErrorCode::invalid_escape: return "invalid escape";
    case ParseErrorCode::invalid_number: return "invalid number";
    case ParseErrorCode::number_out_of_range: return "number out of range";
    case ParseErrorCode::invalid_unicode_code_point: return "invalid unicode code point";
    case ParseErrorCode::control_character_while_parsing_string:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case ParseErrorCode::lone_leading_surrogate_in_hex_escape: return "lone leading surrogate in hex escape";
    case ParseErrorCode::unexpected_end_of_hex_escape: return "unexpected end of hex escape";
    case ParseErrorCode::trailing_comma: return "trailing comma";
    case ParseErrorCode::trailing_characters: return "trailing characters";
    case ParseErrorCode::recursion_limit_exceeded: return "recursion limit exceeded";
    case ParseErrorCode::document_too_large: return "document too large";
    case ParseErrorCode::too_many_values: return "too many values";
  }
  return "invalid JSON";
}

std::string ParseError::message() const {
  std::string s(parse_error_text(code));
  s += " at line ";
  append_u64(s, line);
  s += " column ";
  append_u64(s, column);
  return s;
}

namespace {

enum CharClass : std::uint8_t { kPlain = 0, kQuote, kBackslash, kControl, kHigh };

constexpr auto kStringClass = [] {
  struct Table {
    std::uint8_t c[256];
  } t{};
  for (int i = 0; i < 0x20; ++i) t.c[i] = kControl;
  for (int i = 0x80; i < 0x100; ++i) t.c[i] = kHigh;
  t.c['"'] = kQuote;
  t.c['\\'] = kBackslash;
  return t;
}();

// True when none of the eight bytes is a quote, a backslash, a control character or a
// non-ASCII byte: such a word can be skipped inside a string without a look at each byte.
inline bool plain_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  // A byte below n sets its high bit in (x - n·ones) & ~x, for n up to 0x80.
  const auto any_below = [](std::uint64_t x, std::uint64_t n) { return (x - kOnes * n) & ~x & kHighs; };
  const std::uint64_t special = any_below(w ^ (kOnes * '"'), 1) | any_below(w ^ (kOnes * '\\'), 1) |
                                any_below(w, 0x20) | (w & kHighs);
  return special == 0;
}

// The powers of ten a double holds exactly.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

inline bool is_blank(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when all eight bytes of a little-endian word are ASCII digits: each byte's high nibble
// is 3, before and after adding 6 (which carries out of it from ':' on).
inline bool eight_digits(std::uint64_t w) {
  constexpr std::uint64_t kHigh = 0xF0F0F0F0F0F0F0F0ULL;
  return ((w & kHigh) | (((w + 0x0606060606060606ULL) & kHigh) >> 4)) == 0x3333333333333333ULL;
}

// The value of eight ASCII digits, the first in the lowest byte: pairs, then quads, then the
// two quads, each step one multiplication.
inline std::uint32_t eight_digit_value(std::uint64_t w) {
  constexpr std::uint64_t kMask = 0x000000FF000000FFULL;
  constexpr std::uint64_t kPairsToQuads = 100 + (1000000ULL << 32);
  constexpr std::uint64_t kQuadsToEight = 1 + (10000ULL << 32);
  w -= 0x3030303030303030ULL;
  w = w * 10 + (w >> 8);
  w = (((w & kMask) * kPairsToQuads) + (((w >> 16) & kMask) * kQuadsToEight)) >> 32;
  return static_cast<std::uint32_t>(w);
}

__extension__ typedef unsigned __int128 Uint128;

struct Product128 {
  std::uint64_t hi;
  std::uint64_t lo;
};

inline Product128 multiply_full(std::uint64_t a, std::uint64_t b) {
  const Uint128 p = static_cast<Uint128>(a) * b;
  return {static_cast<std::uint64_t>(p >> 64), static_cast<std::uint64_t>(p)};
}

// w·10^q as the nearest double, for a w of at most nineteen digits: the product of w, shifted
// to its top bit, with the 128-bit power of five gives the significand and its rounding bit.
// False where the product lies too near a rounding boundary to decide, or where the result is
// subnormal or beyond the range, so that the exact reader settles it.
bool decimal_to_double(std::uint64_t w, long q, double& out) {
  if (w == 0) {
    out = 0.0;
    return true;
  }
  if (q < detail::kSmallestPowerOfFive || q > detail::kLargestPowerOfFive) return false;
  const int lz = std::countl_zero(w);
  w <<= lz;
  const std::size_t index = 2 * static_cast<std::size_t>(q - detail::kSmallestPowerOfFive);
  auto [hi, lo] = multiply_full(w, detail::kPowersOfFive128[index]);
  // Nine bits below the 55 that count: all ones may carry, so the power's low word joins in.
  constexpr std::uint64_t kBelowPrecision = 0x1FF;
  if ((hi & kBelowPrecision) == kBelowPrecision) {
    const std::uint64_t second_hi = multiply_full(w, detail::kPowersOfFive128[index + 1]).hi;
    lo += second_hi;
    if (second_hi > lo) ++hi;
    if (lo == UINT64_MAX) return false;
  }
  const int upper_bit = static_cast<int>(hi >> 63);
  const int shift = upper_bit + 9;
  std::uint64_t mantissa = hi >> shift;
  // floor(q·log2(10)) + 63, less the shift to the top bit, biased.
  long power2 = ((152170 + 65536) * q >> 16) + 63 + upper_bit - lz + 1023;
  if (power2 <= 0) return false;
  // A product exactly between two doubles rounds to the even one; only these powers can
  // make one from a short significand.
  if (lo <= 1 && q >= -4 && q <= 23 && (mantissa & 3) == 1 && (mantissa << shift) == hi) mantissa &= ~std::uint64_t{1};
  mantissa += mantissa & 1;
  mantissa >>= 1;
  if (mantissa >= (std::uint64_t{2} << 52)) {
    mantissa = std::uint64_t{1} << 52;
    ++power2;
  }
  mantissa &= ~(std::uint64_t{1} << 52);
  if (power2 >= 0x7FF) return false;
  out = std::bit_cast<double>(mantissa | (static_cast<std::uint64_t>(power2) << 52));
  return true;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void detail::append_utf8(std::string& s, char32_t c) {
  if (c < 0x80) {
    s.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (c >> 6)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (c >> 12)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (c >> 18)));
    s.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

struct detail::ObjectAccess {
  // Members already in key order, each key once.
  static Object adopt(Members&& members) {
    Object o;
    o.members_ = std::move(members);
    return o;
  }
};

namespace {

class Parser {
public:
  Parser(std::string_view text, const ParseLimits& limits)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

  std::expected<Value, ParseError> run() {
    if (static_cast<std::size_t>(end_ - begin_) > limits_.max_bytes) {
      return std::unexpected(ParseError{ParseErrorCode::document_too_large, 1, 0});
    }
    detail::NodeArenaScope arena(expected_node_bytes());
    skip_blanks();
    if (p_ == end_) return fail_at(ParseErrorCode::eof_while_parsing_value, p_, true);
    if (!parse_value()) return std::unexpected(error_);
    skip_blanks();
    if (p_ != end_) return fail_at(ParseErrorCode::trailing_characters, p_);
    return take_last();
  }

  std::expected<OuterDocument, ParseError> run_outer() {
    if (static_cast<std::size_t>(end_ - begin_) > limits_.max_bytes) {
      return std::unexpected(ParseError{ParseErrorCode::document_too_large, 1, 0});
    }
    detail::NodeArenaScope arena(expected_node_bytes());
    OuterDocument doc;
    skip_blanks();
    if (p_ == end_) return fail_at(ParseErrorCode::eof_while_parsing_value, p_, true);
    if (!count_value()) return std::unexpected(error_);
    if (*p_ == '{') {
      if (!read_outer_object(doc)) return std::unexpected(error_);
    } else if (*p_ == '[') {
      if (!read_outer_array(doc)) return std::unexpected(error_);
    } else {
      --value_count_;
      if (!parse_value()) return std::unexpected(error_);
      doc.scalar = take_last();
      doc.kind = doc.scalar.kind();
    }
    doc.end = static_cast<std::size_t>(p_ - begin_);
    skip_blanks();
    if (p_ != end_) return fail_at(ParseErrorCode::trailing_characters, p_);
    return doc;
  }

private:
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

  // A document written by this system holds about three bytes of array and object storage per
  // byte of text; one that needs more takes further chunks.
  std::size_t expected_node_bytes() const { return static_cast<std::size_t>(end_ - begin_) * 4; }

  Value take_last() {
    Value v(std::move(values_.back()));
    values_.pop_back();
    return v;
  }

  bool read_outer_object(OuterDocument& doc) {
    doc.kind = Kind::object;
    if (!open_container()) return false;
    skip_blanks();
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return set_error(ParseErrorCode::key_must_be_a_string, p_);
        OuterItem item;
        if (!parse_string(item.key)) return false;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ != ':') return set_error(ParseErrorCode::expected_colon, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
        if (!parse_value()) return false;
        item.value = take_last();
        item.end = offset();
        doc.items.push_back(std::move(item));
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ == '}') break;
        if (*p_ != ',') return set_error(ParseErrorCode::expected_object_comma_or_end, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ == '}') return set_error(ParseErrorCode::trailing_comma, p_);
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  bool read_outer_array(OuterDocument& doc) {
    doc.kind = Kind::array;
    if (!open_container()) return false;
    skip_blanks();
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_list, p_);
    if (*p_ != ']') {
      for (;;) {
        OuterItem item;
        if (!parse_value()) return false;
        item.value = take_last();
        item.end = offset();
        doc.items.push_back(std::move(item));
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_list, p_);
        if (*p_ == ']') break;
        if (*p_ != ',') return set_error(ParseErrorCode::expected_list_comma_or_end, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
        if (*p_ == ']') return set_error(ParseErrorCode::trailing_comma, p_);
      }
    }
    ++p_;
    --depth_;
    return true;
  }

  // Errors at a character name the column just past it; errors at the end of
  // the text name the column of the end.
  std::unexpected<ParseError> fail_at(ParseErrorCode code, const char* where, bool at_end = false) {
    error_.code = code;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < where; ++q) {
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    }
    error_.line = line;
    error_.column = static_cast<std::size_t>(where - line_start) + (at_end || where >= end_ ? 0 : 1);
    return std::unexpected(error_);
  }

  bool set_error(ParseErrorCode code, const char* where) {
    fail_at(code, where);
    return false;
  }

  void skip_blanks() {
    while (p_ < end_ && is_blank(*p_)) ++p_;
  }

  bool count_value() {
    if (++value_count_ > limits_.max_values) return set_error(ParseErrorCode::too_many_values, p_);
    return true;
  }

  // Reads one value onto the stack of finished values.
  bool parse_value() {
    // The caller has skipped blanks and checked for the end.
    if (!count_value()) return false;
    switch (*p_) {
      case '"': return parse_string(*values_.emplace_back(std::string()).if_string());
      case '[': return parse_array();
      case '{': return parse_object();
      case 't': return parse_word("true", Value(true));
      case 'f': return parse_word("false", Value(false));
      case 'n': return parse_word("null", Value());
      case '-':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return parse_number();
      default: return set_error(ParseErrorCode::expected_some_value, p_);
    }
  }

  bool parse_word(std::string_view word, Value v) {
    if (static_cast<std::size_t>(end_ - p_) >= word.size() && std::memcmp(p_, word.data(), word.size()) == 0) {
      p_ += word.size();
      values_.push_back(std::move(v));
      return true;
    }
    for (char c : word) {
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
      if (*p_ != c) return set_error(ParseErrorCode::expected_some_ident, p_);
      ++p_;
    }
    return set_error(ParseErrorCode::expected_some_ident, p_);
  }

  // Sets `mag` to the digits from `q` on (wrapping past nineteen) and returns where they stop.
  const char* read_digits(const char* q, std::uint64_t& mag) const {
    if constexpr (std::endian::native == std::endian::little) {
      while (end_ - q >= 8) {
        std::uint64_t w = 0;
        std::memcpy(&w, q, 8);
        if (!eight_digits(w)) break;
        mag = mag * 100000000 + eight_digit_value(w);
        q += 8;
      }
    }
    while (q < end_ && is_digit(*q)) {
      mag = mag * 10 + static_cast<std::uint64_t>(*q - '0');
      ++q;
    }
    return q;
  }

  // The common shapes in one pass: at most nineteen digits, an exponent of at most four. Any
  // other number, and every malformed one, is read again by the checked reader below, which
  // names the error.
  bool parse_number() {
    const char* q = p_;
    const bool negative = *q == '-';
    q += negative ? 1 : 0;
    const char* digits_start = q;
    std::uint64_t mag = 0;
    if (q < end_ && *q == '0') {
      ++q;
      if (q < end_ && is_digit(*q)) return parse_number_checked();
    } else {
      q = read_digits(q, mag);
      if (q == digits_start) return parse_number_checked();
    }
    std::size_t digits = static_cast<std::size_t>(q - digits_start);
    bool is_float = false;
    long exponent = 0;
    if (q < end_ && *q == '.') {
      const char* fraction = ++q;
      q = read_digits(q, mag);
      if (q == fraction) return parse_number_checked();
      exponent = -static_cast<long>(q - fraction);
      digits += static_cast<std::size_t>(q - fraction);
      is_float = true;
    }
    if (digits > 19) return parse_number_checked();
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool exponent_negative = false;
      if (q < end_ && (*q == '+' || *q == '-')) exponent_negative = *q++ == '-';
      long written = 0;
      const char* exponent_start = q;
      while (q < end_ && is_digit(*q) && q - exponent_start < 4) written = written * 10 + (*q++ - '0');
      if (q == exponent_start || (q < end_ && is_digit(*q))) return parse_number_checked();
      exponent += exponent_negative ? -written : written;
      is_float = true;
    }
    const char* start = p_;
    p_ = q;
    return finish_number(start, negative, mag, false, is_float, exponent);
  }

  bool parse_number_checked() {
    const char* start = p_;
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
      if (!is_digit(*p_)) return set_error(ParseErrorCode::invalid_number, p_);
    }
    std::uint64_t mag = 0;
    bool overflow = false;
    // Nineteen digits always fit in 64 bits: only later ones are checked.
    std::size_t digits = 0;
    if (*p_ == '0') {
      ++p_;
      if (p_ < end_ && is_digit(*p_)) return set_error(ParseErrorCode::invalid_number, p_);
    } else {
      while (p_ < end_ && is_digit(*p_)) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (++digits > 19 && mag > (UINT64_MAX - d) / 10) overflow = true;
        mag = mag * 10 + d;
        ++p_;
      }
    }
    // The fraction's digits go on into `mag`, so that a short float is read in this one pass.
    bool is_float = false;
    long exponent = 0;
    if (p_ < end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
      if (!is_digit(*p_)) return set_error(ParseErrorCode::invalid_number, p_);
      while (p_ < end_ && is_digit(*p_)) {
        const auto d = static_cast<std::uint64_t>(*p_ - '0');
        if (++digits > 19 && mag > (UINT64_MAX - d) / 10) overflow = true;
        mag = mag * 10 + d;
        --exponent;
        ++p_;
      }
      is_float = true;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      bool exponent_negative = false;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) exponent_negative = *p_++ == '-';
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
      if (!is_digit(*p_)) return set_error(ParseErrorCode::invalid_number, p_);
      long written = 0;
      while (p_ < end_ && is_digit(*p_)) {
        if (written < 1000000) written = written * 10 + (*p_ - '0');
        ++p_;
      }
      exponent += exponent_negative ? -written : written;
      is_float = true;
    }
    return finish_number(start, negative, mag, overflow, is_float, exponent);
  }

  // The number from `start` to p_, its digits already gathered into `mag` (unless they
  // overflowed) with the power of ten `exponent`.
  bool finish_number(const char* start, bool negative, std::uint64_t mag, bool overflow, bool is_float,
                     long exponent) {
    // Clinger's fast path: a significand of at most 53 bits and a power of ten that a double
    // holds exactly make one correctly rounded multiplication or division, the same double
    // that from_chars gives.
    if (is_float && !overflow && mag <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      double d = static_cast<double>(mag);
      d = exponent < 0 ? d / kExactPowersOfTen[-exponent] : d * kExactPowersOfTen[exponent];
      values_.emplace_back(negative ? -d : d);
      return true;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        values_.emplace_back(mag);
        return true;
      }
      // -0 has no integer form of its own: it is the float negative zero, so
      // that a reader expecting an unsigned integer refuses it.
      if (mag == 0) {
        values_.emplace_back(-0.0);
        return true;
      }
      if (mag <= (std::uint64_t{1} << 63)) {
        values_.emplace_back(static_cast<std::int64_t>(0 - mag));
        return true;
      }
    }
    double d = 0.0;
    if (is_float && !overflow && decimal_to_double(mag, exponent, d)) {
      values_.emplace_back(negative ? -d : d);
      return true;
    }
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is refused; a value too small for a float reads as zero.
      if (!tiny_magnitude(start, p_)) return set_error(ParseErrorCode::number_out_of_range, p_ - 1);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return set_error(ParseErrorCode::invalid_number, start);
    }
    if (!std::isfinite(d)) return set_error(ParseErrorCode::number_out_of_range, p_ - 1);
    values_.emplace_back(d);
    return true;
  }

  // True when the number's leading digit stands below the units place:
  // from_chars reports overflow and underflow alike as out of range.
  static bool tiny_magnitude(const char* s, const char* e) {
    const char* q = s;
    if (*q == '-') ++q;
    long int_digits = 0;
    const char* m = q;
    while (m < e && is_digit(*m)) {
      ++int_digits;
      ++m;
    }
    long power = 0;
    bool found = false;
    for (long i = 0; i < int_digits; ++i) {
      if (q[i] != '0') {
        power = int_digits - 1 - i;
        found = true;
        break;
      }
    }
    if (m < e && *m == '.') {
      ++m;
      for (long j = 0; m < e && is_digit(*m); ++m, ++j) {
        if (!found && *m != '0') {
          power = -(j + 1);
          found = true;
        }
      }
    }
    if (!found) return true;
    long exp = 0;
    if (m < e && (*m == 'e' || *m == 'E')) {
      ++m;
      bool neg = false;
      if (m < e && (*m == '+' || *m == '-')) neg = *m++ == '-';
      for (; m < e; ++m) {
        if (exp < 1000000) exp = exp * 10 + (*m - '0');
      }
      if (neg) exp = -exp;
    }
    return power + exp < 0;
  }

  bool parse_hex4(char32_t& out) {
    if (end_ - p_ < 4) {
      // Too few characters left for the escape.
      for (const char* q = p_; q < end_; ++q) {
        if (hex_digit(*q) < 0) return set_error(ParseErrorCode::invalid_escape, q);
      }
      return set_error(ParseErrorCode::eof_while_parsing_string, end_);
    }
    char32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = hex_digit(p_[i]);
      if (h < 0) return set_error(ParseErrorCode::invalid_escape, p_ + i);
      v = (v << 4) | static_cast<char32_t>(h);
    }
    p_ += 4;
    out = v;
    return true;
  }

  bool parse_escape(std::string& s) {
    // p_ is just past the backslash.
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_string, p_);
    const char c = *p_++;
    switch (c) {
      case '"': s.push_back('"'); return true;
      case '\\': s.push_back('\\'); return true;
      case '/': s.push_back('/'); return true;
      case 'b': s.push_back('\b'); return true;
      case 'f': s.push_back('\f'); return true;
      case 'n': s.push_back('\n'); return true;
      case 'r': s.push_back('\r'); return true;
      case 't': s.push_back('\t'); return true;
      case 'u': break;
      default: return set_error(ParseErrorCode::invalid_escape, p_ - 1);
    }
    char32_t cp = 0;
    if (!parse_hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return set_error(ParseErrorCode::lone_leading_surrogate_in_hex_escape, p_ - 1);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_string, p_);
      if (p_[0] != '\\') return set_error(ParseErrorCode::unexpected_end_of_hex_escape, p_);
      // A backslash that ends the text leaves the string unterminated.
      if (end_ - p_ < 2) return set_error(ParseErrorCode::eof_while_parsing_string, end_);
      if (p_[1] != 'u') return set_error(ParseErrorCode::unexpected_end_of_hex_escape, p_);
      p_ += 2;
      char32_t lo = 0;
      if (!parse_hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return set_error(ParseErrorCode::lone_leading_surrogate_in_hex_escape, p_ - 1);
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    detail::append_utf8(s, cp);
    return true;
  }

  // Moves p_ over whole blocks of plain string bytes; the byte loop finds the exact stop.
  void skip_plain_words() {
#if defined(__SSE2__)
    // Sixteen at a time. A signed compare below 0x20 also catches every non-ASCII byte.
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      const __m128i special =
          _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), _mm_cmplt_epi8(v, space));
      const int mask = _mm_movemask_epi8(special);
      if (mask != 0) {
        p_ += __builtin_ctz(static_cast<unsigned>(mask));
        return;
      }
      p_ += 16;
    }
#endif
    while (end_ - p_ >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p_, 8);
      if (!plain_word(word)) return;
      p_ += 8;
    }
  }

  // p_ is at the opening quote.
  bool parse_string(std::string& s) {
    ++p_;
    const char* run = p_;
    for (;;) {
      skip_plain_words();
      while (p_ < end_ && kStringClass.c[static_cast<unsigned char>(*p_)] == kPlain) ++p_;
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_string, p_);
      switch (kStringClass.c[static_cast<unsigned char>(*p_)]) {
        case kQuote:
          s.append(run, p_);
          ++p_;
          return true;
        case kBackslash:
          s.append(run, p_);
          ++p_;
          if (!parse_escape(s)) return false;
          run = p_;
          break;
        case kControl: return set_error(ParseErrorCode::control_character_while_parsing_string, p_);
        default: {
          const Utf8Char c = decode_utf8(std::string_view(p_, static_cast<std::size_t>(end_ - p_)), 0);
          if (!c.valid) return set_error(ParseErrorCode::invalid_unicode_code_point, p_);
          p_ += c.length;
          break;
        }
      }
    }
  }

  bool open_container() {
    if (depth_ == kMaxDepth) return set_error(ParseErrorCode::recursion_limit_exceeded, p_);
    ++depth_;
    ++p_;
    return true;
  }

  bool parse_array() {
    if (!open_container()) return false;
    const std::size_t mark = values_.size();
    skip_blanks();
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_list, p_);
    if (*p_ != ']') {
      for (;;) {
        if (!parse_value()) return false;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_list, p_);
        if (*p_ == ']') break;
        if (*p_ != ',') return set_error(ParseErrorCode::expected_list_comma_or_end, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
        if (*p_ == ']') return set_error(ParseErrorCode::trailing_comma, p_);
      }
    }
    ++p_;
    --depth_;
    // The elements move once, into storage of their final size.
    const auto first = values_.begin() + static_cast<std::ptrdiff_t>(mark);
    Array a(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
    values_.erase(first, values_.end());
    values_.emplace_back(std::move(a));
    return true;
  }

  bool parse_object() {
    if (!open_container()) return false;
    const std::size_t mark = values_.size();
    const std::size_t key_mark = keys_.size();
    skip_blanks();
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return set_error(ParseErrorCode::key_must_be_a_string, p_);
        std::string& key = keys_.emplace_back();
        if (!parse_string(key)) return false;
        key_prefixes_.push_back(key_prefix(key));
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ != ':') return set_error(ParseErrorCode::expected_colon, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
        if (!parse_value()) return false;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ == '}') break;
        if (*p_ != ',') return set_error(ParseErrorCode::expected_object_comma_or_end, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ == '}') return set_error(ParseErrorCode::trailing_comma, p_);
      }
    }
    ++p_;
    --depth_;
    Object o = detail::ObjectAccess::adopt(take_members(mark, key_mark));
    values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(mark), values_.end());
    keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(key_mark), keys_.end());
    key_prefixes_.resize(key_mark);
    values_.emplace_back(std::move(o));
    return true;
  }

  // The first eight bytes of a key as a big-endian number, zero-filled: comparing two of them
  // orders the keys as their bytes do, unless both are equal.
  static std::uint64_t key_prefix(const std::string& key) {
    std::uint64_t w = 0;
    const std::size_t n = key.size() < 8 ? key.size() : 8;
    for (std::size_t i = 0; i < n; ++i) w |= std::uint64_t{static_cast<unsigned char>(key[i])} << (56 - 8 * i);
    return w;
  }

  bool key_less(std::size_t a, std::size_t b) const {
    if (key_prefixes_[a] != key_prefixes_[b]) return key_prefixes_[a] < key_prefixes_[b];
    return keys_[a] < keys_[b];
  }

  bool key_equal(std::size_t a, std::size_t b) const {
    return key_prefixes_[a] == key_prefixes_[b] && keys_[a] == keys_[b];
  }

  // The open object's members, moved once into storage of their final size, in key order
  // with the last of each repeated key. Text written by this system is in key order already;
  // other text is ordered by the members' positions, so that each member moves once.
  Members take_members(std::size_t mark, std::size_t key_mark) {
    const std::size_t count = keys_.size() - key_mark;
    Members m;
    bool in_order = true;
    for (std::size_t i = key_mark + 1; i < keys_.size() && in_order; ++i) in_order = key_less(i - 1, i);
    if (in_order) {
      m.reserve(count);
      for (std::size_t i = 0; i < count; ++i) m.emplace_back(std::move(keys_[key_mark + i]), std::move(values_[mark + i]));
      return m;
    }
    order_.resize(count);
    for (std::size_t i = 0; i < count; ++i) order_[i] = static_cast<std::uint32_t>(key_mark + i);
    const auto less = [this](std::uint32_t a, std::uint32_t b) { return key_less(a, b); };
    if (count <= 32) {
      // Stable: a member moves before earlier ones only when its key is smaller.
      for (std::size_t i = 1; i < count; ++i) {
        const std::uint32_t k = order_[i];
        std::size_t j = i;
        for (; j > 0 && less(k, order_[j - 1]); --j) order_[j] = order_[j - 1];
        order_[j] = k;
      }
    } else {
      // Positions break ties, which keeps the sort stable without a buffer.
      std::sort(order_.begin(), order_.end(), [&less](std::uint32_t a, std::uint32_t b) {
        return less(a, b) || (!less(b, a) && a < b);
      });
    }
    std::size_t unique = 0;
    for (std::size_t i = 0; i < count; ++i) unique += i + 1 == count || !key_equal(order_[i], order_[i + 1]);
    m.reserve(unique);
    for (std::size_t i = 0; i < count; ++i) {
      if (i + 1 < count && key_equal(order_[i], order_[i + 1])) continue;
      const std::size_t k = order_[i];
      m.emplace_back(std::move(keys_[k]), std::move(values_[mark + (k - key_mark)]));
    }
    return m;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const ParseLimits& limits_;
  std::size_t depth_ = 0;
  std::size_t value_count_ = 0;
  ParseError error_{};
  // Shared stacks of the open containers' elements and keys, so that each array and
  // object is allocated once, at its final size.
  std::vector<Value> values_;
  std::vector<std::string> keys_;
  std::vector<std::uint64_t> key_prefixes_;
  std::vector<std::uint32_t> order_;
};

}  // namespace

std::expected<Value, ParseError> parse(std::string_view text, const ParseLimits& limits) {
  Parser parser(text, limits);
  return parser.run();
}

std::expected<OuterDocument, ParseError> parse_outer(std::string_view text, const ParseLimits& limits) {
  Parser parser(text, limits);
  return parser.run_outer();
}

TextPosition position_at(std::string_view text, std::size_t offset) noexcept {
  TextPosition pos;
  std::size_t line_start = 0;
  const std::size_t stop = offset < text.size() ? offset : text.size();
  for (std::size_t i = 0; i < stop; ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      line_start = i + 1;
    }
  }
  pos.column = stop - line_start;
  return pos;
}

}  // namespace kivel::json
