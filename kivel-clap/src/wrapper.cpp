// The framework behind kivel/clap/plugin.hpp. Its one gate for the calls that make a host act is
// Wrapper::request_task with serve_idle: such calls are only ever made from the host's idle
// callbacks, on_main_thread, the idle timer's ticks and the wake descriptor's on_fd (the rule is
// in plugin.hpp's header).

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "gesture_ring.hpp"
#include "gui_state.hpp"
#include "kivel/clap/plugin.hpp"
#include "kivel/clap/state.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"

namespace kivel::clap {

using observability::guarded;
using observability::guarded_void;

namespace {

// Bounds of the per-block work buffers, allocated before the audio thread runs.
constexpr std::size_t kMaxNotesPerBlock = 4096;
constexpr std::size_t kMaxPorts = 16;
constexpr std::size_t kMaxChannelsPerPort = 32;
constexpr std::size_t kGestureQueueSize = 4096;

using detail::Gesture;

// The library's entry state: counted init and deinit, the plug-in list and the shutdown hooks.
struct EntryState {
  std::mutex mutex;
  int init_count = 0;
  std::thread::id main_thread;
  std::vector<PluginDefinition> definitions;
  struct Descriptor {
    ClapPluginDescriptor clap{};
    std::vector<const char*> features;
  };
  std::vector<std::unique_ptr<Descriptor>> descriptors;
  std::vector<std::function<void()>> shutdown_hooks;
  std::vector<const void*> shutdown_tags;  // of the waiting hooks registered once
};

EntryState& entry_state() {
  static EntryState state;
  return state;
}

constexpr std::uint32_t bit_of(WrapperTask task) { return 1u << static_cast<unsigned>(task); }

const void* host_extension(const ClapHost* host, const char* id) {
  if (!host || !host->get_extension) return nullptr;
  return host->get_extension(host, id);
}

}  // namespace

struct Wrapper::Impl {
  const PluginDefinition& definition;
  const ClapPluginDescriptor* descriptor;

  std::vector<ParamRow> rows;
  std::vector<ClapId> full_list;
  std::unordered_map<ClapId, std::size_t> index_of_id;
  std::unordered_map<std::string, ClapId> id_of_text;
  std::unordered_map<const FloatParam*, ClapId> id_of_param;

  mutable std::shared_mutex names_mutex;
  std::unordered_map<ClapId, std::string> names;
  mutable std::shared_mutex modules_mutex;
  std::unordered_map<ClapId, std::string> modules;
  mutable std::shared_mutex active_mutex;
  std::vector<ClapId> active;

  const ClapHostParams* host_params = nullptr;
  const ClapHostThreadCheck* thread_check = nullptr;
  const ClapHostLatency* host_latency = nullptr;
  const ClapHostState* host_state = nullptr;
  const ClapHostLog* host_log = nullptr;
  const ClapHostTimerSupport* host_timers = nullptr;
  const ClapHostPosixFdSupport* host_fds = nullptr;
  // The idle timer the host fires into on_timer (kClapInvalidId without one).
  std::atomic<ClapId> idle_timer{kClapInvalidId};
  // The wake descriptor (an eventfd) the host watches for reading, from init to destroy: readable
  // while something waits for the idle callbacks, so that it goes out even when the host's timers
  // stand still. -1 when the host offers no posix-fd-support or refused it. Written from any
  // thread; the descriptor itself is closed only with the Impl, after the plug-in and every
  // thread that could still write to it are gone.
  std::atomic<int> wake_fd{-1};
  int wake_fd_owned = -1;
  // The host's main thread: the thread of init (before it, the entry's or the creator's).
  std::atomic<std::thread::id> main_thread;

  // Tasks waiting for the end of a host-calling call or for the host's callback, one bit a kind.
  std::atomic<std::uint32_t> pending_tasks{0};
  // The host's callback came while one of our calls was open.
  std::atomic<bool> callback_missed{false};
  // Multi-producer without locks: the editor thread and the audio thread both push.
  detail::GestureRing<kGestureQueueSize> gestures;

  // Held by the main thread while it re-initializes the plug-in; the audio thread only tries it.
  std::mutex plugin_mutex;
  std::atomic<bool> active_flag{false};
  std::atomic<bool> processing{false};
  std::optional<BufferConfig> config;
  AudioLayout layout;
  // The chosen audio-ports config (main thread, while inactive); 0 without configs.
  std::size_t ports_config = 0;
  std::atomic<std::uint32_t> latency_reported{0};
  std::atomic<std::uint32_t> latency_pending{0};
  std::atomic<bool> rescan_all_after_deactivate{false};

  std::vector<NoteEvent> notes;
  std::vector<AudioBus> in_buses;
  std::vector<AudioBus> out_buses;
  std::vector<float*> in_channels;
  std::vector<float*> out_channels;

  // The editor's state when the plug-in has an editor.
  std::unique_ptr<detail::GuiState> gui;

