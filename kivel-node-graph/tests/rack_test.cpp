/*
 * Builds graphs from JSON and checks the edits that group nodes into a rack, take racks apart,
 * move members in and out, and publish or withdraw ports. Two standards recur: the exact JSON or
 * edge list after an edit, and the flattened graph, which must carry the same modulation before
 * and after. create_rack returns the new rack's id, and later calls need that id to reach it. The
 * edits change the graph in place, so a test that compares has to copy or flatten it first. Tables
 * of refused edits check the message and look for leftover changes.
 */
#include "graph_fixture.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include <fmt/format.h>

#include "kivel/node_graph/rack.hpp"

using namespace kivel::node_graph;
using namespace kivel::node_graph::testing;

namespace {
std::vector<NodeId> ids(std::initializer_list<std::uint32_t> values) {
    std::vector<NodeId> out;
    for (auto v : values) out.push_back(NodeId{v});
    return out;
}

// graph input -> n1 lowpass -> n2 highpass (output); n3 lfo modulates both cutoffs.
constexpr std::string_view kChain =
    R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":1}},{"id":2,"op":"highpass_hz","args":{"q":1}},)"
    R"({"id":3,"op":"lfo","args":{"rate_hz":1}}],)"
    R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":"audio"},)"
    R"({"from":{"node":3},"to":1,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
    R"({"from":{"node":3},"to":2,"inlet":{"param":"cutoff_hz"},"amount":0.25}],"output":2})";
}  // namespace

TEST(Rack, GroupingAChain) {
    NodeGraph g = graph_of(kChain);
    // The selection is out of order and names n2 twice. The body still lists n1 and n2 once, in
    // graph order.
    const auto rack = create_rack(g, "filters", ids({2, 1, 2}));
    ASSERT_TRUE(rack) << rack.error().message();
    // Racks and nodes draw ids from one sequence: the highest id in use is 3, so the rack becomes
    // n4 and next_id moves to 5.
    EXPECT_EQ(*rack, id(4));
    // Both lfo edges aim at a cutoff_hz, so they need two ports, and the second gets the suffix
    // _2. The depths 0.5 and 0.25 stay on the outer edges. n1's port takes its stored 800 as the
    // default; n2 leaves cutoff_hz unset and its port holds 0. The audio edge from the graph input
    // is split in two, one to the rack and one inside the body to n1.
    EXPECT_EQ(text_of(g), canonical(
        R"({"nodes":[{"id":3,"op":"lfo","args":{"rate_hz":1.0}}],)"
        R"("edges":[{"from":{"node":3},"to":4,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
        R"({"from":{"node":3},"to":4,"inlet":{"param":"cutoff_hz_2"},"amount":0.25},)"
        R"({"from":"graph_input","to":4,"inlet":"audio","amount":1.0}],"output":4,"next_id":5,)"
        R"("racks":[{"id":4,"name":"filters","body":{"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800.0,"q":1.0}},)"
        R"({"id":2,"op":"highpass_hz","args":{"q":1.0}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio","amount":1.0},{"from":{"node":1},"to":2,"inlet":"audio","amount":1.0}],)"
        R"("output":2},"ports":[{"name":"cutoff_hz","targets":[{"node":1,"arg":"cutoff_hz"}],"default":800.0},)"
        R"({"name":"cutoff_hz_2","targets":[{"node":2,"arg":"cutoff_hz"}],"default":0.0}]}]})"));

    // Unwrapping restores the direct wiring (port edges are appended after the body's).
    ASSERT_TRUE(unwrap_rack(g, id(4)));
    EXPECT_TRUE(g.racks.empty());
    EXPECT_EQ(g.output, id(2));
    // The freed id 4 isn't handed out again: next_id stays at 5.
    EXPECT_EQ(g.next_id, 5u);
    // n2 comes back without a cutoff_hz, because a port that is fed doesn't write its default into
    // the target.
    EXPECT_EQ(text_of(g), canonical(
        R"({"nodes":[{"id":3,"op":"lfo","args":{"rate_hz":1.0}},{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800.0,"q":1.0}},)"
        R"({"id":2,"op":"highpass_hz","args":{"q":1.0}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio","amount":1.0},{"from":{"node":1},"to":2,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":3},"to":1,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
        R"({"from":{"node":3},"to":2,"inlet":{"param":"cutoff_hz"},"amount":0.25}],"output":2,"next_id":5})"));
}

