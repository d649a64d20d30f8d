/*
 * Tests the structure rules one by one and then joined by check_structure. Expected texts are
 * compared in order, so a change in wording or in the order of reports fails here, and T{} means
 * that a rule has nothing to say. A dsp_graph node from the fixture gets an empty inner graph,
 * which is an error of its own; the rules for counts, ids and wires do not report it, but the
 * joined check does.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "fixture.hpp"
#include "kivel/node_graph/validate.hpp"
#include "kivel/validate/rules.hpp"

namespace kivel::validate {
namespace {

using testing::outer;
using T = Texts;

TEST(StructureRules, NodeCountsAndEffectNode) {
    EXPECT_EQ(check_io_node_counts(outer("a:graph_input b:graph_input", "").graph.nodes),
              (T{"graph must have exactly one graph_input node (found 2)",
                 "graph must have exactly one graph_output node (found 0)"}));
    // With no graph_output in the list this rule stays silent; the count rule above has already
    // reported that.
    EXPECT_EQ(check_output_inputs(outer("a:graph_input b:graph_input", "").graph.nodes, {}), T{});
    EXPECT_EQ(check_has_effect_node(outer("in:graph_input out:graph_output", "in>out").graph.nodes),
              T{"graph must include at least one effect node besides graph_input and graph_output (pass-through "
                "shells are not valid kivels)"});
}

TEST(StructureRules, IdsAndEndpoints) {
    // Three nodes share the id x, which gives two duplicate texts, one for each repeat. The
    // missing p is reported once for each wire that uses it, and within a wire the source comes
    // before the target.
    const auto s = outer("x:dsp_graph x:dsp_graph x:graph_input out:graph_output", "p>q p>out");
    EXPECT_EQ(check_ids_and_endpoints(s.graph.nodes, s.graph.connections),
              (T{R"(duplicate node id "x")", R"(duplicate node id "x")",
                 R"(connection from_node "p" does not exist)",
                 R"(connection to_node "q" does not exist)",
                 R"(connection from_node "p" does not exist)"}));
    // The unknown source still feeds the output in the other rules.
    EXPECT_EQ(check_output_inputs(s.graph.nodes, s.graph.connections), T{});
    // Only the two dsp_graph nodes are listed: the third x is a graph_input, which needs no wire
    // into it.
    EXPECT_EQ(check_unfed_nodes(s.graph.nodes, s.graph.connections),
              (T{R"(node "x" (dsp_graph) has 0 incoming audio connections — wire graph_input or another node's output into it)",
                 R"(node "x" (dsp_graph) has 0 incoming audio connections — wire graph_input or another node's output into it)"}));
}

TEST(StructureRules, OutputInputsAndUnfedNodes) {
    auto s = outer("in:graph_input fx:dsp_graph out:graph_output", "in>fx");
    // This wire into out is a control connection. The rules below are given only the audio
    // connections, so out still counts as unfed.
    s.graph.control_connections.push_back({spec::SpecNodeId("in"), 0, spec::SpecNodeId("out"), 0});
    EXPECT_EQ(check_output_inputs(s.graph.nodes, s.graph.connections),
              T{R"(graph_output node "out" has no incoming audio connection)"});
    // fx has its wire from in, so out is the only node named.
    EXPECT_EQ(check_unfed_nodes(s.graph.nodes, s.graph.connections),
              T{R"(node "out" (graph_output) has 0 incoming audio connections — wire graph_input or another node's output into it)"});
    s = outer("in:graph_input fx:dsp_graph o\"ut:graph_output", "in>fx fx>o\"ut in>o\"ut");
    // Wires are counted by their target, so a different output port on the source does not make
    // this one count any less.
    s.graph.connections[2].from_output = 7;
    EXPECT_EQ(check_output_inputs(s.graph.nodes, s.graph.connections),
              T{R"(graph_output node "o\"ut" has 2 incoming audio connections (only one supported))"});
    // A combining mark in an id is escaped in the quoted and wrapped forms.
    s = outer("in:graph_input e\xCC\x81:dsp_graph", "");
    EXPECT_EQ(check_unfed_nodes(s.graph.nodes, s.graph.connections),
              T{R"(node "e\u{301}" (dsp_graph) has 0 incoming audio connections — wire graph_input or another node's output into it)"});
}

TEST(StructureRules, FeedbackCycles) {
    // The rule takes connections alone, so no nodes need to be declared. The path repeats its
    // first node at the end to show where the cycle closes.
    EXPECT_EQ(check_feedback_cycles(outer("", "a>b b>c c>a").graph.connections),
              T{"feedback cycle detected (forbidden at top level): a → b → c → a"});
    // A node wired to itself is the shortest cycle, with one wire and the same id at both ends.
    EXPECT_EQ(check_feedback_cycles(outer("", "x>x").graph.connections),
              T{"feedback cycle detected (forbidden at top level): x → x"});
    // Entered through a node outside it, the path starts at the cycle's first node.
    EXPECT_EQ(check_feedback_cycles(outer("", "in>a a>b b>a").graph.connections),
              T{"feedback cycle detected (forbidden at top level): a → b → a"});
    // b is reached both through a and straight from in. Meeting a node a second time is no cycle
    // unless it is still on the current path.
    EXPECT_EQ(check_feedback_cycles(outer("", "in>a a>b in>b b>out").graph.connections), T{});
    // Only one cycle is reported.
    EXPECT_EQ(check_feedback_cycles(outer("", "p>p q>q").graph.connections).size(), 1u);
}

TEST(StructureRules, LongChainsNeedNoDeepRecursion) {
    // The open chain must give no text and the closed one exactly one, so both the full walk and
    // the building of a long path are covered.
    for (bool closed : {false, true}) {
        spec::KivelSpec s;
        const std::size_t n = 100000;
        auto id = [](std::size_t i) { return spec::SpecNodeId(fmt::format("n{}", i)); };
        // 100000 wires join 100001 nodes, n0 to n100000.
        for (std::size_t i = 0; i < n; ++i) s.graph.connections.push_back({id(i), 0, id(i + 1), 0});
        // The wire back goes to n5, so n0 to n4 only lead into the cycle and must not appear in
        // its path.
        if (closed) s.graph.connections.push_back({spec::SpecNodeId("n100000"), 0, spec::SpecNodeId("n5"), 0});
        const T texts = check_feedback_cycles(s.graph.connections);
        ASSERT_EQ(texts.size(), closed ? 1u : 0u);
        if (closed) {
            EXPECT_TRUE(texts[0].starts_with("feedback cycle detected (forbidden at top level): n5 → n6 → "));
            EXPECT_TRUE(texts[0].ends_with("n99999 → n100000 → n5"));
            // A second run on the same wires must give the same text.
            EXPECT_EQ(texts, check_feedback_cycles(s.graph.connections));
        }
    }
}

TEST(StructureRules, DistinctEndsFillTheIdTable) {
    // Every end a new id: the most the id table ever holds.
    std::vector<spec::ConnectionSpec> pairs;
    // 40000 wires with two new ids each make 80000 ids, and no wire touches another.
    for (std::size_t i = 0; i < 40000; ++i) {
        pairs.push_back({spec::SpecNodeId(fmt::format("a{}", i)), 0, spec::SpecNodeId(fmt::format("b{}", i)), 0});
    }
    EXPECT_EQ(check_feedback_cycles(pairs), T{});
    // Reverses the last wire. Both ids are known by now, so the cycle is found only if each is
    // matched to its earlier entry.
    pairs.push_back({spec::SpecNodeId("b39999"), 0, spec::SpecNodeId("a39999"), 0});
    EXPECT_EQ(check_feedback_cycles(pairs), T{"feedback cycle detected (forbidden at top level): a39999 → b39999 → a39999"});
}

TEST(StructureRules, DspGraphs) {
    // The "!" leaves fx without an inner graph, while ok gets an empty one.
    auto s = outer("in:graph_input fx:dsp_graph! g:graph_input ok:dsp_graph", "");
    s.graph.nodes[2].dsp = spec::NodeGraph{};  // not examined on another type
    // The expected text is taken from the node graph's own check, so new wording there does not
    // break this test. Exactly one error is required because the text below uses only the first.
    const auto inner = node_graph::error_texts(spec::NodeGraph{});
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(check_dsp_graphs(s), (T{R"(dsp_graph node "fx" missing required `dsp` graph)",
                                      R"(dsp_graph node "ok": )" + inner[0]}));
}

TEST(StructureRules, Safety) {
    auto s = outer("a:graph_input b:dsp_graph c:dsp_graph d:graph_output", "");
    // One less than the four nodes, so the limit is passed; the value 4 further down shows that
    // reaching it is allowed.
    s.safety.max_nodes = 3;
    s.safety.estimated_cpu_relative = -0.5f;
    EXPECT_EQ(check_safety(s), (T{"graph has 4 nodes but safety.max_nodes is 3",
                                  "safety.estimated_cpu_relative must be non-negative"}));
    s.safety.max_nodes = 4;
    // Negative zero compares equal to zero and so is not negative.
    for (float cpu : {0.0f, -0.0f}) {
        s.safety.estimated_cpu_relative = cpu;
        EXPECT_EQ(check_safety(s), T{});
    }
}

TEST(StructureRules, JoinedByRuleThenCut) {
    // An empty spec has no nodes to examine, so only the rules that ask for something to be
    // present speak.
    EXPECT_EQ(check_structure(spec::KivelSpec{}),
              (T{"graph must have exactly one graph_input node (found 0)",
                 "graph must have exactly one graph_output node (found 0)",
                 "graph must include at least one effect node besides graph_input and graph_output (pass-through "
                 "shells are not valid kivels)"}));
    // A duplicate id comes before a missing input of an earlier node.
    auto s = outer("in:graph_input fx:dsp_graph out:graph_output out:graph_output", "in>out");
    // The one wire into the id out feeds both nodes of that name, so neither is reported as unfed.
    // The texts follow the order of the rules: counts, ids, unfed nodes, inner graphs.
    EXPECT_EQ(check_structure(s),
              (T{"graph must have exactly one graph_output node (found 2)", R"(duplicate node id "out")",
                 R"(node "fx" (dsp_graph) has 0 incoming audio connections — wire graph_input or another node's output into it)",
                 R"(dsp_graph node "fx": )" + node_graph::error_texts(spec::NodeGraph{})[0]}));
    spec::KivelSpec many = outer("in:graph_input fx:dsp_graph out:graph_output", "in>fx fx>out");
    // Each of these wires has an unknown source and gives one text, 300 in all.
    for (int i = 0; i < 300; ++i) many.graph.connections.push_back({spec::SpecNodeId("u"), 0, spec::SpecNodeId("fx"), 0});
    // Adds one more text, for the missing inner graph, which makes 301.
    many.graph.nodes[1].dsp.reset();
    const T texts = check_structure(many);
    // 256 texts are kept and one line is added for the rest: 301 - 256 = 45.
    ASSERT_EQ(texts.size(), 257u);
    EXPECT_EQ(texts.back(), "45 more failures left out");
}

}  // namespace
}  // namespace kivel::validate
