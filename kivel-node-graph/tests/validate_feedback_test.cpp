// Feedback loops: the walks, the accepted loop shape and its refusals,
// modulation feedback (also away from the output's path), the loop records of
// compilation, and graphs deep enough to break any recursive walk.

#include <gtest/gtest.h>

#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/latency.hpp"
#include "kivel/node_graph/live_wires.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"
#include "validate_fixture.hpp"

namespace kivel::node_graph {
namespace {

using testing::Builder;
using testing::codes;
using testing::n;
using K = DiagnosticKind;

// Runs check_feedback alone, so a test sees just the feedback rules and not the others that
// validate applies. It dereferences g.output, so the graph must have an output set before the
// call.
std::vector<GraphDiagnostic> feedback_of(const NodeGraph& g) {
    std::vector<GraphDiagnostic> out;
    check_feedback(g, *g.output, out);
    return out;
}

// input -> head(n0) -> delay(n1) -> tail(n2) -> head; tail -> out(n3).
struct Ring : Builder {
    // Builder starts its id counter at 0 and the constructor adds the nodes in this order, so
    // head, delay, tail and sink are n0 to n3. The message check for "tail n2" rests on that
    // order.
    NodeId head, delay, tail, sink;
    Ring() {
        head = add("pass");
        delay = add("delay", {{"time_s", 0.01}});
        tail = add("pass");
        sink = add("gain_db", {{"gain_db", 0}});
        input(head).audio(head, delay).audio(delay, tail).audio(tail, head).audio(tail, sink).out(sink);
    }
};

TEST(FeedbackShape, AcceptedRingAndSelfEdge) {
    Ring r;
    EXPECT_TRUE(validate(r.g).empty());
    r.out(r.tail);  // the tail may be the output
    EXPECT_TRUE(feedback_of(r.g).empty());

    Builder b;  // a delay into its own audio inlet, as output and as feeder
    const auto d = b.add("delay", {{"time_s", 0.01}});
    b.input(d).audio(d, d).out(d);
    EXPECT_TRUE(validate(b.g).empty());
    EXPECT_TRUE(on_cycle(b.g, d, upstream_closure(b.g, d)));
    const auto g = b.add("gain_db", {{"gain_db", 0}});
    b.audio(d, g).out(g);
    EXPECT_TRUE(validate(b.g).empty());
}

// The cases start from an accepted ring and expect the exact list of codes, in order. Entries are
// judged first: a second entry together with a tap yields just multi_entry_loop. Taps are reported
// one by one, so two tapped members give the code twice.
TEST(FeedbackShape, RefusalsOfTheRing) {
    struct Case {
        const char* name;
        void (*change)(Ring&);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"output on the delay", [](Ring& r) { r.out(r.delay); }, {"output_inside_loop"}},
        {"second entry", [](Ring& r) { r.input(r.delay); }, {"multi_entry_loop"}},
        {"second entry and a tap", [](Ring& r) { r.input(r.delay).audio(r.delay, r.sink); }, {"multi_entry_loop"}},
        {"tap mid-loop", [](Ring& r) { r.audio(r.delay, r.sink); }, {"loop_tapped_mid_loop"}},
        {"two taps", [](Ring& r) { r.audio(r.delay, r.sink).audio(r.head, r.sink); },
         {"loop_tapped_mid_loop", "loop_tapped_mid_loop"}},
        {"second internal edge", [](Ring& r) { r.audio(r.delay, r.head); }, {"coupled_feedback_loop"}},
        {"modulation out of the tail is fine", [](Ring& r) { r.param(r.head, r.sink, "gain_db"); }, {}},
    };
    for (const auto& c : cases) {
        Ring r;
        c.change(r);
        EXPECT_EQ(codes(feedback_of(r.g)), c.expected) << c.name;
    }
    Ring r;
    r.out(r.delay);
    const auto d = feedback_of(r.g);
    ASSERT_EQ(d.size(), 1u);
    // The diagnostic names the loop's tail, n2, not the node wrongly used as output, n1.
    EXPECT_EQ(d[0], GraphDiagnostic::output_inside_loop(r.tail));
    EXPECT_EQ(d[0].message(), "the output sits inside a feedback loop (tail n2)");
    EXPECT_EQ(GraphDiagnostic::multi_entry_loop().message(), "feedback loop has multiple entry points");
    EXPECT_EQ(GraphDiagnostic::loop_tapped_mid_loop().message(), "a feedback loop is tapped mid-loop");
    EXPECT_EQ(GraphDiagnostic::coupled_feedback_loop().message(), "coupled feedback loop");
}

// No wire enters this ring from outside, so there is no entry to serve as head, and a (n0) takes
// that place. It is the one member with two predecessors inside the ring, c and d; c has just a,
// and d just c. The coupled_feedback_loop code therefore shows that a was taken as the head.
TEST(FeedbackShape, RingWithoutEntryTakesItsSmallestIdAsHead) {
    Builder b;
    const auto a = b.add("pass");
    const auto c = b.add("pass");
    const auto d = b.add("pass");
    const auto out = b.add("gain_db", {{"gain_db", 0}});
    b.audio(a, c).audio(c, d).audio(d, a).audio(c, a).audio(d, out).out(out);  // a has two internal preds
    EXPECT_EQ(codes(feedback_of(b.g)), std::vector<std::string>{"coupled_feedback_loop"});
    // The record search has no coupled check: the head's two predecessors fail it.
    EXPECT_FALSE(find_feedback_loops(b.g, upstream_closure(b.g, out)).has_value());
    EXPECT_EQ(UnresolvedCycle{}.message(), "the graph still has an unresolved cycle");
}

// The loop checks and records follow audio wires back from the output. The second loop reaches the
// sink through its gain_db inlet alone, so it lies outside upstream_closure and brings no
// diagnostic, no loop record and no leak.
TEST(FeedbackShape, LoopsAwayFromTheOutputAreNotExamined) {
    Ring r;
    const auto lfo_loop = r.add("pass");
    const auto lfo_delay = r.add("delay", {{"time_s", 0.01}});
    r.audio(lfo_loop, lfo_delay).audio(lfo_delay, lfo_loop).audio(lfo_delay, lfo_loop);  // coupled, but off the path
    r.param(lfo_delay, r.sink, "gain_db");
    EXPECT_TRUE(feedback_of(r.g).empty());
    const auto loops = find_feedback_loops(r.g, upstream_closure(r.g, r.sink));
    ASSERT_TRUE(loops.has_value());
    EXPECT_EQ(loops->size(), 1u);
    // Only the ring on the audio path gets a leak.
    const auto notes = repair_graph(r.g, false);
    ASSERT_EQ(notes.size(), 1u);
    // In a leak note, other holds the old loop tail and node the inserted blocker.
    EXPECT_EQ(notes[0].other, r.tail);
}

// Ids follow the order of the add calls: sink 0, h2 1, t2 2, h1 3. So the loop {1, 2} comes before
// the loop {3}, whatever the variable names suggest. The first loop feeds the second, yet they
// stay separate records because no wire leads back from h1.
TEST(FeedbackLoops, RecordsInOrderOfSmallestMember) {
    Builder b;
    const auto sink = b.add("gain_db", {{"gain_db", 0}});
    const auto h2 = b.add("pass");
    const auto t2 = b.add("delay", {{"time_s", 0.01}});
    const auto h1 = b.add("delay", {{"time_s", 0.02}});
    b.input(h2).audio(h2, t2).audio(t2, h2).audio(t2, h1).audio(h1, h1).input(h1).audio(h1, sink).out(sink);
    const auto loops = find_feedback_loops(b.g, upstream_closure(b.g, sink));
    ASSERT_TRUE(loops.has_value());
    ASSERT_EQ(loops->size(), 2u);
    EXPECT_EQ((*loops)[0].head, h2);
    EXPECT_EQ((*loops)[0].tail, t2);
    EXPECT_EQ(sorted_ids((*loops)[0].members), (std::vector<NodeId>{h2, t2}));
    EXPECT_EQ((*loops)[0].head_sources, std::vector<Source>{Source::graph_input()});
    EXPECT_EQ((*loops)[1].head, h1);
    EXPECT_EQ((*loops)[1].tail, h1);
    // head_sources holds what feeds the head from outside the loop, in the order the wires were
    // made. The self edge of h1 was made between these two and is left out.
    EXPECT_EQ((*loops)[1].head_sources, (std::vector<Source>{Source::from(t2), Source::graph_input()}));

    Ring r;
    r.input(r.delay);
    // A loop with two entries gives nullopt, which is not the same as an empty list, so callers
    // must test the result before reading it.
    EXPECT_FALSE(find_feedback_loops(r.g, upstream_closure(r.g, r.sink)).has_value());
}

TEST(FeedbackWalks, ClosuresComponentsAndReach) {
    Ring r;
    const auto all = upstream_closure(r.g, r.sink);
    EXPECT_EQ(sorted_ids(all), (std::vector<NodeId>{r.head, r.delay, r.tail, r.sink}));
    EXPECT_EQ(sorted_ids(strongly_connected_component(r.g, r.delay, all)),
              (std::vector<NodeId>{r.head, r.delay, r.tail}));
    EXPECT_EQ(loop_entries(r.g, strongly_connected_component(r.g, r.delay, all)), std::vector<NodeId>{r.head});
    EXPECT_FALSE(on_cycle(r.g, r.sink, all));
    // Without the tail in the set the ring is open. The walk from the delay can't go on and
    // returns just its start, and the head is no longer on a cycle, although the graph's wires are
    // unchanged.
    NodeSet without_tail = all;
    without_tail.erase(r.tail);
    EXPECT_FALSE(on_cycle(r.g, r.head, without_tail));
    EXPECT_EQ(sorted_ids(downstream_within(r.g, r.delay, without_tail)), std::vector<NodeId>{r.delay});
    // The sink is not on a cycle itself, as checked above, but it has one upstream;
    // has_cycle_upstream answers that wider question.
    EXPECT_TRUE(has_cycle_upstream(r.g, r.sink));
    EXPECT_TRUE(has_cycle_upstream(r.g, r.head));

    Builder b;  // filter <- lfo1 (cutoff) <- lfo2 (rate)
    const auto f = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto lfo1 = b.add("lfo", {{"rate_hz", 1}});
    const auto lfo2 = b.add("lfo", {{"rate_hz", 0.1}});
    const auto unrelated = b.add("lfo", {{"rate_hz", 3}});
    b.input(f).param(lfo1, f, "cutoff_hz").param(lfo2, lfo1, "rate_hz").out(f);
    (void)unrelated;
    // output_reach follows parameter wires as well as audio ones, and goes on from modulator to
    // modulator: f, then lfo1 through cutoff_hz, then lfo2 through rate_hz. The unwired lfo stays
    // out.
    EXPECT_EQ(sorted_ids(output_reach(b.g, f)), (std::vector<NodeId>{f, lfo1, lfo2}));
    EXPECT_FALSE(has_cycle_upstream(b.g, f));
}

TEST(ModulationFeedback, FilterModulatingItsOwnFeeder) {
    Builder b;
    const auto f1 = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto f2 = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    // The audio wire from f2 to f1 forms no cycle by itself; the cutoff_hz wire closes it. That
    // makes this modulation feedback and not a delay loop, and the report names that wire's source
    // first and its target second.
    b.input(f2).audio(f2, f1).param(f1, f2, "cutoff_hz").out(f1);
    auto d = feedback_of(b.g);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], GraphDiagnostic::modulation_feedback(f1, f2));
    EXPECT_EQ(d[0].message(), "modulation feedback: n0 feeds back into n1");
    // A second pair adds nothing: one report per validation.
    const auto f3 = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto f4 = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    b.input(f4).audio(f4, f3).param(f3, f4, "q").audio(f3, f2);
    d = feedback_of(b.g);
    EXPECT_EQ(d, std::vector<GraphDiagnostic>{GraphDiagnostic::modulation_feedback(f1, f2)});
}

