// Times the frames a window shows, from the X server's side: every picture put on the window
// damages it. Usage: count_frames <window id> <frames>. Prints "ready" once it watches, then,
// after that many frames, the milliseconds from the first to the last of them. Exits 2 when the
// frames do not come within a minute.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) return 1;
  const auto window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
  const long wanted = std::strtol(argv[2], nullptr, 10);
  // Non-empty reports, the damage taken back after each: one report for each picture put.
  const Damage damage = XDamageCreate(d, window, XDamageReportNonEmpty);
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::minutes(1);
  Clock::time_point first;
  long seen = 0;
  while (seen < wanted) {
    if (XPending(d) == 0) {
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      if (Clock::now() >= give_up) return 2;
      (void)poll(&p, 1, 100);
      continue;
    }
    XEvent e;
    XNextEvent(d, &e);
    if (e.type != event_base + XDamageNotify) continue;
    XDamageSubtract(d, damage, None, None);
    XFlush(d);
    if (seen++ == 0) first = Clock::now();
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - first).count();
  std::printf("%lld\n", static_cast<long long>(ms));
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return 0;
}