  Impl(const PluginDefinition& def, const ClapPluginDescriptor* desc) : definition(def), descriptor(desc) {
    notes.reserve(kMaxNotesPerBlock);
    in_buses.resize(kMaxPorts);
    out_buses.resize(kMaxPorts);
    in_channels.resize(kMaxPorts * kMaxChannelsPerPort);
    out_channels.resize(kMaxPorts * kMaxChannelsPerPort);
  }
  ~Impl() {
    if (wake_fd_owned >= 0) ::close(wake_fd_owned);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  FloatParam* param_of(ClapId id) const {
    const auto it = index_of_id.find(id);
    return it == index_of_id.end() ? nullptr : rows[it->second].param;
  }
};

// ---------------------------------------------------------------------------------------------
// Dynamic parameter information

bool host_is_clap_wrapper(const char* url) noexcept {
  if (url == nullptr || !json::is_valid_utf8(url)) return false;
  return std::string_view(url).find("clap-wrapper") != std::string_view::npos;
}

void copy_text_field(char* out, std::size_t capacity, std::string_view text) noexcept {
  if (out == nullptr || capacity == 0) return;
  std::size_t n = std::min(text.size(), capacity - 1);
  if (n < text.size()) {
    // Back off over continuation bytes so the host never sees half a character.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

std::uint32_t params_count_dynamic(const ClapPlugin* plugin) noexcept {
  return guarded(
      [&] {
        // The whole map for the life of the instance, whatever the spec uses: a host's
        // automation, saved values and MIDI learn hang on these indices and ids.
        Wrapper* w = Wrapper::from(plugin);
        return w ? static_cast<std::uint32_t>(w->impl().full_list.size()) : 0u;
      },
      0u);
}

bool params_get_info_dynamic(const ClapPlugin* plugin, std::uint32_t index, ClapParamInfo* info) noexcept {
  Wrapper* w = Wrapper::from(plugin);
  if (!w || !info) return false;
  return guarded(
      [&] {
        auto& impl = w->impl();
        if (index >= impl.full_list.size()) return false;
        const std::optional<ClapId> id = impl.full_list[index];
        const auto found = impl.index_of_id.find(*id);
        if (found == impl.index_of_id.end()) return false;
        const ParamRow& row = impl.rows[found->second];
        const FloatParamSpec& spec = row.param->spec();

        std::memset(info, 0, sizeof *info);
        info->id = *id;
        std::uint32_t flags = 0;
        if (spec.flags.hidden) {
          flags |= kClapParamIsHidden | kClapParamIsReadonly;
        } else if (!spec.flags.non_automatable) {
          flags |= kClapParamIsAutomatable | kClapParamIsModulatable;
          if (spec.flags.poly_modulation) flags |= kClapParamIsModulatablePerNoteId;
        }
        if (spec.flags.bypass) flags |= kClapParamIsBypass;
        if (spec.step_count) flags |= kClapParamIsStepped;
        info->flags = flags;
        info->cookie = nullptr;

        std::string name = spec.name;
        {
          std::shared_lock lock(impl.names_mutex);
          if (auto it = impl.names.find(*id); it != impl.names.end()) name = it->second;
        }
        copy_text_field(info->name, kClapNameSize, name);

        std::optional<std::string> module;
        {
          std::shared_lock lock(impl.modules_mutex);
          if (auto it = impl.modules.find(*id); it != impl.modules.end()) module = it->second;
        }
        if (!module && !row.group.empty()) module = row.group;
        // A slot kind the spec does not use says so: it stays listed (and automatable, so a host's
        // existing automation on it is not frozen) until a later spec binds it again.
        if (!module) {
          static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
              {"macro_", "Macros"}, {"toggle_", "Toggles"}, {"selector_", "Selectors"}, {"depth_", "Depths"}};
          for (const auto& [prefix, kind] : kKinds) {
            if (!row.id.starts_with(prefix)) continue;
            std::shared_lock lock(impl.active_mutex);
            if (impl.active.empty()) module = std::string(kind);
            else if (std::find(impl.active.begin(), impl.active.end(), *id) != impl.active.end()) module = "";
            else module = "Unused";
            break;
          }
        }
        copy_text_field(info->module, kClapPathSize, module.value_or(""));

        info->min_value = 0.0;
        info->max_value = row.param->clap_max();
        info->default_value = static_cast<double>(row.param->default_normalized()) * info->max_value;
        return true;
      },
      false);
}

bool Wrapper::set_param_display_names(const std::map<std::string, std::string>& names) {
  std::unique_lock lock(impl_->names_mutex);
  bool changed = false;
  for (const auto& [slot, text] : names) {
    const auto id = impl_->id_of_text.find(slot);
    if (id == impl_->id_of_text.end()) continue;
    if (text.empty()) {
      changed = impl_->names.erase(id->second) > 0 || changed;
    } else if (auto& name = impl_->names[id->second]; name != text) {
      name = text;
      changed = true;
    }
  }
  return changed;
}

bool Wrapper::set_param_modules(const std::map<std::string, std::string>& modules) {
  std::unordered_map<ClapId, std::string> next;
  for (const auto& [slot, module] : modules) {
    const auto id = impl_->id_of_text.find(slot);
    if (id == impl_->id_of_text.end() || module.empty()) continue;
    next[id->second] = module;
  }
  std::unique_lock lock(impl_->modules_mutex);
  if (next == impl_->modules) return false;
  impl_->modules = std::move(next);
  return true;
}

bool Wrapper::set_active_params(const std::vector<std::string>& visible) {
  std::vector<ClapId> next;
  for (const auto& slot : visible) {
    const auto id = impl_->id_of_text.find(slot);
    if (id != impl_->id_of_text.end()) next.push_back(id->second);
  }
  std::unique_lock lock(impl_->active_mutex);
  if (next == impl_->active) return false;
  impl_->active = std::move(next);
  return true;
}

// ---------------------------------------------------------------------------------------------
// Main-thread tasks

bool Wrapper::is_main_thread() const noexcept {
  // The host's own thread check alone is not trusted: some hosts answer yes on every thread
  // outside an audio block, bridge and worker threads of ours included. The main thread is the
  // one the host initialized the instance on, and the host's check must agree where it has one.
  if (std::this_thread::get_id() != impl_->main_thread.load()) return false;
  if (impl_->thread_check && impl_->thread_check->is_main_thread) return impl_->thread_check->is_main_thread(host_);
  return true;
}

namespace {
// The tasks that make the host act (rescans, the dirty mark): they go out from the idle callbacks only.
constexpr std::uint32_t kActingTasks = bit_of(WrapperTask::rescan_values) | bit_of(WrapperTask::rescan_info) |
                                       bit_of(WrapperTask::rescan_all) | bit_of(WrapperTask::mark_dirty);

// This thread's innermost open scope of ours (Wrapper::HostCallScope), of any instance; each
// scope links to the one it opened inside.
thread_local const Wrapper::HostCallScope* t_innermost_scope = nullptr;

// Runs the tasks of `bits`. Everything it needs of the instance is read before the first host
// call: the host may destroy the instance from inside one.
void run_tasks(Wrapper& w, std::uint32_t bits) {
  auto& impl = w.impl();
  const ClapHost* host = w.host();
  const ClapHostParams* params = impl.host_params;
  const ClapHostState* state = impl.host_state;
  // CLAP allows a full rescan only while the plug-in is inactive: it waits for the deactivation.
  // No restart is asked for it: the parameter list itself never changes.
  if ((bits & bit_of(WrapperTask::rescan_all)) && impl.active_flag.load()) {
    impl.rescan_all_after_deactivate.store(true);
    bits &= ~bit_of(WrapperTask::rescan_all);
  }
  const auto rescan = [&](std::uint32_t flags) {
    if (params && params->rescan) params->rescan(host, flags);
  };
  if (bits & bit_of(WrapperTask::rescan_all)) rescan(kClapParamRescanAll);
  // Names never go without VALUES (see WrapperTask); one rescan carries both.
  if (bits & bit_of(WrapperTask::rescan_info)) {
    rescan(kClapParamRescanInfo | kClapParamRescanValues);
  } else if (bits & bit_of(WrapperTask::rescan_values)) {
    rescan(kClapParamRescanValues);
  }
  if ((bits & bit_of(WrapperTask::mark_dirty)) && state && state->mark_dirty) state->mark_dirty(host);
  if ((bits & bit_of(WrapperTask::request_flush)) && params && params->request_flush) params->request_flush(host);
  if ((bits & bit_of(WrapperTask::request_restart)) && host && host->request_restart) host->request_restart(host);
}

// Makes the wake descriptor readable: one write to an eventfd, which never blocks (a full
// counter refuses it, and the descriptor is readable then anyway).
void signal_wake(Wrapper::Impl& impl) noexcept {
  const int fd = impl.wake_fd.load();
  if (fd < 0) return;
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Empties the wake descriptor: an eventfd's one read takes its whole count.
void drain_wake(int fd) noexcept {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// Both ways to the host's idle callbacks: request_callback for its on_main_thread, and the wake
// descriptor for its watch of descriptors, which does not hang on its timer clock.
void ask_for_callback(Wrapper& w) {
  signal_wake(w.impl());
  if (w.host() && w.host()->request_callback) w.host()->request_callback(w.host());
}

// The host's idle callbacks, on_main_thread and the idle timer's ticks: what waits for them goes
// out here, outside any call of ours. Called back from inside one of our own calls, the tasks wait,
// and the call asks again as it returns.
void serve_idle(Wrapper& w) {
  auto& impl = w.impl();
  if (w.in_host_call()) {
    impl.callback_missed.store(true);
    return;
  }
  const std::uint32_t bits = impl.pending_tasks.exchange(0);
  if (bits != 0) run_tasks(w, bits);
}

void register_idle_timer(Wrapper& w) {
  auto& impl = w.impl();
  const ClapHostTimerSupport* timers = impl.host_timers;
  if (timers == nullptr) return;
  ClapId id = kClapInvalidId;
  if (timers->register_timer(w.host(), kIdleTimerMs, &id) && id != kClapInvalidId) impl.idle_timer.store(id);
}

void unregister_idle_timer(Wrapper& w) {
  auto& impl = w.impl();
  const ClapId id = impl.idle_timer.exchange(kClapInvalidId);
  if (id != kClapInvalidId && impl.host_timers != nullptr) impl.host_timers->unregister_timer(w.host(), id);
}

// Registered once at init and kept until destroy: a host may delete and re-create its watch on
// every change of registration (Qtractor 0.9.31 does, with level-triggered notifiers), so the
// descriptor is never touched from inside its own on_fd.
void register_wake_fd(Wrapper& w) {
  auto& impl = w.impl();
  const auto* fds = static_cast<const ClapHostPosixFdSupport*>(host_extension(w.host(), kClapExtPosixFdSupport));
  if (!fds || !fds->register_fd || !fds->unregister_fd) return;
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    observability::log_event(observability::Level::warn, "kivel_clap", "no wake descriptor",
                             {{"error", std::strerror(errno)}});
    return;
  }
  if (!fds->register_fd(w.host(), fd, kClapPosixFdRead)) {
    ::close(fd);
    return;
  }
  impl.host_fds = fds;
  impl.wake_fd_owned = fd;
  impl.wake_fd.store(fd);
  // What was asked before init waits too.
  if (impl.pending_tasks.load() != 0) signal_wake(impl);
}

void unregister_wake_fd(Wrapper& w) {
  auto& impl = w.impl();
  const int fd = impl.wake_fd.exchange(-1);
  if (fd >= 0 && impl.host_fds != nullptr) impl.host_fds->unregister_fd(w.host(), fd);
}
}  // namespace

bool Wrapper::in_host_call() const noexcept {
  for (const HostCallScope* s = t_innermost_scope; s != nullptr; s = s->outer_) {
    if (s->wrapper_ == this) return true;
  }
  return false;
}

void Wrapper::request_task(WrapperTask task) noexcept {
  guarded_void([&] {
    const std::uint32_t bit = bit_of(task);
    const bool main = is_main_thread();
    // Whatever thread or call asks, the acting ones wait for the host's idle callbacks; so does a
    // restart asked off the main thread, which some hosts ignore on their audio thread. One
    // callback serves every request waiting with it; a new kind of request asks again, since a
    // host may have let the last request go.
    if ((bit & kActingTasks) != 0 || (task == WrapperTask::request_restart && !main)) {
      const std::uint32_t before = impl_->pending_tasks.fetch_or(bit);
      if ((before & bit) == 0) ask_for_callback(*this);
      return;
    }
    // A flush, or a restart on the main thread: inside one of our calls there it waits for the
    // call's end, so a host that restarts at once finds none of our locks held; elsewhere it goes
    // to the host now.
    if (main && in_host_call()) {
      impl_->pending_tasks.fetch_or(bit);
      return;
    }
    run_tasks(*this, bit);
  });
}

Wrapper::HostCallScope::HostCallScope(Wrapper& wrapper) noexcept : wrapper_(&wrapper), outer_(t_innermost_scope) {
  t_innermost_scope = this;
}

Wrapper::HostCallScope::~HostCallScope() {
  t_innermost_scope = outer_;
  Wrapper& w = *wrapper_;
  if (w.in_host_call()) return;
  auto& impl = w.impl();
  // Released on the main thread only: an audio thread's flush that ends after a main-thread call
  // leaves what that call queued to it.
  if (std::this_thread::get_id() != impl.main_thread.load()) return;
  guarded_void([&] {
    // Only the any-thread requests run here; the ones that make the host act stay queued. A
    // callback the host made meanwhile found us busy: it is asked for again.
    const bool missed = impl.callback_missed.exchange(false);
    const std::uint32_t bits = impl.pending_tasks.fetch_and(kActingTasks) & ~kActingTasks;
    const bool acting = (impl.pending_tasks.load() & kActingTasks) != 0;
    if (missed && acting) ask_for_callback(w);
    if (bits != 0) run_tasks(w, bits);
  });
}

void Wrapper::mark_state_dirty() noexcept { request_task(WrapperTask::mark_dirty); }

void InitContext::set_latency_samples(std::uint32_t samples) noexcept {
  wrapper_.impl().latency_pending.store(samples);
}

// ---------------------------------------------------------------------------------------------
// Editor context

namespace {
// Outside processing the host delivers the events through a flush.
void after_push(Wrapper& w, bool pushed) {
  if (pushed && !w.impl().processing.load()) w.request_task(WrapperTask::request_flush);
}

// The parameter's id and its row, when the parameter is one of the plug-in's.
std::optional<std::pair<ClapId, std::size_t>> row_of(Wrapper::Impl& impl, const FloatParam& param) {
  const auto it = impl.id_of_param.find(&param);
  if (it == impl.id_of_param.end()) return std::nullopt;
  const auto row = impl.index_of_id.find(it->second);
  if (row == impl.index_of_id.end()) return std::nullopt;
  return std::pair{it->second, row->second};
}
}  // namespace

void EditorContext::begin_gesture(const FloatParam& param) noexcept {
  guarded_void([&] {
    auto& impl = wrapper_.impl();
    if (const auto r = row_of(impl, param)) after_push(wrapper_, impl.gestures.begin(r->second, r->first));
  });
}

void EditorContext::set_normalized_value(const FloatParam& param, float normalized) noexcept {
  guarded_void([&] {
    auto& impl = wrapper_.impl();
    const auto r = row_of(impl, param);
    if (!r) return;
    // The parameter moves at once; the host hears of it through the ring.
    auto* p = impl.rows[r->second].param;
    p->set_plain_value(p->from_normalized(normalized));
    after_push(wrapper_, impl.gestures.value(r->second, r->first, p->to_clap(p->plain_value())));
  });
}

void EditorContext::end_gesture(const FloatParam& param) noexcept {
  guarded_void([&] {
    auto& impl = wrapper_.impl();
    if (const auto r = row_of(impl, param)) after_push(wrapper_, impl.gestures.end(r->second, r->first));
  });
}

// Each asks for an info rescan when the host's information changed. The count and the indices
// never change with the visible slots: only modules ("Unused") do.
void EditorContext::context_update_param_names(const std::map<std::string, std::string>& names) {
  if (wrapper_.set_param_display_names(names)) wrapper_.request_task(WrapperTask::rescan_info);
}

void EditorContext::context_update_active_params(const std::vector<std::string>& visible) {
  if (wrapper_.set_active_params(visible)) wrapper_.request_task(WrapperTask::rescan_info);
}

void EditorContext::context_update_param_modules(const std::map<std::string, std::string>& modules) {
  if (wrapper_.set_param_modules(modules)) wrapper_.request_task(WrapperTask::rescan_info);
}

// ---------------------------------------------------------------------------------------------
// State

std::string Wrapper::save_state_text() {
  StateDocument doc;
  doc.version = impl_->definition.info.version;
  for (const auto& row : impl_->rows) doc.params.emplace(row.id, plugin_->saved_param_value(row.id, *row.param));
  doc.fields = plugin_->serialize_fields();
  return write_state_document(doc);
}

bool Wrapper::load_state_text(std::string_view text) {
  // What the load asks of the host (a restart) goes out once it is over.
  HostCallScope scope(*this);
  const auto refuse = [](std::string_view error) {
    observability::log_event(observability::Level::warn, "kivel_clap", "state load refused", {{"error", error}});
    return false;
  };
  auto doc = read_state_document(text);
  if (!doc) return refuse("state document: " + doc.error().message());
  // Every part is checked before anything changes, so a refused state leaves the instance as it was.
  if (auto accepted = plugin_->accept_state(*doc); !accepted) return refuse(accepted.error());
  {
    // Activation and deactivation run on this same thread, so the plug-in's active state holds
    // for the whole load either way.
    const bool beside = impl_->definition.info.restore_beside_audio && impl_->active_flag.load();
    std::unique_lock lock(impl_->plugin_mutex, std::defer_lock);
    if (!beside) lock.lock();
    std::vector<std::pair<FloatParam*, float>> before;
    for (const auto& [id, value] : doc->params) {
      const auto found = impl_->id_of_text.find(id);
      if (found == impl_->id_of_text.end()) continue;
      FloatParam* param = impl_->param_of(found->second);
      before.emplace_back(param, param->plain_value());
      param->set_plain_value(static_cast<float>(value));
    }
    plugin_->deserialize_fields(doc->fields);
    // Set up for audio before: initialize again with what the host gave, then reset.
    if (impl_->config) {
      const std::uint32_t latency_before = impl_->latency_reported.load();
      InitContext ctx(*this, true);
      if (!plugin_->initialize(impl_->layout, *impl_->config, ctx)) {
        for (auto it = before.rbegin(); it != before.rend(); ++it) it->first->set_plain_value(it->second);
        return refuse("the restored state could not be set up (see the plug-in's log)");
      }
      plugin_->reset();
      if (impl_->latency_pending.load() != latency_before && impl_->active_flag.load()) {
        request_task(WrapperTask::request_restart);
      }
    }
  }
  plugin_->params_changed();
  return true;
}

// ---------------------------------------------------------------------------------------------
// Audio layouts

namespace {

const std::vector<AudioPortSpec>& ports_of(const PluginInfo& info, std::size_t config, bool is_input) {
  if (config < info.audio_port_configs.size()) {
    const AudioPortsConfigSpec& c = info.audio_port_configs[config];
    return is_input ? c.inputs : c.outputs;
  }
  return is_input ? info.audio_inputs : info.audio_outputs;
}

std::optional<std::uint32_t> main_channels(const std::vector<AudioPortSpec>& ports) {
  for (const auto& port : ports) {
    if (port.main) return port.channels;
  }
  return std::nullopt;
}

AudioLayout layout_of(const PluginInfo& info, std::size_t config) {
  AudioLayout layout;
  layout.main_output_channels = main_channels(ports_of(info, config, false));
  layout.main_input_channels = main_channels(ports_of(info, config, true));
  return layout;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Construction

Wrapper::Wrapper(const PluginDefinition& definition, const ClapPluginDescriptor* descriptor, const ClapHost* host)
    : host_(host), editor_(*this), impl_(std::make_unique<Impl>(definition, descriptor)) {
  clap_wrapper_host_ = host && clap::host_is_clap_wrapper(host->url);
  {
    std::lock_guard lock(entry_state().mutex);
    impl_->main_thread.store(entry_state().main_thread);
  }
  if (impl_->main_thread.load() == std::thread::id()) impl_->main_thread.store(std::this_thread::get_id());
  if (!definition.create) return;
  std::unique_ptr<Plugin> plugin = definition.create();
  if (!plugin) return;
  plugin->attach(*this);
  impl_->rows = plugin->param_map();
  std::erase_if(impl_->rows, [](const ParamRow& r) { return r.param == nullptr; });
  for (std::size_t i = 0; i < impl_->rows.size(); ++i) {
    const ParamRow& row = impl_->rows[i];
    const ClapId id = clap_param_id(row.id);
    // Two texts with one hash: the first keeps the id.
    if (!impl_->index_of_id.emplace(id, i).second) continue;
    impl_->full_list.push_back(id);
    impl_->id_of_text.emplace(row.id, id);
    impl_->id_of_param.emplace(row.param, id);
  }
  impl_->gestures.set_param_count(impl_->rows.size());
  if (auto editor = plugin->editor()) impl_->gui = std::make_unique<detail::GuiState>(std::move(editor), host);
  impl_->layout = layout_of(definition.info, 0);

  clap_.desc = descriptor;
  clap_.plugin_data = this;
  plugin_ = std::move(plugin);
}

// The editor's window goes first: it may hold on to the plug-in's state. The plug-in goes next,
// while the framework it may still call from other threads until then is whole.
Wrapper::~Wrapper() {
  impl_->gui.reset();
  plugin_.reset();
}

Wrapper* Wrapper::from(const ClapPlugin* plugin) noexcept {
  if (plugin == nullptr || plugin->plugin_data == nullptr) return nullptr;
  auto* w = static_cast<Wrapper*>(plugin->plugin_data);
  return w->plugin_ ? w : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Processing

namespace {

void silence(const ClapProcess* process) noexcept {
  if (!process || !process->audio_outputs) return;
  for (std::uint32_t p = 0; p < process->audio_outputs_count; ++p) {
    const ClapAudioBuffer& buf = process->audio_outputs[p];
    if (!buf.data32) continue;
    for (std::uint32_t c = 0; c < buf.channel_count; ++c) {
      if (buf.data32[c]) std::fill_n(buf.data32[c], process->frames_count, 0.0f);
    }
  }
}

void apply_param_event(Wrapper::Impl& impl, const ClapEventHeader* ev) {
  if (ev->type == kClapEventParamValue && ev->size >= sizeof(ClapEventParamValue)) {
    const auto* e = reinterpret_cast<const ClapEventParamValue*>(ev);
    if (FloatParam* p = impl.param_of(e->param_id)) p->set_plain_value(p->from_clap(e->value));
  } else if (ev->type == kClapEventParamMod && ev->size >= sizeof(ClapEventParamMod)) {
    const auto* e = reinterpret_cast<const ClapEventParamMod*>(ev);
    if (FloatParam* p = impl.param_of(e->param_id)) {
      const double span = static_cast<double>(p->spec().max - p->spec().min);
      const double offset = std::isfinite(e->amount) ? e->amount / p->clap_max() * span : 0.0;
      p->set_modulation(static_cast<float>(offset));
    }
  }
}

bool is_param_event(const ClapEventHeader* ev) {
  return ev->space_id == kClapCoreEventSpace && (ev->type == kClapEventParamValue || ev->type == kClapEventParamMod);
}

void collect_note(Wrapper::Impl& impl, const ClapEventHeader* ev, std::uint32_t time) {
  if (ev->space_id != kClapCoreEventSpace || impl.notes.size() >= kMaxNotesPerBlock) return;
  NoteEvent n;
  n.time = time;
  switch (ev->type) {
    case kClapEventNoteOn:
    case kClapEventNoteOff:
    case kClapEventNoteChoke: {
      if (ev->size < sizeof(ClapEventNote)) return;
      const auto* e = reinterpret_cast<const ClapEventNote*>(ev);
      n.kind = ev->type == kClapEventNoteOn ? NoteEvent::Kind::note_on
               : ev->type == kClapEventNoteOff ? NoteEvent::Kind::note_off
                                                : NoteEvent::Kind::choke;
      n.note_id = e->note_id;
      n.port = e->port_index;
      n.channel = e->channel;
      n.key = e->key;
      n.value = e->velocity;
      break;
    }
    case kClapEventNoteExpression: {
      if (ev->size < sizeof(ClapEventNoteExpression)) return;
      const auto* e = reinterpret_cast<const ClapEventNoteExpression*>(ev);
      n.kind = NoteEvent::Kind::expression;
      n.expression_id = e->expression_id;
      n.note_id = e->note_id;
      n.port = e->port_index;
      n.channel = e->channel;
      n.key = e->key;
      n.value = e->value;
      break;
    }
    case kClapEventMidi: {
      if (ev->size < sizeof(ClapEventMidi)) return;
      const auto* e = reinterpret_cast<const ClapEventMidi*>(ev);
      n.kind = NoteEvent::Kind::midi;
      n.port = static_cast<std::int16_t>(e->port_index);
      std::memcpy(n.midi, e->data, 3);
      break;
    }
    default:
      return;
  }
  impl.notes.push_back(n);
}

void push_gestures(Wrapper::Impl& impl, const ClapOutputEvents* out) {
  Gesture g;
  while (impl.gestures.pop(g)) {
    if (!out || !out->try_push) continue;
    if (g.kind == Gesture::Kind::value) {
      ClapEventParamValue e{};
      e.header = {sizeof e, 0, kClapCoreEventSpace, kClapEventParamValue, 0};
      e.param_id = g.id;
      e.note_id = -1;
      e.port_index = -1;
      e.channel = -1;
      e.key = -1;
      e.value = g.value;
      out->try_push(out, &e.header);
    } else {
      ClapEventParamGesture e{};
      e.header = {sizeof e, 0, kClapCoreEventSpace,
                  g.kind == Gesture::Kind::begin ? kClapEventParamGestureBegin : kClapEventParamGestureEnd, 0};
      e.param_id = g.id;
      out->try_push(out, &e.header);
    }
  }
}

// The outputs' constant_mask: every channel the plug-in was given when the block is exact
// silence, else none (the plug-in, not the host, answers it for the outputs).
void mark_constant_outputs(const ClapProcess* process, bool silent) noexcept {
  if (!process->audio_outputs) return;
  for (std::uint32_t p = 0; p < process->audio_outputs_count; ++p) {
    ClapAudioBuffer& buf = process->audio_outputs[p];
    // At most kMaxChannelsPerPort (32) bits.
    const std::size_t channels = p < kMaxPorts && buf.data32 ? std::min<std::size_t>(buf.channel_count, kMaxChannelsPerPort) : 0;
    buf.constant_mask = silent ? (std::uint64_t{1} << channels) - 1 : 0;
  }
}

// Points the piece's buses at the host buffers from `start` on.
void bind_buses(Wrapper::Impl& impl, const ClapProcess* process, std::uint32_t start, std::size_t& in_count,
                std::size_t& out_count) {
  auto bind = [&](const ClapAudioBuffer* bufs, std::uint32_t count, std::vector<AudioBus>& buses,
                  std::vector<float*>& storage) {
    const std::size_t ports = bufs ? std::min<std::size_t>(count, kMaxPorts) : 0;
    for (std::size_t p = 0; p < ports; ++p) {
      const ClapAudioBuffer& b = bufs[p];
      const std::size_t channels = b.data32 ? std::min<std::size_t>(b.channel_count, kMaxChannelsPerPort) : 0;
      float** slot = storage.data() + p * kMaxChannelsPerPort;
      for (std::size_t c = 0; c < channels; ++c) slot[c] = b.data32[c] ? b.data32[c] + start : nullptr;
      buses[p] = {slot, static_cast<std::uint32_t>(channels)};
    }
    return ports;
  };
  in_count = bind(process->audio_inputs, process->audio_inputs_count, impl.in_buses, impl.in_channels);
  out_count = bind(process->audio_outputs, process->audio_outputs_count, impl.out_buses, impl.out_channels);
}

ClapProcessStatus process_block(Wrapper& w, const ClapProcess* process) {
  auto& impl = w.impl();
  std::unique_lock lock(impl.plugin_mutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    silence(process);
    mark_constant_outputs(process, true);
    return kClapProcessContinue;
  }
  push_gestures(impl, process->out_events);
  const std::uint32_t frames = process->frames_count;
  const ClapInputEvents* in = process->in_events;
  const std::uint32_t count = in && in->size ? in->size(in) : 0;
  const bool split = impl.definition.info.sample_accurate_automation;

  ClapProcessStatus status = kClapProcessContinue;
  std::uint32_t start = 0;
  bool silent = true;
  auto run_piece = [&](std::uint32_t end) {
    std::size_t in_count = 0, out_count = 0;
    bind_buses(impl, process, start, in_count, out_count);
    ProcessBlock block;
    block.frames = end - start;
    block.offset = start;
    block.last = end == frames;
    block.inputs = {impl.in_buses.data(), in_count};
    block.outputs = {impl.out_buses.data(), out_count};
    block.notes = {impl.notes.data(), impl.notes.size()};
    block.transport = process->transport;
    block.steady_time = process->steady_time;
    bool piece_silent = false;
    block.silent = &piece_silent;
    status = w.plugin().process(block);
    silent = silent && piece_silent;
    impl.notes.clear();
    start = end;
  };

  impl.notes.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    const ClapEventHeader* ev = in->get ? in->get(in, i) : nullptr;
    if (!ev) continue;
    // Times out of order or past the block are held to the block and to what was already played.
    const std::uint32_t time = std::clamp(ev->time, start, frames);
    if (is_param_event(ev)) {
      if (split && time > start) run_piece(time);
      apply_param_event(impl, ev);
    } else {
      collect_note(impl, ev, time - start);
    }
  }
  if (start < frames || frames == 0) run_piece(frames);
  mark_constant_outputs(process, silent);
  return status;
}

// ---------------------------------------------------------------------------------------------
// The C trampolines

Wrapper* wrapper_of(const ClapPlugin* plugin) { return Wrapper::from(plugin); }

// CLAP fixes which calls come on the main thread; a host that breaks it is told through its log
// and ours, and the call is still served.
void check_main_thread(Wrapper& w, const char* call) {
  if (w.is_main_thread()) return;
  const std::string text = fmt::format("{} called off the main thread", call);
  auto& impl = w.impl();
  if (impl.host_log && impl.host_log->log) impl.host_log->log(w.host(), kClapLogHostMisbehaving, text.c_str());
  observability::log_event(observability::Level::warn, "kivel_clap", text);
}

bool plugin_init(const ClapPlugin* plugin) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w) return false;
        auto& impl = w->impl();
        impl.host_params = static_cast<const ClapHostParams*>(host_extension(w->host(), kClapExtParams));
        impl.thread_check = static_cast<const ClapHostThreadCheck*>(host_extension(w->host(), kClapExtThreadCheck));
        impl.host_latency = static_cast<const ClapHostLatency*>(host_extension(w->host(), kClapExtLatency));
        impl.host_state = static_cast<const ClapHostState*>(host_extension(w->host(), kClapExtState));
        impl.host_log = static_cast<const ClapHostLog*>(host_extension(w->host(), kClapExtLog));
        const auto* timers = static_cast<const ClapHostTimerSupport*>(host_extension(w->host(), kClapExtTimerSupport));
        // A timer that could not be undone is not taken.
        impl.host_timers = timers && timers->register_timer && timers->unregister_timer ? timers : nullptr;
        // CLAP's init comes on the host's main thread: the thread every later main-thread call
        // is compared with.
        impl.main_thread.store(std::this_thread::get_id());
        if (impl.gui) impl.gui->services.attach();
        check_main_thread(*w, "init");
        register_idle_timer(*w);
        register_wake_fd(*w);
        return true;
      },
      false);
}

void plugin_destroy(const ClapPlugin* plugin) noexcept {
  guarded_void([&] {
    Wrapper* w = wrapper_of(plugin);
    if (!w) return;
    unregister_idle_timer(*w);
    unregister_wake_fd(*w);
    delete w;
  });
}

bool plugin_activate(const ClapPlugin* plugin, double sample_rate, std::uint32_t min_frames,
                     std::uint32_t max_frames) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w || !(sample_rate > 0.0) || max_frames == 0) return false;
        check_main_thread(*w, "activate");
        auto& impl = w->impl();
        Wrapper::HostCallScope scope(*w);
        std::lock_guard lock(impl.plugin_mutex);
        const BufferConfig config{sample_rate, min_frames, max_frames};
        for (auto& row : impl.rows) {
          row.param->set_sample_rate(sample_rate);
          row.param->snap_smoother();
        }
        InitContext ctx(*w);
        if (!w->plugin().initialize(impl.layout, config, ctx)) return false;
        impl.config = config;
        impl.active_flag.store(true);
        // Latency is reported while being activated, the only time CLAP lets it change.
        const std::uint32_t latency = impl.latency_pending.load();
        if (latency != impl.latency_reported.exchange(latency) && impl.host_latency && impl.host_latency->changed) {
          impl.host_latency->changed(w->host());
        }
        return true;
      },
      false);
}

