/*
 * Parses small JSON graphs and checks what the leaf view and its companion helpers report about
 * them. A view is taken of one node by id; its entries give the state of the arguments, and
 * to_expr turns the view into an IR expression or an error text. The later tests work on a whole
 * graph or on plain lists and compare order as well as content. The tests share no state.
 */
#include "graph_fixture.hpp"

#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/node_graph/leaf_view.hpp"

using namespace kivel::node_graph;
using namespace kivel::node_graph::testing;
using K = LeafArgState::Kind;

namespace {
std::vector<K> kinds(const LeafView& v) {
    std::vector<K> out;
    for (const auto& a : v.args) out.push_back(a.kind);
    return out;
}
}  // namespace

TEST(LeafView, StatesAndExpression) {
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":{"wire":"macro_01__t0","baked":0.7}}},)"
        R"({"id":2,"op":"lfo","args":{"rate_hz":1}}],"edges":[]})");
    auto v = LeafView::of(g, id(1));
    ASSERT_TRUE(v);
    // q carries both a wire and a baked 0.7, and the wire decides its state: it reads as bound,
    // not as a number.
    EXPECT_EQ(kinds(*v), (std::vector<K>{K::number, K::bound}));
    EXPECT_EQ(v->args[0].value, 800.0);
    EXPECT_EQ(v->args[1].wire->to_wire_string(), "macro_01__t0");
    EXPECT_EQ(v->args[0].spec->name, "cutoff_hz");
    const auto expr = v->to_expr();
    ASSERT_TRUE(expr);
    EXPECT_EQ(expr->op_name(), "lowpass_hz");
    EXPECT_EQ(*expr->leaf_arg("cutoff_hz")->number(), 800.0);
    EXPECT_EQ(expr->leaf_arg("q")->bind()->bind, "macro_01__t0");

    // Edges win over stored values; the graph input makes it raw.
    g.connect(Source::from(id(2)), id(1), Inlet::named("cutoff_hz"));
    // The view is taken anew after the connect, so the check doesn't depend on an earlier view
    // following later edits. The expression now holds a pass op where it held the number 800.
    v = LeafView::of(g, id(1));
    EXPECT_EQ(kinds(*v), (std::vector<K>{K::wired, K::bound}));
    EXPECT_EQ(v->to_expr()->leaf_arg("cutoff_hz")->expr()->op_name(), "pass");
    g.connect(Source::graph_input(), id(1), Inlet::named("cutoff_hz"));
    EXPECT_EQ(kinds(*LeafView::of(g, id(1))), (std::vector<K>{K::raw_input, K::bound}));

    // An id the graph doesn't hold gives an empty result, so a caller must test it before use.
    EXPECT_FALSE(LeafView::of(g, id(9)));
}

TEST(LeafView, AbsentArgumentsTakeCatalogueDefaults) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":3,"op":"oscillator","args":{"freq_hz":220},"struct_params":{"source":{"analog":{"shape":"saw"}}}}],"edges":[]})");
    const auto v = LeafView::of(g, id(3));
    ASSERT_TRUE(v);
    // An argument the JSON leaves out still has its entry, so width stands at index 1 although
    // freq_hz is the sole one given.
    EXPECT_EQ(v->args[1].spec->name, "width");
    EXPECT_EQ(v->args[1].kind, K::absent);
    ASSERT_EQ(v->struct_args.size(), 1u);
    EXPECT_TRUE(v->struct_args[0].value);
    const auto expr = v->to_expr();
    ASSERT_TRUE(expr) << expr.error();
    EXPECT_EQ(*expr->leaf_arg("width")->number(), 0.5);
}

