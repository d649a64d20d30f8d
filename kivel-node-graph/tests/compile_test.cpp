/*
 * Builds small node graphs, compiles them into audio units and checks the rendered samples against
 * hand-worked values, a formula or a second render. GraphBuilder adds nodes and wires, compile_ok
 * turns the graph into a unit or a failed expectation, and render drives that unit block by block
 * and collects its output channels. The Assemble tests pass over the graph and hand ready step
 * records straight to the plan builder. Units carry state from one render to the next, so a test
 * that renders the same unit twice calls reset() in between.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_exec/chunked_feedback.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/dsp_exec/plan.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/node_graph/rack.hpp"

namespace kivel::node_graph {
namespace {

using dsp_compile::BindingEnv;

struct GraphBuilder {
  NodeGraph g;
  NodeId add(std::string_view op, std::map<std::string, double> args = {}) {
    auto id = g.add_node(op, args, {});
    // A refused node marks the test as failed but doesn't end it: a default NodeId is returned and
    // the wiring after it still runs.
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message());
    return id.value_or(NodeId{});
  }
  void wire(Source from, NodeId to) { g.connect(from, to, Inlet::audio()); }
  void wire(NodeId from, NodeId to) { g.connect(Source::from(from), to, Inlet::audio()); }
  // The parameter is picked by the same name the argument map uses, such as cutoff_hz, and the
  // depth goes through new_clamped before it reaches the edge.
  void mod(NodeId from, NodeId to, std::string param, double depth) {
    g.connect_with_amount(Source::from(from), to, param, ModAmount::new_clamped(depth));
  }
};

// On failure the compile's message is recorded and nullptr comes back, so a caller has to check
// the pointer before rendering. The scope is taken by value and moved into the compile, so each
// compile needs its own.
UnitPtr compile_ok(const NodeGraph& g, const BindingEnv& env = BindingEnv(), CompileScope scope = {}) {
  auto unit = compile_graph(g, env, std::move(scope));
  EXPECT_TRUE(unit.has_value()) << (unit ? "" : unit.error().message());
  return unit ? std::move(*unit) : nullptr;
}

// Renders a mono input (fed to every input channel) and returns every output channel.
std::vector<std::vector<float>> render(audio_node::AudioUnit& unit, const std::vector<float>& input, std::size_t frames) {
  // Rate and buffers are set on every call, before any processing. A unit readied for another rate
  // is therefore still rendered at 44.1 kHz.
  unit.set_sample_rate(44100.0);
  unit.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  audio_node::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  std::vector<std::vector<float>> result(unit.outputs());
  for (std::size_t start = 0; start < frames; start += audio_node::kMaxBlock) {
    // When frames isn't a multiple of kMaxBlock the last block is shorter, so each result channel
    // ends up with exactly the requested number of samples.
    const std::size_t n = std::min(audio_node::kMaxBlock, frames - start);
    in.clear();
    for (std::size_t c = 0; c < unit.inputs(); ++c) {
      // Frames past the end of the input are fed as zeros: {1.0f} over 2048 frames is an impulse
      // followed by 2047 zeros, and {} is silence.
      for (std::size_t s = 0; s < n; ++s) in.channel(c)[s] = start + s < input.size() ? input[start + s] : 0.0f;
    }
    unit.process(n, in.ref(), out.mut());
    for (std::size_t c = 0; c < unit.outputs(); ++c) result[c].insert(result[c].end(), out.channel(c), out.channel(c) + n);
  }
  return result;
}

// The 44100 here has to match the rate render() sets, or the tone a unit hears would not have the
// stated frequency.
std::vector<float> sine(double hz, std::size_t frames) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / 44100.0));
  return v;
}

// Skips the first `from` samples so that a filter's start-up doesn't count. `from` must be below
// v.size(), because the mean divides by the difference.
double rms(const std::vector<float>& v, std::size_t from = 0) {
  double s = 0.0;
  for (std::size_t i = from; i < v.size(); ++i) s += double(v[i]) * v[i];
  return std::sqrt(s / double(v.size() - from));
}

TEST(CompileGraph, LowpassAttenuatesTenKilohertz) {
  GraphBuilder b;
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7071}});
  b.wire(Source::graph_input(), lp);
  b.g.output = lp;
  auto unit = compile_ok(b.g);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->inputs(), 1u);
  EXPECT_EQ(unit->outputs(), 1u);
  // Second-order Butterworth at 1 kHz, bilinear: about -43 dB at 10 kHz; 200 Hz passes.
  auto hi = sine(10000.0, 22050);
  auto lo = sine(200.0, 22050);
  // The level is a ratio of output to input over the same stretch, from 0.1 s (4410 samples) on,
  // so the sine's own level cancels out.
  const double hi_db = 20.0 * std::log10(rms(render(*unit, hi, hi.size())[0], 4410) / rms(hi, 4410));
  // Clears the filter state left by the 10 kHz run before the 200 Hz run starts.
  unit->reset();
  const double lo_db = 20.0 * std::log10(rms(render(*unit, lo, lo.size())[0], 4410) / rms(lo, 4410));
  // The bilinear transform maps a frequency f to tan(pi f / fs). Here w = 0.8637 / 0.0714 = 12.1,
  // so the expected level is -10 log10(1 + 12.1^4), about -43.3 dB.
  const double w = std::tan(M_PI * 10000.0 / 44100.0) / std::tan(M_PI * 1000.0 / 44100.0);
  EXPECT_NEAR(hi_db, -10.0 * std::log10(1.0 + std::pow(w, 4.0)), 0.5);
  EXPECT_NEAR(lo_db, 0.0, 0.1);
}

TEST(CompileGraph, SummedInputsAndRepeatableRenders) {
  GraphBuilder b;
  const NodeId a = b.add("scale", {{"factor", 1.0}});
  const NodeId c = b.add("scale", {{"factor", 2.0}});
  const NodeId sum = b.add("pass");
  b.wire(Source::graph_input(), a);
  b.wire(Source::graph_input(), c);
  // Both branches end on the one audio inlet of the pass node, where they are summed: 1 x in + 2 x
  // in gives the 3 x in checked below.
  b.wire(a, sum);
  b.wire(c, sum);
  b.g.output = sum;
  auto unit = compile_ok(b.g);
  ASSERT_NE(unit, nullptr);
  const auto in = sine(300.0, 1000);
  auto out = render(*unit, in, in.size())[0];
  for (std::size_t i = 0; i < in.size(); ++i) EXPECT_FLOAT_EQ(out[i], 3.0f * in[i]);

  GraphBuilder n;
  const NodeId noise = n.add("noise");
  const NodeId lp = n.add("lowpass_hz", {{"cutoff_hz", 3000.0}, {"q", 1.0}});
  n.wire(noise, lp);
  n.g.output = lp;
  auto noisy = compile_ok(n.g);
  ASSERT_NE(noisy, nullptr);
  auto first = render(*noisy, {}, 5000)[0];
  EXPECT_GT(rms(first), 0.05);
  // Reset has to bring back the noise generator's start as well as the filter's; otherwise the
  // second render would continue the sequence and the exact comparison would fail.
  noisy->reset();
  EXPECT_EQ(first, render(*noisy, {}, 5000)[0]);
}

TEST(CompileGraph, TwoNoiseLeavesPlayDifferentSequences) {
  // Equal sequences would sum to twice one noise; independent ones to sqrt(2) times its level.
  for (std::string_view op : {"noise", "pink_noise", "brown_noise"}) {
    GraphBuilder b;
    const NodeId first = b.add(op);
    const NodeId second = b.add(op);
    const NodeId sum = b.add("pass");
    b.wire(first, sum);
    b.wire(second, sum);
    b.g.output = sum;
    // A single generator of the same op gives the reference level for the ratio.
    GraphBuilder one;
    one.g.output = one.add(op);
    auto both = compile_ok(b.g);
    auto single = compile_ok(one.g);
    ASSERT_NE(both, nullptr);
    ASSERT_NE(single, nullptr);
    const auto mixed = render(*both, {}, 44100)[0];
    const double ratio = rms(mixed) / rms(render(*single, {}, 44100)[0]);
    // The bounds lie on both sides of sqrt(2) = 1.414 and shut out 2, the ratio of two equal
    // sequences. They are wide because the level of one second of random signal varies, most of
    // all for brown noise with its strong low end.
    EXPECT_GT(ratio, 1.2) << op;
    EXPECT_LT(ratio, 1.65) << op;
    // The seeding is fixed: a second compile renders the same samples.
    auto again = compile_ok(b.g);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(render(*again, {}, 44100)[0], mixed) << op;
  }
}

TEST(CompileGraph, ReadyingInTheHashWalkMatchesHashingThenPreparing) {
  // Seeded noise, a delay whose buffer follows the rate, and a modulated cutoff behind a meter and a
  // live value tap: every container's combined walk must seed and ready its units as the two
  // separate walks do.
  GraphBuilder b;
  const NodeId noise = b.add("noise");
  const NodeId second = b.add("pink_noise");
  const NodeId lfo = b.add("lfo", {{"rate_hz", 3.0}});
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.8}});
  const NodeId delay = b.add("delay", {{"time_s", 0.01}});
  const NodeId sum = b.add("pass");
  b.wire(noise, lp);
  b.wire(second, lp);
  b.mod(lfo, lp, "cutoff_hz", 0.5);
  b.wire(lp, delay);
  b.wire(delay, sum);
  b.wire(Source::graph_input(), sum);
  b.g.output = sum;
  // Each call makes its own meter and live-value banks, so the two units compared below share no
  // state. The optional rate is the one setting that differs between them.
  auto scope_of = [](std::optional<double> rate) {
    CompileScope scope;
    scope.meter = dsp_exec::MeterScope(std::make_shared<dsp_exec::NodeMeterBank>(), "fx");
    scope.live = dsp_exec::ModScope(std::make_shared<dsp_exec::ModValueBank>(), "fx");
    scope.prepare_rate = rate;
    return scope;
  };
  const auto in = sine(440.0, 4800);
  // render() then sets 44.1 kHz, so each unit is readied at one rate and played at another. The
  // 0.01 s delay is 480 samples at 48 kHz, 220.5 at 22.05 kHz and 441 when rendered, so the buffer
  // has to follow the rate down as well as up.
  for (double rate : {48000.0, 22050.0}) {
    auto readied = compile_ok(b.g, BindingEnv(), scope_of(rate));
    auto separate = compile_ok(b.g, BindingEnv(), scope_of(std::nullopt));
    ASSERT_NE(readied, nullptr);
    ASSERT_NE(separate, nullptr);
    // The unit compiled without a rate is readied here by hand, and this must come before the ping
    // and the render for the two to be comparable.
    separate->prepare(rate);
    EXPECT_EQ(readied->ping(true, 0), separate->ping(true, 0));
    const auto out = render(*readied, in, in.size())[0];
    EXPECT_GT(rms(out), 0.05);
    // The samples must be equal bit for bit, since a noise seed handed out in a different order
    // would already change them.
    EXPECT_EQ(out, render(*separate, in, in.size())[0]) << rate;
  }
}

TEST(CompileGraph, DisabledNodePassesItsInput) {
  GraphBuilder b;
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", 100.0}, {"q", 0.7}});
  b.wire(Source::graph_input(), lp);
  b.g.output = lp;
  // A running 100 Hz lowpass would take away nearly all of a 5 kHz sine, so output equal to the
  // input sample by sample shows that the node is bypassed.
  b.g.set_enabled(lp, false);
  auto unit = compile_ok(b.g);
  ASSERT_NE(unit, nullptr);
  const auto in = sine(5000.0, 512);
  EXPECT_EQ(render(*unit, in, in.size())[0], in);

  GraphBuilder s;
  const NodeId noise = s.add("noise");
  s.g.output = noise;
  // A generator has no input to pass on, so disabling it leaves exact zeros.
  s.g.set_enabled(noise, false);
  auto silent = compile_ok(s.g);
  ASSERT_NE(silent, nullptr);
  const auto quiet = render(*silent, {}, 256)[0];
  for (float v : quiet) EXPECT_EQ(v, 0.0f);
}

TEST(CompileGraph, ErrorsComeBackAsOneText) {
  GraphBuilder b;
  // The node is neither wired nor made the output, and the compile turns this graph down with the
  // Invalid kind.
  b.add("lowpass_hz", {{"cutoff_hz", 100.0}, {"q", 0.7}});
  BindingEnv env;
  auto none = compile_graph(b.g, env, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, GraphCompileError::Kind::Invalid);
  EXPECT_TRUE(none.error().message().starts_with("graph isn't well-formed: ")) << none.error().message();

  // A host-slot argument whose wire the environment lacks.
  GraphBuilder w;
  const NodeId lp = w.add("lowpass_hz", {{"cutoff_hz", 100.0}, {"q", 0.7}});
  w.wire(Source::graph_input(), lp);
  w.g.output = lp;
  // The graph itself is well formed this time. Its cutoff reads host slot 0, which the empty
  // environment doesn't provide, so the error is of the Leaf kind.
  ASSERT_TRUE(w.g.wire_arg(lp, "cutoff_hz", *wire::HostSlot::from_index(0), 0));
  auto unbound = compile_graph(w.g, env, {});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind, GraphCompileError::Kind::Leaf);
  EXPECT_TRUE(unbound.error().message().starts_with("at path []: net composition rejected: "))
      << unbound.error().message();

  // Both messages are built straight from the two counts, without a compile. The advice about
  // stereo ops belongs to 2 -> 2 and is left out for 1 -> 0.
  EXPECT_EQ(GraphCompileError::feedback_body_arity(2, 2).message(),
            "feedback body must be 1\u21921, got 2\u21922 \u2014 a stereo op (reverb_stereo / pan / widener / "
            "ping_pong) can't sit inside a feedback loop; put it AFTER the loop instead");
  EXPECT_EQ(GraphCompileError::feedback_body_arity(1, 0).message(), "feedback body must be 1\u21921, got 1\u21920");
}

// Compact ids and ids spread over the whole id space compile to the same network: summed inputs,
// a modulated cutoff and a stereo node downstream of mono ones.
TEST(CompileGraph, SpreadIdsCompileAsCompactOnes) {
  GraphBuilder b;
  const NodeId a = b.add("scale", {{"factor", 0.5}});
  const NodeId c = b.add("scale", {{"factor", 2.0}});
  const NodeId lfo = b.add("lfo", {{"rate_hz", 3.0}});
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", 1500.0}, {"q", 0.9}});
  const NodeId pan = b.add("pan", {{"pan", 0.3}});
  b.wire(Source::graph_input(), a);
  b.wire(Source::graph_input(), c);
  b.wire(a, lp);
  b.wire(c, lp);
  b.mod(lfo, lp, "cutoff_hz", 0.4);
  b.wire(lp, pan);
  b.g.output = pan;

  NodeGraph spread = b.g;
  // Id 1 becomes 3999992081 and id 2 becomes 3999984162. Distinct ids stay distinct, but they lie
  // far apart and their order is reversed, so a compile that indexed by id or relied on rising ids
  // would give another result.
  auto far = [](NodeId id) { return NodeId{4'000'000'000u - 7919u * id.value}; };
  for (Node& n : spread.nodes) n.id = far(n.id);
  for (Edge& e : spread.edges) {
    // An edge from the graph input carries no node id and stays as it is. Nodes, edge ends and the
    // output must be renamed together, or an edge would refer to an id the graph no longer has.
    if (e.from.node) e.from.node = far(*e.from.node);
    e.to = far(e.to);
  }
  spread.output = far(*spread.output);

  auto compact_unit = compile_ok(b.g);
  auto spread_unit = compile_ok(spread);
  ASSERT_TRUE(compact_unit && spread_unit);
  ASSERT_EQ(compact_unit->outputs(), 2u);
  ASSERT_EQ(spread_unit->outputs(), 2u);
  const auto in = sine(2500.0, 4096);
  const auto want = render(*compact_unit, in, in.size());
  EXPECT_GT(rms(want[0]), 0.05);
  EXPECT_EQ(render(*spread_unit, in, in.size()), want);
}

TEST(CompileGraph, ModulationMovesTheParameter) {
  // dc 0.5 into cutoff with depth 0.1: 1000 + 0.5 x 0.1 x 19980 = 1999 Hz.
  GraphBuilder b;
  const NodeId dc = b.add("dc", {{"value", 0.5}});
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7071}});
  b.wire(Source::graph_input(), lp);
  // The modulated filter is compared with a plain one fixed at the cutoff this wire should
  // produce.
  b.mod(dc, lp, "cutoff_hz", 0.1);
  b.g.output = lp;
  auto modulated = compile_ok(b.g);
  ASSERT_NE(modulated, nullptr);

  GraphBuilder f;
  const NodeId fixed_lp = f.add("lowpass_hz", {{"cutoff_hz", 1999.0}, {"q", 0.7071}});
  f.wire(Source::graph_input(), fixed_lp);
  f.g.output = fixed_lp;
  auto fixed = compile_ok(f.g);
  const auto in = sine(6000.0, 8192);
  const double a = rms(render(*modulated, in, in.size())[0], 1024);
  const double c = rms(render(*fixed, in, in.size())[0], 1024);
  // At 6 kHz, well above the cutoff, the level of a second-order lowpass goes roughly with the
  // square of the cutoff. A cutoff 1 % off would shift the ratio by about 2 %, far outside the
  // tolerance.
  EXPECT_NEAR(a / c, 1.0, 1e-3);

  // Clamped to the range: depth 1 from dc 10 cannot pass 20000 Hz.
  GraphBuilder big;
  const NodeId dc10 = big.add("dc", {{"value", 10.0}});
  const NodeId lp2 = big.add("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7071}});
  big.wire(Source::graph_input(), lp2);
  // Unclamped, the cutoff would be 1000 + 10 x 1.0 x 19980 = 200800 Hz, far above half the sample
  // rate. The check here is only that the output stays finite.
  big.mod(dc10, lp2, "cutoff_hz", 1.0);
  big.g.output = lp2;
  auto clamped = compile_ok(big.g);
  ASSERT_NE(clamped, nullptr);
  const auto out = render(*clamped, in, in.size())[0];
  for (float v : out) ASSERT_TRUE(std::isfinite(v));
}

TEST(CompileGraph, FeedbackLoopRingsAtTheDelayPeriod) {
  // input -> head (scale 1) -> delay -> tail (scale 0.5) -> head; the output is the tail.
  for (double delay_samples : {100.0, 441.0}) {
    GraphBuilder b;
    const NodeId head = b.add("scale", {{"factor", 1.0}});
    const NodeId delay = b.add("delay", {{"time_s", delay_samples / 44100.0}});
    const NodeId tail = b.add("scale", {{"factor", 0.5}});
    b.wire(Source::graph_input(), head);
    b.wire(head, delay);
    b.wire(delay, tail);
    b.wire(tail, head);
    b.g.output = tail;
    auto unit = compile_ok(b.g);
    ASSERT_NE(unit, nullptr);
    std::vector<float> impulse(1, 1.0f);
    auto out = render(*unit, impulse, 4096)[0];
    std::vector<std::size_t> peaks;
    for (std::size_t i = 1; i + 1 < out.size(); ++i) {
      // A peak must reach its left neighbour and exceed its right one, so two equal samples side
      // by side count once. Levels halve from 0.5, so the limit keeps 0.5, 0.25, 0.125 and 0.0625
      // and drops 0.03125.
      if (std::fabs(out[i]) > 0.05f && std::fabs(out[i]) >= std::fabs(out[i - 1]) &&
          std::fabs(out[i]) > std::fabs(out[i + 1])) {
        peaks.push_back(i);
      }
    }
    ASSERT_GE(peaks.size(), 3u);
    // The ring gives the delay; closing the loop adds one sample.
    const std::size_t period = static_cast<std::size_t>(delay_samples) + 1;
    for (std::size_t k = 1; k < peaks.size(); ++k) EXPECT_EQ(peaks[k] - peaks[k - 1], period) << delay_samples;
    // Each trip halves the level.
    EXPECT_NEAR(std::fabs(out[peaks[1]]) / std::fabs(out[peaks[0]]), 0.5, 0.05);
  }
}

// Spacing of the peaks of the impulse response.
std::vector<std::size_t> peak_spacing(const std::vector<float>& out) {
  std::vector<std::size_t> peaks, spacing;
  for (std::size_t i = 1; i + 1 < out.size(); ++i) {
    // The lower limit of 0.02 also lets the echo at 0.03125 through. Ideal halving from 0.5 then
    // gives five peaks and four spacings, enough for the callers' minimum of three.
    if (std::fabs(out[i]) > 0.02f && std::fabs(out[i]) >= std::fabs(out[i - 1]) && std::fabs(out[i]) > std::fabs(out[i + 1])) {
      peaks.push_back(i);
    }
  }
  for (std::size_t k = 1; k < peaks.size(); ++k) spacing.push_back(peaks[k] - peaks[k - 1]);
  return spacing;
}

TEST(CompileGraph, DelayAsHeadTailOrAloneRingsAtTheSamePeriod) {
  const double d = 200.0;
  // 200 samples of delay plus the one that closing the loop adds. The sum must not depend on where
  // in the cycle the delay stands.
  const std::size_t period = 201;
  {
    // The delay is the head: input -> delay -> tail (0.5) -> delay.
    GraphBuilder b;
    const NodeId delay = b.add("delay", {{"time_s", d / 44100.0}});
    const NodeId tail = b.add("scale", {{"factor", 0.5}});
    b.wire(Source::graph_input(), delay);
    b.wire(delay, tail);
    b.wire(tail, delay);
    b.g.output = tail;
    auto unit = compile_ok(b.g);
    ASSERT_NE(unit, nullptr);
    auto spacing = peak_spacing(render(*unit, {1.0f}, 2048)[0]);
    ASSERT_GE(spacing.size(), 3u);
    for (auto s : spacing) EXPECT_EQ(s, period) << "delay as head";
  }
  {
    // The delay is the tail: input -> head (0.5) -> delay -> head.
    GraphBuilder b;
    const NodeId head = b.add("scale", {{"factor", 0.5}});
    const NodeId delay = b.add("delay", {{"time_s", d / 44100.0}});
    b.wire(Source::graph_input(), head);
    b.wire(head, delay);
    b.wire(delay, head);
    // The output is taken right after the delay. The first echo is still 0.5, because the head has
    // already scaled the impulse on its way in.
    b.g.output = delay;
    auto unit = compile_ok(b.g);
    ASSERT_NE(unit, nullptr);
    auto spacing = peak_spacing(render(*unit, {1.0f}, 2048)[0]);
    ASSERT_GE(spacing.size(), 3u);
    for (auto s : spacing) EXPECT_EQ(s, period) << "delay as tail";
  }
}

TEST(CompileGraph, HugeLoopDelayIsBoundedAndLoopWithoutDelayFallsBack) {
  GraphBuilder b;
  const NodeId head = b.add("scale", {{"factor", 1.0}});
  // At 44.1 kHz this asks for 4.41e11 samples, so a ring of the requested length would need more
  // than a terabyte.
  const NodeId delay = b.add("delay", {{"time_s", 1e7}});
  const NodeId tail = b.add("scale", {{"factor", 0.5}});
  b.wire(Source::graph_input(), head);
  b.wire(head, delay);
  b.wire(delay, tail);
  b.wire(tail, head);
  b.g.output = tail;
  auto huge = compile_ok(b.g);
  ASSERT_NE(huge, nullptr);
  auto out_huge = render(*huge, {1.0f}, 256)[0];
  for (float v : out_huge) EXPECT_TRUE(std::isfinite(v));
  // The ring is held to the delay op's 2 s maximum.
  const auto* plan = dynamic_cast<const dsp_exec::CompiledPlan*>(huge.get());
  ASSERT_NE(plan, nullptr);
  bool found = false;
  for (std::size_t s = 0; s < plan->step_count(); ++s) {
    if (const auto* loop = dynamic_cast<const dsp_exec::ChunkedFeedback*>(plan->step_unit(s))) {
      found = true;
      // 2 s are 88200 samples, and one more is allowed, so the upper bound is 88201.
      EXPECT_LE(loop->ring_length(), 2u * 44100u + 1u);
    }
  }
  // Makes sure the search met a feedback unit; without one the length check above would never have
  // run.
  EXPECT_TRUE(found);

  // A NaN loop delay still compiles, to a one-sample ring.
  {
    GraphBuilder nan_loop;
    const NodeId in = nan_loop.add("scale", {{"factor", 1.0}});
    const NodeId d = nan_loop.add("delay", {{"time_s", std::nan("")}});
    nan_loop.wire(Source::graph_input(), in);
    nan_loop.wire(in, d);
    nan_loop.wire(d, in);
    nan_loop.g.output = d;
    auto unit = compile_ok(nan_loop.g);
    ASSERT_NE(unit, nullptr);
    const auto* p = dynamic_cast<const dsp_exec::CompiledPlan*>(unit.get());
    ASSERT_NE(p, nullptr);
    // Starts at 0 so that a plan without a feedback unit fails the comparison with 1 below.
    std::size_t ring = 0;
    for (std::size_t s = 0; s < p->step_count(); ++s) {
      if (const auto* l = dynamic_cast<const dsp_exec::ChunkedFeedback*>(p->step_unit(s))) ring = l->ring_length();
    }
    EXPECT_EQ(ring, 1u);
  }

  GraphBuilder f;
  const NodeId h = f.add("scale", {{"factor", 1.0}});
  // This cycle holds a filter but no delay op, so there is no delay time to size a ring from. The
  // gain of 0.5 keeps the loop decaying.
  const NodeId t = f.add("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}});
  const NodeId g = f.add("scale", {{"factor", 0.5}});
  f.wire(Source::graph_input(), h);
  f.wire(h, t);
  f.wire(t, g);
  f.wire(g, h);
  f.g.output = g;
  auto loop = compile_ok(f.g);
  ASSERT_NE(loop, nullptr);
  auto out = render(*loop, {1.0f}, 2048)[0];
  double energy = 0.0;
  for (float v : out) {
    ASSERT_TRUE(std::isfinite(v));
    energy += double(v) * v;
  }
  EXPECT_GT(energy, 0.0);
}

TEST(CompileGraph, NodesAreMeteredIntoTheScope) {
  GraphBuilder b;
  const NodeId gain = b.add("scale", {{"factor", 0.5}});
  const NodeId off = b.add("lowpass_hz", {{"cutoff_hz", 100.0}, {"q", 0.7}});
  b.wire(Source::graph_input(), gain);
  b.wire(gain, off);
  b.g.output = off;
  // The output node is switched off, so it passes on the 0.5 it receives: the constant input 1.0
  // times the gain's 0.5.
  b.g.set_enabled(off, false);
  auto bank = std::make_shared<dsp_exec::NodeMeterBank>();
  bank->set_enabled(true);
  CompileScope scope;
  scope.meter = dsp_exec::MeterScope(bank, "fx");
  auto unit = compile_ok(b.g, BindingEnv(), std::move(scope));
  ASSERT_NE(unit, nullptr);
  (void)render(*unit, std::vector<float>(256, 1.0f), 256);
  std::map<std::uint32_t, float> peaks;
  // Readings are keyed by node id. Looking up an id without a reading yields 0, which would fail
  // both comparisons with 0.5.
  for (const auto& r : bank->snapshot()) peaks[r.node_id] = r.peak;
  EXPECT_NEAR(peaks[gain.value], 0.5f, 1e-6f);
  EXPECT_NEAR(peaks[off.value], 0.5f, 1e-6f);  // a disabled node is still metered
}

TEST(CompileGraph, RacksCompileFlatAndShowTheirBodyMeter) {
  for (bool enabled : {true, false}) {
    GraphBuilder b;
    const NodeId a = b.add("scale", {{"factor", 0.5}});
    const NodeId c = b.add("scale", {{"factor", 0.5}});
    b.wire(Source::graph_input(), a);
    b.wire(a, c);
    b.g.output = c;
    const NodeId ids[] = {a, c};
    // The rack wraps both scales, so its body turns 1.0 into 0.5 x 0.5 = 0.25. That value is
    // expected at the output and on the meter under the rack's own id.
    auto rack = create_rack(b.g, std::string("tone"), ids);
    ASSERT_TRUE(rack.has_value());
    // Must happen before the compile, which takes the enabled flag from the graph.
    if (!enabled) b.g.rack_mut(*rack)->enabled = false;
    auto bank = std::make_shared<dsp_exec::NodeMeterBank>();
    bank->set_enabled(true);
    CompileScope scope;
    scope.meter = dsp_exec::MeterScope(bank, "fx");
    auto unit = compile_graph(b.g, BindingEnv(), std::move(scope));
    ASSERT_TRUE(unit) << unit.error().message();
    const auto out = render(**unit, std::vector<float>(128, 1.0f), 128)[0];
    std::map<std::uint32_t, float> peaks;
    for (const auto& r : bank->snapshot()) peaks[r.node_id] = r.peak;
    if (enabled) {
      EXPECT_FLOAT_EQ(out.back(), 0.25f);
      ASSERT_TRUE(peaks.contains(rack->value));
      EXPECT_FLOAT_EQ(peaks[rack->value], 0.25f);
    } else {
      // A disabled rack is bypassed; its id meters the bypass, not the body.
      EXPECT_FLOAT_EQ(out.back(), 1.0f);
      EXPECT_NE(peaks[rack->value], 0.25f);
    }
  }
}

TEST(Assemble, StereoSpreadsAndLandsOnTheRightChannels) {
  // A stereo source (1, 2) into a mono processor (x 10): the processor is doubled per channel.
  std::vector<NodeStep> steps;
  steps.push_back({NodeId{1}, {}, std::make_unique<audio_node::Constant>(std::vector<float>{1.0f, 2.0f})});
  steps.push_back({NodeId{2}, {Source::from(NodeId{1})}, std::make_unique<audio_node::Scale>(10.0f)});
  // Reads the records to work out the widths, and so has to run before assemble_plan takes them
  // over by move. Node 2 gets width 2 from its stereo source although Scale itself is mono.
  const ChannelPlan plan = channel_plan(steps);
  EXPECT_EQ(plan.channels.at(NodeId{2}), 2u);
  EXPECT_EQ(plan.input_channels, 0u);
  auto unit = assemble_plan(std::move(steps), NodeId{2});
  ASSERT_TRUE(unit) << unit.error().message();
  ASSERT_EQ((*unit)->outputs(), 2u);
  auto out = render(**unit, {}, 64);
  EXPECT_FLOAT_EQ(out[0][10], 10.0f);
  EXPECT_FLOAT_EQ(out[1][10], 20.0f);

  // A mono output node in a stereo plan feeds both outputs; several sources are summed.
  std::vector<NodeStep> mixed;
  mixed.push_back({NodeId{1}, {}, std::make_unique<audio_node::Constant>(std::vector<float>{1.0f, 2.0f})});
  mixed.push_back({NodeId{2}, {}, std::make_unique<audio_node::Constant>(0.5f)});
  // Node 2 is listed twice as a source and counts twice: 0.5 + 0.5 = 1.0. Node 1 feeds nothing,
  // yet its two channels still make the plan stereo.
  mixed.push_back({NodeId{3}, {Source::from(NodeId{2}), Source::from(NodeId{2})}, std::make_unique<audio_node::Pass>(1)});
  auto m = assemble_plan(std::move(mixed), NodeId{3});
  ASSERT_TRUE(m);
  auto mo = render(**m, {}, 64);
  ASSERT_EQ(mo.size(), 2u);
  EXPECT_FLOAT_EQ(mo[0][5], 1.0f);
  EXPECT_FLOAT_EQ(mo[1][5], 1.0f);

  // A cycle among the records is the unresolved-cycle failure, never a crash.
  std::vector<NodeStep> cyclic;
  // Each record waits for the other, so no order exists in which both sources are ready.
  cyclic.push_back({NodeId{1}, {Source::from(NodeId{2})}, std::make_unique<audio_node::Pass>(1)});
  cyclic.push_back({NodeId{2}, {Source::from(NodeId{1})}, std::make_unique<audio_node::Pass>(1)});
  auto c = assemble_plan(std::move(cyclic), NodeId{1});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "the graph still has an unresolved cycle");
}

TEST(Assemble, ToStereoAndStereoGraphInput) {
  auto gen = to_stereo(std::make_unique<audio_node::Constant>(0.25f));
  ASSERT_EQ(gen->outputs(), 2u);
  // A mono generator gives the same value on both channels.
  EXPECT_EQ(gen->get_stereo(), (std::array<float, 2>{0.25f, 0.25f}));
  // Two clones with their own state: a one-sample delay per channel.
  auto proc = to_stereo(std::make_unique<audio_node::TickDelay>());
  ASSERT_EQ(proc->inputs(), 2u);
  (void)proc->filter_stereo(1.0f, 2.0f);
  // The second frame returns the first one, 1 on the left and 2 on the right. A single delay
  // shared by the channels would mix up the two values.
  EXPECT_EQ(proc->filter_stereo(0.0f, 0.0f), (std::array<float, 2>{1.0f, 2.0f}));
  // Split already has two outputs, so it keeps its one input and isn't doubled.
  auto wide = to_stereo(std::make_unique<audio_node::Split>(2));
  EXPECT_EQ(wide->inputs(), 1u);

  // A two-input unit on the graph input makes the plan stereo in; a mono unit on that input is
  // then stereo too and is doubled, one copy per channel.
  std::vector<NodeStep> steps;
  steps.push_back({NodeId{1}, {Source::graph_input()}, std::make_unique<audio_node::Pass>(2)});
  steps.push_back({NodeId{2}, {Source::graph_input()}, std::make_unique<audio_node::Scale>(1.0f)});
  steps.push_back({NodeId{3}, {Source::from(NodeId{1}), Source::from(NodeId{2})}, std::make_unique<audio_node::Pass>(2)});
  auto unit = assemble_plan(std::move(steps), NodeId{3});
  ASSERT_TRUE(unit) << unit.error().message();
  ASSERT_EQ((*unit)->inputs(), 2u);
  ASSERT_EQ((*unit)->outputs(), 2u);
  // Both branches pass the frame (1, 10) unchanged and node 3 sums them per channel, which gives
  // (2, 20).
  auto frame = (*unit)->filter_stereo(1.0f, 10.0f);
  EXPECT_FLOAT_EQ(frame[0], 2.0f);
  EXPECT_FLOAT_EQ(frame[1], 20.0f);
}

TEST(Assemble, SumUnitsAndStereoNet) {
  std::vector<UnitPtr> units;
  units.push_back(std::make_unique<audio_node::Constant>(1.0f));
  units.push_back(std::make_unique<audio_node::Constant>(2.0f));
  // The only unit with an input, and therefore the reason the sum has one: 1 + 2 + 3 x 1.0 = 6.
  units.push_back(std::make_unique<audio_node::Scale>(3.0f));
  auto sum = sum_units(std::move(units));
  ASSERT_TRUE(sum);
  EXPECT_EQ((*sum)->inputs(), 1u);
  EXPECT_FLOAT_EQ((*sum)->filter_mono(1.0f), 6.0f);

  std::vector<NodeStep> steps;
  // Split widens the mono graph input to two channels, so the mono Scale after it has to be spread
  // over both, which the output count below confirms.
  steps.push_back({NodeId{1}, {Source::graph_input()}, std::make_unique<audio_node::Split>(2)});
  steps.push_back({NodeId{2}, {Source::from(NodeId{1})}, std::make_unique<audio_node::Scale>(-1.0f)});
  auto net = assemble_net(std::move(steps), NodeId{2});
  ASSERT_TRUE(net) << net.error().message();
  ASSERT_EQ((*net)->outputs(), 2u);
  // Runs one frame through the assembled net without comparing its value; the checks above cover
  // only its shape.
  auto f = (*net)->filter_mono(0.25f);
  (void)f;
}

}  // namespace
}  // namespace kivel::node_graph
