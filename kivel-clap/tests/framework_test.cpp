#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "kivel/test_support/alloc_counter.hpp"

#include "tests/in_process.hpp"

using namespace kivel::clap;
using namespace kivel::clap::testing;

namespace {

struct InProcess : ::testing::Test {
  std::unique_ptr<TestHost> host = open_in_process();
  std::unique_ptr<TestInstance> make(const char* id, HostOptions options = {}) {
    auto inst = host->create(id, std::move(options));
    EXPECT_TRUE(inst) << (inst ? "" : inst.error().message());
    return inst ? std::move(*inst) : nullptr;
  }
  static Wrapper& wrapper(TestInstance& inst) { return *Wrapper::from(inst.clap()); }
  void TearDown() override { host->unload(); }
};

const std::vector<std::string> kVisible = {"bypass", "mix"};
// Names never go out without VALUES (Qtractor 0.9.31 clears its list on INFO alone).
constexpr std::uint32_t kInfoRescan = kClapParamRescanInfo | kClapParamRescanValues;

}  // namespace

TEST_F(InProcess, RescansGoOutFromTheHostsCallbackOnly) {
  auto inst = make(kSlotsId);
  EditorContext& ctx = wrapper(*inst).editor_context();
  ctx.context_update_param_names({{"mix", "Blend"}});
  ctx.context_update_param_modules({{"mix", "Out"}});
  ctx.context_update_active_params(kVisible);
  // Even asked on the main thread, they wait for the callback, which serves them as one.
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_EQ(inst->host().count("request_callback"), 1u);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
  for (const auto& c : inst->host().calls()) EXPECT_TRUE(c.on_main_thread) << c.what;
  // What changes nothing asks for nothing.
  ctx.context_update_active_params(kVisible);
  ctx.context_update_param_modules({{"mix", "Out"}});
  EXPECT_FALSE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans().size(), 1u);

  inst->host().clear_calls();
  std::thread([&] { ctx.context_update_param_names({{"mix", "Wet"}}); }).join();
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_EQ(inst->host().count("request_callback"), 1u);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
  EXPECT_TRUE(inst->host().calls().back().on_main_thread);
  EXPECT_EQ(inst->param_info(3)->name, "Wet");
}

TEST_F(InProcess, VisibleSlotsWhileActiveAskForAnInfoRescanAndNoRestart) {
  HostOptions strict;
  strict.strict = true;
  auto inst = make(kSlotsId, strict);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  wrapper(*inst).editor_context().context_update_active_params(kVisible);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
  EXPECT_EQ(inst->host().count("request_restart"), 0u);
  EXPECT_EQ(inst->known_params().size(), 213u);
  EXPECT_EQ(inst->known_params()[5].module, "Unused");
  EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});

  // A full rescan asked for while active waits for the deactivation, with no restart.
  inst->host().clear_calls();
  wrapper(*inst).request_task(WrapperTask::rescan_all);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_EQ(inst->host().count("request_restart"), 0u);
  inst->deactivate();
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{8}));
  EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
}

TEST_F(InProcess, AStrictHostNotesBrokenRules) {
  HostOptions strict;
  strict.strict = true;
  auto inst = make(kSlotsId, strict);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  EXPECT_EQ(inst->known_params().size(), 213u);
  const ClapHost* h = inst->host().clap();
  const auto* params = static_cast<const ClapHostParams*>(h->get_extension(h, kClapExtParams));
  const auto* state = static_cast<const ClapHostState*>(h->get_extension(h, kClapExtState));
  const auto* gui = static_cast<const ClapHostGui*>(h->get_extension(h, kClapExtGui));
  const auto* check = static_cast<const ClapHostThreadCheck*>(h->get_extension(h, kClapExtThreadCheck));
  // Its thread check says yes on any thread outside process(), as Qtractor's does; the calls
  // still record their real thread.
  bool elsewhere = false;
  std::thread([&] {
    elsewhere = check->is_main_thread(h);
    state->mark_dirty(h);
    gui->request_resize(h, 10, 10);
  }).join();
  EXPECT_TRUE(elsewhere);
  EXPECT_FALSE(inst->host().calls().back().on_main_thread);
  EXPECT_NE(inst->host().calls().back().thread, std::this_thread::get_id());
  {
    HostRecord::CallScope call(inst->host(), "state load");
    params->rescan(h, kClapParamRescanValues);
  }
  params->rescan(h, kClapParamRescanAll);
  h->request_restart(h);
  EXPECT_EQ(inst->restarts(), 1);
  EXPECT_TRUE(inst->active());
  EXPECT_EQ(inst->host().violations(),
            (std::vector<std::string>{"mark_dirty called off the main thread", "gui_request_resize called off the main thread",
                                      "rescan called inside state load", "RESCAN_ALL while active",
                                      "restart asked for while the latency stayed the same"}));
}

