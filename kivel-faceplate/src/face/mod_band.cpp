// The modulation band: the sources' tabs and the focused source's detail on the left, the output
// region on the right.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kivel/design/wrap.hpp"
#include "kivel/faceplate/controls/rail.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/face/cell_items.hpp"
#include "kivel/faceplate/face/modulation.hpp"
#include "kivel/faceplate/face/panels.hpp"
#include "kivel/faceplate/control_cells.hpp"
#include "kivel/faceplate/face_cell.hpp"
#include "kivel/faceplate/wrappers.hpp"

namespace kivel::faceplate::face {

namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;
using faceplate_topology::is_modulation_category;

constexpr std::uint8_t kRoleRegion = 14;
constexpr std::uint8_t kRoleDisplay = 12;
// The tab's own height inside the 40-point strip.
constexpr float kSourceTabHeight = 36.0f;

// Both ids must match, the same pair by which face_frame groups the controls.
bool of_module(const SurfaceControl& control, ModuleKeyRef key) {
    return control.dsp_node == key.dsp_node && control.spec_node == key.node_id;
}

// NaN is replaced before the clamp, which would let it through; a peak of 1.4 shows as 1.
PrimitivePtr output_region(const design::FaceSnapshot& snapshot, float scale) {
    const float level = std::isnan(snapshot.output_peak) ? 0.0f : std::clamp(snapshot.output_peak, 0.0f, 1.0f);
    auto card = std::make_unique<CardItem>(output_meter({snapshot.spectrum, level}), 4, 2);
    card->tone = 3;
    auto cell = FaceCell::make("region:output", kRoleRegion, std::move(card));
    return std::make_unique<SizedItem>(kOutputRegionWidth * scale, kBandHeight * scale, std::move(cell));
}

// The group must not be empty and its indices must lie within the controls; build_modulation_strip
// drops groups that break this before it calls here. The group's first control supplies the title
// and the ids for the whole tab.
PrimitivePtr source_tab(const ControlGroup& group, const std::vector<SurfaceControl>& controls,
                        const std::optional<ModuleKeyRef>& focus, const MeterLevels& meters, float) {
    const SurfaceControl& first = controls[group.front()];
    auto tab = std::make_unique<ModuleTabState>();
    tab->title = display_text(first.module);
    tab->node = first.spec_node;
    tab->dsp_node = first.dsp_node;
    // Without a focus no tab is selected.
    tab->selected = focus && of_module(first, *focus);
    const MeterLevel meter = meter_level(meters, {first.spec_node, first.dsp_node});
    tab->presence_level = std::clamp(meter.level, 0.0f, 1.0f);
    tab->presence_alert = meter.flag;
    tab->height = kSourceTabHeight;
    // The state for a module that has no power control. The loop below replaces it from the first
    // power control in the group and ignores later ones.
    tab->power = ModuleTabState::kNoPower;
    for (const std::size_t index : group) {
        if (const auto* power = controls[index].kind.get<ControlKind::Power>()) {
            tab->power = power->enabled ? ModuleTabState::kPowerOn : ModuleTabState::kPowerOff;
            break;
        }
    }
    return tab;
}

// The current times travel with their upper limits, so the cell can place each stage within its
// range. At scale 1 the 196 by 96 size fits inside the 220 by 112 box that source_detail puts
// around it.
PrimitivePtr envelope_display(const SurfaceControl& control, const ControlKind::Adsr& adsr, float scale) {
    auto item = std::make_unique<EnvelopeCellState>();
    item->node = control.spec_node;
    item->attack_s = adsr.attack_s;
    item->decay_s = adsr.decay_s;
    item->sustain = adsr.sustain;
    item->release_s = adsr.release_s;
    item->attack_max_s = adsr.attack_max_s;
    item->decay_max_s = adsr.decay_max_s;
    item->release_max_s = adsr.release_max_s;
    item->width = 196.0f * scale;
    item->height = 96.0f * scale;
    item->dsp_node = control.dsp_node;
    return item;
}

PrimitivePtr shape_preview(ModPreviewState state) { return std::make_unique<ModPreview>(std::move(state)); }

// An empty phase is handed on as an empty playhead. The size equals the box that source_detail
// wraps around a display.
PrimitivePtr curve_display(const design::ModRatePreview& curve, std::optional<float> phase, float scale) {
    auto item = std::make_unique<CurveCellState>();
    item->node = curve.node_id;
    item->dsp_path = curve.path;
    item->points = curve.points;
    item->playhead = phase;
    item->phase_deg = curve.phase;
    item->width = 220.0f * scale;
    item->height = 112.0f * scale;
    return item;
}

// The title becomes the name of the face cell, and the body is moved out into its sized box.
struct SourceDisplay {
    std::string title;
    PrimitivePtr body;
};

// Finds the one picture for the focused source. The first envelope or shape control in surface
// order wins; only when there is neither are the rate curves searched. An empty result means the
// source has nothing to draw.
std::optional<SourceDisplay> source_display(const design::FaceSnapshot& snapshot, ModuleKeyRef focus, float scale) {
    for (const auto& control : snapshot.surface.controls) {
        if (!is_modulation_category(control.category) || !of_module(control, focus)) continue;
        if (const auto* adsr = control.kind.get<ControlKind::Adsr>())
            return SourceDisplay{fmt::format("{} envelope", display_text(control.module)),
                                 envelope_display(control, *adsr, scale)};
        if (const auto* shape = control.kind.get<ControlKind::Shape>()) {
            // The phase goes in twice: once through lfo_phase, for the running position, and once
            // as the shape's own setting.
            ModPreviewState preview{shape->preview, lfo_phase(snapshot, focus, shape->phase), shape->phase, 200.0f,
                                    100.0f};
            return SourceDisplay{fmt::format("{} modulation shape", display_text(control.module)),
                                 shape_preview(std::move(preview))};
        }
    }
    for (const auto& curve : snapshot.mod_rates) {
        // The empty test has to come first, since front() on an empty path is undefined. The
        // path's first entry is compared with the focused dsp node.
        if (curve.path.empty() || curve.path.front() != focus.dsp_node || curve.node_id != focus.node_id) continue;
        return SourceDisplay{"LFO curve", curve_display(curve, lfo_phase(snapshot, focus, curve.phase), scale)};
    }
    return std::nullopt;
}

// Operator and wavetable controls get a picker in a panel frame here; other kinds go to the common
// cell builder.
PrimitivePtr source_cell(const SurfaceControl& control, const CellInputs& inputs) {
    const float s = inputs.scale;
    if (const auto* op = control.kind.get<ControlKind::OpType>()) {
        // An operator that is not among the candidates shows as the first one, because
        // option_index falls back to 0. The picker state takes its width unscaled, while the frame
        // around it takes pixels: at scale 2 these are 176 and 352.
        OpPickerState state{op->candidates, {}, control.spec_node, option_index(op->candidates, op->op),
                            control.dsp_node, 176.0f};
        return face_panel_frame(control.label, op_variant_picker(std::move(state)), "", 176.0f * s, 72.0f * s);
    }
    if (const auto* table = control.kind.get<ControlKind::Wavetable>()) {
        WavetablePickerState state{{}, control.spec_node, table->table, control.dsp_node, 176.0f};
        auto picker = std::make_unique<WavetablePicker>(std::move(state));
        return face_panel_frame(control.label, std::move(picker), "", 176.0f * s, 106.0f * s);
    }
    return build_control_cell(control, inputs);
}

// Puts the display, if there is one, beside the source's control cells. Returns null when the
// focused module has neither, and the caller then leaves the detail out.
PrimitivePtr source_detail(const design::FaceSnapshot& snapshot, ModuleKeyRef focus, float scale) {
    const CellInputs inputs = CellInputs::of(snapshot, scale);
    PrimitivePtr column;
    if (auto display = source_display(snapshot, focus, scale)) {
        // The display takes the height the caption leaves it in the band, so the caption stays
        // inside the band whatever the header's height.
        auto sized = std::make_unique<SizedItem>(220.0f * scale, 112.0f * scale, std::move(display->body));
        auto stack = StackItem::column(StackAlign::start, 1);
        stack->push_fill(1.0f, FaceCell::make(display->title, kRoleDisplay, std::move(sized)))
            .push(std::make_unique<TextItem>("SHAPE", TextRole::small));
        column = std::move(stack);
    }
    std::vector<PrimitivePtr> cells;
    // Kept only to name the unit after the loop. It is set even when the control yields no cell.
    const SurfaceControl* first = nullptr;
    for (const auto& control : snapshot.surface.controls) {
        if (!is_modulation_category(control.category) || !of_module(control, focus)) continue;
        if (first == nullptr) first = &control;
        // A null cell is skipped, so the wrap below receives only real items.
        if (auto cell = source_cell(control, inputs)) cells.push_back(std::move(cell));
    }
    if (!column && cells.empty()) return nullptr;
    // Stretched: the display column spans the height the band leaves the detail.
    auto row = StackItem::row(StackAlign::stretch, 5);
    if (column) row->push(std::move(column));
    // The cells wrap within 620 points, which bounds the width a source with many controls can
    // take.
    if (!cells.empty()) row->push(std::make_unique<design::Wrap>(std::move(cells), 620.0f * scale, 4, 4));
    // A source known only by its rate curve has no control to take a name from, so its cell
    // becomes "unit:mod".
    const std::string unit = first != nullptr ? display_text(first->module) : std::string("mod");
    return FaceCell::make(fmt::format("unit:{}", unit), kRoleRegion, std::move(row));
}

}  // namespace

