#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <map>

#include "tests/in_process.hpp"

using namespace kivel::clap;
using namespace kivel::clap::testing;

namespace {

struct Gui : ::testing::Test {
  std::unique_ptr<TestHost> host = open_in_process();
  Gui() { editor_probe() = EditorProbe{}; }
  std::unique_ptr<TestInstance> make(const char* id = kEditorId, HostOptions options = {}) {
    auto inst = host->create(id, std::move(options));
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().message());
    if (!inst) return nullptr;
    // The framework's wake descriptor: the one the plug-in has the host watch from init on.
    const auto fds = (*inst)->host().fds();
    wake_fds[inst->get()] = fds.empty() ? -1 : fds.front().first;
    return std::move(*inst);
  }
  // Created and embedded in a parent window.
  std::unique_ptr<TestInstance> opened(HostOptions options = {}) {
    auto inst = make(kEditorId, std::move(options));
    inst->set_parent_window(0x2a00007);
    EXPECT_TRUE(inst->gui_create());
    EXPECT_TRUE(inst->gui_set_parent());
    return inst;
  }
  static const void* plugin_extension(TestInstance& inst, const char* id) {
    return inst.clap()->get_extension(inst.clap(), id);
  }
  // The timers the host holds for the window, apart from the framework's own idle timer.
  static std::vector<HostRecord::Timer> window_timers(TestInstance& inst) {
    auto timers = inst.host().timers();
    std::erase_if(timers, [](const HostRecord::Timer& t) { return t.period_ms == kIdleTimerMs; });
    return timers;
  }
  std::map<const TestInstance*, int> wake_fds;
  int wake_fd(TestInstance& inst) { return wake_fds[&inst]; }
  // The descriptors the host watches apart from the framework's own wake descriptor.
  std::vector<std::pair<int, ClapPosixFdFlags>> window_fds(TestInstance& inst) {
    auto fds = inst.host().fds();
    std::erase_if(fds, [&](const auto& f) { return f.first == wake_fd(inst); });
    return fds;
  }
  void TearDown() override { host->unload(); }
};

}  // namespace

// Timer-support and posix-fd-support every plug-in has, for the framework's idle timer and wake
// descriptor.
TEST_F(Gui, APlugInWithoutAnEditorOffersNoGui) {
  auto sine = make(kSineId);
  EXPECT_FALSE(sine->has_gui());
  EXPECT_NE(plugin_extension(*sine, kClapExtTimerSupport), nullptr);
  EXPECT_NE(plugin_extension(*sine, kClapExtPosixFdSupport), nullptr);

  auto inst = make();
  EXPECT_TRUE(inst->has_gui());
  EXPECT_NE(plugin_extension(*inst, kClapExtTimerSupport), nullptr);
  EXPECT_NE(plugin_extension(*inst, kClapExtPosixFdSupport), nullptr);
}

TEST_F(Gui, OnlyAnEmbeddedX11WindowIsOffered) {
  auto inst = make();
  struct Case {
    const char* api;
    bool floating;
    bool supported;
  };
  for (const Case& c : {Case{kClapWindowApiX11, false, true}, Case{kClapWindowApiX11, true, false},
                        Case{kClapWindowApiWayland, false, false}, Case{kClapWindowApiWin32, false, false},
                        Case{kClapWindowApiCocoa, false, false}, Case{nullptr, false, false}}) {
    const std::string name = c.api ? c.api : "null";
    EXPECT_EQ(inst->gui_is_api_supported(c.api, c.floating), c.supported) << name << c.floating;
    if (!c.supported) {
      EXPECT_FALSE(inst->gui_create(c.api, c.floating)) << name << c.floating;
    }
  }
  EXPECT_EQ(inst->gui_preferred_api(), (std::pair<std::string, bool>{"x11", false}));

  EXPECT_TRUE(inst->gui_create());
  EXPECT_FALSE(inst->gui_create());  // one at a time
  inst->gui_destroy();
  EXPECT_TRUE(inst->gui_create());
  // Embedded: no floating window to stack over or title.
  EXPECT_FALSE(inst->gui_set_transient());
  inst->gui_suggest_title("Track 1");
}

