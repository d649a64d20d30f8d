/*
 * Checks peak meters wrapped around audio units. A scope wraps a unit under a key of scope text
 * and node number, and the bank keeps a cell for that key: units and clones of one key share it,
 * and an alias shows it under another key. Running units raise the peak and set flags; a snapshot
 * reads the cells and then lets their peaks fall. Metering happens only while the bank is enabled,
 * and clearing the bank empties the list but leaves running units their cells.
 */
#include "kivel/dsp_exec/meter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "test_units.hpp"

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;

// The bank comes before the scope because members are initialised in order and the scope is built
// from the bank. The bank starts disabled, so a test has to enable it before anything is metered.
struct Fixture {
  std::shared_ptr<NodeMeterBank> bank = std::make_shared<NodeMeterBank>();
  MeterScope scope{bank, "fx"};

  std::unique_ptr<MeteredUnit> wrap(std::uint32_t node, an::UnitPtr unit) {
    auto wrapped = scope.wrap(node, std::move(unit));
    EXPECT_TRUE(wrapped.has_value());
    return wrapped ? std::move(*wrapped) : nullptr;
  }
};

// Runs one block of `size` samples through a metered pass-through of `channels` channels whose
// channel c, sample s is `pattern(c, s)`.
template <class Pattern>
void run_block(MeteredUnit& unit, std::size_t size, Pattern pattern) {
  // The input is filled beyond `size` for short blocks, so a test can place a value outside the
  // block and see that it is not metered.
  an::AudioBuffer in(unit.inputs());
  an::AudioBuffer out(unit.outputs());
  for (std::size_t c = 0; c < unit.inputs(); ++c)
    for (std::size_t s = 0; s < an::kMaxBlock; ++s) in.channel(c)[s] = pattern(c, s);
  unit.process(size, in.ref(), out.mut());
}

auto spike_at(std::size_t index, float value) {
  return [=](std::size_t, std::size_t s) { return s == index ? value : 0.0f; };
}

TEST(NodeMeters, BlockPathSamplesFiveChannelZeroPositions) {
  struct Case {
    std::size_t size;
    std::size_t spike;
    float peak;
  };
  // A block is sampled at a few positions and not scanned. In 64 samples, spikes at 0, 16, 48 and
  // 63 are found while those at 5 and 47 are missed, so a short spike can pass unseen. In a block
  // of 20 the last sample, 19, counts and 32 lies outside. The spike is -0.8 and reads 0.8, since
  // peaks are magnitudes.
  for (const auto& c : {Case{64, 5, 0.0f}, Case{64, 16, 0.8f}, Case{64, 63, 0.8f}, Case{64, 0, 0.8f},
                        Case{64, 48, 0.8f}, Case{64, 47, 0.0f}, Case{20, 19, 0.8f}, Case{20, 32, 0.0f}}) {
    Fixture f;
    f.bank->set_enabled(true);
    auto unit = f.wrap(1, std::make_unique<an::Pass>(1));
    run_block(*unit, c.size, spike_at(c.spike, -0.8f));
    EXPECT_EQ(unit->cell()->peak(), c.peak) << "size " << c.size << " spike at " << c.spike;
  }
}

TEST(NodeMeters, NothingChangesWhileMeteringIsOff) {
  Fixture f;
  auto unit = f.wrap(1, std::make_unique<an::Pass>(1));
  // With metering on, the NaN would set a flag and the tick below would raise the peak to 0.9, so
  // both the block path and the tick path are covered.
  run_block(*unit, 64, [](std::size_t, std::size_t) { return std::numeric_limits<float>::quiet_NaN(); });
  unit->filter_mono(0.9f);
  EXPECT_EQ(unit->cell()->peak(), 0.0f);
  EXPECT_EQ(unit->cell()->flags(), 0);
}

TEST(NodeMeters, TickSeesEveryChannelButBlocksOnlyTheLeft) {
  Fixture f;
  f.bank->set_enabled(true);
  auto unit = f.wrap(2, std::make_unique<an::Pass>(2));
  // The block path reads channel 0 alone and misses the louder channel 1. The tick path takes the
  // larger magnitude of its outputs, here 0.6 from 0.2 and -0.6.
  run_block(*unit, 64, [](std::size_t c, std::size_t) { return c == 1 ? 0.9f : 0.1f; });
  EXPECT_FLOAT_EQ(unit->cell()->peak(), 0.1f);
  unit->filter_stereo(0.2f, -0.6f);
  EXPECT_FLOAT_EQ(unit->cell()->peak(), 0.6f);
  // The audio thread never lowers a peak.
  unit->filter_stereo(0.0f, 0.0f);
  EXPECT_FLOAT_EQ(unit->cell()->peak(), 0.6f);
}

