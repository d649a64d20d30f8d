/*
 * Builds graphs from JSON text and checks what rack flattening, rack checking, source lookup and
 * level assignment make of them. Flattening and source lookup return either a value or a
 * diagnostic, so the tests test the result before they read either side. Whole graphs are compared
 * as text in which object members are sorted but arrays keep their order, so a change in the order
 * of nodes or edges fails a test even when the connections are the same. Diagnostics are mostly
 * compared by their full message, which makes the wording part of what is pinned.
 */
#include "graph_fixture.hpp"

#include "kivel/node_graph/flow_levels.hpp"
#include "kivel/node_graph/rack.hpp"

using namespace kivel::node_graph;
using namespace kivel::node_graph::testing;

namespace {
// Reduces diagnostics to their texts in the order given, so one comparison covers the wording, the
// count and the order.
std::vector<std::string> messages(const std::vector<GraphDiagnostic>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.message());
    return out;
}
}  // namespace

// With no rack to expand, even the id counter must survive: next_id 4 is part of the compared
// graph. The rack case below differs, as its counter is gone from the expected text.
TEST(FlattenRacks, WithoutRacksIsACopy) {
    const NodeGraph g = graph_of(R"({"nodes":[{"id":1,"op":"pass"}],"edges":[],"output":1,"next_id":4})");
    EXPECT_EQ(flatten_racks(g), g);
}

TEST(FlattenRacks, BodyIsInlinedAndRewired) {
    // Rack n10 has two audio sources, n1 and n2, and an lfo that drives its "cutoff" port and also
    // a port name it doesn't publish. Each port has two real targets, and "res" also lists n99,
    // which the body lacks. Node n12 has its q bound to a host slot, to show that a port default
    // leaves a bound argument alone.
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"pass"},{"id":2,"op":"pass"},{"id":3,"op":"clip"},{"id":4,"op":"lfo","args":{"rate_hz":1}}],)"
        R"("edges":[{"from":{"node":1},"to":10,"inlet":"audio"},{"from":{"node":10},"to":3,"inlet":"audio"},)"
        R"({"from":{"node":2},"to":10,"inlet":"audio"},{"from":{"node":4},"to":10,"inlet":{"param":"cutoff"},"amount":0.5},)"
        R"({"from":{"node":4},"to":10,"inlet":{"param":"nope"}}],"output":10,"next_id":20,)"
        R"("racks":[{"id":10,"body":{"nodes":[{"id":11,"op":"lowpass_hz","args":{"cutoff_hz":100,"q":1}},)"
        R"({"id":12,"op":"lowpass_hz","args":{"cutoff_hz":200,"q":{"wire":"macro_01__t0","baked":1}}}],)"
        R"("edges":[{"from":"graph_input","to":11,"inlet":"audio"},{"from":{"node":11},"to":12,"inlet":"audio"}],"output":12},)"
        R"("ports":[{"name":"cutoff","targets":[{"node":11,"arg":"cutoff_hz"},{"node":12,"arg":"cutoff_hz"}],"default":9},)"
        R"({"name":"res","targets":[{"node":11,"arg":"q"},{"node":12,"arg":"q"},{"node":99,"arg":"q"}],"default":0.3}]}]})");
    const auto flat = flatten_racks(g);
    ASSERT_TRUE(flat) << flat.error().message();
    // The edge leaving n10 now leaves n12, the body's output. The lfo edge fans out to both cutoff
    // targets with amount 0.5 on each, and the edge to "nope" disappears. The body's graph-input
    // edge becomes one edge per rack source, n1 and n2. The modulated "cutoff" port keeps the
    // targets' own 100 and 200 instead of its default 9, while the undriven "res" port writes 0.3
    // over n11's q but leaves n12's binding and baked value.
    EXPECT_EQ(text_of(*flat), canonical(
        R"({"nodes":[{"id":1,"op":"pass"},{"id":2,"op":"pass"},{"id":3,"op":"clip"},{"id":4,"op":"lfo","args":{"rate_hz":1.0}},)"
        R"({"id":11,"op":"lowpass_hz","args":{"cutoff_hz":100.0,"q":0.3}},)"
        R"({"id":12,"op":"lowpass_hz","args":{"cutoff_hz":200.0,"q":{"wire":"macro_01__t0","baked":1.0}}}],)"
        R"("edges":[{"from":{"node":12},"to":3,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":4},"to":11,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
        R"({"from":{"node":4},"to":12,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
        R"({"from":{"node":1},"to":11,"inlet":"audio","amount":1.0},{"from":{"node":2},"to":11,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":11},"to":12,"inlet":"audio","amount":1.0}],"output":12})"));
}