TEST_F(Gui, TheSizeIsFixedInPhysicalPixelsAtTheSystemScale) {
  auto inst = make();
  ASSERT_TRUE(inst->gui_create());
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    double scale;
    EditorSize size;
  };
  for (const Case& c : {Case{1.0, {1200, 576}}, Case{1.5, {1800, 864}}, Case{1.25, {1500, 720}},
                        Case{2.0, {2400, 1152}}, Case{0.0, {1200, 576}}, Case{-2.0, {1200, 576}},
                        Case{std::nan(""), {1200, 576}}, Case{1e12, {kMax, kMax}}}) {
    editor_probe().scale = c.scale;
    EXPECT_EQ(inst->gui_size(), c.size) << c.scale;
  }
  editor_probe().scale = 1.5;
  // The host's factor is taken and changes nothing: the window follows the system's DPI.
  EXPECT_TRUE(inst->gui_set_scale(2.0));
  EXPECT_EQ(inst->gui_size(), (EditorSize{1800, 864}));

  EXPECT_FALSE(inst->gui_can_resize());
  const auto hints = inst->gui_resize_hints();
  ASSERT_TRUE(hints);
  EXPECT_FALSE(hints->can_resize_horizontally);
  EXPECT_FALSE(hints->can_resize_vertically);
  EXPECT_FALSE(hints->preserve_aspect_ratio);
  EXPECT_EQ(inst->gui_adjust_size({800, 600}), (EditorSize{1800, 864}));
  EXPECT_TRUE(inst->gui_set_size({1800, 864}));
  EXPECT_FALSE(inst->gui_set_size({1200, 576}));
}

TEST_F(Gui, TheWindowDrawsFromTheHostTimerAndReadsFromTheWatchedDescriptor) {
  auto inst = opened();
  EditorProbe& probe = editor_probe();
  EXPECT_EQ(probe.parents, (std::vector<unsigned long>{0x2a00007}));
  EXPECT_EQ(probe.windows, 1);
  const auto timers = window_timers(*inst);
  ASSERT_EQ(timers.size(), 1u);
  ASSERT_EQ(window_fds(*inst).size(), 1u);
  EXPECT_EQ(window_fds(*inst)[0].second, kClapPosixFdRead);

  EXPECT_TRUE(inst->gui_show());
  EXPECT_EQ(inst->advance_timers(45), 3u);
  EXPECT_EQ(inst->advance_timers(7), 0u);
  EXPECT_EQ(inst->advance_timers(8), 1u);
  EXPECT_EQ(probe.frames, 4);

  // Real time: the loop sleeps on the pipe and the timer, and wakes for both.
  ASSERT_EQ(::write(probe.wake_fd, "x", 1), 1);
  inst->run_main_loop(std::chrono::milliseconds(60));
  EXPECT_EQ(probe.fd_events, 1);
  EXPECT_GE(probe.frames, 6);
  EXPECT_TRUE(inst->gui_hide());
  EXPECT_EQ(probe.shows, 1);
  EXPECT_EQ(probe.hides, 1);
  for (const auto& c : inst->host().calls()) EXPECT_TRUE(c.on_main_thread) << c.what;

  // Closing gives back what the window left registered, here its descriptor; the framework's wake
  // descriptor stays.
  inst->gui_destroy();
  EXPECT_EQ(probe.windows, 0);
  EXPECT_TRUE(window_timers(*inst).empty());
  EXPECT_TRUE(window_fds(*inst).empty());
  EXPECT_EQ(inst->host().fds(), (std::vector<std::pair<int, ClapPosixFdFlags>>{{wake_fd(*inst), kClapPosixFdRead}}));
  EXPECT_FALSE(inst->gui_show());
  // A late tick under the old id reaches no window.
  const auto* timer_ext = static_cast<const ClapPluginTimerSupport*>(plugin_extension(*inst, kClapExtTimerSupport));
  const int frames = probe.frames;
  timer_ext->on_timer(inst->clap(), timers[0].id);
  EXPECT_EQ(probe.frames, frames);

  // Reopening makes a new window with a new timer.
  ASSERT_TRUE(inst->gui_create());
  ASSERT_TRUE(inst->gui_set_parent());
  EXPECT_EQ(probe.opened, 2);
  ASSERT_EQ(window_timers(*inst).size(), 1u);
  EXPECT_NE(window_timers(*inst)[0].id, timers[0].id);
}