TEST(Rack, SelectionRefusals) {
    const std::string_view text =
        R"({"nodes":[{"id":1,"op":"adsr","args":{"attack_s":0.1,"decay_s":0.1,"sustain":0.5,"release_s":0.1}},)"
        R"({"id":2,"op":"oscillator","args":{"freq_hz":100}},{"id":3,"op":"dc","args":{"value":1}},{"id":4,"op":"lfo","args":{"rate_hz":1}},)"
        R"({"id":5,"op":"pass"},{"id":6,"op":"pass"},{"id":7,"op":"pass"},{"id":8,"op":"pass"},{"id":10,"op":"lowpass_hz","args":{"cutoff_hz":1,"q":1}}],)"
        R"("edges":[{"from":{"node":2},"to":5,"inlet":"audio"},{"from":{"node":3},"to":6,"inlet":"audio"},)"
        R"({"from":{"node":5},"to":7,"inlet":"audio"},{"from":{"node":6},"to":8,"inlet":"audio"},)"
        R"({"from":{"node":10},"to":8,"inlet":{"param":"x"}}],"output":8,)"
        R"("racks":[{"id":20,"body":{"nodes":[{"id":21,"op":"pass"}],"edges":[]}}]})";
    struct Case {
        std::vector<NodeId> selection;
        std::string_view message;
    };
    // n20 is a rack and n21 sits inside it, so neither is a leaf at the top level. Selecting n5
    // and n6 breaks two rules, as n2 and n3 feed in and n7 and n8 are fed; the incoming one is
    // reported. In {7, 8, 5} the outside sources are n2 into n5 and n6 into n8. For n10 the
    // crossing wire runs outward, and the message names its target n8.
    const Case cases[] = {
        {{}, "the selection is empty"},
        {ids({1}), "n1 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the modulators "
                   "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param and wire "
                   "the modulator into the rack's port inlet."},
        {ids({4}), "n4 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the modulators "
                   "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param and wire "
                   "the modulator into the rack's port inlet."},
        {ids({3}), "n3 is an audio source (oscillator/sampler/noise) — sources can't be racked; they're the head of "
                   "the chain and keep their full UI (waveform/sample view) as their own module. Leave it out, feeding "
                   "the rack."},
        {ids({21}), "n21 isn't a leaf at this level"},
        {ids({20}), "n20 isn't a leaf at this level"},
        {ids({5, 6}), "ambiguous boundary: more than one external source feeds audio into the selection"},
        {ids({5, 6, 7}), "ambiguous boundary: more than one external source feeds audio into the selection"},
        {ids({7, 8, 5}), "ambiguous boundary: more than one external source feeds audio into the selection"},
        {ids({10}), "a param wire crosses the selection boundary at n8 — publish a port first"},
    };
    for (const Case& c : cases) {
        // A fresh parse for each case keeps one case from affecting the next. Counting one rack
        // and nine nodes afterwards shows that the refused call neither added a rack nor took
        // nodes away.
        NodeGraph g = graph_of(text);
        const auto r = create_rack(g, std::nullopt, c.selection);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(g.racks.size(), 1u);
        EXPECT_EQ(g.nodes.size(), 9u);
    }
    // Members feeding two outside nodes, or feeding out while another is the output.
    NodeGraph two_out = graph_of(
        R"({"nodes":[{"id":1,"op":"pass"},{"id":2,"op":"pass"},{"id":3,"op":"pass"},{"id":4,"op":"pass"}],)"
        R"("edges":[{"from":{"node":1},"to":3,"inlet":"audio"},{"from":{"node":2},"to":4,"inlet":"audio"}],"output":4})");
    // No audio comes in from outside here, so the refusal rests on the outgoing side alone: n1
    // feeds n3 and n2 feeds n4.
    auto r = create_rack(two_out, std::nullopt, ids({1, 2}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ambiguous boundary: more than one member feeds outside the selection");
    // n4 feeds no node, but being the graph's output counts as leaving the selection, next to n1's
    // edge to n3.
    r = create_rack(two_out, std::nullopt, ids({1, 4}));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "ambiguous boundary: more than one member feeds outside the selection");
}

TEST(Rack, OneSourceFeedingTwoMembers) {
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"oscillator","args":{"freq_hz":100}},{"id":2,"op":"pass"},{"id":3,"op":"pass"},{"id":4,"op":"clip"}],)"
        R"("edges":[{"from":{"node":1},"to":2,"inlet":"audio"},{"from":{"node":1},"to":3,"inlet":"audio"},)"
        R"({"from":{"node":2},"to":4,"inlet":"audio"},{"from":{"node":3},"to":4,"inlet":"audio"}],"output":4})");
    ASSERT_TRUE(create_rack(g, std::nullopt, ids({2, 3, 4})));
    // The two edges from n1 become one edge into the rack, which the body fans out again: graph
    // input to n2 and to n3, plus n2 and n3 into n4, make the four body edges.
    ASSERT_EQ(g.edges.size(), 1u);
    EXPECT_EQ(g.edges[0], (Edge{Source::from(id(1)), id(5), Inlet::audio(), ModAmount::new_clamped(1)}));
    EXPECT_EQ(g.racks[0].body.edges.size(), 4u);
    EXPECT_EQ(g.racks[0].body.output, id(4));
}

