/*
 * Checks the stereo engines mostly by comparison: a graph is compiled on its own, ticked frame by
 * frame, and its output must equal the engine's sample for sample. Most tests build a one-node
 * spec, a control bridge and a shared transport, compile an engine from them, then push sine
 * blocks through the mono or stereo calls. The ticked calls take a callback, which the tests use
 * to count frames or to advance the bridge while audio runs. Filters and bridges keep state
 * between calls, so block order matters and comparisons start from freshly built engines. Other
 * tests cover build errors, transport values, argument cells, latency and empty blocks.
 */
#include "kivel/runtime/stereo_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"
#include "runtime_fixture.hpp"

namespace kivel::runtime {
namespace {

using namespace testing;

// Gives up ownership of the bridge and transport pointers it is handed, so a test that wants to
// move a control later keeps its own copy of the bridge pointer. A failed build records a
// non-fatal failure with the compiler's message and yields null.
std::unique_ptr<StereoEngine> two_chains(const KivelSpec& s, std::shared_ptr<ControlBridge> bridge,
                                         std::shared_ptr<EngineShared> transport, const EngineContext& ctx = {}) {
  auto engine = compile_stereo_chains(s, ctx, std::move(bridge), std::move(transport));
  EXPECT_TRUE(engine.has_value()) << engine.error().message();
  return engine ? std::move(*engine) : nullptr;
}

// The graph compiled on its own, ticked frame by frame at 48 kHz.
std::vector<std::vector<float>> reference(const NodeGraph& g, const std::vector<float>& a,
                                          const std::vector<float>& b) {
  // Compiled with an empty binding environment, so the graph runs on the numbers written in it and
  // no control can move them.
  auto unit = node_graph::compile_graph(g, dsp_compile::BindingEnv(), {});
  EXPECT_TRUE(unit.has_value());
  (*unit)->set_sample_rate(48000.0);
  (*unit)->allocate();
  (*unit)->reset();
  // Indexed by output first and frame second: a mono graph's result is element [0], a stereo
  // graph's left and right are [0] and [1].
  std::vector<std::vector<float>> out((*unit)->outputs(), std::vector<float>(a.size()));
  std::vector<float> in((*unit)->inputs()), frame((*unit)->outputs());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A one-input graph hears only `a`, and `b` is ignored; callers testing a mono graph pass the
    // same signal twice.
    if (in.size() == 1) in[0] = a[i];
    if (in.size() >= 2) in[0] = a[i], in[1] = b[i];
    (*unit)->tick(in, frame);
    for (std::size_t c = 0; c < frame.size(); ++c) out[c][i] = frame[c];
  }
  return out;
}

// Feeds the two channels different tones, so state shared between the chains or swapped channels
// would break the exact float comparison with the references.
TEST(StereoEngine, EachChannelEqualsTheCompiledGraph) {
  const NodeGraph lp = lowpass_graph(900.0);
  const KivelSpec s = one_node_spec(lp);
  const std::vector<float> l = sine(3000.0, 2000), r = sine(250.0, 2000);
  const auto ref_l = reference(lp, l, l)[0];
  const auto ref_r = reference(lp, r, r)[0];
  // Each pass builds a fresh engine, because the filter memory left by the first run would
  // otherwise colour the second.
  for (const bool ticked : {false, true}) {
    auto engine = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
    std::vector<float> ol(2000), orr(2000);
    int ticks = 0;
    auto tick = [&] { ++ticks; };
    // Uneven blocks, longer than the context's block too.
    for (std::size_t done = 0, n = 37; done < l.size(); done += n, n = std::min<std::size_t>(n * 3, 700)) {
      // Clips the last block to what is left. The sizes run 37, 111, 333, 700, 700 and 119, which
      // add up to 2000.
      n = std::min(n, l.size() - done);
      if (ticked) {
        engine->process_stereo_ticked(&l[done], &r[done], &ol[done], &orr[done], n, TickFn::of(tick));
      } else {
        engine->process_stereo(&l[done], &r[done], &ol[done], &orr[done], n);
      }
    }
    // The callback runs once per stereo frame, not once per channel: 2000 calls for 2000 frames,
    // and none through the plain call.
    EXPECT_EQ(ticks, ticked ? 2000 : 0);
    EXPECT_EQ(ol, ref_l) << ticked;
    EXPECT_EQ(orr, ref_r) << ticked;
  }
  auto engine = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
  EXPECT_FALSE(engine->accepts_midi());
  EXPECT_EQ(engine->active_voices(), 0u);
  EXPECT_EQ(engine->taps(), engine->right().taps);  // the chains share one record
}

TEST(StereoEngine, ChainErrorsEndTheBuild) {
  KivelSpec s = one_node_spec(lowpass_graph(500.0));
  // Node 1 is the graph node called `fx`, as the expected message shows; dropping its graph must
  // fail the whole build and name the node.
  s.graph.nodes[1].dsp.reset();
  auto engine = compile_stereo_chains(s, EngineContext(), build_control_bridge(s, 48000.0f), EngineShared::create());
  ASSERT_FALSE(engine.has_value());
  EXPECT_EQ(engine.error().message(), "dsp_graph node fx: dsp_graph node missing required `dsp` graph");
}

// Follows a control change from the bridge into a running filter. An 8 kHz tone passes while the
// cutoff is at 20 kHz, then the target steps to 100 Hz and the level has to fall within a few
// milliseconds.
TEST(StereoEngine, BridgeStepMovesTheCutoffWithinTenMilliseconds) {
  const SlotWire w = wire_of("macro_01");
  KivelSpec s = one_node_spec(lowpass_graph(20000.0, w));
  s.controls.bindings = {binding("macro_01", {target("fx", w, 20.0, 20000.0)})};
  auto bridge = build_control_bridge(s, 48000.0f);
  // The bridge must start at the cutoff the graph holds; otherwise it would already be gliding
  // during the "before" measurement.
  ASSERT_EQ(bridge->value(0), 20000.0f);
  auto engine = two_chains(s, bridge, EngineShared::create());
  const std::vector<float> in = sine(8000.0, 4800);
  std::vector<float> out(in.size());
  // Advancing the bridge from the frame callback lets the cutoff glide inside a block instead of
  // jumping at block edges.
  auto tick = [&] { bridge->tick(); };
  engine->process_mono_ticked(in.data(), out.data(), 2400, TickFn::of(tick));
  bridge->set_target(0, 100.0f);
  engine->process_mono_ticked(&in[2400], &out[2400], 2400, TickFn::of(tick));
  // The step falls at frame 2400. At 48 kHz, `before` covers the last 10 ms ahead of it, `early`
  // the span from 5 to 10 ms after it (frames 2640 to 2879) and `late` the span from 10 to 20 ms
  // (2880 to 3359).
  const double before = rms(&out[1920], 480), early = rms(&out[2400 + 240], 240), late = rms(&out[2400 + 480], 480);
  const double drop_early = 20.0 * std::log10(early / before), drop_late = 20.0 * std::log10(late / before);
  EXPECT_LT(drop_early, -0.3);   // already moving after 5 ms
  EXPECT_LT(drop_late, -3.0);    // well into the stop band by 10 to 20 ms
  // Confirms the filter was open before the step, so that the drops above are measured from an
  // unattenuated tone.
  EXPECT_NEAR(20.0 * std::log10(before / rms(&in[1920], 480)), 0.0, 0.5);
}

// The engine reads a bound argument within what its binding's targets span, where that is
// narrower than the catalogue range, whatever reaches the cell: gain_db's binding spans -6..+6 dB
// of the catalogue's +-48, so 800 dB plays as +6 dB and a NaN as the value the spec holds.
TEST(StereoEngine, ABoundArgumentPlaysWithinItsBindingsSpan) {
  const SlotWire w = wire_of("macro_01");
  GraphBuilder b;
  // The -3 dB written here is the value the NaN case below must fall back to.
  const NodeId gain = b.add("gain_db", {{"gain_db", -3.0}});
  b.from_input(gain).out(gain);
  b.g.wire_arg(gain, "gain_db", w.slot, w.target);
  KivelSpec s = one_node_spec(b.g);
  s.controls.bindings = {binding("macro_01", {target("fx", w, -6.0, 6.0)})};
  auto bridge = build_control_bridge(s, 0.0f);  // a coefficient of 1: one tick reaches the target
  auto engine = two_chains(s, bridge, EngineShared::create());
  ASSERT_TRUE(engine);
  const std::vector<float> in = sine(1000.0, 4800);
  // Plays the whole tone with the bridge heading for `target` and returns the gain in dB over the
  // second half, past any settling at the start. The engine and bridge carry over from one call to
  // the next, so the order of the checks below matters.
  const auto level_db = [&](float target) {
    std::vector<float> out(in.size());
    bridge->set_target(0, target);
    auto tick = [&] { bridge->tick(); };
    engine->process_mono_ticked(in.data(), out.data(), in.size(), TickFn::of(tick));
    return 20.0 * std::log10(rms(&out[2400], 2400) / rms(&in[2400], 2400));
  };
  // A target inside the span plays as it is, which shows that the limits alone cause the next two
  // results.
  EXPECT_NEAR(level_db(3.0f), 3.0, 0.05);
  EXPECT_NEAR(level_db(800.0f), 6.0, 0.05);
  EXPECT_NEAR(level_db(-1e30f), -6.0, 0.05);
  // The previous call left the gain at -6 dB, so -3 dB here proves a return to the spec's value
  // and not a hold of the last good one.
  EXPECT_NEAR(level_db(std::nanf("")), -3.0, 0.05);
}

// Two equal engines play the same stereo signal, but `a` gets a mono stretch between the halves.
// The mono call runs through the left chain only, so the right outputs stay identical while the
// left ones part.
TEST(StereoEngine, MonoLeavesTheRightChainWhereItWas) {
  const KivelSpec s = one_node_spec(lowpass_graph(500.0));
  auto a = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
  auto b = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
  const std::vector<float> l = sine(700.0, 512), r = sine(90.0, 512), m = sine(5000.0, 512);
  std::vector<float> al(512), ar(512), bl(512), br(512), mono(512);
  a->process_stereo(l.data(), r.data(), al.data(), ar.data(), 256);
  b->process_stereo(l.data(), r.data(), bl.data(), br.data(), 256);
  // An unrelated 5 kHz tone goes into the left chain's filter memory here, which the second stereo
  // half then starts from.
  a->process_mono(m.data(), mono.data(), 512);
  a->process_stereo(&l[256], &r[256], &al[256], &ar[256], 256);
  b->process_stereo(&l[256], &r[256], &bl[256], &br[256], 256);
  EXPECT_EQ(ar, br);
  EXPECT_NE(al, bl);
}

TEST(StereoEngine, NetworksSeeTheTransportDefaultsUntilPublished) {
  const KivelSpec s = one_node_spec(lowpass_graph(500.0));
  auto transport = EngineShared::create();
  // Compiles a single chain directly, which gives the test access to the node and the host values
  // its network reads.
  auto chain = compile_graph_spec(s, EngineContext(), build_control_bridge(s, 48000.0f), transport);
  ASSERT_TRUE(chain.has_value());
  auto* node = dynamic_cast<DspGraphNode*>(chain->nodes[1].get());
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->live().host().playing.value(), 1.0f);  // as created, before any call
  float x = 0.0f, y = 0.0f;
  // One frame is enough to load the transport into the node: tempo 120, position 0 and stopped
  // replace the values from creation.
  chain->process(&x, &y, 1);
  EXPECT_EQ(node->live().host().tempo.value(), 120.0f);
  EXPECT_EQ(node->live().host().position.value(), 0.0f);
  EXPECT_EQ(node->live().host().playing.value(), 0.0f);
  // Publishing alone changes nothing in the node; the next process call picks the values up. Both
  // 96 and 7.25 are exact as floats, so plain equality holds.
  transport->publish(true, 96.0, 7.25, std::nullopt, std::nullopt);
  chain->process(&x, &y, 1);
  EXPECT_EQ(node->live().host().tempo.value(), 96.0f);
  EXPECT_EQ(node->live().host().position.value(), 7.25f);
  EXPECT_EQ(node->live().host().playing.value(), 1.0f);
}

