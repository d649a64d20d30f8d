/*
 * Builds single-operation units through the leaf builders and checks what comes back: the unit's
 * type, its errors, its shape and how many half-band stages surround it. Stages are counted by
 * peeling wrappers from the outside in. A recording unit placed at the core shows the rate and
 * block sizes the oversampler hands down, and compares sample-wise with block-wise driving. The
 * last test checks how networks are fitted to one input and one output.
 */
#include <gtest/gtest.h>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "kivel/dsp_compile/ladder.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using dsp_ir::ExprKind;
using test::leaf;

// Number of half-band stages wrapped around the innermost unit.
int stages(const audio_node::AudioUnit* unit) {
  // The walk stops at the first unit that is not a half-band stage, so a stage hidden inside
  // another kind of unit is not counted. A null pointer gives 0.
  int n = 0;
  while (const auto* os = dynamic_cast<const HalfbandOversampler*>(unit)) {
    ++n;
    unit = &os->inner();
  }
  return n;
}

TEST(LeafFactory, TableFollowsTheCatalogue) {
  auto rows = leaf_builders();
  auto catalog = dsp_ir::op_catalog();
  // The count is pinned, so adding or removing a builder means changing this number along with the
  // catalogue.
  ASSERT_EQ(rows.size(), 62u);
  for (const auto& row : rows) EXPECT_TRUE(dsp_ir::Op::from_name(row.op).has_value()) << row.op;
  EXPECT_EQ(catalog.size(), rows.size());
}

// A structural operation is a success holding a null unit, not an error, so callers of build_leaf
// must check the pointer as well as the result.
TEST(LeafFactory, StructuralOpGivesNoUnit) {
  BindingEnv env;
  BindingContext ctx;
  auto r = build_leaf(dsp_ir::DspExpr(dsp_ir::Chain{}), env, ctx);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, nullptr);
}

TEST(LeafFactory, OversamplingFollowsTheClassAndFactor) {
  BindingEnv env;
  struct Case {
    ExprKind kind;
    std::uint32_t factor;
    int stages;
  };
  // clip carries its own 2x stage; build_leaf adds one (factor 2) or two (factor 4).
  const Case cases[] = {
      {ExprKind::Clip, 1, 1},     {ExprKind::Clip, 2, 2},     {ExprKind::Clip, 4, 3},
      {ExprKind::Bitcrush, 4, 0}, {ExprKind::Noise, 4, 0},    {ExprKind::LowpassHz, 4, 0},
      {ExprKind::MoogHz, 1, 0},   {ExprKind::MoogHz, 2, 1},   {ExprKind::Saturate, 2, 2},
  };
  // The context is made anew for each case because a build can change its oversample factor, as
  // the ladder test below shows.
  for (const auto& c : cases) {
    BindingContext ctx;
    ctx.oversample = c.factor;
    auto unit = test::build(leaf(c.kind), env, ctx);
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(stages(unit.get()), c.stages) << dsp_ir::expr_kind_tag(c.kind) << " x" << c.factor;
  }
}

TEST(LeafFactory, ControlRateLadderOversamplesItself) {
  BindingEnv env;
  BindingContext ctx;
  ctx.oversample = 2;
  // The modulated cutoff takes its signal from a unit stored in the context under the parameter's
  // name.
  ctx.param_units.emplace("cutoff_hz", std::make_unique<audio_node::Constant>(800.0f));
  auto unit = test::build(leaf(ExprKind::MoogHz, {{"cutoff_hz", test::modulated()}}), env, ctx);
  ASSERT_NE(unit, nullptr);
  // The cast looks at the outermost unit, so it succeeds only if no half-band stage was put around
  // the ladder. The factor left in the context is then 1, since the ladder has taken the 2x on
  // itself.
  EXPECT_NE(dynamic_cast<ControlRateLadder*>(unit.get()), nullptr);
  EXPECT_EQ(ctx.oversample, 1u);
}

TEST(LeafFactory, BuilderErrorComesBackUnchanged) {
  BindingEnv env;
  BindingContext ctx;
  // A factor above 1 makes the failure pass through the oversampling path, where there is no unit
  // to wrap and the error must survive.
  ctx.oversample = 2;
  auto r = build_leaf(leaf(ExprKind::Saturate, {{"drive", test::bound("missing__t0")}}), env, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DspCompileError::Kind::SlotNotRegistered);
}

// Two outputs are wrapped, but ten inputs or three outputs are too wide: the unit comes back
// without a stage, even at factor 4, rather than failing.
TEST(LeafFactory, OversampleUnitKeepsShapes) {
  auto pan_like = oversample_unit(std::make_unique<audio_node::Split>(2), 2);
  EXPECT_EQ(stages(pan_like.get()), 1);
  EXPECT_EQ(pan_like->outputs(), 2u);
  auto five_in = oversample_unit(std::make_unique<audio_node::Sum>(5), 2);  // 10 inputs
  EXPECT_EQ(stages(five_in.get()), 0);
  auto three_out = oversample_unit(std::make_unique<audio_node::Split>(3), 4);
  EXPECT_EQ(stages(three_out.get()), 0);
}

TEST(LeafFactory, OversampledUnitAnswersRoutingForItsInnerUnit) {
  for (std::uint32_t factor : {2u, 4u}) {
    auto unit = oversample_unit(std::make_unique<audio_node::Scale>(2.0f), factor);
    std::array<audio_node::Signal, 1> in{audio_node::Signal::constant(1.0)}, out{};
    unit->route(in, out);
    // A constant 1 through a gain of 2 must route as the known value 2 at both factors; the stages
    // add no gain of their own to the answer.
    EXPECT_EQ(out[0].kind, audio_node::Signal::Kind::Value) << factor;
    EXPECT_DOUBLE_EQ(out[0].value, 2.0) << factor;
  }
}

