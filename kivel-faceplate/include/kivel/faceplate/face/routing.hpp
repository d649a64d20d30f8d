#pragma once
// The routing page's topology map: one box per module in columns that follow the signal flow
// (each spec node takes as many columns as its layers, in the order of its first module), short
// columns centred, with the audio connections, the links from one spec node's last modules to
// the next one's first, and the modulation arcs.

#include <expected>
#include <optional>

#include "kivel/design/schematic.hpp"
#include "kivel/faceplate/face/error.hpp"
#include "kivel/faceplate/face/ordering.hpp"

namespace kivel::faceplate::face {

// The smallest the routing page draws its map to fit the page's width (boxes of 64 of their 100
// points); a wider map scrolls.
inline constexpr float kMinRoutingFit = 0.64f;

// The map's boxes and connections, the canvas size and the selection. Lengths are points times
// `scale` (the layer's pixels).
[[nodiscard]] std::expected<design::SchematicState, FaceError> routing_schematic(
    const FaceTopology& topology, const MeterLevels& meters, const std::optional<design::SchematicSelection>& selected,
    float scale = 1.0f);

}  // namespace kivel::faceplate::face
