#pragma once
// The plug-in framework: a C++ plug-in type behind the CLAP ABI.
//
// A plug-in library lists its plug-ins (descriptor data and a factory function) and exports the
// entry with KIVEL_CLAP_ENTRY; the framework answers the host through C trampolines that catch
// everything (a failure is logged as a panic event and answered with CLAP's failure value), hosts
// the parameters of the plug-in's parameter map, cuts each block at parameter events, saves and
// restores the state document, runs tasks on the host's main thread and asks for rescans (with
// timer-support for its idle timer and posix-fd-support for its wake descriptor); a plug-in with
// an editor (kivel/clap/gui.hpp) gets CLAP's gui, its windows the host's timers and descriptors.
//
// One rule for the calls that make the host act (params.rescan and params.clear,
// state.mark_dirty, the gui resize, show, hide and closed notices, port rescans): none is made
// from inside one of the host's calls into the plug-in (init, activate, deactivate, start and stop
// processing, state.load and state.save, params.flush, the gui calls) nor from a thread the
// plug-in started (bridge server, engine reaper, telemetry watcher, editor workers), whatever the
// host's thread check answers: some hosts answer yes on any thread outside an audio block, and
// some tear down their parameter list on a rescan made inside their own call. They are queued,
// `request_callback` is asked for (again with each new kind of request while some wait), and they
// go out from the host's idle callbacks on its main thread, outside any call of ours:
// `on_main_thread`, the ticks of an idle timer the framework registers at init through the
// host's timer-support, for hosts whose request_callback brings no on_main_thread (Qtractor
// 0.9.31's does nothing), and `on_fd` of a wake descriptor (an eventfd) the framework registers
// at init through the host's posix-fd-support and makes readable with each request, for hosts
// whose timers may stand still (Qtractor 0.9.31 drives every plug-in's timers from one clock that
// the close of any plug-in's editor stops). Queries (get_extension, thread_check, log), request_callback,
// request_process, params.request_flush and latency.changed inside activate, the one place CLAP
// allows it, are made where they arise; request_restart too, but asked off the main thread it
// waits for an idle callback (Qtractor 0.9.31 ignores a restart asked on its audio thread).
//
//   std::vector<kivel::clap::PluginDefinition> my_plugins() { return {{info, [] { return std::make_unique<Mine>(); }}}; }
//   KIVEL_CLAP_ENTRY(my_plugins)

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/gui.hpp"
#include "kivel/clap/params.hpp"
#include "kivel/clap/state.hpp"