void plugin_deactivate(const ClapPlugin* plugin) noexcept {
  guarded_void([&] {
    Wrapper* w = wrapper_of(plugin);
    if (!w) return;
    check_main_thread(*w, "deactivate");
    auto& impl = w->impl();
    Wrapper::HostCallScope scope(*w);
    impl.active_flag.store(false);
    {
      std::lock_guard lock(impl.plugin_mutex);
      w->plugin().deactivate();
    }
    // The plug-in is deactivated only once this call has returned: the waiting full rescan goes
    // out from the host's next callback.
    if (impl.rescan_all_after_deactivate.exchange(false)) w->request_task(WrapperTask::rescan_all);
  });
}

bool plugin_start_processing(const ClapPlugin* plugin) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w) return false;
        w->impl().processing.store(true);
        return true;
      },
      false);
}

void plugin_stop_processing(const ClapPlugin* plugin) noexcept {
  guarded_void([&] {
    if (Wrapper* w = wrapper_of(plugin)) w->impl().processing.store(false);
  });
}

void plugin_reset(const ClapPlugin* plugin) noexcept {
  guarded_void([&] {
    Wrapper* w = wrapper_of(plugin);
    if (!w) return;
    std::lock_guard lock(w->impl().plugin_mutex);
    w->plugin().reset();
  });
}