// Lays out the band: a header with the source tabs, the focused source's detail below it, and the
// output region at the right. Both regions have the same fixed height, so the band does not change
// size when the focus moves to another source.
PrimitivePtr build_modulation_strip(const design::FaceSnapshot& snapshot, const std::optional<ModuleKeyRef>& focus,
                                    const std::vector<ControlGroup>& groups, const MeterLevels& meters, float width,
                                    float scale) {
    const auto& controls = snapshot.surface.controls;
    // Pointers into the caller's groups, used only within this call, so no group is copied.
    std::vector<const ControlGroup*> sources;
    for (const auto& group : groups) {
        // Groups are made from this frame's controls; one that is not is left out, not read.
        if (!group.empty() && std::all_of(group.begin(), group.end(), [&](std::size_t i) { return i < controls.size(); }))
            sources.push_back(&group);
    }
    // With no usable source the band keeps its height and shows the output region alone.
    if (sources.empty())
        return std::make_unique<SizedItem>(std::nullopt, kBandHeight * scale, output_region(snapshot, scale));

    auto tabs = StackItem::row(StackAlign::centre, 3);
    for (const auto* group : sources) {
        tabs->push(std::make_unique<SizedItem>(kSourceTabWidth * scale, std::nullopt,
                                               source_tab(*group, controls, focus, meters, scale)));
    }
    // The fit is worked out in points, so the pixel width is divided by the scale first: 1200
    // pixels at scale 2 are 600 points. A scale of zero or less skips the division.
    const ModStripFit fit = mod_strip_fit(sources.size(), scale > 0.0f ? width / scale : width);
    PrimitivePtr strip = std::move(tabs);
    // When the tabs do not fit, they move into a scroll region, which is then held to the room the
    // fit allows, turned back into pixels. The strip is moved into the region before the variable
    // is given the new wrapper.
    if (fit.scrolls) {
        auto scroll = std::make_unique<ScrollRegion>("mod-strip-overflow", std::move(strip), kModStripHeight * scale, 1);
        strip = std::make_unique<SizedItem>(fit.room * scale, kModStripHeight * scale, std::move(scroll));
    }
    // The label is pushed beside the strip, not into it, so it stays in place while the tabs
    // scroll.
    auto header = StackItem::row(StackAlign::centre, 3);
    header->push(std::make_unique<SizedItem>(kModLabelWidth * scale, std::nullopt,
                                             std::make_unique<TextItem>("MOD", TextRole::caption)))
        .push(std::move(strip));

    auto column = StackItem::column(StackAlign::start, 3);
    column->push(std::move(header));
    // The detail fills the height left under the header. Without a focus, or with one that yields
    // no detail, the card holds the header alone.
    if (focus) {
        if (auto detail = source_detail(snapshot, *focus, scale)) column->push_fill(1.0f, std::move(detail));
    }
    auto card = std::make_unique<CardItem>(std::move(column), 5, 2);
    card->tone = 3;
    auto region = std::make_unique<SizedItem>(std::nullopt, kBandHeight * scale,
                                              FaceCell::make("region:modulation", kRoleRegion, std::move(card)));
    // The output region keeps its fixed width and the modulation region fills the rest.
    auto band = StackItem::row(StackAlign::start, 4);
    band->push_fill(1.0f, std::move(region)).push(output_region(snapshot, scale));
    return band;
}

}  // namespace kivel::faceplate::face
