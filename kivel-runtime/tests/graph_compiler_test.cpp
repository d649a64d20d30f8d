/*
 * Checks how an outer graph of nodes and connections becomes a runnable chain: which error a bad
 * graph gives, what order and buffer numbers a good one gets, and how much latency its paths add
 * up to. Specs start from one_node_spec or are written out by hand, then go through compile, which
 * returns a chain or an error. Latency is also read straight from the spec with
 * spec_latency_samples, which accepts graphs that compile refuses, and the final test holds that
 * figure against compiled engines.
 */
#include "kivel/runtime/graph_compiler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

#include "kivel/node_graph/latency.hpp"
#include "kivel/runtime/stereo_engine.hpp"
#include "runtime_fixture.hpp"

namespace kivel::runtime {
namespace {

using namespace testing;

// Makes a new default context for each call and builds the bridge at that context's sample rate,
// so the two agree and cases don't share a context.
RuntimeCompiled<RuntimeChain> compile(const KivelSpec& s) {
  EngineContext ctx;
  return compile_graph_spec(s, ctx, build_control_bridge(s, ctx.sample_rate), EngineShared::create());
}

NodeGraph pass_graph() {
  GraphBuilder b;
  const auto p = b.add("pass");
  b.from_input(p).out(p);
  return b.g;
}

// The whole message is compared, so a case pins both the check that fires and its wording. Some
// edits break several rules at once, and the expected text then shows which check comes first: "no
// output" also leaves fx -> out pointing at a node that is gone, yet the missing output is what
// gets reported.
TEST(RuntimeGraphCompiler, ErrorsInCheckOrder) {
  struct Case {
    const char* name;
    std::function<void(KivelSpec&)> edit;
    const char* text;
  };
  const Case cases[] = {
      {"duplicate id", [](KivelSpec& s) { s.graph.nodes.push_back(dsp_node("fx", pass_graph())); },
       "duplicate node id \"fx\""},
      {"empty", [](KivelSpec& s) { s.graph = {}; }, "missing graph_input or graph_output"},
      {"no output", [](KivelSpec& s) { s.graph.nodes.pop_back(); }, "missing graph_input or graph_output"},
      {"two inputs", [](KivelSpec& s) { s.graph.nodes.push_back(input_node("in2")); },
       "missing graph_input or graph_output"},
      {"fan in of two", [](KivelSpec& s) { s.graph.connections.push_back(conn("in", "fx")); },
       "node \"fx\" has 2 incoming edges (only one supported in this compiler revision)"},
      {"no incoming", [](KivelSpec& s) { s.graph.connections.erase(s.graph.connections.begin()); },
       "node \"fx\" has 0 incoming edges (only one supported in this compiler revision)"},
      {"into the input",
       [](KivelSpec& s) {
         // The input may have no incoming edge at all, so a count of 1 is refused here though fx
         // and out need exactly that. The edge also closes a loop, in -> fx -> in, but the edge
         // count is reported before the cycle.
         s.graph.connections.push_back(conn("fx", "in"));
       },
       "node \"in\" has 1 incoming edges (only one supported in this compiler revision)"},
      // Fan-in is checked before unknown endpoints.
      {"fan in beats unknown end",
       [](KivelSpec& s) {
         // fx ends up with edges from ghost and in. The count of 2 includes the edge whose source
         // is not a node.
         s.graph.connections[0] = conn("ghost", "fx");
         s.graph.connections.push_back(conn("in", "fx"));
       },
       "node \"fx\" has 2 incoming edges (only one supported in this compiler revision)"},
      {"unknown end", [](KivelSpec& s) { s.graph.connections[0] = conn("ghost", "fx"); },
       "unknown node id \"ghost -> fx\" in connection"},
      {"output 1", [](KivelSpec& s) { s.graph.connections[1] = conn("fx", "out", 1); },
       "unknown node id \"missing output buffer for fx:1\" in connection"},
      {"cycle",
       [](KivelSpec& s) {
         s.graph.nodes.push_back(dsp_node("b", pass_graph()));
         // fx, b and out each have one incoming edge and in has none, so the edge counts pass and
         // only the loop between b and fx is left to report.
         s.graph.connections = {conn("b", "fx"), conn("fx", "b"), conn("fx", "out")};
       },
       "graph contains a cycle"},
      {"no dsp", [](KivelSpec& s) { s.graph.nodes[1].dsp.reset(); },
       "dsp_graph node fx: dsp_graph node missing required `dsp` graph"},
      {"too many nodes",
       [](KivelSpec& s) {
         // The spec already holds in, fx and out, so 3 + 297 = 300. The added nodes have no edges,
         // which shows that the size limit is tested before the incoming edges are counted.
         for (int i = 0; i < 297; ++i) s.graph.nodes.push_back(dsp_node(fmt::format("n{}", i), pass_graph()));
       },
       "graph has 300 nodes; the runtime compiles at most 256"},
  };
  for (const Case& c : cases) {
    // Each edit gets its own spec, since the edits rely on the starting positions: nodes[1] is fx,
    // connections[0] is in -> fx and connections[1] is fx -> out.
    KivelSpec s = one_node_spec(pass_graph());
    c.edit(s);
    auto chain = compile(s);
    ASSERT_FALSE(chain.has_value()) << c.name;
    EXPECT_EQ(chain.error().message(), c.text) << c.name;
  }
}

TEST(RuntimeGraphCompiler, DspErrorsCarryTheOuterNode) {
  // A graph with an output node that is not there fails in the node graph compile.
  NodeGraph broken = pass_graph();
  // pass_graph adds a single node, and 99 is not its id.
  broken.output = NodeId{99};
  auto chain = compile(one_node_spec(broken, "wet"));
  ASSERT_FALSE(chain.has_value());
  EXPECT_EQ(chain.error().kind, RuntimeCompileError::Kind::DspIr);
  EXPECT_TRUE(chain.error().message().starts_with("dsp_graph node wet: ")) << chain.error().message();
  // 29 characters reach just past wet, so the test fixes the kind and the node id but not the rest
  // of the debug text.
  EXPECT_EQ(chain.error().debug().substr(0, 29), "DspIr { node: SpecNodeId(\"wet");

  // A network that produces no audio output is refused rather than read.
  GraphBuilder silent;
  silent.add("pass");
  auto no_out = compile(one_node_spec(silent.g));
  ASSERT_FALSE(no_out.has_value());
  EXPECT_EQ(no_out.error().kind, RuntimeCompileError::Kind::DspIr);

  GraphBuilder big;
  NodeId last = big.add("pass");
  big.from_input(last);
  // One node before the loop and 4096 inside it make 4097, one over the limit for an inner graph.
  // That limit is separate from the 256 nodes allowed in the outer graph.
  for (int i = 0; i < 4096; ++i) {
    const NodeId next = big.add("pass");
    big.audio(last, next);
    last = next;
  }
  big.out(last);
  auto too_big = compile(one_node_spec(big.g));
  ASSERT_FALSE(too_big.has_value());
  EXPECT_EQ(too_big.error().message(), "dsp_graph node fx: graph has 4097 nodes; the runtime compiles at most 4096");
}

// Lists a (source buffer, own buffer) pair per node in chain order. An empty optional means the
// node has none: the input reads no buffer and the output owns none.
std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> buffers_of(const RuntimeChain& c) {
  std::vector<std::pair<std::optional<std::size_t>, std::optional<std::size_t>>> out;
  for (const auto& n : c.nodes) out.emplace_back(n->source_buffer(), n->own_buffer());
  return out;
}
using B = std::optional<std::size_t>;

TEST(RuntimeGraphCompiler, ChainOrderAndBuffers) {
  KivelSpec direct;
  // The output is listed before the input, so the expected order can only come from the
  // connections.
  direct.graph.nodes = {output_node(), input_node()};
  direct.graph.connections = {conn("in", "out")};
  auto d = compile(direct);
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->order, (std::vector<std::string>{"in", "out"}));
  EXPECT_EQ(buffers_of(*d), (decltype(buffers_of(*d)){{B{}, B{0}}, {B{0}, B{}}}));
  EXPECT_EQ(d->latency, 0u);
  EXPECT_EQ(d->buffers.size(), 1u);
  EXPECT_EQ(d->buffers[0].size(), 512u);

