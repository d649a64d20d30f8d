// A compiled graph (plan, modulation networks, feedback loops, meters) renders without touching
// the heap. The global allocation functions are replaced in this binary only.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/node_graph/compile.hpp"

namespace {
std::atomic<bool> g_armed{false};
std::atomic<int> g_count{0};
[[gnu::noinline]] void* counted(std::size_t size, std::size_t alignment) {
  if (g_armed.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
  if (size == 0) size = 1;
  if (alignment > alignof(std::max_align_t)) return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  return std::malloc(size);
}
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted(size, 0)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t al) {
  if (void* p = counted(size, static_cast<std::size_t>(al))) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) { return operator new(size, al); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size, 0); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace kivel::node_graph {
namespace {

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
  g_count.store(0);
  g_armed.store(true);
  for (int b = 0; b < 50; ++b) {
    u.process(b % 3 ? audio_node::kMaxBlock : 5, in.ref(), out.mut());
    peak = std::max(peak, std::fabs(out.channel(0)[0]));
  }
  for (int s = 0; s < 20; ++s) u.tick(std::span<const float>(fi.data(), u.inputs()), std::span<float>(fo.data(), u.outputs()));
  u.reset();
  u.process(audio_node::kMaxBlock, in.ref(), out.mut());
  g_armed.store(false);
  EXPECT_EQ(g_count.load(), 0);
  EXPECT_GT(peak, 0.0f);  // the echo loop's output came through
}

}  // namespace
}  // namespace kivel::node_graph