TEST(FlattenRacks, BypassedRackBecomesPass) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":2,"op":"pass"},{"id":3,"op":"lfo","args":{"rate_hz":1}}],)"
        R"("edges":[{"from":{"node":2},"to":7,"inlet":"audio"},{"from":{"node":3},"to":7,"inlet":{"param":"drive"}}],"output":7,)"
        R"("racks":[{"id":7,"name":"drive","enabled":false,"body":{"nodes":[{"id":8,"op":"saturate","args":{"drive":1}}],)"
        R"("edges":[],"output":8},"ports":[{"name":"drive","targets":[{"node":8,"arg":"drive"}],"default":3}]}]})");
    const auto flat = flatten_racks(g);
    ASSERT_TRUE(flat);
    // The disabled rack turns into a pass node that takes over its id and name, so the audio edge
    // and the graph output still point at n7 unchanged. Body node n8 goes away, and so does the
    // lfo edge into "drive", since the pass node has no such parameter.
    EXPECT_EQ(text_of(*flat), canonical(
        R"({"nodes":[{"id":2,"op":"pass"},{"id":3,"op":"lfo","args":{"rate_hz":1.0}},{"id":7,"op":"pass","name":"drive"}],)"
        R"("edges":[{"from":{"node":2},"to":7,"inlet":"audio","amount":1.0}],"output":7})"));
}

// Nothing feeds rack n5, so the body's graph-input edge has no outer source to be replaced by and
// must stay a graph-input edge. The graph output moves from n5 to the body's output, n6.
TEST(FlattenRacks, RackWithoutSourcesReadsTheGraphInput) {
    const NodeGraph g = graph_of(
        R"({"nodes":[],"edges":[],"output":5,"racks":[{"id":5,"body":{"nodes":[{"id":6,"op":"clip"}],)"
        R"("edges":[{"from":"graph_input","to":6,"inlet":"audio"}],"output":6}}]})");
    const auto flat = flatten_racks(g);
    ASSERT_TRUE(flat);
    ASSERT_EQ(flat->edges.size(), 1u);
    EXPECT_TRUE(flat->edges[0].from.is_graph_input());
    EXPECT_EQ(flat->output, id(6));
}

TEST(FlattenRacks, Failures) {
    struct Case {
        std::string_view text, message;
    };
    // A rack body without an output is an error once something needs its audio: here a plain node,
    // the graph output, or another rack. In the last case neither rack is used as a source, so the
    // nesting is what gets reported.
    const Case cases[] = {
        {R"({"nodes":[{"id":1,"op":"clip"}],"edges":[{"from":{"node":5},"to":1,"inlet":"audio"}],)"
         R"("racks":[{"id":5,"body":{"nodes":[{"id":6,"op":"clip"}],"edges":[]}}]})",
         "rack n5 is used as an audio source or output but its body has no output set"},
        {R"({"nodes":[],"edges":[],"output":5,"racks":[{"id":5,"body":{"nodes":[],"edges":[]}}]})",
         "rack n5 is used as an audio source or output but its body has no output set"},
        {R"({"nodes":[],"edges":[{"from":{"node":5},"to":6,"inlet":"audio"}],"output":6,"racks":[{"id":5,"body":{"nodes":[],"edges":[]}},)"
         R"({"id":6,"body":{"nodes":[{"id":7,"op":"clip"}],"edges":[],"output":7}}]})",
         "rack n5 is used as an audio source or output but its body has no output set"},
        {R"({"nodes":[],"edges":[],"racks":[{"id":5,"body":{"nodes":[],"edges":[],"racks":[{"id":6,)"
         R"("body":{"nodes":[],"edges":[]}}]}}]})",
         "rack n5 nests another rack — v1 racks are depth-1 (body.racks must be empty)"},
    };
    for (const Case& c : cases) {
        // The text is parsed by graph_of first, so each fixture has to be a graph the reader
        // accepts; the failure must come from flattening.
        const auto flat = flatten_racks(graph_of(c.text));
        ASSERT_FALSE(flat) << c.text;
        EXPECT_EQ(flat.error().message(), c.message);
    }
}

