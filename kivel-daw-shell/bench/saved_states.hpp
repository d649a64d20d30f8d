#pragma once
// The file of saved states that kivel_daw_shell_open_bench writes with --write-states (one per
// synth exemplar, in catalogue order, each applied through the session as an AI client's apply
// is): each state as its length in a 64-bit word of this machine's order, then its bytes.

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kivel::daw_shell::bench {

inline void write_state(std::ofstream& out, const std::string& state) {
  const std::uint64_t size = state.size();
  out.write(reinterpret_cast<const char*>(&size), sizeof size);
  out.write(state.data(), static_cast<std::streamsize>(size));
}

inline std::vector<std::string> read_states(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> states;
  std::uint64_t size = 0;
  while (in.read(reinterpret_cast<char*>(&size), sizeof size)) {
    std::string s(size, '\0');
    if (!in.read(s.data(), static_cast<std::streamsize>(size))) break;
    states.push_back(std::move(s));
  }
  return states;
}

}  // namespace kivel::daw_shell::bench
