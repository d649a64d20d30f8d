// The banks under their real thread pattern: an audio thread processing metered and tapped
// units, a faceplate thread taking snapshots and a compiling thread clearing and registering.
// Bounded in count; checks that every reading stays in range and that nothing blocks.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "test_units.hpp"

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;

TEST(BankThreads, SnapshotsClearsAndAudioRunSideBySide) {
  auto meters = std::make_shared<NodeMeterBank>();
  auto mods = std::make_shared<ModValueBank>();
  meters->set_enabled(true);
  mods->set_enabled(true);
  MeterScope meter_scope(meters, "fx");
  ModScope mod_scope(mods, "fx");
  auto metered = *meter_scope.wrap(1, std::make_unique<an::Pass>(1));
  auto tapped = *ModTap::normalised(mod_scope.register_arg(1, "mix"), std::make_unique<an::Pass>(1), -1.0f, 1.0f);

  std::atomic<bool> done{false};
  std::thread audio([&] {
    an::AudioBuffer in(1);
    an::AudioBuffer out(1);
    for (int block = 0; block < 20000; ++block) {
      for (std::size_t s = 0; s < an::kMaxBlock; ++s) in.channel(0)[s] = 0.8f * test::test_signal(0, block * 64 + s);
      metered->process(an::kMaxBlock, in.ref(), out.mut());
      tapped->process(an::kMaxBlock, in.ref(), out.mut());
    }
    done = true;
  });
  std::thread compiler([&] {
    for (int i = 0; i < 200; ++i) {
      meters->clear();
      mods->clear();
      meter_scope.alias(9, 1);
      mod_scope.register_node(static_cast<std::uint32_t>(i));
    }
  });
  int snapshots = 0;
  while (!done || snapshots < 100) {
    for (const auto& r : meters->snapshot()) {
      EXPECT_GE(r.peak, 0.0f);
      EXPECT_LE(r.peak, 0.8f);
      EXPECT_EQ(r.flags, 0);
    }
    for (const auto& r : mods->snapshot()) {
      EXPECT_GE(r.value, 0.0f);
      EXPECT_LE(r.value, 1.0f);
    }
    ++snapshots;
  }
  audio.join();
  compiler.join();
  EXPECT_LE(metered->cell()->peak(), 0.8f);
  EXPECT_GT(metered->cell()->peak(), 0.0f);
}

}  // namespace
}  // namespace kivel::dsp_exec
