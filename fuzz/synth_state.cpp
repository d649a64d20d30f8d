// The synth plug-in's whole state load, through its CLAP state extension in a host of this
// process: saved states of any bytes (the document, its session field, the spec inside). A state
// that loads, saved and loaded again, saves the same bytes as its first save; a state that is
// refused leaves the instance as it was, so the next save equals the one before the load.
// (The second holds once refused loads no longer touch the session.)

#include <stdlib.h>

#include <memory>
#include <string>

#include "fuzz_check.hpp"
#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"

namespace {

using namespace kivel;

const clap::ClapPluginEntry kEntry{
    clap::kClapVersion,
    [](const char* path) { return clap::detail::entry_init(path, &daw_shell::synth_plugin_definitions); },
    [] { clap::detail::entry_deinit(); },
    [](const char* id) { return clap::detail::entry_get_factory(id); }};

// One instance for the whole run, active and processing, as a host keeps it. Host and instance
// live until the process ends: the library's own statics, made while the instance was, would
// go before them at exit.
clap::TestInstance& instance() {
  static clap::TestHost* host = nullptr;
  static clap::TestInstance* const inst = [] {
    auto opened = clap::TestHost::open_entry(&kEntry, "fuzz");
    if (!opened) fuzz::property_failed("the in-process host opens", __FILE__, __LINE__);
    host = opened->release();
    auto made = host->create(daw_shell::kPluginId);
    if (!made) fuzz::property_failed("the synth instance is made", __FILE__, __LINE__);
    if (!(*made)->activate(48000.0, 1, 512) || !(*made)->start_processing())
      fuzz::property_failed("the synth instance activates", __FILE__, __LINE__);
    return made->release();
  }();
  return *inst;
}

}  // namespace

// The plug-in writes its descriptor and logs under HOME: a folder of the run's own.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char templ[] = "/tmp/kivel-fuzz-home-XXXXXX";
  if (const char* home = ::mkdtemp(templ)) ::setenv("HOME", home, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clap::TestInstance& inst = instance();
  const std::optional<std::string> before = inst.save_state();
  KIVEL_FUZZ_REQUIRE(before.has_value());
  if (!inst.load_state(fuzz::as_text(data, size))) {
    const std::optional<std::string> after = inst.save_state();
    KIVEL_FUZZ_REQUIRE(after.has_value() && *after == *before);
    return 0;
  }
  (void)inst.process(512);
  const std::optional<std::string> first = inst.save_state();
  KIVEL_FUZZ_REQUIRE(first.has_value());
  KIVEL_FUZZ_REQUIRE(inst.load_state(*first));
  const std::optional<std::string> second = inst.save_state();
  KIVEL_FUZZ_REQUIRE(second.has_value() && *second == *first);
  return 0;
}
