// The reader as it stood before its storage came from an arena and its numbers from one
// pass: the oracle of the differential test, which must find every value and every error
// (text, line, column) the same.
#include "reference_reader.hpp"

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
#include "src/utf8.hpp"

namespace kivel::json::reference {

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

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace {

class Parser {
public:
  Parser(std::string_view text, const ParseLimits& limits)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), limits_(limits) {}

  std::expected<Value, ParseError> run() {
    if (static_cast<std::size_t>(end_ - begin_) > limits_.max_bytes) {
      return std::unexpected(ParseError{ParseErrorCode::document_too_large, 1, 0});
    }
    Value v;
    skip_blanks();
    if (p_ == end_) return fail_at(ParseErrorCode::eof_while_parsing_value, p_, true);
    if (!parse_value(v)) return std::unexpected(error_);
    skip_blanks();
    if (p_ != end_) return fail_at(ParseErrorCode::trailing_characters, p_);
    return v;
  }

  std::expected<OuterDocument, ParseError> run_outer() {
    if (static_cast<std::size_t>(end_ - begin_) > limits_.max_bytes) {
      return std::unexpected(ParseError{ParseErrorCode::document_too_large, 1, 0});
    }
    OuterDocument doc;
    skip_blanks();
    if (p_ == end_) return fail_at(ParseErrorCode::eof_while_parsing_value, p_, true);
    if (!count_value()) return std::unexpected(error_);
    if (*p_ == '{') {
      if (!read_outer_object(doc)) return std::unexpected(error_);
    } else if (*p_ == '[') {
      if (!read_outer_array(doc)) return std::unexpected(error_);
    } else {
      --values_;
      if (!parse_value(doc.scalar)) return std::unexpected(error_);
      doc.kind = doc.scalar.kind();
    }
    doc.end = static_cast<std::size_t>(p_ - begin_);
    skip_blanks();
    if (p_ != end_) return fail_at(ParseErrorCode::trailing_characters, p_);
    return doc;
  }

private:
  std::size_t offset() const { return static_cast<std::size_t>(p_ - begin_); }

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
        if (!parse_value(item.value)) return false;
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
        if (!parse_value(item.value)) return false;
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
    if (++values_ > limits_.max_values) return set_error(ParseErrorCode::too_many_values, p_);
    return true;
  }

