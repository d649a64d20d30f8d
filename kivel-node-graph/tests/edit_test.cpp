/*
 * Exercises the editing operations of NodeGraph: adding, wiring, removing, renaming, setting
 * arguments and swapping ops, including edits that reach into rack bodies. Tests build a graph
 * from JSON or from scratch, apply an edit, and compare fields or the whole canonical text.
 * Refused edits answer with false or an error, and several tests compare against a copy to show
 * that the graph did not change. Each test works on its own graph, so nothing carries over between
 * them.
 */
#include "graph_fixture.hpp"

#include "kivel/node_graph/struct_arg.hpp"

using namespace kivel::node_graph;
using namespace kivel::node_graph::testing;

namespace {
// Wire sources come in two sorts, the graph's own input and a node's output; these two helpers
// keep the wiring calls short.
const Source kIn = Source::graph_input();
Source from(std::uint32_t v) { return Source::from(NodeId{v}); }

// n1 lfo, n2 lowpass (cutoff 800), n3 oscillator; rack n9 holding n12 saturate with port "drive".
NodeGraph sample_graph() {
    // Ids are unique across the graph and the rack body, which lets edits address n12 directly. No
    // next_id is given, so fresh ids have to be derived from the ids present. All four edges touch
    // n2, and the output is the rack itself.
    return graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}},{"id":2,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":0.7}},)"
        R"({"id":3,"op":"oscillator","args":{"freq_hz":220}}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
        R"({"from":{"node":2},"to":9,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":{"param":"q"}}],"output":9,)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":12,"op":"saturate","args":{"drive":1}}],"edges":[],"output":12},)"
        R"("ports":[{"name":"drive","targets":[{"node":12,"arg":"drive"}],"default":1}]}]})");
}
}  // namespace

TEST(GraphEdit, AddNodeResolvesNames) {
    NodeGraph g;
    // An empty graph hands out id 0 first, then 1 for the next node.
    const auto a = g.add_node("lowpass_hz", {{"cutoff_hz", 500.0}, {"q", 1.0}}, {});
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, id(0));
    // Struct args arrive as raw JSON and are parsed against the op's declaration, so a bad value
    // can be refused before the node is added.
    const auto b = g.add_node("autotune", {}, {{"key", kivel::json::Value("d")}, {"scale", kivel::json::Value("major")}});
    ASSERT_TRUE(b);
    EXPECT_EQ(text_of(g), canonical(R"({"nodes":[{"id":0,"op":"lowpass_hz","args":{"cutoff_hz":500.0,"q":1.0}},)"
                                    R"({"id":1,"op":"autotune","struct_params":{"key":"d","scale":"major"}}],)"
                                    R"("edges":[],"output":null})"));
    struct Case {
        std::string_view op;
        std::map<std::string, double> args;
        std::map<std::string, kivel::json::Value> structs;
        std::string_view message;
    };
    // One row per way to fail: an op name not in the catalogue, an unknown arg, an unknown struct
    // arg, and a known struct arg holding a value of the wrong JSON type.
    const Case cases[] = {
        {"Lowpass", {}, {}, R"(add_node: "Lowpass" is not a catalog op — resolve untrusted names with Op::new)"},
        {"lowpass_hz", {{"cutof_hz", 1}}, {}, R"(op Op("lowpass_hz") has no arg "cutof_hz")"},
        {"lowpass_hz", {}, {{"sync", kivel::json::Value("free")}}, R"(add_node_full: op "lowpass_hz" has no struct arg "sync")"},
        {"autotune", {}, {{"key", kivel::json::Value(3)}},
         R"(add_node_full: struct arg "key": not a valid enum: invalid type: integer `3`, expected a string)"},
    };
    for (const Case& c : cases) {
        // The graph already holds two nodes, so comparing with this copy proves that a refused add
        // leaves behind no partial node and no used-up id.
        NodeGraph before = g;
        const auto r = g.add_node(c.op, c.args, c.structs);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(g, before);
    }
}