// Whatever the host's thread check answers, a thread of the plug-in's own is no main thread, and
// what it asks of the host waits for the callback.
TEST_F(InProcess, AThreadCheckThatSaysYesEverywhereIsNotTrusted) {
  HostOptions strict;
  strict.strict = true;
  auto inst = make(kSlotsId, strict);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  Wrapper& w = wrapper(*inst);
  EXPECT_TRUE(w.is_main_thread());
  bool other = true;
  std::thread([&] {
    other = w.is_main_thread();
    w.editor_context().context_update_active_params(kVisible);
    w.mark_state_dirty();
  }).join();
  EXPECT_FALSE(other);
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
  EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
  EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
}

// Asked inside one of the host's calls, on its main thread, a rescan or the dirty mark is not
// sent as that call returns (still inside it) but from the host's next callback.
TEST_F(InProcess, ARequestInsideAHostCallWaitsForTheCallback) {
  HostOptions strict;
  strict.strict = true;
  auto inst = make(kSlotsId, strict);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  Wrapper& w = wrapper(*inst);
  {
    HostRecord::CallScope call(inst->host(), "state load");
    Wrapper::HostCallScope scope(w);
    w.request_task(WrapperTask::rescan_values);
    w.mark_state_dirty();
  }
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
  EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
}

TEST_F(InProcess, WithoutThreadCheckTheInitThreadIsMain) {
  HostOptions o;
  o.thread_check = false;
  auto inst = make(kSlotsId, o);
  EXPECT_TRUE(wrapper(*inst).is_main_thread());
  wrapper(*inst).request_task(WrapperTask::rescan_values);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{1}));
  bool other = true;
  std::thread([&] { other = wrapper(*inst).is_main_thread(); }).join();
  EXPECT_FALSE(other);
}

// Each new kind of request asks for the callback again (a host may have let the last request go);
// one callback serves them all, with one rescan.
TEST_F(InProcess, RequestsFromAnotherThreadWaitTogetherForOneCallback) {
  auto inst = make(kSlotsId);
  std::thread([&] {
    for (int i = 0; i < 300; ++i) wrapper(*inst).request_task(WrapperTask::rescan_info);
    wrapper(*inst).request_task(WrapperTask::rescan_values);
  }).join();
  EXPECT_EQ(inst->host().count("request_callback"), 2u);
  EXPECT_TRUE(inst->run_main_thread_callback());
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
  EXPECT_FALSE(inst->run_main_thread_callback());
}

TEST_F(InProcess, HostsMissingPiecesAreHandled) {
  HostOptions bare;
  bare.null_functions = true;
  bare.url = std::nullopt;
  auto inst = make(kSlotsId, bare);
  ASSERT_TRUE(inst);
  Wrapper& w = wrapper(*inst);
  std::thread([&] { w.request_task(WrapperTask::rescan_info); }).join();
  w.request_task(WrapperTask::rescan_all);
  w.mark_state_dirty();
  ASSERT_TRUE(inst->activate(44100.0, 1, 256));
  w.editor_context().context_update_active_params(kVisible);
  EXPECT_EQ(inst->process(64).status, kClapProcessContinue);
  inst->deactivate();
  EXPECT_TRUE(inst->host().calls().empty());

  HostOptions no_params;
  no_params.params = false;
  auto quiet = make(kSlotsId, no_params);
  wrapper(*quiet).request_task(WrapperTask::rescan_info);
  EXPECT_TRUE(quiet->host().rescans().empty());
}

