/*
 * Builds the item trees of four pages, sound, routing, matrix and global, from one FaceFrame. Each
 * page function fills stacks with cards, scroll regions and painted items, wraps the parts in
 * labelled region cells and hands ownership of the tree to its caller. Fixed sizes are written in
 * points and converted with the frame's scale, while the frame's width is already in pixels. The
 * sound and matrix pages both end with the modulation region. Errors from sections, rail entries
 * or the schematic are passed up, and the half-built tree is dropped.
 */
#include "kivel/faceplate/face/pages.hpp"

#include "fn_item.hpp"
#include "kivel/design/wrap.hpp"
#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/faceplate/controls/mode_tabs.hpp"
#include "kivel/faceplate/controls/rail.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/face/cell_items.hpp"
#include "kivel/faceplate/face/cells.hpp"
#include "kivel/faceplate/face/panels.hpp"
#include "kivel/faceplate/face/routing.hpp"
#include "kivel/faceplate/face/sound.hpp"
#include "kivel/faceplate/face_cell.hpp"
#include "kivel/faceplate/wrappers.hpp"
#include "kivel/faceplate_topology/layers.hpp"

namespace kivel::faceplate::face {

namespace {

using control_surface::ControlKind;
using design::PrimitivePtr;
using detail::fn_item;
using detail::scaled;

PrimitivePtr region(std::string_view label, PrimitivePtr inner) {
    return FaceCell::make(label, kRoleRegion, std::move(inner));
}

// A card in the accent tone with a plain border, 8-point corners.
PrimitivePtr accent_card(PrimitivePtr inner, SpacingStep inset) {
    auto card = std::make_unique<CardItem>(std::move(inner), inset, 2);
    card->tone = 3;
    return card;
}

PrimitivePtr sized(std::optional<float> w, std::optional<float> h, PrimitivePtr inner) {
    return std::make_unique<SizedItem>(w, h, std::move(inner));
}

// The rail row of one entry; its click selects the module, its toggle powers it.
PrimitivePtr rail_entry_item(const RailEntry& e) {
    auto row = std::make_unique<RailRowState>();
    // Title and subtitle are cut to the display limit, while the two ids below stay whole, since
    // they identify the module and must match it exactly.
    row->title = display_text(e.title);
    row->subtitle = display_text(e.content);
    row->node = e.node_id;
    row->dsp_node = e.dsp_node;
    row->presence_level = e.level;
    row->selected = e.selected;
    row->modulated = e.modulated;
    row->enabled = e.powered;
    row->presence_alert = e.live;
    return row;
}

// True when a syncable rate is bound to the slot of one of the shown host controls. Rates without
// a slot are skipped. The macro layout takes this answer into account along with the number of
// cells.
bool drives_a_rate(const FaceFrame& frame, const std::vector<const design::BoundControlView*>& shown) {
    for (const auto& c : frame.snapshot.surface.controls) {
        const auto* rate = c.kind.get<ControlKind::SyncableArg>();
        if (rate == nullptr || !rate->slot) continue;
        for (const auto* h : shown) {
            if (h->slot == *rate->slot) return true;
        }
    }
    return false;
}

// The layout works in points, so the width is divided by the scale going in and the results pass
// through frame.px coming out: a frame 1200 pixels wide at scale 1.5 is laid out as 800 points.
PrimitivePtr macro_region(const FaceFrame& frame, const std::vector<const design::BoundControlView*>& shown) {
    const MacroLayout layout = macro_layout(shown.size(), drives_a_rate(frame, shown), frame.width / frame.scale);
    std::vector<PrimitivePtr> cells;
    cells.reserve(shown.size());
    for (const auto* h : shown) cells.push_back(host_control_cell(frame, *h, frame.px(layout.cell_height)));
    PrimitivePtr strip;
    // The cells are moved into one of two containers. The wrap may break them over several lines
    // within the room; the row keeps them on a single line inside a scroll region 12 points taller
    // than a cell.
    if (!layout.scrolls) {
        strip = std::make_unique<design::Wrap>(std::move(cells), frame.px(layout.room), 4, 4);
    } else {
        auto row = StackItem::row(StackAlign::start, 4);
        for (auto& c : cells) row->push(std::move(c));
        strip = std::make_unique<ScrollRegion>("macro-strip-overflow", std::move(row),
                                               frame.px(layout.cell_height + 12.0f), 1);
    }
    auto macro_row = StackItem::row(StackAlign::centre, 4);
    macro_row->push(sized(frame.px(65.0f), std::nullopt, text_item("MACROS", TextRole::caption))).push(std::move(strip));
    auto panel = sized(std::nullopt, frame.px(layout.panel_height), accent_card(std::move(macro_row), 2));
    return region("region:macros", std::make_unique<ScopeItem>("macro-strip", std::move(panel)));
}

}  // namespace

// Stacks the macro strip, then the signal rail beside the rack, then the modulation region. The
// strip is there only when the host has authored controls. Without any sections a card of the
// rack's height takes the place of rail and rack, so the modulation region keeps its position.
std::expected<PrimitivePtr, FaceError> sound_page(const FaceFrame& frame) {
    const auto& controls = frame.snapshot.surface.controls;
    auto page = StackItem::column(StackAlign::stretch, 2);

    const auto shown = shown_host_controls(frame.snapshot.bound_controls);
    if (!shown.empty()) page->push(macro_region(frame, shown));

    auto sections = control_sections(controls, frame.topology.nodes);
    if (!sections) return std::unexpected(sections.error());
    if (!sections->empty()) {
        // One index serves both sides: it marks the selected row in the rail and picks the section
        // shown in the rack, so the two cannot disagree. It is used to index the sections, which
        // is why this runs only when there is at least one.
        const std::size_t chosen = chosen_section(*sections, controls, frame.module_focus);
        auto entries = rail_entries(*sections, controls, frame.topology, frame.meters, chosen);
        if (!entries) return std::unexpected(entries.error());
        auto rail = StackItem::column(StackAlign::stretch, 2);
        for (const RailEntry& e : *entries) {
            PrimitivePtr row = rail_entry_item(e);
            // The selected module's row scrolls into view whenever the selection changes.
            if (e.selected) row = std::make_unique<RevealItem>(gui::WidgetId::named("rail").with(e.node_id).with(e.dsp_node), std::move(row));
            rail->push(std::move(row));
        }
        auto tower = StackItem::column(StackAlign::stretch, 2);
        tower->push(text_item("SIGNAL", TextRole::caption))
            .push(std::make_unique<ScrollRegion>("signal-rail", std::move(rail), frame.px(179.0f), 0));
        // Tower and rack share the height of 221 points so that their edges line up. The rail
        // scrolls within 179 of them, and the caption sits above it.
        auto tower_item = sized(frame.px(168.0f), frame.px(221.0f), region("region:tower", accent_card(std::move(tower), 4)));
        // The panel is given what remains of the frame after 328 points, of which the tower takes
        // 168: at scale 1 a frame 1200 wide leaves it 872. The rack itself fills whatever the row
        // has free.
        auto rack = sized(std::nullopt, frame.px(221.0f),
                          region("region:rack", module_panel(frame, (*sections)[chosen], frame.width - frame.px(328.0f))));
        auto main = StackItem::row(StackAlign::start, 4);
        main->push(std::move(tower_item)).push_fill(1.0f, std::move(rack));
        page->push(std::move(main));
    } else {
        // The two spacers have equal weight, so they split the free height and hold the text in
        // the middle of the card.
        auto empty = StackItem::column(StackAlign::centre, 2);
        empty->push_fill(1.0f, spacer())
            .push(text_item("No controls yet", TextRole::mono))
            .push(text_item("Author this kivel over MCP \u2014 copy the instance id from the header.", TextRole::small))
            .push_fill(1.0f, spacer());
        page->push(sized(std::nullopt, frame.px(221.0f), region("region:rack", accent_card(std::move(empty), 4))));
    }
    page->push(modulation_region(frame));
    return page;
}

// Draws the signal graph as a map and, when a node is picked, a detail row under it with that
// node's controls and a dismiss button. The picked node lives in the frame's state, and both the
// map's highlight and the detail row are read from it.
std::expected<PrimitivePtr, FaceError> routing_page(const FaceFrame& frame) {
    auto column = StackItem::column(StackAlign::stretch, 3);
    column->push(text_item("TOPOLOGY \u2014 click a node to edit", TextRole::caption));
    const auto layers = faceplate_topology::topology_layers(frame.topology.nodes);
    // Also true when there are no layers at all, so both an empty list and a list of empty layers
    // lead to the plain message.
    const bool empty = std::ranges::all_of(layers, [](const auto& layer) { return layer.empty(); });
    if (empty) {
        column->push(text_item("No signal graph to route.", TextRole::small));
    } else {
        std::optional<design::SchematicSelection> selected;
        if (frame.state.routing_detail) {
            selected = design::SchematicSelection{frame.state.routing_detail->node, frame.state.routing_detail->dsp_node};
        }
        auto map = routing_schematic(frame.topology, frame.meters, selected, frame.scale);
        if (!map) return std::unexpected(map.error());
        // The map fits the page's width: drawn smaller down to the smallest readable boxes, and
        // scrolled beyond that, its card keeping its own width.
        const float room = frame.width - 2.0f * frame.px(design::spacing_points(5)) - frame.px(kScrollBarRoom);
        // A map 1200 wide in a room of 900 gets 0.75, unless kMinRoutingFit is larger, in which
        // case the map stays wider than the room and scrolls. A room of zero or less leaves the
        // map at full size and also skips the width limit further down.
        const float fit = room > 0.0f && map->width > room ? std::max(kMinRoutingFit, room / map->width) : 1.0f;
        if (fit < 1.0f) {
            // The map is laid out afresh at the smaller scale, so the width and height read from
            // it afterwards are those of the map as drawn. This second layout can fail like the
            // first and is checked the same way.
            map = routing_schematic(frame.topology, frame.meters, selected, frame.scale * fit);
            if (!map) return std::unexpected(map.error());
        }
        // Copied out first because the next statement moves the map away, and C++ does not fix the
        // order in which arguments of one call are evaluated.
        const float canvas_height = map->height;
        auto scroll = ScrollRegion::new_both("topology-map", canvas_height,
                                             std::make_unique<design::SchematicState>(std::move(*map)));
        if (room > 0.0f) scroll->max_width = room;
        column->push_fill(1.0f, std::move(scroll));
        if (frame.state.routing_detail) {
            const ModuleKeyRef key{frame.state.routing_detail->node, frame.state.routing_detail->dsp_node};
            const ControlGroup controls = module_controls(frame.snapshot.surface.controls, key);
            // The list leaves out controls of modulation categories, so a modulation source ends
            // up with none and gets a pointer to the dock in place of a panel.
            PrimitivePtr body = controls.empty()
                                    ? PrimitivePtr(text_item("Modulation source \u2014 edit in the MOD dock", TextRole::small))
                                    : module_panel(frame, controls, frame.width - frame.px(180.0f));
            auto dismiss = fn_item([](const GuiArea& area, const Theme&) { return scaled(area, routing_dismiss_size()); },
                                   [](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
                                       routing_dismiss_button(area.context, area.id, theme, rect, actions);
                                   });
            auto row = StackItem::row(StackAlign::start, 3);
            // The button keeps its measured size and the body fills the rest of the row, which
            // leaves the button at the right end.
            row->push_fill(1.0f, std::move(body)).push(std::move(dismiss));
            column->push(region(kRoutingDetailLabel, std::move(row)));
        }
    }
    return region("region:routing", accent_card(std::move(column), 5));
}

// The grid and the message for no routes share one card, which fills the height left above the
// modulation region.
std::expected<PrimitivePtr, FaceError> matrix_page(const FaceFrame& frame) {
    auto inner = StackItem::column(StackAlign::start, 3);
    inner->push(text_item("MOD MATRIX", TextRole::caption));
    if (!frame.topology.routes.empty()) {
        // These rows are the page's own, so cutting their text for display leaves the routes in
        // the topology as they are.
        std::vector<RouteRow> rows = format_route_rows(frame.topology.routes);
        for (auto& r : rows) {
            r.source_text = display_text(r.source_text);
            r.destination_text = display_text(r.destination_text);
        }
        // Both functions hold their own copy of the rows, because the item is measured and painted
        // after this function has returned. Equal copies also make the measured size agree with
        // what is painted.
        auto matrix = fn_item([rows](const GuiArea& area, const Theme&) { return scaled(area, measure_mod_matrix(rows)); },
                              [rows](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
                                  paint_mod_matrix(rows, area.context, area.id, theme, rect, actions);
                              });
        inner->push(region("matrix:grid", std::move(matrix)));
    } else {
        inner->push(text_item("No modulation routes yet.", TextRole::small));
    }
    auto page = StackItem::column(StackAlign::stretch, 2);
    page->push_fill(1.0f, region("region:matrix", accent_card(std::move(inner), 5))).push(modulation_region(frame));
    return page;
}

// Shows voicing and output sections, each only when the snapshot has something for it. With
// neither, the region holds an empty column, which is not an error.
std::expected<PrimitivePtr, FaceError> global_page(const FaceFrame& frame) {
    auto column = StackItem::column(StackAlign::stretch, 3);
    if (const auto& voice = frame.snapshot.surface.voice) {
        // Copied by value into both functions below, since they run after this local is gone.
        const VoicingState state{voice->glide_s, voice->voice_count, voice->mode == spec::SynthMode::poly, voice->legato};
        auto voicing = fn_item([state](const GuiArea& area, const Theme&) { return scaled(area, measure_voicing(state)); },
                               [state](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
                                   paint_voicing(state, area.context, area.id, theme, rect, actions);
                               });
        column->push(titled_section("VOICING", frame.px(134.0f), std::move(voicing)));
    }
    const auto& controls = frame.snapshot.surface.controls;
    const std::vector<ControlGroup> groups = group_controls_by_module(controls);
    // The host's gain is preferred. The controls of the group found by output_section are used
    // only when there is no such gain, so the page never has two output sections.
    if (const auto& gain = frame.snapshot.output_gain) {
        // The level the sound leaves at, as the host shows it: the last module's own gain is often
        // only the base an envelope starts from.
        std::vector<PrimitivePtr> cells;
        cells.push_back(host_control_cell(*gain, CellInputs::of(frame.snapshot, frame.scale)));
        auto wrap = std::make_unique<design::Wrap>(std::move(cells), frame.px(1000.0f), 4, 4);
        column->push(titled_section("OUTPUT", frame.px(118.0f), std::move(wrap)));
    } else if (const auto out = output_section(groups, controls, frame.topology.nodes)) {
        auto cells = std::make_unique<design::Wrap>(module_control_cells(frame, groups[*out]), frame.px(1000.0f), 4, 4);
        column->push(titled_section("OUTPUT", frame.px(118.0f), std::move(cells)));
    }
    return region("region:global", std::move(column));
}

// The height is used as given, without scaling, so callers convert it first, as the global page
// does with frame.px. The width is left open.
PrimitivePtr titled_section(std::string_view title, float height, PrimitivePtr child) {
    auto column = StackItem::column(StackAlign::start, 2);
    column->push(text_item(title, TextRole::caption)).push(std::move(child));
    return sized(std::nullopt, height, accent_card(std::move(column), 4));
}

}  // namespace kivel::faceplate::face