TEST(LeafView, UnreadableNodesGiveTheirErrorText) {
    NodeGraph g = graph_of(R"({"nodes":[{"id":4,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":1}},)"
                           R"({"id":5,"op":"lowpass_hz","args":{"cutoff_hz":800}}],"edges":[]})");
    // JSON has no NaN, so the bad value is set after parsing. The node can still be viewed; the
    // failure comes from to_expr, and its text starts with the node's id and op.
    g.set_arg(id(4), "q", std::nan(""));
    auto e = LeafView::of(g, id(4))->to_expr();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "node n4 (lowpass_hz) → IR: data did not match any variant of untagged enum LeafArg");
    // A missing q has no default to fall back on, unlike the oscillator's width, so it is an
    // error.
    e = LeafView::of(g, id(5))->to_expr();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "node n5 (lowpass_hz) → IR: missing field `q`");
}

TEST(LeafView, OpInlets) {
    EXPECT_EQ(op_inlets("lowpass_hz"),
              (std::vector<Inlet>{Inlet::audio(), Inlet::named("cutoff_hz"), Inlet::named("q")}));
    const auto osc = op_inlets("oscillator");
    ASSERT_EQ(osc.size(), 10u);
    for (const auto& i : osc) EXPECT_FALSE(i.is_audio());
    EXPECT_TRUE(op_inlets("Lowpass").empty());
    EXPECT_EQ(op_inlets("pass"), (std::vector<Inlet>{Inlet::audio()}));
}

TEST(BindableArgs, TopLevelThenRackTargets) {
    // Node 44 isn't in rack 9's body, and ports a and b of that rack both aim at n10.drive. The
    // expected list has n10.drive once and nothing for n44.
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800}},{"id":2,"op":"lfo","args":{"rate_hz":1}},)"
        R"({"id":3,"op":"vca","args":{"gain":{"wire":"macro_01__t0","baked":1}}}],)"
        R"("edges":[{"from":{"node":2},"to":1,"inlet":{"param":"q"}}],)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"saturate","args":{"drive":2}}],"edges":[],"output":10},)"
        R"("ports":[{"name":"a","targets":[{"node":10,"arg":"drive"},{"node":44,"arg":"drive"}]},)"
        R"({"name":"b","targets":[{"node":10,"arg":"drive"}]}]},)"
        R"({"id":11,"body":{"nodes":[{"id":12,"op":"saturate","args":{"drive":3}}],"edges":[],"output":12},)"
        R"("ports":[{"name":"a","targets":[{"node":12,"arg":"drive"}]}]}]})");
    std::vector<std::string> listed;
    for (const BindableArg& b : bindable_args(g))
        listed.push_back(fmt::format("{}.{}={}", to_string(b.node), b.arg.arg, format_number(b.arg.current_value)));
    // cutoff_hz keeps 800; q is modulated; the lfo lists rate_hz and phase; the vca's gain is bound.
    EXPECT_EQ(listed, (std::vector<std::string>{"n1.cutoff_hz=800", "n2.rate_hz=1", "n2.phase=0", "n10.drive=2",
                                                "n12.drive=3"}));
    EXPECT_TRUE(bindable_args(NodeGraph{}).empty());
}

TEST(InspectGraph, RecordsAndSwapChoices) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":1},"name":"Tone"},{"id":2,"op":"vca"},)"
        R"({"id":3,"op":"oscillator","args":{"freq_hz":110}}],)"
        R"("edges":[{"from":{"node":3},"to":1,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":"audio"}],"output":2})");
    const GraphInspection inspection = inspect_graph(g);
    ASSERT_EQ(inspection.nodes.size(), 3u);
    const InspectRecord& lp = inspection.nodes[0];
    EXPECT_EQ(lp.op, "lowpass_hz");
    EXPECT_EQ(lp.name, "Tone");
    EXPECT_EQ(lp.audio_sources, (std::vector<Source>{Source::from(id(3))}));
    ASSERT_EQ(lp.rows.size(), 2u);
    EXPECT_EQ(lp.rows[0].arg, "cutoff_hz");
    EXPECT_EQ(lp.rows[0].kind, kivel::dsp_ir::TunableKind::FilterCutoff);
    EXPECT_EQ(lp.rows[1].kind, kivel::dsp_ir::TunableKind::FilterQ);
    EXPECT_EQ(inspection.nodes[1].rows.size(), 1u);  // the vca's gain at its default
    ASSERT_EQ(inspection.swaps.size(), 1u);  // the oscillator stands alone, the vca has no swaps
    EXPECT_EQ(inspection.swaps[0].node, id(1));
    // The candidates include the op the node already has.
    EXPECT_EQ(inspection.swaps[0].candidates,
              (std::vector<std::string>{"lowpass_hz", "highpass_hz", "bandpass_hz", "notch_hz", "peak_hz", "moog_hz",
                                        "allpass_hz"}));
}

