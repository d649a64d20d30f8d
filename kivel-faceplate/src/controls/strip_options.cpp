/*
 * Sizes and draws four strip controls: a wavetable chooser with an optional waveform above it, a
 * three-way direction switch, an enum chooser and a lamp. The paint methods hand their stored
 * state to free functions, which draw through the GUI context and append requested edits to the
 * caller's queue. That state is const there, so a new choice shows once the caller supplies new
 * state. The wavetable chooser works on one catalogue, built on first use, whose flat name list
 * turns an index into the name that is sent. The lamp is display alone and takes no queue.
 */
#include "kivel/faceplate/controls/strip_options.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <imgui.h>

#include "controls/control_items.hpp"
#include "kivel/faceplate/controls/region.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/jewel.hpp"

namespace kivel::faceplate {

namespace {

using gui::Rect;
using gui::Vec2;
namespace face = design::face;
using controls_detail::points_of;

constexpr const char* kDirectionCaptions[3] = {"FWD", "REV", "P-P"};

// The shared groups with their flat name list, the chooser's index space.
struct FactoryCatalog {
    std::vector<widgets::CatalogGroup> groups;
    std::vector<std::string> names;
};

// Built on the first call and kept until the program ends, so the references handed out stay valid
// and later frames reuse the same lists.
const FactoryCatalog& factory_catalog() {
    static const FactoryCatalog catalog = [] {
        FactoryCatalog c;
        c.groups = wavetable_picker_groups(wavetable::presets_by_category());
        for (const widgets::CatalogGroup& g : c.groups) {
            // Names are appended in group order, so an index counts across groups: after a first
            // group of 3 entries, the second group's first entry is index 3. Both lists must keep
            // this order, or a chosen index would send another entry's name.
            for (const widgets::CatalogEntry& e : g.entries) c.names.push_back(e.name);
        }
        return c;
    }();
    return catalog;
}

}  // namespace

// The label, name and character are copied into strings, so the result does not depend on the
// presets' storage. Null presets are skipped, and a category without usable presets still yields a
// group with no entries.
std::vector<widgets::CatalogGroup> wavetable_picker_groups(std::span<const wavetable::CategoryGroup> by_category) {
    std::vector<widgets::CatalogGroup> groups;
    groups.reserve(by_category.size());
    for (const auto& [category, presets] : by_category) {
        widgets::CatalogGroup g{std::string(wavetable::category_label(category)), {}};
        g.entries.reserve(presets.size());
        for (const wavetable::WavetablePreset* p : presets) {
            if (p != nullptr) g.entries.push_back({std::string(p->name), std::string(p->character)});
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

const std::vector<widgets::CatalogGroup>& factory_wavetable_groups() { return factory_catalog().groups; }

// With a preview, 92 is 62 for the waveform, a gap of 4 and the row of 26; paint_wavetable_picker
// subtracts the same 30, so the two must change together.
gui::Vec2 measure_wavetable_picker(const WavetablePickerState& state) {
    return {state.width, state.preview.empty() ? 26.0f : 92.0f};
}
// Three segments wide enough for their captions at the small text size.
gui::Vec2 measure_direction_switch(const DirectionSwitchState&) { return {96.0f, 18.0f}; }
gui::Vec2 measure_enum_arg_picker(const EnumPickerState& state) { return {state.width, 26.0f}; }
gui::Vec2 measure_lamp_cell(const LampCellState& state) { return {state.size, state.size}; }

// The cell is read and written: it comes in as the whole control and, when there is a preview,
// goes out as the row beneath it. An early return after that point leaves the narrowed value in
// place.
void paint_wavetable_picker(const WavetablePickerState& state, gui::GuiContext& context, gui::WidgetId area,
                            const widgets::Theme& theme, gui::Rect& cell, std::vector<design::ViewAction>& queue) {
    const float s = context.scale();
    const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
    const std::string id_text = fmt::format("tbl:{}#{}", state.node, state.dsp_node);
    if (!state.preview.empty()) {
        // A cell shorter than 30 scaled units gives a thumbnail of height 0 instead of an
        // upside-down rectangle.
        const float thumb_height = std::max(cell.height() - 30.0f * s, 0.0f);
        const Rect thumb{cell.min, {cell.max.x, cell.min.y + thumb_height}};
        {
            RegionScope region(thumb);
            if (region.usable()) {
                widgets::waveform_thumbnail(context, area.with(id_text).with("thumb"), state.preview,
                                            points_of(context, thumb.width()), points_of(context, thumb.height()),
                                            palette);
            }
        }
        const float top = thumb.max.y + 4.0f * s;
        cell = Rect{{cell.min.x, top}, {cell.max.x, top + 26.0f * s}};
    }

    const FactoryCatalog& catalog = factory_catalog();
    const std::uint64_t count = catalog.names.size();
    std::optional<std::uint64_t> current;
    // A name missing from the catalogue leaves current empty, just as no table does. If a name
    // occurs twice, the first index is taken.
    if (state.table) {
        const auto it = std::find(catalog.names.begin(), catalog.names.end(), *state.table);
        if (it != catalog.names.end()) current = static_cast<std::uint64_t>(it - catalog.names.begin());
    }

    std::optional<widgets::RowAction> action;
    {
        RegionScope region(cell);
        if (!region.usable()) return;
        // The grouped row over the shared groups, without copying them each frame: its button
        // takes what the row's arrows and gaps leave, as the grouped row's own does.
        action = widgets::catalog_browser(context, area, catalog.groups, current, "Custom", id_text, palette,
                                          std::max(points_of(context, cell.width()) - 90.0f, 24.0f));
    }
    if (!action) return;
    const std::optional<std::uint64_t> next = widgets::apply_row_action(*action, current.value_or(0), count);
    // The range check comes before the lookup in names, and it also covers an empty catalogue,
    // where count is 0.
    if (!next || *next >= count) return;
    const std::string& name = catalog.names[static_cast<std::size_t>(*next)];
    if (state.table && *state.table == name) return;
    queue.emplace_back(design::FaceAction{face::SetFactoryWavetable{state.node, name, state.dsp_node}});
}

void paint_direction_switch(const DirectionSwitchState& state, gui::GuiContext& context, gui::WidgetId area,
                            const widgets::Theme& theme, gui::Rect cell, std::vector<design::ViewAction>& queue) {
    if (!controls_detail::senses(cell)) return;
    const float s = context.scale();
    const gui::WidgetId base = area.with("direction").with(state.node).with(state.dsp_node);
    gui::Painter painter = context.painter();
    if (ImGui::IsRectVisible(gui::im(cell.min), gui::im(cell.max))) painter.rect_filled(cell, 3.0f * s, theme.entry(0));
    const float third = cell.width() / 3.0f;
    for (std::uint8_t i = 0; i < 3; ++i) {
        // At a width of 96 the segments run 0 to 32, 32 to 64 and 64 to 96, sharing their edges
        // without gaps.
        const Rect seg{{cell.min.x + third * i, cell.min.y}, {cell.min.x + third * (i + 1), cell.max.y}};
        const gui::WidgetId id = base.with(i);
        const gui::Response r = context.interact(seg, id, gui::Sense::click);
        // A current value outside 0 to 2 lights no segment, and then a click on any of the three
        // sends an edit.
        const bool lit = i == state.current;
        if (r.visible) {
            if (lit) {
                painter.rect_filled({seg.min + Vec2{s, s}, seg.max - Vec2{s, s}}, 2.0f * s, theme.entry(7));
            }
            painter.text(seg.center(), gui::Align::center, gui::Align::center, kDirectionCaptions[i],
                         gui::FontKind::proportional, gui::kSmallTextSize, theme.entry(lit ? 2 : 6));
            if (i > 0) {
                painter.line({seg.min.x, seg.min.y + s}, {seg.min.x, seg.max.y - s}, {s, theme.entry(3)});
            }
            context.record_item(gui::ItemRecord{id, kDirectionCaptions[i], gui::Role::radio_button, seg,
                                                {.hovered = r.hovered, .selected = lit}, {}});
        }
        // The segment index is itself the direction sent: 0 for FWD, 1 for REV and 2 for P-P.
        if (r.clicked && !lit) {
            queue.emplace_back(design::FaceAction{face::SetNodeDirection{state.node, state.dsp_node, i}});
        }
    }
}

void paint_enum_arg_picker(const EnumPickerState& state, gui::GuiContext& context, gui::WidgetId area,
                           const widgets::Theme& theme, gui::Rect cell, std::vector<design::ViewAction>& queue) {
    std::optional<widgets::RowAction> action;
    {
        RegionScope region(cell);
        if (!region.usable()) return;
        action = widgets::picker_row(context, area,
                                     widgets::PickerRow{state.labels,
                                                        fmt::format("enum:{}#{}:{}", state.node, state.dsp_node, state.arg),
                                                        state.current, widgets::WidgetPalette::from_theme(theme),
                                                        points_of(context, cell.width())});
    }
    if (!action) return;
    // Steps are counted over values while the row shows labels, so both lists must hold the same
    // choices in the same order.
    const std::optional<std::uint64_t> next = widgets::apply_row_action(*action, state.current, state.values.size());
    if (!next || *next == state.current) return;
    // The choice's own text: the plug-in writes it into the argument as the enum name it is.
    queue.emplace_back(design::FaceAction{
        face::SetEnumArg{state.node, state.arg, state.values[static_cast<std::size_t>(*next)], state.dsp_node}});
}

void paint_lamp_cell(const LampCellState& state, gui::GuiContext& context, gui::WidgetId area,
                     const widgets::Theme& theme, gui::Rect cell) {
    RegionScope region(cell);
    if (!region.usable()) return;
    widgets::Jewel jewel = widgets::Jewel::make(state.level);
    jewel.size = state.size;
    jewel.palette = widgets::WidgetPalette::from_theme(theme);
    jewel.ui(context, area.with("lamp"));
}

void WavetablePicker::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                            design::ActionQueue& actions) {
    // The painter narrows row_ in place, so it has to start from the full rect every time; without
    // this reset, a control with a preview would slide down by the 4 unit gap on each later paint.
    row_ = rect;
    paint_wavetable_picker(state_, area.context, area.id, theme, row_, actions);
}
void DirectionSwitch::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                            design::ActionQueue& actions) {
    paint_direction_switch(state_, area.context, area.id, theme, rect, actions);
}
void EnumArgPicker::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                          design::ActionQueue& actions) {
    paint_enum_arg_picker(state_, area.context, area.id, theme, rect, actions);
}
void LampCell::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect, design::ActionQueue&) {
    paint_lamp_cell(state_, area.context, area.id, theme, rect);
}

}  // namespace kivel::faceplate
