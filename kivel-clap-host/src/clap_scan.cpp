/*
 * Finds .clap bundles in the search folders and lists the instruments they hold. Each bundle is
 * probed in a scanner process, one at a time, so a crash or a hang in it becomes a failure entry
 * instead of ending the host. describe_clap_bundle and read_clap_descriptors are the two ends of
 * one JSON form: the first loads a bundle into the calling process and writes the text, the second
 * reads such text back, so a changed key must change in both. Folder order carries through to the
 * end, because the first copy of a plug-in id is the one kept.
 */
#include "kivel/clap_host/clap_scan.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/json/json.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/spawn.hpp"

namespace kivel::clap_host {

namespace fs = std::filesystem;

namespace {

// What a bundle's scanner may print: far more than any real bundle's descriptors.
constexpr std::size_t kMaxScannerOutput = 1024 * 1024;

// The size test asks for at least one character before the suffix: "a.clap" matches, a file named
// just ".clap" does not.
bool ends_with_clap(const std::string& name) { return name.size() > 5 && name.ends_with(".clap"); }

// State shared by the walks of all search folders in one search, so overlapping folders are read
// once and the file limit counts across them together.
struct Walk {
  std::set<std::pair<dev_t, ino_t>> folders;  // real folders walked: a link loop ends here
  std::set<std::pair<dev_t, ino_t>> files;    // real files listed: one bundle under two names once
  std::vector<std::string> out;
};

// Depth-first walk that adds to w.out. A folder that is missing, unreadable or already walked adds
// nothing and is no error, so search folders need not exist.
void walk(const fs::path& folder, int depth, Walk& w) {
  // stat follows links, so the device and inode pair names the real folder whatever path led to
  // it.
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!w.folders.emplace(st.st_dev, st.st_ino).second) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::vector<fs::path> children;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    children.push_back(it->path());
  }
  // Directory order is arbitrary; sorting makes the result repeatable, and with it which of two
  // names for one file is kept.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    // Tested before each child, as a nested walk may have filled the list meanwhile.
    if (w.out.size() >= kScanMaxFiles) return;
    struct stat cs{};
    if (::stat(child.c_str(), &cs) != 0) continue;  // a dangling link
    if (S_ISREG(cs.st_mode) && ends_with_clap(child.filename().string())) {
      if (w.files.emplace(cs.st_dev, cs.st_ino).second) w.out.push_back(child.string());
    } else if (S_ISDIR(cs.st_mode) && depth < kScanMaxDepth) {
      walk(child, depth + 1, w);
    }
  }
}