TEST(NodeMeters, NonFiniteSamplesSetFlagsAndLeaveThePeak) {
  Fixture f;
  f.bank->set_enabled(true);
  auto unit = f.wrap(3, std::make_unique<an::Pass>(1));
  const float inf = std::numeric_limits<float>::infinity();
  // The NaN sits at position 0 because the block path looks there; between the sampled positions
  // it would be missed.
  run_block(*unit, 64, spike_at(0, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(unit->cell()->flags(), kMeterFlagNan);
  EXPECT_EQ(unit->cell()->peak(), 0.0f);
  // Flags add up and stay set through the finite sample that follows, and that sample still raises
  // the peak.
  unit->filter_mono(inf);
  unit->filter_mono(-inf);
  unit->filter_mono(0.25f);
  EXPECT_EQ(unit->cell()->flags(), kMeterFlagNan | kMeterFlagPosInf | kMeterFlagNegInf);
  EXPECT_EQ(unit->cell()->peak(), 0.25f);
}

TEST(NodeMeters, SnapshotsDecayPeaksOncePerCell) {
  Fixture f;
  f.bank->set_enabled(true);
  // The alias runs before node 4 is wrapped, so it creates the cell and the wrap then finds it
  // under its key.
  f.scope.alias(10, 4);  // rack 10 shows its output node 4
  auto node = f.wrap(4, std::make_unique<an::Pass>(1));
  node->filter_mono(1.0f);
  // A snapshot reports the peak first and then multiplies it by 0.72. Keys 4 and 10 share a cell,
  // which must fall once per snapshot: falling once per listed key would start the second round at
  // 0.5184 instead of 0.72.
  std::array<float, 3> expected{1.0f, 0.72f, 0.72f * 0.72f};
  for (float peak : expected) {
    const auto readings = f.bank->snapshot();
    ASSERT_EQ(readings.size(), 2u);
    EXPECT_EQ(readings[0].node_id, 4u);  // created by the alias, listed first
    EXPECT_EQ(readings[1].node_id, 10u);
    EXPECT_EQ(readings[0].scope, "fx");
    for (const auto& r : readings) EXPECT_EQ(r.peak, peak);
  }
  // Aliasing a key that has its own cell changes nothing.
  auto other = f.wrap(5, std::make_unique<an::Pass>(1));
  other->filter_mono(0.5f);
  f.scope.alias(5, 4);
  EXPECT_NE(f.bank->cell_for({"fx", 5}), node->cell());
  EXPECT_EQ(f.bank->cell_for({"fx", 5}), other->cell());
}

TEST(NodeMeters, VoicesAndClonesShareTheCellOfTheirKey) {
  Fixture f;
  f.bank->set_enabled(true);
  auto voice_a = f.wrap(7, std::make_unique<an::Scale>(1.0f));
  auto voice_b = f.wrap(7, std::make_unique<an::Scale>(1.0f));
  auto voice_c = voice_a->clone();
  EXPECT_EQ(voice_a->cell(), voice_b->cell());
  EXPECT_EQ(static_cast<MeteredUnit&>(*voice_c).cell(), voice_a->cell());
  voice_c->filter_mono(0.3f);
  voice_b->filter_mono(0.2f);
  // The cell keeps the maximum of its writers, so the later 0.2 of voice_b does not replace 0.3.
  // Three units on one key still make one reading.
  EXPECT_FLOAT_EQ(voice_a->cell()->peak(), 0.3f);
  EXPECT_EQ(f.bank->snapshot().size(), 1u);

  // After a clear nothing is listed; the running units keep their cell alive.
  f.bank->clear();
  EXPECT_TRUE(f.bank->snapshot().empty());
  voice_a->filter_mono(0.9f);
  EXPECT_FLOAT_EQ(voice_a->cell()->peak(), 0.9f);
  // Clearing drops the keys but leaves the switch on.
  EXPECT_TRUE(f.bank->enabled());
}

// Keys of several scopes, more of them than are made at a time: each meters alone, the readings
// keep their order and scope texts, a key after a clear starts from silence, and cells outlive
// their bank.
TEST(NodeMeters, ManyKeysOfSeveralScopesEachKeepTheirOwnCell) {
  auto bank = std::make_shared<NodeMeterBank>();
  bank->set_enabled(true);
  const MeterScope fx{bank, "fx"};
  const MeterScope lead{bank, "a lead voice with a long scope text"};
  std::vector<std::unique_ptr<MeteredUnit>> units;
  // The peaks (n + 1) / 256 are exact in a float and differ from node to node, so a mixed-up cell
  // shows at once. Nodes divisible by 3 go to the lead scope.
  for (std::uint32_t n = 0; n < 150; ++n) {
    auto unit = (n % 3 == 0 ? lead : fx).wrap(n, std::make_unique<an::Pass>(1));
    ASSERT_TRUE(unit.has_value());
    (*unit)->filter_mono(static_cast<float>(n + 1) / 256.0f);
    units.push_back(std::move(*unit));
  }
  fx.alias(1000, 1);
  lead.alias(1, 3);  // another scope's key 1: its own entry, showing lead's node 3
  const auto readings = bank->snapshot();
  // 150 wrapped keys plus 2 aliases, listed in the order in which they were made.
  ASSERT_EQ(readings.size(), 152u);
  for (std::uint32_t n = 0; n < 150; ++n) {
    EXPECT_EQ(readings[n].node_id, n);
    EXPECT_EQ(readings[n].scope, n % 3 == 0 ? lead.scope() : fx.scope());
    EXPECT_EQ(readings[n].peak, static_cast<float>(n + 1) / 256.0f);
  }
  EXPECT_EQ(readings[150].scope, "fx");
  EXPECT_EQ(readings[150].peak, 2.0f / 256.0f);
  EXPECT_EQ(readings[151].scope, lead.scope());
  // This is the peak of lead's node 3. Had key 1 been looked up without its scope, the alias would
  // have found fx's node 1 and read 2/256.
  EXPECT_EQ(readings[151].peak, 4.0f / 256.0f);

  bank->clear();
  auto fresh = fx.wrap(1, std::make_unique<an::Pass>(1));
  ASSERT_TRUE(fresh.has_value());
  // The new cell is not the one units[1] still holds, so a unit from before the clear cannot write
  // into the fresh reading.
  EXPECT_NE((*fresh)->cell(), units[1]->cell());
  EXPECT_EQ((*fresh)->cell()->peak(), 0.0f);
  ASSERT_EQ(bank->snapshot().size(), 1u);
  bank.reset();
  // The first snapshot left this cell at 150/256 * 0.72, about 0.42, so reading 0.99 shows that
  // the unit still stores.
  units[149]->filter_mono(0.99f);
  EXPECT_FLOAT_EQ(units[149]->cell()->peak(), 0.99f);
}

TEST(NodeMeters, WrapperForwardsToTheInnerUnit) {
  Fixture f;
  EXPECT_FALSE(f.scope.wrap(1, nullptr));
  auto unit = f.wrap(1, std::make_unique<an::Adder>());
  EXPECT_EQ(unit->inputs(), 2u);
  EXPECT_EQ(unit->outputs(), 1u);
  EXPECT_EQ(unit->id(), MeteredUnit::kId);
  EXPECT_EQ(unit->footprint(), sizeof(an::Adder) + sizeof(MeteredUnit));
  an::Adder adder;
  // The wrapper's id enters the hash before the inner unit is pinged, so a metered unit hashes
  // differently from a plain one, while its routing and samples stay the same.
  EXPECT_EQ(unit->ping(true, 9), adder.ping(true, an::hash_step(9, MeteredUnit::kId)));
  std::array<an::Signal, 2> in{an::Signal::constant(1.0), an::Signal::constant(2.0)};
  std::array<an::Signal, 1> mine{};
  std::array<an::Signal, 1> theirs{};
  unit->route(in, mine);
  adder.route(in, theirs);
  EXPECT_EQ(mine[0].kind, theirs[0].kind);
  EXPECT_EQ(mine[0].value, theirs[0].value);
  EXPECT_EQ(unit->filter_stereo(1.0f, 2.0f)[0], 3.0f);

  // A unit without outputs meters nothing.
  f.bank->set_enabled(true);
  // Metering looks at outputs: the input of 5.0 leaves no peak because a sink has no output,
  // though the unit still gets a cell.
  auto sink = f.wrap(2, std::make_unique<an::Sink>(1));
  sink->filter_mono(5.0f);
  EXPECT_EQ(sink->cell()->peak(), 0.0f);
}

}  // namespace
}  // namespace kivel::dsp_exec
