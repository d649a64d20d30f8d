/*
 * Creates and runs one fixed-size X11 window on its own display connection. open sets the title,
 * class, process id, close protocol and size limits before it maps the window, and resize moves
 * the limits along with the size. The owner has to call close_asked regularly, as that is where
 * queued events are read; a close request is only reported, and the window stays until the
 * HostWindow is destroyed.
 */
#include "host_window.hpp"

#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

namespace kivel::clap_host::detail {

namespace {

// Equal minimum and maximum hints tell the window manager that the user can't resize the window.
// Without memory for the hints the window simply stays without them.
void fix_size(Display* display, Window window, std::uint32_t width, std::uint32_t height) {
  XSizeHints* hints = XAllocSizeHints();
  if (!hints) return;
  hints->flags = PMinSize | PMaxSize;
  hints->min_width = hints->max_width = static_cast<int>(width);
  hints->min_height = hints->max_height = static_cast<int>(height);
  XSetWMNormalHints(display, window, hints);
  XFree(hints);
}

}  // namespace

// X refuses a window with a zero side, so 0 becomes 1; 10000 becomes 8192.
std::uint32_t window_side(std::uint32_t side) noexcept { return std::clamp<std::uint32_t>(side, 1, 8192); }

std::expected<std::unique_ptr<HostWindow>, std::string> HostWindow::open(std::string_view title, std::uint32_t width,
                                                                          std::uint32_t height) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected("no X display");
  std::unique_ptr<HostWindow> w(new HostWindow());
  // Stored at once, so that the destructor closes the connection if a later step throws.
  w->display_ = display;
  width = window_side(width);
  height = window_side(height);
  const int screen = DefaultScreen(display);
  w->window_ = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, width, height, 0,
                                   BlackPixel(display, screen), BlackPixel(display, screen));
  const std::string name(title);
  XStoreName(display, w->window_, name.c_str());
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  XChangeProperty(display, w->window_, net_name, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(name.data()), static_cast<int>(name.size()));
  XClassHint* klass = XAllocClassHint();
  if (klass) {
    char res[] = "kivel-midi-studio";
    klass->res_name = res;
    klass->res_class = res;
    XSetClassHint(display, w->window_, klass);
    XFree(klass);
  }
  // The window is this program's, as its main window is: its process id with the machine it runs
  // on (EWMH), so that a window manager, or a tool looking for the program's windows, can tell.
  const long pid = static_cast<long>(::getpid());
  // Xlib reads format 32 data as an array of long, even where long has 64 bits, hence the type of
  // pid.
  XChangeProperty(display, w->window_, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  char machine[256] = {};
  if (::gethostname(machine, sizeof machine - 1) == 0) {
    char* names[] = {machine};
    XTextProperty text{};
    if (XStringListToTextProperty(names, 1, &text) != 0) {
      XSetWMClientMachine(display, w->window_, &text);
      XFree(text.value);
    }
  }
  // Without this protocol, a window manager's close would typically cut the connection instead of
  // sending a message.
  Atom del = XInternAtom(display, "WM_DELETE_WINDOW", False);
  XSetWMProtocols(display, w->window_, &del, 1);
  w->delete_atom_ = del;
  fix_size(display, w->window_, width, height);
  XSelectInput(display, w->window_, StructureNotifyMask);
  XMapWindow(display, w->window_);
  // The plug-in reaches the window through a connection of its own: it must exist on the server
  // before the plug-in hears its id.
  XSync(display, False);
  return w;
}

HostWindow::~HostWindow() {
  if (!display_) return;
  if (window_) XDestroyWindow(display_, window_);
  XCloseDisplay(display_);
}

void HostWindow::resize(std::uint32_t width, std::uint32_t height) {
  width = window_side(width);
  height = window_side(height);
  // The limits change first, or the window manager could hold the new size to the old ones.
  fix_size(display_, window_, width, height);
  XResizeWindow(display_, window_, width, height);
  XSync(display_, False);
}

bool HostWindow::close_asked() {
  bool asked = false;
  // XNextEvent blocks on an empty queue, so XPending is asked before each read. Other events are
  // dropped.
  while (XPending(display_) > 0) {
    XEvent e;
    XNextEvent(display_, &e);
    if (e.type == ClientMessage && static_cast<unsigned long>(e.xclient.data.l[0]) == delete_atom_) asked = true;
  }
  return asked;
}

}  // namespace kivel::clap_host::detail
