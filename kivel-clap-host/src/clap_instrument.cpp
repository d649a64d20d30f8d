#include "kivel/clap_host/clap_instrument.hpp"

#include <algorithm>
#include <array>
#include <atomic>

#include <fmt/format.h>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/loader.hpp"
#include "kivel/json/unicode.hpp"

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
    case ClapHostErrorKind::Gui: return fmt::format("gui {}: {}", subject, text);
  }
  return text;
}

namespace detail {

// The instance both halves hold. The host record it hands the plug-in lives exactly as long.
struct SharedPlugin {
  ClapHost host{};
  // Set by the plug-in from any thread, taken by poll_main_thread.
  std::atomic<bool> callback_requested{false};
  std::unique_ptr<PluginInstance> instance;  // declared last: torn down before the host record

  SharedPlugin() {
    host.clap_version = kClapVersion;
    host.host_data = this;
    host.name = kHostName;
    host.vendor = kHostVendor;
    host.url = kHostUrl;
    host.version = kHostVersion;
    // The studio offers the plug-in no host extensions.
    host.get_extension = [](const ClapHost*, const char*) -> const void* { return nullptr; };
    host.request_restart = [](const ClapHost*) {};
    host.request_process = [](const ClapHost*) {};
    host.request_callback = [](const ClapHost* h) {
      if (h && h->host_data) static_cast<SharedPlugin*>(h->host_data)->callback_requested.store(true);
    };
  }
  SharedPlugin(const SharedPlugin&) = delete;
  SharedPlugin& operator=(const SharedPlugin&) = delete;
};

// Everything process touches, made once at load so that a block allocates nothing.
struct AudioState {
  std::shared_ptr<SharedPlugin> shared;
  const PluginInstance* instance = nullptr;
  std::uint32_t max_frames = 1;
  std::uint64_t steady = 0;

  std::vector<ClapEventNote> events;
  ClapInputEvents in_events{};
  ClapOutputEvents out_events{};

  std::vector<std::vector<float>> input_samples;  // every channel of every input port, zeroed
  std::vector<std::vector<float*>> input_pointers;  // per port
  std::vector<ClapAudioBuffer> inputs;
  std::array<float*, 2> output_pointers{};
  ClapAudioBuffer output{};
  ClapProcess process{};

  void queue(std::uint16_t type, std::uint8_t key, double velocity) noexcept {
    if (events.size() >= events.capacity()) return;
    events.push_back(ClapEventNote{{sizeof(ClapEventNote), 0, kClapCoreEventSpace, type, 0}, -1, 0, 0,
                                   static_cast<std::int16_t>(key), velocity});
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

ClapPluginHandle::ClapPluginHandle(ClapPluginHandle&& other) noexcept
    : shared_(std::move(other.shared_)), editor_open_(std::exchange(other.editor_open_, false)) {}

ClapPluginHandle& ClapPluginHandle::operator=(ClapPluginHandle&& other) noexcept {
  if (this != &other) {
    ClapInstrument::close_editor(*this);
    shared_ = std::move(other.shared_);
    editor_open_ = std::exchange(other.editor_open_, false);
  }
  return *this;
}

ClapPluginHandle::~ClapPluginHandle() { ClapInstrument::close_editor(*this); }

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
  if (!instance.start_processing()) {
    return std::unexpected(error(ClapHostErrorKind::StartProcessing, {}, "Failed to start plugin processing"));
  }

  auto state = std::make_unique<detail::AudioState>();
  state->shared = shared;
  state->instance = &instance;
  state->max_frames = max_frames;
  for (const std::uint32_t channels : input_port_channels(instance)) {
    auto& pointers = state->input_pointers.emplace_back();
    for (std::uint32_t c = 0; c < channels; ++c) {
      pointers.push_back(state->input_samples.emplace_back(max_frames, 0.0f).data());
    }
  }
  for (auto& pointers : state->input_pointers) {
    state->inputs.push_back(ClapAudioBuffer{pointers.data(), nullptr, static_cast<std::uint32_t>(pointers.size()), 0, 0});
  }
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
  proc.audio_inputs = state->inputs.empty() ? nullptr : state->inputs.data();
  proc.audio_inputs_count = static_cast<std::uint32_t>(state->inputs.size());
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

std::expected<void, ClapHostError> ClapInstrument::open_editor(ClapPluginHandle& handle) {
  if (handle.editor_open_) return {};
  if (!handle.shared_ || !handle.shared_->instance) return std::unexpected(error(ClapHostErrorKind::NoGui));
  const PluginInstance& instance = *handle.shared_->instance;
  const auto* gui = static_cast<const ClapPluginGui*>(instance.extension(kClapExtGui));
  if (!gui) return std::unexpected(error(ClapHostErrorKind::NoGui));
  // Linux has no win32: the floating window the studio asks for is an X11 one.
  if (!gui->is_api_supported || !gui->is_api_supported(instance.clap(), kClapWindowApiX11, true)) {
    return std::unexpected(error(ClapHostErrorKind::NoFloating));
  }
  if (!gui->create || !gui->create(instance.clap(), kClapWindowApiX11, true)) {
    return std::unexpected(error(ClapHostErrorKind::Gui, "create", "plugin returned false"));
  }
  if (!gui->show || !gui->show(instance.clap())) {
    // The created window is not kept: nothing would ever destroy it.
    if (gui->destroy) gui->destroy(instance.clap());
    return std::unexpected(error(ClapHostErrorKind::Gui, "show", "plugin returned false"));
  }
  handle.editor_open_ = true;
  return {};
}

void ClapInstrument::close_editor(ClapPluginHandle& handle) {
  if (!handle.editor_open_) return;
  if (handle.shared_ && handle.shared_->instance) {
    const PluginInstance& instance = *handle.shared_->instance;
    if (const auto* gui = static_cast<const ClapPluginGui*>(instance.extension(kClapExtGui))) {
      if (gui->hide) gui->hide(instance.clap());
      if (gui->destroy) gui->destroy(instance.clap());
    }
  }
  handle.editor_open_ = false;
}

void poll_main_thread(ClapPluginHandle& handle) {
  if (!handle.shared_) return;
  if (handle.shared_->callback_requested.exchange(false) && handle.shared_->instance) {
    handle.shared_->instance->on_main_thread();
  }
}

}  // namespace kivel::clap_host
