#include "kivel/clap_host/clap_instrument.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>

#include <poll.h>

#include <fmt/format.h>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/json/unicode.hpp"
#include "host_window.hpp"

namespace kivel::clap_host {

using namespace kivel::clap;

std::string ClapHostError::message() const {
  switch (kind) {
    case ClapHostErrorKind::NonUtf8Path: return "non-utf8 plugin path";
    case ClapHostErrorKind::BadPluginId: return "bad plugin id (embedded NUL)";
    case ClapHostErrorKind::HostIdentity: return fmt::format("host info: {}", text);
    case ClapHostErrorKind::Load: return fmt::format("load {}: {}", subject, text);
    case ClapHostErrorKind::Instantiate: return fmt::format("instantiate {}: {}", subject, text);
    case ClapHostErrorKind::Activate: return fmt::format("activate: {}", text);
    case ClapHostErrorKind::StartProcessing: return fmt::format("start_processing: {}", text);
    case ClapHostErrorKind::NoGui: return "plugin has no GUI extension";
    case ClapHostErrorKind::NoFloating: return "plugin GUI doesn't support a floating window";
    case ClapHostErrorKind::NoWindowApi: return "plugin GUI supports no X11 window, floating or embedded";
    case ClapHostErrorKind::Gui: return fmt::format("gui {}: {}", subject, text);
  }
  return text;
}

namespace detail {

// The audio half's processing, as the main thread's restart moves it (see process()).
enum class AudioPhase : int { running, stop_asked, stopped, start_asked };

// The plug-in's input ports as the host feeds them: per port, as many zeroed buffers of max
// frames as the port has channels; the plug-in reads silence from them.
struct InputPorts {
  std::vector<std::vector<float>> samples;  // every channel of every port
  std::vector<std::vector<float*>> pointers;  // per port
  std::vector<ClapAudioBuffer> buffers;

  void build(const std::vector<std::uint32_t>& channels, std::uint32_t max_frames) {
    samples.clear();
    pointers.clear();
    buffers.clear();
    for (const std::uint32_t n : channels) {
      auto& port = pointers.emplace_back();
      for (std::uint32_t c = 0; c < n; ++c) port.push_back(samples.emplace_back(max_frames, 0.0f).data());
    }
    for (auto& port : pointers) {
      buffers.push_back(ClapAudioBuffer{port.data(), nullptr, static_cast<std::uint32_t>(port.size()), 0, 0});
    }
  }
};

// The instance both halves hold. The host record it hands the plug-in lives exactly as long.
struct SharedPlugin {
  ClapHost host{};
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<std::thread::id> audio_thread{};

  // What the plug-in asked for, from whatever thread it called: carried out by poll_main_thread.
  std::atomic<bool> callback_requested{false};
  std::atomic<bool> restart_requested{false};
  std::atomic<std::uint32_t> rescan_flags{0};
  std::atomic<bool> latency_changed{false};
  std::atomic<bool> flush_requested{false};
  std::atomic<std::uint64_t> resize_requested{0};  // (width << 32 | height) + 1, 0 for none
  std::atomic<bool> hide_requested{false};
  std::atomic<bool> show_requested{false};
  std::atomic<int> gui_closed{0};  // 1 closed, 2 closed and destroyed

  // The audio half's side of a restart.
  std::atomic<AudioPhase> phase{AudioPhase::running};
  std::atomic<bool> audio_alive{false};
  double sample_rate = 48000.0;
  std::uint32_t max_frames = 1;
  std::uint32_t restarts = 0;
  std::uint32_t editor_resizes = 0;
  // Written on the main thread at loading and, in a restart, only while the audio half is
  // stopped; read by the audio half only while it processes.
  InputPorts inputs;

  // Main thread only.
  struct Timer {
    ClapId id = 0;
    std::chrono::milliseconds period{};
    std::chrono::steady_clock::time_point due;
  };
  std::vector<Timer> timers;
  ClapId next_timer_id = 1;
  std::vector<std::pair<int, ClapPosixFdFlags>> fds;
  std::uint32_t latency = 0;
  std::uint32_t param_count = 0;

  bool editor_open = false;
  bool editor_floating = false;
  std::unique_ptr<HostWindow> editor_window;

  std::unique_ptr<PluginInstance> instance;  // declared last: torn down before the host record

