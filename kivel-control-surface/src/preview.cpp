// Preview rendering: 96 points a picture, 16 frames a strip at morph
// positions i / 15, every renderer failure turned into an empty picture.

#include "kivel/control_surface/preview.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>

#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/wavetable/formula.hpp"

namespace kivel::control_surface {

namespace {

using dsp_ir::WavetableContent;

// Dividing by one less than the frame count makes the strip reach both ends: frame 0 sits at 0.0,
// frame 5 at 1/3 and frame 15 at exactly 1.0.
double morph_position(std::size_t frame) { return static_cast<double>(frame) / static_cast<double>(kMorphFrames - 1); }

// A frame size below 3 counts as 2, so a frame always spans a segment.
std::size_t effective_frame_size(std::uint32_t frame_size) { return frame_size < 3 ? 2 : frame_size; }

// One cycle at morph position 0; none when the content does not render.
std::optional<std::vector<float>> render_content(const WavetableContent& content, dsp_ir::BuiltinCycle fallback) {
    dsp_ir::ContentParts parts = content.as_parts();
    // Each caller picks its own fallback shape, so it is set on the local parts and the content
    // itself is passed as const.
    parts.fallback = fallback;
    auto cycle = WavetableContent::render_cycle(parts, 0.0, kPreviewPoints);
    if (!cycle) return std::nullopt;
    return std::move(*cycle);
}

// The fallback cycle is drawn only when the op declares no content argument, the node holds none,
// or the held value is of another type. Held content that fails to render gives none instead,
// because transform passes the missing cycle through.
std::optional<std::vector<float>> unipolar_content(const node_graph::Node& node, dsp_ir::BuiltinCycle fallback) {
    WavetableContent content;
    if (const dsp_ir::StructArgSpec* spec = node.op->struct_arg_of_kind(dsp_ir::StructArgKind::content))
        if (const dsp_ir::StructArg* param = node.find_struct(spec->name))
            if (const auto* held = std::get_if<WavetableContent>(&param->value))
                return render_content(*held, fallback).transform(
                    [](const std::vector<float>& cycle) { return dsp_ir::bipolar_to_unit_vec(cycle); });
    return dsp_ir::bipolar_to_unit_vec(dsp_ir::render_builtin_cycle(fallback, kPreviewPoints));
}

}  // namespace

// Built once, on the first call, and returned by reference to the same array from then on. Point k
// is k / 96, so point 48 is 0.5 and the last is 95/96: the ramp stops short of 1, where the next
// cycle would begin.
const std::array<float, kPreviewPoints>& phasor_ramp() {
    static const std::array<float, kPreviewPoints> ramp = [] {
        std::array<float, kPreviewPoints> r{};
        for (std::size_t k = 0; k < kPreviewPoints; ++k)
            r[k] = static_cast<float>(static_cast<double>(k) / static_cast<double>(kPreviewPoints));
        return r;
    }();
    return ramp;
}

// Chosen by op name; other ops have no shape and give none. The phasor ramp already lies in 0 to
// 1, so it skips the conversion that the lfo and curve cycles go through.
std::optional<std::vector<float>> shape_preview(const node_graph::Node& node) {
    const std::string_view op = node.op.name();
    if (op == "lfo") return unipolar_content(node, dsp_ir::BuiltinCycle::Sine);
    if (op == "curve") return unipolar_content(node, dsp_ir::BuiltinCycle::Triangle);
    if (op == "phasor") return std::vector<float>(phasor_ramp().begin(), phasor_ramp().end());
    return std::nullopt;
}

std::vector<float> oscillator_preview(const dsp_ir::OscSource& source) {
    if (const auto* analog = std::get_if<dsp_ir::OscSource::Analog>(&source.value))
        return dsp_ir::render_builtin_cycle(analog->shape, kPreviewPoints);
    if (const auto* table = std::get_if<dsp_ir::OscSource::Wavetable>(&source.value))
        return render_content(table->content, dsp_ir::BuiltinCycle::Sine).value_or(std::vector<float>{});
    // Only a loaded sample is expected here; std::get would throw on another alternative.
    const auto& sample = std::get<dsp_ir::OscSource::Loaded>(source.value).sample;
    if (sample.frames() == 0) return {};
    // Just the first frame is drawn, cut to the samples there are: a frame size of 2048 over 1500
    // samples reads 1500, and a frame size of 0 reads at most 2.
    const std::size_t length = std::min(sample.samples->size(), effective_frame_size(sample.frame_size));
    return dsp_ir::resample_cycle(std::span<const float>(sample.samples->data(), length), kPreviewPoints);
}

std::vector<std::vector<float>> oscillator_frames(const dsp_ir::OscSource& source) {
    if (const auto* table = std::get_if<dsp_ir::OscSource::Wavetable>(&source.value)) {
        const WavetableContent& content = table->content;
        // An empty result means there is no strip to show, as opposed to a strip whose frames are
        // empty.
        if (!content.is_moving()) return {};
        if (const auto* f = std::get_if<WavetableContent::Formula>(&content.value)) return formula_frames(f->formula);
        if (const auto* r = std::get_if<WavetableContent::RecipeContent>(&content.value)) return recipe_frames(r->recipe);
        // A table made from a preset is drawn by rendering the preset's recipe; without a preset
        // it has no strip.
        if (const auto* t = std::get_if<WavetableContent::Table>(&content.value))
            if (t->preset) return recipe_frames(t->preset->recipe);
        return {};
    }
    if (const auto* loaded = std::get_if<dsp_ir::OscSource::Loaded>(&source.value)) return sample_frames(loaded->sample);
    return {};
}

std::vector<float> peak_overview(std::span<const float> samples) {
    const std::size_t d = samples.size();
    std::vector<float> out(kPreviewPoints, 0.0f);
    for (std::size_t k = 0; k < kPreviewPoints; ++k) {
        const std::size_t start = d * k / kPreviewPoints;
        // With fewer than 96 samples a bucket can round to nothing, so each takes at least one:
        // for 10 samples, buckets 0 to 9 all show sample 0. The cap at d matters for empty input,
        // where it leaves the loop nothing to read and the picture all zeros.
        const std::size_t end = std::min(std::max(d * (k + 1) / kPreviewPoints, start + 1), d);
        // The first sample of largest magnitude; NaN and zero never beat the starting 0.
        float best = 0.0f;
        for (std::size_t i = start; i < end; ++i)
            if (std::fabs(samples[i]) > std::fabs(best)) best = samples[i];
        // The sample keeps its sign, so a trough of -0.9 beats a peak of 0.5 and is drawn below
        // zero.
        out[k] = best;
    }
    return out;
}

// The strip has 16 entries even when some positions fail: a failed one stays an empty vector, so
// index i still stands for position i / 15.
std::vector<std::vector<float>> formula_frames(std::string_view formula) {
    std::vector<std::vector<float>> frames(kMorphFrames);
    for (std::size_t i = 0; i < kMorphFrames; ++i)
        if (auto cycle = wavetable::render_formula_cycle(formula, morph_position(i), kPreviewPoints))
            frames[i] = std::move(*cycle);
    return frames;
}

namespace {

std::vector<std::vector<float>> render_recipe_frames(const wavetable::Recipe& recipe) {
    std::vector<std::vector<float>> frames(kMorphFrames);
    for (std::size_t i = 0; i < kMorphFrames; ++i) {
        auto cycle = recipe.render_cycle(morph_position(i));
        if (!cycle) continue;
        // A render that succeeds with no samples becomes a flat line of zeros, which keeps it
        // distinct from the empty vector of a failed one.
        frames[i] = cycle->empty() ? std::vector<float>(kPreviewPoints, 0.0f)
                                   : dsp_ir::resample_cycle(*cycle, kPreviewPoints);
    }
    return frames;
}

// The editor derives the surface every frame, and a recipe strip is sixteen
// 2048-sample renders; the strips of the recipes seen last are kept, keyed by
// the recipe's value, so an unchanged spec renders none of them again. The
// lock is held only to look up and to insert, never while rendering.
class RecipeFrameCache {
public:
    // Returns a copy, since a reference into the deque could dangle once another thread evicts the
    // entry.
    std::vector<std::vector<float>> frames(const wavetable::Recipe& recipe) {
        {
            const std::lock_guard lock(mutex_);
            for (const Entry& entry : entries_)
                if (entry.recipe == recipe) return entry.frames;
        }
        // Two threads that miss on the same recipe both render and both insert it; lookups then
        // stop at the earlier entry, and the duplicate merely takes up a slot.
        std::vector<std::vector<float>> frames = render_recipe_frames(recipe);
        const std::lock_guard lock(mutex_);
        // Eviction follows insertion order; a hit does not move its entry back, so a recipe in
        // constant use is also dropped after 64 later inserts and rendered again.
        if (entries_.size() >= kCapacity) entries_.pop_front();
        entries_.push_back(Entry{recipe, frames});
        return frames;
    }

private:
    static constexpr std::size_t kCapacity = 64;
    struct Entry {
        wavetable::Recipe recipe;
        std::vector<std::vector<float>> frames;
    };
    std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace

std::vector<std::vector<float>> recipe_frames(const wavetable::Recipe& recipe) {
    // One cache serves all callers in the process, which is why it needs its own lock.
    static RecipeFrameCache cache;
    return cache.frames(recipe);
}

std::vector<std::vector<float>> sample_frames(const dsp_ir::SampleData& sample) {
    if (sample.frames() == 0) return {};
    const std::vector<float>& samples = *sample.samples;
    const std::size_t length = samples.size();
    const std::size_t frame = effective_frame_size(sample.frame_size);
    // Integer division leaves out a trailing partial frame; a sample of one whole frame or less
    // has nothing to morph through and gets no strip.
    const std::size_t total = length / frame;
    if (total <= 1) return {};
    const std::size_t count = std::min(total, kMorphFrames);
    std::vector<std::vector<float>> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Spreads the picks evenly from the first whole frame to the last: with 100 frames, i = 1
        // picks 99 / 15 = 6 and i = 15 picks 99. Multiplying by the frame size comes last, after
        // the rounding down, so that each start falls on a frame boundary.
        const std::size_t start = i * (total - 1) / std::max<std::size_t>(count - 1, 1) * frame;
        const std::size_t end = std::min(length, start + frame);
        if (start >= end) {
            frames.emplace_back(kPreviewPoints, 0.0f);
            continue;
        }
        frames.push_back(dsp_ir::resample_cycle(std::span<const float>(samples.data() + start, end - start), kPreviewPoints));
    }
    return frames;
}

}  // namespace kivel::control_surface
