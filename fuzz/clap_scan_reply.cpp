// The CLAP scanner's answer of any bytes, as the studio reads the one line its scanner process
// printed: descriptors or a refusal with a text; read descriptors carry an id, and the answer
// written again from them reads back the same.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/clap_host/clap_scan.hpp"
#include "kivel/json/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto read = clap_host::read_clap_descriptors(fuzz::as_text(data, size));
  if (!read) {
    KIVEL_FUZZ_REQUIRE(!read.error().empty());
    return 0;
  }
  json::Array plugins;
  for (const clap_host::ClapDescriptorInfo& d : *read) {
    KIVEL_FUZZ_REQUIRE(!d.id.empty());
    json::Array features;
    for (const std::string& f : d.features) features.push_back(json::Value(f));
    plugins.push_back(json::Value(json::Object{{"id", json::Value(d.id)},
                                               {"name", json::Value(d.name)},
                                               {"vendor", json::Value(d.vendor)},
                                               {"version", json::Value(d.version)},
                                               {"features", json::Value(std::move(features))}}));
  }
  const std::string again = json::to_text(json::Object{{"plugins", json::Value(std::move(plugins))}});
  auto reread = clap_host::read_clap_descriptors(again);
  KIVEL_FUZZ_REQUIRE(reread.has_value() && reread->size() == read->size());
  for (std::size_t i = 0; i < read->size(); ++i) {
    const auto& a = (*read)[i];
    const auto& b = (*reread)[i];
    KIVEL_FUZZ_REQUIRE(a.id == b.id && a.name == b.name && a.vendor == b.vendor && a.version == b.version &&
                       a.features == b.features);
  }
  return 0;
}
