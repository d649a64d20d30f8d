#pragma once
// The engine with a hosted CLAP instrument as its sound source.

#include <expected>
#include <memory>

#include "kivel/clap_host/clap_instrument.hpp"
#include "kivel/studio_audio/engine.hpp"

namespace kivel::studio_audio {

// Opens the default output device with `instrument` as the sound source; on any failure the
// instrument is dropped (its half of the plug-in goes). Never `Instrument`.
std::expected<StudioAudio, StudioAudioError> start_audio_clap(clap_host::ClapInstrument instrument);
std::expected<StudioAudio, StudioAudioError> start_audio_clap(clap_host::ClapInstrument instrument,
                                                              std::unique_ptr<OutputDevice> device);

}  // namespace kivel::studio_audio
