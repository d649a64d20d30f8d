/*
 * Checks taps that publish a unit's output as a modulation value between 0 and 1. A scope
 * registers a key of scope, node and target and returns a handle to its cell. A tap built from the
 * handle passes audio through and stores a value now and then: on the first tick, on every
 * sixteenth after it, and at the end of a block. The bank's switch turns storing on and off, and
 * its snapshot lists cells that hold a finite value. Units of one key share a cell, where the last
 * store wins.
 */
#include "kivel/dsp_exec/mod_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "kivel/audio_node/nodes.hpp"
#include "test_units.hpp"

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;

// The bank is declared first because the scope is initialised from it, and it is enabled here
// since taps store nothing while it is off.
struct Fixture {
  std::shared_ptr<ModValueBank> bank = std::make_shared<ModValueBank>();
  ModScope scope{bank, "synth"};
  Fixture() { bank->set_enabled(true); }
};

// Records a failed creation as a test failure and returns null, so the tests can unwrap taps
// inline.
std::unique_ptr<ModTap> tap(std::expected<std::unique_ptr<ModTap>, ExecError> made) {
  EXPECT_TRUE(made.has_value());
  return made ? std::move(*made) : nullptr;
}

// A source whose output is set from the test: a constant node retuned with a setting.
std::unique_ptr<ModTap> settable_tap(Fixture& f, bool normalise, float lo = 0.0f, float hi = 1.0f) {
  auto handle = f.scope.register_arg(1, "cutoff_hz");
  auto source = std::make_unique<an::Constant>(0.0f);
  return normalise ? tap(ModTap::normalised(handle, std::move(source), lo, hi)) : tap(ModTap::create(handle, std::move(source)));
}

float emit(ModTap& unit, float value) {
  // The setting passes through the tap to its source. Without the reset, a second call would fall
  // between two stores and return the old value. The comma expression runs the tick first, drops
  // its sample and returns what the cell holds.
  unit.set(an::Setting::value(value));
  unit.reset();  // the next tick stores
  return (unit.get_mono(), unit.cell()->value());
}

TEST(ModValues, TapsNormaliseAndClampIntoZeroToOne) {
  struct Case {
    bool normalise;
    float seen;
    float stored;
  };
  // The normalised range is -1 to 1, so 0.5 becomes (0.5 + 1) / 2 = 0.75, while 3 gives 2 and -2
  // gives -0.5 before clamping to 1 and 0. Plain taps skip the scaling and just clamp.
  for (const auto& c : {Case{true, 0.0f, 0.5f}, Case{true, 3.0f, 1.0f}, Case{true, -2.0f, 0.0f},
                        Case{true, 0.5f, 0.75f}, Case{false, -0.3f, 0.0f}, Case{false, 1.7f, 1.0f},
                        Case{false, 0.4f, 0.4f}}) {
    Fixture f;
    auto unit = settable_tap(f, c.normalise, -1.0f, 1.0f);
    EXPECT_EQ(emit(*unit, c.seen), c.stored) << c.seen << (c.normalise ? " normalised" : " plain");
  }
}

TEST(ModValues, TickStoresOnTheFirstAndEverySixteenthTick) {
  Fixture f;
  auto unit = tap(ModTap::create(f.scope.register_node(2), std::make_unique<test::Counter>(0.01f)));
  // Between stores the cell must hold its value: on tick 16 it still reads 0 and on tick 17 it
  // turns to 0.16.
  for (std::size_t tick = 1; tick <= 40; ++tick) {
    unit->get_mono();
    // Tick t outputs 0.01 (t - 1); the stores land on ticks 1, 17 and 33.
    const std::size_t stored_tick = tick >= 33 ? 33 : tick >= 17 ? 17 : 1;
    EXPECT_FLOAT_EQ(unit->cell()->value(), 0.01f * static_cast<float>(stored_tick - 1)) << tick;
  }
  // The cell holds 0.32 from tick 33. Reading 0 shows both that the source restarted and that the
  // tap stored without waiting for tick 49.
  unit->reset();
  unit->get_mono();
  EXPECT_EQ(unit->cell()->value(), 0.0f) << "after a reset the next tick stores";
}

TEST(ModValues, BlocksStoreTheirLastSample) {
  for (std::size_t size : {64u, 10u}) {
    Fixture f;
    auto unit = tap(ModTap::create(f.scope.register_node(2), std::make_unique<test::Counter>(0.01f)));
    an::AudioBuffer in(1);
    an::AudioBuffer out(1);
    unit->process(size, in.ref(), out.mut());
    // A block of 64 ends on 0.63 and one of 10 on 0.09. The last sample is stored even when the
    // block is shorter than the sixteen-tick interval.
    EXPECT_FLOAT_EQ(unit->cell()->value(), 0.01f * static_cast<float>(size - 1)) << size;
  }
}

TEST(ModValues, NothingIsStoredWhileOffOrNotFinite) {
  Fixture f;
  f.bank->set_enabled(false);
  auto unit = settable_tap(f, false);
  emit(*unit, 0.5f);
  // A cell that was never written holds NaN, and the snapshot leaves it out until a finite value
  // arrives.
  EXPECT_TRUE(std::isnan(unit->cell()->value()));
  EXPECT_TRUE(f.bank->snapshot().empty()) << "a fresh registration is not listed";

  f.bank->set_enabled(true);
  EXPECT_EQ(emit(*unit, 0.5f), 0.5f);
  // Output that is not finite is dropped and the last good value stays, so a NaN in a cell still
  // means that nothing was stored.
  EXPECT_EQ(emit(*unit, std::numeric_limits<float>::quiet_NaN()), 0.5f);
  EXPECT_EQ(emit(*unit, std::numeric_limits<float>::infinity()), 0.5f);
  ASSERT_EQ(f.bank->snapshot().size(), 1u);
  EXPECT_EQ(f.bank->snapshot()[0].value, 0.5f);
}

