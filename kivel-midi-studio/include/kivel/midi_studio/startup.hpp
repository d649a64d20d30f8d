#pragma once
// The start of the kivel_midi_studio program: the command line, the set of open songs with an
// optional demo melody, the bridge server on a thread of its own, then the window or, headless,
// a main thread that parks for good.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kivel/midi_studio/documents.hpp"

namespace kivel::midi_studio {

struct Args {
  bool demo = false;
  bool headless = false;
};

// The parsed command line, or what to print and the status to end with (help: 0; a usage
// error: 2, as the broker does).
struct ParsedArgs {
  std::optional<Args> args;
  int status = 0;
  std::string out;
  std::string err;
};
// `args` without the program name.
[[nodiscard]] ParsedArgs parse_studio_args(const std::vector<std::string>& args);

// "midi_{pid}": the prefix of the studio's song ids.
[[nodiscard]] std::string studio_instance_id(std::int64_t pid);

// Sets the focused song to 120 BPM and appends to its first track the C major scale from
// middle C in quarter notes and a two-bar bass C under it.
void seed_demo(const DocumentSetHandle& set);

// The window icon: 256 × 256 RGBA, rows top to bottom (262,144 bytes).
inline constexpr std::size_t kIconSide = 256;
[[nodiscard]] std::vector<std::uint8_t> studio_icon();

// The studio window (900 × 560, fixed); returns when it is closed, or why the window or its
// drawing context could not be made.
[[nodiscard]] std::expected<void, std::string> run_studio_window(const DocumentSetHandle& set);

// True once SIGTERM or SIGINT came: the window closes, headless serving ends.
[[nodiscard]] bool studio_quit_asked();

// The whole start-up; returns the exit status when the window closed or failed, a signal asked
// it to end or, headless, its watched standard input ended; the descriptor is removed first.
[[nodiscard]] int studio_main(const std::vector<std::string>& args);

}  // namespace kivel::midi_studio
