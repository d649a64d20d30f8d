// Clip bytes of any kind: decoding gives a WAV within the size bound or a refusal naming the clip.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/listen/listen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto wav = listen::transcode_to_wav("f", {data, size});
  if (wav) {
    KIVEL_FUZZ_REQUIRE(wav->size() >= 12);
  } else {
    KIVEL_FUZZ_REQUIRE(wav.error().text.starts_with("clip f: ") || wav.error().text.starts_with("WAV "));
  }
  return 0;
}
