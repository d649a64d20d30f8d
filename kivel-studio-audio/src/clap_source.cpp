// A hosted CLAP instrument as the engine's sound source.

#include "kivel/studio_audio/clap.hpp"

namespace kivel::studio_audio {
namespace {

// Forwards the engine's calls unchanged to a hosted plug-in that it owns by value. Nothing is
// checked or split here, so the engine must keep to the velocity range and list lengths itself.
class ClapSource final : public StudioInstrument {
 public:
  explicit ClapSource(clap_host::ClapInstrument instrument) : instrument_(std::move(instrument)) {}
  void note_on(std::uint8_t key, float velocity) noexcept override { instrument_.note_on(key, velocity); }
  void note_off(std::uint8_t key) noexcept override { instrument_.note_off(key); }
  void all_notes_off() noexcept override { instrument_.all_notes_off(); }
  void process(float* left, float* right, std::size_t frames) noexcept override {
    instrument_.process(left, right, frames);
  }

 private:
  clap_host::ClapInstrument instrument_;
};

}  // namespace

std::expected<StudioAudio, StudioAudioError> start_audio_clap(clap_host::ClapInstrument instrument,
                                                              std::unique_ptr<OutputDevice> device) {
  // The instrument moves into the adapter before the device is looked at, so a failed start
  // destroys it and a retry needs a new one.
  return start_audio_instrument(std::make_unique<ClapSource>(std::move(instrument)), std::move(device));
}

std::expected<StudioAudio, StudioAudioError> start_audio_clap(clap_host::ClapInstrument instrument) {
  return start_audio_clap(std::move(instrument), system_output_device());
}

}  // namespace kivel::studio_audio
