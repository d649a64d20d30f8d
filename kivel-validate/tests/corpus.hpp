/*
 * Builds test documents by parsing a base text afresh for each case and then replacing or erasing
 * one value at a pointer, so no case can affect another. The list of edge cases gives each
 * document a name but no expected verdict; whoever uses the list works that out. Random specs are
 * handled as models instead, and are changed in place.
 */
#pragma once
// Spec documents for the validation tests and the ajv peer check: a valid
// effect, documents changed at one place, and random specs brought inside
// the schema's limits.

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "fixture.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::validate::testing {

// An effect that passes every check: in → fx (one lowpass) → out.
constexpr std::string_view kValid = R"({"schema_version":1,"identity":{"name":"Tone"},
  "graph":{"nodes":[{"id":"in","type":"graph_input"},
    {"id":"fx","type":"dsp_graph","dsp":{"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":0.7}}],
      "edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1}},
    {"id":"out","type":"graph_output"}],
   "connections":[{"from_node":"in","from_output":0,"to_node":"fx","to_input":0},
                  {"from_node":"fx","from_output":0,"to_node":"out","to_input":0}]},
  "controls":{"bindings":[{"slot":"macro_01","label":"Tone","surface":{"priority":1},
    "targets":[{"node_id":"fx","param":"macro_01__t0","min":200,"max":8000,"curve":{"type":"log"}}]}]},
  "synth":{"voice_count":4}})";

// The value at a pointer of /-separated keys and indices (no escapes needed here).
inline json::Value* at(json::Value& v, std::string_view pointer) {
    // For "/graph/nodes/0/id" the tokens are graph, nodes, 0 and id. Each step before the last
    // must land on an array or an object, since anything else has no members to step into.
    json::Value* cur = &v;
    while (!pointer.empty()) {
        // Drops the slash in front of the token, so a pointer that isn't empty has to begin with
        // one.
        pointer.remove_prefix(1);
        // With no further slash, find gives npos and substr takes the whole rest as the last
        // token.
        const std::string token(pointer.substr(0, pointer.find('/')));
        pointer.remove_prefix(std::min(pointer.size(), token.size()));
        if (json::Array* a = cur->if_array()) {
            // The index must be a number and name an element that exists; arrays are not grown
            // here.
            cur = &(*a)[std::stoul(token)];
        } else {
            json::Value* next = cur->if_object()->find(token);
            // A missing key is added as an empty object, so a pointer can lead to members the base
            // lacks. "/safety/max_nodes" on kValid first makes safety, then max_nodes inside it,
            // which the caller overwrites.
            if (next == nullptr) next = &cur->if_object()->insert(token, json::Value(json::Object{}));
            cur = next;
        }
    }
    // An empty pointer skips the loop and gives the document itself. The result points into v and
    // is usable only while v lives and that part is not moved.
    return cur;
}

// The new value is JSON text, so a string carries its own quotes: R"("")" sets an empty string,
// while an empty value_text would not parse.
inline json::Value with(std::string_view pointer, std::string_view value_text, std::string_view base = kValid) {
    json::Value d = doc(base);
    *at(d, pointer) = doc(value_text);
    return d;
}

// The pointer names the object that holds the key, not the member to erase.
inline json::Value without(std::string_view pointer, std::string_view key) {
    json::Value d = doc(kValid);
    at(d, pointer)->if_object()->erase(key);
    return d;
}

// The random specs of the model's property generator, brought inside the schema's limits.
inline void within_limits(spec::KivelSpec& s) {
    // Values already inside a limit stay as they are; one outside moves to the nearest bound or to
    // a stand-alone legal value.
    s.schema_version = std::max(s.schema_version, 1u);
    if (s.identity.name.empty()) s.identity.name = "n";
    // One node is enough for the schema. The structure rules may still refuse the result, as it
    // has no graph_output.
    if (s.graph.nodes.empty()) s.graph.nodes.push_back({spec::SpecNodeId("x"), spec::NodeType::graph_input, {}, {}, {}});
    // The same text replaces each empty id, so an empty endpoint still matches a node whose id was
    // empty. Two such nodes end up as duplicates, which is a matter for the structure rules and
    // not for the schema.
    auto fix_id = [](spec::SpecNodeId& id) {
        if (id.value.empty()) id.value = "id";
    };
    for (auto& n : s.graph.nodes) fix_id(n.id);
    for (auto& c : s.graph.connections) fix_id(c.from_node), fix_id(c.to_node);
    for (auto& c : s.graph.control_connections) fix_id(c.from_node), fix_id(c.to_node);
    for (auto& b : s.controls.bindings) {
        for (auto& t : b.targets) {
            fix_id(t.node_id);
            for (auto& p : t.curve.points) p.tension = std::clamp(p.tension, -1.0, 1.0);
        }
    }
    s.safety.max_nodes = std::max(s.safety.max_nodes, 1u);
    s.safety.max_dsp_ir_nodes = std::max(s.safety.max_dsp_ir_nodes, 1u);
    // The sign is dropped rather than the value cut to zero: -0.5 becomes 0.5.
    s.safety.estimated_cpu_relative = std::fabs(s.safety.estimated_cpu_relative);
    // An absent synth stays absent, so specs without one remain in the corpus.
    if (s.synth) {
        s.synth->voice_count = std::clamp(s.synth->voice_count, 1u, 32u);
        // The sign goes first and the cap comes second: -7 becomes 7 and then 5.
        s.synth->glide_s = std::min(std::fabs(s.synth->glide_s), 5.0);
    }
}


}  // namespace kivel::validate::testing

