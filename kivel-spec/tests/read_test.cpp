// Reading the spec document and its graph, identity, safety, synth and visual
// records: defaults, both record forms, enumerations and the exact texts.
#include "spec_fixture.hpp"

#include "documents.hpp"

using namespace kivel;
using namespace kivel::spec;
using namespace kivel::spec::testing;

namespace {

// A spec around one member under test.
#define SPEC_WITH(extra)                                                                                 \
    R"({"schema_version":1,"identity":{"name":"x"},"graph":{"nodes":[],"connections":[]},)"              \
    R"("controls":{"bindings":[]})" extra "}"

}  // namespace

TEST(SpecRead, DocumentErrors) {
    // Each row pairs a reader with its input and the exact text it must give, where "ok" stands
    // for a successful read.
    const auto spec = &outcome<KivelSpec>;
    // The array form lists schema_version, identity, graph, controls, visual, safety and synth in
    // that order. The first four are required, and a list that is too short names the full count
    // of 7. SPEC_WITH already holds an identity, so the row that adds a null one shows that the
    // later duplicate wins. 4294967296 is 2^32, one past the largest u32, and -0 counts as a
    // floating point number, so it is refused by type and not by range.
    const Case cases[] = {
        {spec, "{}", "missing field `schema_version`"},
        {spec, R"({"schema_version":1,"identity":{"name":"x"}})", "missing field `graph`"},
        {spec, R"({"schema_version":1,"controls":{"bindings":[]}})", "missing field `identity`"},
        // a present member that fails is reported before an absent one, and graph sorts before identity
        {spec, R"({"schema_version":1,"graph":"g"})", R"(invalid type: string "g", expected struct GraphSpec)"},
        {spec, R"({"schema_version":1,"graph":"g","identity":5})", R"(invalid type: string "g", expected struct GraphSpec)"},
        // keys match exactly: a capitalised key is unknown and skipped
        {spec, R"({"Schema_version":1,"identity":{"name":"x"}})", "missing field `schema_version`"},
        {spec, R"({"schema_version":1.0})", "invalid type: floating point `1.0`, expected u32"},
        {spec, R"({"schema_version":-0})", "invalid type: floating point `-0.0`, expected u32"},
        {spec, R"({"schema_version":-1})", "invalid value: integer `-1`, expected u32"},
        {spec, R"({"schema_version":4294967296})", "invalid value: integer `4294967296`, expected u32"},
        {spec, SPEC_WITH(R"(,"safety":null)"), "invalid type: null, expected struct SafetyMeta"},
        {spec, SPEC_WITH(R"(,"identity":null)"), "invalid type: null, expected struct KivelIdentity"},
        {spec, R"("spec")", R"(invalid type: string "spec", expected struct KivelSpec)"},
        {spec, R"([1,{"name":"x"},[[],[]]])", "invalid length 3, expected struct KivelSpec with 7 elements"},
        {spec, "[]", "invalid length 0, expected struct KivelSpec with 7 elements"},
        {spec, R"([1,{"name":"x"},[[],[]],[[]],null,{},null])", "ok"},
        {spec, R"([1,{"name":"x"},[[],[]],[[]],null,null])", "invalid type: null, expected struct SafetyMeta"},
        {spec, R"([1,{"name":"x"},[[],[]],[[]],null,{},null,0])", "invalid length 8, expected fewer elements in array"},
    };
    run(cases);
}