namespace kivel::clap {

struct AudioPortSpec {
  std::string name;
  std::uint32_t channels = 2;
  bool main = true;
};

// One audio layout a host may pick through `clap.audio-ports-config`; an empty name is made from
// the main output's channels ("Stereo", "Mono", "N channels").
struct AudioPortsConfigSpec {
  std::string name;
  std::vector<AudioPortSpec> inputs;
  std::vector<AudioPortSpec> outputs;
};

// The web address a plug-in gets when it names none.
inline constexpr const char* kDefaultPluginUrl = "https://kivel.dev";

struct NotePortSpec {
  std::string name;
  std::uint32_t supported_dialects = kClapNoteDialectClap | kClapNoteDialectMidi;
  std::uint32_t preferred_dialect = kClapNoteDialectClap;
};

struct PluginInfo {
  std::string id;
  std::string name;
  std::string vendor;
  std::string url = kDefaultPluginUrl;
  std::string manual_url;
  std::string support_url;
  std::string version;
  std::string description;
  std::vector<std::string> features;
  std::vector<AudioPortSpec> audio_inputs;
  std::vector<AudioPortSpec> audio_outputs;
  // When not empty, the layouts the host may choose from, the first one the default; they take
  // the place of audio_inputs and audio_outputs.
  std::vector<AudioPortsConfigSpec> audio_port_configs;
  std::vector<NotePortSpec> note_inputs;
  std::vector<NotePortSpec> note_outputs;
  // Cut each block at every parameter event and process the pieces one by one.
  bool sample_accurate_automation = true;
  // A state load while active runs initialize beside the audio thread instead of under the lock
  // that the audio thread only tries (which silences every block of the load): for a plug-in
  // whose restore leaves everything the audio thread uses in place and swaps its engine safely.
  bool restore_beside_audio = false;
};

struct BufferConfig {
  double sample_rate = 48000.0;
  std::uint32_t min_frames = 1;
  std::uint32_t max_frames = 512;
};

// The audio layout the host runs: the channel count of the main output, when there is one.
struct AudioLayout {
  std::optional<std::uint32_t> main_output_channels;
  std::optional<std::uint32_t> main_input_channels;
};

// A note, note expression or MIDI event of one piece; `time` counts from the piece's start.
struct NoteEvent {
  enum class Kind : std::uint8_t { note_on, note_off, choke, expression, midi };
  Kind kind = Kind::note_on;
  std::uint32_t time = 0;
  std::int32_t note_id = -1;
  std::int16_t port = 0;
  std::int16_t channel = 0;
  std::int16_t key = 0;
  double value = 0.0;  // velocity, or the expression's value
  std::int32_t expression_id = 0;
  std::uint8_t midi[3] = {0, 0, 0};
};

struct AudioBus {
  float* const* channels = nullptr;
  std::uint32_t channel_count = 0;
};

// One piece of a host block, between two parameter events.
struct ProcessBlock {
  std::uint32_t frames = 0;
  std::uint32_t offset = 0;  // the piece's first frame within the host block
  bool last = true;          // the piece ends the host block
  std::span<const AudioBus> inputs;
  std::span<const AudioBus> outputs;
  std::span<const NoteEvent> notes;
  const ClapEventTransport* transport = nullptr;
  std::int64_t steady_time = -1;
  // The plug-in sets it to true when every output channel of the piece holds exact zeros; when
  // every piece of a host block does, the host learns that the outputs are constant
  // (constant_mask), else that none is.
  bool* silent = nullptr;
};

class Wrapper;

// What the plug-in's initialize may tell the framework.
class InitContext {
public:
  explicit InitContext(Wrapper& wrapper, bool restoring = false) : wrapper_(wrapper), restoring_(restoring) {}
  // The latency the host learns through `clap.latency`.
  void set_latency_samples(std::uint32_t samples) noexcept;
  // True when the host's state load runs this initialize: false from it refuses the load.
  [[nodiscard]] bool restoring() const noexcept { return restoring_; }

private:
  Wrapper& wrapper_;
  bool restoring_;
};

class Plugin {
public:
  virtual ~Plugin() = default;
  // Rows in host order; called once, right after construction. The parameters live in the plug-in.
  virtual std::vector<ParamRow> param_map() = 0;
  // Persisted fields of the state document, key to text.
  virtual std::map<std::string, std::string> serialize_fields() { return {}; }
  virtual void deserialize_fields(const std::map<std::string, std::string>& /*fields*/) {}
  // The value a save lists for a parameter: the host's, unless the plug-in holds one it plays
  // already and has not sent the host yet, which a later load must restore.
  virtual double saved_param_value(std::string_view /*id*/, const FloatParam& param) { return param.plain_value(); }
  // A state the host loads, read but not applied yet: an error (naming the part that is wrong)
  // refuses the whole load before anything changes.
  virtual std::expected<void, std::string> accept_state(const StateDocument& /*doc*/) { return {}; }
  // Called when the host activates the plug-in, and again after a state restore once it has been
  // activated before. False fails the activation; false inside a restore (ctx.restoring()) refuses
  // the load, and the plug-in then keeps what it had before the restore, fields included (the
  // framework puts back the parameter values).
  virtual bool initialize(const AudioLayout& /*layout*/, const BufferConfig& /*config*/, InitContext& /*ctx*/) {
    return true;
  }
  virtual void reset() {}
  virtual void deactivate() {}
  // One piece of a block, on the audio thread.
  virtual ClapProcessStatus process(const ProcessBlock& block) = 0;
  // The editor's notice that parameter values changed (after a restore).
  virtual void params_changed() {}
  // The framework instance, once it exists (before param_map).
  virtual void attach(Wrapper& /*wrapper*/) {}
  // The plug-in's editor, asked once, right after param_map; none offers the host no gui.
  virtual std::unique_ptr<Editor> editor() { return nullptr; }
};

struct PluginDefinition {
  PluginInfo info;
  std::function<std::unique_ptr<Plugin>()> create;
};

// The idle timer's period: often enough that an edit reaches the host's title bar at once to the
// eye, rarely enough that an idle instance costs nothing worth measuring.
inline constexpr std::uint32_t kIdleTimerMs = 200;

// Tasks the framework runs for the plug-in. The ones that make the host act (the rescans and the
// dirty mark) always wait for the host's idle callbacks, whoever asks; requests that wait
// together run once there. An info rescan goes out with VALUES in its flags: Qtractor 0.9.31
// answers INFO alone by clearing its parameter list and the automation curves drawn on it, and
// with VALUES keeps both (hosts that honour INFO read the names). A flush or a restart goes to the
// host at once, or, asked on the main thread inside one of our calls that may make host calls (a
// GUI callback, activate, a state load), as that call is about to return, so a host that acts on
// it at once (a restart that closes the editor) finds no frame open and no lock of ours held; a
// restart asked off the main thread (the audio thread's latency change) waits for an idle callback.
enum class WrapperTask : std::uint8_t { rescan_values, rescan_info, rescan_all, request_flush, request_restart, mark_dirty };

// The editor's handle on the framework: gestures toward the host, and updates of the dynamic
// parameter information followed by the rescan they need.
class EditorContext {
public:
  explicit EditorContext(Wrapper& wrapper) : wrapper_(wrapper) {}
  void begin_gesture(const FloatParam& param) noexcept;
  void set_normalized_value(const FloatParam& param, float normalized) noexcept;
  void end_gesture(const FloatParam& param) noexcept;
  void context_update_param_names(const std::map<std::string, std::string>& names);
  void context_update_active_params(const std::vector<std::string>& visible);
  void context_update_param_modules(const std::map<std::string, std::string>& modules);

private:
  Wrapper& wrapper_;
};

// True when the host record's url names the clap-wrapper kit (the plug-in seen as a VST3).
[[nodiscard]] bool host_is_clap_wrapper(const char* url) noexcept;

// The answers to CLAP's parameter count and get_info, from the dynamic parameter information.
[[nodiscard]] std::uint32_t params_count_dynamic(const ClapPlugin* plugin) noexcept;
[[nodiscard]] bool params_get_info_dynamic(const ClapPlugin* plugin, std::uint32_t index, ClapParamInfo* info) noexcept;

// Copies `text` into a fixed field of `capacity` bytes (zero included), cut at a character boundary.
void copy_text_field(char* out, std::size_t capacity, std::string_view text) noexcept;

// The framework's object for one plug-in instance.
class Wrapper {
public:
  Wrapper(const PluginDefinition& definition, const ClapPluginDescriptor* descriptor, const ClapHost* host);
  ~Wrapper();
  Wrapper(const Wrapper&) = delete;
  Wrapper& operator=(const Wrapper&) = delete;