// A fed port turns into one edge per target at the feed's own depth: the lfo's 0.3 into tone
// becomes 0.3 into n10 and 0.3 into n11.
TEST(Rack, UnwrapFansPortFeedsOut) {
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1}}],)"
        R"("edges":[{"from":{"node":1},"to":9,"inlet":{"param":"tone"},"amount":0.3}],"output":9,)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"lowpass_hz","args":{"cutoff_hz":100,"q":1}},)"
        R"({"id":11,"op":"lowpass_hz","args":{"cutoff_hz":200,"q":1}}],"edges":[],"output":11},)"
        R"("ports":[{"name":"tone","targets":[{"node":10,"arg":"cutoff_hz"},{"node":11,"arg":"cutoff_hz"}],"default":5},)"
        R"({"name":"res","targets":[{"node":10,"arg":"q"},{"node":11,"arg":"q"}],"default":2}]}]})");
    ASSERT_TRUE(unwrap_rack(g, id(9)));
    EXPECT_EQ(g.output, id(11));
    EXPECT_EQ(g.next_id, 12u);
    ASSERT_EQ(g.edges.size(), 2u);
    EXPECT_EQ(g.edges[0], (Edge{Source::from(id(1)), id(10), Inlet::named("cutoff_hz"), ModAmount::fixed_raw(0.3)}));
    EXPECT_EQ(g.edges[1], (Edge{Source::from(id(1)), id(11), Inlet::named("cutoff_hz"), ModAmount::fixed_raw(0.3)}));
    // Nothing feeds res, so its default 2 replaces the stored q of 1. tone was fed, so its default
    // 5 is dropped and cutoff_hz keeps 100.
    EXPECT_EQ(g.node(id(10))->arg_value("q"), 2.0);
    EXPECT_EQ(g.node(id(11))->arg_value("q"), 2.0);
    EXPECT_EQ(g.node(id(10))->arg_value("cutoff_hz"), 100.0);
    const auto missing = unwrap_rack(g, id(9));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "no rack n9 at this level");
}