// Qtractor 0.9.31 runs every plug-in timer from one clock and stops it when an editor closes:
// once the window is gone, the framework registers its idle timer again, which starts the clock.
TEST_F(Gui, ClosingTheEditorRegistersTheIdleTimerAgain) {
  auto inst = opened();
  const auto idle = inst->host().timers().front();
  ASSERT_EQ(idle.period_ms, kIdleTimerMs);
  inst->host().clear_calls();
  inst->gui_destroy();
  const auto calls = inst->host().calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().what, "register_timer");
  EXPECT_EQ(calls.back().flags, idle.period_ms);
  const auto timers = inst->host().timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_NE(timers[0].id, idle.id);
}

TEST_F(Gui, ANewParentReplacesTheWindow) {
  auto inst = opened();
  inst->set_parent_window(0x3000001);
  ASSERT_TRUE(inst->gui_set_parent());
  EditorProbe& probe = editor_probe();
  EXPECT_EQ(probe.parents, (std::vector<unsigned long>{0x2a00007, 0x3000001}));
  EXPECT_EQ(probe.opened, 2);
  EXPECT_EQ(probe.windows, 1);
  EXPECT_EQ(window_timers(*inst).size(), 1u);
  EXPECT_EQ(window_fds(*inst).size(), 1u);
}

TEST_F(Gui, AWindowThatCannotOpenLeavesNothingBehind) {
  EditorProbe& probe = editor_probe();
  {
    auto inst = make();
    EXPECT_FALSE(inst->gui_set_parent());  // not created
    ASSERT_TRUE(inst->gui_create());
    EXPECT_FALSE(inst->gui_set_parent(kClapWindowApiWin32));
    EXPECT_FALSE(inst->gui_set_parent(nullptr));
    EXPECT_EQ(probe.refusals, (std::vector<std::string>(2, std::string(kEditorNotX11Window))));
    EXPECT_TRUE(probe.parents.empty());

    probe.fail_spawn = true;  // it had registered its timer
    EXPECT_FALSE(inst->gui_set_parent());
    EXPECT_TRUE(window_timers(*inst).empty());
    EXPECT_EQ(inst->host().count("unregister_timer"), 1u);
    probe.fail_spawn = false;
    probe.throw_spawn = true;
    EXPECT_FALSE(inst->gui_set_parent());
    probe.throw_spawn = false;
    EXPECT_EQ(probe.windows, 0);
    EXPECT_FALSE(inst->gui_show());
    // The plug-in goes on, and a later open works.
    ASSERT_TRUE(inst->activate(48000.0, 1, 256));
    EXPECT_EQ(inst->process(64).status, kClapProcessContinue);
    EXPECT_TRUE(inst->gui_set_parent());
  }
  EXPECT_EQ(probe.windows, 0);

  // Without timer-support there is nothing to draw frames from: no window.
  probe = EditorProbe{};
  HostOptions no_timers;
  no_timers.timer_support = false;
  auto inst = make(kEditorId, no_timers);
  ASSERT_TRUE(inst->gui_create());
  EXPECT_FALSE(inst->gui_set_parent());
  EXPECT_EQ(probe.refusals, (std::vector<std::string>{std::string(kEditorNoTimerSupport)}));
  EXPECT_TRUE(probe.parents.empty());
}

TEST_F(Gui, AFailingFrameIsContainedAndTheNextOneRuns) {
  auto inst = opened();
  editor_probe().throw_frame = true;
  EXPECT_EQ(inst->advance_timers(15), 1u);
  editor_probe().throw_frame = false;
  EXPECT_EQ(inst->advance_timers(15), 1u);
  EXPECT_EQ(editor_probe().frames, 1);
}

