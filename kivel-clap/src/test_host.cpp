#include "kivel/clap/test_host.hpp"

#include <poll.h>

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace kivel::clap {

namespace {

HostRecord* record_of(const ClapHost* host) {
  return host ? static_cast<HostRecord*>(host->host_data) : nullptr;
}

// The host functions CLAP marks [main-thread].
bool main_thread_only(std::string_view what) {
  static constexpr std::string_view kMainOnly[] = {"rescan",         "clear",            "latency_changed", "mark_dirty",
                                                   "register_timer", "unregister_timer", "register_fd",     "modify_fd",
                                                   "unregister_fd"};
  return std::find(std::begin(kMainOnly), std::end(kMainOnly), what) != std::end(kMainOnly);
}

// The calls that make the host act: a strict host takes them only on its main thread and outside
// its own calls into the plug-in.
bool acts_on_host(std::string_view what) {
  static constexpr std::string_view kActing[] = {"rescan",          "clear",           "mark_dirty",
                                                 "gui_resize_hints_changed", "gui_request_resize",
                                                 "gui_request_show", "gui_request_hide", "gui_closed"};
  return std::find(std::begin(kActing), std::end(kActing), what) != std::end(kActing);
}

// True on a thread while it runs the plug-in's process(): the one time the strict host's thread
// check says "not the main thread", as Qtractor's does.
thread_local bool g_in_process = false;

void note_call(const ClapHost* host, std::string what, std::uint32_t flags = 0, std::string text = {}) {
  HostRecord* r = record_of(host);
  if (!r) return;
  const bool main = r->is_main_thread();
  if (r->strict() && !main && (main_thread_only(what) || acts_on_host(what))) {
    r->violation(fmt::format("{} called off the main thread", what));
  }
  if (r->strict() && main && acts_on_host(what)) {
    if (const auto call = r->open_call()) r->violation(fmt::format("{} called inside {}", what, *call));
  }
  if (r->strict() && what == "request_flush" && r->is_audio_thread()) r->violation("request_flush called on the audio thread");
  r->record({std::move(what), flags, main, std::move(text), std::this_thread::get_id()});
}

bool owner_active(const HostRecord& r) { return r.owner() && r.owner()->active(); }

bool ext_is_main_thread(const ClapHost* host) {
  HostRecord* r = record_of(host);
  if (r && r->strict()) return !g_in_process;
  return r && r->is_main_thread();
}
bool ext_is_audio_thread(const ClapHost* host) {
  HostRecord* r = record_of(host);
  if (r && r->strict()) return g_in_process;
  return r && r->is_audio_thread();
}
constexpr ClapHostThreadCheck kThreadCheck{ext_is_main_thread, ext_is_audio_thread};

void ext_rescan(const ClapHost* host, std::uint32_t flags) {
  note_call(host, "rescan", flags);
  HostRecord* r = record_of(host);
  if (!r || !r->strict() || !r->owner()) return;
  if ((flags & kClapParamRescanAll) && owner_active(*r)) r->violation("RESCAN_ALL while active");
  r->owner()->read_params("rescan");
}
void ext_clear(const ClapHost* host, ClapId id, std::uint32_t flags) {
  note_call(host, "clear", flags, std::to_string(id));
}
void ext_request_flush(const ClapHost* host) { note_call(host, "request_flush"); }
constexpr ClapHostParams kParams{ext_rescan, ext_clear, ext_request_flush};

void ext_latency_changed(const ClapHost* host) { note_call(host, "latency_changed"); }
constexpr ClapHostLatency kLatency{ext_latency_changed};

void ext_mark_dirty(const ClapHost* host) { note_call(host, "mark_dirty"); }
constexpr ClapHostState kState{ext_mark_dirty};

void ext_log(const ClapHost* host, ClapLogSeverity severity, const char* message) {
  note_call(host, "log", static_cast<std::uint32_t>(severity), message ? message : "");
}
constexpr ClapHostLog kLog{ext_log};

void ext_gui_resize_hints_changed(const ClapHost* host) { note_call(host, "gui_resize_hints_changed"); }
bool ext_gui_request_resize(const ClapHost* host, std::uint32_t width, std::uint32_t height) {
  note_call(host, "gui_request_resize", 0, fmt::format("{}x{}", width, height));
  return true;
}
bool ext_gui_request_show(const ClapHost* host) {
  note_call(host, "gui_request_show");
  return true;
}
bool ext_gui_request_hide(const ClapHost* host) {
  note_call(host, "gui_request_hide");
  return true;
}
void ext_gui_closed(const ClapHost* host, bool was_destroyed) { note_call(host, "gui_closed", was_destroyed ? 1 : 0); }
constexpr ClapHostGui kGui{ext_gui_resize_hints_changed, ext_gui_request_resize, ext_gui_request_show,
                           ext_gui_request_hide, ext_gui_closed};

bool ext_register_timer(const ClapHost* host, std::uint32_t period_ms, ClapId* id) {
  HostRecord* r = record_of(host);
  const bool ok = r && id && r->add_timer(period_ms, id);
  note_call(host, "register_timer", period_ms, ok ? std::to_string(*id) : "refused");
  return ok;
}
bool ext_unregister_timer(const ClapHost* host, ClapId id) {
  note_call(host, "unregister_timer", 0, std::to_string(id));
  HostRecord* r = record_of(host);
  return r && r->remove_timer(id);
}
constexpr ClapHostTimerSupport kTimerSupport{ext_register_timer, ext_unregister_timer};

bool ext_register_fd(const ClapHost* host, int fd, ClapPosixFdFlags flags) {
  note_call(host, "register_fd", flags, std::to_string(fd));
  HostRecord* r = record_of(host);
  return r && r->add_fd(fd, flags);
}
bool ext_modify_fd(const ClapHost* host, int fd, ClapPosixFdFlags flags) {
  note_call(host, "modify_fd", flags, std::to_string(fd));
  HostRecord* r = record_of(host);
  return r && r->change_fd(fd, flags);
}
bool ext_unregister_fd(const ClapHost* host, int fd) {
  note_call(host, "unregister_fd", 0, std::to_string(fd));
  HostRecord* r = record_of(host);
  return r && r->remove_fd(fd);
}
constexpr ClapHostPosixFdSupport kPosixFdSupport{ext_register_fd, ext_modify_fd, ext_unregister_fd};

}  // namespace

TimerClock& TimerClock::shared() noexcept {
  static TimerClock clock;
  return clock;
}

bool TimerClock::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

void TimerClock::editor_opened() {
  std::lock_guard lock(mutex_);
  if (++open_editors_ == 1) running_ = true;
}

void TimerClock::editor_closed() {
  std::lock_guard lock(mutex_);
  if (open_editors_ > 0 && --open_editors_ == 0) running_ = false;
}

void TimerClock::timer_added() {
  std::lock_guard lock(mutex_);
  ++timers_;
  running_ = true;
}

void TimerClock::timer_removed() {
  std::lock_guard lock(mutex_);
  if (timers_ > 0 && --timers_ == 0) running_ = false;
}

HostRecord::HostRecord(HostOptions options) : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  host_.clap_version = kClapVersion;
  host_.host_data = this;
  host_.name = options_.name.c_str();
  host_.vendor = "Kivel";
  host_.url = options_.url ? options_.url->c_str() : nullptr;
  host_.version = "1.0.0";
  if (options_.null_functions) return;
  host_.get_extension = [](const ClapHost* host, const char* id) -> const void* {
    HostRecord* r = record_of(host);
    if (!r || !id) return nullptr;
    const std::string_view ext(id);
    const HostOptions& o = r->options_;
    if (ext == kClapExtThreadCheck && o.thread_check) return &kThreadCheck;
    if (ext == kClapExtParams && o.params) return &kParams;
    if (ext == kClapExtLatency && o.latency) return &kLatency;
    if (ext == kClapExtState && o.state) return &kState;
    if (ext == kClapExtLog && o.log) return &kLog;
    if (ext == kClapExtGui && o.gui) return &kGui;
    if (ext == kClapExtTimerSupport && o.timer_support) return &kTimerSupport;
    if (ext == kClapExtPosixFdSupport && o.posix_fd_support) return &kPosixFdSupport;
    return nullptr;
  };
  host_.request_restart = [](const ClapHost* host) {
    note_call(host, "request_restart");
    HostRecord* r = record_of(host);
    if (!r || !r->strict() || !r->owner()) return;
    // At once, inside the call, as hosts that honour it do; from another thread, on the main
    // thread's next turn.
    if (r->is_main_thread()) {
      r->owner()->honour_restart();
    } else {
      r->restart_pending.store(true);
    }
  };
  host_.request_process = [](const ClapHost* host) { note_call(host, "request_process"); };
  host_.request_callback = [](const ClapHost* host) {
    note_call(host, "request_callback");
    HostRecord* r = record_of(host);
    if (r && !r->options_.ignores_callback_requests) r->callback_requested_.store(true);
  };
}

