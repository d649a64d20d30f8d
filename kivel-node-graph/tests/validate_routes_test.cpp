// Modulation routes, the live host-slot wires a compile will read, and the
// latency a graph reports to the host.

#include <gtest/gtest.h>

#include <cmath>

#include "kivel/node_graph/latency.hpp"
#include "kivel/node_graph/leaf_view.hpp"
#include "kivel/node_graph/live_wires.hpp"
#include "kivel/node_graph/routes.hpp"
#include "validate_fixture.hpp"

namespace kivel::node_graph {
namespace {

using testing::Builder;
using testing::n;

// Builds small node graphs and compares what the route, slot-wire and latency functions return
// with exact expected values. Most graphs come from a Builder, whose chained calls add the edges,
// while rack_graph nests one graph in another by hand and leaf turns a single op into an
// expression. store_wired puts a slot wire straight into a node's argument map, so it has to run
// after that node was added. Ids in a fresh Builder start at n0 and follow the order of the add
// calls, which is why table rows can name their first node as n(0).
SlotWire wire(std::uint8_t slot, std::uint8_t target = 0) { return SlotWire{*HostSlot::from_index(slot), target}; }

// Sets the value and the slot wire of one argument together, overwriting what add stored: a
// cutoff_hz of 800 becomes 900 on slot 3. The id must exist in g and the name must be an argument
// of that node's op, because the key is the op's own entry for it.
void store_wired(NodeGraph& g, NodeId id, std::string_view arg, double value, SlotWire w) {
    Node* node = g.node_mut(id);
    node->args.insert_or_assign(ArgKey{node->op->arg(arg)}, ArgState{value, w});
}

TEST(ModRoutes, LfoOnAFilterCutoff) {
    Builder b;
    const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    b.input(f).out(f);
    b.g.connect_with_amount(Source::from(lfo), f, "cutoff_hz", ModAmount::new_clamped(0.3));
    const auto routes = param_mod_routes(b.g);
    ASSERT_EQ(routes.size(), 1u);
    const ModRoute& r = routes[0];
    EXPECT_EQ(r.source, lfo);
    EXPECT_EQ(r.target, f);
    EXPECT_EQ(r.source_op, "lfo");
    EXPECT_EQ(r.target_op, "lowpass_hz");
    EXPECT_EQ(r.param, "cutoff_hz");
    // 0.3 lies inside the clamp range, so the depth comes back as the same double and an exact
    // comparison holds.
    EXPECT_EQ(r.amount.depth(), 0.3);
    // The route carries the argument's stored base value, untouched by the modulation depth.
    EXPECT_EQ(r.value, 800);
    EXPECT_EQ(r.min, 20);
    EXPECT_EQ(r.max, 20000);
}

TEST(ModRoutes, WhatIsNotARoute) {
    Builder b;
    const auto osc = b.add("oscillator", {{"freq_hz", 220}});
    const auto pitch = b.add("note_hz");
    const auto comp = b.add("compressor");
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    const auto vca = b.add("vca");        // look-through, fed by the lfo: control class
    const auto empty_vca = b.add("vca");  // no audio input: nothing to look through to
    const auto f = b.add("lowpass_hz");   // stores nothing: value is the minimum
    // None of these three edges may be listed: the first has a pitch source, the second enters the
    // compressor's key inlet and the third names an argument the op lacks.
    b.param(pitch, osc, "freq_hz").param(lfo, comp, "key").param(lfo, comp, "no_such_arg");
    b.audio(lfo, vca).param(vca, f, "q").param(empty_vca, f, "cutoff_hz");
    b.g.connect(Source::graph_input(), f, Inlet::named("cutoff_hz"));
    const auto routes = param_mod_routes(b.g);
    // Six parameter edges were built, and vca to q is the one that counts.
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].source, vca);
    EXPECT_EQ(routes[0].source_op, "vca");
    EXPECT_EQ(routes[0].param, "q");
    EXPECT_EQ(routes[0].value, routes[0].min);
    EXPECT_TRUE(param_mod_routes(NodeGraph{}).empty());
    // The graph input counts as a scaled source, yet its edge to cutoff_hz above is no route, so
    // this predicate alone does not decide what gets listed. A missing node gives false.
    EXPECT_TRUE(is_scaled_source(b.g, Source::graph_input()));
    EXPECT_FALSE(is_scaled_source(b.g, Source::from(pitch)));
    EXPECT_FALSE(is_scaled_source(b.g, Source::from(n(99))));
}

