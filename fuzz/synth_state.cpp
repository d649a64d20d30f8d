// The synth plug-in's whole state load, through its CLAP state extension in a host of this
// process: saved states of any bytes (the document, its session field, the spec inside). A state
// that loads, saved and loaded again, saves the same bytes as its first save; a state that is
// refused leaves the instance as it was, so the next save equals the one before the load.
// (The second holds once refused loads no longer touch the session.)
//
// A save writes the whole session (tens of kB of text, every byte of it through the fuzz build's
// sanitizers and coverage hooks), and most inputs are refused: the save after one input is the
// save before the next, so each input costs one save besides its load.

#include <stdlib.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "fuzz_check.hpp"
#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/platform/platform.hpp"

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

// The instance's last save: the state before the next load, since only a load changes it.
std::optional<std::string>& last_save() {
  static std::optional<std::string> saved;
  return saved;
}

// The plug-in writes its descriptor and logs under HOME: a folder of the run's own in the
// temporary folder, named with the run's process id and removed at exit. A run that crashed
// (libFuzzer leaves without the exit handlers) leaves its folder; the next run removes the
// folders of runs whose process is gone.
constexpr std::string_view kHomePrefix = "kivel-fuzz-home-";

std::string& home() {
  static std::string path;
  return path;
}

void remove_home() {
  std::error_code ec;
  std::filesystem::remove_all(home(), ec);
}

void remove_homes_of_gone_runs(const std::filesystem::path& folder) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kHomePrefix)) continue;
    std::int64_t pid = 0;
    const char* digits = name.data() + kHomePrefix.size();
    const auto [rest, failed] = std::from_chars(digits, name.data() + name.size(), pid);
    if (failed != std::errc{} || rest == digits || *rest != '-') continue;  // not a home of this form
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != std::filesystem::file_type::directory) continue;
    if (platform::process_alive(pid)) continue;
    std::error_code removed;
    std::filesystem::remove_all(it->path(), removed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) return 0;
  remove_homes_of_gone_runs(folder);
  std::string templ = (folder / (std::string(kHomePrefix) + std::to_string(platform::process_id()) + "-XXXXXX")).string();
  if (const char* made = ::mkdtemp(templ.data())) {
    home() = made;
    ::setenv("HOME", made, 1);
    std::atexit(remove_home);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  clap::TestInstance& inst = instance();
  std::optional<std::string>& before = last_save();
  if (!before) before = inst.save_state();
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
  std::optional<std::string> second = inst.save_state();
  KIVEL_FUZZ_REQUIRE(second.has_value() && *second == *first);
  before = std::move(second);
  return 0;
}
