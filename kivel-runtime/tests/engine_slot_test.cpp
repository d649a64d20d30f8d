/*
 * Checks how a slot swaps one audio engine for another while sound is running, and how the
 * replaced engine is freed. An installed engine fades in over a length set by the sample rate;
 * when the fade ends, the old engine goes to a reaper thread, or is parked in the slot if the
 * reaper cannot take it. Most tests use engines with constant output, so the samples show the fade
 * weights directly. The reaper is shared by all tests in the process, so a test that holds or
 * stops it has to leave it able to run again.
 */
#include "kivel/runtime/engine_slot.hpp"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "kivel/runtime/reaper.hpp"
#include "slot_engines.hpp"

namespace kivel::runtime {
namespace {

using namespace testing;

std::vector<float> render_mono(EngineSlot& slot, std::size_t frames, TickFn tick = {}) {
  std::vector<float> in(frames, 1.0f), out(frames, 0.0f);
  slot.process_mono(in.data(), out.data(), frames, tick);
  return out;
}

// Gives up after 30000 sleeps of a millisecond, so an engine that is never freed fails the test
// instead of hanging it.
bool wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 30000 && !flag.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

TEST(EngineSlot, CrossfadeLength) {
  // The length is 8 ms of frames: 48000 * 0.008 = 384, and 44100 * 0.008 = 352.8 becomes 353. It
  // is at least 1, also for a rate that is NaN or negative, and a huge rate stops at the largest
  // 32-bit value.
  EXPECT_EQ(crossfade_length(48000.0f), 384u);
  EXPECT_EQ(crossfade_length(44100.0f), 353u);
  EXPECT_EQ(crossfade_length(8.0f), 1u);
  EXPECT_EQ(crossfade_length(std::nanf("")), 1u);
  EXPECT_EQ(crossfade_length(-5.0f), 1u);
  EXPECT_EQ(crossfade_length(1e30f), std::numeric_limits<std::uint32_t>::max());
}

TEST(EngineSlot, FadeWeightsOverTwoBlocksThenRetire) {
  Death old_death;
  EngineSlot slot(constant(1.0f, &old_death), 48000.0f, 256);
  EXPECT_EQ(slot.crossfade_len(), 384u);
  auto left = slot.install(constant(0.0f));
  EXPECT_EQ(left.outgoing, nullptr);
  const auto first = render_mono(slot, 256);
  // The old engine plays 1 and the new one 0, so each sample is the old engine's weight: 384/384
  // at the first frame, 129/384 at the last of this block.
  for (std::size_t i = 0; i < 256; ++i) ASSERT_FLOAT_EQ(first[i], float(384 - i) / 384.0f) << i;
  EXPECT_TRUE(slot.crossfading());
  EXPECT_EQ(slot.remaining(), 128u);
  const auto second = render_mono(slot, 256);
  // The fade carries on across the block border at 128/384 and reaches 1/384 at frame 127; from
  // there on only the new engine is heard.
  for (std::size_t i = 0; i < 128; ++i) ASSERT_FLOAT_EQ(second[i], float(128 - i) / 384.0f) << i;
  for (std::size_t i = 128; i < 256; ++i) ASSERT_EQ(second[i], 0.0f) << i;
  EXPECT_FALSE(slot.crossfading());
  // The record is filled in on another thread, so its other fields are read only after the flag is
  // seen.
  ASSERT_TRUE(wait_for(old_death.died));
  EXPECT_NE(old_death.thread, std::this_thread::get_id());
  EXPECT_EQ(old_death.thread_name, "kivel-engine-re");
}

// Counts the frames it is asked to render.
class CountingEngine final : public Engine {
 public:
  // The count lives in the test, because the slot gives the outgoing engine away at the end of the
  // fade and the test reads its count after that.
  explicit CountingEngine(std::size_t& frames) : frames_(frames) {}
  void process_mono(const float*, float* out, std::size_t frames) override {
    std::fill_n(out, frames, 1.0f);
    frames_ += frames;
  }
  void process_stereo(const float*, const float*, float* lo, float* ro, std::size_t frames) override {
    std::fill_n(lo, frames, 1.0f);
    std::fill_n(ro, frames, 1.0f);
    frames_ += frames;
  }
  std::uint32_t latency_samples() const override { return 0; }
  std::shared_ptr<EngineTaps> taps() const override { return nullptr; }

