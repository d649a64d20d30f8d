#pragma once
// The project's CLAP test host: loads a `.clap` library through the shared loader and drives a
// plug-in through its whole life (entry, factory, create, init, activate, processing on a thread
// of its own, state through streams, parameters, an editor, deactivate, destroy, deinit, unload).
// Its host record offers thread-check, params, latency, state, log, gui, timer-support and
// posix-fd-support, and records every call the plug-in makes into them. Timers run on a clock the
// test drives and the watched descriptors are polled at the test's turn (`dispatch_ready_fds`), or
// both in real time from `run_main_loop`.
//
// Strict mode (HostOptions::strict) behaves as the least forgiving real hosts do and notes every
// breach of CLAP's rules in `HostRecord::violations`, which a test expects empty. Its thread check
// answers as Qtractor's does, "main thread" on every thread outside a process() call (each call
// into the host still records its real thread); it notes a call that makes the host act (rescan,
// clear, mark_dirty, the gui notices) that arrives inside one of its own calls into the plug-in
// (init, activate, deactivate, start and stop processing, state load and save, params flush, the
// gui calls) or on a thread other than its main thread; it honours
// `request_restart` at once inside the call when made on the main thread (deactivate, destroy the
// editor, reactivate, processing again as before), else at the next main-thread callback; it reads
// the parameter count and every parameter's info after each activation and each rescan; and it
// notes a count that changed while active, RESCAN_ALL while active, a main-thread-only host call
// made on another thread, a flush asked for on the audio thread, and a restart after which the
// latency is what it was (a restart asked for a parameter change). With `ignores_callback_requests`
// its request_callback does nothing, as Qtractor 0.9.31's: only its timers and descriptors reach
// the plug-in. Its timers run on Qtractor 0.9.31's one clock for every plug-in (TimerClock), which
// the close of any plug-in's editor may stop.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/gui.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/clap/plain_plugin.hpp"

namespace kivel::clap {

struct HostError {
  std::string message_text;
  [[nodiscard]] const std::string& message() const { return message_text; }
};

struct HostOptions {
  std::string name = "kivel-test-host";
  // None gives the plug-in a host record whose url is null.
  std::optional<std::string> url = std::string("https://kivel.invalid/test-host");
  bool thread_check = true;
  bool params = true;
  bool latency = true;
  bool state = true;
  bool log = true;
  bool gui = true;
  bool timer_support = true;
  bool posix_fd_support = true;
  // Every host function (get_extension, request_*) left null.
  bool null_functions = false;
  bool strict = false;
  // request_callback is noted and does nothing else, as Qtractor 0.9.31's: the plug-in's
  // on_main_thread never comes (run_main_thread_callback answers false); only timers reach it.
  bool ignores_callback_requests = false;
};

class TestInstance;

// The host's one timer clock for every plug-in of the process, as Qtractor 0.9.31 has it: a
// timer's registration starts it; an editor's open starts it and the close of the last open
// editor stops it (counted over the open editors of every plug-in, the closing one's included,
// before the plug-in hears of the close); the removal of the last timer stops it. While it stands
// a strict host's timers neither fire nor fall due.
class TimerClock {
public:
  static TimerClock& shared() noexcept;
  [[nodiscard]] bool running() const;
  void editor_opened();
  void editor_closed();
  void timer_added();
  void timer_removed();

private:
  mutable std::mutex mutex_;
  bool running_ = false;
  int open_editors_ = 0;
  std::size_t timers_ = 0;
};

// One call the plug-in made into the host.
struct HostCall {
  std::string what;  // "rescan", "clear", "request_flush", "latency_changed", "mark_dirty", "log",
                     // "request_restart", "request_process", "request_callback", "register_timer"
                     // (flags: period), "unregister_timer", "register_fd" (text: fd), "modify_fd",
                     // "unregister_fd", "gui_resize_hints_changed", "gui_request_resize" (text:
                     // "WxH"), "gui_request_show", "gui_request_hide", "gui_closed"
  std::uint32_t flags = 0;
  bool on_main_thread = false;  // the host's real main thread, whatever its thread check says
  std::string text;
  std::thread::id thread;  // the thread the call came on
};

class HostRecord {
public:
  explicit HostRecord(HostOptions options);
  ~HostRecord();
  HostRecord(const HostRecord&) = delete;
  HostRecord& operator=(const HostRecord&) = delete;