TEST(ModulationFeedback, CyclesOfModulatorsAnywhereInTheGraph) {
    // An lfo on its own rate, and two lfos on each other's rate, modulating a
    // filter that is the output: neither lfo's audio reaches the output.
    Builder self;
    const auto f = self.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto lfo = self.add("lfo", {{"rate_hz", 1}});
    self.input(f).param(lfo, f, "cutoff_hz").param(lfo, lfo, "rate_hz").out(f);
    EXPECT_EQ(feedback_of(self.g), std::vector<GraphDiagnostic>{GraphDiagnostic::modulation_feedback(lfo, lfo)});

    Builder pair;
    const auto g = pair.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto a = pair.add("lfo", {{"rate_hz", 1}});
    const auto c = pair.add("lfo", {{"rate_hz", 2}});
    pair.input(g).param(a, g, "cutoff_hz").param(a, c, "rate_hz").param(c, a, "rate_hz").out(g);
    const auto d = validate(pair.g);
    EXPECT_EQ(d, std::vector<GraphDiagnostic>{GraphDiagnostic::modulation_feedback(a, c)});

    // A pair on the output's audio path is reported before one elsewhere.
    const auto f1 = pair.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    // This pair is wired last and f1 has the largest id, so being on the audio path is what puts
    // it first.
    pair.audio(g, f1).param(f1, g, "q").out(f1);
    EXPECT_EQ(feedback_of(pair.g), std::vector<GraphDiagnostic>{GraphDiagnostic::modulation_feedback(f1, g)});

    // Without any cycle nothing is reported.
    Builder plain;
    const auto h = plain.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto l1 = plain.add("lfo", {{"rate_hz", 1}});
    const auto l2 = plain.add("lfo", {{"rate_hz", 1}});
    plain.input(h).param(l1, h, "cutoff_hz").param(l2, l1, "rate_hz").out(h);
    EXPECT_TRUE(feedback_of(plain.g).empty());
}

