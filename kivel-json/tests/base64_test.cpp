#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivel/json/base64.hpp"

using namespace kivel::json;

namespace {
std::string outcome(std::string_view text) {
  auto r = base64_decode(text);
  if (!r) return r.error().message();
  return "ok " + std::string(r->begin(), r->end());
}
}  // namespace

TEST(Base64, StrictDecoding) {
  struct Case {
    const char* text;
    const char* outcome;
  };
  const Case cases[] = {
      {"", "ok "},
      {"TWFu", "ok Man"},
      {"TWE=", "ok Ma"},
      {"TQ==", "ok M"},
      {"aGVsbG8gd29ybGQ=", "ok hello world"},
      {"TWE", "Invalid padding"},
      {"TQ", "Invalid padding"},
      {"TQ=", "Invalid padding"},
      {"TWFu====", "Invalid symbol 61, offset 4."},
      {"TWE==", "Invalid padding"},
      {"T", "Invalid input length: 1"},
      {"TWFuT", "Invalid input length: 5"},
      {"TWFuT===", "Invalid symbol 61, offset 5."},
      {"T===", "Invalid symbol 61, offset 1."},
      {"=AAA", "Invalid symbol 61, offset 0."},
      {"TW Fu", "Invalid symbol 32, offset 2."},
      {"TWFu\n", "Invalid symbol 10, offset 4."},
      {"TW-u", "Invalid symbol 45, offset 2."},
      {"TQ=A", "Invalid symbol 61, offset 2."},
      {"TR==", "Invalid last symbol 82, offset 1."},
      {"TWF=", "Invalid last symbol 70, offset 2."},
      {"TWFu\xff", "Invalid symbol 255, offset 4."},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.outcome) << c.text;
}

TEST(Base64, EncodeRoundTrip) {
  std::vector<std::uint8_t> bytes;
  for (int n = 0; n < 70; ++n) {
    const std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    auto back = base64_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, bytes);
    bytes.push_back(static_cast<std::uint8_t>(n * 37 + 11));
  }
  const std::uint8_t all[] = {0xFB, 0xFF, 0xBF};
  EXPECT_EQ(base64_encode(all), "+/+/");
}