  [[nodiscard]] const ClapHost* clap() const noexcept { return &host_; }
  [[nodiscard]] std::vector<HostCall> calls() const;
  [[nodiscard]] std::size_t count(std::string_view what) const;
  // The flags of every rescan, in order.
  [[nodiscard]] std::vector<std::uint32_t> rescans() const;
  void clear_calls();
  // True once since the plug-in last asked for a main-thread callback.
  bool take_callback_request() noexcept { return callback_requested_.exchange(false); }

  [[nodiscard]] bool is_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }
  [[nodiscard]] bool strict() const noexcept { return options_.strict; }
  // Strict mode's notes of broken rules, in order.
  [[nodiscard]] std::vector<std::string> violations() const;
  void violation(std::string text);
  // The instance a strict host acts on (set once the plug-in exists).
  void set_owner(TestInstance* owner) noexcept { owner_ = owner; }
  [[nodiscard]] TestInstance* owner() const noexcept { return owner_; }
  // A restart asked for off the main thread, waiting for the main thread.
  std::atomic<bool> restart_pending{false};
  [[nodiscard]] bool is_audio_thread() const noexcept;
  void set_audio_thread(std::thread::id id) noexcept;

  void record(HostCall call);

  // The host's calls into the plug-in open now (main thread), innermost last; `call` is a
  // literal's name ("activate", "state load").
  void enter_call(const char* call);
  void leave_call();
  [[nodiscard]] std::optional<std::string> open_call() const;
  class CallScope {
  public:
    CallScope(HostRecord& record, const char* call) : record_(record) { record_.enter_call(call); }
    ~CallScope() { record_.leave_call(); }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

  private:
    HostRecord& record_;
  };

  // A timer the plug-in holds; `due_ms` on the host's timer clock.
  struct Timer {
    ClapId id = 0;
    std::uint32_t period_ms = 0;
    std::uint64_t due_ms = 0;
  };
  [[nodiscard]] std::vector<Timer> timers() const;
  // The descriptors the plug-in has the host watch, with their kClapPosixFd* flags.
  [[nodiscard]] std::vector<std::pair<int, ClapPosixFdFlags>> fds() const;
  [[nodiscard]] bool has_timer(ClapId id) const;
  [[nodiscard]] bool has_fd(int fd) const;
  [[nodiscard]] std::uint64_t clock_ms() const;
  // Moves the timer clock to `now_ms` (never back) and hands out the timers due by then, each
  // once, pushing its next time one period on. In strict mode, while the shared TimerClock
  // stands, none is due and the time passes them by.
  std::vector<ClapId> take_due_timers(std::uint64_t now_ms);

  // The host side of the extensions, reached from the C functions.
  bool add_timer(std::uint32_t period_ms, ClapId* id);
  bool remove_timer(ClapId id);
  bool add_fd(int fd, ClapPosixFdFlags flags);
  bool change_fd(int fd, ClapPosixFdFlags flags);
  bool remove_fd(int fd);

private:
  HostOptions options_;
  ClapHost host_{};
  std::thread::id main_thread_;
  mutable std::mutex mutex_;
  std::thread::id audio_thread_;
  std::vector<HostCall> calls_;
  std::vector<std::string> violations_;
  std::vector<const char*> open_calls_;
  TestInstance* owner_ = nullptr;
  std::atomic<bool> callback_requested_{false};
  ClapId next_timer_ = 1;
  std::uint64_t clock_ms_ = 0;
  std::vector<Timer> timers_;
  std::vector<std::pair<int, ClapPosixFdFlags>> fds_;
};

// Owns copies of events in a form a plug-in can read through a CLAP input list.
class EventList {
public:
  void note_on(std::uint32_t time, std::int16_t key, double velocity, std::int32_t note_id = -1);
  void note_off(std::uint32_t time, std::int16_t key, double velocity = 0.0, std::int32_t note_id = -1);
  void param_value(std::uint32_t time, ClapId id, double value);
  void param_mod(std::uint32_t time, ClapId id, double amount);
  void midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
  // Any event; its header's size says how much of it is copied (at most the largest core event).
  void push(const ClapEventHeader* event);
  [[nodiscard]] std::size_t size() const noexcept { return events_.size(); }
  [[nodiscard]] const ClapEventHeader* at(std::size_t i) const noexcept;
  void clear() noexcept { events_.clear(); }
  [[nodiscard]] const ClapInputEvents* input() const noexcept;

