/*
 * Paints the topology map in layers, so later parts cover earlier ones: panel and dot grid, audio
 * lines, modulation paths, then the boxes with their labels and lamps. The small geometry helpers
 * place the parts and test them against the painter's clip before drawing. Clicks are gathered
 * along the way and become queued actions; the selection is read here but not changed, so a click
 * can alter the picture in a later frame at the earliest. Nodes are drawn in list order, and edges
 * refer to them by index in that list.
 */
#include "kivel/design/schematic.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui.h>

#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/menus.hpp"

namespace kivel::design {

namespace {

using gui::Rect;
using gui::Vec2;

// NaN goes to the lower bound: levels come from meters and specs.
float clamp_nan_low(float v, float lo, float hi) {
    // The negated test is what catches NaN: each comparison with NaN is false, so `v < lo` would
    // let it through.
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// Clamping comes before the cast because converting an out-of-range float to an integer type is
// undefined. Fractions are dropped.
std::uint8_t alpha_of(float a) { return static_cast<std::uint8_t>(clamp_nan_low(a, 0.0f, 255.0f)); }

bool finite(Rect r) {
    return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) && std::isfinite(r.max.y);
}

// Touching edges count as overlap, so the zero-height bounds of a horizontal line can still pass.
// A NaN coordinate makes the result false, and the callers then skip the item.
bool overlaps(Rect a, Rect b) { return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y; }

Rect grown(Rect r, float by) { return {{r.min.x - by, r.min.y - by}, {r.max.x + by, r.max.y + by}}; }

// Takes the two points in any order, as an edge may run leftwards or upwards.
Rect bounds(Vec2 a, Vec2 b) {
    return {{std::min(a.x, b.x), std::min(a.y, b.y)}, {std::max(a.x, b.x), std::max(a.y, b.y)}};
}

// The first grid index k >= 1 whose dot at origin + k·step can touch `lo` (dots of radius r).
// Nothing (a huge value) when the clip lies beyond any index worth walking to.
double first_index(float origin, float step, float r, float lo) {
    // With origin 0, step 24, radius 1 and lo 100 this gives ceil(99 / 24) = 5: dot 4 at 96
    // reaches only to 97, dot 5 at 120 is the first to show. The floor of 1 keeps dots off the
    // rectangle's own top and left edges.
    const double k = std::ceil((static_cast<double>(lo) - r - origin) / step);
    return std::max(1.0, k);
}

// The dot grid, every 24 points inside R, only where it can show under the painter's clip.
void paint_grid(gui::Painter& painter, Rect r, float scale, gui::Color color) {
    const Rect clip = painter.clip();
    const float step = 24.0f * scale;
    const float radius = 1.0f * scale;
    const float margin = 2.0f * scale;
    // Must precede the index computation, which divides by the step. The loops below also rely on
    // it: they end only when a coordinate passes a finite bound.
    if (!finite(r) || !finite(clip) || !(step > 0.0f)) return;
    const double ky0 = first_index(r.min.y, step, radius, clip.min.y);
    const double kx0 = first_index(r.min.x, step, radius, clip.min.x);
    constexpr double kFar = 1e9;
    if (ky0 > kFar || kx0 > kFar) return;
    for (double ky = ky0;; ky += 1.0) {
        const float y = r.min.y + step * static_cast<float>(ky);
        // The margin keeps dots off the border: at scale 1, a height of 100 gets rows at 24, 48,
        // 72 and 96, the last being below 98.
        if (!(y < r.max.y - margin) || y - radius > clip.max.y) break;
        for (double kx = kx0;; kx += 1.0) {
            const float x = r.min.x + step * static_cast<float>(kx);
            if (!(x < r.max.x - margin) || x - radius > clip.max.x) break;
            painter.circle_filled({x, y}, radius, color);
        }
    }
}

Vec2 right_mid(Rect b) { return {b.max.x, (b.min.y + b.max.y) * 0.5f}; }
Vec2 left_mid(Rect b) { return {b.min.x, (b.min.y + b.max.y) * 0.5f}; }

}  // namespace

// Returned without scaling, so the size must already be in the layer's pixels, as must the node
// rectangles that paint offsets.
gui::Vec2 SchematicState::measure(const GuiArea&, const Theme&) const { return {width, height}; }

void SchematicState::paint(const GuiArea& area, const Theme& theme, Rect rect, ActionQueue& actions) {
    gui::GuiContext& context = area.context;
    const float sc = context.scale();
    const auto pt = [sc](float p) { return p * sc; };
    gui::Painter painter = context.painter();
    const Rect clip = painter.clip();

    painter.rect_filled(rect, pt(4), theme.entry(1));
    painter.rect_stroke(rect, pt(4), {pt(1), theme.entry(3)});
    paint_grid(painter, rect, sc, widgets::scaled(theme.entry(4), 0.5f));

    // Content shorter than the rectangle is centred vertically: height 200 in 300 starts 50 down.
    // Taller content starts at the top, since a negative offset would push its first boxes out of
    // the rectangle.
    const Vec2 origin{rect.min.x + pt(8), rect.min.y + std::max(0.0f, (rect.height() - height) * 0.5f)};
    const auto screen = [&](const SchematicNode& n) { return Rect{n.rect.min + origin, n.rect.max + origin}; };
    const std::size_t count = nodes.size();

    const gui::Stroke audio{pt(2), widgets::scaled(theme.entry(7), 0.7f)};
    for (const auto& [from, to] : edges) {
        if (from >= count || to >= count) continue;
        const Vec2 a = right_mid(screen(nodes[from]));
        const Vec2 b = left_mid(screen(nodes[to]));
        if (!overlaps(grown(bounds(a, b), audio.width), clip)) continue;
        painter.line(a, b, audio);
    }
    // Modulation arcs keep off the boxes: out of the source's right side into the gap beside its
    // column, down to a lane under the lowest box, along it, up the gap left of the target and
    // into the target's lower left side. Lanes are staggered so that arcs stay apart.
    const gui::Stroke modulation{pt(1.5f), widgets::scaled(theme.entry(10), 0.8f)};
    // Taken over the whole list, including boxes outside the clip, so the lanes stay put while the
    // map scrolls.
    float lowest = rect.min.y;
    for (const SchematicNode& n : nodes) lowest = std::max(lowest, screen(n).max.y);
    std::size_t lane = 0;
    for (const auto& [from, to] : mod_edges) {
        if (from >= count || to >= count) continue;
        const Rect source = screen(nodes[from]);
        const Rect target = screen(nodes[to]);
        // Offsets cycle through 6, 10, 14 and 18 points. The counter advances before the clip test
        // below, so an arc that is skipped keeps its lane and the others do not shift.
        const float y = lowest + pt(6.0f + 4.0f * static_cast<float>(lane++ % 4));
        const Vec2 a = right_mid(source);
        const float out_x = source.max.x + pt(12);
        // A box in the leftmost column may have less than 12 points beside it; the bound keeps the
        // path inside the panel.
        const float in_x = std::max(rect.min.x + pt(2), target.min.x - pt(12));
        const Vec2 b{target.min.x, target.min.y + target.height() * 0.75f};
        const std::vector<Vec2> path{a, {out_x, a.y}, {out_x, y}, {in_x, y}, {in_x, b.y}, b};
        // The end points alone are not enough: the lane runs below both boxes and may be the only
        // visible part.
        Rect extent = bounds(path.front(), path.back());
        for (const Vec2& p : path) {
            extent = {{std::min(extent.min.x, p.x), std::min(extent.min.y, p.y)},
                      {std::max(extent.max.x, p.x), std::max(extent.max.y, p.y)}};
        }
        if (!overlaps(grown(extent, modulation.width), clip)) continue;
        painter.dashed_path(path, false, pt(5), pt(4), modulation);
    }

    // The background lets the boxes painted after it take hover and clicks.
    bool background_clicked = false;
    if (selected) {
        background_clicked =
            context.interact(rect, area.id.with("sch-bg"), gui::Sense::click, gui::Overlap::allow).clicked;
    }

    bool node_clicked = false;
    // Anything a box draws (outline, labels, lamp glow) stays within this much of it.
    const float reach = pt(16);
    for (const SchematicNode& node : nodes) {
        const Rect b = screen(node);
        if (!overlaps(grown(b, reach), clip)) continue;
        // Both fields must match, so boxes sharing a key but not a `dsp_node` are not highlighted
        // together.
        const bool is_selected = selected && selected->key == node.key && selected->dsp_node == node.dsp_node;

        painter.rect_filled(b, 0.0f, theme.entry(2));
        const gui::Color outline = is_selected || node.accent_outline ? theme.entry(7)
                                   : node.alt_outline                 ? theme.entry(10)
                                                                      : theme.entry(4);
        const gui::Stroke stroke{pt(is_selected ? 1.5f : 1.0f), outline};
        if (node.dashed_outline) {
            painter.dashed_path({b.min, {b.max.x, b.min.y}, b.max, {b.min.x, b.max.y}}, true, pt(4), pt(3), stroke);
        } else {
            painter.rect_stroke(b, 0.0f, stroke);
        }

        const float max_width = std::max(0.0f, b.width() - pt(8));
        const Vec2 c = b.center();
        const bool two_lines = !node.sublabel.empty();
        // Only the label's cut is kept, for the tooltip further down; a shortened sublabel gets
        // none.
        const bool cut = paint_fitted_label(painter, {c.x, two_lines ? c.y - pt(6) : c.y}, node.label, 12.0f,
                                            theme.entry(5), max_width);
        if (two_lines) paint_fitted_label(painter, {c.x, c.y + pt(8)}, node.sublabel, 9.0f, theme.entry(6), max_width);

        if (node.corner_dot) painter.circle_filled({b.max.x - pt(6), b.min.y + pt(6)}, pt(3), theme.entry(10));

        // At level 0.5 the glow has radius 3.25 points and alpha 45, the core alpha 140. At 0 the
        // glow vanishes, but the core keeps alpha 40, so an idle lamp stays faintly visible.
        const float level = node.clipping ? 1.0f : clamp_nan_low(node.level, 0.0f, 1.0f);
        const gui::Color base = node.clipping ? kSchematicClipColor : theme.entry(7);
        const Vec2 lamp{b.min.x + pt(6), b.max.y - pt(6)};
        painter.circle_filled(lamp, pt(level * 2.5f + 2.0f), widgets::at_alpha(base, alpha_of(level * 90.0f)));
        painter.circle_filled(lamp, pt(2.2f), widgets::at_alpha(base, alpha_of(level * 200.0f + 40.0f)));

        // Built from the selection pair rather than the list index, so reordering nodes keeps a
        // box's identity between frames. The pair should be unique per box.
        const gui::WidgetId id = area.id.with("sch").with(node.key).with(node.dsp_node);
        const gui::Response r = context.interact(b, id, gui::Sense::click, gui::Overlap::allow);
        if (r.visible) {
            context.record_item(gui::ItemRecord{id, node.label, gui::Role::button, b,
                                                {.hovered = r.hovered, .selected = is_selected}, {}});
        }
        if (cut) {
            widgets::hover_tip(r, [&] {
                ImGui::TextUnformatted(node.label.data(), node.label.data() + node.label.size());
                context.record_item(gui::ItemRecord{id.with("tip"), node.label, gui::Role::label,
                                                    {gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())},
                                                    {}, {}});
            });
        }
        if (r.clicked) {
            actions.emplace_back(view::ToggleRoutingDetail{node.key, node.dsp_node});
            node_clicked = true;
        }
    }
    // Decided after the loop because the background is tested before the boxes: a click on a box
    // must toggle that node without also closing the detail.
    if (background_clicked && !node_clicked) actions.emplace_back(view::CloseRoutingDetail{});
}

}  // namespace kivel::design
