// Repair passes: DC blockers after accumulating ops, DC leaks inside loops,
// the gated amp terminus of a voice, and the preview the lint shows.

#include <gtest/gtest.h>

#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"
#include "validate_fixture.hpp"

namespace kivel::node_graph {
namespace {

using testing::Builder;
using testing::codes;
using testing::n;

std::map<std::string, double> env_args() {
    return {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.8}, {"release_s", 0.2}};
}

// An id that names no node gives false. The size check rejects a dcblock with further arguments,
// and the exact comparison needs the cutoff to be stored as precisely 5.0.
bool is_blocker(const NodeGraph& g, NodeId id) {
    const Node* node = g.node(id);
    return node && node->op.name() == "dcblock_hz" && node->args.size() == 1 && node->arg_value("cutoff_hz") == 5.0;
}

// The blocker w takes over each wire that left the pluck, on the audio inlet of f and on the
// rate_hz inlet of the lfo, and the output too. The new wire from the pluck into w has to stay out
// of this rewiring, or w would feed itself; the last check on w covers that.
TEST(RepairDc, BlockerAfterAPluckTakesOverItsConsumersAndTheOutput) {
    Builder b;
    const auto pluck = b.add("pluck", {{"freq_hz", 220}, {"decay_per_s", 1}, {"damping", 0.5}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    b.input(pluck).audio(pluck, f).param(pluck, lfo, "rate_hz").out(pluck);
    const auto notes = repair_graph(b.g, false);
    ASSERT_EQ(notes.size(), 1u);
    const NodeId w = notes[0].node;
    EXPECT_EQ(notes[0], GraphDiagnostic::inserted_dc_block(pluck, w));
    EXPECT_EQ(notes[0].message(),
              "auto-inserted a DC blocker: n0 (DC-accumulating op) → n3 (dcblock) → its consumers, so the "
              "accumulator's output is DC-free by construction");
    EXPECT_EQ(notes[0].severity(), Severity::warning);
    EXPECT_TRUE(is_blocker(b.g, w));
    EXPECT_EQ(b.g.output, w);
    EXPECT_EQ(b.g.audio_sources(f), std::vector<Source>{Source::from(w)});
    EXPECT_EQ(b.g.inlet_sources(lfo, Inlet::named("rate_hz")), std::vector<Source>{Source::from(w)});
    EXPECT_EQ(b.g.audio_sources(w), std::vector<Source>{Source::from(pluck)});

    Builder idle;  // a pluck that feeds nothing and is not the output is left alone
    idle.add("pluck", {{"freq_hz", 220}, {"decay_per_s", 1}, {"damping", 0.5}});
    const auto out = idle.add("noise");
    idle.out(out);
    EXPECT_TRUE(repair_graph(idle.g, false).empty());
}

// input -> head -> delay -> tail -> head, tail -> sink; `member` is the op of the tail.
Builder ring(std::string_view member) {
    // Ids are head n0, delay n1, member n2 and sink n3, so the first inserted node gets n4. One
    // argument list serves all the tail ops used here, since Builder::add drops what an op lacks.
    Builder b;
    const auto head = b.add("pass");
    const auto delay = b.add("delay", {{"time_s", 0.01}});
    const auto tail = b.add(member, {{"cutoff_hz", 100}, {"q", 0.7}, {"freq_hz", 220}, {"decay_per_s", 1},
                                     {"damping", 0.5}});
    const auto sink = b.add("gain_db", {{"gain_db", 0}});
    b.input(head).audio(head, delay).audio(delay, tail).audio(tail, head).audio(tail, sink).out(sink);
    return b;
}

TEST(RepairLeak, LoopsWithoutABlockingOpGetALeakAfterTheirTail) {
    auto b = ring("pass");
    const auto notes = repair_graph(b.g, false);
    ASSERT_EQ(notes.size(), 1u);
    const NodeId w = notes[0].node;
    EXPECT_EQ(notes[0], GraphDiagnostic::inserted_feedback_leak(n(2), w));
    EXPECT_EQ(notes[0].message(),
              "auto-inserted a feedback-loop DC leak: n2 (loop tail) → n4 (dcblock) → the loop, so DC can't build "
              "up round the loop by construction");
    EXPECT_TRUE(is_blocker(b.g, w));
    // The leak closes the loop and feeds the old tail's consumers.
    EXPECT_EQ(b.g.audio_sources(n(0)), (std::vector<Source>{Source::graph_input(), Source::from(w)}));
    EXPECT_EQ(b.g.audio_sources(n(3)), std::vector<Source>{Source::from(w)});
    EXPECT_TRUE(validate(b.g).empty());
    // Once leaked, a second run adds nothing.
    EXPECT_TRUE(repair_graph(b.g, false).empty());

    for (const char* blocking : {"highpass_hz", "dcblock_hz"}) {
        auto c = ring(blocking);
        EXPECT_TRUE(repair_graph(c.g, false).empty()) << blocking;
    }
    // A pluck in the loop gets its blocker first, which then serves as the leak.
    auto p = ring("pluck");
    // There is just one note: the loop check has to see the blocker that the first pass put
    // between the tail and the head, otherwise a second dcblock would follow.
    EXPECT_EQ(codes(repair_graph(p.g, false)), std::vector<std::string>{"inserted_dc_block"});

    // Loops the repair cannot place a leak in (two entries) are left alone.
    auto m = ring("pass");
    // The ring now has entries at both the head and the delay, the shape validation refuses as
    // multi_entry_loop.
    m.input(n(1));
    EXPECT_TRUE(repair_graph(m.g, false).empty());
}

struct TerminusCase {
    const char* name;
    const char* via;  // node between the adsr and the vca's gain, or ""
    std::optional<double> stored_gain;
    bool terminus;
};

// A vca counts as the terminus when an adsr drives its gain, straight or through a scale, and the
// stored gain is unset or 0. A curve_shape on the way, or a stored gain of 0.5 or NaN, rules it
// out. The calls have to agree: where find_amp_terminus succeeds, preview and repair do nothing,
// and where it fails, both report one insertion.
TEST(RepairTerminus, EnvelopeDrivenVcaIsTheTerminus) {
    const TerminusCase cases[] = {
        {"adsr straight", "", std::nullopt, true},
        {"stored gain 0", "", 0.0, true},
        {"through a scale", "scale", std::nullopt, true},
        {"through a curve_shape", "curve_shape", std::nullopt, false},
        {"stored gain 0.5", "", 0.5, false},
        {"stored gain NaN", "", std::nan(""), false},
    };
    for (const auto& c : cases) {
        Builder b;
        const auto osc = b.add("oscillator", {{"freq_hz", 220}});
        const auto env = b.add("adsr", env_args());
        const auto vca = b.add("vca");
        if (c.stored_gain) b.g.set_arg(vca, "gain", *c.stored_gain);
        NodeId into = env;
        if (*c.via) {
            const auto via = b.add(c.via);
            b.audio(env, via);
            into = via;
        }
        b.audio(osc, vca).param(into, vca, "gain").out(vca);
        EXPECT_EQ(find_amp_terminus(b.g, vca), c.terminus ? std::optional{vca} : std::nullopt) << c.name;
        // This asks about the direct wire from the adsr to the vca. With a scale between them the
        // vca is still the terminus, but there is no such wire, so the answer is false.
        EXPECT_EQ(is_terminus_gain_wire(b.g, env, vca, "gain"), c.terminus && !*c.via) << c.name;
        const auto preview = preview_repairs(b.g, true);
        EXPECT_EQ(preview.size(), c.terminus ? 0u : 1u) << c.name;
        const std::size_t before = b.g.nodes.size();
        const auto notes = repair_graph(b.g, true);
        // The preview must equal the real notes, node ids included, so it has to choose new ids
        // just as the repair does.
        EXPECT_EQ(notes, preview) << c.name;
        // One note stands for two new nodes, the adsr and the vca.
        EXPECT_EQ(b.g.nodes.size(), before + (c.terminus ? 0 : 2)) << c.name;
    }
}

// The output node counts as the first. With 15 filters the vca is the 16th node and is found; with
// 16 it would be the 17th, and the walk gives up before reaching it.
TEST(RepairTerminus, WalkLooksAtSixteenNodes) {
    for (const int filters : {15, 16}) {
        Builder b;
        const auto osc = b.add("oscillator", {{"freq_hz", 220}});
        const auto env = b.add("adsr", env_args());
        const auto vca = b.add("vca");
        b.audio(osc, vca).param(env, vca, "gain");
        NodeId prev = vca;
        for (int i = 0; i < filters; ++i) {
            const auto f = b.add("lowpass_hz", {{"cutoff_hz", 5000}, {"q", 0.7}});
            b.audio(prev, f);
            prev = f;
        }
        b.out(prev);
        EXPECT_EQ(find_amp_terminus(b.g, prev).has_value(), filters == 15) << filters;
    }
    // A pluck between the output and the vca stops the walk.
    Builder b;
    const auto osc = b.add("oscillator", {{"freq_hz", 220}});
    const auto env = b.add("adsr", env_args());
    const auto vca = b.add("vca");
    const auto pluck = b.add("pluck", {{"freq_hz", 220}, {"decay_per_s", 1}, {"damping", 0.5}});
    // The vca has its envelope, yet the pluck after it ends the search, so the repair adds another
    // pair. The DC pass comes first, so by then the output is the pluck's blocker and the new vca
    // goes behind it.
    b.audio(osc, vca).param(env, vca, "gain").audio(vca, pluck).out(pluck);
    EXPECT_FALSE(find_amp_terminus(b.g, pluck));
    EXPECT_EQ(codes(repair_graph(b.g, true)), (std::vector<std::string>{"inserted_dc_block", "inserted_amp_terminus"}));
    // A disabled vca is passed through but is not the terminus.
    Builder d;
    const auto o2 = d.add("oscillator", {{"freq_hz", 220}});
    const auto e2 = d.add("adsr", env_args());
    const auto v2 = d.add("vca");
    const auto v3 = d.add("vca");
    // v3 has an envelope wire of its own, so being disabled is the one thing that makes the walk
    // pass it over for v2.
    d.audio(o2, v2).param(e2, v2, "gain").audio(v2, v3).param(e2, v3, "gain").out(v3);
    d.g.set_enabled(v3, false);
    EXPECT_EQ(find_amp_terminus(d.g, v3), v2);
}

TEST(RepairTerminus, InsertedPairBecomesTheOutput) {
    Builder b;
    const auto osc = b.add("oscillator", {{"freq_hz", 220}});
    b.out(osc);
    // This call must not use up ids either, as the adsr and vca are expected at n(1) and n(2)
    // below.
    EXPECT_TRUE(repair_graph(b.g, false).empty());  // gate off: never an adsr or vca
    const auto notes = repair_graph(b.g, true);
    ASSERT_EQ(notes.size(), 1u);
    const Node* env = b.g.node(n(1));
    const Node* vca = b.g.node(n(2));
    ASSERT_TRUE(env && vca);
    EXPECT_EQ(env->op.name(), "adsr");
    EXPECT_EQ(env->arg_value("attack_s"), 0.005);
    EXPECT_EQ(env->arg_value("decay_s"), 0.08);
    EXPECT_EQ(env->arg_value("sustain"), 0.9);
    EXPECT_EQ(env->arg_value("release_s"), 0.12);
    EXPECT_EQ(vca->op.name(), "vca");
    // A stored gain such as 0.5 would keep this vca from counting as the terminus. With none set,
    // the last check of the test finds it.
    EXPECT_TRUE(vca->args.empty());
    EXPECT_EQ(b.g.output, n(2));
    EXPECT_EQ(b.g.audio_sources(n(2)), std::vector<Source>{Source::from(osc)});
    EXPECT_EQ(b.g.inlet_sources(n(2), Inlet::named("gain")), std::vector<Source>{Source::from(n(1))});
    EXPECT_EQ(notes[0], GraphDiagnostic::inserted_amp_terminus(n(1), n(2)));
    EXPECT_EQ(notes[0].message(),
              "auto-inserted a gated amp terminus: n1 (amp envelope) → n2 (vca) → output, so the voice falls silent "
              "at note-off by construction");
    EXPECT_TRUE(validate(b.g).empty());
    EXPECT_EQ(find_amp_terminus(b.g, n(2)), n(2));
}

TEST(RepairPreview, LeavesTheGraphAndSkipsGraphsWithoutOutput) {
    auto b = ring("pass");
    const NodeGraph before = b.g;
    EXPECT_EQ(codes(preview_repairs(b.g, true)),
              (std::vector<std::string>{"inserted_feedback_leak", "inserted_amp_terminus"}));
    EXPECT_EQ(b.g, before);
    b.g.output.reset();
    EXPECT_TRUE(preview_repairs(b.g, true).empty());
    // An output id that names no node is treated like a missing output, even though the ring still
    // has no leak.
    b.g.output = n(99);
    EXPECT_TRUE(preview_repairs(b.g, true).empty());
}

TEST(RepairIds, InsertedNodesNeverReuseARackId) {
    NodeGraph g;
    Rack rack;
    rack.id = n(7);
    const auto inner = *rack.body.add_node("pass", {}, {});
    rack.body.nodes.front().id = n(9);
    (void)inner;
    rack.body.output = n(9);
    g.racks.push_back(rack);
    const auto pluck = *g.add_node("pluck", {{"freq_hz", 220}, {"decay_per_s", 1}, {"damping", 0.5}}, {});
    g.nodes.front().id = n(3);
    g.output = n(3);
    (void)pluck;
    const auto notes = repair_graph(g, false);
    ASSERT_EQ(notes.size(), 1u);
    // The largest id in use is 9, on a node in the rack's body. Looking at the top-level nodes
    // alone would give n4, and adding the rack's own id would give n8, so the search for a fresh
    // id has to cover all three.
    EXPECT_EQ(notes[0].node, n(10));
}

TEST(RepairIds, UnsetCounterHandsOutTheNextLargestIdsAndStaysUnset) {
    // Three plucks (ids 0, 5, 2) feeding a mixer n3 that feeds itself: the
    // blockers take 6, 7, 8 and the leak 9, as one fresh id after another.
    Builder b;
    std::vector<NodeId> plucks;
    for (int i = 0; i < 3; ++i) plucks.push_back(b.add("pluck", {{"freq_hz", 220}, {"decay_per_s", 1}, {"damping", 0.5}}));
    const auto mix = b.add("pass");
    // The rename comes before any wire is made, and plucks[1] follows it, so the wires and the
    // node agree on id 5.
    b.g.nodes[1].id = n(5);
    plucks[1] = n(5);
    for (const NodeId p : plucks) b.audio(p, mix);
    b.audio(mix, mix);
    b.g.output = mix;
    b.g.next_id.reset();
    const auto notes = repair_graph(b.g, false);
    ASSERT_EQ(notes.size(), 4u);
    // Blockers are added in the order of the node list, 0, 5, 2, and not by ascending id.
    EXPECT_EQ(notes[0], GraphDiagnostic::inserted_dc_block(n(0), n(6)));
    EXPECT_EQ(notes[1], GraphDiagnostic::inserted_dc_block(n(5), n(7)));
    EXPECT_EQ(notes[2], GraphDiagnostic::inserted_dc_block(n(2), n(8)));
    EXPECT_EQ(notes[3], GraphDiagnostic::inserted_feedback_leak(n(3), n(9)));
    EXPECT_FALSE(b.g.next_id);
}

TEST(RepairIds, NoIdsLeftMeansNoInsertion) {
    // One id is left: the adsr would get it, the vca none, so neither stays.
    NodeGraph g;
    // The oscillator takes 0xFFFFFFFD and 0xFFFFFFFE is the one id left, so 0xFFFFFFFF is not
    // handed out.
    g.next_id = 0xFFFFFFFDu;
    const auto osc = g.push_node(*Op::from_name("oscillator"), {}, {});
    ASSERT_TRUE(osc.has_value());
    g.output = *osc;
    const NodeGraph before = g;
    EXPECT_TRUE(repair_graph(g, true).empty());
    // Half a pair would be an adsr that drives nothing, so neither the node nor its note may
    // remain. Comparing whole graphs also catches a moved output or a leftover wire.
    EXPECT_EQ(g, before);
}

}  // namespace
}  // namespace kivel::node_graph
