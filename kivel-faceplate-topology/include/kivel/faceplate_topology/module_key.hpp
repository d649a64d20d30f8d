#pragma once
// A module is one dsp node inside one spec node: (spec node id, dsp node id). Every lookup of the
// face goes by this key; the borrowed form keys the maps that live for one frame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace kivel::faceplate_topology {

struct ModuleKeyRef {
  std::string_view node_id;
  std::uint32_t dsp_node = 0;
  friend bool operator==(const ModuleKeyRef&, const ModuleKeyRef&) = default;
};

struct ModuleKeyHash {
  std::size_t operator()(const ModuleKeyRef& key) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(key.node_id);
    return h ^ (std::hash<std::uint32_t>{}(key.dsp_node) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

// Categories 3 (envelope) and 4 (modulator) are the modulation sources.
[[nodiscard]] constexpr bool is_modulation_category(std::uint8_t category) {
  return category == 3 || category == 4;
}

}  // namespace kivel::faceplate_topology
