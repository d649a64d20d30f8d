// A compiled graph (plan, modulation networks, feedback loops, meters) renders without touching
// the heap.
#include <gtest/gtest.h>

#include <map>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/test_support/alloc_counter.hpp"

namespace kivel::node_graph {
namespace {

// One graph joins the parts that do work per block: noise, a modulated cutoff and gain, a loop
// head -> delay -> tail -> head, a meter scope and oversampling by 2. Compiling, allocate() and
// the buffers stay outside the counted section, so the count covers only rendering, ticking and
// reset.
TEST(CompileRealtime, CompiledGraphsRenderWithoutAllocating) {
  NodeGraph g;
  auto add = [&](std::string_view op, std::map<std::string, double> args) { return *g.add_node(op, args, {}); };
  const NodeId noise = add("noise", {});
  const NodeId dc = add("dc", {{"value", 0.3}});
  const NodeId lp = add("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}});
  const NodeId sat = add("saturate", {{"drive", 3.0}});
  const NodeId head = add("scale", {{"factor", 1.0}});
  const NodeId delay = add("delay", {{"time_s", 0.01}});
  const NodeId tail = add("scale", {{"factor", 0.4}});
  const NodeId vca = add("vca", {{"gain", 0.5}});
  g.connect(Source::from(noise), lp, Inlet::audio());
  g.connect_with_amount(Source::from(dc), lp, "cutoff_hz", ModAmount::new_clamped(0.2));
  g.connect_with_amount(Source::from(noise), vca, "gain", ModAmount::new_clamped(0.5));
  g.connect(Source::from(lp), sat, Inlet::audio());
  g.connect(Source::from(sat), head, Inlet::audio());
  g.connect(Source::from(head), delay, Inlet::audio());
  g.connect(Source::from(delay), tail, Inlet::audio());
  // Closes the loop: head now sums the saturated signal with the echo scaled by 0.4, and the vca
  // hears the loop through its tail.
  g.connect(Source::from(tail), head, Inlet::audio());
  g.connect(Source::from(tail), vca, Inlet::audio());
  g.output = vca;
  dsp_compile::BindingEnv env;
  CompileScope scope;
  scope.meter = dsp_exec::MeterScope(std::make_shared<dsp_exec::NodeMeterBank>(), "fx");
  scope.oversample = 2;
  auto unit = compile_graph(g, env, std::move(scope));
  ASSERT_TRUE(unit) << unit.error().message();
  auto& u = **unit;
  u.set_sample_rate(48000.0);
  u.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(u.inputs(), 1)), out(std::max<std::size_t>(u.outputs(), 1));
  std::array<float, 2> fi{}, fo{};
  float peak = 0.0f;
  const int allocations = test_support::allocations_during([&] {
    for (int b = 0; b < 50; ++b) {
      // b % 3 is 0 for b = 0, 3 ... 48, so 17 of the 50 blocks are 5 frames long and the block
      // size keeps changing while the loop state carries on.
      u.process(b % 3 ? audio_node::kMaxBlock : 5, in.ref(), out.mut());
      peak = std::max(peak, std::fabs(out.channel(0)[0]));
    }
    for (int s = 0; s < 20; ++s) u.tick(std::span<const float>(fi.data(), u.inputs()), std::span<float>(fo.data(), u.outputs()));
    // Reset and the first block after it belong to the counted section too.
    u.reset();
    u.process(audio_node::kMaxBlock, in.ref(), out.mut());
  });
  EXPECT_EQ(allocations, 0);
  EXPECT_GT(peak, 0.0f);  // the echo loop's output came through
}

}  // namespace
}  // namespace kivel::node_graph
