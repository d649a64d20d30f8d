// Process-wide accessors of the factory wavetable catalogue. Function-local
// statics give the one-time, thread-safe build; the data is never freed.

#include <array>

#include "kivel/wavetable/catalogue.hpp"

namespace kivel::wavetable {
namespace {

// Builds the preset list on first use and serves it as a flat span, by linear name search, and
// grouped by category through pointers into that same list. Nothing resizes the list once it is
// built, so those pointers and spans stay valid for the rest of the process.
const std::vector<WavetablePreset>& catalogue() {
  static const std::vector<WavetablePreset>* const list = new std::vector<WavetablePreset>(build_preset_catalogue());
  return *list;
}

}  // namespace

std::string_view category_label(PresetCategory category) {
  switch (category) {
    case PresetCategory::Analog: return "Analog";
    case PresetCategory::Digital: return "Digital";
    case PresetCategory::Spectral: return "Spectral";
    case PresetCategory::Vowel: return "Vowel";
    case PresetCategory::Bass: return "Bass";
  }
  return "Analog";
}

std::span<const WavetablePreset> presets() { return catalogue(); }

const WavetablePreset* preset_by_name(std::string_view name) {
  for (const auto& p : catalogue()) {
    if (p.name.size() == name.size() && p.name == name) return &p;
  }
  return nullptr;
}

std::span<const CategoryGroup> presets_by_category() {
  static const std::array<CategoryGroup, kPresetCategoryCount>* const groups = [] {
    auto* g = new std::array<CategoryGroup, kPresetCategoryCount>();
    // The cast needs the enumerators to run from 0 without gaps. Groups come out in enumerator
    // order, and presets inside a group keep catalogue order.
    for (std::size_t c = 0; c < kPresetCategoryCount; ++c) {
      const auto category = static_cast<PresetCategory>(c);
      (*g)[c].first = category;
      for (const auto& p : catalogue()) {
        if (p.category == category) (*g)[c].second.push_back(&p);
      }
    }
    return g;
  }();
  return *groups;
}

}  // namespace kivel::wavetable