ClapProcessStatus plugin_process(const ClapPlugin* plugin, const ClapProcess* process) noexcept {
  auto status = guarded(
      [&]() -> std::optional<ClapProcessStatus> {
        Wrapper* w = wrapper_of(plugin);
        if (!w || !process) return std::nullopt;
        return process_block(*w, process);
      },
      std::optional<ClapProcessStatus>{});
  if (!status) {
    silence(process);
    return kClapProcessContinue;
  }
  return *status;
}

// --- params ---

std::uint32_t params_count(const ClapPlugin* plugin) noexcept { return params_count_dynamic(plugin); }

bool params_get_info(const ClapPlugin* plugin, std::uint32_t index, ClapParamInfo* info) noexcept {
  return params_get_info_dynamic(plugin, index, info);
}

bool params_get_value(const ClapPlugin* plugin, ClapId id, double* out) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        FloatParam* p = w ? w->impl().param_of(id) : nullptr;
        if (!p || !out) return false;
        *out = p->to_clap(p->plain_value());
        return true;
      },
      false);
}

bool params_value_to_text(const ClapPlugin* plugin, ClapId id, double value, char* out, std::uint32_t capacity) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        FloatParam* p = w ? w->impl().param_of(id) : nullptr;
        if (!p || !out || capacity == 0) return false;
        copy_text_field(out, capacity, p->to_text(p->from_clap(value)));
        return true;
      },
      false);
}

