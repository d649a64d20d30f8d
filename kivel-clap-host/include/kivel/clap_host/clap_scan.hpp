#pragma once
// Finding the CLAP instruments installed on this machine. The folders are CLAP's own convention
// on Linux: those of CLAP_PATH (colon-separated) in order, then ~/.clap, then the system folder.
// Every `.clap` file under them is opened by the scanner program in a process of its own, so a
// plug-in that crashes or hangs while it loads costs only that process; the scanner prints the
// bundle's descriptors as JSON and exits, and what it cannot do within the deadline is killed.
//
// Slow (one process per bundle, up to the deadline each): call it off the window thread.

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <stop_token>
#include <string_view>
#include <vector>

namespace kivel::clap_host {

struct ClapScanEntry {
  std::string name;       // shown in the picker, in "loaded {}" and as the synth label
  std::string path;       // the plug-in bundle
  std::string plugin_id;  // the plug-in inside it
  std::string vendor = {};  // as the plug-in names its maker; may be empty
};

inline constexpr const char* kSystemClapFolder = "/usr/lib/clap";
inline constexpr const char* kScannerName = "kivel_clap_scan";
inline constexpr std::chrono::milliseconds kScanDeadline{5000};
// Bounds of the walk: folders below a search folder, and bundle files in all.
inline constexpr int kScanMaxDepth = 8;
inline constexpr std::size_t kScanMaxFiles = 1000;

struct ClapScanOptions {
  // Searched after CLAP_PATH and ~/.clap; tests point it elsewhere so that their results do not
  // depend on the machine.
  std::string system_folder = kSystemClapFolder;
  // The scanner program; empty: kivel_clap_scan in this program's own folder.
  std::string scanner;
  std::chrono::milliseconds deadline = kScanDeadline;
  // A stop request ends the scan early: the running scanner is killed, the rest not started.
  std::stop_token stop;
};

// A bundle left out, and why.
struct ClapScanFailure {
  std::string path;
  std::string why;
};

struct ClapScanReport {
  std::vector<ClapScanEntry> entries;  // instruments only, sorted by name, each plug-in id once
  std::vector<ClapScanFailure> failures;
};

// One plug-in as the scanner lists it.
struct ClapDescriptorInfo {
  std::string id;
  std::string name;
  std::string vendor;
  std::string version;
  std::vector<std::string> features;
};

// The search folders in order: CLAP_PATH's (empty parts skipped), ~/.clap when there is a home,
// then the system folder.
[[nodiscard]] std::vector<std::string> clap_search_folders(const ClapScanOptions& options);
// The `.clap` files under the folders, each folder's in name order: links followed, no real folder
// walked twice, at most kScanMaxDepth folders deep and kScanMaxFiles files in all.
[[nodiscard]] std::vector<std::string> find_clap_bundles(const std::vector<std::string>& folders);

ClapScanReport scan_clap_folders(const ClapScanOptions& options = {});
// The window's scan with the default options: the entries, each bundle left out handed to
// `on_failure` (the caller logs it).
std::vector<ClapScanEntry> scan_clap_synths(std::stop_token stop = {},
                                            const std::function<void(const ClapScanFailure&)>& on_failure = {});

// The scanner's side: the bundle loaded, its descriptors as one line of JSON
// ({"plugins":[{"id","name","vendor","version","features"}]}), or why it could not be read.
std::expected<std::string, std::string> describe_clap_bundle(const std::string& path);
// The studio's side: that line read back.
std::expected<std::vector<ClapDescriptorInfo>, std::string> read_clap_descriptors(std::string_view text);

}  // namespace kivel::clap_host