  SharedPlugin();
  SharedPlugin(const SharedPlugin&) = delete;
  SharedPlugin& operator=(const SharedPlugin&) = delete;
  ~SharedPlugin() {
    // The editor goes before the plug-in, and the plug-in's window before ours.
    if (editor_open && instance) {
      if (const auto* gui = static_cast<const ClapPluginGui*>(instance->extension(kClapExtGui))) {
        if (gui->destroy) gui->destroy(instance->clap());
      }
    }
    editor_window.reset();
  }

  [[nodiscard]] bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread; }

  // What the host reads of the plug-in after each activation and each rescan of the list.
  void read_latency() {
    const auto* l = static_cast<const ClapPluginLatency*>(instance->extension(kClapExtLatency));
    latency = l && l->get ? l->get(instance->clap()) : 0;
  }
  void read_params() {
    const auto* p = static_cast<const ClapPluginParams*>(instance->extension(kClapExtParams));
    param_count = p && p->count ? p->count(instance->clap()) : 0;
    for (std::uint32_t i = 0; p && p->get_info && i < param_count; ++i) {
      ClapParamInfo info{};
      (void)p->get_info(instance->clap(), i, &info);
    }
  }
};

SharedPlugin* shared_of(const ClapHost* h) {
  return h && h->host_data ? static_cast<SharedPlugin*>(h->host_data) : nullptr;
}

// The host's extensions. Each only notes the request or answers from what it holds: the plug-in
// hears back from poll_main_thread, never from inside its own call.
const ClapHostThreadCheck kThreadCheck{
    [](const ClapHost* h) {
      const SharedPlugin* s = shared_of(h);
      return s && s->on_main_thread();
    },
    [](const ClapHost* h) {
      const SharedPlugin* s = shared_of(h);
      return s && s->audio_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }};

const ClapHostParams kParams{
    [](const ClapHost* h, std::uint32_t flags) {
      if (SharedPlugin* s = shared_of(h)) s->rescan_flags.fetch_or(flags);
    },
    [](const ClapHost*, ClapId, std::uint32_t) {},  // the studio keeps no automation to clear
    [](const ClapHost* h) {
      if (SharedPlugin* s = shared_of(h)) {
        s->flush_requested.store(true);
        s->callback_requested.store(true);
      }
    }};

const ClapHostLatency kLatency{[](const ClapHost* h) {
  if (SharedPlugin* s = shared_of(h)) s->latency_changed.store(true);
}};

const ClapHostGui kGuiHost{
    [](const ClapHost*) {},
    [](const ClapHost* h, std::uint32_t width, std::uint32_t height) {
      SharedPlugin* s = shared_of(h);
      if (!s) return false;
      s->resize_requested.store(((std::uint64_t{width} << 32) | height) + 1);
      return true;
    },
    [](const ClapHost* h) {
      SharedPlugin* s = shared_of(h);
      if (s) s->show_requested.store(true);
      return s != nullptr;
    },
    [](const ClapHost* h) {
      SharedPlugin* s = shared_of(h);
      if (s) s->hide_requested.store(true);
      return s != nullptr;
    },
    [](const ClapHost* h, bool was_destroyed) {
      if (SharedPlugin* s = shared_of(h)) s->gui_closed.store(was_destroyed ? 2 : 1);
    }};

// Timers and descriptors are main-thread calls; one from elsewhere is refused.
const ClapHostTimerSupport kTimers{
    [](const ClapHost* h, std::uint32_t period_ms, ClapId* id) {
      SharedPlugin* s = shared_of(h);
      if (!s || !id || !s->on_main_thread() || s->next_timer_id == kClapInvalidId) return false;
      const std::chrono::milliseconds period(std::max<std::uint32_t>(period_ms, 1));
      *id = s->next_timer_id++;
      s->timers.push_back({*id, period, std::chrono::steady_clock::now() + period});
      return true;
    },
    [](const ClapHost* h, ClapId id) {
      SharedPlugin* s = shared_of(h);
      if (!s || !s->on_main_thread()) return false;
      return std::erase_if(s->timers, [id](const SharedPlugin::Timer& t) { return t.id == id; }) > 0;
    }};

const ClapHostPosixFdSupport kFds{
    [](const ClapHost* h, int fd, ClapPosixFdFlags flags) {
      SharedPlugin* s = shared_of(h);
      if (!s || fd < 0 || !s->on_main_thread()) return false;
      if (std::any_of(s->fds.begin(), s->fds.end(), [fd](const auto& f) { return f.first == fd; })) return false;
      s->fds.emplace_back(fd, flags);
      return true;
    },
    [](const ClapHost* h, int fd, ClapPosixFdFlags flags) {
      SharedPlugin* s = shared_of(h);
      if (!s || !s->on_main_thread()) return false;
      for (auto& f : s->fds) {
        if (f.first == fd) {
          f.second = flags;
          return true;
        }
      }
      return false;
    },
    [](const ClapHost* h, int fd) {
      SharedPlugin* s = shared_of(h);
      if (!s || !s->on_main_thread()) return false;
      return std::erase_if(s->fds, [fd](const auto& f) { return f.first == fd; }) > 0;
    }};

SharedPlugin::SharedPlugin() {
  host.clap_version = kClapVersion;
  host.host_data = this;
  host.name = kHostName;
  host.vendor = kHostVendor;
  host.url = kHostUrl;
  host.version = kHostVersion;
  host.get_extension = [](const ClapHost*, const char* id) -> const void* {
    if (!id) return nullptr;
    const std::string_view ext(id);
    if (ext == kClapExtThreadCheck) return &kThreadCheck;
    if (ext == kClapExtParams) return &kParams;
    if (ext == kClapExtLatency) return &kLatency;
    if (ext == kClapExtGui) return &kGuiHost;
    if (ext == kClapExtTimerSupport) return &kTimers;
    if (ext == kClapExtPosixFdSupport) return &kFds;
    return nullptr;
  };
  host.request_restart = [](const ClapHost* h) {
    if (SharedPlugin* s = shared_of(h)) s->restart_requested.store(true);
  };
  // The studio's audio half processes every block anyway.
  host.request_process = [](const ClapHost*) {};
  host.request_callback = [](const ClapHost* h) {
    if (SharedPlugin* s = shared_of(h)) s->callback_requested.store(true);
  };
}

// Everything process touches, made once at load so that a block allocates nothing.
struct AudioState {
  std::shared_ptr<SharedPlugin> shared;
  PluginInstance* instance = nullptr;
  std::uint32_t max_frames = 1;
  std::uint64_t steady = 0;

