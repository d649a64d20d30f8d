/*
 * Pins how graphs are read from and written to JSON, then checks the model's id allocation,
 * lookups and modulation amounts. Most JSON tests read a text, write the graph back and compare,
 * so a reader fault and a writer fault both show up. There are two written forms: direct text in
 * declaration order, and a value form whose members are sorted by key. Error tests compare
 * complete messages, and those messages come from the reader's own checks as well as from the JSON
 * parser.
 */
#include "graph_fixture.hpp"

using namespace kivel::node_graph;
namespace json = kivel::json;
using namespace kivel::node_graph::testing;

TEST(GraphJson, RoundTripsWithDefaultsOmitted) {
    // Each text is already in its normal form, so it must come back character for character.
    // Optional members appear where they carry something: next_id may be absent or 0, and a name,
    // a label or a false enabled flag is written when present. A null output and a full edge
    // amount of 1.0 are always spelled out, and whole numbers keep their ".0".
    const std::string_view cases[] = {
        R"({"nodes":[],"edges":[],"output":null})",
        R"({"nodes":[],"edges":[],"output":null,"next_id":0})",
        R"({"nodes":[{"id":0,"op":"noise"}],"edges":[],"output":0})",
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800.0,"q":{"wire":"macro_01__t0","baked":0.7}},)"
        R"("name":"Tone","enabled":false}],"edges":[{"from":"graph_input","to":1,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":1},"to":1,"inlet":{"param":"q"},"amount":{"wire":"depth_64__t255","baked":-0.5}}],)"
        R"("output":1,"next_id":5})",
        R"({"nodes":[],"edges":[],"output":9,"racks":[{"id":9,"name":"drive","body":{"nodes":[{"id":12,"op":"saturate",)"
        R"("args":{"drive":2.0}}],"edges":[],"output":12},"ports":[{"name":"drive","label":"Drive",)"
        R"("targets":[{"node":12,"arg":"drive"}],"default":2.0},{"name":"bare","default":0.0}],"enabled":false}]})",
        R"({"nodes":[{"id":2,"op":"autotune","args":{"strength":1.0},"struct_params":{"key":"c","scale":"major"}}],)"
        R"("edges":[],"output":null})",
    };
    for (const std::string_view text : cases) {
        const NodeGraph g = graph_of(text);
        // The text form keeps the declaration order; the value form holds
        // the same members.
        EXPECT_EQ(to_json_text(g), text);
        EXPECT_EQ(text_of(g), canonical(text));
        // Reading the written text again must give an equal graph, which also catches a loss that
        // two matching texts would hide.
        EXPECT_EQ(graph_of(to_json_text(g)), g);
    }
}

TEST(GraphJson, ReadsLenientForms) {
    struct Case {
        std::string_view in, out;
    };
    const Case cases[] = {
        // scale's gain is its factor
        {R"({"nodes":[{"id":4,"op":"scale","args":{"gain":0.5}}],"edges":[]})",
         R"({"nodes":[{"id":4,"op":"scale","args":{"factor":0.5}}],"edges":[],"output":null})"},
        // gain sorts after factor, so it wins
        {R"({"nodes":[{"id":4,"op":"scale","args":{"factor":2,"gain":3}}],"edges":[]})",
         R"({"nodes":[{"id":4,"op":"scale","args":{"factor":3.0}}],"edges":[],"output":null})"},
        // a missing amount is fixed full depth; out-of-range depths are kept
        {R"({"nodes":[],"edges":[{"from":{"node":1},"to":2,"inlet":"audio"},)"
         R"({"from":{"graph_input":null},"to":2,"inlet":{"param":"q"},"amount":2.5}]})",
         R"({"nodes":[],"edges":[{"from":{"node":1},"to":2,"inlet":"audio","amount":1.0},)"
         R"({"from":"graph_input","to":2,"inlet":{"param":"q"},"amount":2.5}],"output":null})"},
        // records as arrays, unknown members ignored, the wire read leniently
        {R"({"nodes":[[3,"vca",{"gain":{"wire":" macro_02 __t+01","baked":0.25,"label":"x"}}]],"edges":[],"extra":1})",
         R"({"nodes":[{"id":3,"op":"vca","args":{"gain":{"wire":"macro_02__t1","baked":0.25}}}],"edges":[],)"
         R"("output":null})"},
        {R"([[],[],7])", R"({"nodes":[],"edges":[],"output":7})"},
    };
    // Comparing the written text shows what the lenient input was turned into, not just that it
    // was accepted. For example, " macro_02 __t+01" comes out as "macro_02__t1", and a left-out
    // output comes out as null.
    for (const Case& c : cases) EXPECT_EQ(to_json_text(graph_of(c.in)), c.out) << c.in;
}