// The host forgets the timers of a plug-in it is done with.
HostRecord::~HostRecord() {
  for (std::size_t i = 0; i < timers_.size(); ++i) TimerClock::shared().timer_removed();
}

bool HostRecord::is_audio_thread() const noexcept {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == audio_thread_;
}

void HostRecord::set_audio_thread(std::thread::id id) noexcept {
  std::lock_guard lock(mutex_);
  audio_thread_ = id;
}

std::vector<std::string> HostRecord::violations() const {
  std::lock_guard lock(mutex_);
  return violations_;
}

void HostRecord::violation(std::string text) {
  std::lock_guard lock(mutex_);
  violations_.push_back(std::move(text));
}

void HostRecord::enter_call(const char* call) {
  std::lock_guard lock(mutex_);
  open_calls_.push_back(call);
}

void HostRecord::leave_call() {
  std::lock_guard lock(mutex_);
  if (!open_calls_.empty()) open_calls_.pop_back();
}

std::optional<std::string> HostRecord::open_call() const {
  std::lock_guard lock(mutex_);
  if (open_calls_.empty()) return std::nullopt;
  return std::string(open_calls_.back());
}

void HostRecord::record(HostCall call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

std::vector<HostCall> HostRecord::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t HostRecord::count(std::string_view what) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const HostCall& c) { return c.what == what; }));
}

