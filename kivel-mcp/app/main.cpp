// kivel_mcp: serves MCP on stdio for an AI client, or runs one configuration subcommand.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "kivel/mcp/cli.hpp"
#include "kivel/mcp/commands.hpp"
#include "kivel/mcp/server.hpp"
#include "kivel/observability/observability.hpp"

namespace {

void write_text(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A client that closes its end must not kill us mid-write; the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const kivel::mcp::ParsedCli parsed = kivel::mcp::parse_command_line(args);
  if (parsed.exit) {
    write_text(STDOUT_FILENO, parsed.exit->out);
    write_text(STDERR_FILENO, parsed.exit->err);
    return parsed.exit->status;
  }
  if (parsed.command) {
    const int status = kivel::mcp::run_command(*parsed.command);
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
  }
  kivel::observability::init_observability("mcp");
  kivel::observability::install_program_panic_hook();
  kivel::mcp::BrokerServices& services = kivel::mcp::broker_services();
  auto out = std::make_shared<kivel::mcp::SharedStdout>(STDOUT_FILENO);
  const int status = kivel::mcp::serve_stdio(services.services(), STDIN_FILENO, out, services.settings());
  // Workers may still be running: end without destructors, with the writer sealed so nothing more
  // is written; a writer held by a client that stopped reading gives up, so the end is prompt.
  out->seal();
  ::_exit(status);
}
