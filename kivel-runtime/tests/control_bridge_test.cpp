#include "kivel/runtime/control_bridge.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "runtime_fixture.hpp"

namespace kivel::runtime {
namespace {

using namespace testing;

TEST(ControlBridge, EntriesOrderByNodeThenWireText) {
  KivelSpec s = one_node_spec(lowpass_graph(1000.0));
  s.graph.nodes.push_back(dsp_node("a", lowpass_graph(500.0)));
  // Two bindings reaching the same pair give one entry.
  s.controls.bindings = {
      binding("macro_10", {target("fx", wire_of("macro_10")), target("fx", wire_of("macro_100"))}),
      binding("macro_01", {target("fx", wire_of("macro_10")), target("a", wire_of("macro_10")),
                          target("ghost", wire_of("mix", 3))}),
  };
  auto bridge = build_control_bridge(s, 48000.0f);
  ASSERT_EQ(bridge->size(), 4u);
  EXPECT_EQ(bridge->index_of("a", wire_of("macro_10")), 0u);
  // "macro_100__t0" < "macro_10__t0": '0' sorts before '_'.
  EXPECT_EQ(bridge->index_of("fx", wire_of("macro_100")), 1u);
  EXPECT_EQ(bridge->index_of("fx", wire_of("macro_10")), 2u);
  EXPECT_EQ(bridge->index_of("ghost", wire_of("mix", 3)), 3u);
  EXPECT_EQ(bridge->index_of("fx", wire_of("mix", 3)), std::nullopt);
  EXPECT_EQ(bridge->index_of("nobody", wire_of("mix", 3)), std::nullopt);

  // The target written last before a tick wins.
  bridge->set_sample_rate(0.0f);
  bridge->set_target(2, 0.25f);
  bridge->set_target(2, 0.75f);
  bridge->tick();
  EXPECT_EQ(bridge->value(2), 0.75f);
}

TEST(ControlBridge, StartValuesFollowParamsThenArgumentThenEdgeDepth) {
  const SlotWire w = wire_of("macro_01");
  GraphBuilder edge;
  const auto lfo = edge.add("lfo", {{"rate_hz", 2.0}});
  const auto lp = edge.add("lowpass_hz", {{"cutoff_hz", 800.0}});
  edge.from_input(lp).out(lp);
  edge.g.connect_with_amount(Source::from(lfo), lp, "cutoff_hz", node_graph::ModAmount::new_bound(w.slot, 0, 0.4));

  // A rack body argument is found after the graph's own nodes.
  GraphBuilder rack;
  const auto body_lp = rack.add("lowpass_hz", {{"cutoff_hz", 321.0}});
  rack.from_input(body_lp).out(body_lp);
  NodeGraph racked = lowpass_graph(100.0);
  node_graph::Rack r;
  r.id = NodeId{50};
  r.body = rack.g;
  r.body.wire_arg(body_lp, "cutoff_hz", w.slot, 0);
  racked.racks.push_back(r);

  KivelSpec s;
  s.graph.nodes = {
      dsp_node("arg", lowpass_graph(1234.0, w)),
      dsp_node("params", lowpass_graph(1234.0, w)),
      dsp_node("text_param", lowpass_graph(777.0, w)),
      dsp_node("edge", edge.g),
      dsp_node("rack", racked),
      dsp_node("no_dsp", std::nullopt),
      dsp_node("unused", lowpass_graph(5.0)),
  };
  s.graph.nodes[1].params.insert("macro_01__t0", json::Value(0.25));
  s.graph.nodes[2].params.insert("macro_01__t0", json::Value("0.5"));
  std::vector<spec::ParamTarget> targets;
  for (const char* id : {"arg", "params", "text_param", "edge", "rack", "no_dsp", "unused", "missing"}) {
    targets.push_back(target(id, w));
  }
  s.controls.bindings = {binding("macro_01", targets)};
  auto bridge = build_control_bridge(s, 48000.0f);
  const std::pair<const char*, float> expected[] = {
      {"arg", 1234.0f}, {"params", 0.25f}, {"text_param", 777.0f}, {"edge", 0.4f},
      {"rack", 321.0f}, {"no_dsp", 0.0f},  {"unused", 0.0f},       {"missing", 0.0f},
  };
  for (const auto& [id, v] : expected) {
    const auto i = bridge->index_of(id, w);
    ASSERT_TRUE(i.has_value()) << id;
    EXPECT_FLOAT_EQ(bridge->value(*i), v) << id;
    EXPECT_FLOAT_EQ(bridge->target(*i), v) << id;
  }
}

TEST(ControlBridge, SmoothsWithATenMillisecondPole) {
  EXPECT_NEAR(bridge_coefficient(48000.0f), 0.0020812f, 1e-7f);
  EXPECT_NEAR(bridge_coefficient(44100.0f), 0.0022650f, 1e-7f);
  EXPECT_EQ(bridge_coefficient(0.0f), 1.0f);
  EXPECT_EQ(bridge_coefficient(std::nanf("")), 1.0f);

  KivelSpec s = one_node_spec(lowpass_graph(0.0, wire_of("macro_01")));
  s.graph.nodes[1].params.insert("macro_01__t0", json::Value(0.0));
  s.controls.bindings = {binding("macro_01", {target("fx", wire_of("macro_01"))})};
  auto bridge = build_control_bridge(s, 48000.0f);
  bridge->set_target(0, 1.0f);
  for (int i = 0; i < 480; ++i) bridge->tick();
  EXPECT_NEAR(bridge->value(0), 0.632f, 0.001f);

  bridge->set_target(0, 0.3f);
  bridge->settle();
  EXPECT_EQ(bridge->value(0), 0.3f);

  KivelSpec none;
  auto empty = build_control_bridge(none, 48000.0f);
  EXPECT_EQ(empty->size(), 0u);
  empty->tick();
  EXPECT_EQ(empty->value(0), 0.0f);
}

TEST(ControlBridge, ATargetThatIsNotFiniteBecomesTheArgumentsDefault) {
  const SlotWire w = wire_of("macro_01");
  GraphBuilder b;
  const auto dw = b.add("drywet", {{"wet", 0.7}});
  b.from_input(dw).out(dw);
  b.g.wire_arg(dw, "wet", w.slot, w.target);
  KivelSpec s;
  s.graph.nodes = {dsp_node("wet", b.g), dsp_node("cutoff", lowpass_graph(1234.0, w))};
  s.controls.bindings = {binding("macro_01", {target("wet", w), target("cutoff", w)})};
  auto bridge = build_control_bridge(s, 0.0f);  // a coefficient of 1: one tick reaches the target
  const auto wet = *bridge->index_of("wet", w);
  const auto cutoff = *bridge->index_of("cutoff", w);
  EXPECT_EQ(bridge->value(wet), 0.7f);
  for (float bad : {std::nanf(""), INFINITY, -INFINITY}) {
    bridge->set_target(wet, 0.4f);
    bridge->set_target(cutoff, 500.0f);
    bridge->tick();
    bridge->set_target(wet, bad);
    bridge->set_target(cutoff, bad);
    bridge->tick();
    EXPECT_EQ(bridge->value(wet), 0.0f) << bad;         // drywet's catalogue default
    EXPECT_EQ(bridge->value(cutoff), 1234.0f) << bad;  // no default: the value the spec holds
  }
}

// A glide run: each given entry moves on a straight line from `now` to `end`, the others hold,
// and every entry holds its end once the run is over. At 1 Hz the pole passes the target
// straight through, so values show the line itself.
TEST(ControlBridge, GlidesInStraightLinesBetweenControlPoints) {
  KivelSpec s = one_node_spec(lowpass_graph(1000.0, wire_of("macro_01")));
  s.graph.nodes.push_back(dsp_node("a", lowpass_graph(500.0, wire_of("macro_02"))));
  s.graph.nodes.push_back(dsp_node("b", lowpass_graph(700.0, wire_of("macro_03"))));
  s.controls.bindings = {binding("macro_01", {target("fx", wire_of("macro_01"))}),
                         binding("macro_02", {target("a", wire_of("macro_02"))}),
                         binding("macro_03", {target("b", wire_of("macro_03"))})};
  auto bridge = build_control_bridge(s, 1.0f);
  ASSERT_EQ(bridge->size(), 3u);
  const std::size_t a = *bridge->index_of("a", wire_of("macro_02"));
  const std::size_t b = *bridge->index_of("b", wire_of("macro_03"));
  const std::size_t fx = *bridge->index_of("fx", wire_of("macro_01"));
  EXPECT_EQ(bridge->glide_left(), 0u);
  bridge->begin_glide(8);
  bridge->glide(a, 100.0f, 180.0f);
  bridge->glide(b, 50.0f, 50.0f);
  EXPECT_EQ(bridge->target(a), 180.0f);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(bridge->glide_left(), static_cast<std::uint32_t>(8 - k));
    bridge->tick();
    EXPECT_FLOAT_EQ(bridge->value(a), 100.0f + 10.0f * static_cast<float>(k)) << k;
    EXPECT_EQ(bridge->value(b), 50.0f);
    EXPECT_EQ(bridge->value(fx), 1000.0f);
  }
  for (int k = 0; k < 3; ++k) {
    bridge->tick();
    EXPECT_EQ(bridge->value(a), 180.0f);
  }
  EXPECT_EQ(bridge->glide_left(), 0u);