  bool parse_value(Value& out) {
    // The caller has skipped blanks and checked for the end.
    if (!count_value()) return false;
    switch (*p_) {
      case '"': {
        std::string s;
        if (!parse_string(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case '[': return parse_array(out);
      case '{': return parse_object(out);
      case 't': return parse_word("true", Value(true), out);
      case 'f': return parse_word("false", Value(false), out);
      case 'n': return parse_word("null", Value(), out);
      default:
        if (*p_ == '-' || is_digit(*p_)) return parse_number(out);
        return set_error(ParseErrorCode::expected_some_value, p_);
    }
  }

  bool parse_word(std::string_view word, Value v, Value& out) {
    for (char c : word) {
      if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
      if (*p_ != c) return set_error(ParseErrorCode::expected_some_ident, p_);
      ++p_;
    }
    out = std::move(v);
    return true;
  }

  bool parse_number(Value& out) {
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
    // Clinger's fast path: a significand of at most 53 bits and a power of ten that a double
    // holds exactly make one correctly rounded multiplication or division, the same double
    // that from_chars gives.
    if (is_float && !overflow && mag <= (std::uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      double d = static_cast<double>(mag);
      d = exponent < 0 ? d / kExactPowersOfTen[-exponent] : d * kExactPowersOfTen[exponent];
      out = Value(negative ? -d : d);
      return true;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        out = Value(mag);
        return true;
      }
      // -0 has no integer form of its own: it is the float negative zero, so
      // that a reader expecting an unsigned integer refuses it.
      if (mag == 0) {
        out = Value(-0.0);
        return true;
      }
      if (mag <= (std::uint64_t{1} << 63)) {
        out = Value(static_cast<std::int64_t>(0 - mag));
        return true;
      }
    }
    double d = 0.0;
    auto r = std::from_chars(start, p_, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Overflow is refused; a value too small for a float reads as zero.
      if (!tiny_magnitude(start, p_)) return set_error(ParseErrorCode::number_out_of_range, p_ - 1);
      d = negative ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || r.ptr != p_) {
      return set_error(ParseErrorCode::invalid_number, start);
    }
    if (!std::isfinite(d)) return set_error(ParseErrorCode::number_out_of_range, p_ - 1);
    out = Value(d);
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

  bool parse_array(Value& out) {
    if (!open_container()) return false;
    const std::size_t mark = elements_.size();
    skip_blanks();
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_list, p_);
    if (*p_ != ']') {
      for (;;) {
        Value v;
        if (!parse_value(v)) return false;
        elements_.push_back(std::move(v));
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
    const auto first = elements_.begin() + static_cast<std::ptrdiff_t>(mark);
    Array a(std::make_move_iterator(first), std::make_move_iterator(elements_.end()));
    elements_.erase(first, elements_.end());
    out = Value(std::move(a));
    return true;
  }

  bool parse_object(Value& out) {
    if (!open_container()) return false;
    const std::size_t mark = members_.size();
    skip_blanks();
    if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
    if (*p_ != '}') {
      for (;;) {
        if (*p_ != '"') return set_error(ParseErrorCode::key_must_be_a_string, p_);
        std::string key;
        if (!parse_string(key)) return false;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_object, p_);
        if (*p_ != ':') return set_error(ParseErrorCode::expected_colon, p_);
        ++p_;
        skip_blanks();
        if (p_ == end_) return set_error(ParseErrorCode::eof_while_parsing_value, p_);
        Value v;
        if (!parse_value(v)) return false;
        members_.push_back(Member{std::move(key), std::move(v)});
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
    const auto first = members_.begin() + static_cast<std::ptrdiff_t>(mark);
    Members m = take_members_in_key_order(mark);
    members_.erase(first, members_.end());
    out = Value(Object::from_unsorted(std::move(m)));
    return true;
  }

  // The members from `mark` on, moved out in key order with the last of each repeated key, so
  // that the object's own check finds them in order. A handful of members out of order (a record
  // written in declaration order) is ordered by their positions, each member moved once; longer
  // ones are left to the object's sort.
  Members take_members_in_key_order(std::size_t mark) {
    Member* base = members_.data() + mark;
    const std::size_t count = members_.size() - mark;
    Members m;
    m.reserve(count);
    bool in_order = true;
    for (std::size_t i = 1; i < count && in_order; ++i) in_order = base[i - 1].key < base[i].key;
    constexpr std::size_t kOrderedByPosition = 32;
    if (in_order || count > kOrderedByPosition) {
      for (std::size_t i = 0; i < count; ++i) m.push_back(std::move(base[i]));
      return m;
    }
    std::uint8_t order[kOrderedByPosition];
    for (std::size_t i = 0; i < count; ++i) {
      // Stable: a member moves before earlier ones only when its key is smaller.
      std::size_t j = i;
      for (; j > 0 && base[i].key < base[order[j - 1]].key; --j) order[j] = order[j - 1];
      order[j] = static_cast<std::uint8_t>(i);
    }
    for (std::size_t k = 0; k < count; ++k) {
      if (k + 1 < count && base[order[k]].key == base[order[k + 1]].key) continue;
      m.push_back(std::move(base[order[k]]));
    }
    return m;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  const ParseLimits& limits_;
  std::size_t depth_ = 0;
  std::size_t values_ = 0;
  ParseError error_{};
  // Shared stacks of the open containers' elements, so that each array and
  // object is allocated once, at its final size.
  std::vector<Value> elements_;
  std::vector<Member> members_;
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

}  // namespace kivel::json::reference