TEST(Rack, MoveIntoAndOutOf) {
    // in -> n1 -> [rack 5: n2] -> n3 (output)
    const std::string_view text =
        R"({"nodes":[{"id":1,"op":"pass"},{"id":3,"op":"clip"},{"id":4,"op":"lfo","args":{"rate_hz":1}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"},{"from":{"node":1},"to":5,"inlet":"audio"},)"
        R"({"from":{"node":5},"to":3,"inlet":"audio"},{"from":{"node":4},"to":5,"inlet":{"param":"drive"}}],"output":3,)"
        R"("racks":[{"id":5,"name":"amp","enabled":false,"body":{"nodes":[{"id":2,"op":"saturate","args":{"drive":2}}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"}],"output":2},)"
        R"("ports":[{"name":"drive","targets":[{"node":2,"arg":"drive"}],"default":2}]}]})";
    NodeGraph g = graph_of(text);
    // n1 already feeds the rack, so taking it in turns that outer edge into n1 to n2 inside, and
    // the graph input now feeds the rack. The rack keeps its id 5, its name, its disabled flag and
    // its drive port.
    ASSERT_TRUE(move_into_rack(g, id(5), ids({1})));
    EXPECT_EQ(text_of(g), canonical(
        R"({"nodes":[{"id":3,"op":"clip"},{"id":4,"op":"lfo","args":{"rate_hz":1.0}}],)"
        R"("edges":[{"from":{"node":5},"to":3,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":4},"to":5,"inlet":{"param":"drive"},"amount":1.0},)"
        R"({"from":"graph_input","to":5,"inlet":"audio","amount":1.0}],"output":3,"next_id":6,)"
        R"("racks":[{"id":5,"name":"amp","enabled":false,"body":{"nodes":[{"id":1,"op":"pass"},{"id":2,"op":"saturate","args":{"drive":2.0}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio","amount":1.0},{"from":{"node":1},"to":2,"inlet":"audio","amount":1.0}],"output":2},)"
        R"("ports":[{"name":"drive","targets":[{"node":2,"arg":"drive"}],"default":2.0}]}]})"));

    // Taking the driven member out drops its port; the lfo now drives n2 directly.
    ASSERT_TRUE(move_out_of_rack(g, id(5), ids({2})));
    ASSERT_EQ(g.racks.size(), 1u);
    EXPECT_TRUE(g.racks[0].ports.empty());
    EXPECT_EQ(g.racks[0].body.output, id(1));
    EXPECT_EQ(g.node(id(2))->arg_value("drive"), 2.0);
    ASSERT_EQ(g.edges.size(), 4u);  // n2 -> n3, rack -> n2, input -> rack, lfo -> n2.drive
    // The feed had no amount in the text, which reads as a depth of 1, the same as a default
    // ModAmount.
    EXPECT_NE(std::find(g.edges.begin(), g.edges.end(), Edge{Source::from(id(4)), id(2), Inlet::named("drive"), ModAmount{}}),
              g.edges.end());
    // The last member out removes the rack.
    ASSERT_TRUE(move_out_of_rack(g, id(5), ids({1})));
    EXPECT_TRUE(g.racks.empty());

    struct Case {
        bool into;
        std::vector<NodeId> selection;
        std::uint32_t rack;
        std::string_view message;
    };
    const Case cases[] = {
        {true, {}, 5, "the selection is empty"},
        {true, ids({1}), 8, "no rack n8 at this level"},
        {true, ids({4}), 5, "n4 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the "
                            "modulators section. Leave it out, and if it drives a rack-inner param, graph_publish_port "
                            "that param and wire the modulator into the rack's port inlet."},
        {true, ids({2}), 5, "n2 isn't a leaf at this level"},
        {false, ids({1}), 5, "n1 isn't a leaf inside rack n5"},
        {false, ids({2}), 9, "no rack n9 at this level"},
        {false, {}, 5, "the selection is empty"},
        // n3 leaves and n1's audio must now reach it from inside: fine; moving n3 in
        // beside a member still fed from outside by n1 is fine too; a failed rebuild:
        {true, ids({3, 1}), 5, "a param wire crosses the selection boundary at n9 — publish a port first"},
    };
    for (const Case& c : cases) {
        NodeGraph before = graph_of(text);
        // The row is recognised by its message: the dash after n9 sets it apart from the plain "no
        // rack n9" row, so rewording that message also changes which graph is built.
        if (c.message.find("n9 —") != std::string_view::npos) {
            // Give n3 a modulation target outside so the rebuild fails after the detach.
            before.nodes.push_back(Node{id(9), op("pass"), {}, {}, std::nullopt, true});
            // With n3 going in and n9 staying out, this param edge would run from inside the rack
            // to outside.
            before.edges.push_back(Edge{Source::from(id(3)), id(9), Inlet::named("x"), ModAmount{}});
        }
        NodeGraph work = before;
        const auto r = c.into ? move_into_rack(work, id(c.rack), c.selection)
                              : move_out_of_rack(work, id(c.rack), c.selection);
        ASSERT_FALSE(r) << c.message;
        EXPECT_EQ(r.error().message(), c.message);
        // The whole graph is compared, so a move that fails halfway must put back nodes, edges and
        // racks alike.
        EXPECT_EQ(work, before) << c.message;
    }
}

