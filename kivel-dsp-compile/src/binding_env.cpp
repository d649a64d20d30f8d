/*
 * Holds the shared values and external buses that a graph can refer to while it is being bound.
 * Setters store handles for the host, the voice, named slots and buses, and the lookups return
 * them, with an empty result for whatever has not been set.
 */
#include "kivel/dsp_compile/binding_env.hpp"

namespace kivel::dsp_compile {

void BindingEnv::set_host_position(SharedValue value) { host_position_ = std::move(value); }
void BindingEnv::set_host_playing(SharedValue value) { host_playing_ = std::move(value); }
void BindingEnv::set_host_tempo(SharedValue value) { host_tempo_ = std::move(value); }

// Out of line so that callers copy the handles through one call rather than inlined optionals.
std::optional<SharedValue> BindingEnv::host_position() const { return host_position_; }
std::optional<SharedValue> BindingEnv::host_playing() const { return host_playing_; }
std::optional<SharedValue> BindingEnv::host_tempo() const { return host_tempo_; }
std::optional<SharedValue> BindingEnv::voice_pitch() const { return voice_freq_; }
std::optional<SharedValue> BindingEnv::voice_gate() const { return voice_gate_; }
std::optional<SharedValue> BindingEnv::voice_velocity() const { return voice_velocity_; }

// Replaces the three voice handles together, so a lookup does not mix one voice's pitch with
// another's gate.
void BindingEnv::set_voice_values(SharedValue freq, SharedValue gate, SharedValue velocity) {
  voice_freq_ = std::move(freq);
  voice_gate_ = std::move(gate);
  voice_velocity_ = std::move(velocity);
}

void BindingEnv::replace_external_buses(std::vector<ExternalBusPtr> buses) {
  // Swapping with a temporary releases the old pointers and their storage before the new list
  // moves in.
  std::vector<ExternalBusPtr>().swap(buses_);
  buses_ = std::move(buses);
}

// A second insert under the same name replaces the handle for later lookups.
void BindingEnv::insert_slot(std::string wire, SharedValue value) {
  slots_.insert_or_assign(std::move(wire), std::move(value));
}

std::optional<SharedValue> BindingEnv::resolve_slot(std::string_view wire) const {
  if (slots_.empty()) return std::nullopt;
  auto it = slots_.find(wire);
  if (it == slots_.end()) return std::nullopt;
  return it->second;
}

ExternalBusPtr BindingEnv::external_bus(std::uint64_t index) const {
  // The check is made in 64 bits before the cast; narrowing first could turn 2^32 into index 0
  // where size_t has 32 bits.
  if (index >= buses_.size()) return nullptr;
  return buses_[static_cast<std::size_t>(index)];
}

}  // namespace kivel::dsp_compile
