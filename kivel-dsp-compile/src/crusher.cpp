#include "crusher.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/audio_node/finite.hpp"

namespace kivel::dsp_compile {

Crusher::Crusher(float levels, std::uint32_t hold)
    : UnitImpl(1, 1), driven_(false), levels_(levels), hold_(std::max<std::uint32_t>(hold, 1)) {}

Crusher::Crusher(std::uint32_t hold)
    : UnitImpl(2, 1), driven_(true), levels_(1.0f), hold_(std::max<std::uint32_t>(hold, 1)) {}

void Crusher::tick_frame(const float* input, float* output) {
  if (counter_ == 0) {
    float levels = levels_;
    if (driven_) {
      // std::max/min with the input second keep a NaN bits input at the bound.
      const float bits = std::min(16.0f, std::max(1.0f, input[1]));
      levels = std::exp2(bits - 1.0f);
    }
    // A step finer than the float grain at this level quantises nothing; dividing would
    // overflow for a high constant bit depth (2^(bits - 1) past the float range) and turn to NaN.
    const float scaled = input[0] * levels;
    held_ = std::fabs(scaled) < 8388608.0f ? std::round(scaled) / levels : input[0];
  }
  output[0] = audio_node::mend_non_finite(held_, held_);
  counter_ = counter_ + 1 < hold_ ? counter_ + 1 : 0;
}

}  // namespace kivel::dsp_compile
