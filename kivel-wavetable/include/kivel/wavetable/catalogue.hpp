#pragma once
// The built-in catalogue of factory wavetables: process-wide, immutable, built
// once on first use (thread-safe) and never freed, so references stay valid.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {

enum class PresetCategory : std::uint8_t { Analog, Digital, Spectral, Vowel, Bass };

inline constexpr std::size_t kPresetCategoryCount = 5;

// "Analog", "Digital", "Spectral", "Vowel", "Bass".
std::string_view category_label(PresetCategory category);

struct WavetablePreset {
  Recipe recipe;
  std::string_view name;       // static snake_case key
  std::string_view character;  // static one-line description
  PresetCategory category = PresetCategory::Analog;
};

// Builds the factory list afresh; the accessors call it once.
std::vector<WavetablePreset> build_preset_catalogue();

// The whole catalogue in catalogue order.
std::span<const WavetablePreset> presets();

// First entry whose name equals `name` byte for byte, or null.
const WavetablePreset* preset_by_name(std::string_view name);

using CategoryGroup = std::pair<PresetCategory, std::vector<const WavetablePreset*>>;
// Five groups, one per category in enumeration order, entries in catalogue order.
std::span<const CategoryGroup> presets_by_category();

}  // namespace kivel::wavetable
