// Block overhead of the execution plan: the same 20 units run through a CompiledPlan and run by
// hand in the same order, 64-sample blocks. The difference is what the plan's routing, taps and
// sums cost on top of the units themselves.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/plan.hpp"
#include "test_units.hpp"

namespace {

namespace an = kivel::audio_node;
namespace ex = kivel::dsp_exec;

constexpr std::size_t kSteps = 20;

an::UnitPtr make_unit(bool filters, std::size_t i) {
  if (filters) return std::make_unique<kivel::dsp_exec::test::OnePole>(0.05f + 0.01f * static_cast<float>(i));
  return std::make_unique<an::Scale>(i % 2 == 0 ? 0.999f : 1.001f);
}

// Shapes: a series chain (every step reads the previous one in place), and a fan-in chain
// (every step sums the two previous steps, so every step pays for a sum).
enum class Shape { Chain, FanIn };

std::unique_ptr<ex::CompiledPlan> make_plan(bool filters, Shape shape) {
  ex::Plan plan(1, 1);
  for (std::size_t i = 0; i < kSteps; ++i) {
    const auto s = plan.add_step(make_unit(filters, i));
    std::vector<ex::Tap> taps;
    if (i == 0) {
      taps = {ex::Tap::input(0)};
    } else if (shape == Shape::Chain || i == 1) {
      taps = {ex::Tap::step(i - 1, 0)};
    } else {
      taps = {ex::Tap::step(i - 1, 0), ex::Tap::step(i - 2, 0)};
    }
    plan.set_input_taps(s, 0, std::move(taps));
  }
  plan.set_output_taps(0, {ex::Tap::step(kSteps - 1, 0)});
  return std::move(*ex::Plan::build(std::move(plan)));
}

void fill_input(an::AudioBuffer& in) {
  for (std::size_t s = 0; s < an::kMaxBlock; ++s) in.channel(0)[s] = kivel::dsp_exec::test::test_signal(0, s);
}

void BM_Plan(benchmark::State& state, bool filters, Shape shape) {
  auto plan = make_plan(filters, shape);
  an::AudioBuffer in(1);
  an::AudioBuffer out(1);
  fill_input(in);
  for (auto _ : state) {
    plan->process(an::kMaxBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[63]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * an::kMaxBlock));
}

// The same units, each reading the previous unit's buffer (and, for the fan-in shape, a sum of
// the two previous buffers made with a plain loop).
struct ByHand {
  std::vector<an::UnitPtr> units;
  std::vector<an::AudioBuffer> outputs;
  an::AudioBuffer sum{1};
  Shape shape;

  ByHand(bool filters, Shape s) : outputs(kSteps, an::AudioBuffer(1)), shape(s) {
    for (std::size_t i = 0; i < kSteps; ++i) units.push_back(make_unit(filters, i));
  }
  void process(const an::AudioBuffer& in, an::AudioBuffer& out) {
    for (std::size_t i = 0; i < kSteps; ++i) {
      an::BufferRef source = i == 0 ? in.ref() : outputs[i - 1].ref();
      if (shape == Shape::FanIn && i >= 2) {
        const float* a = outputs[i - 1].channel(0);
        const float* b = outputs[i - 2].channel(0);
        float* d = sum.channel(0);
        for (std::size_t k = 0; k < an::kMaxBlock; ++k) d[k] = a[k] + b[k];
        source = sum.ref();
      }
      units[i]->process(an::kMaxBlock, source, outputs[i].mut());
    }
    std::copy_n(outputs[kSteps - 1].channel(0), an::kMaxBlock, out.channel(0));
  }
};

void BM_ByHand(benchmark::State& state, bool filters, Shape shape) {
  ByHand hand(filters, shape);
  an::AudioBuffer in(1);
  an::AudioBuffer out(1);
  fill_input(in);
  for (auto _ : state) {
    hand.process(in, out);
    benchmark::DoNotOptimize(out.channel(0)[63]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * an::kMaxBlock));
}

// Plan and hand-run units alternately in bursts, so that both see the same machine load; reports
// the plan's extra time as a percentage of the hand-run time.
void BM_Overhead(benchmark::State& state, bool filters, Shape shape) {
  auto plan = make_plan(filters, shape);
  ByHand hand(filters, shape);
  an::AudioBuffer in(1);
  an::AudioBuffer out(1);
  fill_input(in);
  constexpr int kBurst = 256;
  std::chrono::nanoseconds plan_time{0};
  std::chrono::nanoseconds hand_time{0};
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      plan->process(an::kMaxBlock, in.ref(), out.mut());
      benchmark::DoNotOptimize(out.channel(0)[63]);
    }
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < kBurst; ++i) {
      hand.process(in, out);
      benchmark::DoNotOptimize(out.channel(0)[63]);
    }
    auto t2 = std::chrono::steady_clock::now();
    plan_time += t1 - t0;
    hand_time += t2 - t1;
  }
  const double hand_ns = static_cast<double>(hand_time.count());
  state.counters["overhead_pct"] = hand_ns > 0 ? 100.0 * (static_cast<double>(plan_time.count()) - hand_ns) / hand_ns : 0.0;
}

BENCHMARK_CAPTURE(BM_Plan, one_pole_chain, true, Shape::Chain);
BENCHMARK_CAPTURE(BM_ByHand, one_pole_chain, true, Shape::Chain);
BENCHMARK_CAPTURE(BM_Plan, one_pole_fan_in, true, Shape::FanIn);
BENCHMARK_CAPTURE(BM_ByHand, one_pole_fan_in, true, Shape::FanIn);
BENCHMARK_CAPTURE(BM_Plan, gain_chain, false, Shape::Chain);
BENCHMARK_CAPTURE(BM_ByHand, gain_chain, false, Shape::Chain);
BENCHMARK_CAPTURE(BM_Plan, gain_fan_in, false, Shape::FanIn);
BENCHMARK_CAPTURE(BM_ByHand, gain_fan_in, false, Shape::FanIn);


BENCHMARK_CAPTURE(BM_Overhead, one_pole_chain, true, Shape::Chain);
BENCHMARK_CAPTURE(BM_Overhead, one_pole_fan_in, true, Shape::FanIn);
BENCHMARK_CAPTURE(BM_Overhead, gain_chain, false, Shape::Chain);
BENCHMARK_CAPTURE(BM_Overhead, gain_fan_in, false, Shape::FanIn);

}  // namespace
