/*
 * Turns the live player's command line into a PlayArgs, or into the exit status and texts to end
 * with.
 */
#include "kivel/clap_host/play_args.hpp"

#include "kivel/platform/cli.hpp"

namespace kivel::clap_host {

ParsedPlayArgs parse_play_args(const std::vector<std::string>& args) {
  CLI::App app{"Plays one CLAP instrument live until standard input closes", "kivel_clap_play"};
  PlayArgs parsed;
  // The options write straight into parsed, and those not given keep PlayArgs's defaults.
  app.add_option("plugin", parsed.path, "the plug-in library (.clap)")->required();
  app.add_option("id", parsed.plugin_id, "the plug-in's id inside it")->required();
  app.add_option("--rate", parsed.rate, "sample rate in Hz")->check(CLI::Range(8000.0f, 384000.0f));
  app.add_option("--block", parsed.block, "frames per block")->check(CLI::Range(16u, 4096u));
  app.add_option("--key", parsed.key, "a MIDI key held while playing")->check(CLI::Range(0, 127));
  ParsedPlayArgs out;
  // A value means the run ends here, and out.args is left untouched.
  if (auto end = platform::parse_cli(app, args, "kivel_clap_play")) {
    out.status = end->status;
    out.out = std::move(end->out);
    out.err = std::move(end->err);
    return out;
  }
  out.args = std::move(parsed);
  return out;
}

}  // namespace kivel::clap_host
