// The exemplar operations: lookup by name and the spec inside a record's document.

#include "kivel/frontier_builder/exemplars.hpp"

#include <fmt/format.h>

#include <utility>

#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::frontier_builder {
namespace {

char fold_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

std::string all_names() {
  std::string names;
  for (const Exemplar& e : exemplars()) {
    if (!names.empty()) names += ", ";
    names += e.name;
  }
  return names;
}

}  // namespace

std::string_view family_word(ExemplarFamily family) noexcept {
  return kExemplarFamilyWords[static_cast<std::size_t>(family)];
}

std::expected<const Exemplar*, std::string> find_exemplar(std::string_view name) {
  const std::string_view wanted = json::trim_unicode_space(name);
  for (const Exemplar& e : exemplars()) {
    if (same_folded(e.name, wanted)) return &e;
  }
  return std::unexpected(fmt::format("no exemplar named '{}'. Available: {}", name, all_names()));
}

std::expected<json::Value, std::string> exemplar_spec_value(const Exemplar& exemplar) {
  auto parsed = json::parse(exemplar.document);
  if (!parsed) {
    return std::unexpected(fmt::format("exemplar '{}' failed to parse: {}", exemplar.name, parsed.error().message()));
  }
  json::Object* top = parsed->if_object();
  json::Value* spec = top != nullptr ? top->find("kivel") : nullptr;
  if (spec == nullptr) return std::unexpected(fmt::format("exemplar '{}' has no `kivel` spec", exemplar.name));
  return std::move(*spec);
}

std::expected<spec::KivelSpec, std::string> decode_exemplar_spec(const Exemplar& exemplar) {
  auto value = exemplar_spec_value(exemplar);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = json::read_as<spec::KivelSpec>(std::move(*value));
  if (!read) {
    return std::unexpected(
        fmt::format("exemplar '{}' KivelSpec decode failed: {}", exemplar.name, read.error().message()));
  }
  return std::move(*read);
}

}  // namespace kivel::frontier_builder