TEST(CheckRacks, ReportsInOrder) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"clip"}],)"
        R"("edges":[{"from":{"node":99},"to":1,"inlet":"audio"},{"from":{"node":1},"to":5,"inlet":{"param":"tone"}},)"
        R"({"from":{"node":1},"to":5,"inlet":"audio"},{"from":{"node":5},"to":1,"inlet":{"param":"x"}},)"
        R"({"from":{"node":1},"to":42,"inlet":"audio"}],)"
        R"("racks":[{"id":5,"body":{"nodes":[{"id":6,"op":"lowpass_hz"}],"edges":[],)"
        R"("racks":[{"id":7,"body":{"nodes":[],"edges":[]}}]},)"
        R"("ports":[{"name":"mix","targets":[{"node":6,"arg":"q"}]},{"name":"mix","targets":[{"node":6,"arg":"source"},)"
        R"({"node":8,"arg":"q"}]},{"name":"empty"}]}]})");
    // Findings about the rack itself come first: nesting, the repeated port name, then targets in
    // listed order. Findings about edges follow in edge order, and the missing body output comes
    // last, although the edge that needs it precedes the one into n42. Three things draw no
    // message: a port without targets, the valid target n6."q", and the unknown parameter "x" on
    // plain node n1.
    EXPECT_EQ(messages(check_racks(g)), (std::vector<std::string>{
        "rack n5 nests another rack — v1 racks are depth-1 (body.racks must be empty)",
        R"(rack n5 publishes port "mix" more than once)",
        R"(rack n5 port "mix" targets n6."source", which doesn't resolve inside the rack body)",
        R"(rack n5 port "mix" targets n8."q", which doesn't resolve inside the rack body)",
        "edge into n1 comes from missing node n99",
        R"(a param wire into rack n5 names port "tone", which the rack doesn't publish)",
        "edge targets missing node n42",
        "rack n5 is used as an audio source or output but its body has no output set",
    }));
    EXPECT_TRUE(check_racks(graph_of(R"({"nodes":[],"edges":[]})")).empty());
}

TEST(AudioSourcesThroughRacks, ReplacesRackSources) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"clip"},{"id":2,"op":"clip"}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"},{"from":{"node":5},"to":1,"inlet":"audio"},)"
        R"({"from":{"node":6},"to":2,"inlet":"audio"},{"from":{"node":2},"to":1,"inlet":{"param":"x"}}],)"
        R"("racks":[{"id":5,"body":{"nodes":[{"id":7,"op":"clip"}],"edges":[],"output":7}},{"id":6,"body":{"nodes":[],"edges":[]}}]})");
    // Rack n5 is replaced by its body output n7, in the position of its edge. The wire from n2
    // goes into a parameter, so it doesn't count as an audio source.
    EXPECT_EQ(audio_sources_through_racks(g, id(1)),
              (std::vector<Source>{Source::graph_input(), Source::from(id(7))}));
    // Rack n6 has no body output, so the whole query fails with the rack's id instead of returning
    // a list with a gap.
    const auto missing = audio_sources_through_racks(g, id(2));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), GraphDiagnostic::rack_output_missing(id(6)));
}

