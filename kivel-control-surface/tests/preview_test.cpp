// Waveform previews: the ramp, modulator shapes, cycle resampling, the peak
// overview's buckets and the frame strips of formulas, recipes and samples.
#include <gmock/gmock.h>

#include "kivel/control_surface/preview.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/wavetable/formula.hpp"
#include "kivel/wavetable/recipe_json.hpp"
#include "surface_fixture.hpp"

using namespace kivel;
using namespace kivel::control_surface;
using namespace kivel::control_surface::testing;
using ::testing::ElementsAre;

namespace {

// The graph needs at least one node, and the returned reference points into it, so callers keep
// the graph in a named variable for as long as they use the node.
const node_graph::Node& only_node(const node_graph::NodeGraph& graph) { return graph.nodes.front(); }

wavetable::Recipe recipe_of(std::string_view text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.has_value());
    // A failed parse becomes a failed recipe result here, so the empty value is never dereferenced
    // and the check below still runs and prints the text.
    auto recipe = value ? wavetable::read_recipe(std::move(*value)) : json::Result<wavetable::Recipe>(json::fail("x"));
    EXPECT_TRUE(recipe.has_value()) << text;
    return recipe ? std::move(*recipe) : wavetable::Recipe{};
}

// Each sample's value is its own index, so the contents of a frame show where it was cut: {8, 9}
// can only be samples 8 and 9. The frame size is set directly on the data, which lets a test pass
// sizes as small as 1.
dsp_ir::SampleData sample_of(std::size_t n, std::uint32_t frame_size) {
    std::vector<float> audio(n);
    for (std::size_t i = 0; i < n; ++i) audio[i] = static_cast<float>(i);
    dsp_ir::SampleData data = dsp_ir::SampleData::make(48000.0, std::move(audio));
    data.frame_size = frame_size;
    return data;
}

}  // namespace

TEST(Preview, PhasorRampIsExact) {
    const node_graph::NodeGraph graph = graph_of(R"({"nodes":[{"id":1,"op":"phasor"}],"edges":[]})");
    const auto ramp = shape_preview(only_node(graph));
    ASSERT_TRUE(ramp);
    ASSERT_EQ(ramp->size(), 96u);
    // Exact equality works because the expected value is divided in double and then narrowed to
    // float. The ramp stops at 95/96 and does not reach 1, as that point would be the start of the
    // next cycle.
    for (std::size_t k = 0; k < 96; ++k) EXPECT_EQ((*ramp)[k], static_cast<float>(k / 96.0)) << k;
}

TEST(Preview, ShapesByOp) {
    const node_graph::NodeGraph lfo = graph_of(R"({"nodes":[{"id":1,"op":"lfo"}],"edges":[]})");
    const auto sine = shape_preview(only_node(lfo));
    ASSERT_TRUE(sine);
    // The sine is shifted into 0 to 1, so it starts at the midpoint. Of 96 points, index 24 is a
    // quarter cycle (the peak) and 72 is three quarters (the trough). The trough takes an absolute
    // tolerance because a relative one shrinks to almost nothing around zero.
    EXPECT_FLOAT_EQ(sine->front(), 0.5f);
    EXPECT_FLOAT_EQ((*sine)[24], 1.0f);
    EXPECT_NEAR((*sine)[72], 0.0f, 1e-6);
    const node_graph::NodeGraph square = graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","struct_params":{"content":{"recipe":{"base":{"kind":"square"}}}}}],"edges":[]})");
    const auto unipolar = shape_preview(only_node(square));
    ASSERT_TRUE(unipolar);
    // A square left in the range -1 to 1 would break the lower bound in its negative half.
    for (float v : *unipolar) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
    }
    const node_graph::NodeGraph filter = graph_of(R"({"nodes":[{"id":1,"op":"lowpass_hz"}],"edges":[]})");
    EXPECT_EQ(shape_preview(only_node(filter)), std::nullopt);
}

TEST(Preview, ResampleCycleWraps) {
    const std::vector<float> two{0.0f, 1.0f};
    // The four points read the cycle at 0, 0.5, 1 and 1.5. The last lies between the final sample
    // and the first one again, which gives 0.5 where a clamped read would give 1.
    EXPECT_THAT(dsp_ir::resample_cycle(two, 4), ElementsAre(0.0f, 0.5f, 1.0f, 0.5f));
}