TEST(GraphJson, ReadErrors) {
    struct Case {
        std::string_view text, message;
    };
    // Each text has one thing wrong, so the message doesn't depend on which check runs first. The
    // id 4294967296 is one above the largest 32-bit value, while 4294967295 is accepted in later
    // tests. Duplicate ids are refused even between a top-level node and a node inside a rack
    // body, because lookups search both.
    const Case cases[] = {
        {R"({"edges":[]})", "missing field `nodes`"},
        {R"({"nodes":[]})", "missing field `edges`"},
        {R"({"nodes":[{"op":"noise"}],"edges":[]})", "missing field `id`"},
        {R"({"nodes":[{"id":1,"op":"Lowpass"}],"edges":[]})", R"(unknown op "Lowpass")"},
        {R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutof_hz":1}}],"edges":[]})",
         "op `lowpass_hz` has no arg `cutof_hz`"},
        {R"({"nodes":[{"id":1,"op":"lowpass_hz","struct_params":{"sync":"free"}}],"edges":[]})",
         "op `lowpass_hz` has no struct arg `sync`"},
        {R"({"nodes":[{"id":1,"op":"autotune","struct_params":{"key":"h"}}],"edges":[]})",
         "struct arg `key` on `autotune`: not a valid enum: `h` is not one of [\"c\", \"c_sharp\", \"d\", "
         "\"d_sharp\", \"e\", \"f\", \"f_sharp\", \"g\", \"g_sharp\", \"a\", \"a_sharp\", \"b\"]"},
        {R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":1},"struct_params":{"direction":3}}],"edges":[]})",
         "struct arg `direction` on `lfo`: not a valid direction: invalid type: integer `3`, expected string or map"},
        {R"({"nodes":[{"id":1,"op":"curve_shape","struct_params":{"points":{}}}],"edges":[]})",
         "struct arg `points` on `curve_shape`: not a valid points: invalid type: map, expected a sequence"},
        {R"({"nodes":[{"id":1,"op":"vca","args":{"gain":"loud"}}],"edges":[]})",
         "data did not match any variant of untagged enum ArgStateWire"},
        {R"({"nodes":[{"id":1,"op":"vca","args":{"gain":{"wire":"macro_1__t0","baked":1}}}],"edges":[]})",
         "data did not match any variant of untagged enum ArgStateWire"},
        {R"({"nodes":[],"edges":[{"from":"graph_input","to":1,"inlet":"audio","amount":null}]})",
         "data did not match any variant of untagged enum ModAmount"},
        // the bound form has no array form
        {R"({"nodes":[{"id":1,"op":"vca","args":{"gain":["macro_01__t0",0.2]}}],"edges":[]})",
         "data did not match any variant of untagged enum ArgStateWire"},
        {R"({"nodes":[],"edges":[{"from":"graph_input","to":1,"inlet":{"param":"q"},"amount":["macro_01__t0",0.2]}]})",
         "data did not match any variant of untagged enum ModAmount"},
        {R"({"nodes":[],"edges":[{"from":"nowhere","to":1,"inlet":"audio"}]})",
         "unknown variant `nowhere`, expected `graph_input` or `node`"},
        {R"({"nodes":[],"edges":[{"from":"graph_input","to":1,"inlet":"side"}]})",
         "unknown variant `side`, expected `audio` or `param`"},
        {R"({"nodes":[{"id":4294967296,"op":"noise"}],"edges":[]})",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"nodes":[{"id":-1,"op":"noise"}],"edges":[]})", "invalid value: integer `-1`, expected u32"},
        {R"({"nodes":[],"edges":[],"next_id":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {R"({"nodes":[{"id":3,"op":"noise"}],"edges":[],"racks":[{"id":3,"body":{"nodes":[],"edges":[]}}]})",
         "node id n3 is used more than once (ids must be unique across nodes, racks and rack bodies)"},
        {R"({"nodes":[{"id":5,"op":"noise"}],"edges":[],"racks":[{"id":3,"body":{"nodes":[{"id":5,"op":"pass"}],)"
         R"("edges":[]}}]})",
         "node id n5 is used more than once (ids must be unique across nodes, racks and rack bodies)"},
        {R"({"nodes":[],"edges":[],"racks":[{"id":3}]})", "missing field `body`"},
        {"[", "EOF while parsing a list at line 1 column 1"},
    };
    for (const Case& c : cases) {
        // Calls the reader directly, because graph_of would record a test failure for a text that
        // doesn't parse.
        const auto g = graph_from_json_text(c.text);
        ASSERT_FALSE(g.has_value()) << c.text;
        EXPECT_EQ(g.error().message(), c.message) << c.text;
    }
}