  union AnyEvent {
    ClapEventHeader header;
    ClapEventNote note;
    ClapEventNoteExpression expression;
    ClapEventParamValue param_value;
    ClapEventParamMod param_mod;
    ClapEventParamGesture gesture;
    ClapEventTransport transport;
    ClapEventMidi midi;
  };

private:
  std::vector<AnyEvent> events_;
  mutable ClapInputEvents input_{};
};

struct ProcessResult {
  ClapProcessStatus status = kClapProcessError;
  // Output ports, then channels, then frames.
  std::vector<std::vector<std::vector<float>>> outputs;
  std::vector<EventList::AnyEvent> out_events;
};

struct ParamInfo {
  ClapId id = 0;
  std::uint32_t flags = 0;
  std::string name;
  std::string module;
  double min_value = 0.0;
  double max_value = 0.0;
  double default_value = 0.0;
};

class TestInstance {
public:
  ~TestInstance();
  TestInstance(const TestInstance&) = delete;
  TestInstance& operator=(const TestInstance&) = delete;

  [[nodiscard]] const ClapPlugin* clap() const noexcept { return instance_ ? instance_->clap() : nullptr; }
  [[nodiscard]] HostRecord& host() noexcept { return *host_; }

  bool activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  void deactivate();
  [[nodiscard]] bool active() const noexcept { return instance_ && instance_->active(); }
  bool start_processing();  // on the audio thread
  void stop_processing();   // on the audio thread
  void reset();
  // One block on the audio thread. `inputs` per input port and channel; missing channels are zeros.
  ProcessResult process(std::uint32_t frames, const EventList& events = {},
                        const std::vector<std::vector<std::vector<float>>>& inputs = {});
  // Runs `work` on the audio thread and waits for it.
  void on_audio_thread(const std::function<void()>& work);

  [[nodiscard]] std::uint32_t params_count();
  [[nodiscard]] std::optional<ParamInfo> param_info(std::uint32_t index);
  // The raw answer, so tests can see that a refused index leaves the record untouched.
  bool param_info_raw(std::uint32_t index, ClapParamInfo* info);
  [[nodiscard]] std::optional<double> param_value(ClapId id);
  [[nodiscard]] std::optional<std::string> value_to_text(ClapId id, double value);
  [[nodiscard]] std::optional<double> text_to_value(ClapId id, const std::string& text);
  std::vector<EventList::AnyEvent> flush(const EventList& events);

  // Saves through an output stream taking at most `chunk` bytes per write.
  [[nodiscard]] std::optional<std::string> save_state(std::size_t chunk = 1 << 20);
  // Loads through an input stream giving at most `chunk` bytes per read.
  bool load_state(std::string_view bytes, std::size_t chunk = 1 << 20);

  [[nodiscard]] std::vector<ClapAudioPortInfo> audio_ports(bool is_input);
  [[nodiscard]] std::vector<ClapNotePortInfo> note_ports(bool is_input);
  // The layouts of `clap.audio-ports-config` (empty without it), and the choice of one.
  [[nodiscard]] std::vector<ClapAudioPortsConfig> audio_ports_configs();
  bool select_audio_ports_config(ClapId id);
  [[nodiscard]] std::optional<std::uint32_t> latency();

  // Calls the plug-in's on_main_thread when it asked for a callback; true when it did. A strict
  // host also honours a restart asked for off the main thread.
  bool run_main_thread_callback();

  // ---- strict mode ----
  // Deactivates, destroys the editor, reactivates as last activated and processes again when it
  // did; what a strict host does inside `request_restart`.
  void honour_restart();
  // The parameter count and infos the host last read (strict mode: after each activation and
  // rescan), and the number of restarts honoured.
  [[nodiscard]] const std::vector<ParamInfo>& known_params() const noexcept { return known_params_; }
  [[nodiscard]] int restarts() const noexcept { return restarts_; }
  // Reads the count and every info, noting a count that changed while active.
  void read_params(std::string_view when);