TEST_F(InProcess, StateRoundTripsAndBadStreamsChangeNothing) {
  auto inst = make(kSineId);
  const ClapId gain = clap_param_id("gain");
  EventList events;
  events.param_value(0, gain, 0.25);
  (void)inst->flush(events);
  ASSERT_TRUE(inst->load_state(R"({"version":"0.1.0","params":{"tune":-6.0},"fields":{"memo":"kept"}})", 5));
  auto saved = inst->save_state(7);
  ASSERT_TRUE(saved);
  EXPECT_NE(saved->find("\"memo\":\"kept\""), std::string::npos) << *saved;
  EXPECT_NE(saved->find("\"gain\":0.25"), std::string::npos) << *saved;
  EXPECT_EQ(inst->param_value(clap_param_id("tune")), std::optional<double>(0.25));

  const std::string bad[] = {
      saved->substr(0, saved->size() / 2),
      "garbage",
      R"({"params":{"gain":"loud"},"fields":{"memo":"lost"}})",
      R"({"params":{"gain":1.0},"fields":{"memo":7}})",
      "",
  };
  for (const auto& text : bad) {
    EXPECT_FALSE(inst->load_state(text, 3)) << text;
    EXPECT_EQ(inst->save_state(), saved) << text;
  }

  // A second instance restores the first one's state whole.
  auto other = make(kSineId);
  ASSERT_TRUE(other->load_state(*saved));
  EXPECT_EQ(other->save_state(), saved);
  EXPECT_EQ(other->param_value(gain), std::optional<double>(0.25));
}

TEST_F(InProcess, ARestoreWhileActiveAsksForARestartWhenTheLatencyChanges) {
  auto inst = make(kSineId);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  EXPECT_EQ(inst->latency(), std::optional<std::uint32_t>(0u));
  EXPECT_EQ(inst->host().count("latency_changed"), 0u);
  ASSERT_TRUE(inst->load_state(R"({"fields":{"memo":"four"}})"));
  EXPECT_EQ(inst->host().count("request_restart"), 1u);
  EXPECT_EQ(inst->latency(), std::optional<std::uint32_t>(0u));
  inst->deactivate();
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  EXPECT_EQ(inst->latency(), std::optional<std::uint32_t>(4u));
  EXPECT_EQ(inst->host().count("latency_changed"), 1u);
}

TEST_F(InProcess, EditorGesturesReachTheHostAsEvents) {
  auto inst = make(kSlotsId);
  Wrapper& w = wrapper(*inst);
  const FloatParam* mix = nullptr;
  for (const auto& row : w.plugin().param_map()) {
    if (row.id == "mix") mix = row.param;
  }
  ASSERT_NE(mix, nullptr);
  EditorContext& ctx = w.editor_context();
  ctx.begin_gesture(*mix);
  ctx.set_normalized_value(*mix, 1.7f);
  ctx.end_gesture(*mix);
  // Not processing: the host is asked for a flush, which carries the events.
  EXPECT_EQ(inst->host().count("request_flush"), 3u);
  const auto events = inst->flush({});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].header.type, kClapEventParamGestureBegin);
  EXPECT_EQ(events[1].header.type, kClapEventParamValue);
  EXPECT_EQ(events[1].param_value.param_id, clap_param_id("mix"));
  EXPECT_EQ(events[1].param_value.value, 1.0);
  EXPECT_EQ(events[2].header.type, kClapEventParamGestureEnd);
  EXPECT_EQ(inst->param_value(clap_param_id("mix")), std::optional<double>(1.0));

  // While processing they go out with the next block.
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  ASSERT_TRUE(inst->start_processing());
  inst->host().clear_calls();
  ctx.set_normalized_value(*mix, 0.5f);
  EXPECT_EQ(inst->host().count("request_flush"), 0u);
  const auto block = inst->process(32);
  ASSERT_EQ(block.out_events.size(), 1u);
  EXPECT_EQ(block.out_events[0].param_value.value, 0.5);
}

TEST_F(InProcess, ABlockWithEventsAllocatesNothing) {
  auto inst = make(kSineId);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  const ClapPlugin* plugin = inst->clap();
  ASSERT_TRUE(plugin->start_processing(plugin));
  EventList events;
  events.note_on(0, 60, 1.0);
  for (std::uint32_t t = 32; t < 512; t += 60) events.param_value(t, clap_param_id("gain"), t % 2 ? 0.2 : 0.8);
  events.param_mod(300, clap_param_id("tune"), 0.1);
  events.midi(400, 0x90, 64, 100);
  std::vector<float> left(512), right(512);
  float* channels[2] = {left.data(), right.data()};
  ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
  ClapOutputEvents sink{nullptr, [](const ClapOutputEvents*, const ClapEventHeader*) { return true; }};
  ClapProcess proc{-1, 512, nullptr, nullptr, &out, 0, 1, events.input(), &sink};
  (void)plugin->process(plugin, &proc);  // warms up
  // Counted on this thread only: the library's log and telemetry threads may allocate meanwhile.
  kivel::test_support::forbid_heap_on_this_thread();
  (void)plugin->process(plugin, &proc);
  const int allocations = kivel::test_support::allow_heap_on_this_thread();
  EXPECT_EQ(allocations, 0);
  plugin->stop_processing(plugin);
}

