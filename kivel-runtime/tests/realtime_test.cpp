// The rendering thread touches no heap: every allocation or release it makes is a hit. Blocks
// render, crossfade, retire to the reaper and park while no reaper runs; engines are built and
// installed on the test's main thread between the blocks, as the plug-in does.

#include <gtest/gtest.h>

#include <thread>

#include "kivel/runtime/engine_slot.hpp"
#include "kivel/runtime/reaper.hpp"
#include "kivel/runtime/stereo_engine.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "runtime_fixture.hpp"

namespace kivel::runtime {
namespace {

using namespace testing;

struct Effect {
  EnginePtr engine;
  std::shared_ptr<ControlBridge> bridge;
};

Effect chains(double cutoff) {
  const SlotWire w = wire_of("macro_01");
  KivelSpec s = one_node_spec(lowpass_graph(cutoff, w));
  s.controls.bindings = {binding("macro_01", {target("fx", w, 20.0, 20000.0)})};
  EngineContext ctx;
  auto bridge = build_control_bridge(s, ctx.sample_rate);
  return {std::move(*compile_stereo_chains(s, ctx, bridge, EngineShared::create())), bridge};
}

Effect network() {
  GraphBuilder b;
  const auto ms = b.add("mid_side", {{"width", 1.2}});
  b.from_input(ms).out(ms);
  const KivelSpec s = one_node_spec(b.g);
  auto bridge = build_control_bridge(s, 48000.0f);
  auto engine = compile_stereo_network(s, EngineContext(), bridge, EngineShared::create(), EngineTaps::create());
  return {std::move(**engine), bridge};
}

// Renders `blocks` blocks of 256 frames on a thread of its own that forbids the heap; returns
// the hits and the output's peak.
std::pair<int, float> render_on_audio_thread(EngineSlot& slot, ControlBridge& bridge, int blocks) {
  static std::vector<float> l(256), r(256), lo(256), ro(256), mono(256);
  for (std::size_t i = 0; i < 256; ++i) l[i] = std::sin(0.05f * float(i)), r[i] = std::cos(0.03f * float(i));
  int hits = 0;
  float peak = 0.0f;
  std::thread audio([&] {
    struct Step {
      ControlBridge* bridge;
      float target = 0.0f;
      void operator()() {
        target += 1.0f;
        if (bridge->size() > 0) bridge->set_target(0, 500.0f + target);
        bridge->tick();
      }
    } step{&bridge};
    test_support::forbid_heap_on_this_thread();
    for (int b = 0; b < blocks; ++b) {
      slot.process_stereo(l.data(), r.data(), lo.data(), ro.data(), 256, TickFn::of(step));
      slot.process_mono(l.data(), mono.data(), 256, TickFn::of(step));
      for (std::size_t i = 0; i < 256; ++i) peak = std::max({peak, std::fabs(lo[i]), std::fabs(mono[i])});
    }
    hits = test_support::allow_heap_on_this_thread();
  });
  audio.join();
  return {hits, peak};
}

TEST(RealTime, RenderFadeRetireAndParkWithoutTheHeap) {
  ASSERT_TRUE(start_engine_reaper());
  Effect first = chains(800.0);
  EngineSlot slot(std::move(first.engine), 48000.0f, 256);
  auto bridge = first.bridge;

  auto [steady_hits, steady_peak] = render_on_audio_thread(slot, *bridge, 4);
  EXPECT_EQ(steady_hits, 0);
  EXPECT_GT(steady_peak, 0.05f);

  // A crossfade into the one-network engine, retired to the reaper at its end.
  Effect second = network();
  slot.install(std::move(second.engine), EngineSlot::Scratch::sized(512));
  bridge = second.bridge;
  auto [fade_hits, fade_peak] = render_on_audio_thread(slot, *bridge, 3);
  EXPECT_EQ(fade_hits, 0);
  EXPECT_GT(fade_peak, 0.05f);
  EXPECT_FALSE(slot.crossfading());

  // No reaper: the finished engine is parked, not destroyed.
  stop_engine_reaper();
  Effect third = chains(2000.0);
  slot.install(std::move(third.engine));
  bridge = third.bridge;
  auto [park_hits, park_peak] = render_on_audio_thread(slot, *bridge, 3);
  EXPECT_EQ(park_hits, 0);
  EXPECT_EQ(slot.parked(), 1u);

  // The next install hands the parked engine back to this thread; the reaper runs again.
  ASSERT_TRUE(start_engine_reaper());
  Effect fourth = chains(300.0);
  auto leftovers = slot.install(std::move(fourth.engine));
  leftovers = {};
  bridge = fourth.bridge;
  auto [last_hits, last_peak] = render_on_audio_thread(slot, *bridge, 3);
  EXPECT_EQ(last_hits, 0);
  EXPECT_GT(last_peak, 0.05f);
  EXPECT_EQ(slot.parked(), 0u);
}

// The counter itself: a hit on the marked thread is seen, other threads are not counted.
TEST(RealTime, TheGuardSeesAHit) {
  int hits = 0;
  std::thread t([&] {
    test_support::forbid_heap_on_this_thread();
    // Through a volatile pointer, so the pair is not optimised away.
    int* volatile p = new int(3);
    delete p;
    hits = test_support::allow_heap_on_this_thread();
  });
  t.join();
  EXPECT_EQ(hits, 2);
}

}  // namespace
}  // namespace kivel::runtime
