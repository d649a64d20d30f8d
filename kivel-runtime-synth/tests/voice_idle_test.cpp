// Idle skipping with a master insert: a bank passes over a silent block only once its insert is at
// rest (its whole state where a sample of +0 leaves it, whatever its controls do), so a render
// with skipped blocks is the render without them, bit for bit, through the tails the insert
// keeps after the voices end: a long delay, a reverb, a reverb heard only once a control raises
// its mix, a limiter whose gain still recovers.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kivel/test_support/same_bits.hpp"
#include "synth_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace testing;

constexpr std::size_t kBlock = 256;

struct Played {
  std::vector<float> left, right;
  std::size_t skipped = 0;
  std::optional<std::size_t> first_skip;
};

// What happens at a block: a note (released `hold` blocks later), or a bridge entry glides to
// a value.
struct Event {
  std::size_t block = 0;
  std::optional<std::uint8_t> note;
  std::size_t hold = 20;
  std::optional<std::size_t> entry;
  float value = 0.0f;
  static Event note_at(std::size_t block, std::uint8_t key, std::size_t hold = 20) { return {block, key, hold, {}, 0.0f}; }
  static Event glide_at(std::size_t block, std::size_t entry, float value) { return {block, {}, 0, entry, value}; }
};

// `blocks` blocks of the spec, with the bank skipping what it may (or nothing); the bridge
// glides as the plug-in's control ticks make it, one tick a frame.
Played play(const KivelSpec& s, std::size_t blocks, const std::vector<Event>& events, bool may_skip) {
  Played out;
  EngineContext ctx;
  ctx.sample_rate = 48000.0f;
  const auto bridge = runtime::build_control_bridge(s, ctx.sample_rate);
  auto compiled = VoiceBank::compile(s, ctx, bridge, EngineShared::create());
  EXPECT_TRUE(compiled) << compiled.error().message();
  if (!compiled) return out;
  VoiceBank& bank = **compiled;
  struct Ticks {
    runtime::ControlBridge& bridge;
    void operator()() const { bridge.tick(); }
    void operator()(std::size_t n) const {
      for (std::size_t i = 0; i < n; ++i) bridge.tick();
    }
  } ticks{*bridge};
  const auto tick = TickFn::of_repeating(ticks);
  std::vector<float> l(kBlock), r(kBlock);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (const Event& e : events) {
      if (e.note && b == e.block) bank.note_on(*e.note, 0.9f);
      if (e.note && b == e.block + e.hold) bank.note_off(*e.note);
      if (e.entry && b == e.block) bridge->set_target(*e.entry, e.value);
    }
    if (may_skip && bank.skip_silent(nullptr, nullptr, kBlock)) {
      tick.repeat(kBlock);
      std::fill(l.begin(), l.end(), 0.0f);
      std::fill(r.begin(), r.end(), 0.0f);
      if (!out.first_skip) out.first_skip = b;
      ++out.skipped;
    } else {
      bank.process_stereo_ticked(nullptr, nullptr, l.data(), r.data(), kBlock, tick);
    }
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
  return out;
}

using kivel::test_support::same_bits;

// The block after the last one that holds a sample other than +0.
std::size_t silent_from(const Played& p) {
  std::size_t last = 0;
  for (std::size_t i = 0; i < p.left.size(); ++i) {
    if (std::bit_cast<std::uint32_t>(p.left[i]) != 0u || std::bit_cast<std::uint32_t>(p.right[i]) != 0u) last = i / kBlock + 1;
  }
  return last;
}

KivelSpec with_master(NodeGraph master) {
  KivelSpec s = synth_spec(tone_voice(0.001, 0.05, 1.0, 0.05), poly(4));
  s.graph.nodes.push_back(fx_node("master", std::move(master)));
  return s;
}

// input -> `op` (args) -> output, one argument optionally wired to macro_01 over [0, 1].
KivelSpec one_op_master(std::string_view op, std::map<std::string, double> args, std::optional<std::string> wired = {}) {
  GraphBuilder b;
  const NodeId n = b.add(op, std::move(args));
  b.from_input(n).out(n);
  if (wired) b.g.wire_arg(n, *wired, slot("macro_01"), 0);
  KivelSpec s = with_master(std::move(b.g));
  if (wired) s.controls.bindings = {binding("macro_01", {target("master", wire_of("macro_01"), 0.0, 1.0)})};
  return s;
}

// A loud input held down by the limiter, whose gain then takes seconds to recover.
KivelSpec limited_master() {
  GraphBuilder b;
  const NodeId gain = b.add("gain_db", {{"gain_db", 30.0}});
  const NodeId lim = b.add("limiter", {{"attack_s", 0.001}, {"release_s", 4.0}});
  b.from_input(gain).audio(gain, lim).out(lim);
  return with_master(std::move(b.g));
}

TEST(VoiceIdle, InsertTailsEndBeforeTheFirstSkipAndRenderTheSameWithSkips) {
  struct Case {
    const char* what;
    KivelSpec spec;
    // Long enough for the first skip, when the sound comes to rest.
    std::size_t blocks;
    std::vector<Event> more;
    bool rests;
  };
  const Case cases[] = {
      // Silent at its output for 2 s after the voices end, then the echo.
      {"a 2 s delay", one_op_master("delay", {{"time_s", 2.0}}), 1800, {}, true},
      // Under flushed denormals its lowpass settles at a fixed point just above zero.
      {"a reverb of T60 0.8 s", one_op_master("reverb", {{"room_size", 20.0}, {"time_s", 0.8}, {"damping", 0.5}, {"mix", 1.0}}),
       3400, {}, true},
      // Silent behind a mix of 0 until the control raises it while the tail rings. The fixed
      // point its reverb settles at is heard through the control: it never rests.
      {"a reverb behind a wet mix of 0",
       one_op_master("reverb", {{"room_size", 20.0}, {"time_s", 0.8}, {"damping", 0.5}, {"mix", 0.0}}, "mix"), 3400,
       {Event::glide_at(120, 0, 1.0f)}, false},
      // Silent at its output once its window drains, while the gain recovers for many seconds; a
      // note comes meanwhile, after the DC blocker has settled.
      {"a limiter whose gain recovers", limited_master(), 4400, {Event::note_at(1000, 64, 10)}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Event> events = c.more;
    events.push_back(Event::note_at(0, 60));
    // The second note comes after a run of skips, the control (where there is one) moved
    // halfway through the run; with no skip, at the end of the first render.
    const Played first = play(c.spec, c.blocks, events, true);
    EXPECT_EQ(first.first_skip.has_value(), c.rests);
    const std::size_t again = first.first_skip.value_or(c.blocks) + 24;
    events.push_back(Event::note_at(again, 67));
    events.push_back(Event::glide_at(again - 12, 0, 0.3f));
    const Played with = play(c.spec, again + 520, events, true);
    const Played without = play(c.spec, again + 520, events, false);
    EXPECT_TRUE(same_bits(with.left, without.left));
    EXPECT_TRUE(same_bits(with.right, without.right));
    EXPECT_GT(peak(with.left, again * kBlock), 1e-3f);
    if (!c.rests) continue;
    EXPECT_GT(with.skipped, 20u);
    // Nothing was skipped while the insert still sounded (or, in the limiter's gain, kept what
    // it would sound), and the tail outlasted the voices by far.
    EXPECT_GE(*with.first_skip, silent_from(play(c.spec, *with.first_skip, events, false)));
    EXPECT_GT(*with.first_skip, 300u);
  }
}

}  // namespace
}  // namespace kivel::runtime_synth
