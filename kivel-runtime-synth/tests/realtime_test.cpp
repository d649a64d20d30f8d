// The rendering thread touches no heap while a voice bank plays: notes, steals, glides,
// releases, the mono key stack, a crossfade from an effect into the bank, and the skipped silence
// of a bank whose master insert rests (its rest planned, planned again as a control moves, and
// taken in arrears before the next note). Specs are built and applied on the test's main thread
// between the runs, as the plug-in does.

#include <gtest/gtest.h>

#include <thread>

#include "kivel/runtime/reaper.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "synth_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace testing;

struct Heard {
  int hits = 0;
  float peak = 0.0f;
};

// `blocks` blocks of 256 frames with a note script, on a thread that forbids the heap.
Heard play_on_audio_thread(EngineSwap& swap, int blocks) {
  static std::vector<float> in(256, 0.0f), left(256), right(256);
  Heard run;
  std::thread audio([&] {
    auto bridge = swap.control_bridge();
    ControlBridge* live = bridge.get();
    auto step = [live] {
      if (live != nullptr) live->tick();
    };
    test_support::forbid_heap_on_this_thread();
    for (int b = 0; b < blocks; ++b) {
      const auto note = static_cast<std::uint8_t>(48 + (b * 7) % 24);
      swap.note_on(note, 0.8f);
      if (b % 3 == 0) swap.note_off(static_cast<std::uint8_t>(48 + ((b - 1) * 7) % 24));
      if (b % 5 == 4) swap.lock_slot()->current().release_all();
      {
        auto slot = swap.lock_slot();
        slot->process_stereo(in.data(), in.data(), left.data(), right.data(), 256, TickFn::of(step));
      }
      (void)swap.active_voices();
      (void)swap.latency_samples();
      for (std::size_t i = 0; i < 256; ++i) run.peak = std::max(run.peak, std::fabs(left[i]));
    }
    run.hits = test_support::allow_heap_on_this_thread();
  });
  audio.join();
  return run;
}

TEST(SynthRealTime, NotesStealsGlidesAndACrossfadeWithoutTheHeap) {
  ASSERT_TRUE(runtime::start_engine_reaper());
  auto swap = new_engine_swap(one_node_spec(lowpass_graph(900.0)), runtime::EngineContext(), nullptr);
  ASSERT_TRUE(swap);
  // Three voices for a note a block: every block past the third steals.
  ASSERT_TRUE(apply_spec(**swap, synth_spec(tone_voice(), poly(3))));
  const Heard poly_run = play_on_audio_thread(**swap, 24);
  EXPECT_EQ(poly_run.hits, 0);
  EXPECT_GT(poly_run.peak, 0.05f);

  spec::SynthConfig glide = mono_config(0.05, false);
  glide.phase_mode = spec::PhaseMode::retrigger;
  ASSERT_TRUE(apply_spec(**swap, synth_spec(tone_voice(), glide)));
  const Heard mono_run = play_on_audio_thread(**swap, 24);
  EXPECT_EQ(mono_run.hits, 0);
  EXPECT_GT(mono_run.peak, 0.05f);
}

TEST(SynthRealTime, SkippedSilenceThroughAMasterInsertWithoutTheHeap) {
  ASSERT_TRUE(runtime::start_engine_reaper());
  // A chorus (its LFOs free-running), a widener on a control and a limiter, as Soul Pad's insert.
  GraphBuilder b;
  const NodeId chorus = b.add("chorus", {{"mod_hz", 0.6}, {"separation_s", 0.012}, {"variation_s", 0.004}});
  const NodeId wide = b.add("widener", {{"width", 0.6}});
  const NodeId lim = b.add("limiter", {{"attack_s", 0.001}, {"release_s", 0.05}});
  b.from_input(chorus).audio(chorus, wide).audio(wide, lim).out(lim);
  b.g.wire_arg(wide, "width", slot("macro_01"), 0);
  KivelSpec s = synth_spec(tone_voice(), poly(4));
  s.graph.nodes.push_back(fx_node("master", std::move(b.g)));
  s.controls.bindings = {binding("macro_01", {target("master", wire_of("macro_01"), 0.0, 1.0)})};
  auto swap = new_engine_swap(s, runtime::EngineContext(), nullptr);
  ASSERT_TRUE(swap);
  EngineSwap& engine = **swap;
  static std::vector<float> in(256, 0.0f), left(256), right(256);
  int hits = -1;
  std::size_t skipped = 0;
  std::thread audio([&] {
    auto bridge = engine.control_bridge();
    ControlBridge* live = bridge.get();
    auto step = [live] {
      if (live != nullptr) live->tick();
    };
    test_support::forbid_heap_on_this_thread();
    for (int b = 0; b < 1400; ++b) {
      if (b == 0 || b == 1300) engine.note_on(60, 0.8f);
      if (b == 20 || b == 1320) engine.note_off(60);
      if (b % 100 == 50 && live != nullptr) live->set_target(0, static_cast<float>(b % 300) / 300.0f);
      auto slot = engine.lock_slot();
      if (slot->skip_silent_stereo(in.data(), in.data(), left.data(), right.data(), 256, TickFn::of(step))) {
        ++skipped;
      } else {
        slot->process_stereo(in.data(), in.data(), left.data(), right.data(), 256, TickFn::of(step));
      }
    }
    hits = test_support::allow_heap_on_this_thread();
  });
  audio.join();
  EXPECT_EQ(hits, 0);
  EXPECT_GT(skipped, 100u);
}

}  // namespace
}  // namespace kivel::runtime_synth
