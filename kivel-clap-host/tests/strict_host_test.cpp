// The studio's host as a strict host, against the raw-ABI test instrument: what the plug-in asks
// for is done by poll_main_thread, never inside the plug-in's call; a restart waits for the audio
// half; timers, watched descriptors and the embedded editor's window are the host's.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/clap/abi.hpp"
#include "kivel/clap_host/clap_instrument.hpp"
#include "kivel/test_support/skip.hpp"
#include "tests/recorder_access.hpp"

// Last: Xlib's macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>

namespace kivel::clap_host {
namespace {

using namespace kivel::clap_host::testing;

std::vector<RecordedCall> calls_named(const std::string& name) {
  std::vector<RecordedCall> out;
  for (const RecordedCall& c : calls()) {
    if (name == c.what) out.push_back(c);
  }
  return out;
}

bool host(const char* what, std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t* out = nullptr) {
  return recorder().call_host(what, a, b, out);
}

struct StrictHost : ::testing::Test {
  std::optional<std::pair<ClapPluginHandle, ClapInstrument>> loaded;
  std::vector<float> left = std::vector<float>(256, 1.0f), right = std::vector<float>(256, 1.0f);

  void SetUp() override {
    ASSERT_NE(&recorder(), nullptr);
    host("set_params", 3);
    host("set_latency", 0);
  }
  void TearDown() override {
    loaded.reset();
    EXPECT_EQ(recorder().reentries(), 0u) << "the host called the plug-in from inside a host call";
    EXPECT_EQ(recorder().live_plugins(), 0u);
    host("set_params", 3);
    host("set_latency", 0);
  }
  void load(const std::string& options) {
    auto l = ClapInstrument::load(KIVEL_TEST_INSTRUMENT, std::string(kInstrumentId) + ":" + options, 48000.0f, 256);
    ASSERT_TRUE(l) << l.error().message();
    loaded.emplace(std::move(*l));
    recorder().clear();
  }
  ClapPluginHandle& handle() { return loaded->first; }
  void block() {
    std::fill(left.begin(), left.end(), 1.0f);
    std::fill(right.begin(), right.end(), 1.0f);
    loaded->second.process(left.data(), right.data(), left.size());
  }
  [[nodiscard]] bool silent() const {
    for (std::size_t i = 0; i < left.size(); ++i) {
      if (left[i] != 0.0f || right[i] != 0.0f) return false;
    }
    return true;
  }
};

TEST_F(StrictHost, ARestartWaitsForTheAudioHalfAndHappensAfterTheCall) {
  load("host-exts");
  host("request_restart");
  EXPECT_TRUE(call_names().empty());  // nothing inside the plug-in's call
  poll_main_thread(handle());
  EXPECT_TRUE(call_names().empty());  // the audio half still processes: no deactivation yet
  loaded->second.note_on(60, 1.0f);
  block();  // the audio thread stops processing at the block's start, and the block is silent
  EXPECT_TRUE(silent());
  EXPECT_EQ(call_names(), (std::vector<std::string>{"stop_processing"}));
  block();
  EXPECT_TRUE(silent());
  host("set_latency", 32);
  poll_main_thread(handle());
  EXPECT_EQ(call_names(), (std::vector<std::string>{"stop_processing", "deactivate", "activate", "latency_get",
                                                    "params_count"}));
  EXPECT_EQ(calls_named("activate").at(0).number, 48000.0);
  EXPECT_EQ(calls_named("activate").at(0).b, 256u);
  EXPECT_EQ(handle().latency(), 32u);  // read again after the activation
  EXPECT_EQ(handle().restarts(), 1u);
  loaded->second.note_on(60, 1.0f);
  block();  // processing starts again on the audio thread, and the note sounds
  EXPECT_EQ(call_names().back(), "start_processing");
  EXPECT_FALSE(silent());
  poll_main_thread(handle());
  EXPECT_EQ(handle().restarts(), 1u);
}

// The last process call the plug-in saw.
RecordedProcess last_process() {
  RecordedProcess p{};
  const std::uint32_t n = recorder().process_count();
  if (n > 0) recorder().process(n - 1, &p);
  return p;
}

TEST_F(StrictHost, ARestartReadsTheAudioPortsAgainAndTheBuffersFollow) {
  load("host-exts");
  block();
  EXPECT_EQ(last_process().inputs_count, 1u);
  EXPECT_EQ(last_process().input_channels[0], 2u);
  // The plug-in changes its ports and asks for a restart, as CLAP has it.
  host("set_inputs", 3, 1);
  host("request_restart");
  poll_main_thread(handle());
  block();  // the audio half stops
  poll_main_thread(handle());  // deactivated, the ports read, activated again
  ASSERT_EQ(handle().restarts(), 1u);
  const std::uint32_t before = recorder().process_count();
  block();
  ASSERT_GT(recorder().process_count(), before);
  const RecordedProcess p = last_process();
  EXPECT_EQ(p.inputs_count, 3u);
  for (int port = 0; port < 3; ++port) EXPECT_EQ(p.input_channels[port], 1u) << port;
  EXPECT_TRUE(p.inputs_silent);
  EXPECT_EQ(p.frames_count, 256u);
  // Back to one stereo port by the next restart.
  host("set_inputs", 1, 2);
  host("request_restart");
  poll_main_thread(handle());
  block();
  poll_main_thread(handle());
  block();
  EXPECT_EQ(last_process().inputs_count, 1u);
  EXPECT_EQ(last_process().input_channels[0], 2u);
}

TEST_F(StrictHost, ARestartWithoutAnAudioHalfHappensAtTheNextPoll) {
  load("host-exts");
  { auto audio = std::move(loaded->second); }  // the engine dropped its half
  host("request_restart");
  poll_main_thread(handle());
  EXPECT_EQ(call_names(), (std::vector<std::string>{"stop_processing", "deactivate", "activate", "latency_get",
                                                    "params_count"}));
}

TEST_F(StrictHost, RescansLatencyAndCallbacksAreReadAtThePoll) {
  load("host-exts");
  EXPECT_EQ(handle().param_count(), 3u);
  host("set_params", 5);
  host("rescan", clap::kClapParamRescanValues);  // values only: the list is not read again
  poll_main_thread(handle());
  EXPECT_EQ(handle().param_count(), 3u);
  host("rescan", clap::kClapParamRescanInfo);
  EXPECT_EQ(handle().param_count(), 3u);
  host("set_latency", 128);
  host("latency_changed");
  EXPECT_TRUE(call_names().empty());
  poll_main_thread(handle());
  EXPECT_EQ(handle().param_count(), 5u);
  EXPECT_EQ(handle().latency(), 128u);
  recorder().request_callback_from_other_thread();
  host("request_flush");  // active: the events go with the next block, not a main-thread flush
  recorder().clear();
  poll_main_thread(handle());
  EXPECT_EQ(call_names(), (std::vector<std::string>{"on_main_thread"}));
  EXPECT_TRUE(host("is_main_thread"));
  bool elsewhere = true;
  std::thread([&] { elsewhere = host("is_main_thread"); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(StrictHost, TimersAndDescriptorsAreServedByThePoll) {
  load("host-exts");
  EXPECT_FALSE(handle().next_timer().has_value());
  std::uint32_t id = 0;
  // Long enough that a stall on a loaded machine does not make it due before the first poll.
  ASSERT_TRUE(host("register_timer", 250, 0, &id));
  bool other_thread = true;
  std::thread([&] { other_thread = host("register_timer", 10, 0, nullptr); }).join();
  EXPECT_FALSE(other_thread);  // a main-thread call made elsewhere is refused
  EXPECT_FALSE(host("unregister_timer", id + 100));
  ASSERT_TRUE(handle().next_timer().has_value());
  poll_main_thread(handle());
  EXPECT_TRUE(calls_named("on_timer").empty());  // not due yet
  std::this_thread::sleep_until(*handle().next_timer() + std::chrono::milliseconds(1));
  poll_main_thread(handle());
  ASSERT_EQ(calls_named("on_timer").size(), 1u);
  EXPECT_EQ(calls_named("on_timer")[0].a, id);

  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  ASSERT_TRUE(host("register_fd", static_cast<std::uint32_t>(pipe_fds[0]), clap::kClapPosixFdRead));
  EXPECT_FALSE(host("register_fd", static_cast<std::uint32_t>(pipe_fds[0]), clap::kClapPosixFdRead));
  poll_main_thread(handle());
  EXPECT_TRUE(calls_named("on_fd").empty());
  ASSERT_EQ(::write(pipe_fds[1], "x", 1), 1);
  poll_main_thread(handle());
  ASSERT_EQ(calls_named("on_fd").size(), 1u);
  EXPECT_EQ(calls_named("on_fd")[0].a, static_cast<std::uint32_t>(pipe_fds[0]));
  EXPECT_EQ(calls_named("on_fd")[0].b, clap::kClapPosixFdRead);
  EXPECT_TRUE(host("unregister_fd", static_cast<std::uint32_t>(pipe_fds[0])));
  EXPECT_TRUE(host("unregister_timer", id));
  EXPECT_FALSE(handle().next_timer().has_value());
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

// The window's name, size and owning process (_NET_WM_PID) as the X server has them.
struct WindowFacts {
  std::string name;
  unsigned width = 0, height = 0;
  bool exists = false;
  long pid = -1;
};
WindowFacts facts(Display* d, unsigned long w) {
  WindowFacts f;
  XSync(d, False);
  auto* old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Window root = 0;
  int x = 0, y = 0;
  unsigned border = 0, depth = 0;
  f.exists = XGetGeometry(d, w, &root, &x, &y, &f.width, &f.height, &border, &depth) != 0;
  char* name = nullptr;
  if (f.exists && XFetchName(d, w, &name) && name) {
    f.name = name;
    XFree(name);
  }
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* value = nullptr;
  if (f.exists &&
      XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), 0, 1, False, AnyPropertyType, &type, &format,
                         &items, &after, &value) == Success &&
      value != nullptr) {
    if (format == 32 && items == 1) f.pid = *reinterpret_cast<const long*>(value);
    XFree(value);
  }
  XSync(d, False);
  XSetErrorHandler(old);
  return f;
}

TEST_F(StrictHost, AnEmbeddedEditorLivesInAWindowOfTheHosts) {
  if (!std::getenv("DISPLAY")) KIVEL_SKIP() << "no X server";
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  load("gui-embedded");
  ASSERT_TRUE(ClapInstrument::open_editor(handle(), "Embedded \u266a"));
  EXPECT_EQ(call_names(), (std::vector<std::string>{"gui_is_api_supported", "gui_is_api_supported", "gui_create",
                                                    "gui_set_parent", "gui_show"}));
  EXPECT_EQ(calls_named("gui_create").at(0).number, 0.0) << "embedded";
  ASSERT_TRUE(handle().editor_window().has_value());
  EXPECT_FALSE(handle().editor_floating());
  const unsigned long window = *handle().editor_window();
  EXPECT_EQ(calls_named("gui_set_parent").at(0).number, static_cast<double>(window));
  WindowFacts f = facts(d, window);
  EXPECT_EQ(f.name, "Embedded \u266a");
  EXPECT_EQ(f.pid, static_cast<long>(::getpid()));  // whose window it is, for a window manager or a tool
  EXPECT_EQ(f.width, 320u);  // the editor's get_size
  EXPECT_EQ(f.height, 200u);

  EXPECT_TRUE(host("request_resize", 400, 300));
  EXPECT_EQ(facts(d, window).width, 320u);  // not inside the call
  poll_main_thread(handle());
  f = facts(d, window);
  EXPECT_EQ(f.width, 400u);
  EXPECT_EQ(f.height, 300u);

  // The user closes the window through the window manager.
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, window, False, NoEventMask, &e);
  XSync(d, False);
  recorder().clear();
  for (int i = 0; i < 6000 && handle().editor_open(); ++i) {
    poll_main_thread(handle());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(handle().editor_open());
  EXPECT_EQ(call_names(), (std::vector<std::string>{"gui_hide", "gui_destroy"}));
  EXPECT_FALSE(facts(d, window).exists);
  XCloseDisplay(d);
}

TEST_F(StrictHost, AFloatingEditorClosedByThePlugInIsDestroyedAtThePoll) {
  load("gui");
  ASSERT_TRUE(ClapInstrument::open_editor(handle(), "Floating"));
  EXPECT_TRUE(handle().editor_floating());
  EXPECT_FALSE(handle().editor_window().has_value());
  recorder().clear();
  host("gui_closed", 0);
  EXPECT_TRUE(call_names().empty());
  poll_main_thread(handle());
  EXPECT_FALSE(handle().editor_open());
  EXPECT_EQ(call_names(), (std::vector<std::string>{"gui_hide", "gui_destroy"}));
  // A window the plug-in destroyed itself is not destroyed again.
  ASSERT_TRUE(ClapInstrument::open_editor(handle(), "Floating"));
  recorder().clear();
  host("gui_closed", 1);
  poll_main_thread(handle());
  EXPECT_FALSE(handle().editor_open());
  EXPECT_TRUE(call_names().empty());
}

}  // namespace
}  // namespace kivel::clap_host
