#pragma once
// A real editor window under the suite's X server for the controls' tests: the DAW's parent
// window, the editor's child window running faceplate frames, and XTest clicks on it. Include it
// after every other header (Xlib's macros).

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "kivel/clap/parent_window.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/gui/x11_window.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kivel::faceplate::test {

struct X11Editor {
    std::unique_ptr<clap::TestParentWindow> parent;
    std::unique_ptr<gui::X11Window> window;
    Display* display = nullptr;

    // Away from the corner other tests' windows use. False when no window could be opened.
    bool open() {
        parent = clap::TestParentWindow::open(1300, 650, 700, 420);
        if (!parent) return false;
        display = static_cast<Display*>(parent->display());
        auto w = gui::X11Window::open(parent->id(), {kEditorWidth, kEditorHeight}, kEditorTitle);
        if (!w) return false;
        window = std::move(*w);
        window->show();
        return true;
    }
    void frames(FaceplateViewState& state, const ViewServices& services, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(window->frame([&] { faceplate_frame(window->context(), state, services); }).has_value());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The pointer to `p` (the window's pixels), a hover frame, then a press and a release with
    // frames between, so the click lands on what the pointer is over.
    void click(gui::Vec2 p, FaceplateViewState& state, const ViewServices& services) {
        parent->raise();
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(display, window->id(), DefaultRootWindow(display), static_cast<int>(p.x),
                              static_cast<int>(p.y), &rx, &ry, &child);
        XTestFakeMotionEvent(display, -1, rx, ry, 0);
        XFlush(display);
        frames(state, services, 2);
        XTestFakeButtonEvent(display, 1, True, 0);
        XFlush(display);
        frames(state, services, 2);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        frames(state, services, 3);
    }
};

}  // namespace kivel::faceplate::test