  KivelSpec ab;
  ab.graph.nodes = {output_node(), dsp_node("B", pass_graph()), dsp_node("A", pass_graph()), input_node()};
  ab.graph.connections = {conn("B", "out"), conn("A", "B"), conn("in", "A")};
  auto c = compile(ab);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->order, (std::vector<std::string>{"in", "A", "B", "out"}));
  // Each node reads the buffer its predecessor wrote: in writes 0, A reads 0 and writes 1, B reads
  // 1 and writes 2, and out reads 2.
  EXPECT_EQ(buffers_of(*c), (decltype(buffers_of(*c)){{B{}, B{0}}, {B{0}, B{1}}, {B{1}, B{2}}, {B{2}, B{}}}));

  // A dangling branch is still computed; connection order decides the walk.
  KivelSpec branch;
  // B precedes A in the node list but A comes first in the connections, and the expected order
  // follows the connections.
  branch.graph.nodes = {input_node(), dsp_node("B", pass_graph()), dsp_node("A", pass_graph()), output_node()};
  branch.graph.connections = {conn("in", "A"), conn("in", "B"), conn("B", "out")};
  auto br = compile(branch);
  ASSERT_TRUE(br.has_value()) << br.error().message();
  EXPECT_EQ(br->order, (std::vector<std::string>{"in", "A", "B", "out"}));

