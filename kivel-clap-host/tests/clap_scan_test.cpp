// The CLAP scan over temporary folders: the built test instrument, the synth plug-in and bundles
// that crash or hang while they load, each probed by the built scanner program.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/clap_host/clap_scan.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "tests/test_instrument.hpp"

namespace kivel::clap_host {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;

// Sets (or clears) an environment variable for a scope.
class EnvVar {
public:
  // Passing nullopt unsets the variable, while an empty string still sets it, to empty. The
  // search-folder test needs that difference for HOME.
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied into a string here because the pointer from getenv may stop being
    // valid once setenv or unsetenv changes that variable.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvVar() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would put the old value back a second time, perhaps after another guard had set the
  // variable.
  EnvVar(const EnvVar&) = delete;
  EnvVar& operator=(const EnvVar&) = delete;

private:
  // Only the pointer is kept, and the destructor reads it again, so the name must outlive the
  // guard; the tests pass string literals.
  const char* name_;
  // Stays nullopt when the variable was not set before, so the destructor unsets it instead of
  // leaving it empty.
  std::optional<std::string> old_;
};

// Makes the missing parent folders first, so a test can name a nested path directly. Without a
// source the file gets plain text, which has the right name but cannot be loaded.
void put(const fs::path& file, const fs::path& from = {}) {
  fs::create_directories(file.parent_path());
  if (from.empty()) {
    std::ofstream(file) << "not a plug-in";
  } else {
    fs::copy_file(from, file, fs::copy_options::overwrite_existing);
  }
}

// The tests never create this system folder, so plug-ins installed on the machine under the
// default /usr/lib/clap cannot add entries or failures to a scan.
ClapScanOptions options_in(const TempDir& root) {
  ClapScanOptions o;
  o.system_folder = (root.path / "system").string();
  o.scanner = KIVEL_CLAP_SCANNER;
  return o;
}

// The pointer refers into the report's own list, so the report must outlive it. It is null when no
// failure has exactly this path, which the callers assert against before reading it.
const ClapScanFailure* failure_of(const ClapScanReport& r, const fs::path& path) {
  const auto it = std::find_if(r.failures.begin(), r.failures.end(),
                               [&](const ClapScanFailure& f) { return f.path == path.string(); });
  return it == r.failures.end() ? nullptr : &*it;
}

TEST(ClapScan, SearchFoldersAreClapPathThenHomeThenTheSystemFolder) {
  // The empty parts, between the two colons and after the last one, give no folder: only /a and /b
  // come out.
  const EnvVar path("CLAP_PATH", "/a::/b:");
  ClapScanOptions o;
  o.system_folder = "/sys/clap";
  {
    const EnvVar home("HOME", "/home/u");
    EXPECT_EQ(clap_search_folders(o), (std::vector<std::string>{"/a", "/b", "/home/u/.clap", "/sys/clap"}));
  }
  const EnvVar home("HOME", "");  // set but empty counts as unset
  EXPECT_EQ(clap_search_folders(o), (std::vector<std::string>{"/a", "/b", "/sys/clap"}));
  EXPECT_EQ(clap_search_folders(ClapScanOptions{}).back(), "/usr/lib/clap");
}

TEST(ClapScan, TheWalkFollowsLinksOnceAndKeepsItsBounds) {
  const TempDir root("kivel-clap-walk");
  const fs::path a = root.path / "a";
  put(a / "b.clap");
  put(a / "a.clap");
  put(a / "notes.txt");
  put(a / "bundle.clap" / "inner.clap");  // a folder named like a bundle is walked into
  fs::create_directory_symlink(a, a / "loop");  // a link back up ends the walk there
  fs::create_symlink(a / "a.clap", a / "same.clap");  // one file under two names is listed once
  fs::path deep = root.path / "deep";
  // With kScanMaxDepth folders named d below the search root, deepest.clap sits at the last level
  // still read, and the file one folder further down must not be listed.
  for (int i = 0; i < kScanMaxDepth; ++i) deep /= "d";
  put(deep / "deepest.clap");
  put(deep / "d" / "too_deep.clap");
  const fs::path elsewhere = root.path / "elsewhere";
  put(elsewhere / "linked.clap");
  fs::create_directory_symlink(elsewhere, a / "link");

  // The third folder does not exist, and it adds nothing to the list.
  const auto found = find_clap_bundles({a.string(), (root.path / "deep").string(), (root.path / "none").string()});
  // Folders keep the order they were given in, and files within one come sorted by path: a.clap is
  // before b.clap although it was made second. A file reached through a folder link keeps the
  // link's path, not its target's.
  EXPECT_EQ(found, (std::vector<std::string>{(a / "a.clap").string(), (a / "b.clap").string(),
                                             (a / "bundle.clap" / "inner.clap").string(),
                                             (a / "link" / "linked.clap").string(), deep / "deepest.clap"}));

  const fs::path many = root.path / "many";
  fs::create_directories(many);
  for (std::size_t i = 0; i < kScanMaxFiles + 5; ++i) std::ofstream(many / (std::to_string(i) + ".clap"));
  // The first folder alone is over the limit by five, and the bundles in the second add nothing:
  // the limit holds for the whole call, not for each folder.
  EXPECT_EQ(find_clap_bundles({many.string(), a.string()}).size(), kScanMaxFiles);
}

TEST(ClapScan, FindsTheInstrumentOnceAndLeavesBrokenBundlesOutWithinTheDeadline) {
  const TempDir root("kivel-clap-scan");
  const fs::path first = root.path / "first";
  const fs::path home = root.path / "home";
  put(first / "sub" / "instrument.clap", KIVEL_TEST_INSTRUMENT);
  put(home / ".clap" / "instrument.clap", KIVEL_TEST_INSTRUMENT);
  put(first / "crash.clap", KIVEL_CRASH_BUNDLE);
  put(first / "hang.clap", KIVEL_HANG_BUNDLE);
  put(first / "text.clap");
  const EnvVar path("CLAP_PATH", (root.path / "missing").string() + ":" + first.string());
  const EnvVar home_var("HOME", home.string());

  const auto started = std::chrono::steady_clock::now();
  const ClapScanReport r = scan_clap_folders(options_in(root));
  const auto took = std::chrono::steady_clock::now() - started;

  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].name, "Kivel Test Instrument");
  EXPECT_EQ(r.entries[0].plugin_id, testing::kInstrumentId);
  EXPECT_EQ(r.entries[0].path, (first / "sub" / "instrument.clap").string());  // CLAP_PATH's copy
  // Just the three broken bundles; the second copy of the instrument under HOME is neither an
  // entry nor a failure.
  ASSERT_EQ(r.failures.size(), 3u);
  const ClapScanFailure* hang = failure_of(r, first / "hang.clap");
  ASSERT_NE(hang, nullptr);
  EXPECT_EQ(hang->why, "no answer within 5 s (the scanner was stopped)");
  const ClapScanFailure* crash = failure_of(r, first / "crash.clap");
  ASSERT_NE(crash, nullptr);
  EXPECT_TRUE(crash->why.starts_with("the scanner ")) << crash->why;
  const ClapScanFailure* text = failure_of(r, first / "text.clap");
  ASSERT_NE(text, nullptr);
  EXPECT_NE(text->why.find("text.clap"), std::string::npos) << text->why;  // the loader's own words
  // The hanging bundle is waited out once, not for ever (the bound leaves room for a loaded machine).
  EXPECT_GE(took, kScanDeadline);
  EXPECT_LT(took, kScanDeadline + std::chrono::seconds(60));
}

