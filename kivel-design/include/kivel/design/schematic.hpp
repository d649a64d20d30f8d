#pragma once
// The topology schematic: the graph's nodes as labelled boxes on a dotted background, audio
// connections as solid lines, modulation connections as dashed paths, a level lamp per node, and
// click selection of a node (which toggles its routing detail). The face builder fills the state
// each frame and puts the schematic in the "topology-map" scroll region; grid dots and boxes
// outside the visible clip are skipped, so a scrolled map costs its view, not its canvas.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kivel/design/primitive.hpp"

namespace kivel::design {

struct SchematicNode {
    std::string label;     // the first line of the box
    std::string sublabel;  // a second line; empty: none
    std::string key;       // the spec node id that selection uses
    std::uint32_t dsp_node = 0;
    float level = 0.0f;    // lamp activity, 0..1
    bool clipping = false;  // the lamp shows the alert colour at full level
    gui::Rect rect;        // the box, relative to the content origin
    bool dashed_outline = false;
    bool accent_outline = false;
    bool corner_dot = false;
    bool alt_outline = false;  // entry 10 instead of entry 4
    bool operator==(const SchematicNode&) const = default;
};

struct SchematicSelection {
    std::string key;
    std::uint32_t dsp_node = 0;
    bool operator==(const SchematicSelection&) const = default;
};

class SchematicState final : public Primitive {
public:
    std::vector<SchematicNode> nodes;  // drawing order
    std::vector<std::pair<std::size_t, std::size_t>> edges;      // audio, drawn solid
    std::vector<std::pair<std::size_t, std::size_t>> mod_edges;  // modulation, drawn dashed
    std::optional<SchematicSelection> selected;  // the node whose routing detail is open
    float width = 0.0f;  // content size
    float height = 0.0f;

    // The content size.
    [[nodiscard]] gui::Vec2 measure(const GuiArea& area, const Theme& theme) const override;
    // Draws the map and appends view::ToggleRoutingDetail for a clicked node, or (with a
    // selection) view::CloseRoutingDetail for a click on empty space. Edges naming a node beyond
    // the list are skipped.
    void paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) override;
};

// The lamp's alert colour for a clipping node.
inline constexpr gui::Color kSchematicClipColor = gui::Color::opaque(0xE0, 0x3A, 0x2F);

}  // namespace kivel::design
