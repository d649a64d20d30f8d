// The built-in synth: the starting instrument spec compiled into a voice bank.

#include <algorithm>

#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/studio_audio/synth.hpp"

namespace kivel::studio_audio {

// Adapts a compiled voice bank to the note and block calls the schedule walk makes. studio_synth()
// builds the bank from the default spec and hands it over together with the control bridge and
// shared state it was compiled with, which the synth co-owns. Notes go straight to the bank, and
// process() splits long blocks to fit it.
StudioSynth::StudioSynth(std::unique_ptr<runtime_synth::VoiceBank> bank, std::shared_ptr<runtime::ControlBridge> bridge,
                         std::shared_ptr<runtime::EngineShared> shared, std::size_t max_block)
    : bank_(std::move(bank)), bridge_(std::move(bridge)), shared_(std::move(shared)), max_block_(max_block) {}

void StudioSynth::note_on(std::uint8_t key, float velocity) noexcept { bank_->note_on(key, velocity); }
void StudioSynth::note_off(std::uint8_t key) noexcept { bank_->note_off(key); }
void StudioSynth::all_notes_off() noexcept { bank_->release_all(); }

void StudioSynth::process(float* left, float* right, std::size_t frames) noexcept {
  // The bank's master insert and meters are sized for its block; longer blocks go in pieces.
  for (std::size_t done = 0; done < frames;) {
    // With a limit of 512, 1200 frames run as 512, 512 and 176. The limit must be above 0, or the
    // loop would never advance.
    const std::size_t n = std::min(max_block_, frames - done);
    bank_->process_stereo(nullptr, nullptr, left + done, right + done, n);
    done += n;
  }
}

std::expected<std::unique_ptr<StudioSynth>, runtime::RuntimeCompileError> studio_synth(float sample_rate) {
  const spec::KivelSpec spec = spec::default_synth_spec("Studio Synth");
  runtime::EngineContext context;
  context.sample_rate = sample_rate;
  auto bridge = runtime::build_control_bridge(spec, sample_rate);
  auto shared = runtime::EngineShared::create();
  auto bank = runtime_synth::VoiceBank::compile(spec, context, bridge, shared);
  if (!bank) return std::unexpected(bank.error());
  // The block limit comes from the same context the bank was compiled with, so the pieces
  // process() cuts match it.
  return std::make_unique<StudioSynth>(std::move(*bank), std::move(bridge), std::move(shared), context.max_block());
}

}  // namespace kivel::studio_audio
