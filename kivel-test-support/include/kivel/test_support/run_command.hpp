#pragma once
// Test-only: running a shell command for its output, and Debian's qtractor CLAP scanner as an
// independent host that opens a plug-in library.

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace kivel::test_support {

// What the command printed on its standard output.
inline std::string run_command(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  return out;
}

// The scanner's lines for the library, then "rc=<its exit status>"; none when qtractor is not
// installed. Each plug-in gives one line:
// CLAP|name|audio ins:outs|midi ins:outs|params ins:outs|flags|path|index|id hash.
inline std::optional<std::string> qtractor_scan(const std::string& library) {
  const char* scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
  if (!std::filesystem::exists(scanner)) return std::nullopt;
  std::string env;
  // A library built with a sanitizer loads only into a program whose runtime comes first.
  const char* runtime = nullptr;
  const char* options = "";
#if defined(__SANITIZE_ADDRESS__)
  runtime = "libasan.so";
  options = "ASAN_OPTIONS=detect_leaks=0 ";
#elif defined(__SANITIZE_THREAD__)
  runtime = "libtsan.so";
#endif
  if (runtime != nullptr) {
    env = "LD_PRELOAD=" + run_command(std::string("gcc -print-file-name=") + runtime);
    env.erase(env.find_last_not_of('\n') + 1);
    env += std::string(" ") + options;
  }
  return run_command("echo 'CLAP:" + library + "' | " + env + scanner + "; echo rc=$?");
}

}  // namespace kivel::test_support
