// WAV bytes of any kind through the sample import's and the reference analysis's paths: a file
// reads with its samples that were not finite counted (never more than the data holds, and never
// all of them), the sample prepared for embedding keeps its audio, with a loop inside it and a
// positive root pitch when found, and the reference summary of what was read holds no value that
// is not finite.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/wav.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  audio_probe::WavReadNotes notes;
  auto read = audio_probe::read_wav_bytes(std::span<const std::uint8_t>(data, size), audio_probe::kMaxEmbedSamples,
                                          &notes);
  if (!read) {
    KIVEL_FUZZ_REQUIRE(!read.error().message().empty());
    return 0;
  }
  const std::size_t frames = read->frames();
  KIVEL_FUZZ_REQUIRE(notes.replaced_samples <= size / 4);
  for (const float v : *read->samples) KIVEL_FUZZ_REQUIRE(std::isfinite(v));

  for (const bool no_loop : {false, true}) {
    audio_probe::EmbedOptions options;
    options.no_loop = no_loop;
    auto prepared = audio_probe::prepare_sample_for_embedding(*read, options);
    KIVEL_FUZZ_REQUIRE(prepared.has_value());
    KIVEL_FUZZ_REQUIRE(*prepared->samples == *read->samples && prepared->rate == read->rate);
    if (prepared->loop_region) {
      KIVEL_FUZZ_REQUIRE(!no_loop);
      KIVEL_FUZZ_REQUIRE(prepared->loop_region->start < prepared->loop_region->end &&
                         prepared->loop_region->end <= frames);
    }
    if (prepared->root_hz) KIVEL_FUZZ_REQUIRE(std::isfinite(*prepared->root_hz) && *prepared->root_hz > 0.0);
  }

  const auto rate = static_cast<float>(read->rate);
  const audio_probe::ProbeSummary summary = audio_probe::summarize_buffer(*read->samples, rate, "reference:f", 16, false);
  const audio_probe::ProbeScalars& s = summary.scalars;
  for (const float v : {s.peak, s.rms, s.crest_factor_db, s.spectral_centroid_hz, s.spectral_rolloff_85_hz})
    KIVEL_FUZZ_REQUIRE(std::isfinite(v));
  KIVEL_FUZZ_REQUIRE(s.rms <= s.peak * 1.0001f);
  for (const float v : summary.spectrum.bin_db_0_1) KIVEL_FUZZ_REQUIRE(v >= 0.0f && v <= 1.0f);
  for (const float v : summary.spectrum.magnitude) KIVEL_FUZZ_REQUIRE(std::isfinite(v));
  return 0;
}
