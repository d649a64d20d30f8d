#pragma once
// The oscillator waveform picker: a thumbnail of the oscillator's current cycle over a grouped
// drop-down row that chooses a new source, one of the six stock shapes or a factory wavetable of
// the built-in catalogue. A choice appends one SetOscSource; the picker keeps nothing between
// frames (the open menu lives in the toolkit's memory under "oscsrc:{node}#{dsp_node}").
//
// Entries are addressed by one flat index: 0..5 the stock shapes in BuiltinCycle order, 6 + k the
// k-th factory name with the catalogue flattened by category, then catalogue order.
//
// GUI thread only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/design/primitive.hpp"
#include "kivel/widgets/rows.hpp"

namespace kivel::faceplate {

inline constexpr std::uint64_t kStockShapeCount = 6;

struct OscWaveformPickerState final : design::Primitive {
    dsp_ir::OscSource source;
    std::string fallback_label;  // the row's text when the source names no entry
    std::vector<float> preview;  // one cycle, -1..1
    std::vector<std::vector<float>> frames;  // one cycle per morph frame; empty for a static source
    std::string node;
    double morph = 0.0;  // 0..1
    float width = 0.0f;  // points
    float height = 0.0f;
    std::uint32_t dsp_node = 0;

    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    // The thumbnail over all but the bottom 30 points, the row 4 points below it.
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

// The drop-down's groups: "Basic Shapes", then one per catalogue category. The catalogue never
// changes, so they are built once and shared by every picker.
[[nodiscard]] const std::vector<widgets::CatalogGroup>& osc_source_groups();
// The factory names in flat order (entry 6 + k is name k).
[[nodiscard]] std::span<const std::string_view> osc_catalog_names();
// How many entries the groups hold together.
[[nodiscard]] std::uint64_t osc_source_count();

// The morph frame a thumbnail shows among `frame_count` (at least 1) frames: the morph clamped to
// 0..1 and rounded half away from zero over the frames; a NaN morph shows frame 0.
[[nodiscard]] std::size_t osc_thumbnail_frame(std::size_t frame_count, double morph);
// The entry naming `source`: a stock shape's row, a factory table's flat index; other sources
// (default content, points, formula, recipe, a loaded sample) have none.
[[nodiscard]] std::optional<std::uint64_t> osc_source_index(const dsp_ir::OscSource& source);
// The entry a row action leads to, or nothing when it is the current entry (or out of range).
[[nodiscard]] std::optional<std::uint64_t> osc_next_index(const widgets::RowAction& action,
                                                          std::optional<std::uint64_t> current);
// The source an entry writes: a stock shape, or the named factory table; nothing past the end.
[[nodiscard]] std::optional<dsp_ir::OscSource> osc_source_at(std::uint64_t index);

}  // namespace kivel::faceplate
