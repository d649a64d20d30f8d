#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>
#include <string>

#include "kivel/audio_node/shared.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/node_graph/compile.hpp"

namespace kivel::node_graph {
namespace {

using dsp_compile::BindingEnv;

NodeId add(NodeGraph& g, std::string_view op, std::map<std::string, double> args = {}) {
  auto id = g.add_node(op, args, {});
  EXPECT_TRUE(id.has_value());
  return id.value_or(NodeId{});
}

void mod(NodeGraph& g, NodeId from, NodeId to, std::string param, double depth) {
  g.connect_with_amount(Source::from(from), to, param, ModAmount::new_clamped(depth));
}

float first_sample(const UnitPtr& unit) {
  unit->set_sample_rate(44100.0);
  unit->allocate();
  std::array<float, 2> in{}, out{};
  unit->tick(std::span<const float>(in.data(), unit->inputs()), std::span<float>(out.data(), unit->outputs()));
  return out[0];
}

TEST(CompileModulation, ScaledTermsAddToTheBaseAndClampOnce) {
  // dc value range -10..10 (span 20): 1 + 0.5 x 0.1 x 20 + 0.5 x 0.1 x 20 = 3.
  NodeGraph g;
  const NodeId a = add(g, "dc", {{"value", 0.5}});
  const NodeId b = add(g, "dc", {{"value", 0.5}});
  const NodeId target = add(g, "dc", {{"value", 1.0}});
  mod(g, a, target, "value", 0.1);
  mod(g, b, target, "value", 0.1);
  BindingEnv env;
  auto unit = build_node_unit(g, target, env, false, {});
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_NEAR(first_sample(*unit), 3.0f, 1e-5f);

  // Depth 1 from 10 would reach 201: clamped to the range maximum.
  NodeGraph big;
  const NodeId ten = add(big, "dc", {{"value", 10.0}});
  const NodeId t2 = add(big, "dc", {{"value", 1.0}});
  mod(big, ten, t2, "value", 1.0);
  auto clamped = build_node_unit(big, t2, env, false, {});
  ASSERT_TRUE(clamped);
  EXPECT_FLOAT_EQ(first_sample(*clamped), 10.0f);
}

TEST(CompileModulation, BaseFollowsAWiredSettingAndNanDepthAddsNothing) {
  // The node's own value wired to a slot holding 2: base 2 + 0.5 x 0.1 x 20 = 3; unresolved, the
  // stored number is the base.
  NodeGraph g;
  const NodeId src = add(g, "dc", {{"value", 0.5}});
  const NodeId target = add(g, "dc", {{"value", 1.0}});
  mod(g, src, target, "value", 0.1);
  const auto slot = *wire::HostSlot::from_index(0);
  ASSERT_TRUE(g.wire_arg(target, "value", slot, 0).has_value());
  BindingEnv env;
  auto stored = build_node_unit(g, target, env, false, {});
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_NEAR(first_sample(*stored), 1.0f + 1.0f, 1e-5f);
  env.insert_slot(wire::SlotWire{slot, 0}.to_wire_string(), audio_node::SharedValue(2.0f));
  auto live = build_node_unit(g, target, env, false, {});
  ASSERT_TRUE(live) << live.error().message();
  EXPECT_NEAR(first_sample(*live), 3.0f, 1e-5f);

  NodeGraph nan_depth;
  const NodeId s2 = add(nan_depth, "dc", {{"value", 0.5}});
  const NodeId t2 = add(nan_depth, "dc", {{"value", 1.0}});
  nan_depth.connect_with_amount(Source::from(s2), t2, "value", ModAmount::fixed_raw(std::nan("")));
  auto unit = build_node_unit(nan_depth, t2, env, false, {});
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_FLOAT_EQ(first_sample(*unit), 1.0f);
}

TEST(CompileModulation, NotePitchIsRawAndUnclamped) {
  NodeGraph g;
  const NodeId note = add(g, "note_hz");
  const NodeId target = add(g, "dc", {{"value", 1.0}});
  mod(g, note, target, "value", 0.5);
  BindingEnv env;
  env.set_voice_values(audio_node::SharedValue(440.0f), audio_node::SharedValue(0.0f), audio_node::SharedValue(1.0f));
  auto unit = build_node_unit(g, target, env, false, {});
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_FLOAT_EQ(first_sample(*unit), 440.0f);
}

TEST(CompileModulation, WiredAmountFollowsItsSlotOrFallsBackToTheDepth) {
  NodeGraph g;
  const NodeId src = add(g, "dc", {{"value", 1.0}});
  const NodeId target = add(g, "dc", {{"value", 0.0}});
  const auto slot = *wire::HostSlot::from_index(0);
  g.connect_with_amount(Source::from(src), target, "value", ModAmount::new_bound(slot, 0, 0.25));
  BindingEnv env;
  auto fallback = build_node_unit(g, target, env, false, {});
  ASSERT_TRUE(fallback);
  EXPECT_FLOAT_EQ(first_sample(*fallback), 0.25f * 20.0f);

  audio_node::SharedValue depth(0.1f);
  env.insert_slot(wire::SlotWire{slot, 0}.to_wire_string(), depth);
  auto live = build_node_unit(g, target, env, false, {});
  ASSERT_TRUE(live);
  EXPECT_NEAR(first_sample(*live), 2.0f, 1e-5f);
}

// A depth read from its cell is a fixed depth's: held to -1..1, a non-finite value read as 0,
// whoever wrote the cell.
TEST(CompileModulation, DepthCellsReadAsFixedDepths) {
  // dc 0.25 into dc value (-10..10, span 20) over a base of 0: 0.25 x depth x 20.
  NodeGraph g;
  const NodeId src = add(g, "dc", {{"value", 0.25}});
  const NodeId target = add(g, "dc", {{"value", 0.0}});
  const auto slot = *wire::HostSlot::from_index(0);
  g.connect_with_amount(Source::from(src), target, "value", ModAmount::new_bound(slot, 0, 0.5));
  audio_node::SharedValue depth;
  BindingEnv env;
  env.insert_slot(wire::SlotWire{slot, 0}.to_wire_string(), depth);
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float cell;
    float value;
  } cases[] = {{0.5f, 2.5f}, {5.0f, 5.0f}, {-5.0f, -5.0f}, {std::nanf(""), 0.0f}, {inf, 0.0f}, {-inf, 0.0f}};
  for (const auto& c : cases) {
    depth.set(c.cell);
    auto unit = build_node_unit(g, target, env, false, {});
    ASSERT_TRUE(unit) << unit.error().message();
    EXPECT_FLOAT_EQ(first_sample(*unit), c.value) << c.cell;
  }
}

// An LFO on a gain through a depth cell that holds NaN: the render is finite and the same as at
// depth 0.
TEST(CompileModulation, ANanDepthCellRendersAsDepthZero) {
  NodeGraph g;
  const NodeId lfo = add(g, "lfo", {{"rate_hz", 3.0}});
  const NodeId vca = add(g, "vca", {{"gain", 0.5}});
  g.connect(Source::graph_input(), vca, Inlet::audio());
  const auto slot = *wire::HostSlot::from_index(0);
  g.connect_with_amount(Source::from(lfo), vca, "gain", ModAmount::new_bound(slot, 0, 0.5));
  g.output = vca;
  const auto render = [&](float cell) {
    BindingEnv env;
    env.insert_slot(wire::SlotWire{slot, 0}.to_wire_string(), audio_node::SharedValue(cell));
    auto unit = compile_graph(g, env, {});
    EXPECT_TRUE(unit) << unit.error().message();
    std::vector<float> out;
    if (!unit) return out;
    (*unit)->set_sample_rate(48000.0);
    (*unit)->allocate();
    for (int i = 0; i < 24000; ++i) {
      const float in = static_cast<float>(std::sin(2.0 * M_PI * 440.0 * i / 48000.0));
      float y = 0.0f;
      (*unit)->tick(std::span<const float>(&in, 1), std::span<float>(&y, 1));
      out.push_back(y);
    }
    return out;
  };
  const std::vector<float> nan_depth = render(std::nanf(""));
  ASSERT_EQ(nan_depth.size(), 24000u);
  EXPECT_EQ(std::count_if(nan_depth.begin(), nan_depth.end(), [](float v) { return !std::isfinite(v); }), 0);
  const float peak = std::abs(*std::max_element(nan_depth.begin(), nan_depth.end(),
                                                [](float a, float b) { return std::abs(a) < std::abs(b); }));
  EXPECT_GT(peak, 0.1f);
  EXPECT_EQ(nan_depth, render(0.0f));
}

TEST(CompileModulation, RefusalsAreModulatorErrors) {
  BindingEnv env;
  NodeGraph raw;
  const NodeId lp = add(raw, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  raw.connect_with_amount(Source::graph_input(), lp, "cutoff_hz", ModAmount::new_clamped(0.5));
  auto r = build_node_unit(raw, lp, env, false, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "modulator: node n" + std::to_string(lp.value) +
                "'s param cutoff_hz is wired to the raw graph input \u2014 wire it through a generator/follower node "
                "instead");

  auto missing = build_node_unit(raw, NodeId{999}, env, false, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "modulator: node n999 has no catalog op");
}

TEST(CompileModulation, CyclesAndDeepNestingStopWithAnError) {
  BindingEnv env;
  NodeGraph cyc;
  const NodeId a = add(cyc, "dc", {{"value", 0.1}});
  const NodeId b = add(cyc, "dc", {{"value", 0.1}});
  mod(cyc, a, b, "value", 0.5);
  mod(cyc, b, a, "value", 0.5);
  auto r = build_node_unit(cyc, a, env, false, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GraphCompileError::Kind::Modulator);

  NodeGraph deep;
  NodeId prev = add(deep, "dc", {{"value", 0.0}});
  for (int i = 0; i < 200; ++i) {
    const NodeId next = add(deep, "dc", {{"value", 0.0}});
    mod(deep, prev, next, "value", 0.1);
    prev = next;
  }
  auto d = build_node_unit(deep, prev, env, false, {});
  ASSERT_FALSE(d);
  EXPECT_NE(d.error().message().find("deeper than"), std::string::npos) << d.error().message();
}

TEST(CompileModulation, SharedSourceFeedsSeveralParameters) {
  // One dc source into both arguments of a lowpass: compiled once, each parameter gets its copy.
  NodeGraph g;
  const NodeId src = add(g, "dc", {{"value", 0.5}});
  const NodeId lp = add(g, "lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}});
  g.connect(Source::graph_input(), lp, Inlet::audio());
  mod(g, src, lp, "cutoff_hz", 0.1);
  mod(g, src, lp, "q", 0.1);
  g.output = lp;
  BindingEnv env;
  auto unit = compile_graph(g, env, {});
  ASSERT_TRUE(unit) << unit.error().message();
}

TEST(CompileModulation, LiveValuesAreTappedNormalised) {
  // dc 0.5 at depth 0.5 over a base of 0 on dc value (-10..10): 5, normalised to 0.75.
  NodeGraph g;
  const NodeId src = add(g, "dc", {{"value", 0.5}});
  const NodeId target = add(g, "dc", {{"value", 0.0}});
  mod(g, src, target, "value", 0.5);
  auto bank = std::make_shared<dsp_exec::ModValueBank>();
  bank->set_enabled(true);
  CompileScope scope;
  scope.live = dsp_exec::ModScope(bank, "fx");
  BindingEnv env;
  auto unit = build_node_unit(g, target, env, false, scope);
  ASSERT_TRUE(unit) << unit.error().message();
  EXPECT_FLOAT_EQ(first_sample(*unit), 5.0f);
  bool found = false;
  for (const auto& r : bank->snapshot()) {
    if (r.node_id == target.value && r.target == dsp_exec::ModTarget::arg("value")) {
      found = true;
      EXPECT_FLOAT_EQ(r.value, 0.75f);
    }
  }
  EXPECT_TRUE(found);
}

TEST(CompileModulation, AudioRateGainIsOversampled) {
  for (bool audio : {true, false}) {
    NodeGraph g;
    const NodeId src = audio ? add(g, "noise") : add(g, "dc", {{"value", 0.5}});
    const NodeId vca = add(g, "vca", {{"gain", 0.5}});
    mod(g, src, vca, "gain", 0.5);
    EXPECT_EQ(needs_am_oversampling(g, vca), audio);
    CompileScope scope;
    scope.oversample = 2;
    BindingEnv env;
    auto unit = build_node_unit(g, vca, env, false, scope);
    ASSERT_TRUE(unit) << unit.error().message();
    EXPECT_EQ(dynamic_cast<dsp_compile::HalfbandOversampler*>(unit->get()) != nullptr, audio);
  }
}

TEST(CompileGraphErrors, FeedbackProblemsAreReportedAsUnsupportedFeedback) {
  // The output sits on the loop's head, not its tail.
  NodeGraph g;
  const NodeId a = add(g, "scale", {{"factor", 0.5}});
  const NodeId b = add(g, "lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 0.7}});
  const NodeId c = add(g, "scale", {{"factor", 0.5}});
  g.connect(Source::graph_input(), a, Inlet::audio());
  g.connect(Source::from(a), b, Inlet::audio());
  g.connect(Source::from(b), c, Inlet::audio());
  g.connect(Source::from(c), a, Inlet::audio());
  g.output = b;
  BindingEnv env;
  auto r = compile_graph(g, env, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GraphCompileError::Kind::UnsupportedFeedback) << r.error().message();
  EXPECT_TRUE(r.error().message().starts_with("unsupported feedback: ")) << r.error().message();
}

}  // namespace
}  // namespace kivel::node_graph
