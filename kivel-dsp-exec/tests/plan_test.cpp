/*
 * Checks how plans made of steps and taps are compiled, rendered and refused. The rendering tests
 * wire units into a Plan, pass it through build_ok, then drive the compiled plan with render,
 * render_ticks or direct tick and process calls and compare the samples with values worked out by
 * hand or taken from another run. The error tests call Plan::build themselves and compare the
 * error's kind or text. Steps are addressed by the index add_step returns, and a step's taps must
 * read earlier steps, so the order of the add_step calls is part of each test.
 */
#include "kivel/dsp_exec/plan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "test_units.hpp"

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;
using test::render;
using test::render_ticks;
using test::test_signal;
using Kind = InputRouting::Kind;

// Uses a non-fatal expectation because gtest's fatal ASSERT macros need a function that returns
// void. A failed build therefore comes back as null, and callers assert on the pointer before they
// dereference it.
std::unique_ptr<CompiledPlan> build_ok(Plan plan) {
  auto built = Plan::build(std::move(plan));
  EXPECT_TRUE(built.has_value()) << (built ? "" : built.error().message());
  return built ? std::move(*built) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Routing

struct RoutingCase {
  const char* name;
  // The outer index is the input being fed, and the inner list holds the taps that are summed into
  // that input.
  std::vector<std::vector<Tap>> taps;
  InputRouting expected;
};

// A direct route needs exactly one tap per input, with input i reading channel i of one shared
// source. So {step 3 out 0}, {step 3 out 1} gives from_step(3), while swapping the two, repeating
// output 0, mixing sources or putting two taps on one input falls back to summing. A step without
// inputs also counts as summed.
TEST(PlanRouting, DecidesFromTheTapsOfEveryInput) {
  const std::vector<RoutingCase> cases = {
      {"no inputs", {}, InputRouting::summed()},
      {"outputs 0 and 1 of one step", {{Tap::step(3, 0)}, {Tap::step(3, 1)}}, InputRouting::from_step(3)},
      {"output 0 of one step twice", {{Tap::step(3, 0)}, {Tap::step(3, 0)}}, InputRouting::summed()},
      {"swapped outputs", {{Tap::step(3, 1)}, {Tap::step(3, 0)}}, InputRouting::summed()},
      {"two source steps", {{Tap::step(3, 0)}, {Tap::step(4, 1)}}, InputRouting::summed()},
      {"global inputs in order", {{Tap::input(0)}, {Tap::input(1)}}, InputRouting::from_global_inputs()},
      {"global input 1 on input 0", {{Tap::input(1)}}, InputRouting::summed()},
      {"global then step", {{Tap::input(0)}, {Tap::step(0, 1)}}, InputRouting::summed()},
      {"step then global", {{Tap::step(0, 0)}, {Tap::input(1)}}, InputRouting::summed()},
      {"two taps on one input", {{Tap::input(0), Tap::input(0)}}, InputRouting::summed()},
      {"empty tap list", {{}}, InputRouting::summed()},
  };
  for (const auto& c : cases) EXPECT_EQ(decide_routing(c.taps), c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Rendering

// in0 -> x2 -> x3 ; adder(x3, in1) ; out0 = adder, out1 = x2 + x3.
Plan chain_plan() {
  // The arguments are the number of global inputs, then the number of global outputs.
  Plan plan(2, 2);
  // Indices follow the order of adding: gain2 is 0, gain3 is 1 and add is 2. The routing checks on
  // this plan use these literal numbers.
  const auto gain2 = plan.add_step(std::make_unique<an::Scale>(2.0f));
  const auto gain3 = plan.add_step(std::make_unique<an::Scale>(3.0f));
  const auto add = plan.add_step(std::make_unique<an::Adder>());
  EXPECT_TRUE(plan.set_input_taps(gain2, 0, {Tap::input(0)}));
  EXPECT_TRUE(plan.set_input_taps(gain3, 0, {Tap::step(gain2, 0)}));
  EXPECT_TRUE(plan.set_input_taps(add, 0, {Tap::step(gain3, 0)}));
  EXPECT_TRUE(plan.set_input_taps(add, 1, {Tap::input(1)}));
  EXPECT_TRUE(plan.set_output_taps(0, {Tap::step(add, 0)}));
  // Step outputs may be read more than once: gain2 feeds both gain3 and this output, and gain3
  // feeds both the adder and this output.
  EXPECT_TRUE(plan.set_output_taps(1, {Tap::step(gain2, 0), Tap::step(gain3, 0)}));
  return plan;
}

TEST(PlanRender, RunsStepsInOrderAndSumsTapsIntoTheRightOutputs) {
  auto plan = build_ok(chain_plan());
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->inputs(), 2u);
  EXPECT_EQ(plan->outputs(), 2u);
  // Step 0 has one input, and its single tap reads global input 0, so the global inputs can be
  // passed on as they are.
  EXPECT_EQ(plan->routing(0).kind, Kind::FromGlobalInputs);
  EXPECT_EQ(plan->routing(1), InputRouting::from_step(0));
  // The adder takes input 0 from step 1 and input 1 from the global inputs. Two sources rule out a
  // direct route.
  EXPECT_EQ(plan->routing(2).kind, Kind::Summed);
  // 200 frames in blocks of 64 run as 64, 64, 64 and 8, so a short last block is covered too.
  const auto out = render(*plan, 200, 64, test_signal);
  for (std::size_t n = 0; n < 200; ++n) {
    const float a = test_signal(0, n);
    const float b = test_signal(1, n);
    // Input 0 passes through both gains, 2 * 3 = 6, before input 1 is added. Output 1 adds the
    // signal after the first gain (2a) to the signal after both (6a).
    EXPECT_FLOAT_EQ(out[0][n], 6.0f * a + b) << n;
    EXPECT_FLOAT_EQ(out[1][n], 2.0f * a + 6.0f * a) << n;
  }
}

TEST(PlanRender, StereoOutputsLandOnTheirChannels) {
  // A stereo pass-through with its outputs crossed on the way out, plus a left-only gain.
  Plan plan(2, 2);
  const auto pass = plan.add_step(std::make_unique<an::Pass>(2));
  const auto quiet = plan.add_step(std::make_unique<an::Scale>(0.5f));
  // The results of these setters are not looked at here: a failed call is remembered by the plan
  // and reported by build, so build_ok would still catch it.
  plan.set_input_taps(pass, 0, {Tap::input(0)});
  plan.set_input_taps(pass, 1, {Tap::input(1)});
  plan.set_input_taps(quiet, 0, {Tap::step(pass, 0)});
  plan.set_output_taps(0, {Tap::step(pass, 1)});
  plan.set_output_taps(1, {Tap::step(quiet, 0)});
  auto compiled = build_ok(std::move(plan));
  ASSERT_TRUE(compiled);
  // Left: DC 1, right: DC -3.
  const auto out = render(*compiled, 128, 64, [](std::size_t c, std::size_t) { return c == 0 ? 1.0f : -3.0f; });
  EXPECT_DOUBLE_EQ(test::rms(out[0]), 3.0);
  EXPECT_DOUBLE_EQ(test::rms(out[1]), 0.5);
  // The level of a constant -3 is 3, so rms loses the sign. Single samples confirm that output 0
  // really carries the right channel and not an inverted one.
  EXPECT_EQ(out[0][100], -3.0f);
  EXPECT_EQ(out[1][100], 0.5f);
}

TEST(PlanRender, FanInAndRepeatedTapsAreSummed) {
  Plan plan(1, 3);
  const auto src = plan.add_step(std::make_unique<an::Scale>(1.0f));
  const auto both = plan.add_step(std::make_unique<an::Adder>());   // both inputs from output 0
  const auto twice = plan.add_step(std::make_unique<an::Scale>(1.0f));  // one input, same tap twice
  plan.set_input_taps(src, 0, {Tap::input(0)});
  plan.set_input_taps(both, 0, {Tap::step(src, 0)});
  plan.set_input_taps(both, 1, {Tap::step(src, 0)});
  // Repeated taps are not merged: the two taps on src and the one on the global input each add x,
  // which gives 3x.
  plan.set_input_taps(twice, 0, {Tap::step(src, 0), Tap::step(src, 0), Tap::input(0)});
  plan.set_output_taps(0, {Tap::step(both, 0)});
  plan.set_output_taps(1, {Tap::step(twice, 0)});
  // Output 2 has no taps and stays silent.
  auto compiled = build_ok(std::move(plan));
  ASSERT_TRUE(compiled);
  // Indices from add_step stay valid for the compiled plan. Both inputs of this step read output
  // 0, so passing on the outputs of src in order would not match.
  EXPECT_EQ(compiled->routing(both).kind, Kind::Summed);
  EXPECT_EQ(compiled->routing(twice).kind, Kind::Summed);
  // Blocks of 37 split the 100 frames into 37, 37 and 26.
  const auto out = render(*compiled, 100, 37, test_signal);
  for (std::size_t n = 0; n < 100; ++n) {
    const float x = test_signal(0, n);
    EXPECT_FLOAT_EQ(out[0][n], 2.0f * x);
    EXPECT_FLOAT_EQ(out[1][n], 3.0f * x);
    EXPECT_EQ(out[2][n], 0.0f);
  }
}

TEST(PlanRender, SourcesWithoutInputsAndPlansWithoutGlobalInputs) {
  // No global inputs: a tap on global input 0 reads the silent one-channel scratch.
  Plan plan(0, 2);
  const auto dc = plan.add_step(std::make_unique<an::Constant>(0.25f));
  const auto silent = plan.add_step(std::make_unique<an::Scale>(1.0f, 0.0f));
  plan.set_input_taps(silent, 0, {Tap::input(0)});
  plan.set_output_taps(0, {Tap::step(dc, 0)});
  plan.set_output_taps(1, {Tap::step(silent, 0)});
  auto compiled = build_ok(std::move(plan));
  ASSERT_TRUE(compiled);
  EXPECT_EQ(compiled->routing(dc).kind, Kind::Summed);
  // With zero global inputs render never calls test_signal, so anything heard on output 1 would
  // have to come from inside the plan.
  const auto out = render(*compiled, 64, 64, test_signal);
  EXPECT_DOUBLE_EQ(test::rms(out[0]), 0.25);
  EXPECT_EQ(test::rms(out[1]), 0.0);
}

TEST(PlanRender, MissingInputsReadAsSilenceAndEmptyBlocksChangeNothing) {
  auto plan = build_ok(chain_plan());
  ASSERT_TRUE(plan);
  // One input sample for a two-input plan: global input 1 reads as zero.
  std::array<float, 1> in{0.5f};
  std::array<float, 2> out{};
  plan->tick(in, out);
  // With a = 0.5 and the absent b read as 0, the outputs are 6 * 0.5 + 0 = 3 and 2 * 0.5 + 6 * 0.5
  // = 4.
  EXPECT_EQ(out[0], 3.0f);
  EXPECT_EQ(out[1], 4.0f);

  // A block of size 0 runs nothing: a counting step still starts from 0 afterwards.
  Plan counting(0, 1);
  const auto counter = counting.add_step(std::make_unique<test::Counter>());
  counting.set_output_taps(0, {Tap::step(counter, 0)});
  auto compiled = build_ok(std::move(counting));
  ASSERT_TRUE(compiled);
  an::AudioBuffer buffer(1);
  // A marker value that would be lost if an empty block cleared or wrote the output buffer.
  buffer.channel(0)[0] = 42.0f;
  compiled->process(0, an::BufferRef(), buffer.mut());
  EXPECT_EQ(buffer.channel(0)[0], 42.0f);
  // Had the empty block advanced the counter by one sample, this would read 1, 2, 3.
  EXPECT_EQ(render(*compiled, 3, 3, test_signal)[0], (std::vector<float>{0, 1, 2}));
}

TEST(PlanRender, TicksMatchBlocksOfAnySize) {
  // Stateful steps with fan-in: every block size and the per-sample path give the same samples.
  auto make = [] {
    // The steps keep state between samples, so each run needs a freshly built plan to start from
    // the same point.
    Plan plan(2, 2);
    const auto lp = plan.add_step(std::make_unique<test::OnePole>(0.1f));
    const auto delay = plan.add_step(std::make_unique<an::TickDelay>());
    const auto lp2 = plan.add_step(std::make_unique<test::OnePole>(0.3f));
    plan.set_input_taps(lp, 0, {Tap::input(0), Tap::input(1)});
    plan.set_input_taps(delay, 0, {Tap::step(lp, 0)});
    plan.set_input_taps(lp2, 0, {Tap::step(delay, 0), Tap::input(1)});
    plan.set_output_taps(0, {Tap::step(lp2, 0)});
    plan.set_output_taps(1, {Tap::step(lp, 0), Tap::step(delay, 0)});
    return build_ok(std::move(plan));
  };
  auto reference_plan = make();
  ASSERT_TRUE(reference_plan);
  const auto reference = render_ticks(*reference_plan, 500, test_signal);
  // Apart from 1, none of these sizes divides 500, so the runs also end in a partial block: size 7
  // leaves 3 frames and size 64 leaves 52.
  for (std::size_t block : {1u, 7u, 8u, 13u, 64u}) {
    auto plan = make();
    // The comparison is exact, not approximate. Taps must therefore be added in an order that
    // rounds the same way in the block path and the tick path.
    EXPECT_EQ(render(*plan, 500, block, test_signal), reference) << "block " << block;
  }
}

TEST(PlanRender, RepeatsIdenticallyFromResetAndClonesAreIndependent) {
  auto plan = build_ok(chain_plan());
  ASSERT_TRUE(plan);
  Plan stateful(1, 1);
  const auto lp = stateful.add_step(std::make_unique<test::OnePole>(0.05f));
  // The inner plan is moved into the outer one, so `plan` is null from here on and the unit is
  // reached by its step index.
  const auto inner = stateful.add_step(std::move(plan));  // a plan is a unit: nest it
  stateful.set_input_taps(lp, 0, {Tap::input(0)});
  stateful.set_input_taps(inner, 0, {Tap::step(lp, 0)});
  // The nested plan's global inputs act as the step's inputs, so its output 0 is 6 * lowpass(x) +
  // x.
  stateful.set_input_taps(inner, 1, {Tap::input(0)});
  stateful.set_output_taps(0, {Tap::step(inner, 0)});
  auto compiled = build_ok(std::move(stateful));
  ASSERT_TRUE(compiled);

  const auto first = render(*compiled, 300, 64, test_signal);
  // The lowpass still holds its last output after 300 samples. The reset has to reach it through
  // the outer plan, or the second run would start from that value.
  compiled->reset();
  EXPECT_EQ(render(*compiled, 300, 64, test_signal), first);

  // A clone taken mid-stream continues exactly like the original, and running one leaves the
  // other untouched.
  compiled->reset();
  // The samples are dropped; this call just moves the state forward by 100 samples before the
  // clone is taken.
  render(*compiled, 100, 64, test_signal);
  auto copy = compiled->clone();
  // render counts from 0 on each call, so the signal is shifted by 100 to continue the stream. The
  // original runs first: if the clone shared its state, the clone would start from sample 300
  // instead of 100 and the results would differ.
  const auto ahead = render(*compiled, 200, 64, [](std::size_t c, std::size_t n) { return test_signal(c, n + 100); });
  const auto behind = render(*copy, 200, 64, [](std::size_t c, std::size_t n) { return test_signal(c, n + 100); });
  EXPECT_EQ(ahead, behind);
  // Samples 100 to 299 of the uninterrupted run. Their block boundaries differ from those of the
  // resumed run, so this also relies on output that does not depend on block size.
  std::vector<float> tail(first[0].begin() + 100, first[0].end());
  EXPECT_EQ(ahead[0], tail);
  EXPECT_NE(copy->id(), 0u);
  // The id names the kind of unit, not the instance, so a clone keeps it.
  EXPECT_EQ(copy->id(), CompiledPlan::kId);
}

TEST(PlanRender, CloneOutlivesTheOriginal) {
  // A clone reads only its own buffers: it renders the same after the original is gone.
  auto reference = build_ok(chain_plan());
  auto original = build_ok(chain_plan());
  ASSERT_TRUE(reference && original);
  auto copy = original->clone();
  // This is the reset of the unique_ptr, which destroys the plan, and not the unit's own reset.
  original.reset();
  EXPECT_EQ(render(*copy, 200, 64, test_signal), render(*reference, 200, 64, test_signal));
}

TEST(PlanRender, ForwardsLifecycleAndHashesItsSteps) {
  Plan empty(1, 1);
  auto none = build_ok(std::move(empty));
  ASSERT_TRUE(none);
  // Without steps, the plan's own id is the single thing mixed into the hash.
  EXPECT_EQ(none->ping(true, 42), an::hash_step(42, CompiledPlan::kId));
  EXPECT_EQ(none->footprint(), sizeof(CompiledPlan));

  auto plan = build_ok(chain_plan());
  ASSERT_TRUE(plan);
  std::uint64_t expected = an::hash_step(7, CompiledPlan::kId);
  for (std::size_t i = 0; i < plan->step_count(); ++i) {
    // Each step receives the hash left by the one before it, so the result depends on step order
    // as well as on the units. The cast is there because ping is called on a unit that step_unit
    // exposes for reading.
    expected = const_cast<an::AudioUnit*>(plan->step_unit(i))->ping(true, expected);
  }
  EXPECT_EQ(plan->ping(true, 7), expected);
  // Settings reach every step: both gains take factor 1.
  plan->set(an::Setting::value(1.0f));
  const auto out = render(*plan, 8, 8, [](std::size_t c, std::size_t) { return c == 0 ? 1.0f : 0.0f; });
  // With both gains at 1, the outputs are 1 * 1 * 1 + 0 = 1 and 1 + 1 = 2. The original factors
  // would give 6 and 8.
  EXPECT_EQ(out[0][3], 1.0f);
  EXPECT_EQ(out[1][3], 2.0f);
}

// ---------------------------------------------------------------------------------------------
// Broken contracts

TEST(PlanErrors, ForwardTapsAreRefusedWithTheStepNumbers) {
  struct Case {
    std::size_t reader;
    std::size_t read;
    const char* message;
  };
  // A step that reads itself is refused just like one that reads a later step: a tap must name a
  // step with a smaller index than its reader.
  for (const auto& c : {Case{2, 2, "forward tap: step 2 reads step 2 (not topo-ordered)"},
                        Case{0, 1, "forward tap: step 0 reads step 1 (not topo-ordered)"}}) {
    Plan plan(1, 1);
    for (int i = 0; i < 3; ++i) plan.add_step(std::make_unique<an::Scale>(1.0f));
    // The valid tap comes first, so the check has to look past the start of the list.
    plan.set_input_taps(c.reader, 0, {Tap::input(0), Tap::step(c.read, 0)});
    auto built = Plan::build(std::move(plan));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ExecError::Kind::ForwardTap);
    EXPECT_EQ(built.error().message(), c.message);
  }
}

TEST(PlanErrors, OrderIsCheckedBeforeChannels) {
  // A broken step order is what build names, even when a tap also reads a channel that is missing.
  struct Case {
    const char* name;
    std::vector<Tap> step2_taps;
    std::vector<Tap> output_taps;
    const char* message;
  };
  // With three steps, step 4 does not exist, yet step 2 reading it is reported as a forward tap,
  // since 4 is not below 2. Output taps have no reader step to compare with, so there a missing
  // step gets its own text.
  for (const auto& c : {
           Case{"missing global input, then a forward tap", {Tap::input(7), Tap::step(2, 0)}, {},
                "forward tap: step 2 reads step 2 (not topo-ordered)"},
           Case{"missing output of an earlier step, then a forward tap", {Tap::step(0, 3), Tap::step(4, 0)}, {},
                "forward tap: step 2 reads step 4 (not topo-ordered)"},
           Case{"output taps: missing output, then a missing step", {}, {Tap::step(0, 7), Tap::step(9, 0)},
                "output taps unknown step 9"},
       }) {
    Plan plan(1, 1);
    for (int i = 0; i < 3; ++i) plan.add_step(std::make_unique<an::Scale>(1.0f));
    // Step 0 reads a missing global input too; it comes first but is only a channel fault.
    plan.set_input_taps(0, 0, {Tap::input(5)});
    // The setters take these taps without judging their sources; sources are checked in build.
    // Otherwise the missing global input on step 0 would be the first recorded failure.
    plan.set_input_taps(2, 0, c.step2_taps);
    plan.set_output_taps(0, c.output_taps);
    auto built = Plan::build(std::move(plan));
    ASSERT_FALSE(built) << c.name;
    EXPECT_EQ(built.error().message(), c.message) << c.name;
  }
}

TEST(PlanErrors, OutputTapOnAMissingStep) {
  Plan plan(1, 1);
  for (int i = 0; i < 5; ++i) plan.add_step(std::make_unique<an::Scale>(1.0f));
  // Five steps have indices 0 to 4, so 5 is the first one past the end.
  plan.set_output_taps(0, {Tap::step(5, 0)});
  auto built = Plan::build(std::move(plan));
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "output taps unknown step 5");
}