TEST(ClapScan, FindsTheSynthPlugInAsKivelSynth) {
  const TempDir root("kivel-clap-synth");
  fs::create_directories(root.path / "plugins");
  fs::create_symlink(KIVEL_DAW_SHELL_CLAP, root.path / "plugins" / "kivel_daw_shell.clap");
  const EnvVar path("CLAP_PATH", (root.path / "plugins").string());
  const ClapScanReport r = scan_clap_folders(options_in(root));
  // The check for an empty list keeps the message from indexing a failure that is not there.
  ASSERT_EQ(r.entries.size(), 1u) << (r.failures.empty() ? "" : r.failures[0].why);
  EXPECT_EQ(r.entries[0].name, "Kivel Synth");
  EXPECT_EQ(r.entries[0].vendor, "Kivel");  // for the picker's tooltip
  EXPECT_EQ(r.entries[0].path, (root.path / "plugins" / "kivel_daw_shell.clap").string());
}

TEST(ClapScan, AMissingScannerIsOneFailure) {
  const TempDir root("kivel-clap-noscanner");
  // A working instrument, so the missing scanner is the only reason left for a failure.
  put(root.path / "p" / "x.clap", KIVEL_TEST_INSTRUMENT);
  const EnvVar path("CLAP_PATH", (root.path / "p").string());
  ClapScanOptions o = options_in(root);
  o.scanner = (root.path / "no_scanner").string();
  const ClapScanReport r = scan_clap_folders(o);
  EXPECT_TRUE(r.entries.empty());
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].why, "the scanner program is missing");
}

TEST(ClapScan, TheScannersAnswerIsReadStrictly) {
  const auto ok = read_clap_descriptors(
      R"({"plugins":[{"id":"a.b","name":"N","vendor":"V","version":"1","features":["instrument",3]}]})");
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_EQ(ok->size(), 1u);
  // The number 3 among the features is skipped and does not spoil the descriptor.
  EXPECT_EQ((*ok)[0].features, (std::vector<std::string>{"instrument"}));
  // In turn: no text, an array at the top, plugins as an object, an entry that is a number, and an
  // entry with a name but no id.
  for (const char* bad : {"", "[]", R"({"plugins":{}})", R"({"plugins":[1]})", R"({"plugins":[{"name":"x"}]})"}) {
    EXPECT_FALSE(read_clap_descriptors(bad)) << bad;
  }
}

}  // namespace
}  // namespace kivel::clap_host
