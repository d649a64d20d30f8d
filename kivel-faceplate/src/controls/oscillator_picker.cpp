/*
 * Paints a picker for an oscillator's source: a waveform thumbnail above a row that browses the
 * catalogue, with each accepted choice queued as a SetOscSource action. One flat index ties it
 * together: stock shapes come first, then wavetable presets in catalogue order. osc_source_index
 * turns a source into that index, osc_next_index moves it by a row action, and osc_source_at turns
 * it back into a source. The grouped rows and the flat name list are built separately, so both
 * must walk the catalogue in the same order.
 */
#include "kivel/faceplate/controls/oscillator_picker.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "kivel/wavetable/catalogue.hpp"
#include "kivel/widgets/display.hpp"
#include "region_helpers.hpp"

namespace kivel::faceplate {

namespace {

struct StockShape {
    std::string_view name;
    std::string_view description;
};

// Rows in BuiltinCycle order: a row's index is the shape code it writes.
constexpr StockShape kStockShapes[kStockShapeCount] = {
    {"Sine", "pure fundamental, no harmonics"},
    {"Saw", "bright and buzzy \u2014 all harmonics"},
    {"Square", "hollow \u2014 odd harmonics only"},
    {"Pulse", "PWM \u2014 set the Width knob"},
    {"Triangle", "soft, few harmonics"},
    {"Soft Saw", "warm, rounded sawtooth"},
};

// The stock shapes form the first group and each preset category adds one more. Read from top to
// bottom, the entries must match the stock shapes followed by build_names(), because a flat index
// counts through both.
std::vector<widgets::CatalogGroup> build_groups() {
    std::vector<widgets::CatalogGroup> groups;
    widgets::CatalogGroup basic{"Basic Shapes", {}};
    for (const StockShape& s : kStockShapes) basic.entries.push_back({std::string(s.name), std::string(s.description)});
    groups.push_back(std::move(basic));
    for (const auto& [category, presets] : wavetable::presets_by_category()) {
        widgets::CatalogGroup g{std::string(wavetable::category_label(category)), {}};
        for (const wavetable::WavetablePreset* p : presets) {
            g.entries.push_back({std::string(p->name), std::string(p->character)});
        }
        groups.push_back(std::move(g));
    }
    return groups;
}

// The views point into the presets' own names and are kept for the life of the program, so those
// names must stay where they are.
std::vector<std::string_view> build_names() {
    std::vector<std::string_view> names;
    for (const auto& group : wavetable::presets_by_category()) {
        for (const wavetable::WavetablePreset* p : group.second) names.push_back(p->name);
    }
    return names;
}

}  // namespace

const std::vector<widgets::CatalogGroup>& osc_source_groups() {
    // Built on the first call and shared by later ones, so a paint does not rebuild the catalogue
    // each frame.
    static const std::vector<widgets::CatalogGroup> groups = build_groups();
    return groups;
}

std::span<const std::string_view> osc_catalog_names() {
    static const std::vector<std::string_view> names = build_names();
    return names;
}

// One past the last valid index, and the limit that osc_next_index hands to the row action.
std::uint64_t osc_source_count() { return kStockShapeCount + osc_catalog_names().size(); }

// Picks the frame nearest to the morph position, with halves rounded up. With 5 frames the last is
// 4, so morph 0.6 gives 2.4 and frame 2, while 0.625 gives 2.5 and frame 3. No frames gives 0,
// which a caller must not use as an index.
std::size_t osc_thumbnail_frame(std::size_t frame_count, double morph) {
    if (frame_count == 0) return 0;
    const double last = static_cast<double>(frame_count - 1);
    // A NaN morph fails both tests and stays at frame 0.
    double m = 0.0;
    if (morph > 1.0) {
        m = 1.0;
    } else if (morph > 0.0) {
        m = morph;
    }
    const double rounded = std::round(last * m);
    if (!(rounded > 0.0)) return 0;
    const auto k = static_cast<std::size_t>(rounded);
    // The cap matters for huge counts, where the conversion to double can round the last index
    // upwards.
    return k < frame_count - 1 ? k : frame_count - 1;
}

// Empty when the source has no row: a shape code beyond the table, a wavetable that is not a
// catalogue table, a null preset, or a preset name the catalogue lacks.
std::optional<std::uint64_t> osc_source_index(const dsp_ir::OscSource& source) {
    if (const auto* analog = std::get_if<dsp_ir::OscSource::Analog>(&source.value)) {
        const auto code = static_cast<std::uint64_t>(analog->shape);
        if (code < kStockShapeCount) return code;
        return std::nullopt;
    }
    const auto* table = std::get_if<dsp_ir::OscSource::Wavetable>(&source.value);
    if (table == nullptr) return std::nullopt;
    const auto* factory = std::get_if<dsp_ir::WavetableContent::Table>(&table->content.value);
    if (factory == nullptr || factory->preset == nullptr) return std::nullopt;
    const auto names = osc_catalog_names();
    for (std::size_t k = 0; k < names.size(); ++k) {
        // Presets match by name, and the first match wins. After the six stock shapes, the third
        // catalogue name (k = 2) gets index 8.
        if (names[k] == factory->preset->name) return kStockShapeCount + k;
    }
    return std::nullopt;
}

// A source without a row steps from row 0. A result equal to the current index gives nothing, so
// no needless action is queued; with no current index, landing on row 0 still counts as a change.
std::optional<std::uint64_t> osc_next_index(const widgets::RowAction& action, std::optional<std::uint64_t> current) {
    const auto next = widgets::apply_row_action(action, current.value_or(0), osc_source_count());
    if (!next || next == current) return std::nullopt;
    return next;
}

std::optional<dsp_ir::OscSource> osc_source_at(std::uint64_t index) {
    // Built in place and returned as the one named object: GCC 12 with the sanitizers takes moves
    // of these variant records for reads of uninitialised members.
    std::optional<dsp_ir::OscSource> source;
    const wavetable::WavetablePreset* preset = nullptr;
    if (index >= kStockShapeCount) {
        const auto names = osc_catalog_names();
        const std::uint64_t k = index - kStockShapeCount;
        // An index past the end, or a name the lookup does not find, leaves the preset null and
        // the result empty.
        if (k < names.size()) preset = wavetable::preset_by_name(names[static_cast<std::size_t>(k)]);
        if (preset == nullptr) return source;
    }
    source.emplace();
    // A null preset can only mean a stock index here, since the catalogue branch has already
    // returned for one.
    if (preset == nullptr) {
        source->value.emplace<dsp_ir::OscSource::Analog>(
            dsp_ir::OscSource::Analog{static_cast<dsp_ir::BuiltinCycle>(index)});
    } else {
        source->value.emplace<dsp_ir::OscSource::Wavetable>().content.value.emplace<dsp_ir::WavetableContent::Table>(
            dsp_ir::WavetableContent::Table{preset});
    }
    return source;
}

// Negative, infinite and NaN sides count as 0, so a bad size never reaches the layout.
gui::Vec2 OscWaveformPickerState::measure(const design::GuiArea& area, const design::Theme&) const {
    const auto side = [](float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; };
    return {area.points(side(width)), area.points(side(height))};
}

void OscWaveformPickerState::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                                   design::ActionQueue& actions) {
    if (!detail::senses(rect)) return;
    gui::GuiContext& context = area.context;
    const float k = context.scale();
    const float x0 = rect.min.x;
    const float y0 = rect.min.y;
    const float x1 = rect.max.x;
    const float w = x1 - x0;
    // The bottom 30 points hold a 4 point gap and the 26 point row. At 100 points high the
    // thumbnail gets 70 and the row runs from 74 to 100; below 30 points the thumbnail has no
    // height.
    const float t = std::max(0.0f, rect.height() - 30.0f * k);
    const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
    const std::string id_text = fmt::format("oscsrc:{}#{}", node, dsp_node);

    // Without morph frames the single preview is drawn, so the frame index is only used on a list
    // that has entries.
    const std::vector<float>& samples = frames.empty() ? preview : frames[osc_thumbnail_frame(frames.size(), morph)];
    const gui::WidgetId thumb_id = area.id.with(id_text).with("thumb");
    detail::in_rect(thumb_id, gui::Rect{{x0, y0}, {x1, y0 + t}},
                    [&] { (void)widgets::waveform_thumbnail(context, thumb_id, samples, w / k, t / k, palette); });

    const std::optional<std::uint64_t> current = osc_source_index(source);
    std::optional<widgets::RowAction> row;
    detail::in_rect(area.id.with(id_text).with("row"), gui::Rect{{x0, y0 + t + 4.0f * k}, {x1, y0 + t + 30.0f * k}}, [&] {
        // The shared groups go to the browser as they are: a row record would copy the catalogue
        // every frame. The button takes what the arrows and gaps leave, at least 24 points.
        const float button = std::max(w / k - 90.0f, 24.0f);
        row = widgets::catalog_browser(context, area.id, osc_source_groups(), current, fallback_label, id_text, palette,
                                       button);
    });
    // The state itself stays as it is: a change leaves only through the queue, and each step that
    // yields nothing ends the paint without an action.
    if (!row) return;
    const std::optional<std::uint64_t> next = osc_next_index(*row, current);
    if (!next) return;
    std::optional<dsp_ir::OscSource> chosen = osc_source_at(*next);
    if (!chosen) return;
    actions.emplace_back(design::FaceAction{design::face::SetOscSource{std::move(*chosen), node, dsp_node}});
}

}  // namespace kivel::faceplate