bool params_text_to_value(const ClapPlugin* plugin, ClapId id, const char* text, double* out) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        FloatParam* p = w ? w->impl().param_of(id) : nullptr;
        if (!p || !text || !out) return false;
        const auto v = p->from_text(text);
        if (!v) return false;
        *out = p->to_clap(*v);
        return true;
      },
      false);
}

void params_flush(const ClapPlugin* plugin, const ClapInputEvents* in, const ClapOutputEvents* out) noexcept {
  guarded_void([&] {
    Wrapper* w = wrapper_of(plugin);
    if (!w) return;
    Wrapper::HostCallScope scope(*w);
    const std::uint32_t count = in && in->size ? in->size(in) : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const ClapEventHeader* ev = in->get ? in->get(in, i) : nullptr;
      if (ev && is_param_event(ev)) apply_param_event(w->impl(), ev);
    }
    push_gestures(w->impl(), out);
  });
}

constexpr ClapPluginParams kParams{params_count, params_get_info, params_get_value, params_value_to_text,
                                   params_text_to_value, params_flush};

// --- state ---

bool state_save(const ClapPlugin* plugin, const ClapOStream* stream) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w) return false;
        check_main_thread(*w, "state save");
        Wrapper::HostCallScope scope(*w);
        return write_stream(stream, w->save_state_text());
      },
      false);
}