  // False when the plug-in could not be built; the host gets no plug-in then.
  [[nodiscard]] bool valid() const noexcept { return plugin_ != nullptr; }
  [[nodiscard]] const ClapPlugin* clap_plugin() const noexcept { return &clap_; }
  [[nodiscard]] static Wrapper* from(const ClapPlugin* plugin) noexcept;

  [[nodiscard]] Plugin& plugin() noexcept { return *plugin_; }
  [[nodiscard]] const ClapHost* host() const noexcept { return host_; }
  [[nodiscard]] bool host_is_clap_wrapper() const noexcept { return clap_wrapper_host_; }
  [[nodiscard]] EditorContext& editor_context() noexcept { return editor_; }

  // The dynamic parameter information; these request no rescan. True when the information
  // changed.
  bool set_param_display_names(const std::map<std::string, std::string>& names);
  bool set_param_modules(const std::map<std::string, std::string>& modules);
  bool set_active_params(const std::vector<std::string>& visible);

  // Queues the task as WrapperTask says: a rescan or the dirty mark for the host's callback, a
  // flush or a restart now or as our open call returns.
  void request_task(WrapperTask task) noexcept;
  // The thread the host initialized the instance on, where the host's thread check (if any) agrees.
  [[nodiscard]] bool is_main_thread() const noexcept;
  // Tells the host the state changed (host `state.mark_dirty`), from its next callback.
  void mark_state_dirty() noexcept;

