// The modulation band: the sources' tabs and the focused source's detail on the left, the output
// region on the right.
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "kivel/design/wrap.hpp"
#include "kivel/faceplate/controls/region.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/face/cell_items.hpp"
#include "kivel/faceplate/face/modulation.hpp"
#include "kivel/faceplate/face/panels.hpp"
#include "kivel/faceplate/face_cell.hpp"
#include "kivel/faceplate/wrappers.hpp"
#include "kivel/widgets/editors.hpp"
#include "widget_item.hpp"

namespace kivel::faceplate::face {

namespace {

using cells_detail::widget_item;
using control_surface::ControlKind;
using control_surface::SurfaceControl;
using faceplate_topology::is_modulation_category;

constexpr std::uint8_t kRoleRegion = 14;
constexpr std::uint8_t kRoleDisplay = 12;
// The tab's own height inside the 40-point strip.
constexpr float kSourceTabHeight = 36.0f;

bool of_module(const SurfaceControl& control, ModuleKeyRef key) {
    return control.dsp_node == key.dsp_node && control.spec_node == key.node_id;
}

PrimitivePtr output_region(const design::FaceSnapshot& snapshot, float scale) {
    const float level = std::isnan(snapshot.output_peak) ? 0.0f : std::clamp(snapshot.output_peak, 0.0f, 1.0f);
    auto card = std::make_unique<CardItem>(output_meter({snapshot.spectrum, level}), 4, 2);
    card->tone = 3;
    auto cell = FaceCell::make("region:output", kRoleRegion, std::move(card));
    return std::make_unique<SizedItem>(kOutputRegionWidth * scale, kBandHeight * scale, std::move(cell));
}

// The tab holds its place until the module tab's item is in.
PrimitivePtr source_tab(const ControlGroup&, const std::vector<SurfaceControl>&, const std::optional<ModuleKeyRef>&,
                        const MeterLevels&, float scale) {
    return spacer(120.0f * scale, kSourceTabHeight * scale);
}

// The envelope of a source, its three handles dragged; a handle let go writes its arguments.
struct EnvelopeDisplayState {
    std::string node_id;
    control_surface::control_kinds::Adsr adsr;
    std::uint32_t dsp_node = 0;
};

PrimitivePtr envelope_display(EnvelopeDisplayState state) {
    return widget_item(std::move(state), {196.0f, 96.0f},
                       [](const EnvelopeDisplayState& s, const GuiArea& area, const Theme& theme, gui::Rect rect,
                          ActionQueue& actions) {
                           RegionScope region(rect);
                           if (!region.usable()) return;
                           auto edit = s.adsr;
                           const gui::WidgetId id = area.id.with("adsr").with(s.node_id).with(s.dsp_node);
                           const auto result = widgets::adsr_display(area.context, id, edit, {196.0f, 96.0f},
                                                                     widgets::WidgetPalette::from_theme(theme));
                           if (!result.released) return;
                           auto set = [&](const char* arg, double value) {
                               actions.emplace_back(
                                   design::FaceAction{design::face::SetControlValue{s.node_id, arg, value, s.dsp_node}});
                           };
                           switch (*result.released) {
                               case 0: set("attack_s", edit.attack_s); break;
                               case 1: set("decay_s", edit.decay_s); set("sustain", edit.sustain); break;
                               default: set("release_s", edit.release_s); break;
                           }
                       });
}

PrimitivePtr shape_preview(ModPreviewState state) { return std::make_unique<ModPreview>(std::move(state)); }

// A curve modulator's points, edited in place; a finished edit writes them back.
struct CurveEditorState {
    design::ModRatePreview curve;
    std::optional<float> phase;
};

PrimitivePtr curve_display(CurveEditorState state) {
    return widget_item(std::move(state), {220.0f, 112.0f},
                       [](const CurveEditorState& s, const GuiArea& area, const Theme& theme, gui::Rect rect,
                          ActionQueue& actions) {
                           RegionScope region(rect);
                           if (!region.usable()) return;
                           auto points = s.curve.points;
                           const gui::WidgetId id = area.id.with("curve").with(s.curve.node_id).with(s.curve.path.front());
                           const gui::Vec2 size{rect.width() / area.context.scale(), rect.height() / area.context.scale()};
                           const auto result = widgets::curve_editor(area.context, id, points, s.phase, s.phase, size,
                                                                     widgets::WidgetPalette::from_theme(theme));
                           if (result.changed)
                               actions.emplace_back(design::FaceAction{
                                   design::face::SetContentPoints{s.curve.node_id, s.curve.path, std::move(points)}});
                       });
}

struct SourceDisplay {
    std::string title;
    PrimitivePtr body;
};

std::optional<SourceDisplay> source_display(const design::FaceSnapshot& snapshot, ModuleKeyRef focus) {
    for (const auto& control : snapshot.surface.controls) {
        if (!is_modulation_category(control.category) || !of_module(control, focus)) continue;
        if (const auto* adsr = control.kind.get<ControlKind::Adsr>())
            return SourceDisplay{fmt::format("{} envelope", display_text(control.module)),
                                 envelope_display({control.spec_node, *adsr, control.dsp_node})};
        if (const auto* shape = control.kind.get<ControlKind::Shape>()) {
            ModPreviewState preview{shape->preview, lfo_phase(snapshot, focus, shape->phase), shape->phase, 200.0f,
                                    100.0f};
            return SourceDisplay{fmt::format("{} modulation shape", display_text(control.module)),
                                 shape_preview(std::move(preview))};
        }
    }
    for (const auto& curve : snapshot.mod_rates) {
        if (curve.path.empty() || curve.path.front() != focus.dsp_node || curve.node_id != focus.node_id) continue;
        return SourceDisplay{"LFO curve", curve_display({curve, lfo_phase(snapshot, focus, curve.phase)})};
    }
    return std::nullopt;
}

PrimitivePtr source_cell(const SurfaceControl& control, const CellInputs& inputs) {
    const float s = inputs.scale;
    if (const auto* op = control.kind.get<ControlKind::OpType>()) {
        OpPickerState state{op->candidates, {}, control.spec_node, option_index(op->candidates, op->op),
                            control.dsp_node, 150.0f};
        return face_panel_frame(control.label, op_variant_picker(std::move(state)), "", 176.0f * s, 72.0f * s);
    }
    if (const auto* table = control.kind.get<ControlKind::Wavetable>()) {
        WavetablePickerState state{{}, control.spec_node, table->table, control.dsp_node, 176.0f};
        auto picker = std::make_unique<WavetablePicker>(std::move(state));
        return face_panel_frame(control.label, std::move(picker), "", 176.0f * s, 106.0f * s);
    }
    return build_control_cell(control, inputs);
}

PrimitivePtr source_detail(const design::FaceSnapshot& snapshot, ModuleKeyRef focus, float scale) {
    const CellInputs inputs = CellInputs::of(snapshot, scale);
    PrimitivePtr column;
    if (auto display = source_display(snapshot, focus)) {
        auto sized = std::make_unique<SizedItem>(220.0f * scale, 112.0f * scale, std::move(display->body));
        auto stack = StackItem::column(StackAlign::start, 1);
        stack->push(FaceCell::make(display->title, kRoleDisplay, std::move(sized)))
            .push(std::make_unique<TextItem>("SHAPE", TextRole::small));
        column = std::move(stack);
    }
    std::vector<PrimitivePtr> cells;
    const SurfaceControl* first = nullptr;
    for (const auto& control : snapshot.surface.controls) {
        if (!is_modulation_category(control.category) || !of_module(control, focus)) continue;
        if (first == nullptr) first = &control;
        if (auto cell = source_cell(control, inputs)) cells.push_back(std::move(cell));
    }
    if (!column && cells.empty()) return nullptr;
    auto row = StackItem::row(StackAlign::start, 5);
    if (column) row->push(std::move(column));
    if (!cells.empty()) row->push(std::make_unique<design::Wrap>(std::move(cells), 620.0f * scale, 4, 4));
    const std::string unit = first != nullptr ? display_text(first->module) : std::string("mod");
    return FaceCell::make(fmt::format("unit:{}", unit), kRoleRegion, std::move(row));
}

}  // namespace

PrimitivePtr build_modulation_strip(const design::FaceSnapshot& snapshot, const std::optional<ModuleKeyRef>& focus,
                                    const std::vector<ControlGroup>& groups, const MeterLevels& meters, float width,
                                    float scale) {
    const auto& controls = snapshot.surface.controls;
    std::vector<const ControlGroup*> sources;
    for (const auto& group : groups) {
        // Groups are made from this frame's controls; one that is not is left out, not read.
        if (!group.empty() && std::all_of(group.begin(), group.end(), [&](std::size_t i) { return i < controls.size(); }))
            sources.push_back(&group);
    }
    if (sources.empty())
        return std::make_unique<SizedItem>(std::nullopt, kBandHeight * scale, output_region(snapshot, scale));

    auto tabs = StackItem::row(StackAlign::centre, 3);
    for (const auto* group : sources) {
        tabs->push(std::make_unique<SizedItem>(kSourceTabWidth * scale, std::nullopt,
                                               source_tab(*group, controls, focus, meters, scale)));
    }
    const ModStripFit fit = mod_strip_fit(sources.size(), scale > 0.0f ? width / scale : width);
    PrimitivePtr strip = std::move(tabs);
    if (fit.scrolls) {
        auto scroll = std::make_unique<ScrollRegion>("mod-strip-overflow", std::move(strip), kModStripHeight * scale, 1);
        strip = std::make_unique<SizedItem>(fit.room * scale, kModStripHeight * scale, std::move(scroll));
    }
    auto header = StackItem::row(StackAlign::centre, 3);
    header->push(std::make_unique<SizedItem>(kModLabelWidth * scale, std::nullopt,
                                             std::make_unique<TextItem>("MOD", TextRole::caption)))
        .push(std::move(strip));

    auto column = StackItem::column(StackAlign::start, 3);
    column->push(std::move(header));
    if (focus) {
        if (auto detail = source_detail(snapshot, *focus, scale)) column->push(std::move(detail));
    }
    auto card = std::make_unique<CardItem>(std::move(column), 5, 2);
    card->tone = 3;
    auto region = std::make_unique<SizedItem>(std::nullopt, kBandHeight * scale,
                                              FaceCell::make("region:modulation", kRoleRegion, std::move(card)));
    auto band = StackItem::row(StackAlign::start, 4);
    band->push_fill(1.0f, std::move(region)).push(output_region(snapshot, scale));
    return band;
}

}  // namespace kivel::faceplate::face