bool state_load(const ClapPlugin* plugin, const ClapIStream* stream) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w) return false;
        check_main_thread(*w, "state load");
        auto text = read_stream(stream);
        if (!text) {
          observability::log_event(observability::Level::warn, "kivel_clap", "state load refused",
                                   {{"error", text.error().message()}});
          return false;
        }
        return w->load_state_text(*text);
      },
      false);
}

constexpr ClapPluginState kState{state_save, state_load};

// --- ports ---

const std::vector<AudioPortSpec>* audio_ports(Wrapper* w, bool is_input) {
  if (!w) return nullptr;
  return &ports_of(w->impl().definition.info, w->impl().ports_config, is_input);
}

std::uint32_t audio_ports_count(const ClapPlugin* plugin, bool is_input) noexcept {
  return guarded(
      [&] {
        const auto* ports = audio_ports(wrapper_of(plugin), is_input);
        return ports ? static_cast<std::uint32_t>(ports->size()) : 0u;
      },
      0u);
}

bool audio_ports_get(const ClapPlugin* plugin, std::uint32_t index, bool is_input, ClapAudioPortInfo* info) noexcept {
  return guarded(
      [&] {
        const auto* ports = audio_ports(wrapper_of(plugin), is_input);
        if (!ports || !info || index >= ports->size()) return false;
        const AudioPortSpec& port = (*ports)[index];
        std::memset(info, 0, sizeof *info);
        info->id = index;
        const std::string fallback = std::string(port.main ? "Main " : "Aux ") + (is_input ? "Input" : "Output");
        copy_text_field(info->name, kClapNameSize, port.name.empty() ? fallback : port.name);
        info->flags = port.main && index == 0 ? kClapAudioPortIsMain : 0;
        info->channel_count = port.channels;
        info->port_type = port.channels == 2 ? kClapPortStereo : port.channels == 1 ? kClapPortMono : nullptr;
        info->in_place_pair = kClapInvalidId;
        return true;
      },
      false);
}

