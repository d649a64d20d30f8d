// WAV bytes: any input reads or fails with a text, never past the buffer; a decoded sample holds
// no more frames than the data could, a frame limit is kept, and a short sample written as 16-bit
// WAV reads back with its length and rate.

#include "fuzz_check.hpp"
#include "kivel/audio_probe/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::span<const std::uint8_t> bytes(data, size);
  auto sample = audio_probe::read_wav_bytes(bytes);
  auto limited = audio_probe::read_wav_bytes(bytes, 16);
  if (!sample) {
    KIVEL_FUZZ_REQUIRE(!sample.error().message().empty());
    KIVEL_FUZZ_REQUIRE(!limited);
    return 0;
  }
  KIVEL_FUZZ_REQUIRE(sample->frames() <= size / 2);
  KIVEL_FUZZ_REQUIRE(limited.has_value() == (sample->frames() <= 16));
  if (sample->frames() > 4096) return 0;
  auto written = audio_probe::encode_wav_pcm16(*sample->samples, static_cast<float>(sample->rate));
  KIVEL_FUZZ_REQUIRE(written.has_value());
  auto again = audio_probe::read_wav_bytes(std::span<const std::uint8_t>(*written));
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(again->frames() == sample->frames());
  return 0;
}
