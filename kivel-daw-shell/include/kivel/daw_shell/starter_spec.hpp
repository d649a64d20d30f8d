#pragma once
// The instrument the editor's "New" action applies: one `juno_pwm` wavetable oscillator at the
// note's pitch through an envelope-driven amplifier, eight voices, named "New Synth".

#include <expected>
#include <string>

#include "kivel/spec/spec.hpp"

namespace kivel::daw_shell {

enum class StarterSpecError : unsigned char { missing_wavetable, source_refused };

// "factory catalog has juno_pwm", "oscillator declares `source`".
[[nodiscard]] std::string starter_spec_error_text(StarterSpecError error);

// The same spec on every call; an error only when the catalogue or the oscillator op lost what
// the voice needs.
[[nodiscard]] std::expected<spec::KivelSpec, StarterSpecError> starter_synth_spec();

}  // namespace kivel::daw_shell