// 100,000 nodes in one chain, closed into a loop near the output, with a
// modulator chain beside it: every walk must stay off the call stack.
TEST(DeepGraphs, LongChainsValidateRepairAndMeasure) {
    constexpr int kLength = 100000;
    Builder b;
    b.g.nodes.reserve(kLength + 8);
    b.g.edges.reserve(2 * kLength + 8);
    NodeId prev = b.add("pass");
    b.input(prev);
    for (int i = 1; i < kLength; ++i) {
        // add drops time_s for the pass nodes. The delays fall at i = 1000, 2000 and so on up to
        // 99000, which makes 99 of them.
        const auto p = b.add(i % 1000 == 0 ? "delay" : "pass", {{"time_s", 0.001}});
        b.edge(Source::from(prev), p, Inlet::audio());
        prev = p;
    }
    b.edge(Source::from(prev), n(0), Inlet::audio());  // closes one 100,000-member ring
    const auto sink = b.add("gain_db", {{"gain_db", 0}});
    b.edge(Source::from(prev), sink, Inlet::audio());
    NodeId mod = b.add("lfo", {{"rate_hz", 1}});
    b.edge(Source::from(mod), sink, Inlet::named("gain_db"));
    for (int i = 0; i < kLength; ++i) {
        const auto next = b.add("lfo", {{"rate_hz", 1}});
        // Each new lfo modulates the one before it, so the chain grows away from the sink: the
        // first lfo is n(100001) and mod ends as the last one, n(200001).
        b.edge(Source::from(next), mod, Inlet::named("rate_hz"));
        mod = next;
    }
    // A signal inlet at the end of the ring sends the stereo-fold search all the way up.
    const auto fm = b.add("fm_op", {{"freq_hz", 100}});
    b.edge(Source::from(prev), fm, Inlet::named("phase_mod"));
    b.out(sink);

    EXPECT_TRUE(validate(b.g).empty());
    const auto loops = find_feedback_loops(b.g, upstream_closure(b.g, sink));
    ASSERT_TRUE(loops.has_value());
    ASSERT_EQ(loops->size(), 1u);
    EXPECT_EQ(loops->front().members.size(), static_cast<std::size_t>(kLength));
    // The 100,000 ring nodes, the sink and 100,001 lfos make 200,002. The fm_op hangs off the ring
    // and feeds nothing, so the walk back from the sink does not meet it.
    EXPECT_EQ(output_reach(b.g, sink).size(), static_cast<std::size_t>(2 * kLength + 2));
    // Each delay adds 0.001 s * 48000 = 48 samples, so 99 of them give 4752. The wire that closes
    // the ring doesn't count them a second time.
    EXPECT_EQ(latency_samples(b.g, 48000.0f), 99u * 48u);
    EXPECT_TRUE(live_slot_wires(b.g).empty());

    // Closing the modulator chain on itself is a modulation cycle.
    b.edge(Source::from(n(kLength + 1)), mod, Inlet::named("rate_hz"));
    EXPECT_EQ(codes(validate(b.g)), std::vector<std::string>{"modulation_feedback"});

    NodeGraph copy = b.g;
    // The modulation cycle neither stops the repair nor earns a note; the audio ring gets its leak
    // all the same.
    const auto notes = repair_graph(copy, false);
    EXPECT_EQ(codes(notes), std::vector<std::string>{"inserted_feedback_leak"});
}

}  // namespace
}  // namespace kivel::node_graph
