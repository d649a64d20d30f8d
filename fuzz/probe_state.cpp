// The probe's saved state from host-project text, read as the framework reads it (the state
// document, then the persisted fields) and also as the field text alone: whatever is kept is a
// plausible id, and a kept id is written and read back unchanged.

#include "fuzz_check.hpp"
#include "kivel/clap/state.hpp"
#include "kivel/probe_shell/probe_plugin.hpp"

namespace {

void check_kept(const kivel::probe_shell::ProbeParams& params) {
  const std::string id = params.instance_id();
  KIVEL_FUZZ_REQUIRE(id.size() <= kivel::probe_shell::kMaxRestoredIdBytes);
  for (char c : id) KIVEL_FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  kivel::probe_shell::ProbeParams again;
  again.deserialize_fields(params.serialize_fields());
  KIVEL_FUZZ_REQUIRE(again.instance_id() == id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::string_view text = fuzz::as_text(data, size);

  probe_shell::ProbeParams field_only;
  field_only.deserialize_fields({{probe_shell::kInstanceIdKey, std::string(text)}});
  check_kept(field_only);

  if (auto doc = clap::read_state_document(text)) {
    probe_shell::ProbeParams params;
    params.deserialize_fields(doc->fields);
    check_kept(params);
  }
  return 0;
}
