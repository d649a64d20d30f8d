/*
 * Lays out the module topology as a left-to-right schematic of boxes, internal edges, chain links
 * and modulation edges. Modules are grouped by spec node and the groups sorted; each group then
 * takes a run of columns, one per layer, and a module's column and row give its rectangle. The
 * boxes are built before the edges, because an edge names its two ends by their index in the node
 * list, found through a map from module key to index. Nothing is kept between calls.
 */
#include "kivel/faceplate/face/routing.hpp"

#include <algorithm>
#include <unordered_set>

#include "kivel/faceplate/face/panels.hpp"

namespace kivel::faceplate::face {

namespace {

using faceplate_topology::is_modulation_category;

// Unscaled layout units, multiplied by the scale on output. A pitch is a box plus its gap: 156 -
// 100 leaves 56 between columns and 76 - 56 leaves 20 between rows.
constexpr float kColumnPitch = 156.0f;
constexpr float kRowPitch = 76.0f;
constexpr float kMargin = 24.0f;
constexpr float kBoxWidth = 100.0f;
constexpr float kBoxHeight = 56.0f;
constexpr std::uint8_t kUtility = 7;

struct Placed {
    NodeGroup group;
    std::uint64_t base = 0;
    std::uint32_t top = 0;  // the largest layer of its modules that are not sources
};

}  // namespace

// A column out of range or a chain link without a box gives up the whole drawing, while an
// internal edge or route with an unknown end is just left out.
std::expected<design::SchematicState, FaceError> routing_schematic(
    const FaceTopology& topology, const MeterLevels& meters, const std::optional<design::SchematicSelection>& selected,
    float scale) {
    std::vector<NodeGroup> groups = group_by_node(faceplate_topology::topology_node_order(topology));
    sort_node_groups(groups);

    // Columns: each spec node gets its layers' worth, from a running count.
    std::vector<Placed> placed;
    placed.reserve(groups.size());
    std::uint64_t count = 0;
    for (auto& g : groups) {
        // Two maxima are kept: largest counts modulation sources too and decides how many columns
        // are reserved, while top ignores them and marks the layer the link to the next node
        // starts from.
        std::uint32_t largest = 0;
        std::uint32_t top = 0;
        for (const TopologyNode* m : g.modules) {
            largest = std::max(largest, m->layer);
            if (!is_modulation_category(m->category)) top = std::max(top, m->layer);
        }
        // The group may be moved only now that its modules have been read. Nodes whose largest
        // layers are 2 and 1 get bases 0 and 3, and count ends at 5.
        placed.push_back({std::move(g), count, top});
        count += std::uint64_t{largest} + 1;
    }
    // With no modules one empty column remains, so the width below stays positive: 148 at scale 1.
    std::vector<std::vector<const TopologyNode*>> columns(std::max<std::uint64_t>(count, 1));
    for (const auto& p : placed) {
        for (const TopologyNode* m : p.group.modules) {
            const std::uint64_t column = p.base + m->layer;
            if (column >= columns.size()) return std::unexpected(index_error(column, columns.size()));
            columns[column].push_back(m);
        }
    }
    std::size_t rows = 0;
    for (const auto& c : columns) rows = std::max(rows, c.size());

    design::SchematicState map;
    // The margins and the last box fix the constants: 24 + 156(n - 1) + 100 + 24 is 156n - 8
    // across, and 24 + 76(rows - 1) + 56 + 24 is 76 rows + 28 down.
    map.width = (kColumnPitch * static_cast<float>(columns.size()) - 8.0f) * scale;
    map.height = (kRowPitch * static_cast<float>(rows) + 28.0f) * scale;
    if (selected) map.selected = selected;

    // Modulated: some route ends on the module.
    std::unordered_set<ModuleKeyRef, ModuleKeyHash> modulated;
    for (const auto& r : topology.routes) modulated.insert({r.spec_node, r.to});
    const std::string_view last_node = placed.empty() ? std::string_view{} : placed.back().group.node_id;
    const std::uint32_t last_top = placed.empty() ? 0 : placed.back().top;

    std::unordered_map<ModuleKeyRef, std::size_t, ModuleKeyHash> box_of;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const std::size_t n = columns[c].size();
        for (std::size_t r = 0; r < n; ++r) {
            const TopologyNode& m = *columns[c][r];
            const float x0 = kMargin + kColumnPitch * static_cast<float>(c);
            // A shorter column is centred by moving it down 38, half a row pitch, for each row it
            // lacks: with 3 rows and one box, y0 is 24 + 76 = 100. As rows is the maximum, rows -
            // n can't wrap.
            const float y0 = kMargin + kRowPitch * static_cast<float>(r) + 38.0f * static_cast<float>(rows - n);
            const bool source = is_modulation_category(m.category);
            const MeterLevel level = meter_level(meters, m.key());
            design::SchematicNode box;
            box.label = display_text(m.module);
            box.key = m.node_id;
            box.dsp_node = m.dsp_node;
            box.level = level.level;
            box.clipping = level.flag;
            box.rect = {{x0 * scale, y0 * scale}, {(x0 + kBoxWidth) * scale, (y0 + kBoxHeight) * scale}};
            box.dashed_outline = m.category == kUtility;
            box.accent_outline = !source && m.node_id == last_node && m.layer == last_top;
            box.corner_dot = modulated.contains(m.key());
            box.alt_outline = source;
            // The index is taken before the push, so it is the place this box is about to get. A
            // repeated key keeps its first box.
            box_of.try_emplace(m.key(), map.nodes.size());
            map.nodes.push_back(std::move(box));
        }
    }

    const auto box = [&](std::string_view node, std::uint32_t dsp) -> std::optional<std::size_t> {
        const auto it = box_of.find({node, dsp});
        if (it == box_of.end()) return std::nullopt;
        return it->second;
    };
    for (const auto& e : topology.internal_edges) {
        const auto from = box(e.node_id, e.from);
        const auto to = box(e.node_id, e.to);
        if (from && to) map.edges.emplace_back(*from, *to);
    }
    // Chain links: one spec node's last modules to the next one's first.
    for (std::size_t i = 0; i + 1 < placed.size(); ++i) {
        const auto& a = placed[i];
        const auto& b = placed[i + 1];
        for (const TopologyNode* from : modules_of_layer(a.group.modules, a.top)) {
            for (const TopologyNode* to : first_layer_modules(b.group.modules)) {
                const auto f = box(from->node_id, from->dsp_node);
                const auto t = box(to->node_id, to->dsp_node);
                // Both modules come from the groups that filled the columns, so a miss means the
                // map and the groups disagree.
                if (!f || !t) return std::unexpected(missing_key_error());
                map.edges.emplace_back(*f, *t);
            }
        }
    }
    for (const auto& r : topology.resolved_routes) {
        const auto from = box(r.spec_node, r.from);
        const auto to = box(r.spec_node, r.to);
        if (from && to) map.mod_edges.emplace_back(*from, *to);
    }
    return map;
}

}  // namespace kivel::faceplate::face
