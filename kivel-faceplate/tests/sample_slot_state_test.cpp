/*
 * Checks how `SampleSlotState::from_control` turns a sample control into what the slot shows: a
 * summary line, a fixed width, a height, the preview and the loop. The table covers which parts of
 * the summary appear and when the slot grows; the second test covers the values that are passed
 * through.
 */
#include "kivel/faceplate/sample_slot_state.hpp"

#include <gtest/gtest.h>

namespace kivel::faceplate {
namespace {

using control_surface::control_kinds::Sample;

TEST(SampleSlotState, SummaryAndHeightFollowTheSample) {
    const std::vector<float> wave{0.0f, 0.5f, -0.5f};
    const auto sample = [](std::optional<double> root, std::vector<float> overview, double rate, double duration,
                           bool sampler) {
        Sample s;
        s.root_hz = root;
        s.overview = std::move(overview);
        s.rate = rate;
        s.duration_s = duration;
        s.is_sampler = sampler;
        return s;
    };
    // An empty overview means no sample, even with a rate and length set. A zero length or rate
    // drops its part, and "Loaded" stands in when no part is left. 0.25 s is shown as 250 ms, 1.5
    // s as 1.50 s. "unpitched" is said of samplers only. The height is 98 only for a sampler that
    // has a sample, otherwise 76.
    const struct {
        const char* name;
        Sample sample;
        const char* summary;
        float height;
    } cases[] = {
        {"sampler without a sample", sample(440.0, {}, 44100.0, 2.0, true), "No sample loaded", 76.0f},
        {"sampler with a root", sample(261.6, wave, 48000.0, 0.25, true), "250 ms \u00b7 48.00 kHz \u00b7 root 262 Hz",
         98.0f},
        {"sampler without a root", sample({}, wave, 22050.0, 1.5, true), "1.50 s \u00b7 22.05 kHz \u00b7 unpitched", 98.0f},
        {"convolution sample", sample({}, wave, 44100.0, 3.0, false), "3.00 s \u00b7 44.10 kHz", 76.0f},
        {"no length, no rate", sample({}, wave, 0.0, 0.0, false), "Loaded", 76.0f},
        {"a root without a sampler", sample(1000.0, wave, 0.0, 0.0, false), "root 1.00 kHz", 76.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SampleSlotState s = SampleSlotState::from_control("smp", {4, 9}, c.sample);
        EXPECT_EQ(s.summary, c.summary);
        EXPECT_EQ(s.width, 176.0f);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.loop_editable, c.sample.is_sampler);
        EXPECT_EQ(s.preview, c.sample.overview);
    }
}

TEST(SampleSlotState, CarriesTargetAndLoop) {
    Sample sample;
    sample.overview = {0.1f};
    sample.has_loop = true;
    sample.loop_start = 0.25f;
    sample.loop_end = 0.75f;
    const SampleSlotState s = SampleSlotState::from_control("smp", {4, 9}, sample);
    EXPECT_EQ(s.node, "smp");
    EXPECT_EQ(s.dsp_path, (std::vector<std::uint32_t>{4, 9}));
    EXPECT_TRUE(s.looping);
    EXPECT_EQ(s.loop_start, 0.25f);
    EXPECT_EQ(s.loop_end, 0.75f);
    // `is_sampler` was not set: the loop is still carried over, but it can't be edited.
    EXPECT_FALSE(s.loop_editable);
}

}  // namespace
}  // namespace kivel::faceplate
