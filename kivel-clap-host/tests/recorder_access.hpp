#pragma once
// The test instrument's records, as the host tests read them. The test keeps its own reference to
// the instrument's library, so its records outlive every unload the host does.

#include <dlfcn.h>

#include <string>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "tests/test_instrument.hpp"

namespace kivel::clap_host::testing {

inline const Recorder& recorder() {
  static const Recorder* r = [] {
    void* lib = ::dlopen(KIVEL_TEST_INSTRUMENT, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return static_cast<const Recorder*>(nullptr);
    const auto* entry = static_cast<const clap::ClapPluginEntry*>(::dlsym(lib, "clap_entry"));
    return entry ? static_cast<const Recorder*>(entry->get_factory(kRecorderFactoryId)) : nullptr;
  }();
  return *r;
}

inline std::vector<RecordedCall> calls() {
  std::vector<RecordedCall> out(recorder().call_count());
  for (std::uint32_t i = 0; i < out.size(); ++i) recorder().call(i, &out[i]);
  return out;
}

// The names of the recorded calls, leaving out the queries a host makes in passing.
inline std::vector<std::string> call_names() {
  std::vector<std::string> out;
  for (const auto& c : calls()) {
    const std::string what = c.what;
    if (what != "get_extension" && what != "audio_ports_count" && what != "process") out.push_back(what);
  }
  return out;
}

}  // namespace kivel::clap_host::testing