TEST(ModValues, SnapshotListsFiniteValuesInKeyOrder) {
  auto bank = std::make_shared<ModValueBank>();
  bank->set_enabled(true);
  // Registered out of order; the snapshot sorts them.
  const struct {
    const char* scope;
    std::uint32_t node;
    ModTarget target;
  } keys[] = {
      {"ab", 1, ModTarget::output()},        {"a", 12, ModTarget::output()},   {"a", 3, ModTarget::output()},
      {"a", 3, ModTarget::arg("rate_hz")},   {"a", 3, ModTarget::arg("mix")},  {"a", 3, ModTarget::arg("Z")},
  };
  std::vector<std::unique_ptr<ModTap>> taps;
  for (const auto& k : keys) {
    ModScope scope(bank, k.scope);
    auto handle = k.target.kind == ModTarget::Kind::Output ? scope.register_node(k.node)
                                                           : scope.register_arg(k.node, k.target.name);
    taps.push_back(tap(ModTap::create(handle, std::make_unique<an::Constant>(0.25f))));
    taps.back()->get_mono();
  }
  ModScope unwritten(bank, "a");
  unwritten.register_node(0);  // never stored: stays out
  const auto readings = bank->snapshot();
  ASSERT_EQ(readings.size(), 6u);
  // The order is by scope text, then by node as a number (3 before 12, which text order would
  // reverse), then arguments before the output. Names compare by character code, so the capital Z
  // comes before mix.
  const std::vector<std::pair<std::string, std::string>> order = {
      {"a", "3:Z"}, {"a", "3:mix"}, {"a", "3:rate_hz"}, {"a", "3:out"}, {"a", "12:out"}, {"ab", "1:out"}};
  for (std::size_t i = 0; i < order.size(); ++i) {
    const auto& r = readings[i];
    const std::string target = r.target.kind == ModTarget::Kind::Output ? "out" : r.target.name;
    EXPECT_EQ(r.scope, order[i].first) << i;
    EXPECT_EQ(std::to_string(r.node_id) + ":" + target, order[i].second) << i;
    EXPECT_EQ(r.value, 0.25f);
  }
}

TEST(ModValues, SharedKeysClearAndClones) {
  Fixture f;
  auto a = f.scope.register_arg(4, "mix");
  auto b = f.scope.register_arg(4, "mix");
  EXPECT_EQ(a.cell, b.cell);
  auto voice1 = tap(ModTap::create(a, std::make_unique<an::Constant>(0.2f)));
  auto voice2 = tap(ModTap::create(b, std::make_unique<an::Constant>(0.7f)));
  voice1->get_mono();
  voice2->get_mono();
  EXPECT_EQ(voice1->cell()->value(), 0.7f) << "the last store wins";

  auto copy = voice1->clone();
  EXPECT_EQ(static_cast<ModTap&>(*copy).cell(), voice1->cell());
  // The original had already ticked when it was cloned, so the clone could be between two stores;
  // the reset makes its next tick store. It puts 0.2 over the 0.7 of voice2, where a meter cell
  // would keep the larger value.
  copy->reset();
  copy->get_mono();
  EXPECT_EQ(voice1->cell()->value(), 0.2f);

  f.bank->clear();
  EXPECT_TRUE(f.bank->snapshot().empty());
  // The shared cell holds 0.2 from the clone, so reading 0.7 afterwards proves a new store after
  // the clear.
  voice2->reset();
  voice2->get_mono();  // old taps still run into their unlisted cell
  EXPECT_EQ(voice2->cell()->value(), 0.7f);
  EXPECT_TRUE(f.bank->enabled());
}

TEST(ModValues, TapForwardsAndRefusesMissingParts) {
  Fixture f;
  EXPECT_FALSE(ModTap::create(f.scope.register_node(1), nullptr));
  // An empty handle has no cell to store into and is refused when the tap is made, not when it
  // runs.
  EXPECT_EQ(ModTap::create(ModHandle{}, std::make_unique<an::Pass>(1)).error().kind, ExecError::Kind::MissingCell);
  auto unit = tap(ModTap::normalised(f.scope.register_node(1), std::make_unique<an::Scale>(2.0f), 0.0f, 4.0f));
  EXPECT_EQ(unit->id(), ModTap::kId);
  EXPECT_EQ(unit->footprint(), sizeof(an::Scale) + sizeof(ModTap));
  an::Scale scale(2.0f);
  // As with a metered unit, the tap's id is hashed first and the inner unit is pinged from the
  // result.
  EXPECT_EQ(unit->ping(true, 3), scale.ping(true, an::hash_step(3, ModTap::kId)));
  // The tap returns the unit's own 1.5 * 2 = 3 and stores 3 / 4 = 0.75, so normalising affects the
  // cell and not the audio.
  EXPECT_EQ(unit->filter_mono(1.5f), 3.0f);
  EXPECT_EQ(unit->cell()->value(), 0.75f);
}

}  // namespace
}  // namespace kivel::dsp_exec