TEST(PlanErrors, IndicesOutOfRangeAreErrorsThatBuildRepeats) {
  Plan plan(1, 1);
  const auto s = plan.add_step(std::make_unique<an::Adder>());
  auto bad_step = plan.set_input_taps(4, 0, {Tap::input(0)});
  ASSERT_FALSE(bad_step);
  EXPECT_EQ(bad_step.error().kind, ExecError::Kind::StepOutOfRange);
  // An Adder has inputs 0 and 1, which makes 2 the first index out of range.
  auto bad_input = plan.set_input_taps(s, 2, {Tap::input(0)});
  ASSERT_FALSE(bad_input);
  EXPECT_EQ(bad_input.error().kind, ExecError::Kind::StepInputOutOfRange);
  EXPECT_EQ(bad_input.error().message(), "input 2 of plan step 0 out of range (2 inputs)");
  // The output index is checked even when the tap list is empty.
  auto bad_output = plan.set_output_taps(1, {});
  ASSERT_FALSE(bad_output);
  EXPECT_EQ(bad_output.error().message(), "global output 1 out of range (1 outputs)");
  // The first failure is what build reports, even though the caller went on.
  auto built = Plan::build(std::move(plan));
  ASSERT_FALSE(built);
  // The whole error is compared, so build must hand back the recorded one with its details, not
  // just the same kind.
  EXPECT_EQ(built.error(), bad_step.error());
}