TEST(GraphJson, DeepRackNestingIsRefused) {
    std::string text = R"({"nodes":[],"edges":[]})";
    // Each pass wraps the previous text in one more rack, giving twelve levels against the limit
    // of eight. The ids 100 to 111 are all different, so the duplicate-id check can't be what
    // refuses the text. Doubled braces stand for single ones in the format string.
    for (int i = 0; i < 12; ++i)
        text = fmt::format(R"({{"nodes":[],"edges":[],"racks":[{{"id":{},"body":{}}}]}})", 100 + i, text);
    const auto g = graph_from_json_text(text);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().message(), "racks nest more than 8 levels deep");
}

TEST(GraphJson, StaleCounterIsRaisedOnRead) {
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":4,"op":"noise"}],"edges":[],"next_id":2,)"
        R"("racks":[{"id":6,"body":{"nodes":[{"id":11,"op":"pass"}],"edges":[]}}]})");
    // The counter must lie above each id in use, including those in rack bodies. The largest is
    // n11 inside rack n6, so the stored 2 is raised to 12.
    EXPECT_EQ(g.next_id, 12u);
    const NodeGraph at_limit = graph_of(R"({"nodes":[{"id":4294967295,"op":"noise"}],"edges":[]})");
    // Without a stored counter there is nothing to raise, so a graph holding the largest possible
    // id still reads.
    EXPECT_FALSE(at_limit.next_id);
    // With a stored counter of 7 the reader would need 4294967296, which doesn't fit in 32 bits,
    // so it refuses the graph instead of keeping a counter that could hand out a used id.
    const auto refused = graph_from_json_text(R"({"nodes":[{"id":4294967295,"op":"noise"}],"edges":[],"next_id":7})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "next_id 7 is not above the largest id in use, n4294967295");
}