TEST(LeafFactory, OversampledUnitRunsAtTwiceTheRate) {
  // A 1 kHz sine through an oversampled pass keeps its level and frequency.
  auto unit = oversample_unit(std::make_unique<audio_node::Pass>(1), 2);
  auto out = test::render(*unit, test::sine(1000.0, 4096), 4096);
  // A sine of amplitude 1 has an RMS of sqrt(0.5), about 0.707.
  EXPECT_NEAR(test::rms(out, 512), std::sqrt(0.5), 0.01);
}

// Copies its input and records how it is driven.
class Recorder final : public audio_node::UnitImpl<Recorder> {
 public:
  Recorder() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return 0x7E57; }
  void set_sample_rate(double rate) override { rate_ = rate; }
  // The smallest block starts above any size expected here, so the first block replaces it. Ticks
  // are counted apart from blocks, which lets a test prove that one path was not used.
  std::size_t ticks = 0, largest_block = 0, smallest_block = 1000;
  double rate_ = 0.0;

 protected:
  void tick_frame(const float* input, float* output) override {
    ++ticks;
    output[0] = input[0];
  }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    largest_block = std::max(largest_block, size);
    smallest_block = std::min(smallest_block, size);
    for (std::size_t i = 0; i < size; ++i) output.channel(0)[i] = input.channel(0)[i];
  }
};

// Casting to a reference throws if the core is not a Recorder. The result points into the given
// unit and is valid only while that unit lives.
const Recorder& innermost(const audio_node::AudioUnit& unit) {
  const audio_node::AudioUnit* u = &unit;
  while (const auto* os = dynamic_cast<const HalfbandOversampler*>(u)) u = &os->inner();
  return dynamic_cast<const Recorder&>(*u);
}

TEST(HalfbandOversampler, InnerUnitIsAlwaysDrivenByBlocks) {
  for (std::uint32_t factor : {2u, 4u}) {
    // Each stage doubles the samples: one outer sample becomes 2 inner ones at factor 2, and 1 to
    // 2 to 4 through two stages at factor 4. Largest and smallest both equal to this means every
    // inner block had exactly that size.
    const std::size_t inner_block = factor == 2 ? 2 : 4;
    auto ticked = oversample_unit(std::make_unique<Recorder>(), factor);
    // Cloned before any audio runs, so the two copies start with equal filter state and unused
    // counters.
    auto blocked = ticked->clone();
    EXPECT_EQ(ticked->id(), 0x9EDA15B10C4EC004ULL);
    ticked->set_sample_rate(48000.0);
    EXPECT_DOUBLE_EQ(innermost(*ticked).rate_, 48000.0 * factor);

    const auto in = test::sine(1000.0, 100);
    std::vector<float> one_by_one;
    for (float x : in) one_by_one.push_back(ticked->filter_mono(x));
    EXPECT_EQ(innermost(*ticked).ticks, 0u) << factor;
    EXPECT_EQ(innermost(*ticked).largest_block, inner_block) << factor;
    EXPECT_EQ(innermost(*ticked).smallest_block, inner_block) << factor;

    blocked->set_sample_rate(48000.0);
    const auto by_blocks = test::render(*blocked, in, in.size());
    // At factor 4 the 100 input samples become 400 inside, and they must still reach the core in
    // pieces of 64 at most.
    EXPECT_LE(innermost(*blocked).largest_block, 64u) << factor;
    EXPECT_EQ(innermost(*blocked).ticks, 0u) << factor;
    ASSERT_EQ(by_blocks.size(), one_by_one.size());
    for (std::size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(by_blocks[i], one_by_one[i]) << factor << " " << i;

    // Reset must clear the filter history of every stage: any remnant of the sine would ring on
    // into the silence and make these outputs nonzero.
    ticked->reset();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(ticked->filter_mono(0.0f), 0.0f);
  }
}

TEST(LeafFactory, ConformMonoShapes) {
  auto wrap = [](UnitPtr u) { return std::move(audio_node::Net::wrap(std::move(u)).value()); };
  auto source = conform_mono(wrap(std::make_unique<audio_node::Constant>(2.0f)));
  EXPECT_EQ(source->inputs(), 1u);
  EXPECT_EQ(source->outputs(), 1u);
  // A source gains an input that it ignores: 5 goes in and the constant 2 comes out.
  EXPECT_FLOAT_EQ(source->filter_mono(5.0f), 2.0f);

  auto one_two = conform_mono(wrap(std::make_unique<audio_node::Constant>(std::vector<float>{1.0f, 2.0f})));
  // Two outputs are averaged, not summed: (1 + 2) / 2 = 1.5.
  EXPECT_FLOAT_EQ(one_two->filter_mono(0.0f), 1.5f);

  auto two_two = conform_mono(wrap(std::make_unique<audio_node::Pass>(2)));
  EXPECT_EQ(two_two->inputs(), 1u);
  EXPECT_EQ(two_two->outputs(), 1u);
  // The one input feeds both channels and the outputs are averaged, so 0.5 comes back as 0.5 and
  // not doubled.
  EXPECT_FLOAT_EQ(two_two->filter_mono(0.5f), 0.5f);

  auto three = conform_mono(wrap(std::make_unique<audio_node::Sink>(3)));
  // Three inputs are not folded into one; the network keeps its width.
  EXPECT_EQ(three->inputs(), 3u);
}

}  // namespace
}  // namespace kivel::dsp_compile