TEST(PlanErrors, TapsOnMissingChannelsAndMissingUnits) {
  {
    Plan plan(2, 1);
    const auto s = plan.add_step(std::make_unique<an::Scale>(1.0f));
    plan.set_input_taps(s, 0, {Tap::input(2)});
    auto built = Plan::build(std::move(plan));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ExecError::Kind::TapGlobalInputMissing);
  }
  {
    Plan plan(1, 1);
    const auto s = plan.add_step(std::make_unique<an::Scale>(1.0f));
    // The unit has output 0 alone, so output 1 of an existing step is missing.
    plan.set_output_taps(0, {Tap::step(s, 1)});
    auto built = Plan::build(std::move(plan));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ExecError::Kind::TapStepOutputMissing);
    // Tells a faulty tap in a global output's list from one in a step input's list.
    EXPECT_TRUE(built.error().on_output);
  }
  {
    Plan plan(1, 1);
    // A null unit still takes up an index, and the fault is not raised until build.
    EXPECT_EQ(plan.add_step(nullptr), 0u);
    auto built = Plan::build(std::move(plan));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), "plan step 0 has no unit");
  }
  {
    // One channel over the limit is refused even though the plan has no steps.
    Plan plan(an::kMaxChannels + 1, 1);
    auto built = Plan::build(std::move(plan));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().kind, ExecError::Kind::TooManyChannels);
  }
}

}  // namespace
}  // namespace kivel::dsp_exec