constexpr ClapPluginAudioPorts kAudioPorts{audio_ports_count, audio_ports_get};

std::uint32_t ports_config_count(const ClapPlugin* plugin) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        return w ? static_cast<std::uint32_t>(w->impl().definition.info.audio_port_configs.size()) : 0u;
      },
      0u);
}

bool ports_config_get(const ClapPlugin* plugin, std::uint32_t index, ClapAudioPortsConfig* config) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w || !config) return false;
        const auto& configs = w->impl().definition.info.audio_port_configs;
        if (index >= configs.size()) return false;
        const AudioPortsConfigSpec& c = configs[index];
        std::memset(config, 0, sizeof *config);
        config->id = index;
        std::string name = c.name;
        const auto out = main_channels(c.outputs);
        if (name.empty()) {
          name = !out ? "No output" : *out == 2 ? "Stereo" : *out == 1 ? "Mono" : fmt::format("{} channels", *out);
        }
        copy_text_field(config->name, kClapNameSize, name);
        config->input_port_count = static_cast<std::uint32_t>(c.inputs.size());
        config->output_port_count = static_cast<std::uint32_t>(c.outputs.size());
        auto port_type = [](std::uint32_t channels) {
          return channels == 2 ? kClapPortStereo : channels == 1 ? kClapPortMono : nullptr;
        };
        if (const auto in = main_channels(c.inputs)) {
          config->has_main_input = true;
          config->main_input_channel_count = *in;
          config->main_input_port_type = port_type(*in);
        }
        if (out) {
          config->has_main_output = true;
          config->main_output_channel_count = *out;
          config->main_output_port_type = port_type(*out);
        }
        return true;
      },
      false);
}

bool ports_config_select(const ClapPlugin* plugin, ClapId config_id) noexcept {
  return guarded(
      [&] {
        Wrapper* w = wrapper_of(plugin);
        if (!w) return false;
        check_main_thread(*w, "audio ports config select");
        auto& impl = w->impl();
        // The layout changes only while the plug-in is deactivated.
        if (impl.active_flag.load() || config_id >= impl.definition.info.audio_port_configs.size()) return false;
        std::lock_guard lock(impl.plugin_mutex);
        impl.ports_config = config_id;
        impl.layout = layout_of(impl.definition.info, config_id);
        return true;
      },
      false);
}

constexpr ClapPluginAudioPortsConfig kAudioPortsConfig{ports_config_count, ports_config_get, ports_config_select};

const std::vector<NotePortSpec>* note_ports(Wrapper* w, bool is_input) {
  if (!w) return nullptr;
  return is_input ? &w->impl().definition.info.note_inputs : &w->impl().definition.info.note_outputs;
}

std::uint32_t note_ports_count(const ClapPlugin* plugin, bool is_input) noexcept {
  return guarded(
      [&] {
        const auto* ports = note_ports(wrapper_of(plugin), is_input);
        return ports ? static_cast<std::uint32_t>(ports->size()) : 0u;
      },
      0u);
}

bool note_ports_get(const ClapPlugin* plugin, std::uint32_t index, bool is_input, ClapNotePortInfo* info) noexcept {
  return guarded(
      [&] {
        const auto* ports = note_ports(wrapper_of(plugin), is_input);
        if (!ports || !info || index >= ports->size()) return false;
        const NotePortSpec& port = (*ports)[index];
        std::memset(info, 0, sizeof *info);
        info->id = index;
        info->supported_dialects = port.supported_dialects;
        info->preferred_dialect = port.preferred_dialect;
        copy_text_field(info->name, kClapNameSize, port.name);
        return true;
      },
      false);
}

constexpr ClapPluginNotePorts kNotePorts{note_ports_count, note_ports_get};

std::uint32_t latency_get(const ClapPlugin* plugin) noexcept {
  Wrapper* w = wrapper_of(plugin);
  return w ? w->impl().latency_reported.load() : 0;
}

constexpr ClapPluginLatency kLatency{latency_get};

// The idle timer serves the tasks (outside any scope: it is no call into the window); every
// other timer is the open editor window's.
void timer_on_timer(const ClapPlugin* plugin, ClapId timer_id) noexcept {
  guarded_void([&] {
    Wrapper* w = wrapper_of(plugin);
    if (!w) return;
    if (timer_id != kClapInvalidId && timer_id == w->impl().idle_timer.load()) {
      serve_idle(*w);
      return;
    }
    detail::window_on_timer(*w, timer_id);
  });
}

constexpr ClapPluginTimerSupport kTimerSupport{timer_on_timer};

// The wake descriptor is readable: what waits goes out as from any idle callback, on the main
// thread only. The descriptor is emptied first, so a request that comes meanwhile makes it
// readable again; one that finds us inside a call of ours is asked for again as that call ends.
void serve_wake_fd(Wrapper& w, int fd) {
  drain_wake(fd);
  if (!w.is_main_thread()) {
    check_main_thread(w, "posix-fd on_fd");
    return;
  }
  serve_idle(w);
}

