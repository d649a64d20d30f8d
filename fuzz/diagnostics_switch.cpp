// Diagnostics switch files of any bytes: the switch is off exactly when the file holds "0" with
// only white space around it; white space added around any content changes nothing, and a
// missing file leaves the switch on.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/observability/observability.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivel::observability::diagnostics_flag_from_text;
  const std::string content(kivel::fuzz::as_text(data, size));
  const bool on = diagnostics_flag_from_text(content);
  KIVEL_FUZZ_REQUIRE(diagnostics_flag_from_text(" \t" + content + "\r\n") == on);
  // Over plain ASCII the answer is known without the reader's own trimming.
  bool ascii = true;
  for (const char c : content) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    const std::size_t first = content.find_first_not_of(" \t\r\n\v\f");
    const std::size_t last = content.find_last_not_of(" \t\r\n\v\f");
    const bool zero = first != std::string::npos && content.substr(first, last - first + 1) == "0";
    KIVEL_FUZZ_REQUIRE(on == !zero);
  }
  KIVEL_FUZZ_REQUIRE(diagnostics_flag_from_text(std::nullopt));
  return 0;
}
