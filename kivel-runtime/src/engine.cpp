/*
 * Gives engines default ticked forms that call tick before each frame and then run the plain form
 * on that single frame, so the tick's changes are in place before the frame renders.
 */
#include "kivel/runtime/engine.hpp"

namespace kivel::runtime {

void Engine::process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick) {
  for (std::size_t i = 0; i < frames; ++i) {
    tick();
    process_mono(input + i, output + i, 1);
  }
}

void Engine::process_stereo_ticked(const float* left_in, const float* right_in, float* left_out, float* right_out,
                                   std::size_t frames, TickFn tick) {
  for (std::size_t i = 0; i < frames; ++i) {
    tick();
    process_stereo(left_in + i, right_in + i, left_out + i, right_out + i, 1);
  }
}

}  // namespace kivel::runtime
