// Session documents and the persisted field's byte arrays from host-project text: a document
// that reads writes text that reads again to the same bytes; a byte array that reads writes
// back to an array of the same bytes.

#include "fuzz_check.hpp"
#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/daw_shell_state/session_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel::daw_shell_state;
  const std::string_view text = kivel::fuzz::as_text(data, size);

  if (auto bytes = read_byte_array(text)) {
    std::string field;
    write_byte_array(*bytes, field);
    auto again = read_byte_array(field);
    KIVEL_FUZZ_REQUIRE(again.has_value() && *again == *bytes);
  }

  auto document = session_from_json(text);
  if (!document) return 0;
  auto written = session_to_json(*document);
  KIVEL_FUZZ_REQUIRE(written.has_value());
  if (auto back = session_from_json(*written)) {
    auto rewritten = session_to_json(*back);
    KIVEL_FUZZ_REQUIRE(rewritten.has_value() && *rewritten == *written);
  }
  return 0;
}
