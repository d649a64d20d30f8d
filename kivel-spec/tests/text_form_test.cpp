// The text form: records written in declaration order, read back through
// the parser and the value readers.
#include "spec_fixture.hpp"

#include <cmath>
#include <limits>

#include "documents.hpp"
#include "kivel/spec/spec_text.hpp"
#include "kivel/spec/summary.hpp"

using namespace kivel;
using namespace kivel::spec;
using namespace kivel::spec::testing;

namespace {

// Read from text, written back as text.
template <class T>
std::string rewritten(std::string_view text) {
    // A failed read is reported with its message and then yields an empty string, so the caller's
    // comparison fails too instead of dereferencing an error.
    const auto r = from_json_text<T>(text);
    EXPECT_TRUE(r.has_value()) << text << "\n" << (r ? "" : r.error().message());
    return r ? to_json_text(*r) : std::string();
}

// Folds success and failure into one string, so a table can list accepted and refused input side
// by side.
template <class T>
std::string text_error(std::string_view text) {
    const auto r = from_json_text<T>(text);
    return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(SpecText, RecordsInDeclarationOrder) {
    // Each row carries a pointer to one instantiation of rewritten, which lets a single table
    // cover many record types.
    struct Case {
        std::string (*rewrite)(std::string_view);
        std::string_view in, out;
    };
    // Records may come as objects with keys in any order or as arrays in declaration order.
    // Unknown keys such as unison are dropped, and so is tau on a log curve. Members at their
    // default may vanish: the array with a null surface and an authored origin writes neither. In
    // the stages curve, the point [0,0] has no third number and gets tension 0.0, while [1,1,0.5]
    // keeps its own. An empty SafetyMeta has a CPU estimate of 0.0, but a KivelSpec without safety
    // gets 1.0, so the two defaults must not be merged.
    const Case cases[] = {
        {rewritten<ControlBinding>, R"({"slot":"macro_01","targets":[]})", R"({"slot":"macro_01","label":"","targets":[]})"},
        {rewritten<ControlBinding>, R"({"targets":[],"origin":"auto","slot":"macro_01","surface":{},"label":"Tone"})",
         R"({"slot":"macro_01","label":"Tone","surface":{},"origin":"auto","targets":[]})"},
        {rewritten<ControlBinding>, R"(["macro_01","Tone",null,"authored",[]])", R"({"slot":"macro_01","label":"Tone","targets":[]})"},
        {rewritten<ControlMeta>, R"({"priority":-3,"group":"","display":"","role":"tone"})", R"({"role":"tone","priority":-3})"},
        {rewritten<ControlMeta>, R"({"priority":null})", "{}"},
        {rewritten<TargetCurve>, R"({"tau":2.5,"type":"exp"})", R"({"type":"exp","tau":2.5})"},
        {rewritten<TargetCurve>, R"(["stages",[[0,0],[1,1,0.5]]])",
         R"({"type":"stages","points":[{"x":0.0,"y":0.0,"tension":0.0},{"x":1.0,"y":1.0,"tension":0.5}]})"},
        {rewritten<TargetCurve>, R"({"type":"log","tau":1})", R"({"type":"log"})"},
        {rewritten<TargetCurve>, R"({"type":"linear"})", R"({"type":"linear"})"},
        {rewritten<ParamTarget>, R"(["lp","macro_01__t0",0,1])", R"({"node_id":"lp","param":"macro_01__t0","min":0.0,"max":1.0})"},
        {rewritten<ParamTarget>, R"({"arg":"q","curve":{"type":"log"},"max":1e3,"min":0.00001,"param":"macro_07__t2","node_id":"lp"})",
         R"({"node_id":"lp","param":"macro_07__t2","min":0.00001,"max":1000.0,"curve":{"type":"log"},"arg":"q"})"},
        {rewritten<SynthConfig>, "{}",
         R"({"mode":"poly","voice_count":8,"glide_s":0.0,"legato":false,"phase_mode":"continuous","oversample":"x2"})"},
        {rewritten<SynthConfig>, R"({"oversample":{"x4":null},"glide_s":1,"unison":3})",
         R"({"mode":"poly","voice_count":8,"glide_s":1.0,"legato":false,"phase_mode":"continuous","oversample":"x4"})"},
        {rewritten<SafetyMeta>, "{}", R"({"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":0.0,"estimated_heap_kib":0})"},
        // a single-precision member keeps its own digits
        {rewritten<SafetyMeta>, R"({"estimated_cpu_relative":0.1,"max_nodes":64})",
         R"({"max_nodes":64,"max_dsp_ir_nodes":48,"estimated_cpu_relative":0.1,"estimated_heap_kib":0})"},
        {rewritten<SafetyMeta>, "[1,2]", R"({"max_nodes":1,"max_dsp_ir_nodes":2,"estimated_cpu_relative":0.0,"estimated_heap_kib":0})"},
        {rewritten<VisualSpec>, R"({"module_names":{"a":"b"}})",
         R"({"theme":{"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"},"title":""})"},
        {rewritten<VisualSpec>, R"({"theme":{},"title":"T"})", R"({"theme":{"accent_hex":"","panel_hex":"","background_hex":""},"title":"T"})"},
        {rewritten<KivelIdentity>, R"({"family":{"reverb":null},"name":"x"})", R"({"name":"x","description":"","family":"reverb"})"},
        {rewritten<GraphSpec>, R"({"connections":[{"to_input":4294967295,"to_node":"b","from_output":0,"from_node":"a"}],"nodes":[]})",
         R"({"nodes":[],"connections":[{"from_node":"a","from_output":0,"to_node":"b","to_input":4294967295}],"control_connections":[]})"},
        // params sorted by key and kept as given; the role only when fx; a null dsp left out
        {rewritten<NodeSpec>, R"({"dsp":null,"params":{"b":1,"a":1e3,"c":1.5,"synth_role":"fx"},"type":"dsp_graph","id":"n"})",
         R"({"id":"n","type":"dsp_graph","params":{"a":1000.0,"b":1,"c":1.5,"synth_role":"fx"}})"},
        {rewritten<NodeSpec>, R"({"synth_role":{"fx":null},"type":"graph_input","id":"m"})",
         R"({"id":"m","type":"graph_input","synth_role":"fx","params":{}})"},
        // the inner graph in its own declaration order, gain written as factor
        {rewritten<NodeSpec>, R"({"id":"fx","type":"dsp_graph","dsp":{"edges":[],"nodes":[{"op":"scale","id":4,"args":{"gain":0.5}}]}})",
         R"({"id":"fx","type":"dsp_graph","params":{},"dsp":{"nodes":[{"id":4,"op":"scale","args":{"factor":0.5}}],"edges":[],"output":null}})"},
        {rewritten<KivelSpec>, R"([1,{"name":"x"},[[],[]],[[]]])",
         R"({"schema_version":1,"identity":{"name":"x","description":"","family":"unknown"},)"
         R"("graph":{"nodes":[],"connections":[],"control_connections":[]},"controls":{"bindings":[]},"visual":null,)"
         R"("safety":{"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":1.0,"estimated_heap_kib":0},"synth":null})"},
    };
    // The input is printed on a mismatch, since the rows have no names.
    for (const Case& c : cases) EXPECT_EQ(c.rewrite(c.in), c.out) << c.in;
}

TEST(SpecText, TextAndValueFormsHoldTheSameMembers) {
    for (const std::string_view doc : {kMinimalDocument, kEffectDocument, kInstrumentDocument}) {
        const KivelSpec spec = read_ok<KivelSpec>(doc);
        const std::string text = to_json_text(spec);
        // Blanks and line ends between tokens read the same as the compact form.
        EXPECT_EQ(from_json_text<KivelSpec>(doc), spec);
        // Writing must be a fixed point: text that came from the writer is read and written again
        // without a changed byte.
        EXPECT_EQ(rewritten<KivelSpec>(text), text);
        // Sorted, the text is the value form, except that the value form
        // widens a single-precision member.
        json::Value parsed = value_of(text);
        // For a CPU estimate of 0.1f the text form has 0.1 and the value form 0.10000000149011612,
        // so the whole safety member is overwritten with the same placeholder in both trees before
        // they are compared.
        json::Value value = to_value(spec);
        value.if_object()->insert("safety", json::Value());
        parsed.if_object()->insert("safety", json::Value());
        // Both trees go through the same serializer, so what is left to differ is the members
        // themselves and not their layout.
        EXPECT_EQ(json::to_text(parsed), json::to_text(value));
    }
    const std::string effect = to_json_text(read_ok<KivelSpec>(kEffectDocument));
    // Empty colours stay empty strings; the default theme is not mixed into a theme that is
    // present. The CPU estimate, masked out in the loop above, is checked here with its short
    // digits.
    EXPECT_NE(effect.find(R"("visual":{"theme":{"accent_hex":"teal","panel_hex":"","background_hex":""},"title":"ECHO"},)"
                          R"("safety":{"max_nodes":10,"max_dsp_ir_nodes":48,"estimated_cpu_relative":0.1,"estimated_heap_kib":0},)"
                          R"("synth":null})"),
              std::string::npos)
        << effect;
}

// JSON has no token for NaN or infinity, so the writer puts null in their place and the output
// stays parseable.
TEST(SpecText, NonFiniteFloatsAreWrittenAsNull) {
    SafetyMeta safety;
    safety.estimated_cpu_relative = std::numeric_limits<float>::quiet_NaN();
    EXPECT_EQ(to_json_text(safety), R"({"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":null,"estimated_heap_kib":0})");
    ParamTarget target;
    target.node_id = SpecNodeId("a");
    // Here max and the curve's tau are non-finite while min keeps its default, which shows that
    // null replaces single numbers and not the whole record or curve.
    target.max = std::numeric_limits<double>::infinity();
    target.curve = TargetCurve::exp(std::nan(""));
    EXPECT_EQ(to_json_text(target), R"({"node_id":"a","param":"bypass__t0","min":0.0,"max":null,"curve":{"type":"exp","tau":null}})");
}

TEST(SpecText, ReadErrors) {
    std::string deep_ok = R"({"id":"n","type":"dsp_graph","params":{"k":)";
    // The node object and its params hold two levels; 125 arrays make 127.
    deep_ok += std::string(125, '[') + std::string(125, ']') + "}}";
    // One array more makes 128 levels, which is refused. The text before the arrays is 43
    // characters long, so the 126th bracket stands at column 169, the position the expected
    // message names. Changing the prefix moves that column.
    std::string deep_over = R"({"id":"n","type":"dsp_graph","params":{"k":)";
    deep_over += std::string(126, '[') + std::string(126, ']') + "}}";
    // The outcome is computed while the table is built; message is the expected text, or ok where
    // the read must succeed.
    struct Case {
        std::string outcome, message;
    };
    // Parser errors give the line and column of the offending character: in the trailing comma
    // row, column 21 is the closing brace and not the comma at 20. A byte order mark is not
    // skipped and fails at column 1. The row with a repeated mode shows that the earlier value is
    // never converted, because Poly alone is refused further down. Arrays are stricter than
    // objects: a seventh element in a SynthConfig array is an error, whereas an unknown key is
    // ignored. The element count in a length message includes optional members, as in the 6 for
    // ParamTarget.
    const Case cases[] = {
        {text_error<KivelSpec>(""), "EOF while parsing a value at line 1 column 0"},
        {text_error<KivelSpec>("\xEF\xBB\xBF{}"), "expected value at line 1 column 1"},
        {text_error<KivelSpec>("{\"schema_version\":1,}"), "trailing comma at line 1 column 21"},
        {text_error<SynthConfig>("{\"mode\":\"mono\"}\n x"), "trailing characters at line 2 column 2"},
        // record errors carry no position
        {text_error<KivelSpec>("{}"), "missing field `schema_version`"},
        {text_error<KivelSpec>("{\n\"schema_version\": 1}"), "missing field `identity`"},
        {text_error<KivelSpec>("[1,{\"name\":\"x\"},[[],[]]]"), "invalid length 3, expected struct KivelSpec with 7 elements"},
        {text_error<KivelSpec>(R"({"schema_version":1,"identity":{"name":"x"},"graph":[[],[]],"controls":[[]],"safety":null})"),
         "invalid type: null, expected struct SafetyMeta"},
        // a repeated key keeps its last value
        {text_error<SynthConfig>(R"({"mode":"Poly","mode":"mono"})"), "ok"},
        {text_error<SynthConfig>(R"(["mono",1,0,false,"continuous","off",7])"),
         "invalid length 7, expected fewer elements in array"},
        {text_error<SynthConfig>(R"({"mode":"Poly"})"), "unknown variant `Poly`, expected `mono` or `poly`"},
        {text_error<KivelIdentity>(R"({"name":"x","family":3})"), "invalid type: integer `3`, expected string or map"},
        {text_error<KivelIdentity>(R"({"name":"x","family":{}})"), "invalid value: map, expected map with a single key"},
        {text_error<ParamTarget>(R"(["lp","macro_01__t0",0])"), "invalid length 3, expected struct ParamTarget with 6 elements"},
        {text_error<NodeSpec>(deep_ok), "ok"},
        {text_error<NodeSpec>(deep_over), "recursion limit exceeded at line 1 column 169"},
    };
    // The messages are compared in full, so a change of wording or position in the reader shows up
    // here.
    for (const Case& c : cases) EXPECT_EQ(c.outcome, c.message);
}

// Covers the writers that do not go through a whole record: the short voice entry, and the theme
// in its value form next to its text form.
TEST(SpecText, VoiceEntryAndTheme) {
    SynthConfig synth;
    synth.voice_count = 4;
    synth.glide_s = 0.05;
    std::string out;
    json::TextWriter w(out);
    // The entry holds just the voice count and the glide; the mode and the other settings are left
    // out. The text is in the string as soon as the call returns, with no closing step on the
    // writer.
    write_voice_entry(w, synth);
    EXPECT_EQ(out, R"({"voice_count":4,"glide_s":0.05})");
    // The value form sorts its keys, so background comes before panel; the text form below keeps
    // declaration order and has them the other way round.
    EXPECT_EQ(json::to_text(theme_spec_to_value(ThemeSpec::default_theme())),
              R"({"accent_hex":"#2e8c7b","background_hex":"#e9e6e0","panel_hex":"#f2efe9"})");
    EXPECT_EQ(to_json_text(ThemeSpec::default_theme()), R"({"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"})");
}

// Summaries are shortened views with their own key names, such as from and to in place of
// from_node and to_node.
TEST(SpecText, InspectionSummaries) {
    const KivelSpec spec = read_ok<KivelSpec>(kEffectDocument);
    EXPECT_EQ(to_json_text(IdentitySummary::of(spec.identity)),
              R"({"name":"Tape Echo","description":"warm \"tape\" delay","family":"delay"})");
    // The inner graph is reduced to the has_graph flag, while the params are written out in full,
    // nested arrays and nulls included.
    EXPECT_EQ(to_json_text(NodeSummary::of(spec.graph.nodes[1])),
              R"({"id":"fx","type":"dsp_graph","params":{"a":[true,null,"s"],"b":1},"has_graph":true})");
    EXPECT_EQ(to_json_text(NodeSummary::of(spec.graph.nodes[0])), R"({"id":"in","type":"graph_input","params":{},"has_graph":false})");
    EXPECT_EQ(to_json_text(ConnectionSummary::of(spec.graph.control_connections[0])),
              R"({"from":"fx","from_output":1,"to":"out","to_input":2})");
    // Each target is cut down to its node, param and range. The second one runs from 1.0 down to
    // 0.1: a reversed range is kept as given and not sorted.
    EXPECT_EQ(to_json_text(BindingSummary::of(spec.controls.bindings[0])),
              R"({"slot":"macro_01","label":"Tone","targets":[{"node_id":"fx","param":"macro_01__t0","min":200.0,"max":8000.0},)"
              R"({"node_id":"fx","param":"macro_01__t1","min":1.0,"max":0.1},{"node_id":"fx","param":"macro_01__t2","min":0.0,"max":1.0}]})");
    // An empty label and an empty target list are still written, unlike members that the record
    // writers leave out at their defaults.
    EXPECT_EQ(json::to_text(to_value(BindingSummary::of(spec.controls.bindings[1]))),
              R"({"label":"","slot":"depth_64","targets":[]})");
}
