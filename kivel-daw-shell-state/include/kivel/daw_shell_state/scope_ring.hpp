#pragma once
// The capture of an instance's last 4096 output samples, mixed to mono, with the spectrum
// analyzer that reads it: the editor draws its oscilloscope and spectrum from it, and the bridge
// and the probe tools hear the running instance through the live tap built on it.
//
// A ring is a handle: copies share the samples, the analyzer and the sample-rate cell.
//
// Threads: the audio thread calls only write(), which tries the sample lock and drops the block
// when a reader holds it, so a reader never makes the audio thread wait (or allocate). Readers
// (editor, bridge) wait for that lock only while they copy at most 4096 floats; analyze() runs
// its transform under the analyzer's own lock after releasing the samples, so the two locks are
// never held together. The sample rate is a relaxed atomic.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "kivel/audio_node/fft_plan.hpp"

namespace kivel::daw_shell_state {

class ScopeRing {
public:
    static constexpr std::size_t kSize = 4096;  // a power of two: indexes wrap with kSize - 1
    static constexpr std::size_t kViewSize = 512;

    // Zeroed samples, the 4096-point transform planned once with its buffers, a periodic Hann
    // window and 48 kHz.
    ScopeRing();

    // Audio thread. Stores the block (left alone, or (left + right) / 2 with the left value
    // standing in where the right slice is shorter); a block longer than the ring leaves its
    // last 4096 samples. Drops the block when a reader holds the lock.
    void write(std::span<const float> left, std::optional<std::span<const float>> right = std::nullopt) noexcept;
    // Audio thread. Copies a stereo block of n frames from the inputs to the outputs and stores its
    // mix as write() does, reading each sample once. The outputs overlap neither each other nor
    // the inputs. When a reader holds the lock the block is still copied, just not stored.
    void copy_and_write(const float* in_left, const float* in_right, float* out_left, float* out_right,
                        std::size_t n) noexcept;

    // The newest min(n, 4096) samples, oldest first.
    [[nodiscard]] std::vector<float> read_last(std::size_t n) const;
    // The newest 512 samples, oldest first: the editor's oscilloscope.
    [[nodiscard]] std::vector<float> read_view() const;
    // One level from 0 to 1 per band (at most 4096 bands) of the whole ring's spectrum.
    [[nodiscard]] std::vector<float> analyze(std::size_t bands) const;

    // The host rate, at least 1; a rate that is not a number stores 1.
    void set_sample_rate(float rate) noexcept;
    [[nodiscard]] float sample_rate() const noexcept;
    // The position of the next sample to write (the oldest sample).
    [[nodiscard]] std::size_t write_index() const;

private:
    friend struct ScopeRingAccess;  // tests hold the sample lock through it

    struct Samples {
        std::mutex mutex;
        std::vector<float> buffer = std::vector<float>(kSize, 0.0f);
        std::size_t write_index = 0;
    };
    struct Analyzer {
        std::mutex mutex;
        audio_node::ForwardFft fft{kSize};
        std::vector<float> window;
    };

    // The samples from `start`, `count` of them, wrapping; the caller holds the lock.
    static std::vector<float> copy_from(const Samples& samples, std::size_t start, std::size_t count);

    std::shared_ptr<Samples> samples_;
    std::shared_ptr<Analyzer> analyzer_;
    std::shared_ptr<std::atomic<float>> sample_rate_;
};

}  // namespace kivel::daw_shell_state