std::vector<std::uint32_t> HostRecord::rescans() const {
  std::lock_guard lock(mutex_);
  std::vector<std::uint32_t> out;
  for (const auto& c : calls_) {
    if (c.what == "rescan") out.push_back(c.flags);
  }
  return out;
}

void HostRecord::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<HostRecord::Timer> HostRecord::timers() const {
  std::lock_guard lock(mutex_);
  return timers_;
}

std::vector<std::pair<int, ClapPosixFdFlags>> HostRecord::fds() const {
  std::lock_guard lock(mutex_);
  return fds_;
}

bool HostRecord::has_timer(ClapId id) const {
  std::lock_guard lock(mutex_);
  return std::any_of(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
}

bool HostRecord::has_fd(int fd) const {
  std::lock_guard lock(mutex_);
  return std::any_of(fds_.begin(), fds_.end(), [&](const auto& f) { return f.first == fd; });
}

std::uint64_t HostRecord::clock_ms() const {
  std::lock_guard lock(mutex_);
  return clock_ms_;
}

std::vector<ClapId> HostRecord::take_due_timers(std::uint64_t now_ms) {
  const bool standing = options_.strict && !TimerClock::shared().running();
  std::lock_guard lock(mutex_);
  const std::uint64_t passed = now_ms > clock_ms_ ? now_ms - clock_ms_ : 0;
  clock_ms_ += passed;
  if (standing) {
    for (Timer& t : timers_) t.due_ms += passed;
    return {};
  }
  std::vector<std::pair<std::uint64_t, ClapId>> due;
  for (Timer& t : timers_) {
    if (t.due_ms > clock_ms_) continue;
    due.emplace_back(t.due_ms, t.id);
    t.due_ms += std::max<std::uint32_t>(t.period_ms, 1);
  }
  std::sort(due.begin(), due.end());
  std::vector<ClapId> ids;
  for (const auto& d : due) ids.push_back(d.second);
  return ids;
}

bool HostRecord::add_timer(std::uint32_t period_ms, ClapId* id) {
  std::lock_guard lock(mutex_);
  const ClapId made = next_timer_++;
  timers_.push_back({made, period_ms, clock_ms_ + std::max<std::uint32_t>(period_ms, 1)});
  *id = made;
  TimerClock::shared().timer_added();
  return true;
}

bool HostRecord::remove_timer(ClapId id) {
  std::lock_guard lock(mutex_);
  if (std::erase_if(timers_, [&](const Timer& t) { return t.id == id; }) == 0) return false;
  TimerClock::shared().timer_removed();
  return true;
}

bool HostRecord::add_fd(int fd, ClapPosixFdFlags flags) {
  std::lock_guard lock(mutex_);
  if (fd < 0 || std::any_of(fds_.begin(), fds_.end(), [&](const auto& f) { return f.first == fd; })) return false;
  fds_.emplace_back(fd, flags);
  return true;
}

bool HostRecord::change_fd(int fd, ClapPosixFdFlags flags) {
  std::lock_guard lock(mutex_);
  for (auto& f : fds_) {
    if (f.first != fd) continue;
    f.second = flags;
    return true;
  }
  return false;
}

bool HostRecord::remove_fd(int fd) {
  std::lock_guard lock(mutex_);
  return std::erase_if(fds_, [&](const auto& f) { return f.first == fd; }) > 0;
}

// ---------------------------------------------------------------------------------------------

void EventList::push(const ClapEventHeader* event) {
  if (!event) return;
  AnyEvent e{};
  std::memcpy(&e, event, std::min<std::size_t>(event->size, sizeof e));
  events_.push_back(e);
}

void EventList::note_on(std::uint32_t time, std::int16_t key, double velocity, std::int32_t note_id) {
  ClapEventNote e{{sizeof(ClapEventNote), time, kClapCoreEventSpace, kClapEventNoteOn, 0}, note_id, 0, 0, key, velocity};
  push(&e.header);
}

void EventList::note_off(std::uint32_t time, std::int16_t key, double velocity, std::int32_t note_id) {
  ClapEventNote e{{sizeof(ClapEventNote), time, kClapCoreEventSpace, kClapEventNoteOff, 0}, note_id, 0, 0, key, velocity};
  push(&e.header);
}

void EventList::param_value(std::uint32_t time, ClapId id, double value) {
  ClapEventParamValue e{{sizeof(ClapEventParamValue), time, kClapCoreEventSpace, kClapEventParamValue, 0},
                        id, nullptr, -1, -1, -1, -1, value};
  push(&e.header);
}

void EventList::param_mod(std::uint32_t time, ClapId id, double amount) {
  ClapEventParamMod e{{sizeof(ClapEventParamMod), time, kClapCoreEventSpace, kClapEventParamMod, 0},
                      id, nullptr, -1, -1, -1, -1, amount};
  push(&e.header);
}

void EventList::midi(std::uint32_t time, std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
  ClapEventMidi e{{sizeof(ClapEventMidi), time, kClapCoreEventSpace, kClapEventMidi, 0}, 0, {status, data1, data2}};
  push(&e.header);
}

const ClapEventHeader* EventList::at(std::size_t i) const noexcept {
  return i < events_.size() ? &events_[i].header : nullptr;
}

const ClapInputEvents* EventList::input() const noexcept {
  input_.ctx = const_cast<EventList*>(this);
  input_.size = [](const ClapInputEvents* list) {
    return static_cast<std::uint32_t>(static_cast<const EventList*>(list->ctx)->size());
  };
  input_.get = [](const ClapInputEvents* list, std::uint32_t index) {
    return static_cast<const EventList*>(list->ctx)->at(index);
  };
  return &input_;
}

namespace {
struct OutEvents {
  ClapOutputEvents clap{};
  std::vector<EventList::AnyEvent> events;
  OutEvents() {
    clap.ctx = this;
    clap.try_push = [](const ClapOutputEvents* list, const ClapEventHeader* event) {
      if (!event) return false;
      EventList::AnyEvent e{};
      std::memcpy(&e, event, std::min<std::size_t>(event->size, sizeof e));
      static_cast<OutEvents*>(list->ctx)->events.push_back(e);
      return true;
    };
  }
};
}  // namespace

// ---------------------------------------------------------------------------------------------

TestInstance::~TestInstance() { destroy(); }

const void* TestInstance::extension(const char* id) { return instance_ ? instance_->extension(id) : nullptr; }

void TestInstance::on_audio_thread(const std::function<void()>& work) {
  std::unique_lock lock(audio_mutex_);
  audio_job_ = &work;
  audio_done_ = false;
  audio_cv_.notify_all();
  audio_cv_.wait(lock, [&] { return audio_done_; });
}

bool TestInstance::activate(double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  if (!instance_) return false;
  {
    HostRecord::CallScope call(*host_, "activate");
    if (!instance_->activate(sample_rate, min_frames, max_frames)) return false;
  }
  activation_ = Activation{sample_rate, min_frames, max_frames};
  count_while_active_.reset();
  if (host_->strict()) read_params("activate");
  return true;
}

void TestInstance::read_params(std::string_view when) {
  const std::uint32_t count = params_count();
  const bool active = instance_ && instance_->active();
  if (active && count_while_active_ && *count_while_active_ != count) {
    host_->violation(fmt::format("parameter count changed while active: {} then {} (at {})", *count_while_active_,
                                 count, when));
  }
  count_while_active_ = active ? std::optional<std::uint32_t>(count) : std::nullopt;
  known_params_.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    if (auto info = param_info(i)) known_params_.push_back(std::move(*info));
  }
}