  std::vector<ClapEventNote> events;
  ClapInputEvents in_events{};
  ClapOutputEvents out_events{};

  std::array<float*, 2> output_pointers{};
  ClapAudioBuffer output{};
  ClapProcess process{};

  ~AudioState() {
    if (shared) shared->audio_alive.store(false);
  }

  void queue(std::uint16_t type, std::uint8_t key, double velocity) noexcept {
    if (events.size() >= events.capacity()) return;
    events.push_back(ClapEventNote{{sizeof(ClapEventNote), 0, kClapCoreEventSpace, type, 0}, -1, 0, 0,
                                   static_cast<std::int16_t>(key), velocity});
  }

  // A restart's two halves on the audio thread, at the start of a block: processing stops before
  // the main thread deactivates and starts again once it has reactivated. False while stopped.
  bool may_process() noexcept {
    switch (shared->phase.load(std::memory_order_acquire)) {
      case AudioPhase::running: return true;
      case AudioPhase::stop_asked:
        instance->stop_processing();
        shared->phase.store(AudioPhase::stopped, std::memory_order_release);
        return false;
      case AudioPhase::stopped: return false;
      case AudioPhase::start_asked:
        // A plug-in that will not start again stays silent until the next restart.
        if (!instance->active() || !instance->start_processing()) return false;
        shared->phase.store(AudioPhase::running, std::memory_order_release);
        return true;
    }
    return false;
  }
};

}  // namespace detail

