/*
 * Forwards the scope samples, sample rate and label of a tap state, or gives no samples, 48 kHz
 * and "unknown" without one.
 */
#include "kivel/daw_shell/live_tap_adapter.hpp"

namespace kivel::daw_shell {

std::vector<float> ShellLiveTap::latest_samples(std::size_t max_samples) const {
    return state_ ? state_->read_scope(max_samples) : std::vector<float>{};
}

float ShellLiveTap::sample_rate() const { return state_ ? state_->sample_rate() : 48000.0f; }

std::string ShellLiveTap::label() const { return state_ ? state_->tap_label() : std::string("unknown"); }

}  // namespace kivel::daw_shell