void TestInstance::honour_restart() {
  host_->restart_pending.store(false);
  if (restarting_ || !instance_ || !instance_->active() || !activation_) return;
  restarting_ = true;
  const auto latency_before = latency();
  const bool was_processing = instance_->processing();
  deactivate();
  if (gui_created_) gui_destroy();
  const Activation a = *activation_;
  if (!activate(a.sample_rate, a.min_frames, a.max_frames)) {
    host_->violation("the plug-in did not activate again after a restart");
  } else if (was_processing) {
    start_processing();
  }
  if (latency() == latency_before) host_->violation("restart asked for while the latency stayed the same");
  ++restarts_;
  restarting_ = false;
}

void TestInstance::deactivate() {
  if (!instance_ || !instance_->active()) return;
  stop_processing();
  HostRecord::CallScope call(*host_, "deactivate");
  instance_->deactivate();
}

bool TestInstance::start_processing() {
  if (!instance_ || !instance_->active()) return false;
  bool ok = false;
  HostRecord::CallScope call(*host_, "start_processing");
  on_audio_thread([&] { ok = instance_->start_processing(); });
  return ok;
}

void TestInstance::stop_processing() {
  if (!instance_ || !instance_->processing()) return;
  HostRecord::CallScope call(*host_, "stop_processing");
  on_audio_thread([&] { instance_->stop_processing(); });
}

void TestInstance::reset() {
  if (instance_) instance_->reset();
}

