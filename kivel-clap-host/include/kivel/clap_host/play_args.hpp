#pragma once
// The command line of kivel_clap_play:
//
//   kivel_clap_play <plugin.clap> <plugin id> [--rate 48000] [--block 512] [--key 60]

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivel::clap_host {

struct PlayArgs {
  std::string path;
  std::string plugin_id;
  float rate = 48000.0f;     // 8000 .. 384000 Hz
  std::uint32_t block = 512;  // 16 .. 4096 frames
  std::optional<int> key;    // 0 .. 127
};

// The parsed command line, or what to print and the status to end with (help: 0; a usage
// error: 2, like the project's other programs).
struct ParsedPlayArgs {
  std::optional<PlayArgs> args;
  int status = 0;
  std::string out;
  std::string err;
};
// `args` without the program name.
[[nodiscard]] ParsedPlayArgs parse_play_args(const std::vector<std::string>& args);

}  // namespace kivel::clap_host
