/*
 * Checks which spec documents validate_spec_document accepts and the exact error texts it gives
 * for the rest. Most inputs are the shared document kValid with one value changed, so the expected
 * text belongs to that change. The cases follow the stages of validation: schema failures, then
 * the typed read into KivelSpec, then the graph rules. A failure in one stage hides the texts of
 * later ones. The remaining tests feed written specs back in, bound the size of the output and run
 * the validator from several threads.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "documents.hpp"
#include "fixture.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/validate.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/validate/schema.hpp"
#include "kivel/validate/validate.hpp"
#include "corpus.hpp"
#include "spec_maker.hpp"

namespace kivel::validate {
namespace {

using testing::doc;
using testing::at;
using testing::with;
using testing::without;
using testing::within_limits;
using testing::kValid;
using T = std::vector<std::string>;

// Reduces a result to its error texts, so an accepted document compares equal to T{}. A test that
// needs the spec itself calls validate_spec_document directly.
T texts_of(const json::Value& d) {
    auto r = validate_spec_document(d);
    return r ? T{} : r.error().texts;
}

TEST(ValidateSpecDocument, AValidDocumentGivesItsSpec) {
    const json::Value d = doc(kValid);
    auto r = validate_spec_document(d);
    // An assertion, because the checks below dereference r. The streamed message runs only when
    // the assertion fails, which is also the only time r.error() may be read.
    ASSERT_TRUE(r.has_value()) << json::to_text(json::Value([&] {
        json::Array a;
        for (const auto& t : r.error().texts) a.push_back(json::Value(t));
        return a;
    }()));
    EXPECT_EQ(r->identity.name, "Tone");
    EXPECT_EQ(d, doc(kValid));  // unchanged
    EXPECT_EQ(texts_of(d), texts_of(d));
}

// Each row expects the complete list, so an extra text fails it too. Faults at the document root
// carry no " at " suffix. Quoted values print with their keys sorted: the curve given as type then
// tau is expected as tau then type. Limits print as floating point, so an integer 0 is less than
// "1.0". A bad member of synth is reported at /synth with the whole object quoted, not at the
// member.
TEST(ValidateSpecDocument, SchemaMessagesWithTheirPointers) {
    const struct {
        json::Value document;
        T expected;
    } cases[] = {
        {with("/graph/nodes/1/zz", "1"), {"Additional properties are not allowed ('zz' was unexpected) at /graph/nodes/1"}},
        {with("/graph/nodes/1/zz", "1", json::to_text(with("/graph/nodes/1/aa", "1"))),
         {"Additional properties are not allowed ('aa', 'zz' were unexpected) at /graph/nodes/1"}},
        {with("/graph/connections/1/extra", "true"),
         {"Additional properties are not allowed ('extra' was unexpected) at /graph/connections/1"}},
        {with("/controls/bindings/0/targets/0/curve/points", "[]"),
         {R"({"points":[],"type":"log"} is not valid under any of the schemas listed in the 'oneOf' keyword at /controls/bindings/0/targets/0/curve)"}},
        {without("", "controls"), {R"("controls" is a required property)"}},
        {doc("[]"), {R"([] is not of type "object")"}},
        // Inside an optional record the fault is that no branch of its anyOf matches.
        {with("/controls/bindings/0/surface/priority", R"("x")"),
         {R"({"priority":"x"} is not valid under any of the schemas listed in the 'anyOf' keyword at /controls/bindings/0/surface)"}},
        {with("/graph/nodes/0/type", R"("dsp")"),
         {R"("dsp" is not one of "graph_input", "graph_output" or "dsp_graph" at /graph/nodes/0/type)"}},
        {with("/identity/family", R"("jazz")"),
         {R"("jazz" is not one of "unknown", "delay" or 6 other candidates at /identity/family)"}},
        {with("/schema_version", "0"), {"0 is less than the minimum of 1.0 at /schema_version"}},
        {with("/synth/voice_count", "33"),
         {R"({"voice_count":33} is not valid under any of the schemas listed in the 'anyOf' keyword at /synth)"}},
        {with("/synth/glide_s", "5.5"),
         {R"({"glide_s":5.5,"voice_count":4} is not valid under any of the schemas listed in the 'anyOf' keyword at /synth)"}},
        {with("/graph/connections/0/to_input", R"("0")"),
         {R"("0" is not of type "integer" at /graph/connections/0/to_input)"}},
        {with("/safety/max_nodes", "0"), {"0 is less than the minimum of 1.0 at /safety/max_nodes"}},
        {with("/safety", R"({"estimated_cpu_relative":-0.5})"),
         {"-0.5 is less than the minimum of 0.0 at /safety/estimated_cpu_relative"}},
        {with("/controls/bindings/0/origin", R"("manual")"),
         {R"("manual" is not valid under any of the schemas listed in the 'oneOf' keyword at /controls/bindings/0/origin)"}},
        {with("/visual", "5"), {"5 is not valid under any of the schemas listed in the 'anyOf' keyword at /visual"}},
        {with("/identity/name", R"("")"), {R"("" is shorter than 1 character at /identity/name)"}},
        {with("/graph/nodes", "[]"), {"[] has less than 1 item at /graph/nodes"}},
        {with("/graph/nodes/0/id", R"("")"), {R"("" is shorter than 1 character at /graph/nodes/0/id)"}},
        {with("/graph/nodes/1/dsp", "null"), {R"(null is not of type "object" at /graph/nodes/1/dsp)"}},
        {with("/controls/bindings/0/targets/0/curve", R"({"type":"exp"})"),
         {R"({"type":"exp"} is not valid under any of the schemas listed in the 'oneOf' keyword at /controls/bindings/0/targets/0/curve)"}},
        {with("/controls/bindings/0/targets/0/curve", R"({"type":"linear","tau":2.0})"),
         {R"({"tau":2.0,"type":"linear"} is not valid under any of the schemas listed in the 'oneOf' keyword at /controls/bindings/0/targets/0/curve)"}},
    };
    // A non-fatal check, so one wrong row does not stop the others; the printed document tells
    // which row it was.
    for (const auto& c : cases) EXPECT_EQ(texts_of(c.document), c.expected) << json::to_text(c.document);
}

// The accepted side of limits that the table above crosses: voice_count 32 passes where 33 fails,
// glide_s 5.0 where 5.5 fails, schema_version 1 where 0 fails. Keys inside params are free, unlike
// unknown keys on the node itself.
TEST(ValidateSpecDocument, SchemaAcceptsBoundaryValuesAndNulls) {
    for (const json::Value& d : {with("/synth/voice_count", "1"), with("/synth/voice_count", "32"), with("/visual", "null"),
                                 with("/synth", "null"), with("/graph/nodes/1/params", R"({"any key":{"x":[1]}})"),
                                 with("/graph/nodes/1/dsp/racks", R"([])"), with("/synth/glide_s", "5.0"),
                                 with("/schema_version", "1")}) {
        EXPECT_EQ(texts_of(d), T{}) << json::to_text(d);
    }
}

TEST(ValidateSpecDocument, SeveralFaultsAreAllReportedInOrder) {
    json::Value d = with("/graph/nodes/0/zz", "1");
    *at(d, "/schema_version") = doc("0");
    *at(d, "/graph/connections/0/to_input") = doc("-1");
    // A second graph_input too: only the schema texts come back.
    d.if_object()->find("graph")->if_object()->find("nodes")->if_array()->push_back(doc(R"({"id":"in2","type":"graph_input"})"));
    // The texts come in alphabetical order of their pointers (connections, nodes, schema_version),
    // not in the order of the edits above, which was nodes, schema_version, connections.
    EXPECT_EQ(texts_of(d), (T{R"(-1 is less than the minimum of 0.0 at /graph/connections/0/to_input)",
                              "Additional properties are not allowed ('zz' was unexpected) at /graph/nodes/0",
                              "0 is less than the minimum of 1.0 at /schema_version"}));
}

// Both documents satisfy the schema and fail only when read into the typed spec, which gives a
// single prefixed text without a pointer.
TEST(ValidateSpecDocument, TypedReadFailureIsOneText) {
    EXPECT_EQ(texts_of(with("/controls/bindings/0/targets/0/param", R"("macro_01")")),
              T{R"(document does not match KivelSpec model: slot wire macro_01 is missing a `__t<n>` target suffix)"});
    // JSON Schema counts 1.0 as an integer because its fraction is zero, but the u32 reader
    // refuses a floating-point number.
    EXPECT_EQ(texts_of(with("/graph/connections/0/to_input", "1.0")),
              T{"document does not match KivelSpec model: invalid type: floating point `1.0`, expected u32"});
}

TEST(ValidateSpecDocument, StructuralTextsAfterSchemaAndRead) {
    // A pass-through shell.
    EXPECT_EQ(texts_of(doc(R"({"schema_version":1,"identity":{"name":"x"},"controls":{"bindings":[]},
        "graph":{"nodes":[{"id":"in","type":"graph_input"},{"id":"out","type":"graph_output"}],
                 "connections":[{"from_node":"in","from_output":0,"to_node":"out","to_input":0}]},
        "safety":{"max_nodes":2}})")),
              T{"graph must include at least one effect node besides graph_input and graph_output (pass-through "
                "shells are not valid kivels)"});
    // A lone effect node: both node counts, then the rules after them.
    const json::Value lone = doc(R"({"schema_version":1,"identity":{"name":"x"},"controls":{"bindings":[]},
        "graph":{"nodes":[{"id":"fx","type":"dsp_graph","dsp":{"nodes":[],"edges":[]}}],"connections":[]}})");
    const T t = texts_of(lone);
    // Guards the indexing below. The total is left open, so further graph rules may add texts
    // after these three without breaking the test.
    ASSERT_GE(t.size(), 3u);
    EXPECT_EQ(t[0], "graph must have exactly one graph_input node (found 0)");
    EXPECT_EQ(t[1], "graph must have exactly one graph_output node (found 0)");
    EXPECT_EQ(t[2], R"(node "fx" (dsp_graph) has 0 incoming audio connections — wire graph_input or another node's output into it)");
}

// Ties the writer to the validator: a spec held in memory and written with to_value must be
// accepted with no texts.
TEST(ValidateSpecDocument, StartingAndWrittenSpecsPass) {
    std::vector<spec::KivelSpec> specs = {spec::default_synth_spec("Init")};
    auto effect = json::read_as<spec::KivelSpec>(doc(kValid));
    ASSERT_TRUE(effect.has_value());
    specs.push_back(*effect);
    // Relies on node 1 of kValid being the dsp_graph node; its dsp is dereferenced here without a
    // check.
    specs.push_back(spec::spec_from_dsp_graph("Wrapped", spec::KivelFamily::delay, *effect->graph.nodes[1].dsp));
    for (const spec::KivelSpec& s : specs) {
        const json::Value written = spec::to_value(s);
        EXPECT_EQ(texts_of(written), T{}) << json::to_text(written);
    }
}

TEST(ValidateSpecDocument, RandomSpecsWithinTheLimitsPassTheSchema) {
    for (std::uint32_t seed = 1; seed <= 120; ++seed) {
        spec::testing::SpecMaker maker(seed);
        spec::KivelSpec s = maker.spec();
        // Adjusts s in place, so it has to run before the spec is written out.
        within_limits(s);
        const json::Value written = spec::to_value(s);
        // Calls the schema stage alone, so the typed read and the graph rules, such as exactly one
        // graph_input, have no say in the result.
        const T texts = schema_check(written);
        EXPECT_EQ(texts, T{}) << "seed " << seed << "\n" << json::to_text(written);
    }
}

TEST(ValidateSpecDocument, LongValuesAndManyFaultsAreBounded) {
    json::Value d = doc(kValid);
    json::Array& nodes = *at(d, "/graph/nodes")->if_array();
    for (int i = 0; i < 400; ++i) nodes.push_back(doc(R"({"id":"","type":"dsp_graph"})"));
    const T t = texts_of(d);
    // Each of the 400 added nodes has an empty id and yields one failure. The first 256 are kept
    // and a closing text counts the rest: 400 - 256 = 144, so 257 texts in all.
    ASSERT_EQ(t.size(), 257u);
    EXPECT_EQ(t.back(), "144 more failures left out");
    // The type failure quotes the offending value, here over 5000 bytes long. The quote must be
    // cut and marked with an ellipsis, keeping the whole text, wording and pointer included, under
    // 1100 bytes.
    const T big = texts_of(with("/identity", "[\"" + std::string(5000, 'a') + "\"]"));
    ASSERT_EQ(big.size(), 1u);
    EXPECT_LT(big[0].size(), 1100u);
    EXPECT_NE(big[0].find("…"), std::string::npos);
}

TEST(ValidateSpecDocument, ManyThreadsAgree) {
    const json::Value d = with("/schema_version", "0");
    std::vector<T> results(8);
    std::vector<std::thread> threads;
    // Threads share the const document, and each writes only its own slot of results, which is
    // sized beforehand so no slot moves. The index is captured by value because the loop goes on
    // changing it.
    for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = texts_of(d); });
    // All threads must be joined before results is read, and a std::thread destroyed while still
    // joinable ends the program.
    for (auto& t : threads) t.join();
    // Checks agreement only; the wording for schema_version 0 is pinned in the message table.
    for (const T& r : results) EXPECT_EQ(r, results[0]);
}

}  // namespace
}  // namespace kivel::validate
