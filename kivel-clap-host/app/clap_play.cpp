// kivel_clap_play: plays one CLAP instrument live through the studio's instrument host, so that a
// plug-in that serves a bridge (kivel_daw_shell.clap) is a live instance for as long as this runs.
// The blocks are rendered in real time and go nowhere; a held key can be given to hear something
// through the plug-in's own taps. Ends when standard input closes, or on SIGINT or SIGTERM.
//
//   kivel_clap_play <plugin.clap> <plugin id> [--rate 48000] [--block 512] [--key 60]

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivel/clap_host/clap_instrument.hpp"
#include "kivel/clap_host/play_args.hpp"

namespace {

std::atomic<bool> g_stop{false};

extern "C" void on_signal(int) { g_stop.store(true); }

// True while standard input is open; false once it has ended (or cannot be read).
bool input_open(int wait_ms) {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  const int n = ::poll(&p, 1, wait_ms);
  if (n <= 0) return n == 0 || errno == EINTR;
  if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) {
    if (!(p.revents & POLLIN)) return false;
  }
  char buf[256];
  return ::read(STDIN_FILENO, buf, sizeof buf) > 0;
}

}  // namespace

int main(int argc, char** argv) {
  const kivel::clap_host::ParsedPlayArgs parsed =
      kivel::clap_host::parse_play_args(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
  if (!parsed.args) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    return parsed.status;
  }
  const auto& [path, plugin_id, rate, block, key] = *parsed.args;

  auto loaded = kivel::clap_host::ClapInstrument::load(path, plugin_id, rate, block);
  if (!loaded) {
    std::fprintf(stderr, "kivel_clap_play: %s\n", loaded.error().message().c_str());
    return 1;
  }
  auto& [handle, instrument] = *loaded;

  ::signal(SIGINT, on_signal);
  ::signal(SIGTERM, on_signal);
  ::signal(SIGPIPE, SIG_IGN);

  // The audio thread: one block per block period, against a steady clock so the pace does not drift.
  std::atomic<bool> audio_stop{false};
  std::thread audio([&] {
    std::vector<float> left(block), right(block);
    if (key) instrument.note_on(static_cast<std::uint8_t>(*key), 0.8f);
    const auto period = std::chrono::duration<double>(static_cast<double>(block) / rate);
    auto next = std::chrono::steady_clock::now();
    while (!audio_stop.load(std::memory_order_relaxed)) {
      instrument.process(left.data(), right.data(), block);
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
    instrument.all_notes_off();
    instrument.process(left.data(), right.data(), block);
  });

  std::printf("kivel_clap_play: playing %s from %s\n", plugin_id.c_str(), path.c_str());
  std::fflush(stdout);
  while (!g_stop.load() && input_open(20)) kivel::clap_host::poll_main_thread(handle);

  audio_stop.store(true);
  audio.join();
  // Both halves go here, on the main thread: stop processing, deactivate, destroy, unload.
  { auto done = std::move(*loaded); }
  return 0;
}
