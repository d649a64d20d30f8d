#include "kivel/clap/parent_window.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kivel::clap {

std::unique_ptr<TestParentWindow> TestParentWindow::open(std::uint32_t width, std::uint32_t height, int x, int y) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return nullptr;
    std::unique_ptr<TestParentWindow> p(new TestParentWindow());
    p->display_ = d;
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;  // placed where asked, with no window manager in between
    p->window_ = XCreateWindow(d, DefaultRootWindow(d), x, y, width, height, 0, CopyFromParent, InputOutput,
                               CopyFromParent, CWOverrideRedirect, &attrs);
    XMapWindow(d, p->window_);
    XSync(d, False);
    return p;
}

TestParentWindow::~TestParentWindow() {
    auto* d = static_cast<Display*>(display_);
    if (d == nullptr) return;
    XDestroyWindow(d, window_);
    XCloseDisplay(d);
}

std::vector<ChildGeometry> TestParentWindow::children() const {
    auto* d = static_cast<Display*>(display_);
    XSync(d, False);
    Window root = 0, parent = 0;
    Window* kids = nullptr;
    unsigned int count = 0;
    std::vector<ChildGeometry> out;
    if (XQueryTree(d, window_, &root, &parent, &kids, &count) == 0) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(d, kids[i], &a) == 0) continue;
        out.push_back({kids[i], a.x, a.y, static_cast<std::uint32_t>(a.width), static_cast<std::uint32_t>(a.height)});
    }
    if (kids) XFree(kids);
    return out;
}

void TestParentWindow::raise() const {
    auto* d = static_cast<Display*>(display_);
    XRaiseWindow(d, window_);
    XSync(d, False);
}

std::optional<std::uint32_t> TestParentWindow::pixel(unsigned long w, int x, int y) const {
    auto* d = static_cast<Display*>(display_);
    XSync(d, False);
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return std::nullopt;
    const auto p = static_cast<std::uint32_t>(XGetPixel(image, 0, 0) & 0xFFFFFF);
    XDestroyImage(image);
    return p;
}

}  // namespace kivel::clap
