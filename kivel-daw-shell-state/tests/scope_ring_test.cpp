// The scope ring (capture, reads, lock-held writes, sample rate, spectrum) and the live tap.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <numeric>
#include <thread>
#include <vector>

#include "band_reference.hpp"
#include "kivel/daw_shell_state/live_tap.hpp"
#include "kivel/daw_shell_state/scope_ring.hpp"
#include "kivel/test_support/alloc_counter.hpp"

namespace kivel::daw_shell_state {

// Holds the ring's sample lock as a reader copying would.
struct ScopeRingAccess {
    static std::unique_lock<std::mutex> hold(ScopeRing& ring) { return std::unique_lock(ring.samples_->mutex); }
};

namespace {

std::vector<float> counting(std::size_t n, float from = 0.0f) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(ScopeRing, FreshRingReadsZeros) {
    ScopeRing ring;
    EXPECT_EQ(ring.read_last(10), std::vector<float>(10, 0.0f));
    EXPECT_TRUE(ring.read_last(0).empty());
    EXPECT_EQ(ring.read_last(100000), std::vector<float>(4096, 0.0f));
    EXPECT_EQ(ring.read_view(), std::vector<float>(512, 0.0f));
    EXPECT_EQ(ring.write_index(), 0u);
    EXPECT_EQ(ring.sample_rate(), 48000.0f);
}

TEST(ScopeRing, KeepsTheNewestSamplesOldestFirst) {
    ScopeRing ring;
    const std::vector<float> block{1, 2, 3};
    ring.write(block);
    EXPECT_EQ(ring.read_last(3), block);
    EXPECT_EQ(ring.read_last(4), (std::vector<float>{0, 1, 2, 3}));

    // A block longer than the ring overwrites its own beginning.
    ScopeRing big;
    const auto many = counting(5000);
    big.write(many);
    EXPECT_EQ(big.write_index(), 904u);
    EXPECT_EQ(big.read_last(4096), counting(4096, 904.0f));

    // The view is the last 512, across the wrap too.
    ScopeRing view;
    view.write(counting(600));
    EXPECT_EQ(view.read_view(), counting(512, 88.0f));
    view.write(counting(4000, 600.0f));
    EXPECT_EQ(view.read_view(), counting(512, 4088.0f));
    EXPECT_EQ(view.read_last(5), counting(5, 4595.0f));
}

TEST(ScopeRing, StereoBlocksAreMixedToMono) {
    ScopeRing ring;
    const std::vector<float> left{1, 1};
    const std::vector<float> right{0};
    ring.write(left, std::span<const float>(right));
    EXPECT_EQ(ring.read_last(2), (std::vector<float>{0.5f, 1.0f}));
    const std::vector<float> l2{0.25f, -1.0f};
    const std::vector<float> r2{0.75f, 1.0f};
    ring.write(l2, std::span<const float>(r2));
    EXPECT_EQ(ring.read_last(2), (std::vector<float>{0.5f, 0.0f}));

    // Longer than the ring, with the right slice ending inside the part that survives.
    ScopeRing big;
    big.write(counting(10));
    const auto many = counting(5000);
    const std::vector<float> silent(4500, 0.0f);
    big.write(many, std::span<const float>(silent));
    const auto kept = big.read_last(4096);
    EXPECT_EQ(big.write_index(), (10u + 5000u) % 4096u);
    for (std::size_t i = 0; i < 4096; ++i) {
        const float n = static_cast<float>(904 + i);
        ASSERT_EQ(kept[i], 904 + i < 4500 ? n * 0.5f : n) << i;
    }
}

TEST(ScopeRing, AWriteThatFindsTheLockHeldStoresNothing) {
    ScopeRing ring;
    ring.write(counting(3, 1.0f));
    {
        auto held = ScopeRingAccess::hold(ring);
        // The audio thread must not wait; run it on its own thread so a wait would hang the test
        // rather than pass it.
        std::thread audio([&] { ring.write(counting(100, 50.0f)); });
        audio.join();
    }
    EXPECT_EQ(ring.write_index(), 3u);
    EXPECT_EQ(ring.read_last(4), (std::vector<float>{0, 1, 2, 3}));
}

// The one-pass copy stores what write() stores (across the wrap, and from a block longer than the
// ring) and always copies, also when a reader holds the lock.
TEST(ScopeRing, CopyAndWriteCopiesAndStoresLikeWrite) {
    ScopeRing fused, plain;
    for (const std::size_t n : {std::size_t{10}, std::size_t{4090}, std::size_t{5000}, std::size_t{0}}) {
        const auto left = counting(n, 0.25f);
        const auto right = counting(n, -3.0f);
        std::vector<float> out_l(n, 9.0f), out_r(n, 9.0f);
        fused.copy_and_write(left.data(), right.data(), out_l.data(), out_r.data(), n);
        plain.write(left, std::span<const float>(right));
        EXPECT_EQ(out_l, left) << n;
        EXPECT_EQ(out_r, right) << n;
        EXPECT_EQ(fused.write_index(), plain.write_index()) << n;
        EXPECT_EQ(fused.read_last(4096), plain.read_last(4096)) << n;
    }
    const auto left = counting(64, 1.0f);
    const auto right = counting(64, 2.0f);
    std::vector<float> out_l(64), out_r(64);
    const std::size_t before = fused.write_index();
    {
        auto held = ScopeRingAccess::hold(fused);
        std::thread audio([&] { fused.copy_and_write(left.data(), right.data(), out_l.data(), out_r.data(), 64); });
        audio.join();
    }
    EXPECT_EQ(out_l, left);
    EXPECT_EQ(out_r, right);
    EXPECT_EQ(fused.write_index(), before);
    EXPECT_EQ(fused.read_last(4096), plain.read_last(4096));
}

TEST(ScopeRing, WritesAllocateNothing) {
    ScopeRing ring;
    const auto left = counting(512);
    const auto right = counting(512, 1.0f);
    EXPECT_EQ(kivel::test_support::allocations_during([&] {
                  ring.write(left, std::span<const float>(right));
                  ring.write(left);
              }),
              0);
}

TEST(ScopeRing, SampleRateIsAtLeastOne) {
    ScopeRing ring;
    const ScopeRing copy = ring;  // copies share the cell
    for (const auto& [given, stored] : std::vector<std::pair<float, float>>{
             {0.0f, 1.0f}, {std::numeric_limits<float>::quiet_NaN(), 1.0f}, {-5.0f, 1.0f}, {44100.0f, 44100.0f}}) {
        ring.set_sample_rate(given);
        EXPECT_EQ(copy.sample_rate(), stored) << given;
    }
}

TEST(ScopeRing, AnalyzesSilenceAndATone) {
    ScopeRing ring;
    EXPECT_EQ(ring.analyze(128), std::vector<float>(128, 0.0f));
    EXPECT_EQ(ring.analyze(0).size(), 0u);
    EXPECT_EQ(ring.analyze(1'000'000).size(), 4096u);

    // A 1 kHz tone at 48 kHz, written in blocks as the audio thread would, after some older
    // audio so the analysis must read the ring in time order.
    namespace ref = audio_node::test;
    ring.write(counting(1000));
    std::vector<float> tone(ScopeRing::kSize);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<float>(ref::k_tone_1k_amplitude *
                                     std::sin(2.0 * std::numbers::pi * ref::k_tone_1k_hz * i / ref::kReferenceRate));
    }
    for (std::size_t at = 0; at < tone.size(); at += 512) ring.write(std::span(tone).subspan(at, 512));
    const auto levels = ring.analyze(128);
    ASSERT_EQ(levels.size(), 128u);
    const auto loudest = static_cast<std::size_t>(std::max_element(levels.begin(), levels.end()) - levels.begin());
    EXPECT_NEAR(ref::k_tone_1k_centres[loudest], 1000.0, 60.0);
    for (std::size_t i = 0; i < 128; ++i) EXPECT_NEAR(levels[i], ref::k_tone_1k_levels[i], 1e-4) << i;