TEST(SpecRead, GraphAndNodeErrors) {
    const auto graph = &outcome<GraphSpec>;
    const auto node = &outcome<NodeSpec>;
    const auto conn = &outcome<ConnectionSpec>;
    const auto control = &outcome<ControlConnectionSpec>;
    // A node's array form is id, type, synth_role, params and dsp, of which the first two are
    // required; a connection needs all four of its elements. Type must be a plain string, so an
    // object with one key is refused there, while synth_role accepts that form provided it has
    // exactly one key with null as its value. Missing members are reported in declaration order: a
    // connection with just to_input is told about from_node first.
    const Case cases[] = {
        {graph, "{}", "missing field `nodes`"},
        {graph, R"({"nodes":[]})", "missing field `connections`"},
        {graph, R"({"nodes":{},"connections":[]})", "invalid type: map, expected a sequence"},
        {graph, R"({"nodes":[],"connections":[],"control_connections":null})", "invalid type: null, expected a sequence"},
        {graph, "[[]]", "invalid length 1, expected struct GraphSpec with 3 elements"},
        {graph, "[[],[],[],[]]", "invalid length 4, expected fewer elements in array"},
        // a failing element ends the list with its own text
        {graph, R"({"nodes":[{"id":"a","type":"graph_input"},{"id":"b"}],"connections":[]})", "missing field `type`"},
        {node, "{}", "missing field `id`"},
        {node, R"({"type":"graph_input"})", "missing field `id`"},
        {node, R"({"id":5,"type":"graph_input"})", "invalid type: integer `5`, expected a string"},
        {node, R"({"id":"a"})", "missing field `type`"},
        {node, R"({"id":"a","type":"Dsp_Graph"})",
         R"(unknown node type "Dsp_Graph" (expected graph_input, graph_output, or dsp_graph))"},
        {node, R"({"id":"a","type":"dsp_graph "})",
         R"(unknown node type "dsp_graph " (expected graph_input, graph_output, or dsp_graph))"},
        {node, R"({"id":"a","type":3})", "invalid type: integer `3`, expected a string"},
        {node, R"({"id":"a","type":{"dsp_graph":null}})", "invalid type: map, expected a string"},
        {node, R"({"id":"a","type":"graph_input","synth_role":{"fx":1}})", "invalid type: integer `1`, expected unit"},
        {node, R"({"id":"a","type":"graph_input","synth_role":{}})", "invalid value: map, expected map with a single key"},
        {node, R"({"id":"a","type":"graph_input","synth_role":{"fx":null,"voice":null}})",
         "invalid value: map, expected map with a single key"},
        {node, R"({"id":"a","type":"graph_input","synth_role":2})", "invalid type: integer `2`, expected string or map"},
        {node, R"({"id":"a","type":"graph_input","synth_role":null})", "invalid type: null, expected string or map"},
        {node, R"({"id":"a","type":"graph_input","synth_role":"Voice"})", "unknown variant `Voice`, expected `voice` or `fx`"},
        {node, R"({"id":"a","type":"graph_input","params":null})", "invalid type: null, expected a map"},
        {node, R"({"id":"a","type":"graph_input","params":[]})", "invalid type: sequence, expected a map"},
        {node, R"(["a"])", "invalid length 1, expected struct NodeSpec with 5 elements"},
        {node, R"(["a","graph_input","voice",{},null,1])", "invalid length 6, expected fewer elements in array"},
        // the dsp graph is the node-graph reader's, with its texts
        {node, R"({"id":"a","type":"dsp_graph","dsp":{"nodes":[{"id":1,"op":"Lowpass"}],"edges":[]}})",
         R"(unknown op "Lowpass")"},
        {node, R"({"id":"a","type":"dsp_graph","dsp":{"nodes":[{"id":1,"op":"vca","args":{"gain":["macro_01__t0",0.2]}}],"edges":[]}})",
         "data did not match any variant of untagged enum ArgStateWire"},
        {node, R"({"id":"a","type":"dsp_graph","dsp":{"nodes":[{"id":1,"op":"noise"},{"id":1,"op":"noise"}],"edges":[]}})",
         "node id n1 is used more than once (ids must be unique across nodes, racks and rack bodies)"},
        {node, R"({"id":"a","type":"dsp_graph","dsp":"g"})", R"(invalid type: string "g", expected struct NodeGraph)"},
        {conn, R"({"from_node":"a","from_output":0,"to_node":"b"})", "missing field `to_input`"},
        {conn, R"({"to_input":0})", "missing field `from_node`"},
        {conn, R"({"from_node":"a","from_output":0.0,"to_node":"b","to_input":0})",
         "invalid type: floating point `0.0`, expected u32"},
        {conn, R"({"from_node":"a","from_output":-0,"to_node":"b","to_input":0})",
         "invalid type: floating point `-0.0`, expected u32"},
        {conn, R"({"from_node":"a","from_output":0,"to_node":"b","to_input":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {conn, R"(["a",0,"b"])", "invalid length 3, expected struct ConnectionSpec with 4 elements"},
        {conn, R"(["a",0,"b",1,2])", "invalid length 5, expected fewer elements in array"},
        {conn, R"(["a",0,"b",1])", "ok"},
        {control, "[]", "invalid length 0, expected struct ControlConnectionSpec with 4 elements"},
        {control, "7", "invalid type: integer `7`, expected struct ControlConnectionSpec"},
    };
    run(cases);
}

TEST(SpecRead, IdentitySafetySynthVisualErrors) {
    const auto identity = &outcome<KivelIdentity>;
    const auto safety = &outcome<SafetyMeta>;
    const auto synth = &outcome<SynthConfig>;
    const auto visual = &outcome<VisualSpec>;
    const auto theme = &outcome<ThemeSpec>;
    // The wording for an unknown variant depends on the number of choices: two are joined as
    // "`mono` or `poly`", three or more follow "one of". 1e39 is a valid double but exceeds the
    // largest f32, about 3.4e38, so it is an invalid value and not an invalid type. Only identity
    // has a required member, the name; the rows for the other records fail on a wrong type, a
    // wrong value or an extra element.
    const Case cases[] = {
        {identity, "{}", "missing field `name`"},
        {identity, "[]", "invalid length 0, expected struct KivelIdentity with 3 elements"},
        {identity, R"({"name":"x","description":null})", "invalid type: null, expected a string"},
        {identity, R"({"name":"x","family":null})", "invalid type: null, expected string or map"},
        {identity, R"({"name":"x","family":"Delay"})",
         "unknown variant `Delay`, expected one of `unknown`, `delay`, `reverb`, `saturation`, `modulation`, "
         "`dynamics`, `utility`, `synth`"},
        {identity, R"({"name":"x","family":{"delay":1}})", "invalid type: integer `1`, expected unit"},
        {safety, "[1,2,3,4,5]", "invalid length 5, expected fewer elements in array"},
        {safety, R"({"estimated_cpu_relative":"x"})", R"(invalid type: string "x", expected f32)"},
        {safety, R"({"estimated_cpu_relative":1e39})", "invalid value: floating point `1e+39`, expected f32"},
        {safety, R"({"max_nodes":-5})", "invalid value: integer `-5`, expected u32"},
        {synth, R"({"voice_count":2.5})", "invalid type: floating point `2.5`, expected u32"},
        {synth, R"({"glide_s":"1"})", R"(invalid type: string "1", expected f64)"},
        {synth, R"({"legato":1})", "invalid type: integer `1`, expected a boolean"},
        {synth, R"({"mode":"Poly"})", "unknown variant `Poly`, expected `mono` or `poly`"},
        {synth, R"({"oversample":"x8"})", "unknown variant `x8`, expected one of `off`, `x2`, `x4`"},
        {synth, R"({"oversample":2})", "invalid type: integer `2`, expected string or map"},
        {synth, R"({"phase_mode":null})", "invalid type: null, expected string or map"},
        {synth, R"({"phase_mode":"Retrigger"})", "unknown variant `Retrigger`, expected `continuous` or `retrigger`"},
        {synth, R"(["poly",8,0,false,"continuous","x2",1])", "invalid length 7, expected fewer elements in array"},
        {synth, "true", "invalid type: boolean `true`, expected struct SynthConfig"},
        {visual, R"({"theme":null})", "invalid type: null, expected struct ThemeSpec"},
        {visual, R"({"title":1})", "invalid type: integer `1`, expected a string"},
        {visual, R"([{},"t",3])", "invalid length 3, expected fewer elements in array"},
        {theme, R"({"accent_hex":1})", "invalid type: integer `1`, expected a string"},
        {theme, R"(["a","b","c","d"])", "invalid length 4, expected fewer elements in array"},
    };
    run(cases);
}

TEST(SpecRead, MinimalDocumentTakesItsDefaults) {
    const KivelSpec s = read_ok<KivelSpec>(kMinimalDocument);
    EXPECT_EQ(s.schema_version, 1u);
    EXPECT_EQ(s.identity, (KivelIdentity{"x", "", KivelFamily::unknown}));
    EXPECT_TRUE(s.graph.nodes.empty());
    EXPECT_TRUE(s.graph.control_connections.empty());
    EXPECT_TRUE(s.controls.bindings.empty());
    EXPECT_FALSE(s.visual);
    // The estimate is 1.0 because the document has no safety member at all; an empty one would
    // give 0.0, as the next test shows.
    EXPECT_EQ(s.safety, (SafetyMeta{32, 48, 1.0f, 0}));
    EXPECT_FALSE(s.synth);
    // what the schema check refuses still reads
    EXPECT_EQ(read_ok<KivelSpec>(R"({"schema_version":0,"identity":{"name":""},"graph":[[],[]],"controls":[[]]})")
                  .schema_version,
              0u);
}

// An absent safety member takes the record's own default with a CPU estimate of 1.0, while a
// member that is present but lacks the estimate reads it as 0.0. The other three fields default
// alike in both cases. Folding the two defaults into one would change how existing documents read.
TEST(SpecRead, SafetyHasTwoDefaults) {
    EXPECT_EQ(read_ok<KivelSpec>(SPEC_WITH("")).safety, (SafetyMeta{32, 48, 1.0f, 0}));
    EXPECT_EQ(read_ok<KivelSpec>(SPEC_WITH(R"(,"safety":{})")).safety, (SafetyMeta{32, 48, 0.0f, 0}));
    EXPECT_EQ(read_ok<SafetyMeta>("[]"), (SafetyMeta{32, 48, 0.0f, 0}));
    // Array elements fill the fields from the front, so the single 10 sets max_nodes and the rest
    // keep the defaults of a present record.
    EXPECT_EQ(read_ok<SafetyMeta>("[10]"), (SafetyMeta{10, 48, 0.0f, 0}));
    EXPECT_EQ(read_ok<SafetyMeta>(R"({"estimated_cpu_relative":2,"estimated_heap_kib":7})"), (SafetyMeta{32, 48, 2.0f, 7}));
    // The reader sets no lower limit on the estimate, so a negative number is kept as it is.
    EXPECT_EQ(read_ok<SafetyMeta>(R"({"estimated_cpu_relative":-0.5})").estimated_cpu_relative, -0.5f);
    // the array form of the document: four elements take the record default
    const KivelSpec four = read_ok<KivelSpec>(R"([1,{"name":"x"},[[],[]],[[]]])");
    // Safety is the sixth element, so a list of four counts as leaving it out and gives 1.0, not
    // the 0.0 of an empty record.
    EXPECT_EQ(four.safety, (SafetyMeta{32, 48, 1.0f, 0}));
    // A null visual as the fifth element means the same as no element at all.
    EXPECT_EQ(read_ok<KivelSpec>(R"([1,{"name":"x"},[[],[]],[[]],null])"), four);
}

TEST(SpecRead, SynthAndVisualDefaults) {
    const SynthConfig defaults{SynthMode::poly, 8, 0.0, false, PhaseMode::continuous, Oversample::x2};
    EXPECT_EQ(read_ok<SynthConfig>("{}"), defaults);
    EXPECT_EQ(read_ok<SynthConfig>("[]"), defaults);
    EXPECT_EQ(read_ok<KivelSpec>(SPEC_WITH(R"(,"synth":{})")).synth, defaults);
    // Synth and visual are optional and accept null as absent, unlike safety, which refuses null
    // in DocumentErrors.
    EXPECT_FALSE(read_ok<KivelSpec>(SPEC_WITH(R"(,"synth":null,"visual":null)")).synth);
    SynthConfig mono = defaults;
    mono.mode = SynthMode::mono;
    // Mono does not imply a count of 1 when reading; the array gives that 1 itself, and without it
    // the count would stay at 8.
    mono.voice_count = 1;
    EXPECT_EQ(read_ok<SynthConfig>(R"(["mono",1])"), mono);
    // A voice count of 0 does not fail the read, and the unknown member unison is skipped.
    EXPECT_EQ(read_ok<SynthConfig>(R"({"voice_count":0,"glide_s":1,"unison":4})").glide_s, 1.0);
    // Reading stores the number as written, without the limit of 32 that set_voice_count applies.
    // Code that needs a usable count has to go through effective_voices.
    EXPECT_EQ(read_ok<SynthConfig>(R"({"voice_count":1000})").voice_count, 1000u);
    EXPECT_EQ(read_ok<SynthConfig>(R"({"oversample":{"x4":null}})").oversample, Oversample::x4);

    // Three cases must stay apart. Without a theme member the default colours apply, with an empty
    // theme every colour is the empty string, and with a partial theme the colours left out are
    // empty too, not filled from the default theme.
    EXPECT_EQ(read_ok<VisualSpec>("{}"), (VisualSpec{ThemeSpec::default_theme(), ""}));
    EXPECT_EQ(read_ok<VisualSpec>(R"({"theme":{}})").theme, ThemeSpec{});
    EXPECT_EQ(read_ok<VisualSpec>(R"({"theme":{"accent_hex":"teal"}})").theme, (ThemeSpec{"teal", "", ""}));
    // Theme comes before title in the array form, and the theme may itself be an array, whose
    // first element is accent_hex.
    EXPECT_EQ(read_ok<VisualSpec>(R"([["a"],"T"])"), (VisualSpec{ThemeSpec{"a", "", ""}, "T"}));
}

TEST(SpecRead, NodeDefaultsAndParams) {
    // The synth_role here sits inside params, which holds free values, so it must not reach the
    // node's own role; that stays voice.
    const NodeSpec n = read_ok<NodeSpec>(R"({"id":"","type":"graph_input","params":{"b":1,"a":[1.5,null],"synth_role":"fx"}})");
    EXPECT_EQ(n.id, SpecNodeId(""));
    EXPECT_EQ(n.synth_role, SynthRole::voice);
    EXPECT_FALSE(n.dsp);
    // The keys were given as b, a, synth_role and come out sorted, so the order in the input is
    // not kept.
    EXPECT_EQ(json::to_text(json::Value(n.params)), R"({"a":[1.5,null],"b":1,"synth_role":"fx"})");
    EXPECT_EQ(read_ok<NodeSpec>(R"(["a","graph_input"])"), read_ok<NodeSpec>(R"({"id":"a","type":"graph_input"})"));
    EXPECT_EQ(read_ok<NodeSpec>(R"({"id":"a","type":"graph_input","synth_role":{"fx":null}})").synth_role, SynthRole::fx);
    // A null dsp reads as no graph, even on a dsp_graph node.
    EXPECT_FALSE(read_ok<NodeSpec>(R"({"id":"a","type":"dsp_graph","dsp":null})").dsp);
    // a graph on any node type reads; the structural rules judge it later
    const NodeSpec with = read_ok<NodeSpec>(R"({"id":"a","type":"graph_input","dsp":[[{"id":3,"op":"noise"}],[],3]})");
    ASSERT_TRUE(with.dsp);
    // The inner graph was given in array form as nodes, edges and output, so this also shows that
    // both record forms may be nested in each other.
    EXPECT_EQ(with.dsp->nodes.size(), 1u);
}

TEST(SpecRead, EnumerationsInBothForms) {
    // The reader is an auto parameter because each one returns a different enumeration type. Names
    // must be listed in the order of the enumerators, as the index is compared with the value.
    const auto check = [](auto read, std::span<const std::string_view> names) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto a = read(json::Value(names[i]));
            // The second form is an object with the name as its only key and null as its value,
            // such as {"fx":null}; it must give the same enumerator as the plain string.
            const auto b = read(json::make_object({{std::string(names[i]), json::Value()}}));
            // A failed ASSERT returns from the lambda alone, so the remaining enumerations are
            // still checked.
            ASSERT_TRUE(a && b) << names[i];
            // Pins the numeric value of each enumerator: moving one or inserting one in the middle
            // fails here, for example when "delay" no longer has the value 1.
            EXPECT_EQ(static_cast<std::size_t>(*a), i);
            EXPECT_EQ(*a, *b);
            // Takes the enumerator back to its name, so reading and naming cannot drift apart.
            EXPECT_EQ(name_of(*a), names[i]);
        }
    };
    const std::string_view families[] = {"unknown", "delay", "reverb", "saturation", "modulation", "dynamics",
                                          "utility", "synth"};
    const std::string_view roles[] = {"voice", "fx"};
    const std::string_view modes[] = {"mono", "poly"};
    const std::string_view phases[] = {"continuous", "retrigger"};
    const std::string_view factors[] = {"off", "x2", "x4"};
    const std::string_view origins[] = {"authored", "auto"};
    check(read_family, families);
    check(read_synth_role, roles);
    check(read_synth_mode, modes);
    check(read_phase_mode, phases);
    check(read_oversample, factors);
    check(read_binding_origin, origins);
}