TEST(Preview, PeakOverviewBuckets) {
    // 48 samples: each one fills two neighbouring buckets.
    std::vector<float> ramp48(48);
    for (std::size_t i = 0; i < 48; ++i) ramp48[i] = static_cast<float>(i + 1);
    const auto o48 = peak_overview(ramp48);
    ASSERT_EQ(o48.size(), 96u);
    for (std::size_t k = 0; k < 96; ++k) EXPECT_EQ(o48[k], static_cast<float>(k / 2 + 1)) << k;

    // 192 samples: two a bucket, the larger magnitude wins with its sign.
    std::vector<float> s192(192, 0.0f);
    // With two samples a bucket, indices 10 and 11 fall in bucket 5 and indices 20 and 21 in
    // bucket 10. Bucket 0 holds only zeros and stays at zero.
    s192[10] = -0.9f;
    s192[11] = 0.5f;
    s192[20] = 0.3f;
    s192[21] = -0.3f;  // a tie keeps the first
    const auto o192 = peak_overview(s192);
    EXPECT_EQ(o192[5], -0.9f);
    EXPECT_EQ(o192[10], 0.3f);
    EXPECT_EQ(o192[0], 0.0f);

    // 10 samples: every bucket holds one sample, each about ten buckets.
    std::vector<float> s10(10);
    for (std::size_t i = 0; i < 10; ++i) s10[i] = static_cast<float>(i) - 4.5f;
    const auto o10 = peak_overview(s10);
    // The integer division picks the sample: buckets 0 to 9 give 0, bucket 10 gives 100 / 96 = 1,
    // and bucket 95 gives 950 / 96 = 9.
    for (std::size_t k = 0; k < 96; ++k) EXPECT_EQ(o10[k], s10[10 * k / 96]) << k;

    // NaN and zero never win; an empty list gives zeros.
    std::vector<float> odd{std::nanf(""), 0.0f};
    // A NaN that leaked into a bucket would fail this comparison, because NaN is not equal to
    // anything.
    EXPECT_EQ(peak_overview(odd), std::vector<float>(96, 0.0f));
    EXPECT_EQ(peak_overview({}), std::vector<float>(96, 0.0f));
}

TEST(Preview, SampleFrames) {
    // A frame size below 3 counts as 2: ten samples hold five frames.
    const auto frames = sample_frames(sample_of(10, 1));
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], dsp_ir::resample_cycle(std::vector<float>{0.0f, 1.0f}, 96));
    EXPECT_EQ(frames[4], dsp_ir::resample_cycle(std::vector<float>{8.0f, 9.0f}, 96));
    // At most 16 frames, spread over the whole sample.
    const auto many = sample_frames(sample_of(100 * 4, 4));
    ASSERT_EQ(many.size(), 16u);
    // 400 samples make 100 frames of 4, and the last one kept is frame 99, samples 396 to 399, so
    // the spread reaches the very end.
    EXPECT_EQ(many.back(), dsp_ir::resample_cycle(std::vector<float>{396, 397, 398, 399}, 96));
    // One whole frame gives no strip at all, just like a sample without audio.
    EXPECT_TRUE(sample_frames(sample_of(4, 4)).empty());
    EXPECT_TRUE(sample_frames(sample_of(0, 4)).empty());
    // The oscillator preview is the first frame.
    const dsp_ir::OscSource loaded{dsp_ir::OscSource::Loaded{sample_of(10, 1)}};
    EXPECT_EQ(oscillator_preview(loaded), frames[0]);
    EXPECT_TRUE(oscillator_preview(dsp_ir::OscSource{dsp_ir::OscSource::Loaded{sample_of(0, 4)}}).empty());
}

TEST(Preview, RecipeAndFormulaFrames) {
    const wavetable::Recipe still = recipe_of(R"({"base":{"kind":"saw"}})");
    ASSERT_FALSE(still.is_moving());
    const dsp_ir::OscSource still_source{
        dsp_ir::OscSource::Wavetable{dsp_ir::WavetableContent{dsp_ir::WavetableContent::RecipeContent{still}}}};
    // A recipe that does not move has no strip, yet its single cycle is still available through
    // the preview.
    EXPECT_TRUE(oscillator_frames(still_source).empty());
    EXPECT_EQ(oscillator_preview(still_source).size(), 96u);

    // The tilt running from -6 to 0 is what makes this recipe move; the base is the same saw as
    // above.
    const wavetable::Recipe moving = recipe_of(R"({"base":{"kind":"saw"},"spectral":[{"kind":"tilt","db_per_octave":{"from":-6,"to":0}}]})");
    ASSERT_TRUE(moving.is_moving());
    const auto frames = recipe_frames(moving);
    ASSERT_EQ(frames.size(), 16u);
    EXPECT_EQ(frames[0], dsp_ir::resample_cycle(*moving.render_cycle(0.0), 96));
    EXPECT_EQ(frames[15], dsp_ir::resample_cycle(*moving.render_cycle(1.0), 96));
    // Frame i is rendered at position i / 15, so both ends of the range are included and frame 5
    // sits at one third.
    EXPECT_EQ(frames[5], dsp_ir::resample_cycle(*moving.render_cycle(5.0 / 15.0), 96));

    // A formula that does not parse keeps its 16 positions, all empty.
    const auto broken = formula_frames("sin(");
    ASSERT_EQ(broken.size(), 16u);
    for (const auto& frame : broken) EXPECT_TRUE(frame.empty());
    const auto morph = formula_frames("pos");
    ASSERT_EQ(morph.size(), 16u);
    // Formula frames are compared with a cycle rendered directly at 96 points, without a
    // resampling step as for recipes.
    EXPECT_EQ(morph[3], *wavetable::render_formula_cycle("pos", 3.0 / 15.0, 96));
}
