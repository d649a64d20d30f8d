// The editor's window under a real X server (the suite's Xvfb): embedding, pixels, XTest input,
// the clipboard and the frame guard.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "golden_frames.hpp"
#include "kivel/clap/parent_window.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/gui/x11_window.hpp"
#include "kivel/platform/spawn.hpp"
#include "kivel/test_support/golden.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/widgets/knob.hpp"

// Xlib's macros (Bool, Status, None …) come after every header of ours.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

namespace kivel::faceplate {
namespace {

// The DAW's window, and the test's own connection for XTest and reading pixels back.
struct Parent {
    // Away from the corner where other tests' windows open.
    std::unique_ptr<clap::TestParentWindow> host = clap::TestParentWindow::open(1300, 650, 560, 380);
    Display* display = host ? static_cast<Display*>(host->display()) : nullptr;
    Window window = host ? host->id() : 0;
    unsigned long pixel(Window w, int x, int y) const { return host->pixel(w, x, y).value_or(0xFFFFFFFFu); }
};

void expect_near_rgb(unsigned long got, unsigned long want) {
    for (int shift : {16, 8, 0}) {
        const int g = static_cast<int>((got >> shift) & 0xFF);
        const int w = static_cast<int>((want >> shift) & 0xFF);
        EXPECT_NEAR(g, w, 2) << std::hex << got << " vs " << want;
    }
}

struct FakeHost final : design::FaceplateHost {
    std::optional<spec::VisualSpec> visual;
    std::string name = "X11 test";
    int snapshots = 0;
    design::FaceSnapshot snapshot() override {
        ++snapshots;
        design::FaceSnapshot s;
        s.spec_name = name;
        s.visual = visual;
        return s;
    }
    void dispatch(design::FaceAction) override {}
    void sync_host_params() override {}
};

class X11Editor : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
        ASSERT_NE(parent.display, nullptr);
    }
    std::unique_ptr<gui::X11Window> open() {
        auto w = gui::X11Window::open(parent.window, {kEditorWidth, kEditorHeight}, kEditorTitle);
        EXPECT_TRUE(w.has_value()) << (w ? "" : std::string(gui::window_open_error_text(w.error())));
        if (!w) return nullptr;
        apply_faceplate_style((*w)->context(), widgets::WidgetPalette::defaults());
        (*w)->show();
        return std::move(*w);
    }
    void frames(gui::X11Window& w, FaceplateViewState& state, const ViewServices& services, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(w.frame([&] { faceplate_frame(w.context(), state, services); }).has_value());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    Parent parent;
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    ViewServices services = default_view_services();
};

std::string run(std::vector<std::string> argv) {
    auto child = platform::ChildProcess::spawn(argv);
    if (!child) return "";
    auto status = child->wait();
    return status && status->success() ? child->output() : "";
}

TEST_F(X11Editor, AChildAtTheOriginWithXEmbedInfoPanelAndThemeColours) {
    auto w = open();
    ASSERT_TRUE(w);
    FaceplateViewState state(host);
    frames(*w, state, services, 4);
    // The server sees our child where and how large it should be.
    const std::string id = std::to_string(w->id());
    const std::string info = run({"xwininfo", "-id", id});
    EXPECT_NE(info.find("Relative upper-left X:  0"), std::string::npos) << info;
    EXPECT_NE(info.find("Relative upper-left Y:  0"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: " + std::to_string(w->width())), std::string::npos) << info;
    EXPECT_NE(info.find("Height: " + std::to_string(w->height())), std::string::npos) << info;
    const std::string children = run({"xwininfo", "-children", "-id", std::to_string(parent.window)});
    char hex[32];
    std::snprintf(hex, sizeof hex, "0x%lx", w->id());
    EXPECT_NE(children.find(hex), std::string::npos) << children;
    const std::string xembed = run({"xprop", "-id", id, "_XEMBED_INFO"});
    EXPECT_NE(xembed.find("0x0, 0x1"), std::string::npos) << xembed;
    EXPECT_EQ(w->width(), static_cast<std::uint32_t>(std::lround(1200 * w->scale())));

    // Other tests' windows on the shared server may cover ours for a while: raise and redraw.
    const auto settled = [&](unsigned long want) {
        unsigned long got = 0;
        for (int i = 0; i < 40; ++i) {
            parent.host->raise();
            frames(*w, state, services, 1);
            got = parent.pixel(w->id(), 4, 4);
            bool near = true;
            for (int shift : {16, 8, 0}) {
                near = near && std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) <= 2;
            }
            if (near) break;
        }
        return got;
    };
    expect_near_rgb(settled(0xE9E6E0), 0xE9E6E0);
    host->visual = spec::VisualSpec::with_title("t");
    host->visual->theme.background_hex = "#203040";
    // The frame that takes the new snapshot restyles; the next one paints its panel with it.
    frames(*w, state, services, 1);
    parent.host->raise();
    expect_near_rgb(parent.pixel(w->id(), 4, 4), 0xE9E6E0);
    frames(*w, state, services, 1);
    expect_near_rgb(settled(0x203040), 0x203040);
}

// xwd and ImageMagick read the real window as the offscreen renderer drew the same frame.
TEST_F(X11Editor, AnXwdScreenshotMatchesTheOffscreenGolden) {
    auto w = open();
    ASSERT_TRUE(w);
    GoldenEditor editor;
    ASSERT_EQ(w->scale(), 1.0f);  // the suite's server sets no Xft.dpi
    ::testing::AssertionResult matched = ::testing::AssertionFailure() << "no grab";
    // Other tests' windows on the shared server may cover ours for a while: raise, redraw, grab.
    for (int i = 0; i < 20 && !matched; ++i) {
        parent.host->raise();
        frames(*w, editor.state, editor.services, 2);
        XSync(parent.display, False);
        auto grabbed = test_support::grab_x11_window(w->id());
        ASSERT_TRUE(grabbed.has_value()) << grabbed.error();
        ASSERT_EQ(grabbed->width, w->width());
        matched = test_support::compare_with_golden(
            test_support::crop(*grabbed, 0, 0, kGoldenCornerW, kGoldenCornerH),
            {std::filesystem::path(KIVEL_GOLDEN_DIR) / (std::string(kStandInGolden) + ".png"), KIVEL_GOLDEN_OUT},
            {}, false);
    }
    EXPECT_TRUE(matched);
}

// Moves the pointer to (x, y) of `w` and sends a press and a release in one batch.
void xtest_click(Display* d, Window w, int x, int y) {
    XRaiseWindow(d, w);
    Window child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    XTestFakeButtonEvent(d, 1, True, 0);
    XTestFakeButtonEvent(d, 1, False, 0);
    XFlush(d);
}

TEST_F(X11Editor, OneBatchedClickIsOneClickAndADragTurnsADialAsFarAsThePointer) {
    auto w = open();
    ASSERT_TRUE(w);
    int clicks = 0;
    float position = 0.25f;
    gui::Rect button, dial;
    services.show_face = [&](gui::GuiContext& ctx, const design::FaceSnapshot&, float, const FaceplateViewState&) {
        if (ImGui::Button("Press", {120, 40})) ++clicks;
        button = {gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())};
        dial = widgets::paint_knob(widgets::KnobDial::make(position), ctx, gui::WidgetId::named("dial")).rect;
        return std::vector<ViewAction>{};
    };
    FaceplateViewState state(host);
    frames(*w, state, services, 3);
    parent.host->raise();
    xtest_click(parent.display, w->id(), static_cast<int>(button.center().x), static_cast<int>(button.center().y));
    // Frames until the click has come through the server, then a few more to see it counted once.
    for (int i = 0; i < 3000 && clicks == 0; ++i) frames(*w, state, services, 1);
    frames(*w, state, services, 4);
    EXPECT_EQ(clicks, 1);

    parent.host->raise();
    Window child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(parent.display, w->id(), DefaultRootWindow(parent.display), static_cast<int>(dial.center().x),
                          static_cast<int>(dial.center().y), &rx, &ry, &child);
    XTestFakeMotionEvent(parent.display, -1, rx, ry, 0);
    XTestFakeButtonEvent(parent.display, 1, True, 0);
    XFlush(parent.display);
    frames(*w, state, services, 2);
    for (int i = 1; i <= 100; ++i) {
        XTestFakeMotionEvent(parent.display, -1, rx, ry - i, 0);
        XFlush(parent.display);
        if (i % 10 == 0) frames(*w, state, services, 1);
    }
    XTestFakeButtonEvent(parent.display, 1, False, 0);
    XFlush(parent.display);
    for (int i = 0; i < 3000 && std::abs(position - 0.75f) > 0.005f; ++i) frames(*w, state, services, 1);
    frames(*w, state, services, 3);
    // 200 points turn the dial through its whole range: 100 up from a quarter is three quarters.
    EXPECT_NEAR(position, 0.75f, 0.005f);
}

TEST_F(X11Editor, ACopyReachesXclipAndTwoWindowsKeepApart) {
    auto a = open();
    auto b = open();
    ASSERT_TRUE(a && b);
    bool copy = true;
    services.show_face = [&](gui::GuiContext&, const design::FaceSnapshot&, float, const FaceplateViewState&) {
        if (copy) ImGui::SetClipboardText("kivel-instance-7");
        copy = false;
        return std::vector<ViewAction>{};
    };
    FaceplateViewState sa(host), sb(host);
    frames(*a, sa, services, 2);
    ViewServices other = default_view_services();
    frames(*b, sb, other, 2);
    EXPECT_NE(&a->context(), &b->context());
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);  // no context of ours left current
    EXPECT_EQ(a->offered_clipboard(), "kivel-instance-7");
    EXPECT_TRUE(b->offered_clipboard().empty());

