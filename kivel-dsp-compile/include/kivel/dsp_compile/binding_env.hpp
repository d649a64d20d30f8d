#pragma once
// The binding environment: the compile-time store of the live values a network is built
// against (host-slot wires, host clock, voice values, external buses). The runtime fills one
// per compile (one per voice for instruments) and drops it when the compile ends; the units
// keep their own handles to the values.

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

class BindingEnv final : public LeafResolver {
 public:
  BindingEnv() = default;
  static BindingEnv create() { return BindingEnv(); }

  void set_host_position(SharedValue value);
  void set_host_playing(SharedValue value);
  void set_host_tempo(SharedValue value);
  void set_voice_values(SharedValue freq, SharedValue gate, SharedValue velocity);
  void replace_external_buses(std::vector<ExternalBusPtr> buses);
  // An entry with the same wire text is replaced.
  void insert_slot(std::string wire, SharedValue value);
  std::size_t slot_count() const { return slots_.size(); }

  std::optional<SharedValue> resolve_slot(std::string_view wire) const override;
  std::optional<SharedValue> host_position() const override;
  std::optional<SharedValue> host_playing() const override;
  std::optional<SharedValue> host_tempo() const override;
  std::optional<SharedValue> voice_pitch() const override;
  std::optional<SharedValue> voice_gate() const override;
  std::optional<SharedValue> voice_velocity() const override;
  ExternalBusPtr external_bus(std::uint64_t index) const override;

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  std::vector<ExternalBusPtr> buses_;
  std::unordered_map<std::string, SharedValue, Hash, std::equal_to<>> slots_;
  std::optional<SharedValue> host_position_;
  std::optional<SharedValue> host_playing_;
  std::optional<SharedValue> host_tempo_;
  std::optional<SharedValue> voice_freq_;
  std::optional<SharedValue> voice_gate_;
  std::optional<SharedValue> voice_velocity_;
};

}  // namespace kivel::dsp_compile
