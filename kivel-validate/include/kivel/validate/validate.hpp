#pragma once
// Spec validation: whether a JSON document is a valid spec, and if not, an
// ordered list of texts that tell an AI client what to change. Three checks
// run in order, each only when the ones before it found nothing:
//
//   1. the schema check against the closed spec schema (schema.hpp);
//   2. the typed read into KivelSpec: one text,
//      "document does not match KivelSpec model: {reader error}";
//   3. the eight structural rules of the spec graph (rules.hpp), all of them,
//      their texts joined in rule order.
//
// Only the builder's validate_spec tool asks for it; compile and apply keep
// their own checks. Any thread may call it, several at once. A list never
// holds more than kMaxTexts texts: past that, one last text gives the number
// left out.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::validate {

inline constexpr std::size_t kMaxTexts = 256;

struct InvalidSpec {
    std::vector<std::string> texts;
    friend bool operator==(const InvalidSpec&, const InvalidSpec&) = default;
};

// The document is read, never changed.
std::expected<spec::KivelSpec, InvalidSpec> validate_spec_document(const json::Value& document);
// The same check on a document the caller gives up: the model is read from it in place, with no
// copy of the whole tree first.
std::expected<spec::KivelSpec, InvalidSpec> validate_spec_document(json::Value&& document);

// "{n} more failures left out": the last text of a list cut at kMaxTexts.
std::string left_out_text(std::size_t n);

}  // namespace kivel::validate
