/*
 * Checks how EngineSwap replaces a playing engine: the old one fades out while the new one fades
 * in, and latency, notes and controls follow the new one from the install on. Tracker engines put
 * out constant levels, so the fade weights can be read straight from the output, and their logs
 * show which calls arrived and on which thread an engine died. Other tests build real effects and
 * voice banks from specs and compare twin swaps sample for sample.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <numeric>
#include <thread>
#include <vector>

#include "kivel/runtime/reaper.hpp"
#include "kivel/runtime/stereo_engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "synth_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace testing;
using runtime::Engine;
using runtime::EngineContext;

// A constant level on every output; counts its notes and tells where it was destroyed.
class Tracker final : public Engine {
 public:
  struct Log {
    int notes = 0;
    std::size_t longest_call = 0;
    std::thread::id died_on;
    std::atomic<bool> dead{false};
  };
  // The log outlives the engine, which may die later on the reaper thread.
  Tracker(float level, std::uint32_t latency, std::shared_ptr<Log> log)
      : level_(level), latency_(latency), log_(std::move(log)) {}
  // The thread id is written before the atomic flag, so a reader that has seen dead as true may
  // read died_on without a race.
  ~Tracker() override {
    log_->died_on = std::this_thread::get_id();
    log_->dead = true;
  }
  void process_mono(const float*, float* out, std::size_t n) override { std::fill_n(out, n, level_); }
  void process_stereo(const float*, const float*, float* l, float* r, std::size_t n) override {
    std::fill_n(l, n, level_);
    std::fill_n(r, n, level_);
  }
  // Only ticked mono calls are measured. The base class then does the rendering.
  void process_mono_ticked(const float* in, float* out, std::size_t n, TickFn tick) override {
    log_->longest_call = std::max(log_->longest_call, n);
    Engine::process_mono_ticked(in, out, n, tick);
  }
  void note_on(std::uint8_t, float) override { ++log_->notes; }
  std::uint32_t latency_samples() const override { return latency_; }
  std::shared_ptr<runtime::EngineTaps> taps() const override { return nullptr; }

 private:
  float level_;
  std::uint32_t latency_;
  std::shared_ptr<Log> log_;
};

EngineBuild tracked(float level, std::uint32_t latency, const std::shared_ptr<Tracker::Log>& log) {
  return EngineBuild{std::make_unique<Tracker>(level, latency, log), nullptr};
}
std::shared_ptr<Tracker::Log> new_log() { return std::make_shared<Tracker::Log>(); }

// Each call with the same length feeds the same sine, so two swaps given the same calls can be
// compared exactly. The slot is held until the function returns.
std::vector<float> block(EngineSwap& swap, std::size_t frames = 512) {
  std::vector<float> in = sine(500.0, frames), out(frames);
  auto slot = swap.lock_slot();
  slot->process_mono(in.data(), out.data(), frames, TickFn::none());
  return out;
}

// A lowpass carries state from block to block, so a rebuilt or disturbed engine would show in the
// samples that follow.
KivelSpec effect_spec() { return one_node_spec(lowpass_graph(1200.0)); }

TEST(EngineSwap, AFailingApplyChangesNothingAudible) {
  auto a = new_engine_swap(effect_spec(), EngineContext(), nullptr);
  auto b = new_engine_swap(effect_spec(), EngineContext(), nullptr);
  ASSERT_TRUE(a && b);
  // Both swaps render one block first, so their filters hold the same non-zero history when only
  // one of them gets the broken spec.
  block(**a);
  block(**b);
  KivelSpec broken = synth_spec(tone_voice(), poly(4));
  // Without its inner graph the voice node cannot be compiled, so the apply has to fail before it
  // touches the slot.
  broken.graph.nodes[1].dsp.reset();
  const auto result = apply_spec(**a, broken);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().detail, "synth voice node missing `dsp` graph");
  EXPECT_FALSE((*a)->lock_slot()->crossfading());
  // Exact equality is meant here: a restarted filter or the start of a fade would break it.
  EXPECT_EQ(block(**a), block(**b));
  // The build refuses likewise when nothing exists yet.
  EXPECT_FALSE(new_engine_swap(broken, EngineContext(), nullptr));
}

// No audio is rendered between the installs, so the first fade is still at its start when the
// third engine arrives. The slot then has to let go of the first engine at once.
TEST(EngineSwap, TwoInstallsInOneFadeDestroyTheFirstEngineOnTheSecondThread) {
  auto first = new_log(), second = new_log(), third = new_log();
  EngineSwap swap(tracked(0.1f, 0, first), EngineContext(), nullptr);
  std::thread([&] { swap.install(tracked(0.2f, 0, second)); }).join();
  // This check between the installs shows that the first one destroyed nothing. The ids alone
  // could not, as a thread id may be reused after a join.
  EXPECT_FALSE(first->dead);
  std::thread::id installer;
  std::thread([&] {
    installer = std::this_thread::get_id();
    swap.install(tracked(0.3f, 0, third));
  }).join();
  EXPECT_TRUE(first->dead);
  EXPECT_EQ(first->died_on, installer);
  // The second engine fades out from full weight.
  auto slot = swap.lock_slot();
  EXPECT_EQ(slot->remaining(), slot->crossfade_len());
  float out = 0.0f;
  slot->process_mono(&out, &out, 1, TickFn::none());
  // The first sample is all but purely the second engine. Even one step of 1/384 towards 0.3 would
  // move it by only about 0.0003, and the first engine's 0.1 is gone.
  EXPECT_NEAR(out, 0.2f, 0.001f);
}

TEST(EngineSwap, EffectToInstrumentCrossfadesAndNotesReachOnlyTheBank) {
  ASSERT_TRUE(runtime::start_engine_reaper());
  auto effect = new_log();
  EngineSwap swap(tracked(0.25f, 12, effect), EngineContext(), nullptr);
  EXPECT_EQ(swap.latency_samples(), 12u);
  ASSERT_TRUE(apply_spec(swap, synth_spec(tone_voice(), poly(4))));
  // The new engine answers from the install on, while the old one is still heard.
  EXPECT_EQ(swap.latency_samples(), 0u);
  // The note-off is for a key that was never pressed, so note 69 must go on sounding; the voice
  // count below confirms it.
  swap.note_on(69, 1.0f);
  swap.note_off(12);
  EXPECT_EQ(effect->notes, 0);
  const auto y = block(swap, 512);
  // The old engine still has full weight at the first sample, so its level of 0.25 is what is
  // heard.
  EXPECT_NEAR(y[0], 0.25f, 0.01f);
  EXPECT_EQ(swap.active_voices(), 1u);
  // After the 384-sample fade only the bank plays: a 440 Hz tone around zero.
  const std::vector<float> tail(y.begin() + 384, y.end());
  // The tail is the last 512 - 384 = 128 samples, where the effect has no weight left.
  EXPECT_GT(rms(tail.data(), tail.size()), 0.1);
  const auto later = block(swap, 4800);  // ten periods: no offset of the effect is left
  EXPECT_LT(std::fabs(std::accumulate(later.begin(), later.end(), 0.0f)) / later.size(), 0.01f);
  EXPECT_FALSE(swap.lock_slot()->crossfading());
}

TEST(EngineSwap, SetContextWaitsForTheNextApply) {
  auto swap = new_engine_swap(synth_spec(tone_voice(), poly(2)), EngineContext(), nullptr);
  auto same = new_engine_swap(synth_spec(tone_voice(), poly(2)), EngineContext(), nullptr);
  ASSERT_TRUE(swap && same);
  EngineContext faster;
  faster.sample_rate = 96000.0f;
  (*swap)->set_context(faster);
  EXPECT_EQ((*swap)->context().sample_rate, 96000.0f);
  (*swap)->note_on(60, 1.0f);
  (*same)->note_on(60, 1.0f);
  // The new context can be read back at once, but the playing bank must still match a twin that
  // never got it. A bank running at the new rate would differ.
  EXPECT_EQ(block(**swap), block(**same));
  ASSERT_TRUE(apply_spec(**swap, synth_spec(tone_voice(), poly(2))));
  auto slot = (*swap)->lock_slot();
  // The fade is 384 samples under the 96000 Hz context too, the same count as under the default
  // one.
  EXPECT_EQ(slot->crossfade_len(), 384u);
  const auto* bank = dynamic_cast<const VoiceBank*>(&slot->current());
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(bank->sample_rate, 96000.0f);
}

TEST(EngineSwap, AnInstallSizesTheScratchForTheHostsLargestBlock) {
  // The trailing underscore keeps this local from hiding the new_log() helper, which is called
  // again at the end of the test.
  auto old_log = new_log(), new_log_ = new_log();
  EngineSwap swap(tracked(1.0f, 0, old_log), EngineContext(), nullptr);
  EngineContext host;
  host.set_max_block(4096);
  swap.set_context(host);
  // Setting the context alone resizes nothing; the scratch grows with the next install.
  EXPECT_EQ(swap.lock_slot()->scratch_frames(), 512u);
  swap.install(tracked(0.0f, 0, new_log_));
  EXPECT_EQ(swap.lock_slot()->scratch_frames(), 4096u);
  // The new engine renders the long block whole and the old one its fade in one call.
  const auto y = block(swap, 4096);
  // The old engine is asked only for the samples it still fades over, not for the whole block of
  // 4096.
  EXPECT_EQ(old_log->longest_call, 384u);
  EXPECT_EQ(new_log_->longest_call, 4096u);
  EXPECT_FLOAT_EQ(y[0], 1.0f);
  // With levels of 1 and 0 the output is the old engine's weight itself: 1 - 192/384 = 0.5,
  // reaching 0 at sample 384.
  EXPECT_NEAR(y[192], 0.5f, 1e-6f);
  EXPECT_EQ(y[384], 0.0f);
  // A smaller context later keeps the lists the slot has.
  host.set_max_block(256);
  swap.set_context(host);
  swap.install(tracked(0.5f, 0, new_log()));
  EXPECT_EQ(swap.lock_slot()->scratch_frames(), 4096u);
}

// One macro is bound to one wired parameter of the effect, so the compiled bridge holds a single
// control.
TEST(EngineSwap, EffectBuildsAndTheirBridges) {
  const SlotWire w = wire_of("macro_01");
  KivelSpec s = one_node_spec(lowpass_graph(800.0, w));
  s.controls.bindings = {binding("macro_01", {target("fx", w)})};
  EngineContext ctx;
  auto built = compile_effect_engine(s, ctx, EngineShared::create());
  ASSERT_TRUE(built);
  ASSERT_TRUE(built->bridge);
  EXPECT_EQ(built->bridge->size(), 1u);
  EXPECT_NE(dynamic_cast<runtime::StereoEngine*>(built->engine.get()), nullptr);

  auto swap = new_engine_swap(s, ctx, nullptr);
  ASSERT_TRUE(swap);
  const auto before = (*swap)->control_bridge();
  ASSERT_TRUE(apply_spec(**swap, s));
  // Applying even the same spec makes a new bridge, so a caller has to fetch it again after each
  // successful apply.
  EXPECT_NE((*swap)->control_bridge(), before);
  EXPECT_FALSE((*swap)->lock_slot()->current().accepts_midi());
}

}  // namespace
}  // namespace kivel::runtime_synth
