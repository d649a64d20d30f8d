/*
 * Builds the whole face as a tree of primitives from a snapshot and the view state, then lays it
 * out and paints it in the current ImGui window. A frame is derived first, holding the node
 * layout, the modulation groups, the focused modules and the meter levels, so that the pages work
 * from the same grouping and focus. The tree is a column of a top row, the page for the current
 * mode and a status row. Painting collects what the user did in an action queue, which goes back
 * to the caller to apply.
 */
#include "kivel/faceplate/face/face.hpp"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "fn_item.hpp"
#include "kivel/faceplate/controls/header.hpp"
#include "kivel/faceplate/controls/mode_tabs.hpp"
#include "kivel/faceplate/controls/readouts.hpp"
#include "kivel/faceplate/face/pages.hpp"
#include "kivel/faceplate/face/panels.hpp"
#include "kivel/faceplate/transport.hpp"
#include "kivel/observability/log_once.hpp"

namespace kivel::faceplate::face {

namespace {

using design::PrimitivePtr;
using detail::fn_item;
using detail::scaled;
using faceplate_topology::is_modulation_category;

std::string_view family_word(const design::FaceSnapshot& s) { return s.is_instrument ? "SYNTH" : "EFFECT"; }

// The build places this twice, with history off and then on. Size and painting use the same state,
// so the room measured is the room the toolbar is drawn for.
PrimitivePtr header_item(const design::FaceSnapshot& snapshot, const FaceplateViewState& state, bool history) {
    HeaderState h{state.save_name, snapshot.presets, state.preset_label, state.preset_query, snapshot.diagnostics,
                  history};
    return fn_item([h](const GuiArea& area, const Theme&) { return scaled(area, header_toolbar_size(h)); },
                   [h](const GuiArea& area, const Theme&, gui::Rect rect, ActionQueue& actions) {
                       header_toolbar(h, area.context, area.id, rect, actions);
                   });
}

// The first field is true for effects only, as it negates the instrument flag.
PrimitivePtr mode_tabs_item(const design::FaceSnapshot& snapshot, FaceMode mode) {
    const ModeTabsState tabs{!snapshot.is_instrument, mode};
    return fn_item([](const GuiArea& area, const Theme&) { return scaled(area, mode_tabs_size()); },
                   [tabs](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
                       mode_tabs(tabs, area.context, area.id, theme, rect, actions);
                   });
}

// The size depends on the id, so the measuring function holds its own copy beside the painter's.
PrimitivePtr chip_item(std::string id) {
    return fn_item([id](const GuiArea& area, const Theme&) { return scaled(area, mcp_chip_size(area.context, id)); },
                   [id](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue&) {
                       mcp_chip(id, area.context, area.id, theme, rect);
                   });
}

// The size is a fixed 180 by 18 points, so the row does not shift as the beat and tempo text
// change.
PrimitivePtr transport_item(const design::FaceSnapshot& snapshot) {
    const TransportReadout readout{snapshot.beat_position, snapshot.tempo_bpm, snapshot.playing};
    return fn_item([](const GuiArea& area, const Theme&) { return scaled(area, {180.0f, 18.0f}); },
                   [readout](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue&) {
                       gui::Painter painter = area.context.painter();
                       transport_readout(readout, painter, theme, rect, area.context.scale());
                   });
}

// The readout is worked out once at build time; painting only draws it.
PrimitivePtr status_item(const design::FaceSnapshot& snapshot) {
    const StatusReadout readout = status_readout(snapshot.telemetry);
    return fn_item([](const GuiArea& area, const Theme&) { return scaled(area, status_strip_size()); },
                   [readout](const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue&) {
                       status_strip(readout, area.context, theme, rect);
                   });
}

// Each distinct reason once: a face that cannot be built fails the same way every frame.
void log_once(const FaceError& error) {
    observability::log_once(
        {observability::Level::error, "kivel_faceplate", "face not drawn", {{"reason", error.text}}}, error.text);
}

}  // namespace

// The instance's one name, as the bridge lists it; a spec without one shows its visual title.
std::string face_title(const design::FaceSnapshot& snapshot) {
    // The second test also guards the dereference below: with neither a name nor a visual, the
    // empty name is returned.
    if (!snapshot.spec_name.empty() || !snapshot.visual) return snapshot.spec_name;
    return snapshot.visual->title;
}

// Groups the modulation controls by module and settles which source and which module have the
// focus. Groups hold indices into the snapshot's control list, so they are valid only for the
// snapshot they were made from.
FaceFrame face_frame(const design::FaceSnapshot& snapshot, const FaceplateViewState& state, float width, float scale) {
    FaceFrame frame{snapshot, state, width, scale, faceplate_topology::layout_face_nodes(snapshot.surface), {}, {}, {},
                    meter_level_map(snapshot.node_meters)};
    const auto& controls = snapshot.surface.controls;
    std::unordered_map<ModuleKeyRef, std::size_t, ModuleKeyHash> group_of;
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const auto& c = controls[i];
        if (!is_modulation_category(c.category)) continue;
        // The map finds a module's group, while the vector keeps the groups in order of first
        // appearance. Controls of modules A, B, A at indices 0, 1, 2 give the groups {0, 2} and
        // {1}. The size before the append is the new group's index, so the append has to follow at
        // once.
        const auto [it, added] = group_of.try_emplace({c.spec_node, c.dsp_node}, frame.modulation_groups.size());
        if (added) frame.modulation_groups.emplace_back();
        frame.modulation_groups[it->second].push_back(i);
    }
    // A chosen tab wins and is not checked against the groups. Otherwise the first source gets the
    // focus; taking the front twice is valid because a group receives an index as soon as it is
    // made.
    if (state.module_tab_selection) {
        frame.source_focus = ModuleKeyRef{state.module_tab_selection->node, state.module_tab_selection->dsp_node};
    } else if (!frame.modulation_groups.empty()) {
        const auto& c = controls[frame.modulation_groups.front().front()];
        frame.source_focus = ModuleKeyRef{c.spec_node, c.dsp_node};
    }
    // Unlike the source focus, this has no fallback: without a rail selection no module is
    // focused.
    if (state.rail_selection) {
        frame.module_focus = ModuleKeyRef{state.rail_selection->node, state.rail_selection->dsp_node};
    }
    return frame;
}