  // ---- the plug-in's gui, as an embedding host drives it (false or none without the extension) ----
  [[nodiscard]] bool has_gui();
  bool gui_is_api_supported(const char* api, bool is_floating);
  // The api and floating answer of get_preferred_api.
  [[nodiscard]] std::optional<std::pair<std::string, bool>> gui_preferred_api();
  bool gui_create(const char* api = kClapWindowApiX11, bool is_floating = false);
  void gui_destroy();
  bool gui_set_scale(double scale);
  [[nodiscard]] std::optional<EditorSize> gui_size();
  bool gui_can_resize();
  [[nodiscard]] std::optional<ClapGuiResizeHints> gui_resize_hints();
  [[nodiscard]] std::optional<EditorSize> gui_adjust_size(EditorSize proposed);
  bool gui_set_size(EditorSize size);
  // The X11 window id that gui_set_parent hands the plug-in (a test makes a real one under a
  // display, or passes a bogus one).
  void set_parent_window(unsigned long x11) noexcept { parent_window_ = x11; }
  bool gui_set_parent(const char* api = kClapWindowApiX11);
  bool gui_set_transient(const char* api = kClapWindowApiX11);
  void gui_suggest_title(const char* title);
  bool gui_show();
  bool gui_hide();

  // ---- the host's timers and descriptor watch ----
  // Fires one timer now (false when the plug-in does not hold it or has no timer-support).
  bool fire_timer(ClapId id);
  // Moves the timer clock on by `ms` and fires every timer as often as its period fits, in time
  // order; the number of calls made.
  std::size_t advance_timers(std::uint32_t ms);
  // Tells the plug-in a watched descriptor is ready (false when it is not watched).
  bool signal_fd(int fd, ClapPosixFdFlags flags);
  // One turn of a host's descriptor watch, without waiting: every watched descriptor that is ready
  // now is signalled once (a descriptor that stays ready is signalled again at the next turn, as
  // a level-triggered watch does); the number signalled.
  std::size_t dispatch_ready_fds();
  // The host's main loop for `duration` of real time: fires due timers and waits on the watched
  // descriptors, as a DAW's event loop does.
  void run_main_loop(std::chrono::milliseconds duration);

  // Deactivates when active, then destroys the plug-in.
  void destroy();

private:
  friend class TestHost;
  TestInstance() = default;
  const void* extension(const char* id);
  const ClapPluginGui* gui_ext();
  [[nodiscard]] ClapWindow host_window(const char* api) const noexcept;
  void fire_due(std::uint64_t now_ms, std::size_t& calls);

  unsigned long parent_window_ = 0;
  bool gui_created_ = false;
  // The editor is open (embedded) and counted on the shared TimerClock.
  bool editor_open_ = false;

  struct Activation {
    double sample_rate = 48000.0;
    std::uint32_t min_frames = 1;
    std::uint32_t max_frames = 512;
  };
  std::optional<Activation> activation_;
  std::vector<ParamInfo> known_params_;
  std::optional<std::uint32_t> count_while_active_;
  bool restarting_ = false;
  int restarts_ = 0;

  // The host record outlives the plug-in: the instance goes first.
  std::unique_ptr<HostRecord> host_;
  std::unique_ptr<PluginInstance> instance_;

  // The audio thread: one job at a time, handed over under a lock.
  std::thread audio_;
  std::mutex audio_mutex_;
  std::condition_variable audio_cv_;
  const std::function<void()>* audio_job_ = nullptr;
  bool audio_done_ = false;
  bool audio_stop_ = false;
};

class TestHost {
public:
  // Opens the library, checks its entry and CLAP version and calls its init.
  static std::expected<std::unique_ptr<TestHost>, HostError> load(const std::string& path);
  // The same over an entry of this process (no library to open or close).
  static std::expected<std::unique_ptr<TestHost>, HostError> open_entry(const ClapPluginEntry* entry,
                                                                        const std::string& path);
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  [[nodiscard]] const ClapPluginEntry* entry() const noexcept { return library_ ? library_->entry() : nullptr; }
  [[nodiscard]] std::uint32_t plugin_count() const;
  [[nodiscard]] const ClapPluginDescriptor* descriptor(std::uint32_t index) const;
  // Creates and initializes a plug-in under a host record of its own.
  std::expected<std::unique_ptr<TestInstance>, HostError> create(std::string_view plugin_id, HostOptions options = {});
  // Lets go of the library: the last holder (this host or a live instance) calls deinit and
  // closes it.
  void unload();

private:
  TestHost() = default;
  static std::expected<std::unique_ptr<TestHost>, HostError> start(
      std::expected<std::shared_ptr<PluginLibrary>, LoadError> library, const std::string& path);
  std::shared_ptr<PluginLibrary> library_;
};

}  // namespace kivel::clap