// When no binding drives a wire, its cell keeps the number written in the graph, and a stray write
// to the cell does not last.
TEST(StereoEngine, UnreachedWireHoldsTheGraphsNumber) {
  const SlotWire w = wire_of("macro_02");
  GraphBuilder b;
  const auto a = b.add("lowpass_hz", {{"cutoff_hz", 700.0}, {"q", 0.7}});
  const auto c = b.add("highpass_hz", {{"cutoff_hz", 700.0}, {"q", 0.7}});
  b.from_input(a).audio(a, c).out(c);
  // Both cutoffs name the same slot and target and hold the same 700 Hz, so they can share one
  // cell.
  b.g.wire_arg(a, "cutoff_hz", w.slot, 0);
  b.g.wire_arg(c, "cutoff_hz", w.slot, 0);
  const KivelSpec s = one_node_spec(b.g);  // no bindings: no bridge entry
  auto chain = compile_graph_chain(s, EngineContext());
  ASSERT_TRUE(chain.has_value()) << chain.error().message();
  auto* node = dynamic_cast<DspGraphNode*>(chain->nodes[1].get());
  ASSERT_EQ(node->live().controls().size(), 1u);  // two arguments, one wire, one cell
  const ArgControl& control = node->live().controls()[0];
  // No source means that no bridge entry feeds this cell.
  EXPECT_EQ(control.source, std::nullopt);
  EXPECT_EQ(control.cell.value(), 700.0f);
  // Overwrites the cell from outside; processing a single frame must put 700 back.
  control.cell.set(5.0f);
  float x = 0.0f, y = 0.0f;
  chain->process(&x, &y, 1);
  EXPECT_EQ(control.cell.value(), 700.0f);
}