namespace {

ClapHostError error(ClapHostErrorKind kind, std::string subject = {}, std::string text = {}) {
  return ClapHostError{kind, std::move(subject), std::move(text)};
}

// The input ports the plug-in reads silence from: (channels, main) per port.
std::vector<std::uint32_t> input_port_channels(const PluginInstance& instance) {
  const auto* ports = static_cast<const ClapPluginAudioPorts*>(instance.extension(kClapExtAudioPorts));
  if (!ports) return {2};
  std::vector<std::uint32_t> channels;
  const std::uint32_t count = ports->count ? ports->count(instance.clap(), true) : 0;
  channels.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    ClapAudioPortInfo info{};
    // A port whose information cannot be read counts as stereo.
    channels.push_back(ports->get && ports->get(instance.clap(), i, true, &info) ? info.channel_count : 2);
  }
  return channels;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

ClapPluginHandle::ClapPluginHandle(std::shared_ptr<detail::SharedPlugin> shared) : shared_(std::move(shared)) {}

ClapPluginHandle::ClapPluginHandle(ClapPluginHandle&& other) noexcept : shared_(std::move(other.shared_)) {}

ClapPluginHandle& ClapPluginHandle::operator=(ClapPluginHandle&& other) noexcept {
  if (this != &other) {
    ClapInstrument::close_editor(*this);
    shared_ = std::move(other.shared_);
  }
  return *this;
}

ClapPluginHandle::~ClapPluginHandle() { ClapInstrument::close_editor(*this); }

bool ClapPluginHandle::editor_open() const noexcept { return shared_ && shared_->editor_open; }
bool ClapPluginHandle::editor_floating() const noexcept { return editor_open() && shared_->editor_floating; }
std::optional<unsigned long> ClapPluginHandle::editor_window() const noexcept {
  if (!shared_ || !shared_->editor_window) return std::nullopt;
  return shared_->editor_window->id();
}
std::optional<std::chrono::steady_clock::time_point> ClapPluginHandle::next_timer() const noexcept {
  if (!shared_ || shared_->timers.empty()) return std::nullopt;
  auto due = shared_->timers.front().due;
  for (const auto& t : shared_->timers) due = std::min(due, t.due);
  return due;
}
std::size_t ClapPluginHandle::timer_count() const noexcept { return shared_ ? shared_->timers.size() : 0; }
std::uint32_t ClapPluginHandle::latency() const noexcept { return shared_ ? shared_->latency : 0; }
std::uint32_t ClapPluginHandle::param_count() const noexcept { return shared_ ? shared_->param_count : 0; }
std::uint32_t ClapPluginHandle::restarts() const noexcept { return shared_ ? shared_->restarts : 0; }
std::uint32_t ClapPluginHandle::editor_resizes() const noexcept { return shared_ ? shared_->editor_resizes : 0; }

ClapInstrument::ClapInstrument(std::unique_ptr<detail::AudioState> state) : state_(std::move(state)) {}
ClapInstrument::ClapInstrument(ClapInstrument&&) noexcept = default;
ClapInstrument& ClapInstrument::operator=(ClapInstrument&&) noexcept = default;
ClapInstrument::~ClapInstrument() = default;

std::expected<std::pair<ClapPluginHandle, ClapInstrument>, ClapHostError> ClapInstrument::load(
    std::string_view path, std::string_view plugin_id, float sample_rate, std::uint32_t max_frames) {
  // Our host record is built from constants, so the identity step cannot fail here.
  if (!json::is_valid_utf8(path)) return std::unexpected(error(ClapHostErrorKind::NonUtf8Path));
  const std::string file(path);
  // The dynamic linker would stop at a NUL and open another file.
  if (file.find('\0') != std::string::npos) {
    return std::unexpected(error(ClapHostErrorKind::Load, file, "embedded NUL in the path"));
  }
  auto library = PluginLibrary::open(file);
  if (!library) return std::unexpected(error(ClapHostErrorKind::Load, file, library.error().message()));
  if (plugin_id.find('\0') != std::string_view::npos) return std::unexpected(error(ClapHostErrorKind::BadPluginId));

  const std::string id(plugin_id);
  auto shared = std::make_shared<detail::SharedPlugin>();
  auto created = PluginInstance::create(std::move(*library), &shared->host, id);
  if (!created) {
    return std::unexpected(error(ClapHostErrorKind::Instantiate, id, std::string(created.error().message())));
  }
  shared->instance = std::move(*created);
  PluginInstance& instance = *shared->instance;

  max_frames = std::max<std::uint32_t>(max_frames, 1);
  if (!instance.activate(static_cast<double>(sample_rate), 1, max_frames)) {
    return std::unexpected(error(ClapHostErrorKind::Activate, {}, "plugin refused activation"));
  }
  shared->sample_rate = static_cast<double>(sample_rate);
  shared->max_frames = max_frames;
  shared->read_latency();
  shared->read_params();
  if (!instance.start_processing()) {
    return std::unexpected(error(ClapHostErrorKind::StartProcessing, {}, "Failed to start plugin processing"));
  }

  auto state = std::make_unique<detail::AudioState>();
  state->shared = shared;
  shared->audio_alive.store(true);
  state->instance = &instance;
  state->max_frames = max_frames;
  shared->inputs.build(input_port_channels(instance), max_frames);
  state->output = ClapAudioBuffer{state->output_pointers.data(), nullptr, 2, 0, 0};

  state->events.reserve(kEventCapacity);
  state->in_events.ctx = state.get();
  state->in_events.size = [](const ClapInputEvents* list) -> std::uint32_t {
    return static_cast<std::uint32_t>(static_cast<const detail::AudioState*>(list->ctx)->events.size());
  };
  state->in_events.get = [](const ClapInputEvents* list, std::uint32_t index) -> const ClapEventHeader* {
    const auto& events = static_cast<const detail::AudioState*>(list->ctx)->events;
    return index < events.size() ? &events[index].header : nullptr;
  };
  // The studio reads nothing the plug-in sends back.
  state->out_events.ctx = nullptr;
  state->out_events.try_push = [](const ClapOutputEvents*, const ClapEventHeader*) { return true; };

  ClapProcess& proc = state->process;
  proc.transport = nullptr;
  proc.audio_outputs = &state->output;
  proc.audio_outputs_count = 1;
  proc.in_events = &state->in_events;
  proc.out_events = &state->out_events;

  return std::pair<ClapPluginHandle, ClapInstrument>{ClapPluginHandle(std::move(shared)),
                                                     ClapInstrument(std::move(state))};
}

void ClapInstrument::note_on(std::uint8_t key, float velocity) noexcept {
  if (state_) state_->queue(kClapEventNoteOn, key, static_cast<double>(velocity));
}

void ClapInstrument::note_off(std::uint8_t key) noexcept {
  if (state_) state_->queue(kClapEventNoteOff, key, 0.0);
}

void ClapInstrument::all_notes_off() noexcept {
  if (!state_) return;
  for (int key = 0; key < 128; ++key) state_->queue(kClapEventNoteOff, static_cast<std::uint8_t>(key), 0.0);
}

void ClapInstrument::process(float* left, float* right, std::size_t frames) noexcept {
  if (!state_ || !left || !right) return;
  detail::AudioState& s = *state_;
  s.shared->audio_thread.store(std::this_thread::get_id(), std::memory_order_relaxed);
  if (!s.may_process()) {
    // Restarting: silence, and the notes of this block are dropped with the voices.
    std::fill(left, left + frames, 0.0f);
    std::fill(right, right + frames, 0.0f);
    s.steady += frames;
    s.events.clear();
    return;
  }
  // The ports as last read (a restart may have read them again).
  std::vector<ClapAudioBuffer>& inputs = s.shared->inputs.buffers;
  s.process.audio_inputs = inputs.empty() ? nullptr : inputs.data();
  s.process.audio_inputs_count = static_cast<std::uint32_t>(inputs.size());
  // A plug-in must never see more frames than it was activated for: a longer block renders in
  // pieces, the queued events with the first.
  for (std::size_t done = 0; done < frames;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames - done, s.max_frames));
    s.output_pointers[0] = left + done;
    s.output_pointers[1] = right + done;
    s.process.steady_time = static_cast<std::int64_t>(s.steady & ~(std::uint64_t{1} << 63));
    s.process.frames_count = n;
    s.instance->process(&s.process);
    s.steady += n;
    s.events.clear();
    done += n;
  }
}