namespace kivel::validate::testing {

struct NamedDocument {
    std::string name;
    json::Value document;
};

// Documents changed at one place: limits, nulls, unknown members, the curve variants.
inline std::vector<NamedDocument> edge_documents() {
    std::vector<NamedDocument> out;
    // Takes both by value and moves them on, since each document is a temporary made for its
    // entry.
    auto add = [&](std::string name, json::Value d) { out.push_back({std::move(name), std::move(d)}); };
    add("valid", doc(kValid));
    // 0 lies just outside the lower limit and 1 on it; the voice_count cases do the same at 33 and
    // 32.
    add("schema_version 0", with("/schema_version", "0"));
    add("schema_version 1", with("/schema_version", "1"));
    add("empty name", with("/identity/name", R"("")"));
    add("empty nodes", with("/graph/nodes", "[]"));
    add("empty node id", with("/graph/nodes/0/id", R"("")"));
    add("voice_count 33", with("/synth/voice_count", "33"));
    add("voice_count 32", with("/synth/voice_count", "32"));
    add("voice_count 1", with("/synth/voice_count", "1"));
    // Equal to 1 but written with a fraction, a spelling on which validators can differ when a
    // schema asks for an integer.
    add("voice_count 1.0", with("/synth/voice_count", "1.0"));
    add("glide_s 5.5", with("/synth/glide_s", "5.5"));
    // kValid has no safety member, so the whole object is added here.
    add("cpu -0.5", with("/safety", R"({"estimated_cpu_relative":-0.5})"));
    // Negative zero is not less than zero, so a minimum of 0 admits it, unlike the -0.5 above.
    add("cpu -0", with("/safety", R"({"estimated_cpu_relative":-0.0})"));
    // A null member is not the same as a missing one, so members are also tried with an explicit
    // null.
    add("dsp null", with("/graph/nodes/1/dsp", "null"));
    add("visual null", with("/visual", "null"));
    add("synth null", with("/synth", "null"));
    add("visual 5", with("/visual", "5"));
    add("exp without tau", with("/controls/bindings/0/targets/0/curve", R"({"type":"exp"})"));
    add("exp with tau", with("/controls/bindings/0/targets/0/curve", R"({"type":"exp","tau":-4})"));
    add("linear with tau", with("/controls/bindings/0/targets/0/curve", R"({"type":"linear","tau":2.0})"));
    // The first point leaves tension out and the second has it at -1, the lower end of the range
    // that within_limits clamps to.
    add("stages", with("/controls/bindings/0/targets/0/curve",
                       R"({"type":"stages","points":[{"x":0,"y":0},{"x":1,"y":1,"tension":-1}]})"));
    add("stages tension 2", with("/controls/bindings/0/targets/0/curve",
                                 R"({"type":"stages","points":[{"x":0,"y":0,"tension":2}]})"));
    add("stages point member", with("/controls/bindings/0/targets/0/curve",
                                    R"({"type":"stages","points":[{"x":0,"y":0,"w":1}]})"));
    add("unknown node member", with("/graph/nodes/1/zz", "1"));
    add("unknown connection member", with("/graph/connections/1/extra", "true"));
    add("unknown root member", with("/zz", "1"));
    // The schema of dsp sets additionalProperties to true itself, so closing leaves it open and
    // this member is allowed there.
    add("unknown member in dsp", with("/graph/nodes/1/dsp/anything", "1"));
    add("free params", with("/graph/nodes/1/params", R"({"any":{"x":[1]}})"));
    add("dsp nodes not a list", with("/graph/nodes/1/dsp/nodes", "{}"));
    add("priority text", with("/controls/bindings/0/surface/priority", R"("x")"));
    add("priority null", with("/controls/bindings/0/surface/priority", "null"));
    add("surface null", with("/controls/bindings/0/surface", "null"));
    add("origin auto", with("/controls/bindings/0/origin", R"("auto")"));
    add("origin manual", with("/controls/bindings/0/origin", R"("manual")"));
    add("slot width", with("/controls/bindings/0/slot", R"("width")"));
    add("slot unknown", with("/controls/bindings/0/slot", R"("macro_999")"));
    add("family jazz", with("/identity/family", R"("jazz")"));
    add("node type dsp", with("/graph/nodes/0/type", R"("dsp")"));
    add("negative port", with("/graph/connections/0/to_input", "-1"));
    // The empty pointer selects the root, so controls is erased from the document itself.
    add("missing controls", without("", "controls"));
    // Here and in the next case the root is not an object at all, so no member can be looked up in
    // it.
    add("array document", doc("[]"));
    add("null document", doc("null"));
    add("theme member", with("/visual", R"({"theme":{"accent_hex":"#000","x":1}})"));
    add("max_nodes 0", with("/safety/max_nodes", "0"));
    return out;
}

}  // namespace kivel::validate::testing