TEST(Rack, MovingOutKeepsPortModulation) {
    // The param edges of the flat graph: who modulates which argument, by how much.
    const auto modulation = [](const NodeGraph& g) {
        // Flattening first makes routes through ports and direct edges look alike, so graphs with
        // different racks can be compared.
        const auto flat = flatten_racks(g);
        // A lambda that returns a value can't use ASSERT_TRUE, which needs a void function; on
        // failure the check is recorded and an empty set comes back.
        EXPECT_TRUE(flat);
        // The multiset ignores edge order but keeps repeats, so two equal parallel routes don't
        // pass for one.
        std::multiset<std::tuple<std::uint32_t, std::uint32_t, std::string, double>> out;
        // 999 marks the graph input, which has no node id; no graph in this test uses that id.
        if (flat)
            for (const Edge& e : flat->edges)
                if (e.inlet.param) out.emplace(e.from.node ? e.from.node->value : 999, e.to.value, *e.inlet.param, e.amount.depth());
        return out;
    };
    // One port per member, each fed by the lfo: moving n1 out keeps its wobble.
    NodeGraph chain = graph_of(kChain);
    ASSERT_TRUE(create_rack(chain, std::nullopt, ids({1, 2})));
    const auto before = modulation(chain);
    // Two routes are expected up front, so the comparison below can't succeed on two empty sets.
    ASSERT_EQ(before.size(), 2u);
    ASSERT_TRUE(move_out_of_rack(chain, id(4), ids({1})));
    EXPECT_EQ(modulation(chain), before);
    EXPECT_EQ(chain.node(id(1))->arg_value("cutoff_hz"), 800.0);

    // One port driving both members: the one that leaves gets the feed directly,
    // the one that stays is published again under its argument's name.
    NodeGraph shared = graph_of(
        R"({"nodes":[{"id":3,"op":"lfo","args":{"rate_hz":1}}],)"
        R"("edges":[{"from":"graph_input","to":9,"inlet":"audio"},{"from":{"node":3},"to":9,"inlet":{"param":"tone"},"amount":0.5}],)"
        R"("output":9,"racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"lowpass_hz","args":{"cutoff_hz":300,"q":1}},)"
        R"({"id":11,"op":"lowpass_hz","args":{"cutoff_hz":300,"q":1}}],)"
        R"("edges":[{"from":"graph_input","to":10,"inlet":"audio"},{"from":{"node":10},"to":11,"inlet":"audio"}],"output":11},)"
        R"("ports":[{"name":"tone","targets":[{"node":10,"arg":"cutoff_hz"},{"node":11,"arg":"cutoff_hz"}],"default":300}]}]})");
    const auto shared_before = modulation(shared);
    ASSERT_EQ(shared_before.size(), 2u);
    ASSERT_TRUE(move_out_of_rack(shared, id(9), ids({10})));
    EXPECT_EQ(modulation(shared), shared_before);
    ASSERT_EQ(shared.racks.size(), 1u);
    ASSERT_EQ(shared.racks[0].ports.size(), 1u);
    EXPECT_EQ(shared.racks[0].ports[0].name.value, "cutoff_hz");

    // An unfed port that loses a target still writes its default.
    NodeGraph unfed = graph_of(kChain);
    ASSERT_TRUE(create_rack(unfed, std::nullopt, ids({1, 2})));
    std::erase_if(unfed.edges, [](const Edge& e) { return e.inlet.param.has_value(); });
    // 123 differs from n1's stored 800, so the final check shows that the port's default was
    // written and the old value didn't survive.
    unfed.racks[0].ports[0].default_value = 123.0;
    ASSERT_TRUE(move_out_of_rack(unfed, id(4), ids({1})));
    EXPECT_EQ(unfed.node(id(1))->arg_value("cutoff_hz"), 123.0);
}

