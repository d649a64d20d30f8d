#pragma once
// The built-in MIDI clips (ready-made phrases for note renders and the synth DI) and the octave
// shift of a MIDI stimulus.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "kivel/audio_probe/stimulus.hpp"

namespace kivel::audio_probe {

// Every pitch moved by twelve semitones per octave, clamped to 0..127 (in 64 bits: no wrap).
MidiStimulus shift_octaves(const MidiStimulus& stimulus, std::int32_t octaves);

namespace clips {
inline constexpr std::array<std::string_view, 4> NAMES = {"bass_riff", "chord_progression", "arp_up", "melody"};
// Exact, case-sensitive match of the whole name.
std::optional<MidiStimulus> by_name(std::string_view name);
MidiStimulus bass_riff();
}  // namespace clips

}  // namespace kivel::audio_probe
