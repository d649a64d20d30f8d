#pragma once
// The modulation band's arithmetic: whether the sources' tabs fit beside the output region, and
// where a modulator's phase marker stands. GUI thread; pure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/faceplate_topology/module_key.hpp"

namespace kivel::faceplate::face {

// Fixed sizes of the band, in points.
inline constexpr float kSourceTabWidth = 132.0f;
inline constexpr float kSourceTabGap = 8.0f;
inline constexpr float kOutputRegionWidth = 300.0f;
inline constexpr float kBandHeight = 180.0f;
inline constexpr float kModLabelWidth = 40.0f;
inline constexpr float kModStripHeight = 40.0f;

struct ModStripFit {
    float need = 0.0f;  // the tabs and their gaps
    float room = 0.0f;  // the band less the output region, the gap, the paddings and "MOD"
    bool scrolls = false;
};
// For `count` tabs in a face `width` points wide.
[[nodiscard]] ModStripFit mod_strip_fit(std::size_t count, float width);

// The phase, 0..1, at which the module's modulation shape is drawn, its offset `offset_degrees`
// added: the modulator's own live phase, else the song position over its synced period while the
// transport plays, read in its direction. None for a free rate, a stopped transport or a module
// without a rate.
[[nodiscard]] std::optional<float> lfo_phase(const design::FaceSnapshot& snapshot,
                                             faceplate_topology::ModuleKeyRef node, double offset_degrees);

}  // namespace kivel::faceplate::face