// Feeds of one source that meet at one target when a rack comes apart become one route of their
// summed depth, which plays what the rack played; a sum no single depth holds stays apart.
TEST(Rack, FeedsMeetingAtATargetBecomeOneRoute) {
    // 1: lfo; rack 9 holds 10: allpass (and 11: lowpass) behind the ports and body edges given.
    const auto rack_graph = [](std::string_view ports, std::string_view feeds, std::string_view body_edges = "") {
        // Doubled braces are fmt's escape for a single one. The placeholders are filled in text
        // order, feeds, body edges, ports, which isn't the order of the parameters. body_edges
        // follows an existing edge directly, so a non-empty one must begin with its own comma.
        return fmt::format(
            R"({{"nodes":[{{"id":1,"op":"lfo","args":{{"rate_hz":1}}}}],"edges":[{}],"output":9,)"
            R"("racks":[{{"id":9,"body":{{"nodes":[{{"id":10,"op":"allpass_hz","args":{{"cutoff_hz":800,"q":1}}}},)"
            R"({{"id":11,"op":"lowpass_hz","args":{{"cutoff_hz":900,"q":1}}}}],)"
            R"("edges":[{{"from":"graph_input","to":10,"inlet":"audio"}},{{"from":{{"node":10}},"to":11,"inlet":"audio"}}{}],)"
            R"("output":11}},"ports":[{}]}}]}})",
            feeds, body_edges, ports);
    };
    const auto feed = [](std::string_view port, double amount) {
        return fmt::format(R"({{"from":{{"node":1}},"to":9,"inlet":{{"param":"{}"}},"amount":{}}})", port, amount);
    };
    const auto port = [](std::string_view name, std::string_view targets) {
        return fmt::format(R"({{"name":"{}","targets":[{}],"default":800}})", name, targets);
    };
    constexpr std::string_view kCutoff = R"({"node":10,"arg":"cutoff_hz"})";
    const std::string two_ports = port("a", kCutoff) + "," + port("b", kCutoff);
    const std::string two_feeds = feed("a", 0.09) + "," + feed("b", 0.11);
    enum class Apart : std::uint8_t { unwrap, move_out };
    struct Case {
        const char* name;
        std::string graph;
        Apart apart;
        std::vector<double> depths;  // of the lfo's edges into 10.cutoff_hz after it
    };
    // The 0.2 arises in different ways: 0.09 + 0.11 over two ports or over a port and a body edge,
    // and 0.1 + 0.1 when one port lists its target twice. The body edge starts at n1, which lives
    // outside the rack. In the last row 0.7 + 0.6 is 1.3, past the limit of 1, so two edges
    // remain.
    const Case cases[] = {
        {"two ports on one target, unwrapped", rack_graph(two_ports, two_feeds), Apart::unwrap, {0.2}},
        {"two ports on one target, moved out", rack_graph(two_ports, two_feeds), Apart::move_out, {0.2}},
        {"a port listing its target twice", rack_graph(port("a", fmt::format("{0},{0}", kCutoff)), feed("a", 0.1)),
         Apart::unwrap, {0.2}},
        {"a body edge beside a port fed by the same source",
         rack_graph(port("a", kCutoff), feed("a", 0.09), R"(,{"from":{"node":1},"to":10,"inlet":{"param":"cutoff_hz"},"amount":0.11})"),
         Apart::unwrap, {0.2}},
        {"a sum past -1..1", rack_graph(two_ports, feed("a", 0.7) + "," + feed("b", 0.6)), Apart::unwrap, {0.7, 0.6}},
    };
    for (const Case& c : cases) {
        NodeGraph g = graph_of(c.graph);
        // The flat graph has to be taken before the rack comes apart, since the next call changes
        // g in place.
        const auto rack_flat = flatten_racks(g);
        ASSERT_TRUE(rack_flat) << c.name;
        const auto done = c.apart == Apart::unwrap ? unwrap_rack(g, id(9)) : move_out_of_rack(g, id(9), ids({10, 11}));
        ASSERT_TRUE(done) << c.name << ": " << done.error().message();
        std::vector<double> depths;
        for (const Edge& e : g.edges)
            if (e.from == Source::from(id(1)) && e.to == id(10) && e.inlet.is_param("cutoff_hz")) depths.push_back(e.amount.depth());
        EXPECT_EQ(depths, c.depths) << c.name;
        // What the rack played: the flat graph sums its parallel edges just as the engine does.
        double played = 0.0;
        for (const Edge& e : rack_flat->edges)
            if (e.from == Source::from(id(1)) && e.to == id(10) && e.inlet.is_param("cutoff_hz")) played += e.amount.depth();
        double now = 0.0;
        for (const double d : depths) now += d;
        // The comparison is exact, without a tolerance, so the merged depth must be the very
        // double that adding the separate depths gives.
        EXPECT_EQ(now, played) << c.name;
    }
}

