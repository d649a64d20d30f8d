// The command lines of the programs, from any bytes (one argument a line, at most 32): each
// parser answers a command or settings to run with, or ends with help (status 0, text on
// standard output) or a usage error (status 2, text on standard error), the same twice over.
// Settings it hands on lie within the ranges the options check. kivel_clap_scan takes exactly
// one argument and parses nothing.

#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "kivel/clap_host/play_args.hpp"
#include "kivel/mcp/cli.hpp"
#include "kivel/midi_studio/startup.hpp"

namespace {

using namespace kivel;

// A program ends without running: help on standard output, or a usage error on standard error.
void check_exit(int status, const std::string& out, const std::string& err) {
  KIVEL_FUZZ_REQUIRE((status == 0 && !out.empty() && err.empty()) || (status == 2 && !err.empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest = fuzz::as_text(data, size);
  while (!rest.empty() && args.size() < 32) {
    const std::size_t nl = rest.find('\n');
    args.emplace_back(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }

  const mcp::ParsedCli broker = mcp::parse_command_line(args);
  KIVEL_FUZZ_REQUIRE(!(broker.command && broker.exit));
  if (broker.exit) check_exit(broker.exit->status, broker.exit->out, broker.exit->err);
  const mcp::ParsedCli broker_again = mcp::parse_command_line(args);
  KIVEL_FUZZ_REQUIRE(broker_again.command.has_value() == broker.command.has_value());
  KIVEL_FUZZ_REQUIRE(broker_again.exit.has_value() == broker.exit.has_value());

  const midi_studio::ParsedArgs studio = midi_studio::parse_studio_args(args);
  if (!studio.args) check_exit(studio.status, studio.out, studio.err);
  KIVEL_FUZZ_REQUIRE(midi_studio::parse_studio_args(args).args.has_value() == studio.args.has_value());

  const clap_host::ParsedPlayArgs play = clap_host::parse_play_args(args);
  if (play.args) {
    KIVEL_FUZZ_REQUIRE(play.args->rate >= 8000.0f && play.args->rate <= 384000.0f);
    KIVEL_FUZZ_REQUIRE(play.args->block >= 16 && play.args->block <= 4096);
    KIVEL_FUZZ_REQUIRE(!play.args->key || (*play.args->key >= 0 && *play.args->key <= 127));
  } else {
    check_exit(play.status, play.out, play.err);
  }
  KIVEL_FUZZ_REQUIRE(clap_host::parse_play_args(args).args.has_value() == play.args.has_value());
  return 0;
}
