#include "kivel/runtime_synth/voice_bank.hpp"

namespace kivel::runtime_synth {

// Idle voices are not rendered, the mix they leave is +0, and the blocker maps +0 in with a zero
// state to +0 out (soft_clip(0) is 0), its state then +0: the render's whole effect is the clock.
// The insert is a network whose state this cannot see, so a bank with one always renders. A
// blocker tail that is not yet zero renders on; under flushed denormals it reaches zero.
bool VoiceBank::skip_silent(const float*, const float*, std::size_t frames) {
  if (master) return false;
  for (const Voice& v : voices) {
    if (v.active) return false;
  }
  for (const float s : dc_state) {
    if (s != 0.0f) return false;
  }
  // A -0 left in the state is +0 after a rendered sample.
  dc_state.fill(0.0f);
  now += frames;
  if (frames > 0) active_voice_count = 0;
  return true;
}

}  // namespace kivel::runtime_synth