TEST(Rack, PublishAndUnpublish) {
    NodeGraph g = graph_of(
        R"({"nodes":[],"edges":[],"racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"lowpass_hz","args":{"cutoff_hz":300,"q":1}},)"
        R"({"id":11,"op":"lowpass_hz"}],"edges":[],"output":11}}]})");
    using T = std::vector<std::pair<NodeId, std::string>>;
    // The port's default comes from the first target, n10 with 300; n11 has no cutoff_hz of its
    // own.
    ASSERT_TRUE(publish_port(g, id(9), PortName{"tone"}, "Tone", T{{id(10), "cutoff_hz"}, {id(11), "cutoff_hz"}}));
    ASSERT_EQ(g.racks[0].ports.size(), 1u);
    EXPECT_EQ(g.racks[0].ports[0], (ControlPort{PortName{"tone"}, "Tone",
                                                {PortTarget{id(10), ArgName{"cutoff_hz"}}, PortTarget{id(11), ArgName{"cutoff_hz"}}},
                                                300.0}));
    // A target listed again is driven once.
    ASSERT_TRUE(publish_port(g, id(9), PortName{"res"}, std::nullopt, T{{id(11), "q"}, {id(10), "q"}, {id(11), "q"}}));
    // The first mention fixes the place: n11, n10, n11 gives n11, n10.
    EXPECT_EQ(g.racks[0].ports[1].targets,
              (std::vector<PortTarget>{PortTarget{id(11), ArgName{"q"}}, PortTarget{id(10), ArgName{"q"}}}));
    // n11 is the first target and leaves q unset, so the port holds 0 although n10 stores 1.
    EXPECT_EQ(g.racks[0].ports[1].default_value, 0.0);
    EXPECT_FALSE(g.next_id);

    struct Case {
        std::uint32_t rack;
        std::string name;
        T targets;
        std::string_view message;
    };
    // In the row with two targets n10.q is good and n10.drive isn't an argument of lowpass_hz; one
    // bad target refuses the whole port. n12 isn't in the body at all.
    const Case cases[] = {
        {9, "x", {}, "a published port needs at least one target"},
        {8, "x", {{id(10), "q"}}, "no rack n8 at this level"},
        {9, "tone", {{id(10), "q"}}, R"(port "tone" is already published)"},
        {9, "x", {{id(10), "q"}, {id(10), "drive"}}, R"(port target n10."drive" doesn't resolve inside the rack body)"},
        {9, "x", {{id(12), "q"}}, R"(port target n12."q" doesn't resolve inside the rack body)"},
    };
    for (const Case& c : cases) {
        // The cases share g, so a refused call that left a trace would also disturb the rows after
        // it.
        NodeGraph before = g;
        const auto r = publish_port(g, id(c.rack), PortName{c.name}, std::nullopt, c.targets);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), c.message);
        EXPECT_EQ(g, before);
    }

    // The edge is added by hand so that the port has a feed. Unpublishing tone removes the port
    // alone: res stays, and the edge count of 1 shows that the feed stays too.
    g.edges.push_back(Edge{Source::graph_input(), id(9), Inlet::named("tone"), ModAmount{}});
    ASSERT_TRUE(unpublish_port(g, id(9), "tone"));
    EXPECT_EQ(g.racks[0].ports.size(), 1u);
    EXPECT_EQ(g.edges.size(), 1u);
    auto r = unpublish_port(g, id(9), "tone");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), R"(no published port "tone")");
    r = unpublish_port(g, id(3), "tone");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "no rack n3 at this level");
}