std::size_t ClapInstrument::pending_events() const noexcept { return state_ ? state_->events.size() : 0; }

std::uint64_t ClapInstrument::steady_time() const noexcept { return state_ ? state_->steady : 0; }

namespace {

const ClapPluginGui* gui_of(const PluginInstance& instance) {
  return static_cast<const ClapPluginGui*>(instance.extension(kClapExtGui));
}

// Deactivates and reactivates at the same rate and block bound, once the audio half (if any) has
// stopped processing; false while it has not yet.
bool restart(detail::SharedPlugin& s) {
  PluginInstance& instance = *s.instance;
  const bool audio = s.audio_alive.load();
  if (audio) {
    auto expected = detail::AudioPhase::running;
    s.phase.compare_exchange_strong(expected, detail::AudioPhase::stop_asked);
    if (s.phase.load(std::memory_order_acquire) != detail::AudioPhase::stopped) return false;
  }
  instance.deactivate();
  // A restart is how a plug-in changes its ports: they are read again while it is inactive, and
  // the buffers the audio half hands it follow.
  s.inputs.build(input_port_channels(instance), s.max_frames);
  const bool active = instance.activate(s.sample_rate, 1, s.max_frames);
  ++s.restarts;
  if (active) {
    s.read_latency();
    s.read_params();
  }
  if (audio) s.phase.store(detail::AudioPhase::start_asked, std::memory_order_release);
  return true;
}

void close_gui(detail::SharedPlugin& s, bool destroyed) {
  if (!s.editor_open) return;
  if (s.instance) {
    if (const ClapPluginGui* gui = gui_of(*s.instance)) {
      if (gui->hide && !destroyed) gui->hide(s.instance->clap());
      if (gui->destroy && !destroyed) gui->destroy(s.instance->clap());
    }
  }
  // The plug-in's window first, then the one it lived in.
  s.editor_window.reset();
  s.editor_open = false;
  s.editor_floating = false;
}

void fire_timers(detail::SharedPlugin& s) {
  if (s.timers.empty()) return;
  const auto* support = static_cast<const ClapPluginTimerSupport*>(s.instance->extension(kClapExtTimerSupport));
  const auto now = std::chrono::steady_clock::now();
  std::vector<ClapId> due;
  for (auto& t : s.timers) {
    if (t.due > now) continue;
    due.push_back(t.id);
    // A late poll fires once and keeps to the period from now on.
    t.due = std::max(t.due + t.period, now);
  }
  for (const ClapId id : due) {
    // A timer the plug-in dropped in an earlier on_timer of this poll is not fired.
    const bool held = std::any_of(s.timers.begin(), s.timers.end(), [id](const auto& t) { return t.id == id; });
    if (held && support && support->on_timer) support->on_timer(s.instance->clap(), id);
  }
}

void serve_fds(detail::SharedPlugin& s) {
  if (s.fds.empty()) return;
  const auto* support = static_cast<const ClapPluginPosixFdSupport*>(s.instance->extension(kClapExtPosixFdSupport));
  std::vector<pollfd> watched;
  watched.reserve(s.fds.size());
  for (const auto& [fd, flags] : s.fds) {
    short events = 0;
    if (flags & kClapPosixFdRead) events |= POLLIN;
    if (flags & kClapPosixFdWrite) events |= POLLOUT;
    watched.push_back({fd, events, 0});
  }
  if (::poll(watched.data(), watched.size(), 0) <= 0) return;
  for (const pollfd& p : watched) {
    if (p.revents == 0) continue;
    ClapPosixFdFlags flags = 0;
    if (p.revents & POLLIN) flags |= kClapPosixFdRead;
    if (p.revents & POLLOUT) flags |= kClapPosixFdWrite;
    if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) flags |= kClapPosixFdError;
    const bool held = std::any_of(s.fds.begin(), s.fds.end(), [&p](const auto& f) { return f.first == p.fd; });
    if (held && support && support->on_fd) support->on_fd(s.instance->clap(), p.fd, flags);
  }
}

}  // namespace

