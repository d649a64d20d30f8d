// Sample payloads from JSON text: a payload record reads back equal after writing; a decoded
// sample holds at most the frame cap, values in [-1, 1), a loop inside the audio and a positive
// root pitch; writing and reading it again keeps every sample within one 16-bit step.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/json/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;

  for (json::Origin origin : {json::Origin::value, json::Origin::buffered}) {
    if (auto wire = dsp_ir::read_wire(value->clone(), origin)) {
      auto again = dsp_ir::read_wire(dsp_ir::wire_to_json(*wire));
      KIVEL_FUZZ_REQUIRE(again.has_value());
      KIVEL_FUZZ_REQUIRE(*again == *wire);
    }
  }

  auto sample = dsp_ir::read_sample(std::move(*value));
  if (!sample) {
    KIVEL_FUZZ_REQUIRE(!sample.error().message().empty());
    return 0;
  }
  KIVEL_FUZZ_REQUIRE(sample->frames() <= dsp_ir::kMaxPcm16Frames);
  for (float s : *sample->samples) KIVEL_FUZZ_REQUIRE(s >= -1.0f && s < 1.0f);
  if (sample->loop_region) {
    KIVEL_FUZZ_REQUIRE(sample->loop_region->start < sample->loop_region->end);
    KIVEL_FUZZ_REQUIRE(sample->loop_region->end <= sample->frames());
  }
  if (sample->root_hz) KIVEL_FUZZ_REQUIRE(*sample->root_hz > 0.0);

  auto again = dsp_ir::read_sample(dsp_ir::sample_to_json(*sample));
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(again->frames() == sample->frames());
  KIVEL_FUZZ_REQUIRE(again->loop_region == sample->loop_region);
  KIVEL_FUZZ_REQUIRE(again->root_hz == sample->root_hz);
  for (std::size_t i = 0; i < sample->frames(); ++i) {
    KIVEL_FUZZ_REQUIRE(std::fabs((*again->samples)[i] - (*sample->samples)[i]) <= 1.0f / 32768.0f);
  }
  return 0;
}
