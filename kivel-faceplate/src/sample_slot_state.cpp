/*
 * Builds the display state of a sample slot from a sample control: a one-line summary, the slot's
 * size, the loop settings and the waveform preview. An empty overview is taken as no sample
 * loaded, whatever the other fields say.
 */
#include "kivel/faceplate/sample_slot_state.hpp"

#include <utility>

#include "kivel/dsp_ir/value_text.hpp"

namespace kivel::faceplate {

namespace {

constexpr float kSlotWidth = 176.0f;
constexpr float kSlotHeightWithLoop = 98.0f;  // waveform, mode row and footer
constexpr float kSlotHeight = 76.0f;          // waveform and footer

}  // namespace

std::string sample_summary(const control_surface::control_kinds::Sample& sample) {
    if (sample.overview.empty()) return "No sample loaded";
    std::string out;
    // Puts the separator only between parts, so a missing duration or rate leaves no stray dot.
    const auto part = [&out](const std::string& text) {
        if (!out.empty()) out += " \u00b7 ";
        out += text;
    };
    if (sample.duration_s > 0.0) part(dsp_ir::format_value_with_unit(dsp_ir::DisplayUnit::seconds, sample.duration_s));
    if (sample.rate > 0.0) part(dsp_ir::format_value_with_unit(dsp_ir::DisplayUnit::hz, sample.rate));
    // A sampler without a root reads "unpitched"; anything else mentions the root only if it has
    // one.
    if (sample.is_sampler || sample.root_hz) {
        part(sample.root_hz ? "root " + dsp_ir::format_value_with_unit(dsp_ir::DisplayUnit::hz, *sample.root_hz)
                            : std::string("unpitched"));
    }
    return out.empty() ? std::string("Loaded") : out;
}

SampleSlotState SampleSlotState::from_control(std::string node, std::vector<std::uint32_t> dsp_path,
                                              control_surface::control_kinds::Sample sample) {
    SampleSlotState s;
    // The summary and the height both read the overview, so they must be worked out before it is
    // moved into the preview.
    s.summary = sample_summary(sample);
    s.node = std::move(node);
    s.dsp_path = std::move(dsp_path);
    s.width = kSlotWidth;
    // The taller size, 22 more for the mode row, needs both a loaded sample and a sampler.
    s.height = !sample.overview.empty() && sample.is_sampler ? kSlotHeightWithLoop : kSlotHeight;
    s.looping = sample.has_loop;
    s.loop_start = sample.loop_start;
    s.loop_end = sample.loop_end;
    s.loop_editable = sample.is_sampler;
    s.preview = std::move(sample.overview);
    return s;
}

}  // namespace kivel::faceplate