  // Saved-state document text, and its restore; used by the `clap.state` extension.
  [[nodiscard]] std::string save_state_text();
  bool load_state_text(std::string_view text);

  // -- inner working, reached from the C trampolines --
  struct Impl;
  [[nodiscard]] Impl& impl() noexcept { return *impl_; }

  // Marks one of our calls during which host calls wait. The depth is the calling thread's own
  // (the audio thread's params.flush may overlap a call on the main thread): when the outermost
  // one of this instance on the main thread ends, a waiting flush or restart goes out (the rescans
  // and the dirty mark wait on for an idle callback); what waits is never released on another
  // thread. The scope touches nothing of the instance after that, so a host may even destroy it
  // from inside one of those calls.
  class HostCallScope {
  public:
    explicit HostCallScope(Wrapper& wrapper) noexcept;
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

  private:
    friend class Wrapper;
    Wrapper* wrapper_;
    const HostCallScope* outer_;  // the calling thread's scope open before this one
  };
  // True while the calling thread is inside one of our calls of this instance.
  [[nodiscard]] bool in_host_call() const noexcept;

private:
  friend class InitContext;
  friend class EditorContext;
  friend std::uint32_t params_count_dynamic(const ClapPlugin*) noexcept;
  friend bool params_get_info_dynamic(const ClapPlugin*, std::uint32_t, ClapParamInfo*) noexcept;

  ClapPlugin clap_{};
  const ClapHost* host_ = nullptr;
  bool clap_wrapper_host_ = false;
  std::unique_ptr<Plugin> plugin_;
  EditorContext editor_;
  std::unique_ptr<Impl> impl_;
};

// Shutdown hooks: run by the library's last entry deinit (threads stopped and joined there, so
// the host can unload the library). Hooks run newest first.
void register_shutdown_hook(std::function<void()> hook);
// The same, once per init cycle of the library for one `tag`: a hook already waiting under the tag
// is kept. A library the host opens again after its last deinit registers it afresh.
void register_shutdown_hook_once(const void* tag, std::function<void()> hook);

namespace detail {
bool entry_init(const char* plugin_path, std::vector<PluginDefinition> (*definitions)()) noexcept;
void entry_deinit() noexcept;
const void* entry_get_factory(const char* factory_id) noexcept;
}  // namespace detail

}  // namespace kivel::clap

// Defines the library's one exported symbol, `clap_entry`, for the plug-ins `definitions_fn` lists.
#define KIVEL_CLAP_ENTRY(definitions_fn)                                                                  \
  extern "C" __attribute__((visibility("default"))) const ::kivel::clap::ClapPluginEntry clap_entry = { \
      ::kivel::clap::kClapVersion,                                                                        \
      [](const char* path) -> bool { return ::kivel::clap::detail::entry_init(path, &definitions_fn); }, \
      []() { ::kivel::clap::detail::entry_deinit(); },                                                    \
      [](const char* id) -> const void* { return ::kivel::clap::detail::entry_get_factory(id); }};