// A port on an argument its node leaves unset holds what the node plays, its catalogue default,
// so publishing it (or grouping a route into it) and flattening change nothing.
TEST(Rack, PortOnAnUnsetArgumentHoldsItsCatalogueDefault) {
    // Neither scale's factor nor drywet's mix is given in the text, so the 1 and 0.5 below can't
    // come from stored values.
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}},{"id":2,"op":"scale"}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"},)"
        R"({"from":{"node":1},"to":2,"inlet":{"param":"factor"},"amount":0.1}],)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"drywet"}],"edges":[],"output":10}}]})");
    using T = std::vector<std::pair<NodeId, std::string>>;
    ASSERT_TRUE(publish_port(g, id(9), PortName{"blend"}, std::nullopt, T{{id(10), "mix"}}));
    EXPECT_EQ(g.racks[0].ports[0].default_value, 0.5);
    // The selection is n2 alone; the lfo's route into factor crosses its boundary and becomes the
    // new rack's one port.
    const auto grouped = create_rack(g, std::nullopt, ids({2}));
    ASSERT_TRUE(grouped) << grouped.error().message();
    ASSERT_TRUE(g.rack(*grouped));
    ASSERT_EQ(g.rack(*grouped)->ports.size(), 1u);
    EXPECT_EQ(g.rack(*grouped)->ports[0].default_value, 1.0);
    // Unfed, both ports write their defaults into the flat graph.
    std::erase_if(g.edges, [](const Edge& e) { return e.inlet.param.has_value(); });
    const auto flat = flatten_racks(g);
    ASSERT_TRUE(flat) << flat.error().message();
    EXPECT_EQ(flat->node(id(10))->arg_value("mix"), 0.5);
    EXPECT_EQ(flat->node(id(2))->arg_value("factor"), 1.0);
}

TEST(Rack, UniqueNameAndPartition) {
    std::set<std::string, std::less<>> taken{"drive", "drive_2"};
    // drive and drive_2 are both taken, so counting goes on to 3. The suffix is used when the
    // plain name is taken, so with drive_2 alone in the set the plain drive is returned.
    EXPECT_EQ(unique_name("drive", taken), "drive_3");
    EXPECT_EQ(unique_name("drive", {{"drive_2"}}), "drive");
    EXPECT_EQ(unique_name("mix", taken), "mix");

    const std::vector<ControlPort> ports{
        ControlPort{PortName{"a"}, std::nullopt, {PortTarget{id(1), ArgName{"q"}}}, 0},
        ControlPort{PortName{"b"}, std::nullopt, {}, 0},
        ControlPort{PortName{"c"}, std::nullopt, {PortTarget{id(1), ArgName{"q"}}, PortTarget{id(2), ArgName{"q"}}}, 0},
    };
    // A port is inside when all its targets are in the set. a qualifies, b does so by having none,
    // and c fails because n2 isn't listed.
    const auto [inside, outside] = partition_ports(ports, {id(1)});
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0].name.value, "a");
    EXPECT_EQ(inside[1].name.value, "b");
    ASSERT_EQ(outside.size(), 1u);
    // With an empty set, b is still inside, as it has no target to miss; a and c go out.
    const auto [none_in, all_out] = partition_ports(ports, {});
    EXPECT_EQ(none_in.size(), 1u);
    EXPECT_EQ(all_out.size(), 2u);
}