// A written graph holding parallel routes reads with one edge for each, at every level, so that
// what was written plays and no amount is lost to an edit that reaches only one of them.
TEST(GraphJson, ParallelRoutesAreReadAsOneAtEveryLevel) {
    // Two pairs of edges share source, target and inlet: one pair at the top level and one inside
    // the rack body. The body also has an audio edge from n10 to n11, which must stay apart
    // because its inlet differs.
    const NodeGraph g = graph_of(
        R"({"nodes":[{"id":0,"op":"lfo","args":{"rate_hz":1}},{"id":1,"op":"allpass_hz","args":{"cutoff_hz":800,"q":0.7}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"},)"
        R"({"from":{"node":0},"to":1,"inlet":{"param":"cutoff_hz"},"amount":0.09},)"
        R"({"from":{"node":0},"to":1,"inlet":{"param":"cutoff_hz"},"amount":0.11},)"
        R"({"from":{"node":1},"to":9,"inlet":"audio"}],"output":9,)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"saturate","args":{"drive":2}},)"
        R"({"id":11,"op":"lowpass_hz","args":{"cutoff_hz":300,"q":1}}],)"
        R"("edges":[{"from":"graph_input","to":10,"inlet":"audio"},{"from":{"node":10},"to":11,"inlet":"audio"},)"
        R"({"from":{"node":10},"to":11,"inlet":{"param":"q"},"amount":0.25},)"
        R"({"from":{"node":10},"to":11,"inlet":{"param":"q"},"amount":-0.5}],"output":11}}]})");
    // Amounts add up: 0.09 and 0.11 become 0.2, and 0.25 and -0.5 become -0.25. The merged edge
    // stands where the first of its pair stood.
    EXPECT_EQ(text_of(g), canonical(
        R"({"nodes":[{"id":0,"op":"lfo","args":{"rate_hz":1.0}},{"id":1,"op":"allpass_hz","args":{"cutoff_hz":800.0,"q":0.7}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":0},"to":1,"inlet":{"param":"cutoff_hz"},"amount":0.2},)"
        R"({"from":{"node":1},"to":9,"inlet":"audio","amount":1.0}],"output":9,)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":10,"op":"saturate","args":{"drive":2.0}},)"
        R"({"id":11,"op":"lowpass_hz","args":{"cutoff_hz":300.0,"q":1.0}}],)"
        R"("edges":[{"from":"graph_input","to":10,"inlet":"audio","amount":1.0},{"from":{"node":10},"to":11,"inlet":"audio","amount":1.0},)"
        R"({"from":{"node":10},"to":11,"inlet":{"param":"q"},"amount":-0.25}],"output":11}}]})"));
    // Merging must settle after one read, so reading the written result changes nothing more.
    EXPECT_EQ(graph_of(to_json_text(g)), g);
}

TEST(GraphJson, NonFiniteNumbersAreWrittenAsNull) {
    NodeGraph g;
    // Built through the model because JSON has no way to write NaN, so no fixture text could hold
    // it.
    const auto n = g.push_node(op("dc"), {{ArgKey{op("dc")->arg("value")}, std::nan("")}}, {});
    ASSERT_TRUE(n);
    // Both written forms have to turn NaN into null, otherwise the output would not be valid JSON.
    EXPECT_EQ(to_json_text(g), R"({"nodes":[{"id":0,"op":"dc","args":{"value":null}}],"edges":[],"output":null})");
    EXPECT_EQ(text_of(g), R"({"edges":[],"nodes":[{"args":{"value":null},"id":0,"op":"dc"}],"output":null})");
}

TEST(GraphJson, RecordTextWriters) {
    // Writes one record through the overload chosen by its type. The writer fills the string it
    // was given, so the string is declared first and outlives it.
    const auto text = [](const auto& record) {
        std::string out;
        json::TextWriter w(out);
        write_json(w, record);
        return out;
    };
    const Edge edge{Source::graph_input(), id(3), Inlet::named("cutoff_hz"), ModAmount::fixed_raw(1.0)};
    EXPECT_EQ(text(edge), R"({"from":"graph_input","to":3,"inlet":{"param":"cutoff_hz"},"amount":1.0})");
    EXPECT_EQ(text(Source::from(id(0))), R"({"node":0})");
    EXPECT_EQ(text(Inlet::audio()), R"("audio")");
    // The record is built with the baked value first and the wire second, but the text puts the
    // wire first.
    EXPECT_EQ(text(ArgState{0.5, SlotWire{slot("macro_01"), 0}}), R"({"wire":"macro_01__t0","baked":0.5})");
    EXPECT_EQ(text(ArgState{800.0, std::nullopt}), "800.0");
    // Infinity has no JSON form either and is written as null, like NaN.
    EXPECT_EQ(text(ArgState{std::numeric_limits<double>::infinity(), std::nullopt}), "null");
    EXPECT_EQ(text(ModAmount::bound_raw(SlotWire{slot("depth_01"), 2}, -0.25)),
              R"({"wire":"depth_01__t2","baked":-0.25})");
    // The value forms hold the same members.
    EXPECT_EQ(json::to_text(to_json(edge)), canonical(text(edge)));
}