  // A chain passes audio through unchanged and carries the context's block.
  std::vector<float> in = sine(440.0, 1500), out(1500, 9.0f);
  c->process(in.data(), out.data(), in.size());
  EXPECT_EQ(out, in);
}

TEST(RuntimeGraphCompiler, LatencyIsTheLongestPath) {
  KivelSpec s;
  s.graph.nodes = {input_node(), dsp_node("A", delay_graph(64)), dsp_node("B", delay_graph(32)), output_node()};
  s.graph.connections = {conn("in", "A"), conn("A", "B"), conn("B", "out")};
  // Latencies add up along a path: 64 + 32 = 96.
  EXPECT_EQ(spec_latency_samples(s.graph.nodes, s.graph.connections, 48000.0f), 96u);

  KivelSpec dangling;
  dangling.graph.nodes = {input_node(), dsp_node("A", delay_graph(64)), dsp_node("B", delay_graph(128)),
                          output_node()};
  dangling.graph.connections = {conn("in", "A"), conn("in", "B"), conn("A", "out")};
  // B's 128 samples don't count because B never reaches the output; only in -> A -> out does.
  EXPECT_EQ(spec_latency_samples(dangling.graph.nodes, dangling.graph.connections, 48000.0f), 64u);

  KivelSpec no_input = dangling;
  no_input.graph.nodes.erase(no_input.graph.nodes.begin());
  EXPECT_EQ(spec_latency_samples(no_input.graph.nodes, no_input.graph.connections, 48000.0f), 0u);

  // A cycle ends the walk; a long line does not exhaust the stack.
  KivelSpec loop;
  loop.graph.nodes = {input_node(), dsp_node("A", delay_graph(64)), dsp_node("B", delay_graph(32)), output_node()};
  loop.graph.connections = {conn("B", "A"), conn("A", "B"), conn("A", "out")};
  // Each node of the loop counts once, 64 + 32 = 96, even though nothing links the input to it.
  EXPECT_EQ(spec_latency_samples(loop.graph.nodes, loop.graph.connections, 48000.0f), 96u);
  KivelSpec line;
  line.graph.nodes = {input_node("n0"), output_node()};
  for (int i = 1; i <= 200000; ++i) {
    // A node without a dsp graph adds no latency.
    line.graph.nodes.push_back(dsp_node(fmt::format("n{}", i), std::nullopt));
    line.graph.connections.push_back(conn(fmt::format("n{}", i - 1), fmt::format("n{}", i)));
  }
  line.graph.connections.push_back(conn("n200000", "out"));
  // Index 5 is n4, because the output sits at index 1. It alone has a delay, hence the total of 7.
  line.graph.nodes[5].dsp = delay_graph(7);
  EXPECT_EQ(spec_latency_samples(line.graph.nodes, line.graph.connections, 48000.0f), 7u);
}

TEST(RuntimeGraphCompiler, ChainAndNetworkEngineReportTheSpecLatency) {
  GraphBuilder mono;
  const auto sp = mono.spectral();
  mono.from_input(sp).out(sp);
  KivelSpec s = one_node_spec(mono.g);
  const std::uint32_t own = node_graph::latency_samples(mono.g, 48000.0f);
  ASSERT_GT(own, 0u);
  auto chain = compile(s);
  ASSERT_TRUE(chain.has_value()) << chain.error().message();
  EXPECT_EQ(chain->latency, own);

  GraphBuilder wide;
  const auto sp2 = wide.spectral();
  const auto pan = wide.add("pan", {{"pan", 0.0}});
  wide.from_input(sp2).audio(sp2, pan).out(pan);
  const KivelSpec ws = one_node_spec(wide.g);
  auto engine = compile_stereo_network(ws, EngineContext(), build_control_bridge(ws, 48000.0f),
                                       EngineShared::create(), EngineTaps::create());
  // Two layers are tested: the outer one says whether compiling failed, the inner one whether an
  // engine was made. Both must hold before the double dereference below.
  ASSERT_TRUE(engine.has_value() && engine->has_value());
  EXPECT_EQ((**engine)->latency_samples(), spec_latency_samples(ws.graph.nodes, ws.graph.connections, 48000.0f));
  // own was measured on the graph without the pan, so this also shows that the pan adds no
  // latency.
  EXPECT_EQ((**engine)->latency_samples(), own);
}

}  // namespace
}  // namespace kivel::runtime
