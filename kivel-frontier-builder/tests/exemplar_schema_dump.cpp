// Writes the published spec schema, closed, and every exemplar's `kivel` spec with our schema
// check's verdict, for the ajv peer check (ajv_peer.js). Each spec also comes once with its
// identity name turned into a number, so ajv meets both verdicts.
#include <cstdio>

#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/json/write.hpp"
#include "kivel/validate/schema.hpp"

using namespace kivel;

int main() {
  json::Array entries;
  const auto add = [&entries](std::string name, json::Value document) {
    const bool ok = validate::schema_check(document).empty();
    entries.push_back(json::make_object({{"name", json::Value(std::move(name))}, {"document", std::move(document)}, {"valid", ok}}));
  };
  for (const frontier_builder::Exemplar& e : frontier_builder::exemplars()) {
    auto spec = frontier_builder::exemplar_spec_value(e);
    if (!spec || !spec->if_object()) return 1;
    json::Value broken = spec->clone();
    json::Value* identity = broken.if_object()->find("identity");
    if (identity == nullptr || identity->if_object() == nullptr) return 1;
    identity->if_object()->insert("name", json::Value(std::int64_t{7}));
    add(std::string(e.name), std::move(*spec));
    add(std::string(e.name) + " with a numeric name", std::move(broken));
  }
  const json::Value out = json::make_object({
      {"schemas", json::make_object({{"KivelSpec closed", validate::closed_spec_schema()}})},
      {"check", json::Value("KivelSpec closed")},
      {"corpus", json::Value(std::move(entries))},
  });
  const std::string text = json::to_text(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
