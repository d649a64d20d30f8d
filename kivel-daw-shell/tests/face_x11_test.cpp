// The synth's face end to end: the plug-in in process through the test host, its faceplate host
// drawn in a real window under the suite's X server, and XTest input found through the item
// record. Xlib's macros come last.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kivel/clap/parent_window.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/gui/items.hpp"
#include "kivel/gui/x11_window.hpp"
#include "kivel/test_support/skip.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

using kivel::gui::ItemRecord;

const kivel::clap::ClapPluginEntry kEntry{
    kivel::clap::kClapVersion,
    [](const char* path) { return kivel::clap::detail::entry_init(path, &kivel::daw_shell::synth_plugin_definitions); },
    [] { kivel::clap::detail::entry_deinit(); },
    [](const char* id) { return kivel::clap::detail::entry_get_factory(id); }};

// The face of one instance in a window of its own, frame by frame, with XTest input.
struct FaceWindow {
    std::unique_ptr<kivel::clap::TestParentWindow> parent;
    std::unique_ptr<kivel::gui::X11Window> window;
    Display* display = nullptr;
    kivel::faceplate::FaceplateViewState state;
    kivel::faceplate::ViewServices services = kivel::faceplate::default_view_services();

    explicit FaceWindow(std::shared_ptr<kivel::design::FaceplateHost> host) : state(std::move(host)) {
        services.show_face = kivel::faceplate::face::show_face;
    }
    bool open() {
        // Away from the corner the other editor tests use.
        parent = kivel::clap::TestParentWindow::open(1300, 650, 600, 400);
        if (!parent) return false;
        display = static_cast<Display*>(parent->display());
        auto w = kivel::gui::X11Window::open(parent->id(), {kivel::faceplate::kEditorWidth, kivel::faceplate::kEditorHeight},
                                             kivel::faceplate::kEditorTitle);
        if (!w) return false;
        window = std::move(*w);
        window->show();
        return true;
    }
    const std::vector<ItemRecord>& items() { return window->context().items(); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(window->frame([&] { kivel::faceplate::faceplate_frame(window->context(), state, services); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Frames until `done` holds, at most `limit` of them.
    template <class F>
    bool frames_until(F done, int limit = 60) {
        for (int i = 0; i < limit; ++i) {
            frames(1);
            if (done()) return true;
        }
        return false;
    }
    void move(kivel::gui::Vec2 p) {
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(display, window->id(), DefaultRootWindow(display), static_cast<int>(p.x),
                              static_cast<int>(p.y), &rx, &ry, &child);
        XTestFakeMotionEvent(display, -1, rx, ry, 0);
        XFlush(display);
        frames(2);
    }
    void button(bool down) {
        XTestFakeButtonEvent(display, 1, down ? True : False, 0);
        XFlush(display);
        frames(2);
    }
    void click(kivel::gui::Vec2 p) {
        parent->raise();
        move(p);
        button(true);
        button(false);
        frames(1);
    }
    const ItemRecord* find(std::string_view label, std::optional<kivel::gui::Role> role = std::nullopt) {
        return kivel::gui::find_item(items(), label, role);
    }
    std::string dump() {
        std::string out;
        for (const auto& item : items()) out += item.label + "\n";
        return out;
    }
};

bool inside(const kivel::gui::Rect& outer, const kivel::gui::Rect& r) {
    return r.min.x >= outer.min.x && r.min.y >= outer.min.y && r.max.x <= outer.max.x && r.max.y <= outer.max.y;
}

TEST(DawShellFace, RailPortamentoAndMapBoxThroughXTest) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    auto host = kivel::clap::TestHost::open_entry(&kEntry, "in-process");
    ASSERT_TRUE(host);
    auto created = (*host)->create(kivel::daw_shell::kPluginId);
    ASSERT_TRUE(created);
    kivel::clap::TestInstance& inst = **created;
    ASSERT_TRUE(inst.activate(48000.0, 1, 512));
    auto& plugin = dynamic_cast<kivel::daw_shell::SynthPlugin&>(kivel::clap::Wrapper::from(inst.clap())->plugin());
    ASSERT_TRUE(kivel::daw_shell_state::snapshot_session(*plugin.handles().live).synth.has_value());
    const auto glide = [&] {
        return kivel::daw_shell_state::snapshot_session(*plugin.handles().live).synth.value_or(kivel::spec::SynthConfig{}).glide_s;
    };
    {
        FaceWindow f(kivel::daw_shell::make_faceplate_host(plugin.faceplate_handles(), plugin.editor_host_context()));
        ASSERT_TRUE(f.open());
        f.frames(3);

        // The rail: a row of another module than the rack's shows that module's rack next frame.
        const auto shelf = std::find_if(f.items().begin(), f.items().end(),
                                        [](const ItemRecord& i) { return i.label.starts_with("shelf:"); });
        ASSERT_NE(shelf, f.items().end()) << f.dump();
        const std::string shown = shelf->label;
        EXPECT_EQ(shown, "shelf:Oscillator");
        const ItemRecord* row = f.find("Amp", kivel::gui::Role::button);
        ASSERT_NE(row, nullptr) << f.dump();
        f.click(row->rect.center());
        EXPECT_TRUE(f.frames_until([&] { return f.find("shelf:Amp") != nullptr; }, 10)) << f.dump();
        EXPECT_EQ(f.find("shelf:Oscillator"), nullptr);

        // PORTAMENTO on the global page: a drag changes nothing until its release, which moves the
        // session's glide.
        const ItemRecord* tab = f.find("GLOBAL", kivel::gui::Role::button);
        ASSERT_NE(tab, nullptr);
        f.click(tab->rect.center());
        ASSERT_TRUE(f.frames_until([&] { return f.find("region:global") != nullptr; }, 10)) << f.dump();
        // Voicing leads the page, and PORTAMENTO is its one dial.
        const kivel::gui::Rect page = f.find("region:global")->rect;
        std::optional<kivel::gui::Vec2> dial;
        float top = 1e9f;
        for (const auto& item : f.items()) {
            if (item.label == "dial" && item.role == kivel::gui::Role::slider && inside(page, item.rect) &&
                item.rect.min.y < top) {
                top = item.rect.min.y;
                dial = item.rect.center();
            }
        }
        ASSERT_TRUE(dial) << f.dump();
        const double before = glide();
        f.parent->raise();
        f.move(*dial);
        f.button(true);
        for (int i = 1; i <= 4; ++i) f.move({dial->x, dial->y - 10.0f * static_cast<float>(i)});
        EXPECT_EQ(glide(), before);  // nothing while the drag lasts
        f.button(false);
        EXPECT_TRUE(f.frames_until([&] { return glide() != before; }, 30));
        // Up to 40 points of the dial's 200, +1250 ms (the pointer's first step may go to the press).
        EXPECT_GT(glide(), before + 0.5);
        EXPECT_LE(glide(), before + 1.25 + 1e-6);

        // The routing map: a box opens its detail, the cross closes it.
        tab = f.find("ROUTING", kivel::gui::Role::button);
        ASSERT_NE(tab, nullptr);
        f.click(tab->rect.center());
        ASSERT_TRUE(f.frames_until([&] { return f.find("region:routing") != nullptr; }, 10)) << f.dump();
        EXPECT_EQ(f.find("region:routing-detail"), nullptr);
        const ItemRecord* box = f.find("Oscillator");
        ASSERT_NE(box, nullptr) << f.dump();
        f.click(box->rect.center());
        EXPECT_TRUE(f.frames_until([&] { return f.find("region:routing-detail") != nullptr; }, 10)) << f.dump();
        const ItemRecord* cross = f.find("Close", kivel::gui::Role::button);
        ASSERT_NE(cross, nullptr) << f.dump();
        f.click(cross->rect.center());
        EXPECT_TRUE(f.frames_until([&] { return f.find("region:routing-detail") == nullptr; }, 10)) << f.dump();
    }
    inst.destroy();
}

}  // namespace