TEST(GraphLists, SmallOperations) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":4,"op":"pluck","args":{"freq_hz":1,"decay_per_s":1,"damping":1}},)"
        R"({"id":2,"op":"pluck","args":{"freq_hz":1,"decay_per_s":1,"damping":1}},)"
        R"({"id":3,"op":"pluck","args":{"freq_hz":1,"decay_per_s":1,"damping":1}},{"id":1,"op":"pass"}],)"
        R"("edges":[{"from":{"node":2},"to":1,"inlet":{"param":"x"}}],"output":3,)"
        R"("racks":[{"id":9,"body":{"nodes":[],"edges":[]}}]})");
    // Three nodes are plucks, but n4 feeds nothing and isn't the output, so it is left out. n2
    // counts through its param edge into n1, n3 as the output.
    EXPECT_EQ(dc_accumulating_nodes(g), (std::vector<NodeId>{id(2), id(3)}));
    EXPECT_EQ(level_ids(g), (std::vector<NodeId>{id(4), id(2), id(3), id(1), id(9)}));
    const NodeId wanted[] = {id(1), id(77), id(4)};
    // The unknown n77 is skipped, and the views follow the order asked for: n4 comes last here
    // though it is first in the graph.
    const auto views = leaf_views(g, wanted);
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views[1].id, id(4));

    const std::vector<GraphDiagnostic> list{GraphDiagnostic::arg_out_of_range(id(1), "q", 20, 0, 10),
                                            GraphDiagnostic::coupled_feedback_loop(), GraphDiagnostic::no_output(),
                                            GraphDiagnostic::output_inside_loop(id(3))};
    EXPECT_EQ(feedback_diagnostic_texts(list),
              (std::vector<std::string>{"coupled feedback loop", "the output sits inside a feedback loop (tail n3)"}));
    EXPECT_EQ(error_diagnostic_texts(list).size(), 3u);
    EXPECT_TRUE(error_diagnostic_texts({GraphDiagnostic::cpu_relative_negative()}).empty());

    const std::size_t counts[] = {0, 2, 0, 0, 1};
    // Index 0 is zero too but lies before the start at 1. In the next call the end of 99 runs past
    // the five counts and is cut to them.
    EXPECT_EQ(zero_count_indices(counts, 1, 4), (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(zero_count_indices(counts, 3, 99), (std::vector<std::size_t>{3}));

    const std::uint8_t bytes[] = {0x00, 0x80, 0xFF, 0x7F};
    // Samples are little-endian and divided by 32768: 00 80 is -32768 and gives -1, FF 7F is 32767
    // and gives 0.999969482421875. The second argument is the step in bytes from one frame to the
    // next, so 4 takes the first sample of the pair and skips the second.
    EXPECT_EQ(pcm16_first_channel(bytes, 2), (std::vector<float>{-1.0f, 0.999969482421875f}));
    EXPECT_EQ(pcm16_first_channel(bytes, 4), (std::vector<float>{-1.0f}));
    // A step below the two bytes of one sample gives no output at all.
    EXPECT_TRUE(pcm16_first_channel(bytes, 1).empty());
    EXPECT_TRUE(pcm16_first_channel(bytes, 0).empty());
}
