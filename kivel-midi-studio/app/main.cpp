// kivel_midi_studio: the MIDI studio, its songs served over the bridge.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kivel/midi_studio/startup.hpp"

int main(int argc, char** argv) {
  // A client that closes its end must not kill us mid-write; the write fails instead.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  const int status = kivel::midi_studio::studio_main(args);
  std::fflush(stdout);
  std::fflush(stderr);
  // The bridge thread may still be serving: end without destructors.
  ::_exit(status);
}