TEST(GraphModel, IdAllocation) {
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":0,"op":"noise"},{"id":1,"op":"noise"},{"id":7,"op":"noise"}],"edges":[],)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":12,"op":"pass"}],"edges":[]}}]})");
    // The largest id sits in a rack body, so the search must go below the top level. The unused
    // ids between 1 and 7 are not handed out again.
    EXPECT_EQ(g.max_id(), id(12));
    NodeGraph fresh = g;
    // fresh_id reports the next id without recording it, so the counter stays unset. claim_id,
    // tested on a separate copy, returns the same 13 and also moves the counter to 14.
    EXPECT_EQ(fresh.fresh_id(), id(13));
    EXPECT_FALSE(fresh.next_id);
    NodeGraph claim = g;
    EXPECT_EQ(claim.claim_id(), id(13));
    EXPECT_EQ(claim.next_id, 14u);

    NodeGraph empty;
    EXPECT_FALSE(empty.max_id());
    EXPECT_EQ(empty.fresh_id(), id(0));

    NodeGraph full = graph_of(R"({"nodes":[{"id":4294967295,"op":"noise"}],"edges":[]})");
    // No id is left above 4294967295, so both calls return nothing rather than wrapping to 0.
    // Adding a node then fails and must leave the node list as it was.
    EXPECT_FALSE(full.fresh_id());
    EXPECT_FALSE(full.claim_id());
    EXPECT_FALSE(full.add_node("noise", {}, {}).has_value());
    EXPECT_EQ(full.nodes.size(), 1u);
    NodeGraph last = graph_of(R"({"nodes":[],"edges":[],"next_id":4294967295})");
    // A counter at the 32-bit maximum counts as used up even though no node has that id, and
    // asking doesn't change it.
    EXPECT_FALSE(last.fresh_id());
    EXPECT_EQ(last.next_id, 4294967295u);
}

