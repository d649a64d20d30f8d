// The reader against a second reader kept apart from it (tests/reference_reader.cpp), on
// random documents and on random damage to them: the same values, kinds and float bits, the
// same errors at the same line and column.

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <random>
#include <string>
#include <thread>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "reference_reader.hpp"

using namespace kivel::json;

namespace {

bool identical(const Value& a, const Value& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::float_: return std::bit_cast<std::uint64_t>(*a.if_float()) == std::bit_cast<std::uint64_t>(*b.if_float());
    case Kind::array: {
      const Array& x = *a.if_array();
      const Array& y = *b.if_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!identical(x[i], y[i])) return false;
      }
      return true;
    }
    case Kind::object: {
      const Object& x = *a.if_object();
      const Object& y = *b.if_object();
      if (x.size() != y.size()) return false;
      for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
        if (i->key != j->key || !identical(i->value, j->value)) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

// Random texts in the shapes that reach every branch of a reader: numbers of every length and
// form, strings with escapes, surrogates, multi-byte characters and long plain runs, keys
// from a small pool so that objects repeat them and list them out of order, and blanks.
class Generator {
public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string document() {
    std::string out;
    value(out, 0);
    return out;
  }

  std::string number() {
    std::string out;
    append_number(out);
    return out;
  }

  // A copy of `text` with one random cut, insertion, deletion or replacement.
  std::string damaged(std::string text) {
    static constexpr std::string_view kBytes = "{}[],:\"\\0123456789-+.eEtfnu \n\x01\x7f\xc3\xff";
    const std::size_t at = text.empty() ? 0 : below(text.size() + 1);
    const char c = kBytes[below(kBytes.size())];
    switch (below(4)) {
      case 0: text.resize(at); break;
      case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 2:
        if (at < text.size()) text.erase(at, 1);
        break;
      default:
        if (at < text.size()) text[at] = c;
        break;
    }
    return text;
  }

private:
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }

  void blanks(std::string& out) {
    static constexpr char kBlanks[] = {' ', '\n', '\t', '\r'};
    while (chance(15)) out += kBlanks[below(4)];
  }

  void digits(std::string& out, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>('0' + below(10));
  }

  void append_number(std::string& out) {
    if (chance(40)) out += '-';
    switch (below(8)) {
      case 0: out += '0'; break;
      // Around the ends of 64 bits.
      case 1: out += chance(50) ? "18446744073709551615" : "9223372036854775808"; break;
      case 2: out += chance(50) ? "18446744073709551616" : "9223372036854775807"; break;
      default:
        out += static_cast<char>('1' + below(9));
        digits(out, below(chance(20) ? 24 : 18));
        break;
    }
    if (chance(60)) {
      out += '.';
      if (chance(20)) out.append(below(12), '0');
      digits(out, 1 + below(chance(20) ? 24 : 18));
    }
    if (chance(25)) {
      out += chance(50) ? 'e' : 'E';
      if (chance(60)) out += chance(50) ? '-' : '+';
      digits(out, 1 + below(chance(10) ? 5 : 3));
    }
  }

  void append_string(std::string& out) {
    out += '"';
    const std::size_t n = chance(10) ? 20 + below(60) : below(12);
    for (std::size_t i = 0; i < n; ++i) {
      switch (below(20)) {
        case 0: out += "\\n"; break;
        case 1: out += "\\\""; break;
        case 2: out += "\\\\"; break;
        case 3: out += "\\u00e9"; break;
        case 4: out += "\\ud83c\\udfb5"; break;
        case 5: out += "\xc3\xa9"; break;
        case 6: out += "\xe2\x99\xaa"; break;
        case 7: out += "\\/"; break;
        default: out += static_cast<char>('a' + below(26)); break;
      }
    }
    out += '"';
  }

  void key(std::string& out) {
    static constexpr std::string_view kKeys[] = {"\"id\"",     "\"type\"",  "\"x\"",          "\"y\"",
                                                 "\"tension\"", "\"a\"",     "\"cutoff_hz\"",  "\"cutoff_hz2\"",
                                                 "\"\"",       "\"a\\u0000\"", "\"release_s\"", "\"\\u00e9\""};
    if (chance(80)) {
      out += kKeys[below(std::size(kKeys))];
    } else {
      append_string(out);
    }
  }

  void value(std::string& out, int depth) {
    blanks(out);
    const std::size_t pick = depth >= 6 ? 3 + below(5) : below(8);
    switch (pick) {
      case 0:
      case 1: {
        out += '[';
        const std::size_t n = below(chance(10) ? 40 : 6);
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          value(out, depth + 1);
        }
        blanks(out);
        out += ']';
        break;
      }
      case 2: {
        out += '{';
        const std::size_t n = below(chance(10) ? 40 : 8);
        for (std::size_t i = 0; i < n; ++i) {
          if (i > 0) out += ',';
          blanks(out);
          key(out);
          blanks(out);
          out += ':';
          value(out, depth + 1);
        }
        blanks(out);
        out += '}';
        break;
      }
      case 3:
      case 4: append_number(out); break;
      case 5: append_string(out); break;
      default: {
        static constexpr std::string_view kWords[] = {"true", "false", "null"};
        out += kWords[below(3)];
        break;
      }
    }
    blanks(out);
  }

  std::mt19937_64 rng_;
};