// Fails as a whole when the page fails, so the caller gets either a complete face or the page's
// error.
std::expected<design::PrimitivePtr, FaceError> build_face(const design::FaceSnapshot& snapshot,
                                                          const FaceplateViewState& state, float width, float scale) {
    const FaceFrame frame = face_frame(snapshot, state, width, scale);

    auto identity = StackItem::row(StackAlign::centre, 3);
    identity->push(text_item(face_title(snapshot), TextRole::title)).push(text_item(family_word(snapshot), TextRole::small));
    if (snapshot.instance_id) identity->push(chip_item(display_text(*snapshot.instance_id)));
    auto top = StackItem::row(StackAlign::centre, 3);
    // The filling spacer takes the spare width and so pushes the mode tabs to the far end of the
    // row.
    top->push(std::move(identity))
        .push(header_item(snapshot, state, false))
        .push(header_item(snapshot, state, true))
        .push_fill(1.0f, spacer())
        .push(mode_tabs_item(snapshot, state.mode));

    // The sound page sits after the switch, so a mode value outside the listed cases gets it as
    // well.
    std::expected<PrimitivePtr, FaceError> page = [&] {
        switch (state.mode) {
            case FaceMode::routing: return routing_page(frame);
            case FaceMode::matrix: return matrix_page(frame);
            case FaceMode::global: return global_page(frame);
            case FaceMode::sound: break;
        }
        return sound_page(frame);
    }();
    if (!page) return std::unexpected(page.error());

    auto status = StackItem::row(StackAlign::centre, 4);
    status->push(text_item(family_word(snapshot), TextRole::small))
        .push(transport_item(snapshot))
        .push_fill(1.0f, spacer())
        .push(status_item(snapshot));

    // Only the page fills; the top and status rows keep their own heights and the page gets what
    // is left.
    auto face = StackItem::column(StackAlign::stretch, 2);
    face->push(std::move(top)).push_fill(1.0f, std::move(*page)).push(std::move(status));
    return face;
}

// Draws one frame of the face and returns the actions it caused. The height left in the window and
// the cursor position are read first, because the Dummy item further down moves the cursor.
std::vector<ViewAction> show_face(gui::GuiContext& context, const design::FaceSnapshot& snapshot,
                                  float available_width, const FaceplateViewState& state) {
    const float available_height = ImGui::GetContentRegionAvail().y;
    const Theme theme = Theme::from_visual(snapshot.visual);
    const gui::Vec2 origin{ImGui::GetCursorScreenPos().x, ImGui::GetCursorScreenPos().y};
    // NaN and infinity become 0, as do negative sizes such as -5, so no bad number reaches the
    // layout.
    const auto non_negative = [](float v) { return std::isfinite(v) ? std::max(v, 0.0f) : 0.0f; };
    {
        // The background is filled before the face is built, so a face that fails still leaves a
        // themed area. The flush comes ahead of the painting that has to lie over the fill.
        gui::Painter painter = context.painter();
        painter.rect_filled(gui::Rect::from_size(origin, {non_negative(available_width), non_negative(available_height)}),
                            0.0f, theme.background);
        painter.flush();
    }
    auto face = build_face(snapshot, state, available_width, context.scale());
    // On failure the function returns before Dummy, so the face takes no room in the window's
    // layout.
    if (!face) {
        log_once(face.error());
        return {};
    }
    const GuiArea area{context, gui::WidgetId::named("face")};
    const gui::Vec2 size = (*face)->measure(area, theme);
    // The face fills the window but may outgrow it: a measured 700 with 600 available gives 700.
    // The measured width is not used; the width comes from the caller.
    const float height = std::max(size.y, available_height);
    // The face's area takes its room in the window's layout and senses hover only, letting the
    // widgets inside take hover and clicks (ImGui gives them to the first item submitted).
    ImGui::Dummy({non_negative(available_width), non_negative(height)});
    // These calls describe the last item submitted, so nothing may be submitted between Dummy and
    // here.
    const gui::Rect rect{{ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y},
                         {ImGui::GetItemRectMax().x, ImGui::GetItemRectMax().y}};
    (void)context.interact(rect, gui::WidgetId::named("face-area"), gui::Sense::hover, gui::Overlap::allow);
    ActionQueue actions;
    (*face)->paint(area, theme, rect, actions);
    return actions;
}

}  // namespace kivel::faceplate::face