    // The rate scales nothing but the centres: levels stay the same at another rate.
    ring.set_sample_rate(96000.0f);
    EXPECT_EQ(ring.analyze(128), levels);
}

TEST(ScopeRing, ReadersAndTheAudioThreadTogether) {
    ScopeRing ring;
    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio([&] {
        std::vector<float> block(256, 0.5f);
        while (!stop.load() || blocks.load() < 100) {
            ring.write(block);
            blocks.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(ring.read_view().size(), 512u);
        EXPECT_EQ(ring.read_last(4096).size(), 4096u);
        if (i % 50 == 0) {
            EXPECT_EQ(ring.analyze(64).size(), 64u);
        }
    }
    stop = true;
    audio.join();
    // The last block always lands once no reader is left.
    ring.write(std::vector<float>(1, 0.5f));
    EXPECT_EQ(ring.read_last(1), std::vector<float>{0.5f});
}

TEST(LiveTap, BeforeInitialize) {
    auto tap = new_live_tap();
    EXPECT_EQ(tap->sample_rate(), 48000.0f);
    EXPECT_EQ(tap->read_scope(5000), std::vector<float>(4096, 0.0f));
    EXPECT_TRUE(tap->read_scope(0).empty());
    EXPECT_EQ(tap->read_scope(std::numeric_limits<std::uint64_t>::max()).size(), 4096u);
    EXPECT_EQ(tap->tap_label(), "unknown");
}

TEST(LiveTap, ReadsWhatTheAudioThreadWroteAndFollowsTheLabel) {
    auto tap = new_live_tap();
    const std::vector<float> block{0.25f, -0.5f};
    tap->ring().write(block);
    tap->ring().set_sample_rate(44100.0f);
    EXPECT_EQ(tap->read_scope(2), block);
    EXPECT_EQ(tap->sample_rate(), 44100.0f);

    EXPECT_EQ(tap->tap_label(), "unknown");
    tap->set_label(live_tap_label("abc123"));
    EXPECT_EQ(tap->tap_label(), "kivel-shell:abc123");

    // Equal texts, separate taps: naming one leaves the other alone, and their rings are apart.
    auto other = new_live_tap();
    other->set_label(live_tap_label("abc123"));
    tap->set_label("kivel-shell:renamed");
    EXPECT_EQ(other->tap_label(), "kivel-shell:abc123");
    EXPECT_EQ(other->read_scope(2), std::vector<float>(2, 0.0f));
}

}  // namespace
}  // namespace kivel::daw_shell_state