TEST_F(InProcess, MainThreadCallsFromAnotherThreadAreReportedAndServed) {
  auto inst = make(kSlotsId);
  bool activated = false;
  std::thread([&] { activated = inst->activate(48000.0, 1, 512); }).join();
  EXPECT_TRUE(activated);
  const auto calls = inst->host().calls();
  ASSERT_EQ(inst->host().count("log"), 1u);
  const auto log = std::find_if(calls.begin(), calls.end(), [](const HostCall& c) { return c.what == "log"; });
  EXPECT_EQ(log->flags, static_cast<std::uint32_t>(kClapLogHostMisbehaving));
  EXPECT_EQ(log->text, "activate called off the main thread");
  inst->deactivate();
  EXPECT_EQ(inst->host().count("log"), 1u);
}

namespace {
const FloatParam* param_named(Wrapper& w, std::string_view id) {
  for (const auto& row : w.plugin().param_map()) {
    if (row.id == id) return row.param;
  }
  return nullptr;
}
}  // namespace

TEST_F(InProcess, AFullGestureRingDropsValuesButNeverABegunGesturesEnd) {
  auto inst = make(kSlotsId);
  Wrapper& w = wrapper(*inst);
  const FloatParam* mix = param_named(w, "mix");
  const FloatParam* bypass = param_named(w, "bypass");
  ASSERT_TRUE(mix && bypass);
  EditorContext& ctx = w.editor_context();
  ctx.begin_gesture(*mix);
  for (int i = 0; i < 5000; ++i) ctx.set_normalized_value(*mix, static_cast<float>(i % 100) / 100.0f);
  ctx.end_gesture(*mix);
  auto events = inst->flush({});
  ASSERT_EQ(events.size(), 4096u);
  EXPECT_EQ(events.front().header.type, kClapEventParamGestureBegin);
  EXPECT_EQ(events.back().header.type, kClapEventParamGestureEnd);
  EXPECT_EQ(events[4094].header.type, kClapEventParamValue);
  // The parameter took the last value all the same.
  EXPECT_EQ(inst->param_value(clap_param_id("mix")), std::optional<double>(0.99f));

  // A begin that does not fit takes its values and end with it, even once room is made.
  for (int i = 0; i < 4096; ++i) ctx.set_normalized_value(*bypass, 0.5f);
  ctx.begin_gesture(*mix);
  EXPECT_EQ(inst->flush({}).size(), 4096u);
  ctx.set_normalized_value(*mix, 0.25f);
  ctx.end_gesture(*mix);
  EXPECT_TRUE(inst->flush({}).empty());
  ctx.begin_gesture(*mix);
  ctx.set_normalized_value(*mix, 0.75f);
  ctx.end_gesture(*mix);
  events = inst->flush({});
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[1].param_value.value, 0.75);
}

TEST_F(InProcess, TheAudioThreadDrainsQueuedGesturesWithoutTheHeap) {
  auto inst = make(kSlotsId);
  Wrapper& w = wrapper(*inst);
  const FloatParam* mix = param_named(w, "mix");
  ASSERT_NE(mix, nullptr);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  const ClapPlugin* plugin = inst->clap();
  ASSERT_TRUE(plugin->start_processing(plugin));
  std::vector<float> left(64), right(64);
  float* channels[2] = {left.data(), right.data()};
  ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
  EventList none;
  std::size_t drained = 0;
  ClapOutputEvents sink{&drained, [](const ClapOutputEvents* list, const ClapEventHeader*) {
                          ++*static_cast<std::size_t*>(list->ctx);
                          return true;
                        }};
  ClapProcess proc{-1, 64, nullptr, nullptr, &out, 0, 1, none.input(), &sink};
  (void)plugin->process(plugin, &proc);  // warms up
  EditorContext& ctx = w.editor_context();
  kivel::test_support::forbid_heap_on_this_thread();
  for (const int batch : {4000, 4000, 2000}) {
    for (int i = 0; i < batch; ++i) ctx.set_normalized_value(*mix, 0.5f);
    (void)plugin->process(plugin, &proc);
  }
  const int allocations = kivel::test_support::allow_heap_on_this_thread();
  EXPECT_EQ(allocations, 0);
  EXPECT_EQ(drained, 10000u);
  plugin->stop_processing(plugin);
}

