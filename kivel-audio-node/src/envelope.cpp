#include "kivel/audio_node/envelope.hpp"

#include "kivel/audio_node/cpu_clones.hpp"

namespace kivel::audio_node {

// Out of line so that it can be built for AVX2 as well: four f64 times a vector instead of two.
// The arithmetic is the header's (no FMA: AVX2 alone does not allow contraction), so either
// build writes the same samples.
KIVEL_AVX2_CLONES void envelope_line(float* __restrict y, std::size_t n, double origin, double s0, double dt,
                                     double t_start, double inv_span, float start, float delta) {
  // An i32 count, as the header converts it, so the vector loop needs no narrowing per sample.
  const auto count = static_cast<std::int32_t>(n);
  for (std::int32_t k = 0; k < count; ++k) {
    const double t = origin + (s0 + static_cast<double>(k)) * dt;
    y[k] = start + delta * static_cast<float>((t - t_start) * inv_span);
  }
}

}  // namespace kivel::audio_node