 private:
  std::size_t& frames_;
};

// A block longer than the fade: the outgoing engine renders only the fade's frames, so the
// swap's block costs no more than the fade needs.
TEST(EngineSlot, TheOutgoingEngineRendersOnlyTheFade) {
  for (const bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    std::size_t old_frames = 0, new_frames = 0;
    EngineSlot slot(std::make_unique<CountingEngine>(old_frames), 48000.0f, 1024);
    (void)slot.install(std::make_unique<CountingEngine>(new_frames));
    std::vector<float> in(1024, 0.0f), l(1024), r(1024);
    if (stereo) {
      slot.process_stereo(in.data(), in.data(), l.data(), r.data(), 1024, TickFn::none());
    } else {
      slot.process_mono(in.data(), l.data(), 1024, TickFn::none());
    }
    EXPECT_EQ(old_frames, 384u);
    EXPECT_EQ(new_frames, 1024u);
    EXPECT_FALSE(slot.crossfading());
    // Both engines play 1.0 and the two weights add up to 1, so the mix must show no dip or bump.
    for (float v : l) ASSERT_FLOAT_EQ(v, 1.0f);
  }
}

TEST(EngineSlot, StereoTakesTheSameWeightsOnBothChannels) {
  EngineSlot slot(constant(1.0f), 44100.0f, 512);
  ASSERT_EQ(slot.crossfade_len(), 353u);
  slot.install(constant(0.0f));
  std::vector<float> l(400, 0.0f), r(400, 0.0f), lo(400), ro(400);
  slot.process_stereo(l.data(), r.data(), lo.data(), ro.data(), 400, {});
  for (std::size_t i = 0; i < 400; ++i) {
    const float w = i < 353 ? float(353 - i) / 353.0f : 0.0f;
    ASSERT_FLOAT_EQ(lo[i], w) << i;
    // The first engine's right channel has the opposite sign, so an output that took the wrong
    // channel would show.
    ASSERT_FLOAT_EQ(ro[i], -w) << i;
  }
  EXPECT_FALSE(slot.crossfading());
}

TEST(EngineSlot, LengthOneAndZeroFrames) {
  // A rate of 8 gives a fade of one frame: that frame is all old engine, the next all new.
  EngineSlot slot(constant(1.0f), 8.0f, 64);
  slot.install(constant(0.5f));
  int ticks = 0;
  auto tick = [&] { ++ticks; };
  // An empty block must neither run the step nor use up the fade.
  EXPECT_TRUE(render_mono(slot, 0, TickFn::of(tick)).empty());
  EXPECT_EQ(ticks, 0);
  EXPECT_TRUE(slot.crossfading());
  const auto out = render_mono(slot, 4, TickFn::of(tick));
  EXPECT_EQ(out, (std::vector<float>{1.0f, 0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(ticks, 4);  // the caller's step runs once per frame, for the current engine only
  EXPECT_FALSE(slot.crossfading());
}

TEST(EngineSlot, InstallDuringAFadeRestartsItFromTheIncomingEngine) {
  Death a_death;
  EngineSlot slot(constant(0.0f, &a_death), 48000.0f, 512);
  slot.install(constant(1.0f));
  render_mono(slot, 100);
  // The slot fades between two engines at most. The 1.0 engine, until now coming in, becomes the
  // outgoing one, and the 0.0 engine is pushed out.
  auto left = slot.install(constant(0.25f));
  ASSERT_NE(left.outgoing, nullptr);  // the one fading out comes back to the installer
  EXPECT_FALSE(a_death.died);
  left.outgoing.reset();
  // The engine dies on the installing thread, when the returned handle is reset, and not through
  // the reaper.
  EXPECT_TRUE(a_death.died);
  EXPECT_EQ(a_death.thread, std::this_thread::get_id());
  // The fade starts over at its full length; the 100 frames already rendered do not count towards
  // it.
  EXPECT_EQ(slot.remaining(), 384u);
  const auto out = render_mono(slot, 2);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  EXPECT_FLOAT_EQ(out[1], (383.0f / 384.0f) * 1.0f + (1.0f - 383.0f / 384.0f) * 0.25f);
  EXPECT_EQ(slot.current().latency_samples(), 7u);
}

TEST(EngineSlot, SafetyStage) {
  const float inf = std::numeric_limits<float>::infinity();
  // Non-finite samples become silence and values up to 1.5 pass unchanged. Beyond that the output
  // bends towards 2.0: 3.0 gives 1.5 + 0.5 * 0.99505 = 1.99753, and 1e30 lands on the limit.
  // Negative input mirrors this.
  const std::pair<float, float> cases[] = {
      {std::nanf(""), 0.0f}, {inf, 0.0f}, {-inf, 0.0f}, {1.5f, 1.5f}, {-0.3f, -0.3f},
      {3.0f, 1.5f + 0.5f * std::tanh(3.0f)}, {-3.0f, -(1.5f + 0.5f * std::tanh(3.0f))}, {1e30f, 2.0f},
  };
  for (const auto& [in, want] : cases) {
    EngineSlot slot(constant(in), 48000.0f, 16);
    const auto out = render_mono(slot, 3);
    for (float v : out) EXPECT_FLOAT_EQ(v, want) << in;
  }
  EXPECT_NEAR(output_safety(3.0f), 1.99753f, 1e-5f);
}

// Plays its input until poisoned, then NaN until it is reset: an engine whose state is stuck.
class StuckEngine final : public Engine {
 public:
  explicit StuckEngine(int* resets) : resets_(resets) {}
  // Public so that the test can poison the engine after the slot has taken ownership of it.
  bool stuck = false;
  void process_mono(const float* in, float* out, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) out[i] = stuck ? std::nanf("") : in[i];
  }
  void process_stereo(const float* l, const float* r, float* lo, float* ro, std::size_t frames) override {
    process_mono(l, lo, frames);
    process_mono(r, ro, frames);
  }
  std::uint32_t latency_samples() const override { return 0; }
  std::shared_ptr<EngineTaps> taps() const override { return nullptr; }
  void reset() override {
    stuck = false;
    ++*resets_;
  }

 private:
  int* resets_;
};

TEST(EngineSlot, EightBlocksInARowOfNonFiniteOutputResetTheEngine) {
  int resets = 0;
  auto owned = std::make_unique<StuckEngine>(&resets);
  // Taken before the move; it stays valid because the slot keeps this engine for the whole test.
  StuckEngine& engine = *owned;
  EngineSlot slot(std::move(owned), 48000.0f, 64);
  std::vector<float> l(64, 0.5f), r(64, 0.5f), lo(64), ro(64);
  auto block = [&] { slot.process_stereo(l.data(), r.data(), lo.data(), ro.data(), 64, {}); };
  // Seven mended blocks, then a clean one: the run starts again.
  engine.stuck = true;
  for (int i = 0; i < 7; ++i) block();
  engine.stuck = false;
  block();
  engine.stuck = true;
  // With the clean block in between, these make a run of seven, one short of a reset. Had the
  // count carried on, the first of them would have been the eighth.
  for (int i = 0; i < 7; ++i) block();
  EXPECT_EQ(resets, 0);
  EXPECT_EQ(lo[0], 0.0f);
  // The eighth bad block in a row brings the reset, and the block after it plays the input again.
  block();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(slot.engine_resets(), 1u);
  block();
  EXPECT_EQ(lo[0], 0.5f);
  EXPECT_EQ(ro[63], 0.5f);
}

TEST(EngineSlot, FadeNeverStepsMoreThanItsSlope) {
  EngineSlot slot(constant(0.0f), 48000.0f, 100);
  slot.install(constant(1.0f));
  std::vector<float> all;
  // The sizes add up to 522 frames. The fade ends at frame 384, inside the block of 300, which is
  // also longer than the 100 the slot was built with.
  for (std::size_t n : {1u, 57u, 100u, 300u, 64u}) {
    const auto block = render_mono(slot, n);
    all.insert(all.end(), block.begin(), block.end());
  }
  ASSERT_GT(all.size(), 400u);
  EXPECT_EQ(all[0], 0.0f);
  EXPECT_EQ(all.back(), 1.0f);
  // Each frame moves the weight by 1/384, and the engines are 1 apart; the small extra allows for
  // rounding.
  for (std::size_t i = 1; i < all.size(); ++i) ASSERT_LE(std::fabs(all[i] - all[i - 1]), 1.0f / 384.0f + 1e-6f) << i;
}

TEST(EngineSlot, InPlaceBuffersFadeAsSeparateOnes) {
  auto run = [](bool in_place) {
    EngineSlot slot(std::make_unique<TestEngine>(1.0f, 0.0f), 48000.0f, 64);
    slot.install(std::make_unique<TestEngine>(0.5f, 0.0f));
    std::vector<float> l(500), r(500), lo(500), ro(500);
    for (std::size_t i = 0; i < 500; ++i) l[i] = std::sin(0.01f * float(i)), r[i] = std::cos(0.02f * float(i));
    if (in_place) {
      // During the fade two engines need the same input, so the output of one must not overwrite
      // it before the other has read it. The 500 frames cover the whole fade and some of what
      // follows.
      slot.process_stereo(l.data(), r.data(), l.data(), r.data(), 500, {});
      return std::make_pair(l, r);
    }
    slot.process_stereo(l.data(), r.data(), lo.data(), ro.data(), 500, {});
    return std::make_pair(lo, ro);
  };
  EXPECT_EQ(run(true), run(false));
}

// Sends an engine whose destructor holds the reaper until `hold` turns false, and waits until
// the reaper is stuck in it.
void block_reaper(Death& blocker, std::atomic<bool>& hold) {
  ASSERT_TRUE(start_engine_reaper());
  // Set before the engine is sent, since its destructor may run on the reaper thread at once.
  blocker.hold = &hold;
  ASSERT_EQ(retire_engine(constant(0.0f, &blocker)), nullptr);
  // A count of zero means the reaper has taken the blocker off the queue, so a test that follows
  // has the full capacity to fill.
  for (int i = 0; i < 30000 && engines_waiting() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(Reaper, FullQueueParksAndTheNextInstallHandsBack) {
  std::atomic<bool> hold{true};
  Death blocker;
  block_reaper(blocker, hold);
  std::vector<Death> deaths(kRetirementQueueCapacity);
  // The reaper is held in the blocker's destructor, so nothing leaves the queue while it is
  // filled. A null return means the queue took the engine.
  for (auto& d : deaths) ASSERT_EQ(retire_engine(constant(0.0f, &d)), nullptr);
  EXPECT_EQ(engines_waiting(), kRetirementQueueCapacity);
  Death extra_death;
  EnginePtr extra = retire_engine(constant(0.0f, &extra_death));
  ASSERT_NE(extra, nullptr);  // the 65th comes back to its owner

  Death faded;
  EngineSlot slot(constant(1.0f, &faded), 8.0f, 16);
  slot.install(constant(0.0f));
  // Four frames finish the one-frame fade. The queue is still full, so the slot has to keep the
  // old engine parked.
  render_mono(slot, 4);
  EXPECT_FALSE(slot.crossfading());
  EXPECT_EQ(slot.parked(), 1u);
  EXPECT_FALSE(faded.died);
  // The parked engine is handed to the installer, which frees it on its own thread when the result
  // is cleared.
  auto left = slot.install(constant(0.5f));
  EXPECT_EQ(slot.parked(), 0u);
  left = {};
  EXPECT_TRUE(faded.died);
  EXPECT_EQ(faded.thread, std::this_thread::get_id());

  extra.reset();
  hold = false;
  // The engines write to these local records, so the test waits for every one of them before it
  // returns.
  for (auto& d : deaths) ASSERT_TRUE(wait_for(d.died));
  EXPECT_NE(deaths.back().thread, std::this_thread::get_id());
}

TEST(Reaper, StopFreesWhatWaitsAndParkedEnginesGoLater) {
  std::atomic<bool> hold{true};
  Death blocker;
  block_reaper(blocker, hold);
  Death waiting;
  ASSERT_EQ(retire_engine(constant(0.0f, &waiting)), nullptr);
  // Stopping has to wait for the held destructor, so the hold must be released from another
  // thread; doing it after the stop on this one would never be reached.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    hold = false;
  });
  stop_engine_reaper();
  releaser.join();
  EXPECT_TRUE(blocker.died);
  EXPECT_TRUE(waiting.died);
  EXPECT_FALSE(engine_reaper_running());

  // With no reaper a retirement fails and the slot parks; it sends at a later block end once a
  // reaper runs again.
  Death spare;
  ASSERT_NE(retire_engine(constant(0.0f, &spare)), nullptr);
  Death faded;
  auto slot = std::make_unique<EngineSlot>(constant(1.0f, &faded), 8.0f, 16);  // starts the reaper
  EXPECT_TRUE(engine_reaper_running());
  // Stopped again before the fade, so that the outgoing engine has nowhere to go at the end of the
  // block.
  stop_engine_reaper();
  slot->install(constant(0.0f));
  render_mono(*slot, 2);
  EXPECT_EQ(slot->parked(), 1u);
  ASSERT_TRUE(start_engine_reaper());
  // No fade is left to finish here: an ordinary block is enough to send off what was parked.
  render_mono(*slot, 2);
  EXPECT_EQ(slot->parked(), 0u);
  ASSERT_TRUE(wait_for(faded.died));
  EXPECT_NE(faded.thread, std::this_thread::get_id());
}

// The times the reaper thread went to sleep so far (its voluntary context switches).
std::optional<long> reaper_sleeps() {
  // Looks through the threads of this process for the one with the reaper's name. The result is
  // empty if the directory cannot be opened or no such thread is found.
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return std::nullopt;
  std::optional<long> found;
  while (dirent* entry = ::readdir(dir)) {
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string name;
    // The system keeps 15 bytes of a thread's name.
    if (!std::getline(comm, name) || name != std::string("kivel-engine-reaper").substr(0, 15)) continue;
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);) {
      // The match must be at the start of the line, which keeps out the nonvoluntary_ctxt_switches
      // line. The label is 24 characters long, so the number is read from just after it.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) found = std::atol(line.c_str() + 24);
    }
  }
  ::closedir(dir);
  return found;
}

TEST(Reaper, SleepsWhileNothingIsRetiredAndWakesForASend) {
  ASSERT_TRUE(start_engine_reaper());
  Death first;
  ASSERT_EQ(retire_engine(constant(0.0f, &first)), nullptr);
  ASSERT_TRUE(wait_for(first.died));
  // Asleep again once it has gone to sleep at least once after the engine died.
  const auto settled = reaper_sleeps();
  ASSERT_TRUE(settled.has_value());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto later = reaper_sleeps();
  ASSERT_TRUE(later.has_value());
  // A poll would have woken it many times; one wake is the sleep that followed the send.
  EXPECT_LE(*later - *settled, 1);

  Death second;
  // The reaper has been idle by now, so this engine is freed only if the send itself wakes the
  // thread.
  ASSERT_EQ(retire_engine(constant(0.0f, &second)), nullptr);
  ASSERT_TRUE(wait_for(second.died));
  EXPECT_NE(second.thread, std::this_thread::get_id());
}

}  // namespace
}  // namespace kivel::runtime