TEST(GraphEdit, FreshIdsReuseOnlyWithoutCounter) {
    // Without a counter the next id is one past the highest present. Removing n7 leaves n6 as the
    // highest, so 7 is handed out again.
    NodeGraph g = graph_of(R"({"nodes":[{"id":6,"op":"noise"},{"id":7,"op":"noise"}],"edges":[]})");
    g.remove_node(id(7));
    EXPECT_EQ(g.push_node(op("noise"), {}, {}), id(7));
    // With a counter of 20 the gap at 7 is ignored: the new node gets 20 and the counter moves to
    // 21, so removed ids do not come back.
    NodeGraph counted = graph_of(R"({"nodes":[{"id":6,"op":"noise"},{"id":7,"op":"noise"}],"edges":[],"next_id":20})");
    counted.remove_node(id(7));
    EXPECT_EQ(counted.push_node(op("noise"), {}, {}), id(20));
    EXPECT_EQ(counted.next_id, 21u);
}

TEST(GraphEdit, AddNodeToRackClaimsTopLevelId) {
    NodeGraph g = sample_graph();
    // The highest id is 12, inside the rack body, so the new body node gets 13. Counting only
    // top-level ids would give 10 and risk clashes between the levels.
    EXPECT_EQ(g.add_node_to_rack(id(9), op("clip"), {}, {}), id(13));
    EXPECT_EQ(g.next_id, 14u);
    EXPECT_EQ(g.racks[0].body.nodes.back().id, id(13));
    // n2 exists but is a plain node, not a rack, so there is no body to add to.
    EXPECT_FALSE(g.add_node_to_rack(id(2), op("clip"), {}, {}));
}

TEST(GraphEdit, Wiring) {
    // The graph has no nodes at all: connect records edges without checking that their ends exist.
    NodeGraph g;
    g.connect(from(1), id(2), Inlet::audio());
    // Repeating an identical wire adds nothing, so five calls leave four edges. Two sources may
    // share one inlet, and the last call, which wires n2 to itself, is accepted too.
    g.connect(from(1), id(2), Inlet::audio());
    g.connect(from(1), id(2), Inlet::named("q"));
    g.connect(kIn, id(2), Inlet::named("q"));
    g.connect(from(2), id(2), Inlet::audio());
    ASSERT_EQ(g.edges.size(), 4u);
    EXPECT_EQ(g.edges[0].amount, ModAmount::new_clamped(1.0));

    // Source, target and inlet identify a wire, so this updates edge 1 in place. The cutoff_hz
    // call below matches no wire and appends a fifth edge.
    g.connect_with_amount(from(1), id(2), "q", ModAmount::new_clamped(0.25));
    EXPECT_EQ(g.edges.size(), 4u);
    EXPECT_EQ(g.edges[1].amount.stored(), 0.25);
    g.connect_with_amount(from(1), id(2), "cutoff_hz", ModAmount::new_bound(slot("macro_02"), 1, 0.5));
    EXPECT_EQ(g.edges.size(), 5u);
    EXPECT_TRUE(g.set_mod_amount(kIn, id(2), "q", ModAmount::new_clamped(-0.5)));
    EXPECT_EQ(g.edges[2].amount.stored(), -0.5);
    // Unlike connect_with_amount, set_mod_amount changes existing wires only and answers false
    // when there is none.
    EXPECT_FALSE(g.set_mod_amount(kIn, id(2), "cutoff_hz", ModAmount::new_clamped(1)));

    // Disconnecting goes by target and inlet, whatever the source: both audio wires go, taking
    // five edges to three, and then both q wires, leaving one.
    g.disconnect(id(2), Inlet::audio());
    ASSERT_EQ(g.edges.size(), 3u);
    for (const Edge& e : g.edges) EXPECT_TRUE(e.inlet.param.has_value());
    g.disconnect(id(2), Inlet::named("q"));
    ASSERT_EQ(g.edges.size(), 1u);
    EXPECT_EQ(g.edges[0].inlet, Inlet::named("cutoff_hz"));
}

TEST(GraphEdit, RemoveNode) {
    NodeGraph g = sample_graph();
    g.remove_node(id(2));
    EXPECT_FALSE(g.has_node(id(2)));
    // Each edge in the sample starts or ends at n2, so none survive. The output stays because it
    // names the rack.
    EXPECT_TRUE(g.edges.empty());
    EXPECT_EQ(g.output, id(9));

    NodeGraph r = sample_graph();
    r.remove_node(id(9));
    // Given a rack's id, remove_node drops the wire into it and clears the output but keeps the
    // rack entry itself.
    EXPECT_EQ(r.racks.size(), 1u);
    EXPECT_FALSE(r.output);
    EXPECT_EQ(r.edges.size(), 3u);
}