// Descriptor texts come from the plug-in: anything that is not UTF-8 is shown as U+FFFD.
std::string utf8_text(const char* text) {
  if (!text) return {};
  const std::string_view s(text);
  if (json::is_valid_utf8(s)) return std::string(s);
  std::string out;
  // Valid characters are copied whole and each invalid stretch becomes one U+FFFD. The loop
  // advances by c.length, so decode_utf8 has to give a length above zero for invalid input too.
  for (std::size_t at = 0; at < s.size();) {
    const json::Utf8Char c = json::decode_utf8(s, at);
    if (c.valid) {
      out.append(s.substr(at, c.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    at += c.length;
  }
  return out;
}

// A crash reads, for example, "the scanner was ended by signal 11", an ordinary failure "the
// scanner exited with status 1".
std::string exit_text(const platform::ExitStatus& status) {
  if (status.signaled) return fmt::format("the scanner was ended by signal {}", status.signal);
  return fmt::format("the scanner exited with status {}", status.code);
}

// Folder of the running program, from Linux's /proc. Empty when the link can't be read, which
// scan_clap_folders then reports as a missing scanner.
std::string own_folder() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.parent_path().string();
}

// One bundle's descriptors from a scanner process of its own, within the deadline.
std::expected<std::vector<ClapDescriptorInfo>, std::string> probe(const std::string& scanner, const std::string& path,
                                                                  std::chrono::milliseconds deadline,
                                                                  const std::stop_token& stop) {
  platform::SpawnOptions options;
  options.max_output = kMaxScannerOutput;
  options.discard_stderr = true;
  auto child = platform::ChildProcess::spawn({scanner, path}, options);
  if (!child) return std::unexpected(fmt::format("the scanner did not start: {}", child.error().message()));
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::optional<platform::ExitStatus> ended;
  // The exit is looked at before the stop request and the deadline, so a scanner found finished in
  // the same round still has its answer used.
  while (true) {
    auto polled = child->poll();
    if (!polled) return std::unexpected(polled.error().message());
    if (*polled) {
      ended = **polled;
      break;
    }
    if (stop.stop_requested()) {
      // The wait after the kill reaps the child; without it a zombie process would remain for each
      // scan that was stopped.
      child->kill();
      (void)child->wait();
      return std::unexpected("the scan was stopped");
    }
    if (std::chrono::steady_clock::now() >= until) {
      child->kill();
      (void)child->wait();
      return std::unexpected(fmt::format("no answer within {} s (the scanner was stopped)",
                                         std::chrono::duration<double>(deadline).count()));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Tested before the parse result is used: a cut answer is broken JSON and would otherwise be
  // reported as unreadable, hiding the real cause.
  if (child->output_truncated()) return std::unexpected("the scanner's answer is too long");
  auto read = read_clap_descriptors(child->output());
  // A failed exit rejects the bundle even if its descriptors were readable, for instance when the
  // process crashed after printing them.
  if (!ended->success()) {
    // The scanner says why when it can; a crash leaves only its end.
    if (!read && !child->output().empty()) {
      if (auto v = json::parse(child->output()); v && v->is_object()) {
        if (const json::Value* e = v->if_object()->find("error"); e && e->is_string()) {
          return std::unexpected(*e->if_string());
        }
      }
    }
    return std::unexpected(exit_text(*ended));
  }
  if (!read) return std::unexpected(fmt::format("unreadable answer: {}", read.error()));
  return read;
}

}  // namespace

// Order is priority: CLAP_PATH's folders, then .clap in the home folder, then the system folder.
// Duplicates may stay in, as the walk skips a real folder it has seen.
std::vector<std::string> clap_search_folders(const ClapScanOptions& options) {
  std::vector<std::string> folders;
  if (const char* list = std::getenv("CLAP_PATH")) {
    std::string_view rest(list);
    // Empty parts are skipped: "/a::/b" gives "/a", then an empty part, then "/b". Without a
    // further colon, substr takes the whole rest and the loop ends.
    while (true) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      if (!part.empty()) folders.emplace_back(part);
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  if (const auto home = platform::home_folder()) folders.push_back((fs::path(*home) / ".clap").string());
  if (!options.system_folder.empty()) folders.push_back(options.system_folder);
  return folders;
}

std::vector<std::string> find_clap_bundles(const std::vector<std::string>& folders) {
  Walk w;
  for (const std::string& folder : folders) {
    if (w.out.size() >= kScanMaxFiles) break;
    walk(folder, 0, w);
  }
  // w.out is a member of a local, which a plain return would copy; the move is needed to avoid
  // that.
  return std::move(w.out);
}

// Failures are collected next to the entries and don't end the scan, except for a missing scanner,
// which is reported once instead of once per bundle.
ClapScanReport scan_clap_folders(const ClapScanOptions& options) {
  ClapScanReport report;
  const std::vector<std::string> bundles = find_clap_bundles(clap_search_folders(options));
  // Leaves before the scanner is looked for, so a machine with no bundles gets no complaint about
  // a missing scanner.
  if (bundles.empty()) return report;
  std::string scanner = options.scanner;
  if (scanner.empty()) {
    const std::string folder = own_folder();
    scanner = folder.empty() ? std::string() : (fs::path(folder) / kScannerName).string();
  }
  if (scanner.empty() || ::access(scanner.c_str(), X_OK) != 0) {
    report.failures.push_back({scanner.empty() ? kScannerName : scanner, "the scanner program is missing"});
    return report;
  }
  std::unordered_set<std::string> ids;
  for (const std::string& bundle : bundles) {
    // A stop keeps what was found so far. If it comes during a probe, that bundle is listed as a
    // failure and the loop ends here on the next round.
    if (options.stop.stop_requested()) break;
    auto found = probe(scanner, bundle, options.deadline, options.stop);
    if (!found) {
      report.failures.push_back({bundle, std::move(found.error())});
      continue;
    }
    for (ClapDescriptorInfo& d : *found) {
      // Comes before the id is recorded, so a copy without the "instrument" feature doesn't block
      // a later copy that has it.
      if (std::find(d.features.begin(), d.features.end(), "instrument") == d.features.end()) continue;
      // The first folder's copy of a plug-in wins, as CLAP_PATH's order says.
      if (!ids.insert(d.id).second) continue;
      // d.id is copied, as it may serve as the name as well as the id; the name falls back to it
      // so that no entry is shown blank.
      report.entries.push_back({d.name.empty() ? d.id : std::move(d.name), bundle, d.id, std::move(d.vendor)});
    }
  }
  // Names compare byte by byte, so "Zed" comes before "abc"; equal names keep their folder order.
  std::stable_sort(report.entries.begin(), report.entries.end(),
                   [](const ClapScanEntry& a, const ClapScanEntry& b) { return a.name < b.name; });
  return report;
}

// Runs a whole scan with the default options on the calling thread. on_failure may be empty, and
// is called only after the scan has ended.
std::vector<ClapScanEntry> scan_clap_synths(std::stop_token stop,
                                            const std::function<void(const ClapScanFailure&)>& on_failure) {
  ClapScanOptions options;
  options.stop = std::move(stop);
  ClapScanReport report = scan_clap_folders(options);
  if (on_failure) {
    for (const ClapScanFailure& f : report.failures) on_failure(f);
  }
  return std::move(report.entries);
}

// Runs the bundle's own code in this process, so a crash there ends the caller. The texts are
// copied into JSON while the library is still open.
std::expected<std::string, std::string> describe_clap_bundle(const std::string& path) {
  auto library = clap::PluginLibrary::open(path);
  if (!library) return std::unexpected(library.error().message());
  json::Array plugins;
  const std::uint32_t count = (*library)->plugin_count();
  for (std::uint32_t i = 0; i < count; ++i) {
    const clap::ClapPluginDescriptor* d = (*library)->descriptor(i);
    // One entry without an id would make read_clap_descriptors refuse the whole answer, so such a
    // descriptor is left out here.
    if (!d || !d->id || !*d->id) continue;
    json::Array features;
    // The features array ends with a null pointer; a null array counts as empty.
    for (const char* const* f = d->features; f && *f; ++f) features.emplace_back(utf8_text(*f));
    plugins.emplace_back(json::Object{{"id", utf8_text(d->id)},
                                      {"name", utf8_text(d->name)},
                                      {"vendor", utf8_text(d->vendor)},
                                      {"version", utf8_text(d->version)},
                                      {"features", std::move(features)}});
  }
  return json::to_text(json::Object{{"plugins", std::move(plugins)}});
}

// Strict on structure and lenient on details: an item that is no object or has no id fails the
// whole text, while other missing texts become empty. {"plugins":[]} is a valid answer with no
// plug-ins.
std::expected<std::vector<ClapDescriptorInfo>, std::string> read_clap_descriptors(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().message());
  const json::Object* root = parsed->if_object();
  const json::Value* list = root ? root->find("plugins") : nullptr;
  if (!list || !list->is_array()) return std::unexpected("no plugins list");
  const auto text_of = [](const json::Object& o, std::string_view key) -> std::string {
    const json::Value* v = o.find(key);
    return v && v->is_string() ? *v->if_string() : std::string();
  };
  std::vector<ClapDescriptorInfo> out;
  for (const json::Value& item : *list->if_array()) {
    const json::Object* o = item.if_object();
    if (!o) return std::unexpected("a plugin that is not an object");
    ClapDescriptorInfo d{text_of(*o, "id"), text_of(*o, "name"), text_of(*o, "vendor"), text_of(*o, "version"), {}};
    if (d.id.empty()) return std::unexpected("a plugin without an id");
    if (const json::Value* f = o->find("features"); f && f->is_array()) {
      for (const json::Value& feature : *f->if_array()) {
        // Features that are not strings are skipped without failing the plug-in.
        if (feature.is_string()) d.features.push_back(*feature.if_string());
      }
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace kivel::clap_host