  // A run begun in the middle of another starts each entry where its line stood; glide
  // there aims the rest of the run, and a set_target takes its entry off its line.
  bridge->begin_glide(4);
  bridge->glide(a, 180.0f, 100.0f);
  bridge->glide(b, 0.0f, 40.0f);
  bridge->tick();
  bridge->tick();
  bridge->begin_glide(4);
  bridge->tick();
  EXPECT_FLOAT_EQ(bridge->value(a), 140.0f);
  EXPECT_FLOAT_EQ(bridge->value(b), 20.0f);
  bridge->glide(a, 140.0f, 200.0f);  // three ticks left: 20 a tick
  bridge->tick();
  EXPECT_FLOAT_EQ(bridge->value(a), 140.0f);
  bridge->set_target(b, 7.0f);
  bridge->tick();
  EXPECT_FLOAT_EQ(bridge->value(a), 160.0f);
  EXPECT_EQ(bridge->value(b), 7.0f);
  bridge->tick();
  bridge->tick();
  EXPECT_EQ(bridge->value(a), 200.0f);
  EXPECT_EQ(bridge->value(b), 7.0f);

  // Non-finite ends take the fallback; outside a run glide sets its end; settle ends a run.
  for (float bad : {std::nanf(""), INFINITY}) {
    bridge->begin_glide(4);
    bridge->glide(fx, bad, 2000.0f);
    bridge->tick();
    EXPECT_EQ(bridge->value(fx), 1000.0f) << bad;
    bridge->begin_glide(4);
    bridge->glide(fx, 2000.0f, bad);
    for (int k = 0; k < 5; ++k) bridge->tick();
    EXPECT_EQ(bridge->value(fx), 1000.0f) << bad;
  }
  bridge->glide(a, 1.0f, 5.0f);
  bridge->tick();
  EXPECT_EQ(bridge->value(a), 5.0f);
  bridge->begin_glide(4);
  bridge->glide(a, 10.0f, 50.0f);
  bridge->settle();
  EXPECT_EQ(bridge->glide_left(), 0u);
  EXPECT_EQ(bridge->value(a), 50.0f);
  bridge->tick();
  EXPECT_EQ(bridge->value(a), 50.0f);