namespace {

// Adds a member "zz_unknown" (a nested value) to every record object of a
// document: all but maps of free values and the one-key enumeration objects.
void add_unknown_members(json::Value& v) {
    // Arrays are walked but get no extra element themselves, because a record in array form would
    // then fail with a wrong length.
    if (json::Array* a = v.if_array()) {
        for (json::Value& e : *a) add_unknown_members(e);
        return;
    }
    json::Object* o = v.if_object();
    // Strings, numbers, booleans and null have no members, so the recursion ends here.
    if (o == nullptr) return;
    for (json::Member& m : *o) {
        // In params, args and struct_params each key is data, so an added one would survive into
        // the spec and break the comparison. The values of from and inlet can be objects with a
        // single key, such as {"node":1}, where a second key would be an error. The whole subtree
        // below these keys is left alone.
        if (m.key == "params" || m.key == "args" || m.key == "struct_params" || m.key == "from" || m.key == "inlet")
            continue;
        add_unknown_members(m.value);
    }
    // Inserted after the loop, so the object does not grow while it is being walked and the new
    // value gets no unknown member of its own. The value is nested to show that skipping covers a
    // whole subtree and not just a scalar.
    o->insert("zz_unknown", value_of(R"({"nested":[1,{"x":null}]})"));
}

}  // namespace

TEST(SpecRead, UnknownMembersAreSkippedAtEveryLevel) {
    for (const std::string_view text : kDocuments) {
        json::Value noisy = value_of(text);
        add_unknown_members(noisy);
        const auto with = json::read_as<KivelSpec>(std::move(noisy));
        ASSERT_TRUE(with) << with.error().message();
        // Comparing with the clean read proves that the unknown members leave no trace in the
        // spec, beyond not causing an error.
        EXPECT_EQ(*with, read_ok<KivelSpec>(text));
    }
    // a wavetable recipe inside a node's struct params still refuses them
    const std::string_view lfo =
        R"({"id":"m","type":"dsp_graph","dsp":{"nodes":[{"id":1,"op":"lfo","struct_params":)"
        R"({"content":{"recipe":{"shapes":[]}}}}],"edges":[]}})";
    const std::string message = outcome<NodeSpec>(lfo);
    // Looks for a part of the message, so any text around the field names does not matter.
    // Strictness here is the exception to the rule above: a misspelt recipe field is reported
    // instead of being dropped silently.
    EXPECT_NE(message.find("unknown field `shapes`, expected one of `base`, `spectral`, `shape`"), std::string::npos)
        << message;
}
