// Prints a session document, a slot map of it as an array and a field text, one per line, for
// jq to read.

#include <cstdio>

#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/spec/spec_json.hpp"

// Builds a session whose slot values include a float widened to double and a null, then prints its
// JSON, that JSON as a byte array, and a three-byte array. Each step feeds the next, and a spec
// that fails to parse or read ends the run with status 1 before anything is printed.
int main() {
    using namespace kivel;
    auto spec = json::parse(
        R"({"schema_version":1,"identity":{"name":"Echo"},"graph":{"nodes":[{"id":"fx","type":"dsp_graph",)"
        R"("dsp":{"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":{"wire":"macro_02__t0","baked":500},"q":0.7}}],"edges":[],"output":1}}],)"
        R"("connections":[]},"controls":{"bindings":[]}})");
    if (!spec) return 1;
    auto read = json::read_as<spec::KivelSpec>(std::move(*spec));
    if (!read) return 1;
    daw_shell_state::KivelSessionStateV1 doc;
    doc.kivel = std::move(*read);
    doc.slot_values.emplace("macro_02", json::Value(0.30000001192092896));
    doc.slot_values.emplace("depth_01", json::Value(0.5));
    doc.slot_values.emplace("mix", json::Value());
    doc.instance_id = "x1";
    const std::string text = *daw_shell_state::session_to_json(doc);
    std::string field;
    daw_shell_state::write_byte_array(text, field);
    std::string small;
    // The explicit length is needed because the first byte is NUL, which would otherwise end the
    // string at once.
    daw_shell_state::write_byte_array(std::string("\x00\x0a\xff", 3), small);
    std::printf("%s\n%s\n%s\n", text.c_str(), field.c_str(), small.c_str());
    return 0;
}