  // A line whose start lies beyond the float range steps at the run's end instead.
  bridge->begin_glide(64);
  for (int k = 0; k < 63; ++k) bridge->tick();
  bridge->glide(a, -1e37f, 1e37f);
  bridge->tick();
  EXPECT_EQ(bridge->value(a), -1e37f);
  bridge->tick();
  EXPECT_EQ(bridge->value(a), 1e37f);
}

// Within a run the bridge works its one-pole out several ticks ahead, eight entries to a lane
// group: tick by tick every value is the one-pole of one tick at a time, through a target set
// in the middle of a run, a rate changed in the middle, a run begun in the middle of another,
// the run's end, and the rest that follows (which a new rate and a new target end). 45 entries:
// groups of 32 and of 8, and five left over.
TEST(ControlBridge, TicksWorkedOutAheadGiveTheNumbersOfOneTickAtATime) {
  constexpr std::size_t kEntries = 45;
  std::vector<ControlBridge::Entry> entries;
  for (std::size_t i = 0; i < kEntries; ++i)
    entries.push_back({fmt::format("n{}", 100 + i), wire_of("macro_01"), 10.0f * static_cast<float>(i), 0.0f});
  ControlBridge bridge(entries, 48000.0f);
  std::vector<float> value(kEntries), from(kEntries), slope(kEntries), end(kEntries);
  for (std::size_t i = 0; i < kEntries; ++i) value[i] = bridge.value(i);
  float c = bridge.coefficient();
  std::uint32_t step = 0;
  bool gliding = false;
  // The one-pole of one tick, toward each entry's line or, outside a run, its end.
  const auto tick = [&] {
    bridge.tick();
    for (std::size_t i = 0; i < kEntries; ++i) {
      const float target = gliding ? from[i] + slope[i] * static_cast<float>(step) : end[i];
      value[i] = (target - value[i]) * c + value[i];
      ASSERT_EQ(bridge.value(i), value[i]) << "entry " << i << " at step " << step;
    }
    if (gliding && ++step == 64) gliding = false;
  };
  const auto run = [&](float scale) {
    bridge.begin_glide(64);
    for (std::size_t i = 0; i < kEntries; ++i) {
      const float now = gliding ? from[i] + slope[i] * static_cast<float>(step) : end[i];
      end[i] = scale * static_cast<float>(i % 7 + 1);
      bridge.glide(i, now, end[i]);
      from[i] = now;
      slope[i] = (end[i] - now) / 64.0f;
    }
    gliding = true;
    step = 0;
  };
  for (std::size_t i = 0; i < kEntries; ++i) end[i] = value[i];
  run(100.0f);
  for (int k = 0; k < 20; ++k) tick();
  bridge.set_target(3, 7.0f);
  from[3] = end[3] = 7.0f;
  slope[3] = 0.0f;
  for (int k = 0; k < 10; ++k) tick();
  bridge.set_sample_rate(8000.0f);
  c = bridge.coefficient();
  for (int k = 0; k < 11; ++k) tick();
  run(-3.0f);
  for (int k = 0; k < 64 + 2000; ++k) tick();
  bridge.set_sample_rate(1.0f);
  c = bridge.coefficient();
  tick();
  bridge.set_target(9, 0.5f);
  end[9] = 0.5f;
  bridge.set_sample_rate(48000.0f);
  c = bridge.coefficient();
  for (int k = 0; k < 10; ++k) tick();
}

// The host's initialize sets the rate of a bridge that the audio thread may be ticking.
TEST(ControlBridge, TheRateChangesWhileAnotherThreadTicks) {
  KivelSpec s = one_node_spec(lowpass_graph(0.0, wire_of("macro_01")));
  s.controls.bindings = {binding("macro_01", {target("fx", wire_of("macro_01"))})};
  auto bridge = build_control_bridge(s, 48000.0f);
  bridge->set_target(0, 1.0f);
  std::atomic<bool> stop{false};
  std::thread audio([&] {
    while (!stop.load(std::memory_order_relaxed)) bridge->tick();
  });
  for (int i = 0; i < 1000; ++i) bridge->set_sample_rate(i % 2 == 0 ? 44100.0f : 96000.0f);
  bridge->set_sample_rate(1.0f);
  stop = true;
  audio.join();
  // At 1 Hz the pole reaches its target in one tick.
  EXPECT_EQ(bridge->coefficient(), bridge_coefficient(1.0f));
  bridge->tick();
  EXPECT_FLOAT_EQ(bridge->value(0), 1.0f);
}

}  // namespace
}  // namespace kivel::runtime