// The audio thread's params.flush overlapping one of our calls on the main thread (an editor
// frame asking for a flush): the flush goes out as the main thread's call ends, on the main
// thread, never as the audio thread's flush ends after it.
TEST_F(InProcess, AFlushOnTheAudioThreadReleasesNothingTheMainThreadQueued) {
  HostOptions strict;
  strict.strict = true;
  auto inst = make(kSlotsId, strict);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  Wrapper& w = wrapper(*inst);
  // An input list whose size() holds the audio thread inside params.flush until it is let go.
  struct Held {
    std::mutex mutex;
    std::condition_variable cv;
    bool inside = false;
    bool go = false;
  } held;
  ClapInputEvents in{};
  in.ctx = &held;
  in.size = [](const ClapInputEvents* list) -> std::uint32_t {
    auto* h = static_cast<Held*>(list->ctx);
    std::unique_lock lock(h->mutex);
    h->inside = true;
    h->cv.notify_all();
    h->cv.wait(lock, [&] { return h->go; });
    return 0;
  };
  in.get = [](const ClapInputEvents*, std::uint32_t) -> const ClapEventHeader* { return nullptr; };
  const auto* params = static_cast<const ClapPluginParams*>(inst->clap()->get_extension(inst->clap(), kClapExtParams));
  std::thread audio([&] { inst->on_audio_thread([&] { params->flush(inst->clap(), &in, nullptr); }); });
  {
    std::unique_lock lock(held.mutex);
    held.cv.wait(lock, [&] { return held.inside; });
  }
  {
    Wrapper::HostCallScope frame(w);
    w.request_task(WrapperTask::request_flush);
    EXPECT_EQ(inst->host().count("request_flush"), 0u);
  }
  EXPECT_EQ(inst->host().count("request_flush"), 1u);
  {
    std::lock_guard lock(held.mutex);
    held.go = true;
  }
  held.cv.notify_all();
  audio.join();
  EXPECT_EQ(inst->host().count("request_flush"), 1u);
  for (const auto& c : inst->host().calls()) {
    if (c.what == "request_flush") {
      EXPECT_EQ(c.thread, std::this_thread::get_id());
    }
  }
  EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
}

// A host whose request_callback does nothing (Qtractor 0.9.31's) still hears what waits: from the
// idle timer the framework registers at init, on its main thread and outside any call of ours,
// whether the host also watches descriptors or not (then the plug-in has none watched).
TEST_F(InProcess, WithoutOnMainThreadTheIdleTimerSendsWhatWaits) {
  for (const bool fd_support : {false, true}) {
    SCOPED_TRACE(fd_support ? "with posix-fd-support" : "without posix-fd-support");
    HostOptions quiet;
    quiet.strict = true;
    quiet.ignores_callback_requests = true;
    quiet.posix_fd_support = fd_support;
    auto inst = make(kSlotsId, quiet);
    const auto timers = inst->host().timers();
    ASSERT_EQ(timers.size(), 1u);
    EXPECT_GE(timers[0].period_ms, 100u);
    EXPECT_LE(timers[0].period_ms, 250u);
    EXPECT_EQ(inst->host().count("register_fd"), fd_support ? 1u : 0u);
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    Wrapper& w = wrapper(*inst);
    std::thread([&] {
      w.editor_context().context_update_param_names({{"mix", "Blend"}});
      w.mark_state_dirty();
    }).join();
    EXPECT_FALSE(inst->run_main_thread_callback());
    // A tick that comes while one of our calls is open (a host pumping its timers from inside it)
    // leaves them waiting.
    {
      Wrapper::HostCallScope call(w);
      ASSERT_TRUE(inst->fire_timer(timers[0].id));
    }
    EXPECT_TRUE(inst->host().rescans().empty());
    EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
    EXPECT_EQ(inst->advance_timers(timers[0].period_ms), 1u);
    EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
    EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
    EXPECT_EQ(inst->param_info(3)->name, "Blend");
    // Nothing waits now: the ticks and the watch send nothing more.
    inst->advance_timers(10 * timers[0].period_ms);
    inst->dispatch_ready_fds();
    EXPECT_EQ(inst->host().rescans().size(), 1u);
    EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
    for (const auto& c : inst->host().calls()) {
      if (c.what == "rescan" || c.what == "mark_dirty") {
        EXPECT_TRUE(c.on_main_thread) << c.what;
      }
    }
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    inst->destroy();
    EXPECT_TRUE(inst->host().timers().empty());
    EXPECT_TRUE(inst->host().fds().empty());
  }
}