std::expected<void, ClapHostError> ClapInstrument::open_editor(ClapPluginHandle& handle, std::string_view title) {
  if (handle.editor_open()) return {};
  if (!handle.shared_ || !handle.shared_->instance) return std::unexpected(error(ClapHostErrorKind::NoGui));
  detail::SharedPlugin& s = *handle.shared_;
  const PluginInstance& instance = *s.instance;
  const ClapPluginGui* gui = gui_of(instance);
  if (!gui) return std::unexpected(error(ClapHostErrorKind::NoGui));
  const ClapPlugin* plugin = instance.clap();
  const auto supports = [&](bool floating) {
    return gui->is_api_supported && gui->is_api_supported(plugin, kClapWindowApiX11, floating);
  };
  const bool floating = supports(true);
  if (!floating && !supports(false)) return std::unexpected(error(ClapHostErrorKind::NoWindowApi));
  if (!gui->create || !gui->create(plugin, kClapWindowApiX11, floating)) {
    return std::unexpected(error(ClapHostErrorKind::Gui, "create", "plugin returned false"));
  }
  // From here on a failure destroys what was created: nothing else would.
  const auto fail = [&](const char* call, std::string text) {
    if (gui->destroy) gui->destroy(plugin);
    s.editor_window.reset();
    return std::unexpected(error(ClapHostErrorKind::Gui, call, std::move(text)));
  };
  const std::string name = title.empty() ? std::string(plugin->desc && plugin->desc->name ? plugin->desc->name : "")
                                         : std::string(title);
  if (floating) {
    if (gui->suggest_title) gui->suggest_title(plugin, name.c_str());
  } else {
    std::uint32_t width = 640, height = 480;
    if (gui->get_size && !gui->get_size(plugin, &width, &height)) width = 640, height = 480;
    auto window = detail::HostWindow::open(name, width, height);
    if (!window) return fail("window", window.error());
    s.editor_window = std::move(*window);
    ClapWindow parent{};
    parent.api = kClapWindowApiX11;
    parent.x11 = s.editor_window->id();
    if (!gui->set_parent || !gui->set_parent(plugin, &parent)) return fail("set_parent", "plugin returned false");
  }
  if (!gui->show || !gui->show(plugin)) return fail("show", "plugin returned false");
  s.editor_open = true;
  s.editor_floating = floating;
  s.gui_closed.store(0);
  s.resize_requested.store(0);
  return {};
}

