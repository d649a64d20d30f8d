#pragma once
// The programs' command lines, read with CLI11 (header only; a program's source includes it).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace kivel::platform {

// How a program ends without running: help (status 0, the text for standard output) or a usage
// error (status 2, "<program>: <what>" and the help for standard error).
struct CliEnd {
  int status = 0;
  std::string out;
  std::string err;
};

// Parses `args` (without the program name) into the options `app` was given; none when the
// program is to run.
inline std::optional<CliEnd> parse_cli(CLI::App& app, const std::vector<std::string>& args, std::string_view program) {
  // CLI11 takes the arguments without the program name, last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    return CliEnd{0, app.help(), {}};
  } catch (const CLI::ParseError& e) {
    return CliEnd{2, {}, std::string(program) + ": " + e.what() + "\n\n" + app.help()};
  }
  return std::nullopt;
}

}  // namespace kivel::platform
