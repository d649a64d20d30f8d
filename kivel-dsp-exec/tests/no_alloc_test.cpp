// Runs every unit type of the execution layer through its audio-thread operations while any heap
// allocation counts as a failure.

#include <gtest/gtest.h>

#include <memory>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/chunked_feedback.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/dsp_exec/plan.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "test_units.hpp"

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;

// Every audio-thread operation of a unit: blocks of several sizes, ticks, the library's
// conveniences, reset and a setting.
void exercise(an::AudioUnit& unit) {
  // At least one channel is made even for a unit without inputs or outputs, because channel(0) is
  // taken below. The buffers are built before counting starts, so their own memory does not count.
  an::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  an::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t c = 0; c < in.channels(); ++c)
    for (std::size_t s = 0; s < an::kMaxBlock; ++s) in.channel(c)[s] = test::test_signal(c, s);
  float frame_in[4] = {0.5f, -0.25f, 0.1f, 0.2f};
  float frame_out[4] = {};
  const int count = test_support::allocations_during([&] {
    // The block size jumps up and down, with 0 and 1 among the values, so a unit that fetches
    // memory to suit the block would be caught. The views carry the unit's true channel counts,
    // which may be 0 although the buffers have a channel.
    for (std::size_t size : {64u, 1u, 13u, 0u, 100u}) {
      unit.process(size, an::BufferRef(in.channel(0), unit.inputs()), an::BufferMut(out.channel(0), unit.outputs()));
    }
    // Forty ticks span more than two intervals of sixteen, so a tap is seen both storing and
    // skipping.
    for (int i = 0; i < 40; ++i) {
      unit.tick(std::span<const float>(frame_in, std::min<std::size_t>(unit.inputs(), 4)),
                std::span<float>(frame_out, std::min<std::size_t>(unit.outputs(), 4)));
    }
    unit.get_mono();
    unit.get_stereo();
    unit.filter_mono(0.3f);
    unit.filter_stereo(0.3f, -0.3f);
    unit.set(an::Setting::value(0.5f));
    // The block after the reset catches memory that is given up on reset and fetched again at the
    // next use.
    unit.reset();
    unit.process(64, an::BufferRef(in.channel(0), unit.inputs()), an::BufferMut(out.channel(0), unit.outputs()));
  });
  // display() runs only when the check fails, and outside the counted part.
  EXPECT_EQ(count, 0) << unit.display();
}

// Both banks are switched on so that wrapped units take their storing paths. The scopes are
// declared after the banks they are built from.
struct Banks {
  std::shared_ptr<NodeMeterBank> meters = std::make_shared<NodeMeterBank>();
  std::shared_ptr<ModValueBank> mods = std::make_shared<ModValueBank>();
  MeterScope meter_scope{meters, "fx"};
  ModScope mod_scope{mods, "fx"};
  Banks() {
    meters->set_enabled(true);
    mods->set_enabled(true);
  }
};

// A plan that uses every routing, with metered and tapped steps inside.
std::unique_ptr<CompiledPlan> rich_plan(Banks& banks, std::size_t inputs, std::size_t outputs) {
  // At least one input is needed, since the first step taps input 0. Steps are added before the
  // wiring because the taps refer to them by the values add_step returns.
  Plan plan(inputs, outputs);
  const auto lp = plan.add_step(*banks.meter_scope.wrap(1, std::make_unique<test::OnePole>(0.2f)));
  const auto lfo = plan.add_step(*ModTap::create(banks.mod_scope.register_node(2), std::make_unique<test::Counter>(0.001f)));
  const auto gain = plan.add_step(
      *ModTap::normalised(banks.mod_scope.register_arg(3, "gain"), std::make_unique<an::Scale>(0.5f), -1.0f, 1.0f));
  const auto mix = plan.add_step(std::make_unique<an::Adder>());
  const auto stereo = plan.add_step(std::make_unique<an::Pass>(2));
  plan.set_input_taps(lp, 0, {Tap::input(0)});                       // from the global inputs
  plan.set_input_taps(gain, 0, {Tap::step(lp, 0)});                   // from a step
  // Two taps on one input are summed. A mono plan has no input 1 and takes input 0 here as well.
  plan.set_input_taps(mix, 0, {Tap::step(gain, 0), Tap::input(inputs > 1 ? 1 : 0)});  // summed
  plan.set_input_taps(mix, 1, {Tap::step(lfo, 0)});
  plan.set_input_taps(stereo, 0, {Tap::step(mix, 0)});
  plan.set_input_taps(stereo, 1, {Tap::step(lp, 0)});
  // The outputs take the two channels of the stereo step in turn and add the lfo, so summing is
  // covered on the output side too.
  for (std::size_t o = 0; o < outputs; ++o) plan.set_output_taps(o, {Tap::step(stereo, o % 2), Tap::step(lfo, 0)});
  auto built = Plan::build(std::move(plan));
  EXPECT_TRUE(built.has_value());
  // Setting the rate and calling allocate() belong to the setup, where a plan may still fetch
  // memory; they must come before exercise(), which tolerates none.
  built.value()->set_sample_rate(48000.0);
  built.value()->allocate();
  return std::move(*built);
}

TEST(NoAllocation, CompiledPlan) {
  Banks banks;
  auto stereo = rich_plan(banks, 2, 2);
  exercise(*stereo);
  auto mono = rich_plan(banks, 1, 1);
  exercise(*mono);
  // The clone is made after the original has run and gets no allocate() call of its own, so it
  // must arrive ready to process.
  auto copy = stereo->clone();
  exercise(*copy);
}

TEST(NoAllocation, ChunkedFeedbackAroundAPlan) {
  Banks banks;
  // At 48000 Hz these are rings of 1, 24 and 480 samples: a body call for a single sample, blocks
  // of 64 cut into pieces, and a ring longer than the largest block used.
  for (double delay : {0.0, 0.0005, 0.01}) {
    auto loop = ChunkedFeedback::create(rich_plan(banks, 2, 2), delay);
    ASSERT_TRUE(loop);
    (*loop)->set_sample_rate(48000.0);
    exercise(**loop);
  }
}

TEST(NoAllocation, MeteredUnitAndModTap) {
  Banks banks;
  auto metered = *banks.meter_scope.wrap(5, std::make_unique<an::Pass>(2));
  exercise(*metered);
  auto tapped = *ModTap::create(banks.mod_scope.register_node(6), std::make_unique<test::Counter>(0.01f));
  exercise(*tapped);
  auto normalised = *ModTap::normalised(banks.mod_scope.register_arg(6, "mix"), std::make_unique<an::Pass>(1), 0.0f, 2.0f);
  exercise(*normalised);
  // Off banks cost a flag load and nothing else.
  banks.meters->set_enabled(false);
  banks.mods->set_enabled(false);
  // The same units run again without being wrapped anew, because the switch lives in the bank and
  // is read while they run.
  exercise(*metered);
  exercise(*tapped);
}

// Backs up the other tests: a counter that is not hooked into the allocator would report 0 and let
// them all pass.
TEST(NoAllocation, TheHookSeesAllocations) {
  static int* volatile escaped = nullptr;  // keeps the allocation from being elided
  EXPECT_GT(test_support::allocations_during([] { escaped = new int(3); }), 0);
  delete escaped;
}

}  // namespace
}  // namespace kivel::dsp_exec
