#pragma once
// What the sound page derives before it places anything: the control sections (one per module,
// modulation sources left out, in flow order), the section the rack shows, the rail's entries
// and the size of the macro strip.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kivel/faceplate/face/error.hpp"
#include "kivel/faceplate/face/ordering.hpp"

namespace kivel::faceplate::face {

// The surface's controls grouped by module, modulation sources left out: groups in the order
// of their first control, each in control order.
[[nodiscard]] std::vector<ControlGroup> group_controls_by_module(
    const std::vector<control_surface::SurfaceControl>& controls);

// Those groups in flow order (layer, then category rank; stable).
[[nodiscard]] std::expected<std::vector<ControlGroup>, FaceError> control_sections(
    const std::vector<control_surface::SurfaceControl>& controls, const std::vector<TopologyNode>& nodes);

// The first section whose module is `focus`; without a focus, or when no section is it, the
// first section of an oscillator or sample source, else section 0.
[[nodiscard]] std::size_t chosen_section(const std::vector<ControlGroup>& sections,
                                         const std::vector<control_surface::SurfaceControl>& controls,
                                         const std::optional<ModuleKeyRef>& focus);

// One entry of the signal rail.
struct RailEntry {
    std::string title;    // the module's title
    std::string content;  // its op variant or oscillator content; empty when it has neither
    std::string node_id;
    std::uint32_t dsp_node = 0;
    float level = 0.0f;  // meter level, 0..1
    bool selected = false;
    bool modulated = false;  // a route ends on the module
    bool powered = true;     // its first power switch, on without one
    bool live = false;       // the meter saw NaN or an infinity
    bool operator==(const RailEntry&) const = default;
};

[[nodiscard]] std::expected<std::vector<RailEntry>, FaceError> rail_entries(
    const std::vector<ControlGroup>& sections, const std::vector<control_surface::SurfaceControl>& controls,
    const FaceTopology& topology, const MeterLevels& meters, std::size_t chosen);

// The macro strip for `count` cells in a face `face_width` wide (points): the cells wrap when
// they fit the room beside the caption, else they scroll sideways.
struct MacroLayout {
    float cell_height = 72.0f;  // 94 when a macro drives a tempo-syncable rate
    float room = 0.0f;          // face width − 85: the wrap's row width
    bool scrolls = false;
    float panel_height = 0.0f;  // cell height + 12 when scrolling + 8
};
[[nodiscard]] MacroLayout macro_layout(std::size_t count, bool drives_rate, float face_width);

// The global page's OUTPUT section: the first of `groups` (in their given order) whose module
// sits in the largest layer of `nodes` (a module not among them counts as layer 0); none when
// no group does.
[[nodiscard]] std::optional<std::size_t> output_section(const std::vector<ControlGroup>& groups,
                                                        const std::vector<control_surface::SurfaceControl>& controls,
                                                        const std::vector<TopologyNode>& nodes);

}  // namespace kivel::faceplate::face