TEST(FlowLevels, Cases) {
    struct Case {
        std::string_view text;
        std::map<NodeId, std::uint32_t> levels;
    };
    // A node's level is one more than the highest level among its placed sources, or 0 without
    // any. In the two-node cycle n5 is placed first for its smaller id, though n6 is listed first.
    // A self edge and an edge from an absent node add nothing, so n7 stays at 0. A rack gets a
    // level like a node, but its body nodes get no entry.
    const Case cases[] = {
        {R"({"nodes":[],"edges":[]})", {}},
        {R"({"nodes":[{"id":1,"op":"pass"},{"id":2,"op":"pass"},{"id":3,"op":"pass"},{"id":4,"op":"lfo","args":{"rate_hz":1}}],)"
         R"("edges":[{"from":{"node":1},"to":2,"inlet":"audio"},{"from":{"node":2},"to":3,"inlet":"audio"},)"
         R"({"from":{"node":4},"to":2,"inlet":{"param":"x"}},{"from":"graph_input","to":1,"inlet":"audio"}]})",
         {{id(1), 0}, {id(2), 1}, {id(3), 2}, {id(4), 0}}},
        {R"({"nodes":[{"id":6,"op":"pass"},{"id":5,"op":"pass"}],)"
         R"("edges":[{"from":{"node":5},"to":6,"inlet":"audio"},{"from":{"node":6},"to":5,"inlet":"audio"}]})",
         {{id(5), 0}, {id(6), 1}}},
        {R"({"nodes":[{"id":7,"op":"pass"}],"edges":[{"from":{"node":7},"to":7,"inlet":"audio"},)"
         R"({"from":{"node":30},"to":7,"inlet":"audio"}]})",
         {{id(7), 0}}},
        {R"({"nodes":[{"id":1,"op":"pass"}],"edges":[{"from":{"node":1},"to":10,"inlet":"audio"}],)"
         R"("racks":[{"id":10,"body":{"nodes":[{"id":11,"op":"pass"}],"edges":[]}}]})",
         {{id(1), 0}, {id(10), 1}}},
        // A cycle fed from outside: the smallest pending id is placed with what is known.
        {R"({"nodes":[{"id":1,"op":"pass"},{"id":2,"op":"pass"},{"id":3,"op":"pass"}],)"
         R"("edges":[{"from":{"node":1},"to":3,"inlet":"audio"},{"from":{"node":3},"to":2,"inlet":"audio"},)"
         R"({"from":{"node":2},"to":3,"inlet":"audio"}]})",
         {{id(1), 0}, {id(2), 0}, {id(3), 1}}},
    };
    for (const Case& c : cases) EXPECT_EQ(flow_levels(graph_of(c.text)), c.levels) << c.text;
}

TEST(FlowLevels, LongChainClosedIntoARing) {
    // n0 -> n1 -> ... -> n(N-1) -> n0: the ring is broken at n0, then every
    // node follows one level further. Each sweep looks only at what the last
    // one completed, so a graph this long levels at once.
    constexpr std::uint32_t kCount = 200000;
    // Built by hand rather than from JSON, which keeps the parser out of a test that is about the
    // cost of levelling.
    NodeGraph g;
    g.nodes.reserve(kCount);
    for (std::uint32_t i = 0; i < kCount; ++i) g.nodes.push_back(Node{id(i), op("pass"), {}, {}, std::nullopt, true});
    // The modulo makes the last edge run from node 199999 back to node 0, so no node starts
    // without a source.
    for (std::uint32_t i = 0; i < kCount; ++i)
        g.edges.push_back(Edge{Source::from(id(i)), id((i + 1) % kCount), Inlet::audio(), ModAmount{}});
    const auto levels = flow_levels(g);
    // Stops here if a node was left out, because the at() calls below would throw on an absent
    // key.
    ASSERT_EQ(levels.size(), kCount);
    EXPECT_EQ(levels.at(id(0)), 0u);
    EXPECT_EQ(levels.at(id(1)), 1u);
    EXPECT_EQ(levels.at(id(kCount - 1)), kCount - 1);
}