ProcessResult TestInstance::process(std::uint32_t frames, const EventList& events,
                                    const std::vector<std::vector<std::vector<float>>>& inputs) {
  ProcessResult result;
  if (!instance_) return result;
  std::vector<std::vector<std::vector<float>>> in_data;
  const auto in_ports = audio_ports(true);
  for (std::size_t p = 0; p < in_ports.size(); ++p) {
    auto& port = in_data.emplace_back(in_ports[p].channel_count, std::vector<float>(frames, 0.0f));
    for (std::size_t c = 0; c < port.size(); ++c) {
      if (p < inputs.size() && c < inputs[p].size()) {
        std::copy_n(inputs[p][c].begin(), std::min<std::size_t>(frames, inputs[p][c].size()), port[c].begin());
      }
    }
  }
  const auto out_ports = audio_ports(false);
  for (const auto& port : out_ports) result.outputs.emplace_back(port.channel_count, std::vector<float>(frames, 0.0f));

  std::vector<std::vector<float*>> in_ptrs, out_ptrs;
  std::vector<ClapAudioBuffer> in_bufs, out_bufs;
  for (auto& port : in_data) {
    auto& ptrs = in_ptrs.emplace_back();
    for (auto& ch : port) ptrs.push_back(ch.data());
  }
  for (auto& port : result.outputs) {
    auto& ptrs = out_ptrs.emplace_back();
    for (auto& ch : port) ptrs.push_back(ch.data());
  }
  for (auto& ptrs : in_ptrs) in_bufs.push_back({ptrs.data(), nullptr, static_cast<std::uint32_t>(ptrs.size()), 0, 0});
  for (auto& ptrs : out_ptrs) out_bufs.push_back({ptrs.data(), nullptr, static_cast<std::uint32_t>(ptrs.size()), 0, 0});

  OutEvents out;
  ClapProcess proc{};
  proc.steady_time = -1;
  proc.frames_count = frames;
  proc.transport = nullptr;
  proc.audio_inputs = in_bufs.data();
  proc.audio_outputs = out_bufs.data();
  proc.audio_inputs_count = static_cast<std::uint32_t>(in_bufs.size());
  proc.audio_outputs_count = static_cast<std::uint32_t>(out_bufs.size());
  proc.in_events = events.input();
  proc.out_events = &out.clap;
  on_audio_thread([&] {
    g_in_process = true;
    result.status = instance_->process(&proc);
    g_in_process = false;
  });
  result.out_events = std::move(out.events);
  return result;
}

std::uint32_t TestInstance::params_count() {
  auto* params = static_cast<const ClapPluginParams*>(extension(kClapExtParams));
  return params && params->count ? params->count(clap()) : 0;
}

bool TestInstance::param_info_raw(std::uint32_t index, ClapParamInfo* info) {
  auto* params = static_cast<const ClapPluginParams*>(extension(kClapExtParams));
  return params && params->get_info && params->get_info(clap(), index, info);
}

std::optional<ParamInfo> TestInstance::param_info(std::uint32_t index) {
  ClapParamInfo raw{};
  if (!param_info_raw(index, &raw)) return std::nullopt;
  ParamInfo info;
  info.id = raw.id;
  info.flags = raw.flags;
  info.name.assign(raw.name, strnlen(raw.name, sizeof raw.name));
  info.module.assign(raw.module, strnlen(raw.module, sizeof raw.module));
  info.min_value = raw.min_value;
  info.max_value = raw.max_value;
  info.default_value = raw.default_value;
  return info;
}

std::optional<double> TestInstance::param_value(ClapId id) {
  auto* params = static_cast<const ClapPluginParams*>(extension(kClapExtParams));
  double v = 0.0;
  if (!params || !params->get_value || !params->get_value(clap(), id, &v)) return std::nullopt;
  return v;
}

std::optional<std::string> TestInstance::value_to_text(ClapId id, double value) {
  auto* params = static_cast<const ClapPluginParams*>(extension(kClapExtParams));
  char buf[kClapNameSize] = {};
  if (!params || !params->value_to_text || !params->value_to_text(clap(), id, value, buf, sizeof buf)) {
    return std::nullopt;
  }
  return std::string(buf, strnlen(buf, sizeof buf));
}

std::optional<double> TestInstance::text_to_value(ClapId id, const std::string& text) {
  auto* params = static_cast<const ClapPluginParams*>(extension(kClapExtParams));
  double v = 0.0;
  if (!params || !params->text_to_value || !params->text_to_value(clap(), id, text.c_str(), &v)) return std::nullopt;
  return v;
}

std::vector<EventList::AnyEvent> TestInstance::flush(const EventList& events) {
  auto* params = static_cast<const ClapPluginParams*>(extension(kClapExtParams));
  OutEvents out;
  HostRecord::CallScope call(*host_, "params flush");
  if (params && params->flush) params->flush(clap(), events.input(), &out.clap);
  return std::move(out.events);
}

