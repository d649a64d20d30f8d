/*
 * Checks how JSON tool arguments become typed input records, without running a tool or touching a
 * spec store. A table sends each case through the argument preparation and then the parser
 * registered for its tool name, and compares the refusal text word for word. A second test calls
 * the parsers directly and compares the records they fill, and the remaining ones cover nesting
 * depth and the single-field readers. Parsers return different record types, so the table reduces
 * each result to a string, where empty means that the input was read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::frontier_builder {
namespace {

// Text that does not parse is recorded as a failure and replaced by null, so the test carries on
// and names the bad text.
json::Value parse(std::string_view t) {
  auto v = json::parse(t);
  EXPECT_TRUE(v.has_value()) << t;
  return v ? std::move(*v) : json::Value();
}

// Every parse entry of this layer under its tool names, reduced to "read" or
// the refusal text, so one table holds every record's cases.
using Entry = std::function<std::string(const json::Value&, std::string_view)>;

// T is deduced from the parser passed in, so the map below need not name a record type. The lambda
// captures only the function pointer, and type erasure into Entry lets all of them share one map.
template <class T>
Entry entry(ParsedInput<T> (*parse_entry)(json::Value, std::string_view)) {
  return [parse_entry](const json::Value& a, std::string_view tool) {
    // The parser takes its value by value and gets the prepared result, while the caller's
    // arguments come in as a const reference. The tool name is needed twice: to prepare the
    // arguments and to prefix a refusal.
    auto r = parse_entry(prepared_arguments(tool, a), tool);
    return r ? std::string() : r.error();
  };
}

// Tools that take the same record share a parser: removing a node and setting the output both read
// a node id, and moving into or out of a rack both read rack members. A tool name used in the
// table but absent here makes at() throw. The keys view string literals, so they stay valid for
// the whole run.
const std::map<std::string_view, Entry>& entries() {
  static const std::map<std::string_view, Entry> m = {
      {"graph_add_node", entry(parse_add_node_input)},
      {"graph_connect", entry(parse_connect_input)},
      {"graph_disconnect", entry(parse_disconnect_input)},
      {"graph_remove_node", entry(parse_node_id_input)},
      {"graph_set_output", entry(parse_node_id_input)},
      {"import_sample", entry(parse_import_sample_input)},
      {"graph_set_enabled", entry(parse_set_enabled_input)},
      {"graph_set_param", entry(parse_set_param_input)},
      {"graph_swap_op", entry(parse_swap_op_input)},
      {"graph_set_source", entry(parse_set_source_input)},
      {"set_mod_amount", entry(parse_set_mod_amount_input)},
      {"graph_create_rack", entry(parse_create_rack_input)},
      {"graph_unwrap_rack", entry(parse_unwrap_rack_input)},
      {"graph_publish_port", entry(parse_publish_port_input)},
      {"graph_unpublish_port", entry(parse_unpublish_port_input)},
      {"graph_move_into_rack", entry(parse_rack_members_input)},
      {"graph_move_out_of_rack", entry(parse_rack_members_input)},
  };
  return m;
}

struct Case {
  const char* tool;
  const char* arguments;
  const char* complaint;  // empty: the input reads
};

// The table uses data() as a C string, which works because this view covers a whole literal and
// its terminator; a view cut from longer text would run on. The wording stays the same whether the
// bad id came from node_id, a required rack_id or an entry of nodes, whereas the optional rack_id
// of graph_add_node is named in its own message.
constexpr std::string_view kNodeId = "`node id` must be a node id (integer)";

// Where an input has several faults, the order of the checks decides the text: an unknown key is
// named before a missing one, and in the array form a mistyped element before a surplus one.
// Changing that order in a parser breaks cases here even if the same inputs are still refused.
TEST(GraphInputs, EveryRecordReadsOrRefusesWithItsText) {
  // In the array form, the length reported for a short input is the position of the first required
  // element that is missing, not the array's size. For graph_create_rack, one element gives length
  // 2: the optional name at index 1 is passed over and nodes at index 2 is missing. Likewise three
  // elements for graph_publish_port give 4, as label may be absent but targets may not. For a
  // surplus the number is the real size. Node ids end at 4294967295; one more is refused, as a
  // number or as text.
  const Case cases[] = {
      // object form: missing, unknown and mistyped members
      {"graph_add_node", R"({})", "missing field `spec_id`"},
      {"graph_add_node", R"({"spec_id":"spec_01"})", "missing field `op`"},
      {"graph_connect", R"({"spec_id":"spec_01"})", "missing field `from`"},
      {"set_mod_amount", R"({"spec_id":"spec_01"})", "missing field `from`"},
      {"graph_disconnect", R"({"spec_id":"spec_01"})", "missing field `to`"},
      {"graph_swap_op", R"({"spec_id":"spec_01"})", "missing field `node_id`"},
      {"graph_remove_node", R"({"spec_id":"spec_01","node_id":4,"rack_id":2})",
       "unknown field `rack_id`, expected one of `spec_id`, `node_id`, `target`"},
      {"graph_disconnect", R"({"spec_id":"s","to":1,"inlet":"audio","amount":1})",
       "unknown field `amount`, expected one of `spec_id`, `to`, `inlet`, `target`"},
      {"graph_unwrap_rack", R"({"spec_id":"s","rack_id":1,"rackid":1})",
       "unknown field `rackid`, expected one of `spec_id`, `rack_id`, `target`"},
      // an unknown key is named even when required ones are missing
      {"graph_publish_port", R"({"zz":1})",
       "unknown field `zz`, expected one of `spec_id`, `rack_id`, `port`, `label`, `targets`, `target`"},
      {"graph_publish_port", R"({"label":"x","targets":[]})", "missing field `spec_id`"},
      {"graph_remove_node", "null", "invalid type: null, expected struct NodeIdInput"},
      {"graph_add_node", R"("spec_01")", "invalid type: string \"spec_01\", expected struct AddNodeInput"},
      {"graph_add_node", R"({"spec_id":1,"op":"sine"})", "invalid type: integer `1`, expected a string"},
      {"graph_add_node", R"({"spec_id":"spec_01","op":"sine"})", ""},
      // node ids
      {"graph_remove_node", R"({"spec_id":"s","node_id":"12"})", ""},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"+12"})", ""},
      {"graph_remove_node", R"({"spec_id":"s","node_id":4294967295})", ""},
      {"graph_remove_node", R"({"spec_id":"s","node_id":12.0})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"-12"})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":""})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"+"})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"++1"})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"12 "})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"1e3"})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":-1})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":null})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":true})", kNodeId.data()},
      // above 32 bits: refused, never cut to the low bits (another node)
      {"graph_remove_node", R"({"spec_id":"s","node_id":4294967296})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"4294967296"})", kNodeId.data()},
      {"graph_remove_node", R"({"spec_id":"s","node_id":"18446744073709551616"})", kNodeId.data()},
      {"graph_unwrap_rack", R"({"spec_id":"s","rack_id":"7"})", ""},
      {"graph_unwrap_rack", R"({"spec_id":"s","rack_id":7.5})", kNodeId.data()},
      {"graph_unwrap_rack", R"({"spec_id":"s","rack_id":null})", kNodeId.data()},
      {"graph_unwrap_rack", R"({"spec_id":"s","rack_id":"7a"})", kNodeId.data()},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","rack_id":null})", ""},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","rack_id":"7"})", ""},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","rack_id":-1})", "`rack_id` must be a node id (integer)"},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","rack_id":"x"})", "`rack_id` must be a node id (integer)"},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","rack_id":4294967296})",
       "`rack_id` must be a node id (integer)"},
      // params
      {"graph_add_node", R"({"spec_id":"s","op":"sine","params":"[1]"})",
       "`params` must be an object (or a JSON string encoding one)"},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","params":"{"})",
       "`params` must be an object (or a JSON string encoding one)"},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","params":5})",
       "`params` must be an object (or a JSON string encoding one)"},
      {"graph_add_node", R"({"spec_id":"s","op":"sine","params":"{} x"})",
       "`params` must be an object (or a JSON string encoding one)"},
      // from, inlet, amount
      {"graph_connect", R"({"spec_id":"s","from":"Input","to":1,"inlet":"audio"})",
       "`from` must be \"input\" or a node id (integer)"},
      {"graph_connect", R"({"spec_id":"s","from":null,"to":1,"inlet":"audio"})",
       "`from` must be \"input\" or a node id (integer)"},
      {"graph_connect", R"({"spec_id":"s","from":4294967296,"to":1,"inlet":"audio"})",
       "`from` must be \"input\" or a node id (integer)"},
      {"graph_connect", R"({"spec_id":"s","from":1,"to":2,"inlet":null})",
       "`inlet` must be \"audio\" or a param name (e.g. \"cutoff_hz\")"},
      {"graph_connect", R"({"spec_id":"s","from":1,"to":2,"inlet":3})",
       "`inlet` must be \"audio\" or a param name (e.g. \"cutoff_hz\")"},
      {"graph_connect", R"({"spec_id":"s","from":1,"to":2,"inlet":"q","amount":true})",
       "invalid type: boolean `true`, expected f64"},
      {"set_mod_amount", R"({"spec_id":"s","from":1,"to":2,"param":"q","amount":null})",
       "invalid type: null, expected f64"},
      // target
      {"graph_remove_node", R"({"spec_id":"s","node_id":4,"target":"MASTER"})",
       "unknown variant `MASTER`, expected `voice` or `master`"},
      {"graph_remove_node", R"({"spec_id":"s","node_id":4,"target":{}})",
       "invalid value: map, expected map with a single key"},
      {"graph_remove_node", R"({"spec_id":"s","node_id":4,"target":{"voice":null,"master":null}})",
       "invalid value: map, expected map with a single key"},
      {"graph_remove_node", R"({"spec_id":"s","node_id":4,"target":{"master":1}})",
       "invalid type: integer `1`, expected unit"},
      {"graph_remove_node", R"({"spec_id":"s","node_id":4,"target":null})",
       "invalid type: null, expected string or map"},
      {"graph_remove_node", R"({"spec_id":"s","node_id":4,"target":3})",
       "invalid type: integer `3`, expected string or map"},
      // import, enabled, value
      {"import_sample", R"({"spec_id":"s","node_id":1,"path":"a.wav","wav_base64":"AAAA"})", ""},
      {"import_sample", R"({"spec_id":"s","node_id":1,"no_loop":null})", "invalid type: null, expected a boolean"},
      {"import_sample", R"({"spec_id":"s","node_id":1,"loop_start":-1})",
       "invalid value: integer `-1`, expected usize"},
      {"import_sample", R"({"spec_id":"s","node_id":1,"root_hz":"440"})",
       "invalid type: string \"440\", expected f64"},
      {"import_sample", R"({"spec_id":"s","node_id":1,"path":3})", "invalid type: integer `3`, expected a string"},
      {"graph_set_enabled", R"({"spec_id":"s","node_id":1,"enabled":1})",
       "invalid type: integer `1`, expected a boolean"},
      {"graph_set_param", R"({"spec_id":"s","node_id":1,"arg":"q","value":"1"})",
       "invalid type: string \"1\", expected f64"},
      {"graph_set_source", R"({"spec_id":"s","node_id":1,"source":null})", ""},
      {"graph_set_source", R"({"spec_id":"s","node_id":1})", "missing field `source`"},
      // rack inputs
      {"graph_create_rack", R"({"spec_id":"s"})", "missing field `nodes`"},
      {"graph_create_rack", R"({"spec_id":"s","nodes":3})", "invalid type: integer `3`, expected a sequence"},
      {"graph_create_rack", R"({"spec_id":"s","nodes":[1,"x",2]})", kNodeId.data()},
      {"graph_create_rack", R"({"spec_id":"s","nodes":[],"name":null})", ""},
      {"graph_publish_port", R"({"spec_id":"s","rack_id":1,"port":"p","targets":[{"node":2}]})",
       "missing field `arg`"},
      {"graph_publish_port", R"({"spec_id":"s","rack_id":1,"port":"p","targets":[{"node":2,"arg":"q","x":0}]})",
       "unknown field `x`, expected `node` or `arg`"},
      {"graph_publish_port", R"({"spec_id":"s","rack_id":1,"port":"p","targets":[{"node":-2,"arg":"q"}]})",
       kNodeId.data()},
      {"graph_publish_port", R"({"spec_id":"s","rack_id":1,"port":"p","targets":{}})",
       "invalid type: map, expected a sequence"},
      {"graph_publish_port", R"({"spec_id":"s","rack_id":1,"port":"p","targets":[]})", ""},
      {"graph_move_into_rack", R"({"spec_id":"s","rack_id":1,"nodes":[2],"x":1})",
       "unknown field `x`, expected one of `spec_id`, `rack_id`, `nodes`, `target`"},
      {"graph_move_out_of_rack", R"({"spec_id":"s","rack_id":1,"nodes":[2],"x":1})",
       "unknown field `x`, expected one of `spec_id`, `rack_id`, `nodes`, `target`"},
      // array form
      {"graph_remove_node", R"(["spec_01"])", "invalid length 1, expected struct NodeIdInput with 3 elements"},
      {"graph_remove_node", R"(["spec_01",4,"voice",1])", "invalid length 4, expected fewer elements in array"},
      {"graph_remove_node", R"(["spec_01",-4])", kNodeId.data()},
      {"graph_unwrap_rack", R"(["spec_01",-4])", kNodeId.data()},
      {"graph_add_node", R"(["spec_01"])", "invalid length 1, expected struct AddNodeInput with 5 elements"},
      {"graph_create_rack", R"(["spec_01"])", "invalid length 2, expected struct CreateRackInput with 4 elements"},
      {"graph_publish_port", R"(["spec_01",1,"p"])",
       "invalid length 4, expected struct PublishPortInput with 6 elements"},
      {"graph_connect", R"(["s","Input","3","audio"])", "`from` must be \"input\" or a node id (integer)"},
      {"graph_add_node", R"(["s","sine",null,null,null])", "invalid type: null, expected string or map"},
      {"set_mod_amount", R"(["s",1,2,"q"])", "invalid length 4, expected struct SetModAmountInput with 6 elements"},
      {"import_sample", R"(["s",1,null,null,"voice",false,null,null,null,0])",
       "invalid length 10, expected fewer elements in array"},
      // a bad element is reported before a surplus
      {"graph_set_enabled", R"(["s",1,"yes","voice",0])", "invalid type: string \"yes\", expected a boolean"},
  };
  for (const Case& c : cases) {
    const json::Value arguments = parse(c.arguments);
    // Cloned before the call, so that the check after it can show that preparing and parsing left
    // the caller's arguments as they were.
    const json::Value before = arguments.clone();
    // The tool name picks the parser and is also handed to it, so the expected prefix below comes
    // from the same field of the case.
    const std::string got = entries().at(c.tool)(arguments, c.tool);
    EXPECT_EQ(arguments, before) << c.arguments;
    // Comparing with an empty string, rather than testing for success, makes an unexpected refusal
    // show its text in the failure output.
    if (std::string_view(c.complaint).empty()) {
      EXPECT_EQ(got, "") << c.tool << " " << c.arguments;
    } else {
      // The whole message is compared, prefix included, so any change of wording in a parser has
      // to be made in the table too.
      EXPECT_EQ(got, std::string(c.tool) + ": invalid input — " + c.complaint) << c.arguments;
    }
  }
}

// Runs one parser without the preparation step, so whatever is decoded here is the parser's own
// work. The tool name t matters only in refusals. On failure the result is a default record, so T
// must be default-constructible and the caller's comparison still runs.
template <class T>
T read(ParsedInput<T> (*parse_entry)(json::Value, std::string_view), std::string_view text) {
  auto r = parse_entry(parse(text), "t");
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error());
  return r ? std::move(*r) : T{};
}

TEST(GraphInputs, ValuesOfTheAcceptedForms) {
  // Optional members left out stay empty, and a missing target means voice.
  EXPECT_EQ(read(parse_add_node_input, R"({"spec_id":"spec_01","op":"sine"})"),
            (AddNodeInput{"spec_01", "sine", std::nullopt, std::nullopt, GraphTarget::voice}));
  // Array elements are matched by position, and trailing optional ones may simply be left off. The
  // result equals that of the object form above.
  EXPECT_EQ(read(parse_add_node_input, R"(["spec_01","sine"])"),
            (AddNodeInput{"spec_01", "sine", std::nullopt, std::nullopt, GraphTarget::voice}));
  const json::Object freq{{"freq_hz", json::Value(220)}};
  // The second spelling is a JSON string whose content is the object's text. Both must give the
  // same members, with 220 still an integer.
  for (const char* params : {R"({"freq_hz":220})", R"("{\"freq_hz\": 220}")"}) {
    const auto in = read(parse_add_node_input, std::string(R"({"spec_id":"s","op":"sine","params":)") + params + "}");
    EXPECT_EQ(in.params, freq) << params;
  }
  // Null, the text null and that text with blanks around it all mean that no params were given,
  // which is kept apart from an empty object.
  for (const char* params : {"null", R"("null")", R"(" null ")"}) {
    EXPECT_EQ(read(parse_add_node_input, std::string(R"({"spec_id":"s","op":"sine","params":)") + params + "}").params,
              std::nullopt)
        << params;
  }
  // Digits in a string are read as the number they spell, here for an optional id.
  EXPECT_EQ(read(parse_add_node_input, R"({"spec_id":"s","op":"sine","rack_id":"7"})").rack_id, NodeId{7});

  // The null in fifth place leaves the amount empty and is needed to reach the target in sixth.
  // The source input means the graph's own input, not a node, and the text 3 becomes node 3.
  const auto c = read(parse_connect_input, R"(["s","input","3","cutoff_hz",null,"master"])");
  EXPECT_EQ(c, (ConnectInput{"s", Source::graph_input(), NodeId{3}, Inlet::named("cutoff_hz"), std::nullopt,
                             GraphTarget::master}));
  // Only the exact lower-case word audio selects the audio inlet. Any other string, even an empty
  // one or Audio, is kept as a param name and not refused at this level. The source is stricter:
  // the table shows Input being refused.
  EXPECT_EQ(read(parse_connect_input, R"({"spec_id":"s","from":"3","to":1,"inlet":""})").inlet, Inlet::named(""));
  EXPECT_EQ(read(parse_connect_input, R"({"spec_id":"s","from":3,"to":1,"inlet":"Audio"})").inlet,
            Inlet::named("Audio"));
  // An integer is accepted where a double is wanted, so 2 becomes 2.0. An amount on the audio
  // inlet is also read without complaint.
  EXPECT_EQ(read(parse_connect_input, R"({"spec_id":"s","from":3,"to":1,"inlet":"audio","amount":2})").amount, 2.0);

  EXPECT_EQ(read(parse_node_id_input, R"(["spec_01",4])"), (NodeIdInput{"spec_01", NodeId{4}, GraphTarget::voice}));
  // A target may also be written as a map with a single key whose value is null, so this form
  // equals the plain string master.
  EXPECT_EQ(read(parse_node_id_input, R"({"spec_id":"s","node_id":4,"target":{"master":null}})").target,
            GraphTarget::master);
  // One leading plus sign is allowed in a textual id, giving 12 here; a doubled or lone plus is
  // refused in the table.
  EXPECT_EQ(read(parse_node_id_input, R"({"spec_id":"s","node_id":"+12","target":"master"})"),
            (NodeIdInput{"s", NodeId{12}, GraphTarget::master}));

  // Only the two required fields are set, so the comparison checks that an omitted tail leaves the
  // record's own defaults in place, whatever they are.
  ImportSampleInput bare;
  bare.spec_id = "s";
  bare.node_id = NodeId{2};
  EXPECT_EQ(read(parse_import_sample_input, R"(["s",2])"), bare);
  // Gives each position a value. The null in fourth place leaves that field empty, while the path
  // before it is kept.
  EXPECT_EQ(read(parse_import_sample_input, R"(["s",2,"/a.wav",null,"voice",true,10,20,261.5])"),
            (ImportSampleInput{"s", NodeId{2}, "/a.wav", std::nullopt, GraphTarget::voice, true, 10, 20, 261.5}));

  // Null is a real value for source and is passed on as such; leaving the member out is refused in
  // the table.
  EXPECT_TRUE(read(parse_set_source_input, R"(["s",1,null])").source.is_null());
  // Unlike params, a source given as JSON text is not decoded here: the record holds the string
  // itself.
  EXPECT_EQ(read(parse_set_source_input, R"(["s",1,"{\"analog\":{}}"])").source, json::Value("{\"analog\":{}}"));
  // The sign of the amount is kept. The target comes after it, so leaving it off gives voice.
  EXPECT_EQ(read(parse_set_mod_amount_input, R"(["s","input",2,"q",-0.5])"),
            (SetModAmountInput{"s", Source::graph_input(), NodeId{2}, "q", -0.5, GraphTarget::voice}));

  // In the array form the optional name comes before nodes, so null has to hold its place. An
  // empty node list is accepted by the parser.
  EXPECT_EQ(read(parse_create_rack_input, R"(["s",null,[]])"), (CreateRackInput{"s", std::nullopt, {}}));
  // Numbers and digit strings may be mixed within one list, and the order of the ids is kept.
  EXPECT_EQ(read(parse_create_rack_input, R"({"spec_id":"s","name":"Amp","nodes":[1,"2"]})"),
            (CreateRackInput{"s", "Amp", {NodeId{1}, NodeId{2}}}));
  EXPECT_EQ(read(parse_unwrap_rack_input, R"({"spec_id":"s","rack_id":9})"),
            (UnwrapRackInput{"s", NodeId{9}, GraphTarget::voice}));
  // Each port target may itself be an object or a two-element array of node and arg, and one list
  // may mix the two forms. The graph target is left off at the end and is not to be confused with
  // this list.
  EXPECT_EQ(read(parse_publish_port_input, R"(["s",1,"tone","Tone",[{"node":2,"arg":"q"},["3","cutoff_hz"]]])"),
            (PublishPortInput{"s", NodeId{1}, "tone", "Tone", {{NodeId{2}, "q"}, {NodeId{3}, "cutoff_hz"}}}));
  EXPECT_EQ(read(parse_rack_members_input, R"(["s",1,[2,3],"master"])"),
            (RackMembersInput{"s", NodeId{1}, {NodeId{2}, NodeId{3}}, GraphTarget::master}));
}

// JSON text inside `params` nests no deeper than any other JSON the system reads.
TEST(GraphInputs, ParamsTextNestsAtMostAsDeepAsTheJsonLayerTakes) {
  // The object is one level and the arrays are the rest: a depth of 3 gives {"a":[[]]}. The depth
  // must be at least 1, since depth - 1 is unsigned and would wrap at zero.
  auto with_depth = [](std::size_t depth) {
    std::string inner = R"({"a":)" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
    // The nested text goes in as a string, so the outer arguments stay shallow and only the second
    // parse, that of params, can meet the limit.
    json::Object args{{"spec_id", json::Value("s")}, {"op", json::Value("sine")}, {"params", json::Value(inner)}};
    return parse_add_node_input(json::Value(std::move(args)), "graph_add_node");
  };
  // Tested on both sides of the limit: the deepest allowed text is read and one more level is
  // refused.
  EXPECT_TRUE(with_depth(json::kMaxDepth).has_value());
  // An assertion rather than an expectation, because error() below may be asked only of a result
  // that was refused.
  ASSERT_FALSE(with_depth(json::kMaxDepth + 1).has_value());
  // Text nested too deep gets the same message as text that is not an object at all.
  EXPECT_EQ(with_depth(json::kMaxDepth + 1).error(),
            "graph_add_node: invalid input — `params` must be an object (or a JSON string encoding one)");
}

TEST(GraphInputs, FieldReadersOnTheirOwn) {
  // A JSON string, not a number, so the reader has to convert its digits.
  const json::Value seven("7");
  EXPECT_EQ(parse_node_id_value(&seven, "rack_id"), NodeId{7});
  // A null pointer stands for an absent member and is refused like a bad id. The text names the
  // field passed in but has no tool prefix, as this reader is not told which tool is running.
  EXPECT_EQ(parse_node_id_value(nullptr, "rack_id").error(), "`rack_id` must be a node id (integer)");
  EXPECT_EQ(parse_source_value(json::Value("input")), Source::graph_input());
  EXPECT_EQ(parse_source_value(json::Value(3)), Source::from(NodeId{3}));
  // The kind of number counts, not its value: 3.0 is refused although it equals 3, just as 12.0 is
  // in the table.
  EXPECT_FALSE(parse_source_value(json::Value(3.0)).has_value());
}

}  // namespace
}  // namespace kivel::frontier_builder