// The fallback for an argument with nothing stored has two steps: the catalogue default where
// there is one, as here, and otherwise the minimum, as for q in the test above.
TEST(ModRoutes, AnUnsetArgumentReportsItsCatalogueDefault) {
    Builder b;
    const auto osc = b.add("oscillator", {{"freq_hz", 220}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    b.out(osc).param(lfo, osc, "detune").param(lfo, osc, "width");
    const auto routes = param_mod_routes(b.g);
    ASSERT_EQ(routes.size(), 2u);
    // Routes come in the order their edges were added, so index 0 is detune and index 1 is width.
    EXPECT_EQ(routes[0].value, 0.0);  // not -100
    EXPECT_EQ(routes[1].value, 0.5);  // not 0.01
}

// Parallel routes play the sum of their depths: one edge takes it wherever one edge can play it.
TEST(ParallelRoutes, BecomeOneEdgeWhereOneEdgePlaysThem) {
    Builder b;
    const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    const auto lfo2 = b.add("lfo", {{"rate_hz", 3}});
    const auto osc = b.add("oscillator", {{"freq_hz", 220}});
    const auto pitch = b.add("note_hz");
    b.input(f).out(f);
    // Copied once the nodes exist, so the ids used in the table are valid in each case's own copy.
    const NodeGraph base = b.g;
    // fixed_raw keeps the depth as given. The table needs that to store 1.5 and NaN, which are out
    // of range for a depth.
    const auto fixed = [](double d) { return ModAmount::fixed_raw(d); };
    const auto route = [](NodeId from, NodeId to, std::string param, ModAmount amount) {
        return Edge{Source::from(from), to, Inlet::named(std::move(param)), amount};
    };
    // This depth follows a host slot, so it can't be folded into a constant sum, although 0.1 +
    // 0.1 would fit the range.
    const ModAmount bound = ModAmount::new_bound(*HostSlot::from_name("depth_01"), 0, 0.1);
    struct Case {
        const char* name;
        std::vector<Edge> edges;
        std::vector<Edge> merged;  // empty: the edges stay as they are
    };
    // Each depth is clamped before it is added: 1.5 plays as 1, -0.75 as itself and NaN as 0,
    // which makes 0.25. The sum must then lie within -1..1, so 0.7 + 0.6 = 1.3 leaves both edges
    // alone, since one edge clamped to 1 would play less than the two together.
    const Case cases[] = {
        {"two depths sum into the first edge, in its place",
         {route(lfo, f, "cutoff_hz", fixed(0.09)), route(lfo, f, "q", fixed(0.5)), route(lfo, f, "cutoff_hz", fixed(0.11))},
         {route(lfo, f, "cutoff_hz", fixed(0.2)), route(lfo, f, "q", fixed(0.5))}},
        {"three edges, each playing its clamped depth",
         {route(lfo, f, "cutoff_hz", fixed(1.5)), route(lfo, f, "cutoff_hz", fixed(-0.75)),
          route(lfo, f, "cutoff_hz", fixed(std::nan("")))},
         {route(lfo, f, "cutoff_hz", fixed(0.25))}},
        {"an audio-rate source", {route(osc, f, "cutoff_hz", fixed(0.25)), route(osc, f, "cutoff_hz", fixed(0.25))},
         {route(osc, f, "cutoff_hz", fixed(0.5))}},
        {"a sum past -1..1 stays apart", {route(lfo, f, "cutoff_hz", fixed(0.7)), route(lfo, f, "cutoff_hz", fixed(0.6))}, {}},
        {"a bound depth stays apart", {route(lfo, f, "cutoff_hz", bound), route(lfo, f, "cutoff_hz", fixed(0.1))}, {}},
        {"two sources are two routes", {route(lfo, f, "cutoff_hz", fixed(0.1)), route(lfo2, f, "cutoff_hz", fixed(0.1))}, {}},
        // A pitch source plays raw, its amount unread: two edges play it twice.
        {"pitch edges are no routes", {route(pitch, osc, "freq_hz", fixed(0.1)), route(pitch, osc, "freq_hz", fixed(0.1))}, {}},
        {"audio edges are no routes",
         {Edge{Source::from(osc), f, Inlet::audio(), fixed(1)}, Edge{Source::from(osc), f, Inlet::audio(), fixed(1)}}, {}},
    };
    for (const Case& c : cases) {
        NodeGraph g = base;
        g.edges.insert(g.edges.end(), c.edges.begin(), c.edges.end());
        NodeGraph want = base;
        const std::vector<Edge>& kept = c.merged.empty() ? c.edges : c.merged;
        want.edges.insert(want.edges.end(), kept.begin(), kept.end());
        merge_parallel_routes(g);
        // Whole graphs are compared, so nodes, the base edges and the order of the edges must come
        // through unchanged as well.
        EXPECT_EQ(g, want) << c.name;
        // A second pass must find nothing left to merge.
        merge_parallel_routes(g);
        EXPECT_EQ(g, want) << c.name << ", again";
    }
}

TEST(LiveSlotWires, WiresOfWhatReachesTheOutput) {
    Builder b;
    const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    const auto stray = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    const auto g2 = b.add("gain_db", {{"gain_db", 0}});
    b.input(f).audio(f, g2).out(g2);
    store_wired(b.g, f, "cutoff_hz", 900, wire(3));
    store_wired(b.g, g2, "gain_db", -6, wire(3));        // same wire again: one entry
    store_wired(b.g, stray, "cutoff_hz", 400, wire(4));  // feeds nothing
    store_wired(b.g, f, "q", 0.5, wire(6));
    b.param(lfo, f, "q");                                // modulated: no entry for q's wire
    // A bound depth brings a wire of its own, slot 5 with target 1, whose value is the depth 0.25.
    // The edge also hides the wire stored on cutoff_hz.
    b.g.connect_with_amount(Source::from(lfo), f, "cutoff_hz", ModAmount::new_bound(*HostSlot::from_index(5), 1, 0.25));
    store_wired(b.g, lfo, "rate_hz", 2, wire(7));  // reaches the output through a modulation edge only
    // cutoff_hz of f is now modulated too, so wire 3 comes from the gain node.
    const auto wires = live_slot_wires(b.g);
    // The three are slot 3 from the gain node, slot 5 from the modulation depth and slot 7 from
    // the lfo's rate.
    EXPECT_EQ(wires.size(), 3u);
    EXPECT_EQ(wires.at(wire(3)), -6);
    EXPECT_EQ(wires.at(SlotWire{*HostSlot::from_index(5), 1}), 0.25);
    EXPECT_EQ(wires.at(wire(7)), 2);
    EXPECT_FALSE(wires.contains(wire(4)));
    EXPECT_FALSE(wires.contains(wire(6)));

    // With no output set, no node reaches one, so the map is empty although the wires are still
    // stored.
    b.g.output.reset();
    EXPECT_TRUE(live_slot_wires(b.g).empty());
}

TEST(Latency, FixedLatenciesAlongThePathToTheOutput) {
    struct Case {
        const char* name;
        std::uint32_t expected;
        // A plain function pointer, so the lambdas in the table must capture nothing; whatever a
        // row needs has to come through the Builder.
        void (*build)(Builder&);
    };
    // At 48000 Hz a delay of 0.5 s costs 24000 samples and a limiter attack of 0.005 s costs 240.
    // An attack of zero still costs one sample, and an attack of 1e9 s is held to 1 s.
    const Case cases[] = {
        {"one spectral", 1024, [](Builder& b) { b.input(b.add("spectral")).out(n(0)); }},
        {"two in series", 2048,
         [](Builder& b) {
             const auto a = b.add("spectral");
             const auto c = b.add("spectral");
             b.input(a).audio(a, c).out(c);
         }},
        {"two in parallel", 1024,
         [](Builder& b) {
             const auto a = b.add("spectral");
             const auto c = b.add("autotune");
             const auto sum = b.add("pass");
             // Branches that meet again count as the slowest one, not as their sum.
             b.input(a).input(c).audio(a, sum).audio(c, sum).out(sum);
         }},
        {"delay 0.5 s", 24000, [](Builder& b) { b.input(b.add("delay", {{"time_s", 0.5}})).out(n(0)); }},
        {"bound delay", 0,
         [](Builder& b) {
             const auto d = b.add("delay", {{"time_s", 0.5}});
             b.input(d).out(d);
             // The stored time is still 0.5, but a wired time is not fixed, so nothing is reported
             // for it.
             store_wired(b.g, d, "time_s", 0.5, wire(3));
         }},
        {"modulated delay", 0,
         [](Builder& b) {
             const auto d = b.add("delay", {{"time_s", 0.5}});
             b.input(d).param(b.add("lfo", {{"rate_hz", 1}}), d, "time_s").out(d);
         }},
        {"limiter look-ahead", 240,
         [](Builder& b) { b.input(b.add("limiter", {{"attack_s", 0.005}, {"release_s", 0.1}})).out(n(0)); }},
        {"limiter without attack", 1,
         [](Builder& b) { b.input(b.add("limiter", {{"attack_s", 0.0}, {"release_s", 0.1}})).out(n(0)); }},
        // A bound or modulated time makes it the live limiter, which looks nowhere ahead.
        {"limiter with a modulated attack", 0,
         [](Builder& b) {
             const auto l = b.add("limiter", {{"attack_s", 0.005}, {"release_s", 0.1}});
             b.input(l).param(b.add("lfo", {{"rate_hz", 1}}), l, "attack_s").out(l);
         }},
        {"limiter with a bound release", 0,
         [](Builder& b) {
             const auto l = b.add("limiter", {{"attack_s", 0.005}, {"release_s", 0.1}});
             b.input(l).out(l);
             // Wiring the release is enough to drop the whole look-ahead, although its length
             // comes from the attack.
             store_wired(b.g, l, "release_s", 0.1, wire(3));
         }},
        {"limiter look-ahead held to a second", 48000,
         [](Builder& b) { b.input(b.add("limiter", {{"attack_s", 1e9}, {"release_s", 0.1}})).out(n(0)); }},
        {"disabled spectral", 0,
         [](Builder& b) {
             b.input(b.add("spectral")).out(n(0));
             // A disabled node stays in the path but adds no latency.
             b.g.set_enabled(n(0), false);
         }},
        {"loop through a spectral counted once", 1024,
         [](Builder& b) {
             const auto head = b.add("pass");
             const auto s = b.add("spectral");
             // The walk back from s meets s again through head; the second visit must add nothing,
             // or the 1024 would grow with each turn.
             b.input(head).audio(head, s).audio(s, head).out(s);
         }},
        {"off the output's path", 0,
         [](Builder& b) {
             const auto s = b.add("spectral");
             const auto f = b.add("pass");
             b.input(s).input(f).param(s, f, "none").out(f);
         }},
        {"no output", 0, [](Builder& b) { b.input(b.add("spectral")); }},
    };
    for (const auto& c : cases) {
        Builder b;
        c.build(b);
        EXPECT_EQ(latency_samples(b.g, 48000.0f), c.expected) << c.name;
    }
}

TEST(Latency, RateBelowOneAndSaturation) {
    Builder b;
    const auto d = b.add("delay", {{"time_s", 0.5}});
    b.input(d).out(d);
    EXPECT_EQ(latency_samples(b.g, 0.0f), 1u);  // 1 Hz x 0.5 s rounds away from zero
    // Rates below 1 count as 1 Hz, negative ones included, so the result equals that for a rate of
    // 0.
    EXPECT_EQ(latency_samples(b.g, -5.0f), 1u);
    // A time beyond the 20 s line counts as the line.
    b.g.set_arg(d, "time_s", 30.0);
    EXPECT_EQ(latency_samples(b.g, 48000.0f), 960000u);
    b.g.set_arg(d, "time_s", 1e30);
    EXPECT_EQ(latency_samples(b.g, 48000.0f), 960000u);
    // 20 s at 1e9 Hz would be 2e10 samples, more than 32 bits hold, so the result stops at the
    // largest value.
    EXPECT_EQ(latency_samples(b.g, 1e9f), 0xFFFFFFFFu);
    // Negative and NaN times both count as zero instead of reaching the conversion to an unsigned
    // number.
    b.g.set_arg(d, "time_s", -1);
    EXPECT_EQ(latency_samples(b.g, 48000.0f), 0u);
    b.g.set_arg(d, "time_s", std::nan(""));
    EXPECT_EQ(latency_samples(b.g, 48000.0f), 0u);
    // Two saturated delays in series stay saturated instead of wrapping.
    const auto d2 = b.add("delay", {{"time_s", 1e30}});
    // The first delay still holds NaN from the check above and needs its huge time back, or one
    // delay alone would saturate.
    b.g.set_arg(d, "time_s", 1e30);
    b.audio(d, d2).out(d2);
    EXPECT_EQ(latency_samples(b.g, 1e9f), 0xFFFFFFFFu);
}

// input -> rack n10 (body: delay 0.25 s -> spectral) -> gain n20, its gain wired to a slot.
NodeGraph rack_graph() {
    NodeGraph g;
    Rack rack;
    rack.id = n(10);
    const auto inner = *rack.body.add_node("delay", {{"time_s", 0.25}}, {});
    rack.body.connect(Source::graph_input(), inner, Inlet::audio());
    rack.body.output = inner;
    const auto spectral = *rack.body.add_node("spectral", {}, {});
    rack.body.connect(Source::from(inner), spectral, Inlet::audio());
    rack.body.output = spectral;
    // push_back stores a copy, so the body has to be complete by now.
    g.racks.push_back(rack);
    // Moves the outer counter past the rack's hand-picked id 10, so the gain becomes n20 and can't
    // collide with it.
    g.next_id = 20;
    const auto gain = *g.add_node("gain_db", {{"gain_db", 0}}, {});
    g.connect(Source::graph_input(), n(10), Inlet::audio());
    // Outer edges address the rack by its id, as if it were a node.
    g.connect(Source::from(n(10)), gain, Inlet::audio());
    g.output = gain;
    store_wired(g, gain, "gain_db", -3, wire(9));
    return g;
}

TEST(Racks, WiresAndLatencyOfTheFlattenedGraph) {
    NodeGraph g = rack_graph();
    // The body's delay gives 0.25 x 48000 = 12000 samples, its spectral adds 1024 and the gain
    // adds nothing.
    EXPECT_EQ(latency_samples(g, 48000.0f), 12000u + 1024u);
    const auto wires = live_slot_wires(g);
    ASSERT_EQ(wires.size(), 1u);
    EXPECT_EQ(wires.at(wire(9)), -3);
    // A rack inside a rack cannot be flattened: nothing is measured.
    g.racks[0].body.racks.push_back(Rack{n(30), std::nullopt, NodeGraph{}, {}, true});
    EXPECT_EQ(latency_samples(g, 48000.0f), 0u);
    // The failed flattening shows up as an empty map, the same result as for a graph without
    // wires.
    EXPECT_TRUE(live_slot_wires(g).empty());
}

// Takes the route a real node would: a graph with one node, a view of it, then the expression. The
// arguments must cover what the op requires, such as time_s for a delay.
dsp_ir::DspExpr leaf(std::string_view op, std::map<std::string, double> args = {}) {
    NodeGraph g;
    const auto id = *g.add_node(op, args, {});
    auto view = LeafView::of(g, id);
    auto expr = view->to_expr();
    EXPECT_TRUE(expr.has_value()) << op << ": " << (expr ? "" : expr.error());
    return std::move(*expr);
}

TEST(Latency, OfExpressions) {
    using dsp_ir::DspExpr;
    const auto delay = leaf("delay", {{"time_s", 0.5}});
    const auto limiter = leaf("limiter", {{"attack_s", 0.01}, {"release_s", 0.1}});
    const auto clip = leaf("clip");
    EXPECT_EQ(expr_latency(delay, 48000.0f), 24000u);
    EXPECT_EQ(expr_latency(limiter, 48000.0f), 480u);
    EXPECT_EQ(expr_latency(clip, 48000.0f), 0u);
    EXPECT_EQ(expr_latency(leaf("limiter", {{"attack_s", 0.0}, {"release_s", 0.1}}), 48000.0f), 1u);
    // A chain adds its stages, 24000 + 480 + 0, while the parallel form below takes the longest,
    // 24000.
    EXPECT_EQ(expr_latency(DspExpr(dsp_ir::Chain{{delay, limiter, clip}}), 48000.0f), 24480u);
    EXPECT_EQ(expr_latency(DspExpr(dsp_ir::Parallel{{delay, limiter}}), 48000.0f), 24000u);
    EXPECT_EQ(expr_latency(DspExpr(dsp_ir::Bus{{}}), 48000.0f), 0u);
    // Feedback counts its body once: the branch gives the larger of 480 and 0, and the loop adds
    // nothing.
    EXPECT_EQ(expr_latency(DspExpr::feedback(DspExpr(dsp_ir::Branch{{limiter, clip}})), 48000.0f), 480u);
    EXPECT_EQ(expr_latency(delay, 0.0f), 1u);
    // Nested chains count their one stage.
    DspExpr deep = delay;
    // Each turn wraps the previous expression in a chain of one stage, 500 levels deep, and a sum
    // over one stage leaves 24000 as it was.
    for (int i = 0; i < 500; ++i) deep = DspExpr(dsp_ir::Chain{{std::move(deep)}});
    EXPECT_EQ(expr_latency(deep, 48000.0f), 24000u);
}

}  // namespace
}  // namespace kivel::node_graph