TEST(GraphEdit, EnableAndRename) {
    NodeGraph g = sample_graph();
    EXPECT_TRUE(g.set_enabled(id(2), false));
    EXPECT_FALSE(g.node(id(2))->enabled);
    EXPECT_TRUE(g.set_enabled(id(9), false));
    EXPECT_FALSE(g.racks[0].enabled);
    // Ids are looked up among top-level nodes, racks and rack bodies alike; only an id found
    // nowhere answers false.
    EXPECT_TRUE(g.set_enabled(id(12), false));
    EXPECT_FALSE(g.racks[0].body.nodes[0].enabled);
    EXPECT_FALSE(g.set_enabled(id(44), false));

    // Names are stored with their surrounding spaces, but one made only of spaces counts as no
    // name and clears it, as nullopt does.
    EXPECT_TRUE(g.rename_node(id(2), " Tone "));
    EXPECT_EQ(g.node(id(2))->name, " Tone ");
    EXPECT_TRUE(g.rename_node(id(2), "   "));
    EXPECT_FALSE(g.node(id(2))->name);
    EXPECT_TRUE(g.rename_node(id(2), "x"));
    EXPECT_TRUE(g.rename_node(id(2), std::nullopt));
    EXPECT_FALSE(g.node(id(2))->name);
    // Renaming does not reach into rack bodies, unlike set_enabled above.
    EXPECT_FALSE(g.rename_node(id(12), "inside"));
}

TEST(GraphEdit, SetArg) {
    NodeGraph g = sample_graph();
    EXPECT_TRUE(g.set_arg(id(2), "cutoff_hz", 1200));
    EXPECT_EQ(g.node(id(2))->arg_value("cutoff_hz"), 1200.0);
    // lowpass_hz declares no drive, so the call is refused and no stray argument is stored.
    EXPECT_FALSE(g.set_arg(id(2), "drive", 3));
    EXPECT_FALSE(g.node(id(2))->find_arg("drive"));
    // Wired arguments keep their wire.
    ASSERT_TRUE(g.wire_arg(id(2), "q", slot("macro_01"), 0));
    EXPECT_TRUE(g.set_arg(id(2), "q", 2.0));
    EXPECT_EQ(g.node(id(2))->arg_wire("q"), (ArgState{2.0, SlotWire{slot("macro_01"), 0}}));
    // A rack port sets its default and every target.
    EXPECT_TRUE(g.set_arg(id(9), "drive", 4));
    EXPECT_EQ(g.racks[0].ports[0].default_value, 4.0);
    EXPECT_EQ(g.racks[0].body.nodes[0].arg_value("drive"), 4.0);
    // A body node is reached directly; unknown ports and ids answer false.
    EXPECT_TRUE(g.set_arg(id(12), "drive", 5));
    EXPECT_EQ(g.racks[0].body.nodes[0].arg_value("drive"), 5.0);
    EXPECT_FALSE(g.set_arg(id(9), "tone", 1));
    EXPECT_FALSE(g.set_arg(id(50), "drive", 1));
}

TEST(GraphEdit, WireAndUnwire) {
    NodeGraph g = sample_graph();
    // No stored value: the catalogue default is kept.
    const auto width = g.wire_arg(id(3), "width", slot("macro_05"), 2);
    ASSERT_TRUE(width);
    EXPECT_EQ(width->value, 0.5);
    // Neither a stored value nor a default: nothing changes.
    NodeGraph before = graph_of(R"({"nodes":[{"id":1,"op":"lowpass_hz"}],"edges":[]})");
    // q is neither stored nor given a default, so there would be no value to keep beside the wire.
    NodeGraph after = before;
    EXPECT_FALSE(after.wire_arg(id(1), "q", slot("macro_05"), 0));
    EXPECT_EQ(after, before);
    EXPECT_FALSE(g.wire_arg(id(3), "nope", slot("macro_05"), 0));
    // Body nodes are reached through the racks.
    EXPECT_TRUE(g.wire_arg(id(12), "drive", slot("toggle_01"), 0));

    // Unwiring returns the state from before the call, wire included. The argument stays as a
    // plain value, which is why n3 still has two args.
    const auto old = g.unwire_arg(id(3), "width");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->wire, (SlotWire{slot("macro_05"), 2}));
    EXPECT_EQ(g.node(id(3))->args.size(), 2u);
    EXPECT_FALSE(g.node(id(3))->arg_is_wired("width"));
    EXPECT_FALSE(g.unwire_arg(id(3), "width"));
    // freq_hz is present but was never wired, so there is nothing to undo.
    EXPECT_FALSE(g.unwire_arg(id(3), "freq_hz"));
    EXPECT_TRUE(g.unwire_arg(id(12), "drive"));
}