// The wake descriptor is the framework's own; every other descriptor is the open editor window's.
void fd_on_fd(const ClapPlugin* plugin, int fd, ClapPosixFdFlags flags) noexcept {
  guarded_void([&] {
    Wrapper* w = wrapper_of(plugin);
    if (!w) return;
    if (fd >= 0 && fd == w->impl().wake_fd.load()) {
      serve_wake_fd(*w, fd);
      return;
    }
    detail::window_on_fd(*w, fd, flags);
  });
}

constexpr ClapPluginPosixFdSupport kPosixFdSupport{fd_on_fd};

const void* plugin_get_extension(const ClapPlugin* plugin, const char* id) noexcept {
  return guarded(
      [&]() -> const void* {
        if (!wrapper_of(plugin) || !id) return nullptr;
        const std::string_view ext(id);
        if (ext == kClapExtParams) return &kParams;
        if (ext == kClapExtState) return &kState;
        if (ext == kClapExtAudioPorts) return &kAudioPorts;
        if (ext == kClapExtAudioPortsConfig) {
          // Offered only by a plug-in with layouts to choose from.
          return wrapper_of(plugin)->impl().definition.info.audio_port_configs.empty() ? nullptr : &kAudioPortsConfig;
        }
        if (ext == kClapExtNotePorts) return &kNotePorts;
        if (ext == kClapExtLatency) return &kLatency;
        if (ext == kClapExtTimerSupport) return &kTimerSupport;
        if (ext == kClapExtPosixFdSupport) return &kPosixFdSupport;
        return detail::gui_extension(*wrapper_of(plugin), ext);
      },
      static_cast<const void*>(nullptr));
}

void plugin_on_main_thread(const ClapPlugin* plugin) noexcept {
  guarded_void([&] {
    if (Wrapper* w = wrapper_of(plugin)) serve_idle(*w);
  });
}


void fill_trampolines(ClapPlugin& clap) {
  clap.init = plugin_init;
  clap.destroy = plugin_destroy;
  clap.activate = plugin_activate;
  clap.deactivate = plugin_deactivate;
  clap.start_processing = plugin_start_processing;
  clap.stop_processing = plugin_stop_processing;
  clap.reset = plugin_reset;
  clap.process = plugin_process;
  clap.get_extension = plugin_get_extension;
  clap.on_main_thread = plugin_on_main_thread;
}

// --- factory ---

std::uint32_t factory_count(const ClapPluginFactory*) noexcept {
  return guarded(
      [] {
        std::lock_guard lock(entry_state().mutex);
        return static_cast<std::uint32_t>(entry_state().descriptors.size());
      },
      0u);
}

const ClapPluginDescriptor* factory_descriptor(const ClapPluginFactory*, std::uint32_t index) noexcept {
  return guarded(
      [&]() -> const ClapPluginDescriptor* {
        std::lock_guard lock(entry_state().mutex);
        auto& d = entry_state().descriptors;
        return index < d.size() ? &d[index]->clap : nullptr;
      },
      static_cast<const ClapPluginDescriptor*>(nullptr));
}

const ClapPlugin* factory_create(const ClapPluginFactory*, const ClapHost* host, const char* plugin_id) noexcept {
  return guarded(
      [&]() -> const ClapPlugin* {
        if (!host || !plugin_id || !clap_version_is_compatible(host->clap_version)) return nullptr;
        const PluginDefinition* def = nullptr;
        const ClapPluginDescriptor* desc = nullptr;
        {
          std::lock_guard lock(entry_state().mutex);
          auto& state = entry_state();
          for (std::size_t i = 0; i < state.definitions.size(); ++i) {
            if (state.definitions[i].info.id == plugin_id) {
              def = &state.definitions[i];
              desc = &state.descriptors[i]->clap;
              break;
            }
          }
        }
        if (!def) return nullptr;
        auto w = std::make_unique<Wrapper>(*def, desc, host);
        if (!w->valid()) return nullptr;
        ClapPlugin& clap = const_cast<ClapPlugin&>(*w->clap_plugin());
        fill_trampolines(clap);
        return w.release()->clap_plugin();
      },
      static_cast<const ClapPlugin*>(nullptr));
}

constexpr ClapPluginFactory kFactory{factory_count, factory_descriptor, factory_create};

}  // namespace

void register_shutdown_hook(std::function<void()> hook) {
  std::lock_guard lock(entry_state().mutex);
  entry_state().shutdown_hooks.push_back(std::move(hook));
}

void register_shutdown_hook_once(const void* tag, std::function<void()> hook) {
  std::lock_guard lock(entry_state().mutex);
  EntryState& state = entry_state();
  if (std::find(state.shutdown_tags.begin(), state.shutdown_tags.end(), tag) != state.shutdown_tags.end()) return;
  state.shutdown_tags.push_back(tag);
  state.shutdown_hooks.push_back(std::move(hook));
}

namespace detail {

GuiState* gui_state_of(Wrapper& wrapper) noexcept { return wrapper.impl().gui.get(); }

void check_main_thread(Wrapper& wrapper, const char* call) { ::kivel::clap::check_main_thread(wrapper, call); }

void rearm_idle_timer(Wrapper& wrapper) {
  if (wrapper.impl().idle_timer.load() == kClapInvalidId) return;
  unregister_idle_timer(wrapper);
  register_idle_timer(wrapper);
}

bool entry_init(const char* plugin_path, std::vector<PluginDefinition> (*definitions)()) noexcept {
  (void)plugin_path;
  return guarded(
      [&] {
        EntryState& state = entry_state();
        std::lock_guard lock(state.mutex);
        if (state.init_count++ > 0) return true;
        state.main_thread = std::this_thread::get_id();
        state.definitions = definitions ? definitions() : std::vector<PluginDefinition>{};
        state.descriptors.clear();
        for (const auto& def : state.definitions) {
          auto d = std::make_unique<EntryState::Descriptor>();
          const PluginInfo& info = def.info;
          for (const auto& f : info.features) d->features.push_back(f.c_str());
          d->features.push_back(nullptr);
          d->clap = {kClapVersion,        info.id.c_str(),          info.name.c_str(),
                     info.vendor.c_str(), info.url.c_str(),         info.manual_url.c_str(),
                     info.support_url.c_str(), info.version.c_str(), info.description.c_str(),
                     d->features.data()};
          state.descriptors.push_back(std::move(d));
        }
        return true;
      },
      false);
}

void entry_deinit() noexcept {
  guarded_void([&] {
    EntryState& state = entry_state();
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(state.mutex);
      if (state.init_count == 0) return;
      if (--state.init_count > 0) return;
      hooks.swap(state.shutdown_hooks);
      state.shutdown_tags.clear();
    }
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) guarded_void([&] { (*it)(); });
    observability::stop_observability();
    std::lock_guard lock(state.mutex);
    state.descriptors.clear();
    state.definitions.clear();
  });
}

const void* entry_get_factory(const char* factory_id) noexcept {
  return guarded(
      [&]() -> const void* {
        if (!factory_id || std::string_view(factory_id) != kClapPluginFactoryId) return nullptr;
        std::lock_guard lock(entry_state().mutex);
        return entry_state().init_count > 0 ? &kFactory : nullptr;
      },
      static_cast<const void*>(nullptr));
}

}  // namespace detail

}  // namespace kivel::clap