// A width other than 1 makes each output depend on both inputs, so a network fed with the wrong
// channel would show in the output.
NodeGraph stereo_graph() {
  GraphBuilder b;
  const auto ms = b.add("mid_side", {{"width", 1.5}});
  b.from_input(ms).out(ms);
  return b.g;
}

// A graph with two outputs runs once per frame for both channels, in place of one copy per
// channel.
TEST(StereoNetworkEngine, TwoOutputGraphRunsAsOneNetwork) {
  const NodeGraph g = stereo_graph();
  const KivelSpec s = one_node_spec(g);
  EngineContext ctx;
  auto make = [&] {
    // The result has two layers: the outer one carries a compile error, the inner one is empty
    // when the spec does not suit a single network. Hence the double dereference below.
    auto r = compile_stereo_network(s, ctx, build_control_bridge(s, 48000.0f), EngineShared::create(),
                                    EngineTaps::create());
    EXPECT_TRUE(r.has_value() && r->has_value());
    return std::move(**r);
  };
  auto engine = make();
  ASSERT_EQ(engine->inputs(), 2u);
  const std::vector<float> l = sine(300.0, 300), r = sine(1100.0, 300);
  const auto ref = reference(g, l, r);
  std::vector<float> ol(300), orr(300);
  engine->process_stereo(l.data(), r.data(), ol.data(), orr.data(), 300);
  EXPECT_EQ(ol, ref[0]);
  EXPECT_EQ(orr, ref[1]);

  // Mono: x on both inputs, the mean of the two outputs out.
  const auto ref_mono = reference(g, l, l);
  for (const bool ticked : {false, true}) {
    // Built anew for each pass so that both start from the same state as the reference.
    auto mono_engine = make();
    std::vector<float> out(300);
    if (ticked) {
      mono_engine->process_mono_ticked(l.data(), out.data(), 300, TickFn::none());
    } else {
      mono_engine->process_mono(l.data(), out.data(), 300);
    }
    // Adds first and halves afterwards; float equality is exact, so the expected value is formed
    // in one fixed order.
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], (ref_mono[0][i] + ref_mono[1][i]) * 0.5f) << i;
  }
}

