// The value writers: members left out at their defaults, null for absent
// optional records and non-finite floats, and read-back equality.
#include "spec_fixture.hpp"

#include <cmath>
#include <limits>

#include "documents.hpp"

using namespace kivel;
using namespace kivel::spec;
using namespace kivel::spec::testing;

// The absent visual and synth appear as null instead of being left out, so a reader finds all
// seven keys. Keys come out sorted, not in declaration order.
TEST(SpecWrite, MinimalDocumentWritesAllSevenMembers) {
    EXPECT_EQ(text_of(read_ok<KivelSpec>(kMinimalDocument)),
              R"({"controls":{"bindings":[]},"graph":{"connections":[],"control_connections":[],"nodes":[]},)"
              R"("identity":{"description":"","family":"unknown","name":"x"},)"
              R"("safety":{"estimated_cpu_relative":1.0,"estimated_heap_kib":0,"max_dsp_ir_nodes":48,"max_nodes":32},)"
              R"("schema_version":1,"synth":null,"visual":null})");
}

TEST(SpecWrite, MembersLeftOutAtTheirDefaults) {
    // The write member is a plain function pointer; the lambdas below convert to it because they
    // capture nothing. Adding a capture would break the table.
    struct Case {
        std::string (*write)(std::string_view);
        std::string_view in, out;
    };
    const auto binding = [](std::string_view t) { return text_of(read_ok<ControlBinding>(t)); };
    const auto node = [](std::string_view t) { return text_of(read_ok<NodeSpec>(t)); };
    const auto target = [](std::string_view t) { return text_of(read_ok<ParamTarget>(t)); };
    const auto synth = [](std::string_view t) { return text_of(read_ok<SynthConfig>(t)); };
    // Being left out depends on the value, not on whether the input named it: an authored origin,
    // a linear curve and an empty arg vanish even when given. An empty surface is different, since
    // its presence is kept as an empty object. The param text is normalized on reading, so "
    // macro_01 __t+0" comes back as macro_01__t0, and a max below min passes through unchanged.
    // SynthConfig leaves nothing out: an empty object writes all its members.
    const Case cases[] = {
        {binding, R"({"slot":"macro_01","origin":"authored","targets":[]})", R"({"label":"","slot":"macro_01","targets":[]})"},
        {binding, R"({"slot":"macro_01","origin":"auto","surface":{},"targets":[]})",
         R"({"label":"","origin":"auto","slot":"macro_01","surface":{},"targets":[]})"},
        {binding, R"({"slot":"mix","surface":{"role":"","display":"label_only","priority":-3},"targets":[]})",
         R"({"label":"","slot":"mix","surface":{"display":"label_only","priority":-3},"targets":[]})"},
        {node, R"({"id":"a","type":"graph_input","synth_role":"voice"})", R"({"id":"a","params":{},"type":"graph_input"})"},
        {node, R"({"id":"a","type":"dsp_graph","synth_role":"fx","dsp":{"nodes":[],"edges":[]}})",
         R"({"dsp":{"edges":[],"nodes":[],"output":null},"id":"a","params":{},"synth_role":"fx","type":"dsp_graph"})"},
        {target, R"({"node_id":"fx","param":" macro_01 __t+0","min":1,"max":-1,"curve":{"type":"linear"},"arg":""})",
         R"({"max":-1.0,"min":1.0,"node_id":"fx","param":"macro_01__t0"})"},
        {target, R"(["fx","macro_01__t3",0,1,["exp",0.000001],"q"])",
         R"({"arg":"q","curve":{"tau":1e-6,"type":"exp"},"max":1.0,"min":0.0,"node_id":"fx","param":"macro_01__t3"})"},
        {target, R"(["fx","macro_01__t3",0,1,["stages",[[0,1]]]])",
         R"({"curve":{"points":[{"tension":0.0,"x":0.0,"y":1.0}],"type":"stages"},"max":1.0,"min":0.0,"node_id":"fx",)"
         R"("param":"macro_01__t3"})"},
        {synth, "{}", R"({"glide_s":0.0,"legato":false,"mode":"poly","oversample":"x2","phase_mode":"continuous","voice_count":8})"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.write(c.in), c.out) << c.in;
}

TEST(SpecWrite, FloatsWidenExactlyAndNonFiniteBecomeNull) {
    SafetyMeta s;
    // 0.1 has no exact binary form, so widening the float to double exposes the digits
    // 0.10000000149011612. The 0.75 below is exact in binary and keeps its short form.
    s.estimated_cpu_relative = 0.1f;
    EXPECT_EQ(text_of(s), R"({"estimated_cpu_relative":0.10000000149011612,"estimated_heap_kib":0,"max_dsp_ir_nodes":48,)"
                          R"("max_nodes":32})");
    s.estimated_cpu_relative = 0.75f;
    EXPECT_NE(text_of(s).find(R"("estimated_cpu_relative":0.75,)"), std::string::npos);
    s.estimated_cpu_relative = std::numeric_limits<float>::infinity();
    EXPECT_NE(text_of(s).find(R"("estimated_cpu_relative":null,)"), std::string::npos);

    SynthConfig c;
    c.glide_s = std::nan("");
    EXPECT_NE(text_of(c).find(R"("glide_s":null,)"), std::string::npos);
    ParamTarget t;
    t.min = -std::numeric_limits<double>::infinity();
    t.curve = TargetCurve::exp(std::nan(""));
    // The null tau does not make the curve vanish, and max shows its untouched default of 0.0.
    EXPECT_EQ(text_of(t), R"({"curve":{"tau":null,"type":"exp"},"max":0.0,"min":null,"node_id":"","param":"bypass__t0"})");
}

TEST(SpecWrite, DocumentsReadBackEqual) {
    for (const std::string_view text : kDocuments) {
        const KivelSpec spec = read_ok<KivelSpec>(text);
        const json::Value written = to_value(spec);
        // The reader gets a clone, so written stays whole for the comparison at the end of the
        // loop.
        const auto back = json::read_as<KivelSpec>(written.clone());
        // Has to stop the test here, because back is dereferenced right after.
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(*back, spec);
        // Comparing the written trees as well catches a difference that the records' own equality
        // might not look at.
        EXPECT_EQ(to_value(*back), written);
    }
    // the written form keeps what the document gave
    const std::string effect = text_of(read_ok<KivelSpec>(kEffectDocument));
    // Checks fragments instead of the whole text; among them are a wired argument that keeps its
    // baked value beside the wire name, and a theme whose empty colours stay empty.
    for (const std::string_view part :
         {R"("params":{"a":[true,null,"s"],"b":1})", R"("curve":{"type":"log"})", R"("surface":{"group":"filter",)",
          R"("visual":{"theme":{"accent_hex":"teal","background_hex":"","panel_hex":""},"title":"ECHO"})",
          R"("control_connections":[{"from_node":"fx","from_output":1,"to_input":2,"to_node":"out"}])",
          R"("cutoff_hz":{"baked":800.0,"wire":"macro_01__t0"})"})
        EXPECT_NE(effect.find(part), std::string::npos) << part << "\n" << effect;
}