    auto xclip = platform::ChildProcess::spawn({"xclip", "-o", "-selection", "clipboard"});
    ASSERT_TRUE(xclip.has_value());
    std::optional<platform::ExitStatus> done;
    for (int i = 0; i < 3000 && !done; ++i) {
        a->pump_events();  // the request comes to our window
        auto polled = xclip->poll();
        ASSERT_TRUE(polled.has_value());
        done = *polled;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(done && done->success());
    EXPECT_EQ(xclip->output(), "kivel-instance-7");
}

TEST_F(X11Editor, AThrowingFaceLeavesOneErrorLine) {
    auto w = open();
    ASSERT_TRUE(w);
    gui::X11Window* raw = w.get();
    int calls = 0;
    services.show_face = [&](gui::GuiContext&, const design::FaceSnapshot&, float,
                             const FaceplateViewState&) -> std::vector<ViewAction> {
        ++calls;
        throw std::runtime_error("face exploded");
    };
    auto window = make_faceplate_window(std::move(w), FaceplateViewState(host), services, 9);
    window->on_timer(8);  // not our timer
    EXPECT_EQ(calls, 0);
    for (int i = 0; i < 3; ++i) window->on_timer(9);
    EXPECT_EQ(calls, 1);  // later frames show the error line, not the face
    const gui::ItemRecord* line = nullptr;
    for (const auto& item : raw->context().items()) {
        if (item.label.find("face exploded") != std::string::npos) line = &item;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_TRUE(raw->context().shapes().empty());  // a live window records items, not shapes
    EXPECT_EQ(ImGui::GetCurrentContext(), nullptr);
}

// Timer ticks build a frame only for something new, and show it only when the picture changed.
TEST_F(X11Editor, IdleTicksBuildAndShowNothingAndOneChangeOneFrame) {
    auto w = open();
    ASSERT_TRUE(w);
    gui::X11Window* raw = w.get();
    auto window = make_faceplate_window(std::move(w), FaceplateViewState(host), services, 9);
    const auto ticks = [&](int n) {
        for (int i = 0; i < n; ++i) {
            window->on_timer(9);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    };
    // Once the server shows the window mapped, its expose is on the window's connection: the
    // ticks after that take it and draw, so the idle counts come after the first picture.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         std::chrono::steady_clock::now() < until;) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(parent.display, raw->id(), &attrs) != 0 && attrs.map_state == IsViewable) break;
        ticks(1);
    }
    ticks(10);
    // Frames built and new pictures shown: the window shows its picture again whenever another
    // test's window on the shared server uncovers it, which is not what is counted here.
    const auto counts = [&] {
        return std::pair{raw->context().frame_count(), raw->swap_count() - raw->reshow_count()};
    };
    const auto idle = counts();
    EXPECT_GE(idle.first, 1u);
    EXPECT_GE(idle.second, 1u);
    ticks(40);
    EXPECT_EQ(counts(), idle);
    EXPECT_GE(host->snapshots, 2);  // the plug-in is still looked at, at the live readings' rate

    // Uncovered by another client's window, the window shows its picture again, and builds no frame.
    // The cover stays off the pointer: a window mapped under it would be input.
    Window root_back = 0, child_back = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned int mask = 0;
    XQueryPointer(parent.display, DefaultRootWindow(parent.display), &root_back, &child_back, &px, &py, &wx, &wy, &mask);
    const int cover_x = px < 560 + 300 ? 560 + 400 : 560 + 40;
    const int cover_y = py < 380 + 200 ? 380 + 260 : 380 + 40;
    XSetWindowAttributes over{};
    over.override_redirect = True;
    const Window cover = XCreateWindow(parent.display, DefaultRootWindow(parent.display), cover_x, cover_y, 200, 120, 0,
                                       CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect, &over);
    XMapRaised(parent.display, cover);
    XSync(parent.display, False);
    XDestroyWindow(parent.display, cover);
    XSync(parent.display, False);
    const auto reshows = raw->reshow_count();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         raw->reshow_count() == reshows && std::chrono::steady_clock::now() < until;) {
        ticks(1);
    }
    EXPECT_GT(raw->reshow_count(), reshows);
    EXPECT_EQ(counts(), idle);

    host->name = "Renamed";
    ticks(20);
    EXPECT_EQ(counts(), std::pair(idle.first + 1, idle.second + 1));
    EXPECT_NE(gui::find_item(raw->context().items(), "Renamed"), nullptr);

    // Pointer motion over the window is input: a frame, though the stand-in face looks the same.
    parent.host->raise();
    // A raise may expose the window, which is shown again (a swap): let that pass first.
    XSync(parent.display, False);
    ticks(10);
    const auto before = counts();
    for (int step : {0, 10}) XTestFakeMotionEvent(parent.display, -1, 560 + 100 + step, 380 + 100 + step, 0);
    XFlush(parent.display);
    for (int i = 0; i < 50 && counts().first == before.first; ++i) ticks(1);
    EXPECT_GT(counts().first, before.first);
    EXPECT_EQ(counts().second, before.second);
}

// Frames that change a little repaint and show only the parts that changed; what the window then
// holds is, pixel for pixel, what a whole repaint of the last frame shows.
TEST_F(X11Editor, APartlyRepaintedWindowHoldsTheWholeRepaintsPixels) {
    auto w = open();
    ASSERT_TRUE(w);
    FaceplateViewState state(host);
    frames(*w, state, services, 3);
    for (const char* name : {"Renamed", "Renamed again", "R"}) {
        host->name = name;
        frames(*w, state, services, 2);
    }
    // Other tests' windows on the shared server may cover ours for a while: raise, show, grab.
    const auto grab = [&] {
        parent.host->raise();
        XSync(parent.display, False);
        frames(*w, state, services, 2);
        XSync(parent.display, False);
        return test_support::grab_x11_window(w->id());
    };
    bool same = false;
    std::size_t differing = 0;
    for (int i = 0; i < 10 && !same; ++i) {
        auto partly = grab();
        ASSERT_TRUE(partly.has_value()) << partly.error();
        w->damage();
        auto whole = grab();
        ASSERT_TRUE(whole.has_value()) << whole.error();
        ASSERT_EQ(partly->rgba.size(), whole->rgba.size());
        same = partly->rgba == whole->rgba;
        differing = 0;
        for (std::size_t p = 0; p < whole->rgba.size(); p += 4) {
            differing += std::memcmp(&partly->rgba[p], &whole->rgba[p], 4) != 0 ? 1 : 0;
        }
        // The next try starts from partial repaints again.
        host->name = i % 2 == 0 ? "Renamed" : "R";
        frames(*w, state, services, 2);
    }
    EXPECT_TRUE(same) << differing << " pixels differ";
}

// A quick tap: the press and the release reach the window between two frames.
TEST_F(X11Editor, AKeyTappedBetweenTwoFramesIsSeenDownForOneFrame) {
    auto w = open();
    ASSERT_TRUE(w);
    parent.host->raise();
    std::vector<bool> down;
    const auto frame = [&] {
        ASSERT_TRUE(w->frame([&] { down.push_back(ImGui::GetIO().KeysDown[ImGuiKey_Enter]); }).has_value());
    };
    frame();
    XSetInputFocus(parent.display, w->id(), RevertToParent, CurrentTime);
    const KeyCode enter = XKeysymToKeycode(parent.display, XK_Return);
    XTestFakeKeyEvent(parent.display, enter, True, 0);
    XTestFakeKeyEvent(parent.display, enter, False, 0);
    XSync(parent.display, False);
    for (int i = 0; i < 6000 && !w->input_pending(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        w->pump_events();
    }
    frame();
    EXPECT_TRUE(w->input_pending());  // the release's own frame is due
    frame();
    EXPECT_EQ(down, (std::vector<bool>{false, true, false}));
}

TEST(X11Scale, XftDpiOver96) {
    EXPECT_FLOAT_EQ(gui::scale_from_resources(""), 1.0f);
    EXPECT_FLOAT_EQ(gui::scale_from_resources("Xft.antialias:\t1\nXft.dpi:\t144\n"), 1.5f);
    EXPECT_FLOAT_EQ(gui::scale_from_resources("Xft.dpi:\t96"), 1.0f);
    EXPECT_FLOAT_EQ(gui::scale_from_resources("Xft.dpi: nonsense\n"), 1.0f);
    EXPECT_EQ(std::lround(1200 * gui::scale_from_resources("Xft.dpi:\t144")), 1800);
    EXPECT_EQ(std::lround(576 * gui::scale_from_resources("Xft.dpi:\t144")), 864);
}

TEST(X11Open, ABogusParentOrNoDisplayIsAValue) {
    if (std::getenv("DISPLAY") != nullptr) {
        auto bogus = gui::X11Window::open(0x7fffff0, {1200, 576}, "Kivel");
        ASSERT_FALSE(bogus.has_value());
        EXPECT_EQ(bogus.error(), gui::WindowOpenError::bad_parent);
    }
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    ::unsetenv("DISPLAY");
    auto none = gui::X11Window::open(1, {1200, 576}, "Kivel");
    if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), gui::WindowOpenError::no_display);
    EXPECT_NE(open_failure_line("x").rfind("[kivel-faceplate] ", 0), std::string::npos);
}

}  // namespace
}  // namespace kivel::faceplate
