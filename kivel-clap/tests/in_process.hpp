#pragma once
// The test plug-ins behind an entry of the test program itself, so tests can reach the framework
// instance (Wrapper) behind a plug-in the test host created.

#include <memory>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "tests/test_plugins.hpp"

namespace kivel::clap::testing {

inline const ClapPluginEntry kInProcessEntry{
    kClapVersion, [](const char* path) { return detail::entry_init(path, &test_plugin_definitions); },
    [] { detail::entry_deinit(); }, [](const char* id) { return detail::entry_get_factory(id); }};

inline std::unique_ptr<TestHost> open_in_process() {
  auto host = TestHost::open_entry(&kInProcessEntry, "in-process");
  return host ? std::move(*host) : nullptr;
}

}  // namespace kivel::clap::testing
