// The program's start-up: command line, songs, demo, bridge thread, window or park.

#include "kivel/midi_studio/startup.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "kivel/mcp_bridge/descriptor.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/midi_studio/handler.hpp"
#include "kivel/platform/cli.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/secure.hpp"

namespace kivel::midi_studio {

ParsedArgs parse_studio_args(const std::vector<std::string>& args) {
  CLI::App app("Standalone MIDI studio \u2014 MCP authorship, live piano-roll, .mid export", "kivel-midi-studio");
  Args parsed;
  app.add_flag("--demo", parsed.demo, "Seed the focused document with a demo melody")->group("Args");
  app.add_flag("--headless", parsed.headless, "Run MCP only, no window (for tests / no display)")->group("Args");
  ParsedArgs out;
  if (auto end = platform::parse_cli(app, args, "kivel-midi-studio")) {
    out.status = end->status;
    out.out = std::move(end->out);
    out.err = std::move(end->err);
    return out;
  }
  out.args = parsed;
  return out;
}

namespace {

std::atomic<bool> g_quit_asked{false};

// The bridge thread is detached and ends with the process: its descriptor must not outlive it.
void remove_descriptor() { ::unlink(mcp_bridge::descriptor_path().c_str()); }

// SIGTERM and SIGINT are blocked before any other thread starts (so every thread inherits the
// mask) and taken by one thread of their own, which asks the main thread to end in order.
bool start_signal_watch() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
  try {
    std::thread([set] {
      for (;;) {
        int sig = 0;
        if (::sigwait(&set, &sig) != 0) continue;
        // A second signal while the first is being honoured ends the process at once.
        if (g_quit_asked.exchange(true, std::memory_order_acq_rel)) {
          remove_descriptor();
          std::_Exit(128 + sig);
        }
      }
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return false;
  }
  return true;
}

// Headless, a pipe, socket or terminal on standard input ends the studio when it closes; any
// other input (/dev/null, a file, none) leaves it serving until a signal.
void park_headless() {
  struct stat st{};
  const bool watch = ::fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || ::isatty(0) == 1);
  char buf[4096];
  while (!studio_quit_asked()) {
    if (!watch) {
      ::usleep(100000);
      continue;
    }
    pollfd fd{0, POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    const ssize_t n = ::read(0, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

}  // namespace

bool studio_quit_asked() { return g_quit_asked.load(std::memory_order_acquire); }

std::string studio_instance_id(std::int64_t pid) { return fmt::format("midi_{}", pid); }

void seed_demo(const DocumentSetHandle& set) {
  std::lock_guard set_lock(set->mutex);
  if (set->focused >= set->entries.size()) return;
  const SongHandle song = set->entries[set->focused].song;
  std::lock_guard song_lock(song->mutex);
  midi::Song& s = song->song;
  s.bpm = 120.0;
  if (!s.tracks.empty()) {
    const std::uint64_t ppq = s.ppq;
    constexpr std::array<std::uint8_t, 8> kScale = {60, 62, 64, 65, 67, 69, 71, 72};
    std::vector<midi::Note>& notes = s.tracks.front().notes;
    for (std::size_t k = 0; k < kScale.size(); ++k) notes.push_back({k * ppq, ppq * 9 / 10, kScale[k], 100});
    notes.push_back({0, 8 * ppq, 48, 78});
  }
  song->changed();
}

std::vector<std::uint8_t> studio_icon() {
  constexpr int kSide = static_cast<int>(kIconSide);
  std::vector<std::uint8_t> rgba(kIconSide * kIconSide * 4, 0);
  auto put = [&](int x, int y, std::array<std::uint8_t, 4> c) {
    const std::size_t i = (static_cast<std::size_t>(y) * kIconSide + static_cast<std::size_t>(x)) * 4;
    if (rgba[i + 3] == 0) return;  // only inside the rounded square
    std::copy(c.begin(), c.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // A rounded square filling the canvas: the rectangle [r, 256 − r]² grown by the radius r.
  constexpr double r = 46.08, lo = 46.08, hi = 209.92;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const double dx = x - std::clamp<double>(x, lo, hi);
      const double dy = y - std::clamp<double>(y, lo, hi);
      if (std::sqrt(dx * dx + dy * dy) <= r) {
        const std::size_t i = (static_cast<std::size_t>(y) * kIconSide + static_cast<std::size_t>(x)) * 4;
        rgba[i] = 22, rgba[i + 1] = 24, rgba[i + 2] = 27, rgba[i + 3] = 255;
      }
    }
  }
  // Twelve keys down the left edge, 21 rows each, white and black as on a keyboard.
  constexpr std::array<std::uint8_t, 12> kKeyGrey = {212, 40, 212, 40, 212, 212, 40, 212, 40, 212, 40, 212};
  for (int k = 0; k < 12; ++k) {
    const std::uint8_t g = kKeyGrey[static_cast<std::size_t>(k)];
    for (int y = 21 * k; y <= 21 * k + 20; ++y) {
      for (int x = 8; x <= 45; ++x) put(x, y, {g, g, g, 255});
    }
  }
  for (int x : {102, 153, 204}) {
    for (int y = 0; y < kSide; ++y) put(x, y, {36, 40, 44, 255});
  }
  struct Bar {
    int x0, x1, y0;
    std::array<std::uint8_t, 4> colour;
  };
  constexpr std::array<std::uint8_t, 4> kGreen = {111, 201, 141, 255}, kBlue = {79, 195, 247, 255};
  for (const Bar& b : {Bar{66, 121, 179, kGreen}, Bar{107, 173, 133, kBlue}, Bar{143, 198, 92, kGreen},
                       Bar{179, 239, 51, kBlue}}) {
    for (int y = b.y0; y <= b.y0 + 22; ++y) {
      for (int x = b.x0; x <= b.x1; ++x) put(x, y, b.colour);
    }
  }
  return rgba;
}

int studio_main(const std::vector<std::string>& args) {
  const ParsedArgs parsed = parse_studio_args(args);
  if (!parsed.args) {
    std::fputs(parsed.out.c_str(), stdout);
    std::fputs(parsed.err.c_str(), stderr);
    std::fflush(stdout);
    std::fflush(stderr);
    return parsed.status;
  }
  const Args& a = *parsed.args;
  // Exports and drag-outs killed before their rename leave temporary files in the studio's folder.
  (void)platform::remove_stale_temps(platform::temp_folder() + "/kivel-studio", "mid.tmp");
  const std::string id = studio_instance_id(platform::process_id());
  const DocumentSetHandle set = DocumentSet::create(id);
  if (a.demo) seed_demo(set);

  std::fprintf(stderr, "kivel-midi-studio [%s] serving MCP at %s\n", id.c_str(), mcp_bridge::descriptor_path().c_str());
  std::fflush(stderr);
  if (!start_signal_watch()) std::fprintf(stderr, "kivel-midi-studio: signals are not watched\n");
  try {
    std::thread([set] {
      mcp_bridge::ServerSettings settings;
      settings.thread_name = "kivel-mcp-serve";
      const StudioHandler handler(set);
      const std::string failure = mcp_bridge::serve_on_this_thread(handler.request_handler(), settings);
      std::fprintf(stderr, "kivel-midi-studio: %s\n", failure.c_str());
    }).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "kivel-midi-studio: spawn MCP server thread: %s\n", e.what());
    return 1;
  }

  if (a.headless) {
    std::fprintf(stderr, "kivel-midi-studio: headless (MCP only, no window)\n");
    std::fflush(stderr);
    park_headless();
    remove_descriptor();
    return 0;
  }
  const auto shown = run_studio_window(set);
  remove_descriptor();
  if (!shown) {
    std::fprintf(stderr, "kivel-midi-studio: window error: %s\n", shown.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace kivel::midi_studio