std::optional<std::string> TestInstance::save_state(std::size_t chunk) {
  auto* state = static_cast<const ClapPluginState*>(extension(kClapExtState));
  if (!state || !state->save) return std::nullopt;
  struct Sink {
    std::string out;
    std::size_t chunk;
  } sink{{}, std::max<std::size_t>(chunk, 1)};
  ClapOStream stream{&sink, [](const ClapOStream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
                       auto* k = static_cast<Sink*>(s->ctx);
                       const std::size_t n = std::min<std::uint64_t>(size, k->chunk);
                       k->out.append(static_cast<const char*>(buffer), n);
                       return static_cast<std::int64_t>(n);
                     }};
  HostRecord::CallScope call(*host_, "state save");
  if (!state->save(clap(), &stream)) return std::nullopt;
  return std::move(sink.out);
}

bool TestInstance::load_state(std::string_view bytes, std::size_t chunk) {
  auto* state = static_cast<const ClapPluginState*>(extension(kClapExtState));
  if (!state || !state->load) return false;
  struct Source {
    std::string_view data;
    std::size_t at;
    std::size_t chunk;
  } source{bytes, 0, std::max<std::size_t>(chunk, 1)};
  ClapIStream stream{&source, [](const ClapIStream* s, void* buffer, std::uint64_t size) -> std::int64_t {
                       auto* k = static_cast<Source*>(s->ctx);
                       const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(size), k->chunk,
                                                                     k->data.size() - k->at});
                       std::memcpy(buffer, k->data.data() + k->at, n);
                       k->at += n;
                       return static_cast<std::int64_t>(n);
                     }};
  HostRecord::CallScope call(*host_, "state load");
  return state->load(clap(), &stream);
}

namespace {
// Every port of one direction, through an audio-ports or note-ports extension (same shape).
template <class Info, class Ext>
std::vector<Info> list_ports(const ClapPlugin* plugin, const Ext* ports, bool is_input) {
  std::vector<Info> out;
  if (!ports || !ports->count || !ports->get) return out;
  const std::uint32_t n = ports->count(plugin, is_input);
  for (std::uint32_t i = 0; i < n; ++i) {
    Info info{};
    if (ports->get(plugin, i, is_input, &info)) out.push_back(info);
  }
  return out;
}
}  // namespace

std::vector<ClapAudioPortInfo> TestInstance::audio_ports(bool is_input) {
  return list_ports<ClapAudioPortInfo>(
      clap(), static_cast<const ClapPluginAudioPorts*>(extension(kClapExtAudioPorts)), is_input);
}

std::vector<ClapNotePortInfo> TestInstance::note_ports(bool is_input) {
  return list_ports<ClapNotePortInfo>(
      clap(), static_cast<const ClapPluginNotePorts*>(extension(kClapExtNotePorts)), is_input);
}

std::vector<ClapAudioPortsConfig> TestInstance::audio_ports_configs() {
  std::vector<ClapAudioPortsConfig> out;
  auto* ext = static_cast<const ClapPluginAudioPortsConfig*>(extension(kClapExtAudioPortsConfig));
  if (!ext || !ext->count || !ext->get) return out;
  const std::uint32_t n = ext->count(clap());
  for (std::uint32_t i = 0; i < n; ++i) {
    ClapAudioPortsConfig config{};
    if (ext->get(clap(), i, &config)) out.push_back(config);
  }
  return out;
}

bool TestInstance::select_audio_ports_config(ClapId id) {
  auto* ext = static_cast<const ClapPluginAudioPortsConfig*>(extension(kClapExtAudioPortsConfig));
  return ext && ext->select && ext->select(clap(), id);
}

std::optional<std::uint32_t> TestInstance::latency() {
  auto* latency = static_cast<const ClapPluginLatency*>(extension(kClapExtLatency));
  if (!latency || !latency->get) return std::nullopt;
  return latency->get(clap());
}

bool TestInstance::run_main_thread_callback() {
  if (instance_ && host_->restart_pending.load()) honour_restart();
  if (!instance_ || !host_->take_callback_request()) return false;
  instance_->on_main_thread();
  return true;
}

const ClapPluginGui* TestInstance::gui_ext() { return static_cast<const ClapPluginGui*>(extension(kClapExtGui)); }

ClapWindow TestInstance::host_window(const char* api) const noexcept {
  ClapWindow window{};
  window.api = api;
  window.x11 = parent_window_;
  return window;
}

bool TestInstance::has_gui() { return gui_ext() != nullptr; }

bool TestInstance::gui_is_api_supported(const char* api, bool is_floating) {
  const auto* gui = gui_ext();
  return gui && gui->is_api_supported && gui->is_api_supported(clap(), api, is_floating);
}

std::optional<std::pair<std::string, bool>> TestInstance::gui_preferred_api() {
  const auto* gui = gui_ext();
  const char* api = nullptr;
  bool floating = false;
  if (!gui || !gui->get_preferred_api || !gui->get_preferred_api(clap(), &api, &floating) || !api) return std::nullopt;
  return std::pair{std::string(api), floating};
}

