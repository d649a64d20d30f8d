#include "kivel/runtime_synth/voice_bank.hpp"

#include <cmath>

namespace kivel::runtime_synth {

// Idle voices are not rendered and the mix they leave is +0. The master insert at rest maps it
// to the values it holds (master_at_rest): +0, or what a state that settled at a fixed point
// gives. The blocker, fed that value x with its x1 at x and its y at zero, gives (x - x1) +
// 0.9995 y = +0 (soft_clip(0) is 0), and its y is then +0: the render's whole effect is the
// clocks. A tail still in the insert or the blocker renders on; under flushed denormals it
// reaches zero or a fixed point.
bool VoiceBank::skip_silent(const float*, const float*, std::size_t frames) {
  for (const Voice& v : voices) {
    if (v.active) return false;
  }
  if (dc_state[1] != 0.0f || dc_state[3] != 0.0f) return false;
  std::array<float, 2> in = {0.0f, 0.0f};
  if (master) {
    if (!master_at_rest(frames)) return false;
    in = master_out_;
  }
  // x - x1 is +0 when they are equal, but for -0 - +0.
  const auto settled = [](float x1, float x) { return x1 == x && !(std::signbit(x) && !std::signbit(x1)); };
  if (!settled(dc_state[0], in[0]) || !settled(dc_state[2], in[1])) return false;
  if (master && master_outputs_ > 0) ++rest_blocks_;
  dc_state = {in[0], 0.0f, in[1], 0.0f};
  now += frames;
  if (frames > 0) active_voice_count = 0;
  return true;
}

}  // namespace kivel::runtime_synth