void ClapInstrument::close_editor(ClapPluginHandle& handle) {
  if (handle.shared_) close_gui(*handle.shared_, false);
}

void poll_main_thread(ClapPluginHandle& handle) {
  if (!handle.shared_ || !handle.shared_->instance) return;
  detail::SharedPlugin& s = *handle.shared_;
  PluginInstance& instance = *s.instance;
  if (s.restart_requested.load() && restart(s)) s.restart_requested.store(false);
  if (const std::uint32_t flags = s.rescan_flags.exchange(0)) {
    if (flags & (kClapParamRescanInfo | kClapParamRescanAll)) s.read_params();
  }
  if (s.latency_changed.exchange(false)) s.read_latency();
  if (s.flush_requested.exchange(false) && !instance.active()) {
    // An inactive plug-in flushes on the main thread; an active one gets its events with the
    // next block.
    const auto* params = static_cast<const ClapPluginParams*>(instance.extension(kClapExtParams));
    static const ClapInputEvents kNoInput{nullptr, [](const ClapInputEvents*) -> std::uint32_t { return 0; },
                                          [](const ClapInputEvents*, std::uint32_t) -> const ClapEventHeader* {
                                            return nullptr;
                                          }};
    static const ClapOutputEvents kNoOutput{nullptr,
                                            [](const ClapOutputEvents*, const ClapEventHeader*) { return true; }};
    if (params && params->flush) params->flush(instance.clap(), &kNoInput, &kNoOutput);
  }
  if (s.callback_requested.exchange(false)) instance.on_main_thread();

  if (s.editor_open) {
    const int closed = s.gui_closed.exchange(0);
    const bool user_closed = s.editor_window && s.editor_window->close_asked();
    if (closed == 2) {
      close_gui(s, true);
    } else if (closed == 1 || user_closed) {
      close_gui(s, false);
    } else if (const std::uint64_t size = s.resize_requested.exchange(0); size != 0 && s.editor_window) {
      s.editor_window->resize(static_cast<std::uint32_t>((size - 1) >> 32), static_cast<std::uint32_t>(size - 1));
      ++s.editor_resizes;
    }
    if (s.editor_open && s.editor_floating) {
      const ClapPluginGui* gui = gui_of(instance);
      if (gui && s.hide_requested.exchange(false) && gui->hide) gui->hide(instance.clap());
      if (gui && s.show_requested.exchange(false) && gui->show) gui->show(instance.clap());
    }
  }
  fire_timers(s);
  serve_fds(s);
}

}  // namespace kivel::clap_host
