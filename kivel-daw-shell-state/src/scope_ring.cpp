#include "kivel/daw_shell_state/scope_ring.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivel/audio_node/cpu_clones.hpp"
#include "kivel/audio_node/spectrum_bands.hpp"

namespace kivel::daw_shell_state {

namespace {
constexpr std::size_t kMask = ScopeRing::kSize - 1;
static_assert((ScopeRing::kSize & kMask) == 0, "the ring wraps with a mask");

// The stereo mix is the audio thread's main cost here: the loader picks a clone with wider vectors
// where the CPU has them (a lane-wise add and halving, so every clone gives the same bits).
KIVEL_AVX2_CLONES void mix_halves(float* out, const float* l, const float* r, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) out[k] = (l[k] + r[k]) * 0.5f;
}

// Kept one loop (the compiler would otherwise split the copies out into calls of their own and
// read every sample twice).
KIVEL_AVX2_CLONES [[gnu::optimize("no-tree-loop-distribute-patterns")]] void copy_and_mix(float* __restrict mono, float* __restrict out_l,
                                                            float* __restrict out_r, const float* __restrict l,
                                                            const float* __restrict r, std::size_t count) noexcept {
    for (std::size_t k = 0; k < count; ++k) {
        const float a = l[k];
        const float b = r[k];
        out_l[k] = a;
        out_r[k] = b;
        mono[k] = (a + b) * 0.5f;
    }
}
}  // namespace

ScopeRing::ScopeRing()
    : samples_(std::make_shared<Samples>()),
      analyzer_(std::make_shared<Analyzer>()),
      sample_rate_(std::make_shared<std::atomic<float>>(48000.0f)) {
    analyzer_->window = audio_node::periodic_hann_window(kSize);
}

void ScopeRing::write(std::span<const float> left, std::optional<std::span<const float>> right) noexcept {
    Samples& s = *samples_;
    std::unique_lock lock(s.mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;  // a reader is copying: this block goes uncaptured
    float* buffer = s.buffer.data();
    const std::size_t n = left.size();
    // Of a block longer than the ring only its last kSize samples would survive; the index
    // still moves by the whole block.
    std::size_t i = n > kSize ? n - kSize : 0;
    std::size_t p = (s.write_index + i) & kMask;
    // In runs up to the wrap, so each run is a plain loop the compiler vectorises.
    while (i < n) {
        const std::size_t run = std::min(n - i, kSize - p);
        float* out = buffer + p;
        const float* l = left.data() + i;
        if (right) {
            const std::size_t have = right->size() > i ? std::min(run, right->size() - i) : 0;
            if (have > 0) mix_halves(out, l, right->data() + i, have);
            // Past the right slice's end the left value stands in for it.
            for (std::size_t k = have; k < run; ++k) out[k] = (l[k] + l[k]) * 0.5f;
        } else {
            std::copy_n(l, run, out);
        }
        i += run;
        p = (p + run) & kMask;
    }
    s.write_index = p;
}

void ScopeRing::copy_and_write(const float* in_left, const float* in_right, float* out_left, float* out_right,
                               std::size_t n) noexcept {
    Samples& s = *samples_;
    std::unique_lock lock(s.mutex, std::try_to_lock);
    // Only the last kSize frames of a longer block reach the ring; the rest (or all, when a
    // reader holds the lock) is a plain copy.
    const std::size_t skip = !lock.owns_lock() ? n : n > kSize ? n - kSize : 0;
    if (skip > 0) {
        std::memcpy(out_left, in_left, sizeof(float) * skip);
        std::memcpy(out_right, in_right, sizeof(float) * skip);
    }
    if (!lock.owns_lock()) return;
    std::size_t i = skip;
    std::size_t p = (s.write_index + i) & kMask;
    while (i < n) {
        const std::size_t run = std::min(n - i, kSize - p);
        copy_and_mix(s.buffer.data() + p, out_left + i, out_right + i, in_left + i, in_right + i, run);
        i += run;
        p = (p + run) & kMask;
    }
    s.write_index = p;
}

std::vector<float> ScopeRing::copy_from(const Samples& samples, std::size_t start, std::size_t count) {
    std::vector<float> out(count);
    const std::size_t first = std::min(count, kSize - start);
    std::copy_n(samples.buffer.begin() + static_cast<std::ptrdiff_t>(start), first, out.begin());
    std::copy_n(samples.buffer.begin(), count - first, out.begin() + static_cast<std::ptrdiff_t>(first));
    return out;
}

std::vector<float> ScopeRing::read_last(std::size_t n) const {
    if (n == 0) return {};
    const std::size_t m = std::min(n, kSize);
    std::lock_guard lock(samples_->mutex);
    return copy_from(*samples_, (samples_->write_index - m) & kMask, m);
}

std::vector<float> ScopeRing::read_view() const {
    std::lock_guard lock(samples_->mutex);
    return copy_from(*samples_, (samples_->write_index + kSize - kViewSize) & kMask, kViewSize);
}

std::vector<float> ScopeRing::analyze(std::size_t bands) const {
    std::vector<float> ordered;
    {
        std::lock_guard lock(samples_->mutex);
        ordered = copy_from(*samples_, samples_->write_index, kSize);
    }
    std::lock_guard lock(analyzer_->mutex);
    auto result = audio_node::spectrum_bands(ordered, analyzer_->window, sample_rate(), bands, analyzer_->fft);
    return std::move(result.bin_db_0_1);
}

void ScopeRing::set_sample_rate(float rate) noexcept {
    sample_rate_->store(std::isnan(rate) ? 1.0f : std::max(rate, 1.0f), std::memory_order_relaxed);
}

float ScopeRing::sample_rate() const noexcept { return sample_rate_->load(std::memory_order_relaxed); }

std::size_t ScopeRing::write_index() const {
    std::lock_guard lock(samples_->mutex);
    return samples_->write_index;
}

}  // namespace kivel::daw_shell_state