TEST(GraphEdit, StructArgs) {
    NodeGraph g = graph_of(R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1}},{"id":2,"op":"pass"}],"edges":[]})");
    const auto& lfo = op("lfo").spec();
    // The parsed value belongs to direction, despite the variable's name; that is what makes the
    // later attempt to store it under sync a mismatch.
    auto sync = parse_struct_arg(*lfo.struct_arg("direction"), kivel::json::Value("reverse"));
    ASSERT_TRUE(sync);
    EXPECT_TRUE(g.set_struct_arg(id(1), "direction", *sync));
    EXPECT_EQ(text_of(g), canonical(R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1.0},)"
                                    R"("struct_params":{"direction":"reverse"}},{"id":2,"op":"pass"}],"edges":[],"output":null})"));
    EXPECT_FALSE(g.set_struct_arg(id(1), "sync", *sync));  // wrong kind
    EXPECT_FALSE(g.set_struct_arg(id(2), "direction", *sync));
    // The result tells whether something was removed, so clearing a second time answers false.
    EXPECT_TRUE(g.clear_struct_arg(id(1), "direction"));
    EXPECT_FALSE(g.clear_struct_arg(id(1), "direction"));
    EXPECT_FALSE(g.clear_struct_arg(id(1), "nope"));
}

TEST(GraphEdit, SwapOp) {
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1}},{"id":2,"op":"lowpass_hz","args":{"cutoff_hz":800,)"
        R"("q":{"wire":"macro_01__t0","baked":0.7}}},{"id":3,"op":"vca"}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":{"param":"q"}},)"
        R"({"from":{"node":1},"to":2,"inlet":{"param":"cutoff_hz"}}],"output":2})");
    NodeGraph same = g;
    // Swapping to the op already in place succeeds and changes nothing.
    EXPECT_TRUE(same.swap_op(id(2), "lowpass_hz"));
    EXPECT_EQ(same, g);

    NodeGraph hp = g;
    ASSERT_TRUE(hp.swap_op(id(2), "highpass_hz"));
    // Both filters take the same arguments, so the wired q, the edges and the output all survive.
    // The 10 is the length of "lowpass_hz", the only text that differs.
    EXPECT_EQ(text_of(hp), text_of(g).replace(text_of(g).find("lowpass_hz"), 10, "highpass_hz"));

    // Arguments, struct params and param wires the new op lacks are dropped.
    NodeGraph gc = graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1},"struct_params":{"direction":"reverse"}},)"
        R"({"id":2,"op":"gain_computer","args":{"ratio":8}}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":{"param":"ratio"}}]})");
    // db_to_lin has no ratio, so the argument and the modulation wire into it both go, while the
    // audio wire stays. The lfo keeps rate_hz and direction because phasor has both.
    ASSERT_TRUE(gc.swap_op(id(2), "db_to_lin"));
    ASSERT_TRUE(gc.swap_op(id(1), "phasor"));
    EXPECT_EQ(text_of(gc), canonical(
        R"({"nodes":[{"id":1,"op":"phasor","args":{"rate_hz":1.0},"struct_params":{"direction":"reverse"}},)"
        R"({"id":2,"op":"db_to_lin"}],"edges":[{"from":"graph_input","to":2,"inlet":"audio","amount":1.0}],"output":null})"));

    struct Case {
        std::uint32_t node;
        std::string_view op, message;
    };
    // Three separate refusals: the node is missing, its op has no variants at all, or the
    // requested op is outside its group, in which case the message lists the choices.
    const Case cases[] = {
        {7, "pass", "no node n7"},
        {3, "scale", R"(op "vca" has no interchangeable variants to swap to)"},
        {1, "adsr", R"("adsr" is not a variant of "lfo" — choose one of ["phasor", "lfo", "curve"])"},
    };
    for (const Case& c : cases) {
        // The swap runs on this copy, and g serves as the untouched reference.
        NodeGraph before = g;
        const auto r = before.swap_op(id(c.node), c.op);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(before, g);
    }
}