TEST_F(Gui, WithoutDescriptorSupportTheWindowStillDrawsFromItsTimer) {
  HostOptions options;
  options.posix_fd_support = false;
  auto inst = opened(options);
  EXPECT_EQ(editor_probe().windows, 1);
  EXPECT_TRUE(inst->host().fds().empty());
  EXPECT_EQ(inst->advance_timers(30), 2u);
}

TEST_F(Gui, TheTestHostRecordsItsGuiTimerAndDescriptorSides) {
  auto inst = make();
  const ClapHost* h = inst->host().clap();
  const auto* gui = static_cast<const ClapHostGui*>(h->get_extension(h, kClapExtGui));
  const auto* timers = static_cast<const ClapHostTimerSupport*>(h->get_extension(h, kClapExtTimerSupport));
  const auto* fds = static_cast<const ClapHostPosixFdSupport*>(h->get_extension(h, kClapExtPosixFdSupport));
  ASSERT_TRUE(gui && timers && fds);
  inst->host().clear_calls();
  gui->resize_hints_changed(h);
  EXPECT_TRUE(gui->request_resize(h, 1800, 864));
  EXPECT_TRUE(gui->request_show(h));
  EXPECT_TRUE(gui->request_hide(h));
  gui->closed(h, true);
  std::vector<std::string> what;
  for (const auto& c : inst->host().calls()) what.push_back(c.what);
  EXPECT_EQ(what, (std::vector<std::string>{"gui_resize_hints_changed", "gui_request_resize", "gui_request_show",
                                            "gui_request_hide", "gui_closed"}));
  EXPECT_EQ(inst->host().calls()[1].text, "1800x864");

  ClapId a = kClapInvalidId, b = kClapInvalidId;
  ASSERT_TRUE(timers->register_timer(h, 10, &a));
  ASSERT_TRUE(timers->register_timer(h, 25, &b));
  EXPECT_NE(a, b);
  EXPECT_FALSE(timers->unregister_timer(h, 999));
  EXPECT_TRUE(fds->register_fd(h, 7, kClapPosixFdRead));
  EXPECT_FALSE(fds->register_fd(h, 7, kClapPosixFdWrite));  // already watched
  EXPECT_FALSE(fds->register_fd(h, -1, kClapPosixFdRead));
  EXPECT_TRUE(fds->modify_fd(h, 7, kClapPosixFdRead | kClapPosixFdError));
  EXPECT_FALSE(fds->modify_fd(h, 8, kClapPosixFdRead));
  EXPECT_EQ(window_fds(*inst), (std::vector<std::pair<int, ClapPosixFdFlags>>{{7, 5u}}));
  EXPECT_TRUE(fds->unregister_fd(h, 7));
  EXPECT_FALSE(fds->unregister_fd(h, 7));
  // Timers the plug-in registered behind the framework's back are not the window's: none is
  // open, so the ticks reach no window.
  EXPECT_EQ(inst->advance_timers(50), 7u);
  EXPECT_TRUE(timers->unregister_timer(h, a));
  EXPECT_TRUE(timers->unregister_timer(h, b));

  HostOptions bare;
  bare.gui = bare.timer_support = bare.posix_fd_support = false;
  auto plain = make(kEditorId, bare);
  const ClapHost* p = plain->host().clap();
  EXPECT_EQ(p->get_extension(p, kClapExtGui), nullptr);
  EXPECT_EQ(p->get_extension(p, kClapExtTimerSupport), nullptr);
  EXPECT_EQ(p->get_extension(p, kClapExtPosixFdSupport), nullptr);
}

