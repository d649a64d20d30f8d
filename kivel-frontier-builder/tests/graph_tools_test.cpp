/*
 * Checks the graph editing and viewing tools end to end: a spec goes into a shared store, a tool
 * is called by name with JSON text, and the test reads the answer and then the stored spec again.
 * Two kinds of failure are told apart throughout: a tool error has kind err, while a refused graph
 * edit has kind ok and carries an errors list. Most tests start from one effect graph whose node
 * ids are written as literals in the JSON, so the order in which that graph is built matters to
 * them. A few cases call the step, resolve or view functions directly, where JSON can't express
 * the input or no store is needed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/rack.hpp"
#include "kivel/spec/macro_binding.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/starting.hpp"

namespace kivel::frontier_builder {
namespace {

using node_graph::Inlet;
using node_graph::Source;

// Every graph tool over one store; a spec put in and read back by id.
struct Bench {
  // One store is handed to each tool that takes one, so an edit made through one tool is seen by
  // the next tool and by get. It is declared before the tools because the constructor body passes
  // it to their makers.
  SharedSpecStore store = new_shared_spec_store();
  std::map<std::string, std::unique_ptr<Tool>, std::less<>> tools;

  Bench() {
    for (auto make : {make_graph_add_node_tool, make_graph_connect_tool, make_set_mod_amount_tool,
                      make_graph_disconnect_tool, make_graph_remove_node_tool, make_graph_set_param_tool,
                      make_graph_set_enabled_tool, make_graph_set_output_tool, make_graph_swap_op_tool,
                      make_graph_set_source_tool, make_graph_create_rack_tool, make_graph_publish_port_tool,
                      make_graph_unpublish_port_tool, make_graph_move_into_rack_tool,
                      make_graph_move_out_of_rack_tool, make_graph_unwrap_rack_tool, make_graph_inspect_tool,
                      make_graph_validate_tool}) {
      // The maker gets the shared pointer to the store, so the tools and the bench look at the
      // same specs.
      auto t = make(store);
      // The key is the name the tool reports for itself, so the tests call it by its public name.
      // Reading the name beside std::move(t) is fine in either evaluation order: the move is only
      // a cast here, and the pointer changes hands when the map builds its element.
      tools.emplace(t->definition().name, std::move(t));
    }
    // This maker takes no store, so it can't join the list above, where each entry is called with
    // one and all entries must deduce to the same function pointer type.
    auto ops = make_list_node_ops_tool();
    tools.emplace("list_node_ops", std::move(ops));
  }
  // The temporary guard lives to the end of the full expression, so the lock is held for the
  // insert and released before the caller gets the new id.
  std::string put(spec::KivelSpec s) { return (*store->lock())->insert(std::move(s)); }
  // Returns a copy, so a test can change it or hold it as a snapshot without touching the store.
  // An id the store doesn't know makes value() fail instead of giving back an empty spec.
  spec::KivelSpec get(const std::string& id) { return (*store->lock())->get(id).value(); }
  // Writes the whole spec as JSON text, so one string comparison shows whether an edit changed
  // anything that the spec's JSON carries.
  std::string text_of(const std::string& id) { return json::to_text(spec::to_value(get(id))); }

  // Sends JSON text through the same entry point for each tool. Text that doesn't parse fails the
  // test here, and the call still goes ahead with a default value so that nothing empty is
  // dereferenced. A tool name missing from the map throws from at().
  ToolOutcome call(std::string_view tool, std::string_view args) {
    auto v = json::parse(args);
    EXPECT_TRUE(v.has_value()) << args;
    return tools.at(std::string(tool))->call(v ? *v : json::Value());
  }
  // The answer's text of a call that must succeed as an edit.
  json::Value ok(std::string_view tool, std::string_view args) {
    const ToolOutcome out = call(tool, args);
    // Kind ok isn't proof of an edit, since a refusal has that kind too. The check for an errors
    // key below is what separates the two.
    EXPECT_EQ(out.kind, ToolOutcome::Kind::ok) << tool << " " << args << ": " << out.text;
    auto v = json::parse(out.text);
    EXPECT_TRUE(v && v->if_object() && !v->if_object()->contains("errors")) << tool << " " << args << ": " << out.text;
    return v ? std::move(*v) : json::Value();
  }
};

// in → fx: lowpass_hz (n0) → out, with an lfo (n1) and a rack around a saturate (n3) and gain (n4).
NodeGraph effect_graph() {
  // Ids are handed out in the order of the calls: lowpass_hz 0, lfo 1, oscillator 2, saturate 3,
  // gain_db 4, and then 5 for the rack. The tests spell these numbers out in their JSON, so adding
  // or reordering a node here changes what their arguments point at.
  NodeGraph g;
  const NodeId lp = *g.add_node("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}}, {});
  const NodeId lfo = *g.add_node("lfo", {{"rate_hz", 2.0}}, {});
  // Left without any wire on purpose of the cases below: it serves as a source node for the
  // refusals about oscillators and for graph_set_source.
  const NodeId osc = *g.add_node("oscillator", {{"freq_hz", 220.0}}, {});
  const NodeId sat = *g.add_node("saturate", {{"drive", 2.0}}, {});
  const NodeId gain = *g.add_node("gain_db", {{"gain_db", -3.0}}, {});
  g.connect(Source::graph_input(), lp, Inlet::audio());
  g.connect(Source::from(lp), sat, Inlet::audio());
  g.connect(Source::from(sat), gain, Inlet::audio());
  // The amount 0.25 is neither 0 nor the 1.0 that a new route gets, so a test can tell a kept
  // amount from a default one.
  g.connect_with_amount(Source::from(lfo), lp, "cutoff_hz", node_graph::ModAmount::new_clamped(0.25));
  // Set to n4 before the rack exists. Once n4 is inside the rack, the output is the rack itself,
  // which is why graph_inspect later shows output 5.
  g.output = gain;
  (void)osc;
  // The two members form a plain chain with one audio feed in (n0) and one way out, the kind of
  // boundary create_rack accepts.
  const NodeId ids[] = {sat, gain};
  EXPECT_TRUE(node_graph::create_rack(g, std::string("Drive"), ids).has_value());
  return g;
}

// Adds the stored effect graph to the bench. The store is a base member, so it is ready before
// this constructor puts the spec in and keeps its id.
struct EffectBench : Bench {
  std::string id;
  EffectBench() { id = put(spec::spec_from_dsp_graph("Fx", spec::KivelFamily::saturation, effect_graph())); }
  // Wraps a list of fields without braces into an object that begins with this bench's spec id. A
  // rest of "node_id":3 becomes {"spec_id":"<id>","node_id":3}, so callers must leave off the last
  // closing brace.
  std::string args(std::string_view rest) { return R"({"spec_id":")" + id + "\"," + std::string(rest) + "}"; }
};

// Runs each refusal against the same stored spec. Every case is checked to leave that spec
// unchanged, so no case depends on the ones before it and new rows can go in at any place.
TEST(GraphTools, EveryRefusalAnswersItsTextAndLeavesTheSpecAsItWas) {
  EffectBench b;
  // The dsp graph sits in the spec's second node, so nodes[1] is the one to read throughout these
  // tests. The rack id is taken from the graph and spliced into the arguments and the expected
  // texts.
  const std::string rack = std::to_string(b.get(b.id).graph.nodes[1].dsp->racks[0].id.value);
  // Several rows pin which complaint wins. With zz and cutoff both unknown the answer names
  // cutoff, though zz is written first; an empty target list is refused before rack 99 is looked
  // up; and nodes [2,1] is refused for the modulator n1, not for the oscillator n2. Other rows pin
  // reach: n3 lives inside the rack, so connect, set_output and swap_op don't find it at the top
  // level, while graph_set_param does and complains about the arg instead.
  const struct {
    const char* tool;
    std::string args;
    std::string refusal;
  } cases[] = {
      {"graph_add_node", R"("op":"nope","params":{"x":true})", R"(unknown op "nope" (see list_node_ops))"},
      {"graph_add_node", R"("op":"lowpass_hz","params":{"zz":1,"cutoff":2})",
       R"(op "lowpass_hz" has no arg "cutoff" (see list_node_ops))"},
      {"graph_add_node", R"("op":"lowpass_hz","params":{"cutoff_hz":true})",
       R"(op "lowpass_hz" has no struct arg "cutoff_hz" (see list_node_ops))"},
      {"graph_add_node", R"("op":"lowpass_hz","params":{"cutoff_hz":"nan"})",
       R"(arg "cutoff_hz" must be a finite number, got "nan")"},
      {"graph_add_node", R"("op":"lowpass_hz","params":{"cutoff_hz":"-Infinity"})",
       R"(arg "cutoff_hz" must be a finite number, got "-Infinity")"},
      {"graph_add_node", R"("op":"lowpass_hz","params":{"cutoff_hz":"1e999"})",
       R"(arg "cutoff_hz" must be a finite number, got "1e999")"},
      {"graph_add_node", R"("op":"oscillator","params":{"source":{"a":1}})", "struct arg \"source\": not a valid source: "},
      {"graph_add_node", R"("op":"lowpass_hz","rack_id":0)", "no rack n0 at this level (see graph_inspect racks)"},
      {"graph_connect", R"("from":"input","to":99,"inlet":"audio")", "node n99 doesn't exist"},
      {"graph_connect", R"("from":"input","to":)" + rack + R"(,"inlet":"audio")",
       "can't hand-wire audio into rack n" + rack +
           " — a rack's audio inlet is managed by graph_create_rack / graph_move_* boundary reslicing"},
      {"graph_connect", R"("from":1,"to":)" + rack + R"(,"inlet":"tone")",
       "rack n" + rack + " publishes no port \"tone\" — graph_publish_port it first (graph_inspect lists a rack's ports)"},
      {"graph_connect", R"("from":3,"to":0,"inlet":"q")", "source node n3 doesn't exist"},
      {"graph_connect", R"("from":1,"to":0,"inlet":"audio")",
       "n0 (lowpass_hz): n1 is a control-rate modulator wired into an audio input — a modulator can't be summed into "
       "the audio path. Wire it into a parameter inlet instead (or place an explicit converter)."},
      {"graph_connect", R"("from":"input","to":0,"inlet":"")", R"(n0: op "lowpass_hz" has no param "" to modulate)"},
      {"graph_connect", R"("from":2,"to":0,"inlet":"drive")", R"(n0: op "lowpass_hz" has no param "drive" to modulate)"},
      {"graph_connect", R"("from":"input","to":2,"inlet":"audio")",
       R"(n2: op "oscillator" is a source — it has no audio input to wire)"},
      {"graph_connect", R"("from":"input","to":0,"inlet":"audio","amount":0.5)",
       "`amount` only applies to a param inlet (a mod route) — an audio wire carries the signal itself"},
      {"set_mod_amount", R"("from":"input","to":0,"param":"q","amount":1)",
       "no route input → n0.q — graph_connect it first"},
      {"set_mod_amount", R"("from":2,"to":0,"param":"cutoff_hz","amount":1)",
       "no route n2 → n0.cutoff_hz — graph_connect it first"},
      {"graph_set_param", R"("node_id":0,"arg":"cutof","value":1)", R"(node n0 (lowpass_hz) has no arg "cutof")"},
      {"graph_set_param", R"("node_id":3,"arg":"cutof","value":1)", R"(node n3 (saturate) has no arg "cutof")"},
      {"graph_set_param", R"("node_id":)" + rack + R"(,"arg":"drive","value":1)",
       "rack n" + rack + R"( has no published port "drive")"},
      {"graph_set_param", R"("node_id":77,"arg":"q","value":1)", "node n77 doesn't exist"},
      {"graph_set_enabled", R"("node_id":77,"enabled":false)", "no node or rack n77 exists"},
      {"graph_set_output", R"("node_id":)" + rack, "node n" + rack + " doesn't exist"},
      {"graph_set_output", R"("node_id":3)", "node n3 doesn't exist"},
      {"graph_set_output", R"("node_id":1)",
       "`node_id` n1 (lfo) emits a control signal, not audio — the output must be an audio node (the vca or filter "
       "it drives, for an envelope or LFO)"},
      {"graph_swap_op", R"("node_id":3)" R"(,"op":"clip")", "no node n3"},
      {"graph_swap_op", R"("node_id":1,"op":"adsr")",
       R"("adsr" is not a variant of "lfo" — choose one of ["phasor", "lfo", "curve"])"},
      {"graph_swap_op", R"("node_id":0,"op":"bell_hz")",
       R"("bell_hz" is not a variant of "lowpass_hz" — choose one of ["lowpass_hz", "highpass_hz", "bandpass_hz", )"
       R"("notch_hz", "peak_hz", "moog_hz", "allpass_hz"])"},
      {"graph_swap_op", R"("node_id":2,"op":"saw")", R"("saw" is not a variant of "oscillator" — choose one of ["oscillator"])"},
      {"graph_set_source", R"("node_id":2,"source":"analog")", "invalid source: "},
      {"graph_set_source", R"("node_id":0,"source":{"analog":{"shape":"saw"}})",
       "node n0 is not an oscillator (no `source` arg)"},
      {"graph_create_rack", R"("nodes":[])", "the selection is empty"},
      {"graph_create_rack", R"("nodes":[)" + rack + "]", "n" + rack + " isn't a leaf at this level"},
      {"graph_create_rack", R"("nodes":[2,1])",
       "n1 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the modulators section. "
       "Leave it out, and if it drives a rack-inner param, graph_publish_port that param and wire the modulator into "
       "the rack's port inlet."},
      {"graph_publish_port", R"("rack_id":99,"port":"tone","targets":[])", "a published port needs at least one target"},
      {"graph_publish_port", R"("rack_id":99,"port":"tone","targets":[{"node":3,"arg":"drive"}])",
       "no rack n99 at this level"},
      {"graph_publish_port", R"("rack_id":)" + rack + R"(,"port":"t","targets":[{"node":3,"arg":"nope"}])",
       R"(port target n3."nope" doesn't resolve inside the rack body)"},
      {"graph_unpublish_port", R"("rack_id":)" + rack + R"(,"port":"tone")", R"(no published port "tone")"},
      {"graph_move_out_of_rack", R"("rack_id":)" + rack + R"(,"nodes":[0])", "n0 isn't a leaf inside rack n" + rack},
      {"graph_move_into_rack", R"("rack_id":)" + rack + R"(,"nodes":[1])",
       "n1 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the modulators section. "
       "Leave it out, and if it drives a rack-inner param, graph_publish_port that param and wire the modulator into "
       "the rack's port inlet."},
      {"graph_unwrap_rack", R"("rack_id":0)", "no rack n0 at this level"},
      {"graph_remove_node", R"("node_id":0,"target":"master")",
       "master FX is synth-only — an effect's graph is already a single insert; build FX into the voice graph directly"},
  };
  // Taken once before the loop, so a change made by any row shows up at that row and not only at
  // the end.
  const std::string before = b.text_of(b.id);
  for (const auto& c : cases) {
    const ToolOutcome out = b.call(c.tool, b.args(c.args));
    // A refusal is an ordinary answer, so its kind is ok. These steps use ASSERT because the later
    // ones dereference what the earlier ones found.
    ASSERT_EQ(out.kind, ToolOutcome::Kind::ok) << c.tool << " " << c.args << ": " << out.text;
    auto v = json::parse(out.text);
    ASSERT_TRUE(v.has_value()) << out.text;
    const json::Value* errors = v->if_object()->find("errors");
    ASSERT_NE(errors, nullptr) << c.tool << " " << c.args << ": " << out.text;
    // With errors as the single key, a refusal can't also carry a node id or diagnostics that
    // would read like a finished edit.
    ASSERT_EQ(v->if_object()->size(), 1U);
    const std::string got = *(*errors->if_array())[0].if_string();
    // An expected text that ends in a colon and a space stands for a prefix, used where a parser's
    // own wording follows, as in "invalid source: ". Any other text must match in full, so a new
    // row must not end that way by accident.
    if (c.refusal.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.refusal)) << c.tool << " " << c.args << ": " << got;
    } else {
      EXPECT_EQ(got, c.refusal) << c.tool << " " << c.args;
    }
    EXPECT_EQ(b.text_of(b.id), before) << c.tool << " " << c.args;
  }
}

// Covers failures that happen before there is a graph to edit. Input of the wrong type is answered
// with the tool's name and the reader's complaint, and an id the store doesn't hold gives kind err
// with the text of UnknownSpecId, unlike the graph refusals above.
TEST(GraphTools, ToolErrorsComeBeforeTheStore) {
  EffectBench b;
  EXPECT_EQ(b.call("graph_remove_node", "null").text,
            "graph_remove_node: invalid input — invalid type: null, expected struct NodeIdInput");
  const ToolOutcome unknown = b.call("graph_remove_node", R"({"spec_id":"spec_07","node_id":1})");
  EXPECT_EQ(unknown.kind, ToolOutcome::Kind::err);
  EXPECT_EQ(unknown.text, UnknownSpecId{"spec_07"}.message());
}

TEST(GraphTools, AddNodeBakesParamsAndPlacesItInARack) {
  EffectBench b;
  // Numbers may come as strings, including a leading plus, a bare fraction and an exponent:
  // "+.5e1" is 0.5 times 10, so q is stored as 5.
  const json::Value r = b.ok("graph_add_node", b.args(R"("op":"lowpass_hz","params":{"cutoff_hz":"1200","q":"+.5e1"})"));
  const NodeId id{static_cast<std::uint32_t>(*r.if_object()->find("node_id")->if_uint())};
  EXPECT_TRUE(r.if_object()->contains("diagnostics") && r.if_object()->contains("warnings"));
  const NodeGraph g = *b.get(b.id).graph.nodes[1].dsp;
  EXPECT_EQ(g.node(id)->arg_value("cutoff_hz"), 1200.0);
  EXPECT_EQ(g.node(id)->arg_value("q"), 5.0);
  EXPECT_TRUE(g.node(id)->enabled);
  // Nodes and racks draw their ids from one sequence. The rack already holds 5, so the new node
  // must get a higher number and can't be mistaken for the rack.
  EXPECT_GT(id.value, g.racks[0].id.value);

  const std::string rack = std::to_string(g.racks[0].id.value);
  // The rack id ends the field list here, and args adds the closing brace after it.
  const json::Value in_rack = b.ok("graph_add_node", b.args(R"("op":"clip","rack_id":)" + rack));
  const NodeGraph after = *b.get(b.id).graph.nodes[1].dsp;
  const auto inner = static_cast<std::uint32_t>(*in_rack.if_object()->find("node_id")->if_uint());
  // The node must be found in the rack's body and not at the top level as well; the pair of checks
  // rules out a node that was added in both places.
  EXPECT_NE(after.racks[0].body.node(NodeId{inner}), nullptr);
  EXPECT_EQ(after.node(NodeId{inner}), nullptr);
}

// Each of the wrong guesses at a tempo sync is refused with the reader's complaint and the whole
// form, so the next try can be the right one.
TEST(GraphTools, AMalformedSyncIsRefusedWithItsWholeForm) {
  EffectBench b;
  // The expected tail of every refusal below. It has to match word for word, including the order
  // of the divisions.
  const std::string form =
      " — a sync is {\"mode\":\"free\"} or {\"mode\":\"locked\",\"division\":\"eighth\"}, the division one of "
      "`whole`, `half`, `half_triplet`, `quarter`, `quarter_triplet`, `eighth`, `eighth_triplet`, `sixteenth`, "
      "`sixteenth_triplet`, `thirty_second`, `thirty_second_triplet`, `sixty_fourth`";
  // Each complaint is compared as a prefix, so the last row can stop at the first division in the
  // reader's list. The rows cover a bare string, a missing mode, wrong letter case, a missing
  // division and a division that isn't in the list.
  const struct {
    const char* sync;
    const char* complaint;
  } cases[] = {
      {R"("eighth")", "invalid type: string \"eighth\", expected internally tagged enum SyncMode"},
      {R"({"division":"eighth"})", "missing field `mode`"},
      {R"({"mode":"Locked","division":"eighth"})", "unknown variant `Locked`, expected `free` or `locked`"},
      {R"({"mode":"locked"})", "missing field `division`"},
      {R"({"mode":"locked","division":"1/8"})", "unknown variant `1/8`, expected one of `whole`, "},
  };
  for (const auto& c : cases) {
    // The piece built here closes the params object and args closes the outer one, so the first
    // row sends "params":{"rate_hz":2,"sync":"eighth"}} at its end.
    const ToolOutcome out =
        b.call("graph_add_node", b.args(std::string(R"("op":"lfo","params":{"rate_hz":2,"sync":)") + c.sync + "}"));
    const std::string text = *(*json::parse(out.text)->if_object()->find("errors")->if_array())[0].if_string();
    EXPECT_TRUE(text.starts_with(std::string("struct arg \"sync\": not a valid sync_mode: ") + c.complaint)) << text;
    EXPECT_TRUE(text.ends_with(form)) << text;
  }
  b.ok("graph_add_node", b.args(R"("op":"lfo","params":{"sync":{"mode":"locked","division":"eighth"}})"));
}

// A value past the argument's catalogue range is stored at the range's end, and the answer says so.
TEST(GraphTools, SetParamHoldsAValueToItsRangeAndSaysSo) {
  EffectBench b;
  // Reads the stored spec anew on each call, so it shows the state after the latest edit and not a
  // copy from the start of the test.
  auto cutoff = [&] { return b.get(b.id).graph.nodes[1].dsp->node(NodeId{0})->arg_value("cutoff_hz"); };
  // Finite but far past the top of the range. Unlike the "1e999" refused earlier, which doesn't
  // fit a double, this value is accepted and held at 20000.
  const json::Value far = b.ok("graph_set_param", b.args(R"("node_id":0,"arg":"cutoff_hz","value":1e308)"));
  EXPECT_EQ(json::to_text(*far.if_object()->find("notes")),
            R"(["`value` 1e+308 for arg \"cutoff_hz\" is outside its range [20, 20000]: set to 20000"])");
  EXPECT_EQ(cutoff(), 20000.0);
  const json::Value low = b.ok("graph_set_param", b.args(R"("node_id":0,"arg":"cutoff_hz","value":-5)"));
  // The closing quote is part of the search, since "set to 20" alone would also match a note that
  // says 20000.
  EXPECT_NE(json::to_text(low).find("set to 20\""), std::string::npos) << json::to_text(low);
  EXPECT_EQ(cutoff(), 20.0);
  const json::Value inside = b.ok("graph_set_param", b.args(R"("node_id":0,"arg":"cutoff_hz","value":1200)"));
  // When nothing was adjusted the notes key is absent altogether, not present with an empty list.
  EXPECT_EQ(inside.if_object()->find("notes"), nullptr) << json::to_text(inside);
  EXPECT_EQ(cutoff(), 1200.0);
}

TEST(GraphTools, ConnectAmountsAndDuplicates) {
  EffectBench b;
  // Copies the graph out of the store at each call, so edits between two calls are seen.
  auto graph = [&] { return *b.get(b.id).graph.nodes[1].dsp; };
  auto amount = [&] { return graph().mod_amount(Source::from(NodeId{1}), NodeId{0}, "cutoff_hz")->stored(); };
  // Re-wiring an existing route without an amount keeps it.
  b.ok("graph_connect", b.args(R"("from":1,"to":0,"inlet":"cutoff_hz")"));
  // This is the amount effect_graph gave the route. Had the repeated connect fallen back to the
  // default, it would read 1.0.
  EXPECT_EQ(amount(), 0.25);
  // An amount past −1..1 is held at the nearer end, and the answer says what plays.
  const json::Value far = b.ok("graph_connect", b.args(R"("from":1,"to":0,"inlet":"cutoff_hz","amount":50)"));
  EXPECT_EQ(json::to_text(*far.if_object()->find("notes")),
            R"(["`amount` 50 is outside −1..1: stored and played as 1 — a route sweeps at most the param's whole range"])");
  EXPECT_EQ(amount(), 1.0);
  // The source is written as the string "1" here and as a number above; both name node n1.
  const json::Value under = b.ok("set_mod_amount", b.args(R"("from":"1","to":0,"param":"cutoff_hz","amount":-3)"));
  EXPECT_NE(json::to_text(under).find("`amount` -3 is outside −1..1: stored and played as -1"), std::string::npos)
      << json::to_text(under);
  EXPECT_EQ(amount(), -1.0);
  // The exact end of the range counts as inside, so -1 draws no note. The second edit has no
  // amount and so leaves the -1 of the first in place, again without a note.
  for (const char* edit : {R"("from":1,"to":0,"inlet":"cutoff_hz","amount":-1)", R"("from":1,"to":0,"inlet":"cutoff_hz")"}) {
    const json::Value inside = b.ok("graph_connect", b.args(edit));
    EXPECT_EQ(inside.if_object()->find("notes"), nullptr) << json::to_text(inside);
  }
  // A new route without an amount gets 1.0.
  b.ok("graph_connect", b.args(R"("from":1,"to":0,"inlet":"q")"));
  EXPECT_EQ(graph().mod_amount(Source::from(NodeId{1}), NodeId{0}, "q")->stored(), 1.0);
  // Counted before wiring the same audio route a second time. The call succeeds and the count
  // stays, so a repeated wire isn't stored twice and the input isn't summed double.
  const std::size_t edges = graph().edges.size();
  b.ok("graph_connect", b.args(R"("from":"input","to":0,"inlet":"audio")"));
  EXPECT_EQ(graph().edges.size(), edges);
  // A modulator into an any-signal op's audio inlet passes.
  b.ok("graph_add_node", b.args(R"("op":"vca")"));
  b.ok("graph_connect", b.args(R"("from":1,"to":6,"inlet":"audio")"));

  // The new vca was addressed as n6 because the rack had taken 5. From here on the test works on
  // its own copy of the graph, not on the stored spec.
  NodeGraph g = graph();
  // JSON has no way to write NaN as a number, so the input struct is built by hand and given
  // straight to connect_step. The step succeeds and the route ends up with amount 0, so NaN never
  // reaches the stored amount.
  ConnectInput nan_amount{b.id, Source::from(NodeId{1}), NodeId{0}, Inlet::named("cutoff_hz"), std::nan(""),
                          GraphTarget::voice};
  ASSERT_TRUE(connect_step(g, nan_amount).has_value());
  EXPECT_EQ(g.mod_amount(Source::from(NodeId{1}), NodeId{0}, "cutoff_hz")->stored(), 0.0);
}

// A set of an argument a macro holds changes its base and keeps the binding, and the answer names
// the macro, what the knob does with the value and how to move what plays.
TEST(GraphTools, SetParamOnAMacroHeldArgNamesTheMacro) {
  EffectBench b;
  spec::KivelSpec s = b.get(b.id);
  // One macro with two targets in the same node. Their order matters: cutoff_hz comes first and
  // the knob's rest follows it, while q as the second target gets a different note below.
  const spec::MacroPlan plan{"Tone", std::nullopt,
                             {spec::MacroTarget{spec::SpecNodeId("fx"), NodeId{0}, "cutoff_hz", 100.0, 5000.0, {}},
                              spec::MacroTarget{spec::SpecNodeId("fx"), NodeId{0}, "q", 0.5, 4.0, {}}}};
  // Binds on the local copy, so the store knows nothing of the macro until the update that
  // follows.
  ASSERT_TRUE(spec::bind_macro_plans(s, std::span(&plan, 1), false).has_value());
  {
    // The inner block ends the guard's life before the calls below, which lock the same store
    // again.
    auto guard = b.store->lock();
    ASSERT_TRUE((*guard)->update(b.id, std::move(s)).has_value());
  }
  // Makes the edit and gives back its notes as JSON text, or an empty string when the answer has
  // none.
  const auto notes = [&](std::string_view edit) {
    const json::Value v = b.ok("graph_set_param", b.args(edit));
    const json::Value* n = v.if_object()->find("notes");
    return n ? json::to_text(*n) : std::string();
  };
  // 50 is inside the argument's own range of 20 to 20000, so it is stored as given, but it is
  // below the macro's 100 to 5000. That is why the note adds that 50 plays as 100.
  EXPECT_EQ(notes(R"("node_id":0,"arg":"cutoff_hz","value":50)"),
            R"(["arg \"cutoff_hz\" of n0 is held by macro_01 (\"Tone\", 100..5000): the value set is the knob's rest, )"
            R"(which apply_to_live moves the knob to, and what plays is the knob's position mapped onto that range )"
            R"((50 plays as 100) — move macro_01's host value to change it, or unbind_macro it to bake the value as set"])");
  const NodeGraph g = *b.get(b.id).graph.nodes[1].dsp;
  const auto cutoff = g.node(NodeId{0})->arg_wire("cutoff_hz");
  // Both must hold before the reads below: the argument is there, and the edit didn't drop its
  // wire to the slot.
  ASSERT_TRUE(cutoff && cutoff->wire);
  // The base keeps the 50 that was asked for; the macro's lower bound of 100 affects what plays,
  // not what is stored.
  EXPECT_EQ(cutoff->value, 50.0);
  EXPECT_EQ(cutoff->wire->slot.name(), "macro_01");
  // 0.7 is inside q's macro range of 0.5 to 4, so the note has no "plays as" part. It does say
  // that the knob's rest comes from the first target and not from this value.
  const std::string q = notes(R"("node_id":0,"arg":"q","value":0.7)");
  EXPECT_NE(q.find("the knob's rest follows the macro's first target, not this value, and what plays"), std::string::npos)
      << q;
  EXPECT_EQ(q.find("plays as"), std::string::npos) << q;
  // An argument no slot holds answers no note.
  EXPECT_EQ(notes(R"("node_id":3,"arg":"drive","value":3)"), "");
}

TEST(GraphTools, RackPortsDriveTargetsAndRelabelOnlyTheirBindings) {
  EffectBench b;
  spec::KivelSpec s = b.get(b.id);
  NodeGraph& g = *s.graph.nodes[1].dsp;
  // Read before the edits so that the JSON arguments can name the rack.
  const NodeId rack = g.racks[0].id;
  // Bind the rack's saturate drive and the top-level cutoff to host slots.
  const auto w1 = wire::SlotWire{*wire::HostSlot::from_index(0), 0};
  const auto w2 = wire::SlotWire{*wire::HostSlot::from_index(1), 0};
  (void)g.racks[0].body.wire_arg(NodeId{3}, "drive", w1.slot, 0);
  (void)g.wire_arg(NodeId{0}, "cutoff_hz", w2.slot, 0);
  // The results of both wire_arg calls are discarded, so these checks are what shows that the
  // wiring took hold before the rest of the test relies on it.
  ASSERT_TRUE(g.racks[0].body.node(NodeId{3})->arg_is_wired("drive"));
  ASSERT_TRUE(g.node(NodeId{0})->arg_is_wired("cutoff_hz"));
  // Only the first binding matches on both slot and node. The second uses another slot, and the
  // third shares the slot of the drive but points at the spec node "elsewhere"; a relabel that
  // compared slots alone would rename it too.
  for (const auto& [label, w, node] : {std::tuple{"Drive knob", w1, "fx"}, std::tuple{"Cutoff", w2, "fx"},
                                       std::tuple{"Other", w1, "elsewhere"}}) {
    spec::ControlBinding cb;
    cb.slot = w.slot;
    cb.label = label;
    spec::ParamTarget t;
    t.node_id = spec::SpecNodeId(node);
    t.param = w;
    cb.targets.push_back(t);
    s.controls.bindings.push_back(cb);
  }
  // Stored as a new spec beside the bench's own, which is why the next line needs its own args
  // with this id.
  const std::string id = b.put(s);
  auto args = [&](std::string_view rest) { return R"({"spec_id":")" + id + "\"," + std::string(rest) + "}"; };
  const std::string r = std::to_string(rack.value);

  b.ok("graph_publish_port", args(R"("rack_id":)" + r + R"(,"port":"heat","targets":[{"node":3,"arg":"drive"}])"));
  // This port was published without a label, so the binding keeps the name it had.
  EXPECT_EQ(b.get(id).controls.bindings[0].label, "Drive knob");
  // Port names are unique within a rack. The search runs on the raw answer, where quotes inside a
  // string are escaped, so the backslashes are part of the expected text.
  EXPECT_NE(b.call("graph_publish_port", args(R"("rack_id":)" + r + R"(,"port":"heat","targets":[{"node":3,"arg":"drive"}])")).text.find(
                R"(port \"heat\" is already published)"),
            std::string::npos);
  b.ok("graph_publish_port",
       args(R"("rack_id":)" + r + R"(,"port":"warmth","label":"Warmth","targets":[{"node":3,"arg":"drive"}])"));
  const spec::KivelSpec after = b.get(id);
  // A second port may drive the same argument, and its label reaches the binding whose slot holds
  // that argument. The two checks after this one show that the other bindings keep their names.
  EXPECT_EQ(after.controls.bindings[0].label, "Warmth");
  EXPECT_EQ(after.controls.bindings[1].label, "Cutoff");
  EXPECT_EQ(after.controls.bindings[2].label, "Other");
  // A port's default is seeded from its first target's value; set_param on the port drives every target.
  b.ok("graph_publish_port", args(R"("rack_id":)" + r + R"(,"port":"level","targets":[{"node":4,"arg":"gain_db"}])"));
  const NodeGraph pg = *b.get(id).graph.nodes[1].dsp;
  // No default was sent; -3 is the gain_db that effect_graph gave n4.
  EXPECT_EQ(pg.racks[0].port("level")->default_value, -3.0);
  // With a rack's id as node_id, arg is read as a port name. The value -6 lands on n4 inside the
  // body, which is the port's one target.
  b.ok("graph_set_param", args(R"("node_id":)" + r + R"(,"arg":"level","value":-6)"));
  EXPECT_EQ(b.get(id).graph.nodes[1].dsp->racks[0].body.node(NodeId{4})->arg_value("gain_db"), -6.0);
  b.ok("graph_unpublish_port", args(R"("rack_id":)" + r + R"(,"port":"level")"));
  b.ok("graph_connect", args(R"("from":1,"to":)" + r + R"(,"inlet":"heat","amount":0.5)"));
  // Unwrapping spreads the port's wire onto its target.
  b.ok("graph_unwrap_rack", args(R"("rack_id":)" + r));
  const NodeGraph flat = *b.get(id).graph.nodes[1].dsp;
  // After the unwrap the members are back at the top level with their old ids. The route from n1
  // to the port heat has become a route from n1 to n3's drive.
  EXPECT_TRUE(flat.racks.empty());
  EXPECT_TRUE(flat.mod_amount(Source::from(NodeId{1}), NodeId{3}, "drive").has_value());
}

// Uses a small chain of two nodes, n0 into n1, so that the new rack is known to get id 2. The
// second half checks selections whose boundary can't be reduced to one feed in and one feed out.
TEST(GraphTools, CreateRackAnswersIdAndTheNodesAsGiven) {
  Bench b;
  NodeGraph g;
  const NodeId a = *g.add_node("lowpass_hz", {}, {});
  const NodeId c = *g.add_node("saturate", {}, {});
  g.connect(Source::graph_input(), a, Inlet::audio());
  g.connect(Source::from(a), c, Inlet::audio());
  g.output = c;
  const std::string id = b.put(spec::spec_from_dsp_graph("Fx", spec::KivelFamily::saturation, g));
  const json::Value r = b.ok("graph_create_rack", R"({"spec_id":")" + id + R"(","nodes":[1,0,0]})");
  // The answer repeats the selection just as it was sent, in its order and with the duplicate 0.
  // The rack still holds each node once, as the count of 2 after the moves shows.
  EXPECT_EQ(json::to_text(*r.if_object()->find("moved")), "[1,0,0]");
  EXPECT_EQ(*r.if_object()->find("rack_id")->if_uint(), 2U);
  const std::string rack_args = R"({"spec_id":")" + id + R"(","rack_id":2,"nodes":[1]})";
  // Takes n1 out and puts it back with the same arguments. n0 stays inside meanwhile, so rack 2 is
  // still there for the second call.
  b.ok("graph_move_out_of_rack", rack_args);
  b.ok("graph_move_into_rack", rack_args);
  EXPECT_EQ(b.get(id).graph.nodes[1].dsp->racks[0].body.nodes.size(), 2U);

  // Boundaries the rack tools refuse, the stored spec kept as it was.
  NodeGraph two;
  const NodeId x = *two.add_node("lowpass_hz", {}, {});
  const NodeId y = *two.add_node("highpass_hz", {}, {});
  const NodeId z = *two.add_node("saturate", {}, {});
  const NodeId osc = *two.add_node("oscillator", {}, {});
  // The input feeds n0 and n1 side by side, both feed n2, and n0 also modulates n1's cutoff. Each
  // selection below breaks one boundary rule of this shape, while n3 stands apart without wires.
  two.connect(Source::graph_input(), x, Inlet::audio());
  two.connect(Source::graph_input(), y, Inlet::audio());
  two.connect(Source::from(x), z, Inlet::audio());
  two.connect(Source::from(y), z, Inlet::audio());
  two.connect_with_amount(Source::from(x), y, "cutoff_hz", node_graph::ModAmount::new_clamped(0.5));
  two.output = z;
  const std::string other = b.put(spec::spec_from_dsp_graph("Two", spec::KivelFamily::saturation, two));
  const std::string before = b.text_of(other);
  // Selecting n2 cuts two audio feeds, from n0 and n1. Selecting n0 and n1 leaves two members that
  // feed n2, though their param wire is then inside. Selecting n0 alone has a clear audio
  // boundary, but its wire into n1's cutoff crosses it.
  const std::pair<std::string, std::string> refusals[] = {
      {"[2]", "ambiguous boundary: more than one external source feeds audio into the selection"},
      {"[0,1]", "ambiguous boundary: more than one member feeds outside the selection"},
      {"[0]", "a param wire crosses the selection boundary at n1 — publish a port first"},
      {"[3]", "n3 is an audio source (oscillator/sampler/noise) — sources can't be racked; they're the head of the "
              "chain and keep their full UI (waveform/sample view) as their own module. Leave it out, feeding the rack."},
  };
  for (const auto& [nodes, text] : refusals) {
    const std::string answer = b.call("graph_create_rack", R"({"spec_id":")" + other + R"(","nodes":)" + nodes + "}").text;
    // Compares the whole parsed answer, so it must hold exactly one error and no other key.
    EXPECT_EQ(json::parse(answer).value(), json::Value(json::Object{{"errors", json::make_array({json::Value(text)})}}))
        << nodes << ": " << answer;
    EXPECT_EQ(b.text_of(other), before);
  }
  (void)osc;
}

// A synth has no master node until a master edit succeeds. That first edit adds the node at the
// end, and puts it between the voice node and the output.
TEST(GraphTools, MasterTargetIsCreatedOnFirstUseAndTakesOverTheOutputFeeds) {
  Bench b;
  spec::KivelSpec synth = spec::default_synth_spec("Keys");
  // Two direct feeds of the output from the voice node.
  synth.graph.connections.push_back(spec::ConnectionSpec{spec::SpecNodeId("fx"), 1, spec::SpecNodeId("out_node"), 1});
  const std::string id = b.put(synth);
  // Kept to prove that refusing an edit on a master that doesn't exist yet doesn't leave an empty
  // one behind.
  const std::string before = b.text_of(id);
  // A refused master edit leaves the spec without a master node.
  b.call("graph_remove_node", R"({"spec_id":")" + id + R"(","node_id":0,"target":"master","x":1})");
  // A master that was never made is treated as an empty graph, so the complaint is about node n5
  // and not about the missing master.
  EXPECT_EQ(b.call("graph_set_output", R"({"spec_id":")" + id + R"(","node_id":5,"target":"master"})").text,
            R"({"errors":["node n5 doesn't exist"]})");
  EXPECT_EQ(b.text_of(id), before);

  const json::Value r = b.ok("graph_add_node", R"({"spec_id":")" + id + R"(","op":"reverb","target":"master"})");
  // The master graph numbers its nodes from 0 on its own, apart from the voice graph.
  EXPECT_EQ(*r.if_object()->find("node_id")->if_uint(), 0U);
  const spec::KivelSpec s = b.get(id);
  ASSERT_EQ(s.graph.nodes.size(), 4U);
  const spec::NodeSpec& master = s.graph.nodes.back();
  EXPECT_EQ(master.id.value, "master");
  EXPECT_EQ(master.synth_role, spec::SynthRole::fx);
  EXPECT_EQ(master.dsp->nodes.size(), 1U);
  std::vector<std::string> wires;
  for (const auto& c : s.graph.connections) {
    wires.push_back(c.from_node.value + ":" + std::to_string(c.from_output) + ">" + c.to_node.value + ":" +
                    std::to_string(c.to_input));
  }
  // Both feeds of the output stay where they were in the list and keep their port numbers; just
  // their source changes from fx to master. The two former feeds are replaced by a single wire,
  // fx:0 to master:0, added at the end.
  EXPECT_EQ(wires, (std::vector<std::string>{"in_node:0>fx:0", "master:0>out_node:0", "master:1>out_node:1",
                                             "fx:0>master:0"}));
  // The next master edit finds it; the voice graph is untouched by both.
  b.ok("graph_add_node", R"({"spec_id":")" + id + R"(","op":"chorus","target":{"master":null}})");
  // Still four nodes, so the second edit reused the master. The object form of the target, with
  // master set to null, is taken the same as the plain string.
  EXPECT_EQ(b.get(id).graph.nodes.size(), 4U);
  // put was given a copy, so the local synth still holds the voice graph as it was before the
  // edits.
  EXPECT_EQ(b.get(id).graph.nodes[1].dsp, synth.graph.nodes[1].dsp);

  // The views read the master graph through the same target; a master graph without an output
  // is an error there, as compiling it would be.
  const std::string master_view = b.call("graph_inspect", R"({"spec_id":")" + id + R"(","target":"master"})").text;
  EXPECT_NE(master_view.find(R"("op":"reverb")"), std::string::npos) << master_view;
  EXPECT_NE(master_view.find(R"("op":"chorus")"), std::string::npos) << master_view;
  // Works on a copy and stores it under a new id, so the spec used above keeps its output.
  spec::KivelSpec unfinished = b.get(id);
  unfinished.graph.nodes.back().dsp->output.reset();
  const std::string report =
      b.call("graph_validate", R"({"spec_id":")" + b.put(unfinished) + R"(","target":"master"})").text;
  // The expected prefix ends in a comma and not in a closing bracket, so at least one more error
  // must follow this one in the list.
  EXPECT_TRUE(report.starts_with(R"({"ok":false,"errors":["no output is set — call graph_set_output to mark the final node",)"))
      << report;

  // A voice node without a graph is edited as an empty one and keeps the result.
  spec::KivelSpec no_dsp = spec::default_synth_spec("NoDsp");
  // The graph is optional in a spec node; this clears it, which isn't the same as holding a graph
  // with no nodes.
  no_dsp.graph.nodes[1].dsp.reset();
  const std::string bare_id = b.put(no_dsp);
  b.ok("graph_add_node", R"({"spec_id":")" + bare_id + R"(","op":"clip"})");
  ASSERT_TRUE(b.get(bare_id).graph.nodes[1].dsp.has_value());
  EXPECT_EQ(b.get(bare_id).graph.nodes[1].dsp->nodes.size(), 1U);

  // An effect that already has an fx node resolves to it; without a voice node the voice target refuses.
  spec::KivelSpec fx = spec::spec_from_dsp_graph("Fx", spec::KivelFamily::saturation, NodeGraph{});
  // With this role the node counts as the master and no longer as the voice. Hence the master
  // target gives its index 1, and the voice target finds nothing and answers with an error.
  fx.graph.nodes[1].synth_role = spec::SynthRole::fx;
  EXPECT_EQ(resolve_target_node(fx, GraphTarget::master), 1U);
  EXPECT_EQ(resolve_target_node(fx, GraphTarget::voice).error(), "spec has no voice dsp_graph node");
  // A synth without an output node gets the master node and no rewiring.
  spec::KivelSpec bare = spec::default_synth_spec("Bare");
  // Removes the output node, the third of three. Two nodes are left, so the added master lands at
  // index 2.
  bare.graph.nodes.erase(bare.graph.nodes.begin() + 2);
  // Copied before the call, because resolve_target_node changes the spec it is given when it has
  // to add a master.
  const auto connections = bare.graph.connections;
  EXPECT_EQ(resolve_target_node(bare, GraphTarget::master), 2U);
  EXPECT_EQ(bare.graph.connections, connections);
}

TEST(GraphTools, NodeEditsThatAlwaysSucceedAndTheirEffects) {
  EffectBench b;
  auto graph = [&] { return *b.get(b.id).graph.nodes[1].dsp; };
  // n3 is inside the rack, so the switch reaches rack members by their own id without naming the
  // rack.
  b.ok("graph_set_enabled", b.args(R"("node_id":3,"enabled":false)"));
  EXPECT_FALSE(graph().racks[0].body.node(NodeId{3})->enabled);
  // No source is named; the inlet alone decides which route goes. The same call is made again
  // after the check and must succeed too, so disconnecting an inlet with no route isn't an error.
  b.ok("graph_disconnect", b.args(R"("to":0,"inlet":"cutoff_hz")"));
  EXPECT_FALSE(graph().mod_amount(Source::from(NodeId{1}), NodeId{0}, "cutoff_hz").has_value());
  b.ok("graph_disconnect", b.args(R"("to":0,"inlet":"cutoff_hz")"));
  // Swapping an op for itself is accepted as an edit, and the swap to another variant that follows
  // then takes effect.
  b.ok("graph_swap_op", b.args(R"("node_id":0,"op":"lowpass_hz")"));
  b.ok("graph_swap_op", b.args(R"("node_id":0,"op":"moog_hz")"));
  EXPECT_EQ(graph().node(NodeId{0})->op.name(), "moog_hz");
  // The source arrives as a string that holds JSON, and is taken like the object itself.
  b.ok("graph_set_source", b.args(R"("node_id":2,"source":"{\"analog\":{\"shape\":\"saw\"}}")"));
  EXPECT_NE(graph().node(NodeId{2})->find_struct("source"), nullptr);
  // Moves the output from the rack to n0 so that the next call removes the very node the output
  // names.
  b.ok("graph_set_output", b.args(R"("node_id":0)"));
  b.ok("graph_remove_node", b.args(R"("node_id":0)"));
  // Removing the output node clears the output; it isn't passed on to a neighbour and doesn't keep
  // pointing at an id that is gone.
  EXPECT_FALSE(graph().output.has_value());
  // There is no n40, and removing it still succeeds, so a repeated removal isn't an error.
  b.ok("graph_remove_node", b.args(R"("node_id":40)"));
}

TEST(GraphViews, ListNodeOpsInspectAndValidate) {
  EffectBench b;
  // A tool without fields takes both null and an empty object, whereas graph_remove_node refuses
  // null.
  for (const char* args : {"null", "{}"}) {
    const ToolOutcome out = b.call("list_node_ops", args);
    ASSERT_EQ(out.kind, ToolOutcome::Kind::ok);
    auto v = json::parse(out.text).value();
    const json::Array& ops = *v.if_object()->find("ops")->if_array();
    // The exact count has to be changed together with the op catalogue.
    EXPECT_EQ(ops.size(), 62U);
    EXPECT_TRUE(out.text.starts_with(R"({"ops":[{"op":")"));
  }
  EXPECT_EQ(b.call("list_node_ops", R"({"x":1})").text,
            "list_node_ops: invalid input — unknown field `x`, there are no fields");
  const std::string ops = list_node_ops_text();
  // The search starts at the opening brace and runs over several keys, so it pins their order and
  // not just their presence.
  EXPECT_NE(ops.find(R"({"op":"lowpass_hz","is_source":false,"inlets":["audio","cutoff_hz","q"],)"
                     R"("signal":{"emits":"audio","audio_inlet":"audio_only"},"doc":")"),
            std::string::npos);
  EXPECT_NE(ops.find(R"("op":"note_hz","is_source":true,"inlets":[],"signal":{"emits":"pitch","idle":"note_pitch"})"),
            std::string::npos);

  // Both views take the edit tools' `target`; an effect has no master graph to show.
  EXPECT_EQ(b.call("graph_inspect", R"({"spec_id":"s","target":"voice"})").text, "unknown spec_id \"s\"");
  // The views answer this refusal as plain text, while the edit tools wrap the same sentence in an
  // errors list.
  EXPECT_EQ(b.call("graph_validate", R"({"spec_id":")" + b.id + R"(","target":"master"})").text,
            "master FX is synth-only — an effect's graph is already a single insert; build FX into the voice graph "
            "directly");
  const std::string view = b.call("graph_inspect", R"({"spec_id":")" + b.id + "\"}").text;
  EXPECT_TRUE(view.starts_with(R"({"nodes":[{"id":0,"op":"lowpass_hz")")) << view;
  EXPECT_TRUE(view.ends_with(R"(,"output":5,"racks":[{"id":5,"name":"Drive","members":[3,4]}]})")) << view;
  // A rack's members are listed by id alone; their ops don't appear in the top-level view, so
  // saturate must not be found.
  EXPECT_EQ(view.find(R"("op":"saturate")"), std::string::npos);
  // The graph input is named as graph_connect's `from` takes it.
  EXPECT_NE(view.find(R"({"from":"input","to":0,"inlet":"audio")"), std::string::npos) << view;

  // An instrument without a voice graph shows an empty one.
  spec::KivelSpec empty = spec::default_synth_spec("Empty");
  empty.graph.nodes[1].dsp.reset();
  EXPECT_EQ(b.call("graph_inspect", R"({"spec_id":")" + b.put(empty) + "\"}").text,
            R"({"nodes":[],"edges":[],"output":null})");

  const std::string report = b.call("graph_validate", R"({"spec_id":")" + b.id + "\"}").text;
  EXPECT_TRUE(report.starts_with(R"({"ok":true,"errors":[],"diagnostics":[],"warnings":[)")) << report;
  // An empty graph has this one error, so the bracket closes right after it. The same fault must
  // also appear among the diagnostics, under the rule no_output.
  const std::string broken = graph_check_report_text(NodeGraph{});
  EXPECT_TRUE(broken.starts_with(R"({"ok":false,"errors":["no output is set — call graph_set_output to mark the final node"],)")) << broken;
  EXPECT_NE(broken.find(R"("diagnostics":[{"rule":"no_output","loc":"graph",)"), std::string::npos);
  EXPECT_EQ(b.call("graph_validate", R"({"spec_id":"spec_77"})").text, UnknownSpecId{"spec_77"}.message());
}

// A long embedded sample makes the view megabytes: `sample_data: false` names each sample's frames
// and rate in place of its audio, for a sample argument and a sample inside an oscillator's source.
TEST(GraphViews, InspectCanLeaveSampleDataOut) {
  Bench b;
  NodeGraph g;
  const NodeId player = *g.add_node("sample", {}, {});
  // 1001 frames at a rate of 8000, numbers that the shortened view must repeat. The ASSERT stops
  // the test if the sample can't be set, as the rest would then compare views without audio.
  ASSERT_TRUE(g.set_struct_arg(player, "sample",
                               dsp_ir::StructArg{dsp_ir::SampleData::make(8000.0, std::vector<float>(1001, 0.25f))}));
  g.output = player;
  const std::string id = b.put(spec::spec_from_dsp_graph("Sampler", spec::KivelFamily::unknown, g));
  const std::string whole = b.call("graph_inspect", R"({"spec_id":")" + id + "\"}").text;
  EXPECT_NE(whole.find(R"("pcm16":")"), std::string::npos) << whole;
  // Asking for the data outright gives the same text as leaving the field out, so full audio is
  // the default.
  EXPECT_EQ(b.call("graph_inspect", R"({"spec_id":")" + id + R"(","sample_data":true})").text, whole);
  const std::string named = b.call("graph_inspect", R"({"spec_id":")" + id + R"(","sample_data":false})").text;
  EXPECT_EQ(named.find("pcm16"), std::string::npos) << named;
  EXPECT_NE(named.find(R"("struct_params":{"sample":{"frames":1001,"rate":8000.0}})"), std::string::npos) << named;
  // The bound on the whole text would also catch audio that stays in the view under another key
  // than pcm16.
  EXPECT_LT(named.size(), 300u);
  // The rest of the view is the same.
  EXPECT_TRUE(named.ends_with(R"(,"edges":[],"output":)" + std::to_string(player.value) + "}")) << named;
  // graph_validate has nothing to leave out and refuses the field.
  EXPECT_EQ(b.call("graph_validate", R"({"spec_id":")" + id + R"(","sample_data":false})").kind, ToolOutcome::Kind::err);
}

// Builds the rack by hand, with no name, no members and a port with an unset optional and an empty
// list. These forms need no store, so the view function is called directly.
TEST(GraphViews, RackAndPortFormsLeaveOutWhatIsAbsent) {
  NodeGraph g;
  node_graph::Rack r;
  r.id = NodeId{9};
  r.ports.push_back(node_graph::ControlPort{node_graph::PortName{"p"}, std::nullopt, {}, 0.5});
  g.racks.push_back(r);
  EXPECT_EQ(graph_view_text(g),
            R"({"nodes":[],"edges":[],"output":null,"racks":[{"id":9,"ports":[{"name":"p","default":0.5}],"members":[]}]})");
  // Without ports the ports key goes away, but members stays even when it is empty, so a reader
  // can count on finding it.
  g.racks[0].ports.clear();
  EXPECT_EQ(graph_view_text(g), R"({"nodes":[],"edges":[],"output":null,"racks":[{"id":9,"members":[]}]})");
}

}  // namespace
}  // namespace kivel::frontier_builder