// Separates the three outcomes of the network build: no engine for a spec that does not fit, an
// engine for one that does, and an error for a spec that is broken.
TEST(StereoNetworkEngine, OnlyForOneNodeWithTwoOutputs) {
  EngineContext ctx;
  auto attempt = [&](const KivelSpec& s) {
    return compile_stereo_network(s, ctx, build_control_bridge(s, 48000.0f), EngineShared::create(),
                                  EngineTaps::create());
  };
  KivelSpec two = one_node_spec(stereo_graph());
  // The extra node is not even connected; its presence alone rules the single network out, and
  // that counts as success with an empty result.
  two.graph.nodes.push_back(dsp_node("other", stereo_graph()));
  auto r2 = attempt(two);
  ASSERT_TRUE(r2.has_value());
  EXPECT_FALSE(r2->has_value());

  auto mono = attempt(one_node_spec(lowpass_graph(100.0)));
  ASSERT_TRUE(mono.has_value());
  EXPECT_FALSE(mono->has_value());

  // A one-input, two-output network hears the mean of the stereo input.
  GraphBuilder b;
  const auto p = b.add("pan", {{"pan", 0.0}});
  b.from_input(p).out(p);
  auto pan = attempt(one_node_spec(b.g));
  ASSERT_TRUE(pan.has_value() && pan->has_value());
  auto& engine = **pan;
  EXPECT_EQ(engine->inputs(), 1u);
  // Frame 0 averages to (1 + 0) / 2 = 0.5 and frame 1 to (0 + 0.5) / 2 = 0.25. A centred pan then
  // scales each side by the square root of one half, giving about 0.354 and 0.177.
  const float l[] = {1.0f, 0.0f}, r[] = {0.0f, 0.5f};
  float ol[2], orr[2];
  engine->process_stereo_ticked(l, r, ol, orr, 2, TickFn::none());
  EXPECT_NEAR(ol[0], 0.5f * std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(orr[1], 0.25f * std::sqrt(0.5f), 1e-6f);

  KivelSpec broken = one_node_spec(stereo_graph());
  broken.graph.nodes[1].dsp.reset();
  auto err = attempt(broken);
  ASSERT_FALSE(err.has_value());
  // A missing graph has to surface as an error here, not as the empty result that means "use
  // another engine".
  EXPECT_EQ(err.error().kind, RuntimeCompileError::Kind::DspIr);
}

// The effect build picks the network for a two-output graph and the chains otherwise; a mono
// graph's chains play as two chains built on their own, bridge moves included (the two inputs
// differ, so a network shared by the chains would show).
TEST(StereoEngines, EffectBuildPlaysAsTheEngineItStandsFor) {
  const SlotWire w = wire_of("macro_01");
  KivelSpec s = one_node_spec(lowpass_graph(6000.0, w));
  s.controls.bindings = {binding("macro_01", {target("fx", w, 20.0, 20000.0)})};
  const std::vector<float> l = sine(3000.0, 4800), r = sine(440.0, 4800);
  struct Render {
    std::vector<float> l, r;
  };
  // Renders the whole signal in blocks of 600 and moves the control at frame 1800, between the
  // third and fourth blocks. Without ticks the bridge is never advanced by this routine, and the
  // two engines must still agree.
  auto play = [&](Engine& e, ControlBridge& bridge, bool ticked) {
    Render out{std::vector<float>(l.size()), std::vector<float>(l.size())};
    auto tick = [&] { bridge.tick(); };
    for (std::size_t done = 0; done < l.size(); done += 600) {
      if (done == 1800) bridge.set_target(0, 300.0f);
      if (ticked) {
        e.process_stereo_ticked(&l[done], &r[done], &out.l[done], &out.r[done], 600, TickFn::of(tick));
      } else {
        e.process_stereo(&l[done], &r[done], &out.l[done], &out.r[done], 600);
      }
    }
    return out;
  };
  for (const bool ticked : {false, true}) {
    auto bridge = build_control_bridge(s, 48000.0f);
    auto built = compile_stereo_effect(s, EngineContext(), bridge, EngineShared::create());
    ASSERT_TRUE(built.has_value()) << built.error().message();
    auto* chains = dynamic_cast<StereoEngine*>(built->get());
    ASSERT_NE(chains, nullptr);
    EXPECT_EQ(chains->taps(), chains->right().taps);

    // The second engine needs a bridge of its own: with one shared bridge the second render would
    // start from where the first had left the glide.
    auto own_bridge = build_control_bridge(s, 48000.0f);
    auto reference = two_chains(s, own_bridge, EngineShared::create());
    const Render got = play(**built, *bridge, ticked);
    const Render want = play(*reference, *own_bridge, ticked);
    EXPECT_EQ(got.l, want.l) << ticked;
    EXPECT_EQ(got.r, want.r) << ticked;
    // Ticked, the bridge glides to the step and the filter closes on the 3 kHz input.
    if (ticked) {
      // Compares frames 600 to 1199, before the step, with the last 600 frames, which begin 2400
      // frames after it. With the cutoff going from 6 kHz to 300 Hz, the 3 kHz tone must lose more
      // than half its level.
      EXPECT_LT(rms(&got.l[4200], 600), 0.5 * rms(&got.l[600], 600));
    }
  }

  const KivelSpec two = one_node_spec(stereo_graph());
  auto net = compile_stereo_effect(two, EngineContext(), build_control_bridge(two, 48000.0f), EngineShared::create());
  ASSERT_TRUE(net.has_value());
  // The same entry point returns a different engine type here, chosen by the graph's two outputs.
  EXPECT_NE(dynamic_cast<StereoNetworkEngine*>(net->get()), nullptr);

  KivelSpec broken = one_node_spec(lowpass_graph(500.0));
  broken.graph.nodes[1].dsp.reset();
  auto err = compile_stereo_effect(broken, EngineContext(), build_control_bridge(broken, 48000.0f),
                                   EngineShared::create());
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message(), "dsp_graph node fx: dsp_graph node missing required `dsp` graph");
}

