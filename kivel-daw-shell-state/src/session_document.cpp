/*
 * Writes a session document as JSON by hand and reads it back through a field table. The two sides
 * share no code, so a key added to the writer needs its row in kFields and the other way round.
 */
#include "kivel/daw_shell_state/session_document.hpp"

#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/spec_text.hpp"

namespace kivel::daw_shell_state {

namespace {

// The defaulted rows may be absent from the text; schema_version and kivel carry no such mark.
constexpr json::Field<KivelSessionStateV1> kFields[] = {
    json::field<&KivelSessionStateV1::schema_version>("schema_version"),
    json::field<&KivelSessionStateV1::kivel>("kivel"),
    json::field<&KivelSessionStateV1::slot_values>("slot_values").defaulted(),
    json::field<&KivelSessionStateV1::instance_id>("instance_id").defaulted(),
};
constexpr json::Record<KivelSessionStateV1> kRecord{"KivelSessionStateV1", kFields};

}  // namespace

json::Result<std::string> session_to_json(const KivelSessionStateV1& document) {
    std::string out;
    out.reserve(128);
    json::TextWriter w(out);
    w.begin_object();
    w.key("schema_version");
    w.u64(document.schema_version);
    w.key("kivel");
    spec::write_json(w, document.kivel);
    w.key("slot_values");
    w.begin_object();
    // Keys are written in the iteration order of slot_values.
    for (const auto& [name, value] : document.slot_values) {
        w.key(name);
        w.value(value);
    }
    w.end_object();
    w.key("instance_id");
    w.string(document.instance_id);
    w.end_object();
    return out;
}

json::Result<KivelSessionStateV1> session_from_json(std::string_view bytes) {
    auto value = json::parse(bytes);
    // A parse failure passes on its message alone; a parsed value is moved into the record reader,
    // which reports its own errors.
    if (!value) return json::fail(value.error().message());
    return json::read_record(kRecord, std::move(*value));
}

}  // namespace kivel::daw_shell_state
