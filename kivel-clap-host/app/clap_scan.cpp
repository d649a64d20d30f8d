// kivel_clap_scan: opens one CLAP bundle and prints its plug-ins' descriptors as one line of JSON,
// {"plugins":[...]}, then exits 0; a bundle that does not load prints {"error":"..."} and exits 1.
// The studio's scan runs it once per bundle, so a plug-in that crashes or hangs while it loads
// takes only this process down.
//
//   kivel_clap_scan <plugin.clap>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "kivel/clap_host/clap_scan.hpp"
#include "kivel/json/json.hpp"

namespace {

void put_line(int fd, std::string text) {
  text.push_back('\n');
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivel_clap_scan <plugin.clap>\n");
    return 2;
  }
  // The answer keeps standard output to itself: whatever the plug-in prints while it loads goes
  // to standard error instead.
  const int answer = ::dup(STDOUT_FILENO);
  if (answer < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
  auto described = kivel::clap_host::describe_clap_bundle(argv[1]);
  if (!described) {
    put_line(answer, kivel::json::to_text(kivel::json::Object{{"error", described.error()}}));
    return 1;
  }
  put_line(answer, *described);
  return 0;
}