bool TestInstance::gui_create(const char* api, bool is_floating) {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  const bool ok = gui && gui->create && gui->create(clap(), api, is_floating);
  gui_created_ = gui_created_ || ok;
  return ok;
}

void TestInstance::gui_destroy() {
  const auto* gui = gui_ext();
  // The clock stops before the plug-in hears of the close, as Qtractor 0.9.31 does it.
  if (editor_open_) {
    editor_open_ = false;
    TimerClock::shared().editor_closed();
  }
  HostRecord::CallScope call(*host_, "gui");
  if (gui && gui->destroy) gui->destroy(clap());
  gui_created_ = false;
}

bool TestInstance::gui_set_scale(double scale) {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  return gui && gui->set_scale && gui->set_scale(clap(), scale);
}

std::optional<EditorSize> TestInstance::gui_size() {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  EditorSize size;
  if (!gui || !gui->get_size || !gui->get_size(clap(), &size.width, &size.height)) return std::nullopt;
  return size;
}

bool TestInstance::gui_can_resize() {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  return gui && gui->can_resize && gui->can_resize(clap());
}

std::optional<ClapGuiResizeHints> TestInstance::gui_resize_hints() {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  ClapGuiResizeHints hints{};
  if (!gui || !gui->get_resize_hints || !gui->get_resize_hints(clap(), &hints)) return std::nullopt;
  return hints;
}

std::optional<EditorSize> TestInstance::gui_adjust_size(EditorSize proposed) {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  if (!gui || !gui->adjust_size || !gui->adjust_size(clap(), &proposed.width, &proposed.height)) return std::nullopt;
  return proposed;
}

bool TestInstance::gui_set_size(EditorSize size) {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  return gui && gui->set_size && gui->set_size(clap(), size.width, size.height);
}

bool TestInstance::gui_set_parent(const char* api) {
  const auto* gui = gui_ext();
  const ClapWindow window = host_window(api);
  bool ok = false;
  {
    HostRecord::CallScope call(*host_, "gui");
    ok = gui && gui->set_parent && gui->set_parent(clap(), &window);
  }
  // The editor is open once it is embedded.
  if (ok && !editor_open_) {
    editor_open_ = true;
    TimerClock::shared().editor_opened();
  }
  return ok;
}

bool TestInstance::gui_set_transient(const char* api) {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  const ClapWindow window = host_window(api);
  return gui && gui->set_transient && gui->set_transient(clap(), &window);
}

void TestInstance::gui_suggest_title(const char* title) {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  if (gui && gui->suggest_title) gui->suggest_title(clap(), title);
}

bool TestInstance::gui_show() {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  return gui && gui->show && gui->show(clap());
}

bool TestInstance::gui_hide() {
  const auto* gui = gui_ext();
  HostRecord::CallScope call(*host_, "gui");
  return gui && gui->hide && gui->hide(clap());
}

bool TestInstance::fire_timer(ClapId id) {
  const auto* timers = static_cast<const ClapPluginTimerSupport*>(extension(kClapExtTimerSupport));
  if (!timers || !timers->on_timer || !host_->has_timer(id)) return false;
  timers->on_timer(clap(), id);
  return true;
}

void TestInstance::fire_due(std::uint64_t now_ms, std::size_t& calls) {
  // A timer whose period is shorter than the step fires several times, in time order; the cap
  // keeps a zero period from spinning.
  for (int round = 0; round < 100000; ++round) {
    const auto due = host_->take_due_timers(now_ms);
    if (due.empty()) return;
    // A call may unregister a timer that is due later in the same round.
    for (const ClapId id : due) calls += fire_timer(id) ? 1 : 0;
  }
}

std::size_t TestInstance::advance_timers(std::uint32_t ms) {
  std::size_t calls = 0;
  fire_due(host_->clock_ms() + ms, calls);
  return calls;
}

bool TestInstance::signal_fd(int fd, ClapPosixFdFlags flags) {
  const auto* fds = static_cast<const ClapPluginPosixFdSupport*>(extension(kClapExtPosixFdSupport));
  if (!fds || !fds->on_fd || !host_->has_fd(fd)) return false;
  fds->on_fd(clap(), fd, flags);
  return true;
}

namespace {
std::vector<pollfd> watch_list(const HostRecord& host) {
  std::vector<pollfd> polls;
  for (const auto& [fd, flags] : host.fds()) {
    short events = 0;
    if (flags & kClapPosixFdRead) events |= POLLIN;
    if (flags & kClapPosixFdWrite) events |= POLLOUT;
    polls.push_back({fd, events, 0});
  }
  return polls;
}

// Signals every descriptor poll() found ready; the number signalled. A call may unregister a
// descriptor that comes later in the list: signal_fd skips it then.
std::size_t signal_ready(TestInstance& inst, const std::vector<pollfd>& polls) {
  std::size_t signalled = 0;
  for (const auto& p : polls) {
    ClapPosixFdFlags flags = 0;
    if (p.revents & POLLIN) flags |= kClapPosixFdRead;
    if (p.revents & POLLOUT) flags |= kClapPosixFdWrite;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= kClapPosixFdError;
    if (flags != 0 && inst.signal_fd(p.fd, flags)) ++signalled;
  }
  return signalled;
}
}  // namespace

