#pragma once
// Runs an outside tool (sox, ffprobe, flac, pngcheck, Python with PIL) that reads what we wrote,
// and returns what it printed.

#include <cstdio>
#include <string>

namespace kivel::audio_probe::testing {

inline std::string run_command(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  return out;
}

}  // namespace kivel::audio_probe::testing
