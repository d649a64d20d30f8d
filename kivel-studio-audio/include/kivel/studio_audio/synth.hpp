#pragma once
// The built-in "Studio Synth": the plug-in's voice bank compiled from the starting instrument
// spec at the device's rate.

#include <expected>
#include <memory>

#include "kivel/runtime/error.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"
#include "kivel/studio_audio/instrument.hpp"

namespace kivel::studio_audio {

class StudioSynth final : public StudioInstrument {
 public:
  StudioSynth(std::unique_ptr<runtime_synth::VoiceBank> bank, std::shared_ptr<runtime::ControlBridge> bridge,
              std::shared_ptr<runtime::EngineShared> shared, std::size_t max_block);

  void note_on(std::uint8_t key, float velocity) noexcept override;
  void note_off(std::uint8_t key) noexcept override;
  void all_notes_off() noexcept override;
  // In pieces of at most the bank's block size.
  void process(float* left, float* right, std::size_t frames) noexcept override;

  [[nodiscard]] const runtime_synth::VoiceBank& bank() const { return *bank_; }

 private:
  std::unique_ptr<runtime_synth::VoiceBank> bank_;
  std::shared_ptr<runtime::ControlBridge> bridge_;
  std::shared_ptr<runtime::EngineShared> shared_;
  std::size_t max_block_;
};

// Compiles "Studio Synth" at `sample_rate`; the error is the voice bank's compile error.
std::expected<std::unique_ptr<StudioSynth>, runtime::RuntimeCompileError> studio_synth(float sample_rate);

}  // namespace kivel::studio_audio
