// Strict base64: only canonical text decodes, so a decoded text encodes back to itself; and the
// input taken as bytes encodes to text that decodes back to them.

#include <vector>

#include "fuzz_check.hpp"
#include "kivel/json/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::string_view text = fuzz::as_text(data, size);
  if (auto bytes = json::base64_decode(text)) {
    KIVEL_FUZZ_REQUIRE(json::base64_encode(*bytes) == text);
  } else {
    KIVEL_FUZZ_REQUIRE(!bytes.error().message().empty());
  }
  const std::string encoded = json::base64_encode({data, size});
  auto decoded = json::base64_decode(encoded);
  KIVEL_FUZZ_REQUIRE(decoded.has_value());
  KIVEL_FUZZ_REQUIRE(*decoded == std::vector<std::uint8_t>(data, data + size));
  return 0;
}
