/*
 * Checks a JSON document against the spec's JSON schema, first closing that schema so that object
 * schemas listing their properties refuse others. The compiled validator is built on first use and
 * shared by all threads. A failed build is kept too, and schema_check then returns its error as
 * the only text. An empty list means the document passed.
 */
#include <atomic>
#include <mutex>

#include "kivel/json/value.hpp"
#include "kivel/spec/spec_schema.hpp"
#include "kivel/validate/schema.hpp"
#include "kivel/validate/validate.hpp"

namespace kivel::validate {

namespace {

std::atomic<std::size_t> g_builds{0};

std::expected<schema::Validator, std::string> build_validator() {
    g_builds.fetch_add(1, std::memory_order_relaxed);
    json::Value document = closed_spec_schema();
    if (!document.is_object()) return std::unexpected(std::string("schema serializes"));
    auto validator = schema::Validator::compile(document);
    if (!validator) return std::unexpected("generated schema must compile: " + validator.error().message());
    return std::move(*validator);
}

}  // namespace

void close_object_schemas(json::Value& schema) {
    // An explicit stack instead of recursion, so deep nesting uses heap and not call stack.
    std::vector<json::Value*> stack{&schema};
    while (!stack.empty()) {
        json::Value* v = stack.back();
        stack.pop_back();
        if (json::Array* a = v->if_array()) {
            for (json::Value& e : *a) stack.push_back(&e);
        } else if (json::Object* o = v->if_object()) {
            // A given additionalProperties is kept, whatever its value, so parts the schema leaves
            // open stay open.
            if (o->contains("properties") && !o->contains("additionalProperties")) {
                o->insert("additionalProperties", json::Value(false));
            }
            // Pushed after the insert, so no member pointer is held while this object changes.
            for (json::Member& m : *o) stack.push_back(&m.value);
        }
    }
}

json::Value closed_spec_schema() {
    json::Value document = spec::spec_schema_document();
    close_object_schemas(document);
    return document;
}

const std::expected<schema::Validator, std::string>& schema_validator() {
    static std::once_flag once;
    static std::optional<std::expected<schema::Validator, std::string>> validator;
    // Racing first callers wait here until the one build ends. An error is stored like a
    // validator, so a failed build is not tried again.
    std::call_once(once, [] { validator.emplace(build_validator()); });
    return *validator;
}

std::size_t schema_validator_builds() { return g_builds.load(std::memory_order_relaxed); }

std::string schema_error_text(const schema::Failure& failure) {
    if (failure.pointer.empty()) return failure.message;
    return failure.message + " at " + failure.pointer;
}

std::vector<std::string> schema_check(const json::Value& document) {
    const auto& validator = schema_validator();
    if (!validator) return {validator.error()};
    const schema::Report report = validator->validate(document, kMaxTexts);
    std::vector<std::string> texts;
    // One place more for the line that counts the failures left out.
    texts.reserve(report.failures.size() + 1);
    for (const schema::Failure& f : report.failures) texts.push_back(schema_error_text(f));
    if (report.left_out > 0) texts.push_back(left_out_text(report.left_out));
    return texts;
}

}  // namespace kivel::validate