TEST_F(Gui, DestroyingThePlugInWithItsWindowOpenClosesTheWindowFirst) {
  auto inst = make();
  // Behind the test host's back, so that it does not close the gui itself before destroying.
  const auto* gui = static_cast<const ClapPluginGui*>(plugin_extension(*inst, kClapExtGui));
  ASSERT_TRUE(gui->create(inst->clap(), kClapWindowApiX11, false));
  ClapWindow window{};
  window.api = kClapWindowApiX11;
  window.x11 = 0x2a00007;
  ASSERT_TRUE(gui->set_parent(inst->clap(), &window));
  ASSERT_EQ(editor_probe().windows, 1);
  inst->destroy();
  EXPECT_EQ(editor_probe().windows, 0);
  EXPECT_TRUE(inst->host().timers().empty());
  EXPECT_TRUE(inst->host().fds().empty());
}

// A frame that asks for a restart, through the framework or by a host call of its own: a strict
// host honours it at once, which closes the editor, and it finds the frame over.
TEST_F(Gui, ARestartAskedForInsideAFrameMeetsNoOpenFrame) {
  for (const auto how : {EditorProbe::Restart::through_framework, EditorProbe::Restart::direct}) {
    editor_probe() = EditorProbe{};
    HostOptions strict;
    strict.strict = true;
    auto inst = opened(strict);
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    ASSERT_TRUE(inst->start_processing());
    EditorProbe& probe = editor_probe();
    probe.latency = 32;
    probe.restart_in_frame = how;
    EXPECT_EQ(inst->advance_timers(15), 1u);
    EXPECT_EQ(inst->restarts(), 1);
    EXPECT_EQ(probe.frames, 1);
    EXPECT_EQ(probe.windows, 0);
    EXPECT_FALSE(probe.destroyed_in_frame);
    EXPECT_TRUE(window_timers(*inst).empty());
    EXPECT_TRUE(window_fds(*inst).empty());
    EXPECT_EQ(inst->latency(), std::optional<std::uint32_t>(32u));
    EXPECT_TRUE(inst->active());
    EXPECT_EQ(inst->process(64).status, kClapProcessContinue);
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    // The editor opens again after the restart.
    ASSERT_TRUE(inst->gui_create());
    ASSERT_TRUE(inst->gui_set_parent());
    EXPECT_EQ(inst->advance_timers(15), 1u);
    EXPECT_EQ(probe.frames, 2);
    inst->destroy();
  }
}

// The strict host's one timer clock, as Qtractor 0.9.31 runs it: counted over the open editors of
// every plug-in, stopped by the close of the last one, started again by a timer's registration;
// while it stands, a strict host's timers neither fire nor pile up, a lenient host's run on.
TEST_F(Gui, TheStrictHostsTimersStandWhileTheLastEditorIsClosed) {
  auto plain_host = TestHost::open_entry(plain_plugin_entry(), "plain");
  ASSERT_TRUE(plain_host);
  auto a = (*plain_host)->create(kPlainPluginId);
  auto b = (*plain_host)->create(kPlainPluginId);
  ASSERT_TRUE(a && b);
  for (auto* other : {a->get(), b->get()}) {
    other->set_parent_window(0x2a00007);
    ASSERT_TRUE(other->gui_create());
    ASSERT_TRUE(other->gui_set_parent());
  }
  HostOptions strict;
  strict.strict = true;
  auto held = make(kSineId, strict);
  auto lenient = make(kSineId);
  (*a)->gui_destroy();
  EXPECT_TRUE(TimerClock::shared().running());
  EXPECT_EQ(held->advance_timers(kIdleTimerMs), 1u);
  (*b)->gui_destroy();
  EXPECT_FALSE(TimerClock::shared().running());
  EXPECT_EQ(held->advance_timers(10 * kIdleTimerMs), 0u);
  EXPECT_EQ(lenient->advance_timers(kIdleTimerMs), 1u);
  const ClapHost* h = lenient->host().clap();
  const auto* timers = static_cast<const ClapHostTimerSupport*>(h->get_extension(h, kClapExtTimerSupport));
  ClapId id = kClapInvalidId;
  ASSERT_TRUE(timers->register_timer(h, 50, &id));
  EXPECT_TRUE(TimerClock::shared().running());
  EXPECT_EQ(held->advance_timers(kIdleTimerMs), 1u);
}