// A call with zero frames must neither run the callback nor write to the outputs, in either
// engine.
TEST(StereoEngines, ZeroFramesTickNothing) {
  const KivelSpec s = one_node_spec(lowpass_graph(500.0));
  auto chains = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
  auto net = std::move(**compile_stereo_network(one_node_spec(stereo_graph()), EngineContext(),
                                                  build_control_bridge(s, 48000.0f), EngineShared::create(),
                                                  EngineTaps::create()));
  int ticks = 0;
  auto tick = [&] { ++ticks; };
  // The outputs start at 7, a value unlike silence or the input, so any write would be noticed.
  float in = 1.0f, out = 7.0f, out2 = 7.0f;
  for (Engine* e : {static_cast<Engine*>(chains.get()), static_cast<Engine*>(net.get())}) {
    e->process_mono_ticked(&in, &out, 0, TickFn::of(tick));
    e->process_stereo_ticked(&in, &in, &out, &out2, 0, TickFn::of(tick));
    EXPECT_EQ(e->latency_samples(), 0u);
  }
  EXPECT_EQ(ticks, 0);
  EXPECT_EQ(out, 7.0f);
  EXPECT_EQ(out2, 7.0f);
}

}  // namespace
}  // namespace kivel::runtime

namespace kivel::runtime {
namespace {

using namespace testing;

// A chain node whose network has two outputs: the left chain hears output 0, the right chain
// output 1; a network with two inputs hears the chain's sample on both.
TEST(StereoEngine, WideNetworksInsideChains) {
  GraphBuilder p;
  const auto pan = p.add("pan", {{"pan", 1.0}});
  p.from_input(pan).out(pan);
  GraphBuilder m;
  const auto ms = m.add("mid_side", {{"width", 1.0}});
  m.from_input(ms).out(ms);
  KivelSpec s;
  // Both chains get the same input, so any difference between left and right comes from which pan
  // output each chain follows. On the left, output 0 is silent and mid/side gets zeros; on the
  // right it gets the full sample twice.
  s.graph.nodes = {input_node(), dsp_node("pan", p.g), dsp_node("ms", m.g), output_node()};
  s.graph.connections = {conn("in", "pan"), conn("pan", "ms"), conn("ms", "out")};
  auto engine = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
  const std::vector<float> x = sine(500.0, 256);
  std::vector<float> lo(256), ro(256);
  engine->process_stereo(x.data(), x.data(), lo.data(), ro.data(), 256);
  // Hard right: nothing on output 0, the whole signal on output 1; mid/side at width 1 with the
  // same sample on both inputs passes it.
  EXPECT_LT(rms(lo.data(), 256), 1e-4);
  EXPECT_NEAR(rms(ro.data(), 256), rms(x.data(), 256), 1e-3);
}

TEST(StereoEngine, LatencyOfTheChains) {
  KivelSpec s;
  s.graph.nodes = {input_node(), dsp_node("A", delay_graph(64)), dsp_node("B", delay_graph(32)), output_node()};
  s.graph.connections = {conn("in", "A"), conn("A", "B"), conn("B", "out")};
  auto engine = two_chains(s, build_control_bridge(s, 48000.0f), EngineShared::create());
  // Latencies of nodes in series add up: 64 + 32 = 96 samples.
  EXPECT_EQ(engine->latency_samples(), 96u);
  // The delay is heard: an impulse comes out 96 samples later.
  std::vector<float> in(200, 0.0f), out(200, 0.0f);
  in[0] = 1.0f;
  engine->process_mono(in.data(), out.data(), 200);
  // Compares magnitudes, so an inverted impulse would be found as well.
  const auto peak = std::max_element(out.begin(), out.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_EQ(peak - out.begin(), 96);
}

}  // namespace
}  // namespace kivel::runtime
