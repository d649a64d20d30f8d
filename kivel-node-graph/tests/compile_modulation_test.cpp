#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kivel/audio_node/shared.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/json/parse.hpp"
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

// One second of a node's own unit at 44.1 kHz, its audio input fed `input` (then silence).
std::vector<float> render_node(const NodeGraph& g, NodeId id, const std::vector<float>& input) {
  BindingEnv env;
  auto unit = build_node_unit(g, id, env, false, {});
  EXPECT_TRUE(unit) << unit.error().message();
  if (!unit) return {};
  auto& u = **unit;
  u.set_sample_rate(44100.0);
  u.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(u.inputs(), 1)), out(std::max<std::size_t>(u.outputs(), 1));
  std::vector<float> y;
  for (std::size_t start = 0; start < 44100; start += audio_node::kMaxBlock) {
    for (std::size_t c = 0; c < u.inputs(); ++c)
      for (std::size_t i = 0; i < audio_node::kMaxBlock; ++i)
        in.channel(c)[i] = start + i < input.size() ? input[start + i] : 0.0f;
    u.process(audio_node::kMaxBlock, in.ref(), out.mut());
    y.insert(y.end(), out.channel(0), out.channel(0) + audio_node::kMaxBlock);
  }
  return y;
}

float worst_difference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size() || a.empty()) return std::numeric_limits<float>::infinity();
  float worst = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

// Upward zero crossings, interpolated, over the second half of the render.
double pitch_hz(const std::vector<float>& y) {
  std::vector<double> at;
  for (std::size_t i = y.size() / 2; i + 1 < y.size(); ++i)
    if (y[i] <= 0.0f && y[i + 1] > 0.0f) at.push_back(double(i) + double(y[i]) / double(y[i] - y[i + 1]));
  return at.size() < 2 ? 0.0 : 44100.0 * double(at.size() - 1) / (at.back() - at.front());
}

// The share of the samples above the render's mean: a pulse's duty cycle.
double duty(const std::vector<float>& y) {
  double mean = 0.0;
  for (float v : y) mean += v;
  mean /= double(y.size());
  return double(std::count_if(y.begin(), y.end(), [&](float v) { return v > mean; })) / double(y.size());
}

// The level of the second half against that of the sine fed in (amplitude 0.5): a filter's gain.
double gain(const std::vector<float>& y) {
  double e = 0.0;
  for (std::size_t i = y.size() / 2; i < y.size(); ++i) e += double(y[i]) * y[i];
  return std::sqrt(e / double(y.size() - y.size() / 2)) / (0.5 / std::sqrt(2.0));
}

double arrival_s(const std::vector<float>& y) {
  const auto loudest =
      std::max_element(y.begin(), y.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  return double(loudest - y.begin()) / 44100.0;
}

// A route rides on what the node plays without it: the argument's stored number, else its
// catalogue default, else (an argument that has none) its minimum. A route of depth 0 then
// changes nothing, and a depth d moves the argument by d x its range from there.
TEST(CompileModulation, ARouteRidesOnWhatTheUnsetArgumentPlays) {
  struct Case {
    const char* op;
    std::map<std::string, double> args;  // the others, stored
    const char* source;                   // the oscillator's source, or empty
    const char* arg;                      // stored nowhere
    const std::vector<float>* input;
    bool has_default;
    double base;  // what it plays unset: the default, or the minimum when it has none
    double span;
    double (*measure)(const std::vector<float>&);  // or none
    double measured_at_depth;                      // the measure with d = 0.1 from a dc of 1
    double tolerance;                              // of the measure
  };
  // Noise led by a lone full-scale sample, whose arrival a delay shows; and a sine at 2018 Hz,
  // where a lowpass of that cutoff and q 0.7 passes 0.7 of it.
  std::vector<float> noise(44100), sine(44100);
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < noise.size(); ++i) {
    x = x * 1664525u + 1013904223u;
    noise[i] = i == 0 ? 1.0f : float(x >> 8) / float(1u << 24) - 0.5f;
    sine[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * 2018.0 * double(i) / 44100.0));
  }
  const Case cases[] = {
      {"oscillator", {{"freq_hz", 440.0}}, "sine", "detune", &noise, true, 0.0, 200.0, pitch_hz,
       440.0 * std::exp2(20.0 / 1200.0), 0.5},
      {"oscillator", {{"freq_hz", 441.0}}, "pulse", "width", &noise, true, 0.5, 0.98, duty, 0.5 + 0.098, 0.02},
      {"lowpass_hz", {{"q", 0.7}}, "", "cutoff_hz", &sine, false, 20.0, 19980.0, gain, 0.7, 0.05},
      {"delay", {}, "", "time_s", &noise, false, 0.0, 2.0, arrival_s, 0.2, 1e-4},
  };
  for (const Case& c : cases) {
    const auto node = [&](NodeGraph& g, std::optional<double> value) {
      std::map<std::string, json::Value> structs;
      if (*c.source) structs["source"] =
            json::parse(fmt::format(R"({{"analog":{{"shape":"{}"}}}})", c.source)).value_or(json::Value());
      std::map<std::string, double> args = c.args;
      if (value) args[c.arg] = *value;
      auto id = g.add_node(c.op, args, structs);
      EXPECT_TRUE(id) << c.op;
      return id.value_or(NodeId{});
    };
    const auto played = [&](std::optional<double> stored) {
      NodeGraph g;
      return render_node(g, node(g, stored), *c.input);
    };
    // Without a route an unset argument plays its default; one without a default cannot be
    // left unset, so the reference stores the minimum.
    const std::vector<float> unrouted = played(c.has_default ? std::nullopt : std::optional(c.base));

    NodeGraph still;
    const NodeId target = node(still, std::nullopt);
    const NodeId lfo = add(still, "lfo", {{"rate_hz", 5.0}});
    mod(still, lfo, target, c.arg, 0.0);
    EXPECT_LE(worst_difference(render_node(still, target, *c.input), unrouted), 1e-6f) << c.op << "." << c.arg;

    NodeGraph moved;
    const NodeId t2 = node(moved, std::nullopt);
    const NodeId one = add(moved, "dc", {{"value", 1.0}});
    mod(moved, one, t2, c.arg, 0.1);
    const std::vector<float> routed = render_node(moved, t2, *c.input);
    // A routed argument is read every sample, a stored one once: they agree to float noise.
    EXPECT_LE(worst_difference(routed, played(c.base + 0.1 * c.span)), 1e-3f) << c.op << "." << c.arg;
    if (c.measure) {
      EXPECT_NEAR(c.measure(routed), c.measured_at_depth, c.tolerance) << c.op << "." << c.arg;
    }
  }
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