void expect_same(const std::string& text, const ParseLimits& limits = {}) {
  auto ours = parse(text, limits);
  auto theirs = reference::parse(text, limits);
  ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
  if (ours) {
    EXPECT_TRUE(identical(*ours, *theirs)) << text;
  } else {
    EXPECT_EQ(ours.error(), theirs.error()) << text << "\n" << ours.error().message();
  }
}

}  // namespace

TEST(ParseDifferential, RandomDocumentsAndTheirDamage) {
  Generator g(0x5eed);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = g.document();
    expect_same(text);
    for (int k = 0; k < 4; ++k) expect_same(g.damaged(text));
    // A tight value count fails on the same value in both.
    expect_same(text, ParseLimits{.max_values = static_cast<std::size_t>(i % 7)});
    if (HasFatalFailure()) return;
  }
}

TEST(ParseDifferential, NumbersOfEveryShape) {
  Generator g(0xfeed);
  for (int i = 0; i < 200000; ++i) {
    const std::string text = g.number();
    expect_same(text);
    // Every float is the one from_chars gives for the same text.
    auto v = parse(text);
    if (v && v->is_float()) {
      double d = 0.0;
      const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
      if (r.ec == std::errc()) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*v->if_float()), std::bit_cast<std::uint64_t>(d)) << text;
      }
    }
    if (HasFailure()) return;
  }
}

// Integers exactly between two neighbouring doubles, and their neighbours, read as floats: each
// rounds to the double from_chars gives (the even one at the midpoint).
TEST(ParseDifferential, MidpointsBetweenDoubles) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const int e = 1 + static_cast<int>(rng() % 10);
    const std::uint64_t m = (std::uint64_t{1} << 52) | (rng() & ((std::uint64_t{1} << 52) - 1));
    const std::uint64_t mid = (m << e) + (std::uint64_t{1} << (e - 1)) + rng() % 3 - 1;
    const std::string digits = std::to_string(mid);
    for (const std::string& text : {digits + ".0", digits + "e0", digits.substr(0, digits.size() - 2) + "." +
                                                                       digits.substr(digits.size() - 2) + "e2"}) {
      auto v = parse(text);
      ASSERT_TRUE(v && v->is_float()) << text;
      double d = 0.0;
      std::from_chars(text.data(), text.data() + text.size(), d);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(*v->if_float()), std::bit_cast<std::uint64_t>(d)) << text;
    }
  }
}

TEST(ParseDifferential, OuterDocumentsMatch) {
  Generator g(0xbeef);
  for (int i = 0; i < 1000; ++i) {
    std::string text = g.document();
    if (i % 2 == 1) text = g.damaged(text);
    auto ours = parse_outer(text);
    auto theirs = reference::parse_outer(text);
    ASSERT_EQ(ours.has_value(), theirs.has_value()) << text;
    if (!ours) {
      EXPECT_EQ(ours.error(), theirs.error()) << text;
      continue;
    }
    EXPECT_EQ(ours->kind, theirs->kind);
    EXPECT_EQ(ours->end, theirs->end);
    EXPECT_TRUE(identical(ours->scalar, theirs->scalar)) << text;
    ASSERT_EQ(ours->items.size(), theirs->items.size()) << text;
    for (std::size_t k = 0; k < ours->items.size(); ++k) {
      EXPECT_EQ(ours->items[k].key, theirs->items[k].key);
      EXPECT_EQ(ours->items[k].end, theirs->items[k].end);
      EXPECT_TRUE(identical(ours->items[k].value, theirs->items[k].value)) << text;
    }
  }
}

// Parts of a read document are taken out, grown, copied and dropped in any order and on
// other threads; the sanitizer build finds any block used after its document's storage went.
TEST(ParseDifferential, ReadValuesOutliveTheirDocument) {
  Value part;
  Value other;
  {
    auto v = parse(R"({"list":[1,2,{"k":[3]}],"obj":{"a":[4,5],"b":"text that is longer than sixteen bytes"}})");
    ASSERT_TRUE(v);
    part = std::move(*v->if_object()->find("list"));
    other = std::move(*v->if_object()->find("obj"));
  }
  Array& list = *part.if_array();
  for (int i = 0; i < 100; ++i) list.push_back(Value(i));
  EXPECT_EQ(list.size(), 103u);
  EXPECT_EQ(to_text(list[2]), R"({"k":[3]})");
  Value copy = other.clone();
  other.if_object()->insert("c", Value(Array{Value(1)}));
  std::thread t([moved = std::move(other)]() mutable { moved = Value(); });
  t.join();
  part = Value();
  EXPECT_EQ(to_text(copy), R"({"a":[4,5],"b":"text that is longer than sixteen bytes"})");
}
