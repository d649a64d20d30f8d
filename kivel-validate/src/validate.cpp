/*
 * Turns a JSON document into a KivelSpec in three stages: the schema check, the model read, then
 * the structure rules. The first stage that fails ends the run, so an InvalidSpec holds the texts
 * of one stage only.
 */
#include "kivel/validate/validate.hpp"

#include <fmt/format.h>

#include "kivel/json/read.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/validate/rules.hpp"
#include "kivel/validate/schema.hpp"

namespace kivel::validate {

std::string left_out_text(std::size_t n) { return fmt::format("{} more failures left out", n); }

namespace {

// The model read and the structure rules, on a document whose schema check passed.
std::expected<spec::KivelSpec, InvalidSpec> read_checked(json::Value&& document) {
    auto spec = json::read_as<spec::KivelSpec>(std::move(document));
    if (!spec) {
        return std::unexpected(InvalidSpec{{"document does not match KivelSpec model: " + spec.error().message()}});
    }
    Texts texts = check_structure(*spec);
    if (!texts.empty()) return std::unexpected(InvalidSpec{std::move(texts)});
    return std::move(*spec);
}

}  // namespace

std::expected<spec::KivelSpec, InvalidSpec> validate_spec_document(const json::Value& document) {
    std::vector<std::string> schema_texts = schema_check(document);
    if (!schema_texts.empty()) return std::unexpected(InvalidSpec{std::move(schema_texts)});
    // The read consumes its document, so the caller's const one is cloned, and only after the
    // schema check has passed; a refused document costs no copy.
    return read_checked(document.clone());
}

std::expected<spec::KivelSpec, InvalidSpec> validate_spec_document(json::Value&& document) {
    std::vector<std::string> schema_texts = schema_check(document);
    if (!schema_texts.empty()) return std::unexpected(InvalidSpec{std::move(schema_texts)});
    return read_checked(std::move(document));
}

}  // namespace kivel::validate