TEST(GraphModel, Queries) {
    NodeGraph g = graph_of(
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}},)"
        R"({"id":2,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":{"wire":"mix__t3","baked":0.5}}},)"
        R"({"id":3,"op":"oscillator","args":{"freq_hz":220}},{"id":4,"op":"dc","args":{"value":1}},)"
        R"({"id":5,"op":"adsr","args":{"attack_s":0.1,"decay_s":0.1,"sustain":0.5,"release_s":0.2}}],)"
        R"("edges":[{"from":{"node":1},"to":2,"inlet":{"param":"cutoff_hz"},"amount":0.5},)"
        R"({"from":"graph_input","to":2,"inlet":{"param":"cutoff_hz"},"amount":{"wire":"macro_03__t2","baked":0.25}},)"
        R"({"from":{"node":1},"to":2,"inlet":{"param":"cutoff_hz"},"amount":0.75}],"output":2,)"
        R"("racks":[{"id":6,"body":{"nodes":[{"id":8,"op":"clip"}],"edges":[]}}]})");
    EXPECT_TRUE(g.has_node(id(2)));
    // has_node and node look at the top level, so body node n8 is not found there; find_node also
    // searches rack bodies. resolve_id tells a node, a rack and an unknown id apart.
    EXPECT_FALSE(g.has_node(id(8)));
    EXPECT_FALSE(g.node(id(8)));
    ASSERT_TRUE(g.find_node(id(8)));
    EXPECT_EQ(g.find_node(id(8))->op.name(), "clip");
    EXPECT_TRUE(g.has_id(id(6)));
    EXPECT_EQ(g.resolve_id(id(6)), IdKind::rack);
    EXPECT_EQ(g.resolve_id(id(9)), IdKind::nothing);
    // Two edges run from n1 into the same parameter. mod_amount reports the first one, 0.5, not
    // 0.75 or their sum, while param_sources lists n1 once for each edge, in edge order. A
    // parameter without an edge gives nothing, which differs from an amount of 0.
    EXPECT_EQ(g.mod_amount(Source::from(id(1)), id(2), "cutoff_hz"), ModAmount::new_clamped(0.5));
    EXPECT_FALSE(g.mod_amount(Source::from(id(1)), id(2), "q"));
    EXPECT_EQ(g.param_sources(id(2), "cutoff_hz"),
              (std::vector<Source>{Source::from(id(1)), Source::graph_input(), Source::from(id(1))}));
    // A binding is found by the slot together with its number: macro_03 with 2 matches, and the
    // same slot with 1 does not.
    EXPECT_EQ(g.edge_amount_for_slot(slot("macro_03"), 2), 0.25);
    EXPECT_EQ(g.edge_target_for_slot(slot("macro_03"), 2), id(2));
    EXPECT_FALSE(g.edge_amount_for_slot(slot("macro_03"), 1));
    // The lfo and the adsr count as modulators, the oscillator and the dc node as audio sources,
    // and the filter as neither. An unknown id answers false to both questions instead of failing.
    EXPECT_TRUE(g.is_modulator(id(1)));
    EXPECT_TRUE(g.is_modulator(id(5)));
    EXPECT_FALSE(g.is_modulator(id(2)));
    EXPECT_FALSE(g.is_modulator(id(77)));
    EXPECT_TRUE(g.is_audio_source(id(3)));
    EXPECT_TRUE(g.is_audio_source(id(4)));
    EXPECT_FALSE(g.is_audio_source(id(2)));
    EXPECT_FALSE(g.is_audio_source(id(77)));

    const Node& lp = *g.node(id(2));
    // Argument names are matched with their case, so "Q" finds nothing although "q" exists. A
    // wired argument still has a baked value beside its wire.
    EXPECT_EQ(lp.arg_value("cutoff_hz"), 800.0);
    EXPECT_FALSE(lp.arg_is_wired("cutoff_hz"));
    EXPECT_TRUE(lp.arg_is_wired("q"));
    EXPECT_EQ(lp.arg_wire("q")->wire->to_wire_string(), "mix__t3");
    EXPECT_FALSE(lp.arg_value("Q"));

    // Only a hand-built graph can reuse an id: the node is found first.
    g.racks.push_back(Rack{id(2), std::nullopt, {}, {}, true});
    EXPECT_EQ(g.resolve_id(id(2)), IdKind::node);
}

TEST(GraphModel, ModAmountClamps) {
    // NaN becomes 0, because an ordinary comparison with -1 and 1 would let it through. Other
    // values are pulled to the nearest end, so -3 is stored as -1.
    EXPECT_EQ(ModAmount::new_clamped(std::nan("")).depth(), 0.0);
    EXPECT_EQ(ModAmount::new_clamped(-3).stored(), -1.0);
    // A raw amount keeps what was written, so 2.5 can be saved again unchanged, and the limit
    // applies when depth is read. Code that uses the amount should therefore call depth, while
    // code that writes it needs stored.
    EXPECT_EQ(ModAmount::fixed_raw(2.5).stored(), 2.5);
    EXPECT_EQ(ModAmount::fixed_raw(2.5).depth(), 1.0);
    EXPECT_EQ(ModAmount::fixed_raw(std::nan("")).depth(), 0.0);
    // Binding to a slot clamps the baked depth in the same way, 7 to 1, and leaves the slot number
    // 4 untouched.
    const auto bound = ModAmount::new_bound(slot("macro_01"), 4, 7.0);
    EXPECT_EQ(bound.stored(), 1.0);
    EXPECT_EQ(bound.wire()->to_wire_string(), "macro_01__t4");
}