// Qtractor 0.9.31 drives every plug-in's timers from one clock that the close of any plug-in's
// editor stops, and never calls on_main_thread: once another maker's plug-in has closed its editor,
// what waits goes out from the wake descriptor, on the host's main thread and outside any call of
// ours. The descriptor is registered once, at init, and given back at destroy only.
TEST_F(InProcess, WhenTheHostsTimerClockStandsTheWakeDescriptorSendsWhatWaits) {
  auto plain_host = TestHost::open_entry(plain_plugin_entry(), "plain");
  ASSERT_TRUE(plain_host);
  auto other = (*plain_host)->create(kPlainPluginId);
  ASSERT_TRUE(other);
  HostOptions quiet;
  quiet.strict = true;
  quiet.ignores_callback_requests = true;
  auto inst = make(kSlotsId, quiet);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  const auto fds = inst->host().fds();
  ASSERT_EQ(fds.size(), 1u);
  EXPECT_EQ(fds[0].second, kClapPosixFdRead);
  EXPECT_EQ(inst->dispatch_ready_fds(), 0u);

  (*other)->set_parent_window(0x2a00007);
  ASSERT_TRUE((*other)->gui_create());
  ASSERT_TRUE((*other)->gui_set_parent());
  (*other)->gui_destroy();
  ASSERT_FALSE(TimerClock::shared().running());

  Wrapper& w = wrapper(*inst);
  std::thread([&] {
    w.editor_context().context_update_param_names({{"mix", "Blend"}});
    w.mark_state_dirty();
  }).join();
  EXPECT_EQ(inst->advance_timers(10 * kIdleTimerMs), 0u);
  EXPECT_FALSE(inst->run_main_thread_callback());
  // A turn of the watch while one of our calls is open leaves them waiting, and the call's end
  // makes the descriptor readable again.
  {
    Wrapper::HostCallScope call(w);
    EXPECT_EQ(inst->dispatch_ready_fds(), 1u);
  }
  EXPECT_TRUE(inst->host().rescans().empty());
  EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
  EXPECT_EQ(inst->dispatch_ready_fds(), 1u);
  EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
  EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
  EXPECT_EQ(inst->param_info(3)->name, "Blend");
  // Emptied as it was served: the next turn finds nothing.
  EXPECT_EQ(inst->dispatch_ready_fds(), 0u);
  for (const auto& c : inst->host().calls()) {
    if (c.what == "rescan" || c.what == "mark_dirty") {
      EXPECT_TRUE(c.on_main_thread) << c.what;
    }
  }
  EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
  EXPECT_EQ(inst->host().count("unregister_fd"), 0u);
  inst->destroy();
  EXPECT_TRUE(inst->host().fds().empty());
  EXPECT_EQ(inst->host().count("unregister_fd"), 1u);
}

// A restart asked on the audio thread (a latency change there) goes out from the host's main
// thread: Qtractor 0.9.31 ignores one asked on its audio thread.
TEST_F(InProcess, ARestartAskedOnTheAudioThreadGoesOutFromTheMainThread) {
  HostOptions quiet;
  quiet.ignores_callback_requests = true;
  auto inst = make(kSlotsId, quiet);
  ASSERT_TRUE(inst->activate(48000.0, 1, 512));
  ASSERT_TRUE(inst->start_processing());
  inst->on_audio_thread([&] { wrapper(*inst).request_task(WrapperTask::request_restart); });
  EXPECT_EQ(inst->host().count("request_restart"), 0u);
  inst->advance_timers(250);
  ASSERT_EQ(inst->host().count("request_restart"), 1u);
  const auto calls = inst->host().calls();
  EXPECT_TRUE(std::find_if(calls.begin(), calls.end(), [](const HostCall& c) { return c.what == "request_restart"; })
                  ->on_main_thread);
}