std::size_t TestInstance::dispatch_ready_fds() {
  auto polls = watch_list(*host_);
  if (polls.empty() || ::poll(polls.data(), polls.size(), 0) <= 0) return 0;
  return signal_ready(*this, polls);
}

void TestInstance::run_main_loop(std::chrono::milliseconds duration) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + duration;
  const std::uint64_t base = host_->clock_ms();
  auto elapsed_ms = [&] {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
  };
  for (;;) {
    std::size_t calls = 0;
    fire_due(base + elapsed_ms(), calls);
    run_main_thread_callback();
    const auto now = Clock::now();
    if (now >= end) return;
    // Sleep until the next timer or the end, waking for any watched descriptor.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
    const std::uint64_t clock = host_->clock_ms();
    for (const auto& t : host_->timers()) {
      wait = std::min<long long>(wait, t.due_ms > clock ? static_cast<long long>(t.due_ms - clock) : 0);
    }
    auto polls = watch_list(*host_);
    const int ready = ::poll(polls.data(), polls.size(), static_cast<int>(std::max<long long>(wait, 1)));
    if (ready > 0) signal_ready(*this, polls);
  }
}

void TestInstance::destroy() {
  // A host closes the editor before it destroys the plug-in.
  if (instance_ && gui_created_) gui_destroy();
  if (instance_) {
    deactivate();
    instance_.reset();
  }
  if (audio_.joinable()) {
    {
      std::lock_guard lock(audio_mutex_);
      audio_stop_ = true;
    }
    audio_cv_.notify_all();
    audio_.join();
  }
}

// ---------------------------------------------------------------------------------------------

std::expected<std::unique_ptr<TestHost>, HostError> TestHost::load(const std::string& path) {
  return start(PluginLibrary::open(path), path);
}

std::expected<std::unique_ptr<TestHost>, HostError> TestHost::open_entry(const ClapPluginEntry* entry,
                                                                         const std::string& path) {
  return start(PluginLibrary::open_entry(entry, path), path);
}

std::expected<std::unique_ptr<TestHost>, HostError> TestHost::start(
    std::expected<std::shared_ptr<PluginLibrary>, LoadError> library, const std::string& path) {
  if (!library) {
    const LoadError& e = library.error();
    if (e.kind == LoadFailure::Open) return std::unexpected(HostError{fmt::format("cannot open {}: {}", path, e.detail)});
    return std::unexpected(HostError{fmt::format("{}: {}", path, e.detail)});
  }
  if (!(*library)->factory()) return std::unexpected(HostError{fmt::format("{} has no plug-in factory", path)});
  std::unique_ptr<TestHost> host(new TestHost());
  host->library_ = std::move(*library);
  return host;
}

TestHost::~TestHost() { unload(); }

void TestHost::unload() { library_.reset(); }

std::uint32_t TestHost::plugin_count() const { return library_ ? library_->plugin_count() : 0; }

const ClapPluginDescriptor* TestHost::descriptor(std::uint32_t index) const {
  return library_ ? library_->descriptor(index) : nullptr;
}

std::expected<std::unique_ptr<TestInstance>, HostError> TestHost::create(std::string_view plugin_id, HostOptions options) {
  if (!library_) return std::unexpected(HostError{"no plug-in factory"});
  std::unique_ptr<TestInstance> inst(new TestInstance());
  inst->host_ = std::make_unique<HostRecord>(std::move(options));
  const std::string id(plugin_id);
  auto created = [&] {
    HostRecord::CallScope call(*inst->host_, "init");
    return PluginInstance::create(library_, inst->host_->clap(), id);
  }();
  if (!created) {
    if (created.error().kind == InstanceFailure::Init) {
      return std::unexpected(HostError{fmt::format("cannot initialize plug-in {}", id)});
    }
    return std::unexpected(HostError{fmt::format("cannot create plug-in {}", id)});
  }
  inst->instance_ = std::move(*created);
  inst->host_->set_owner(inst.get());
  TestInstance* raw = inst.get();
  raw->audio_ = std::thread([raw] {
    raw->host_->set_audio_thread(std::this_thread::get_id());
    std::unique_lock lock(raw->audio_mutex_);
    for (;;) {
      raw->audio_cv_.wait(lock, [&] { return raw->audio_stop_ || raw->audio_job_ != nullptr; });
      if (raw->audio_job_) {
        (*raw->audio_job_)();
        raw->audio_job_ = nullptr;
        raw->audio_done_ = true;
        raw->audio_cv_.notify_all();
        continue;
      }
      if (raw->audio_stop_) return;
    }
  });
  return inst;
}

}  // namespace kivel::clap
