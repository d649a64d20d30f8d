#include "kivel/clap/test_host.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace kivel::clap {

namespace {

HostRecord* record_of(const ClapHost* host) {
  return host ? static_cast<HostRecord*>(host->host_data) : nullptr;
}

void note_call(const ClapHost* host, std::string what, std::uint32_t flags = 0, std::string text = {}) {
  if (HostRecord* r = record_of(host)) r->record({std::move(what), flags, r->is_main_thread(), std::move(text)});
}

bool ext_is_main_thread(const ClapHost* host) {
  HostRecord* r = record_of(host);
  return r && r->is_main_thread();
}
bool ext_is_audio_thread(const ClapHost* host) {
  HostRecord* r = record_of(host);
  return r && r->is_audio_thread();
}
constexpr ClapHostThreadCheck kThreadCheck{ext_is_main_thread, ext_is_audio_thread};

void ext_rescan(const ClapHost* host, std::uint32_t flags) { note_call(host, "rescan", flags); }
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

}  // namespace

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
    return nullptr;
  };
  host_.request_restart = [](const ClapHost* host) { note_call(host, "request_restart"); };
  host_.request_process = [](const ClapHost* host) { note_call(host, "request_process"); };
  host_.request_callback = [](const ClapHost* host) {
    note_call(host, "request_callback");
    if (HostRecord* r = record_of(host)) r->callback_requested_.store(true);
  };
}

bool HostRecord::is_audio_thread() const noexcept {
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == audio_thread_;
}

void HostRecord::set_audio_thread(std::thread::id id) noexcept {
  std::lock_guard lock(mutex_);
  audio_thread_ = id;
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
  return instance_ && instance_->activate(sample_rate, min_frames, max_frames);
}

void TestInstance::deactivate() {
  if (!instance_ || !instance_->active()) return;
  stop_processing();
  instance_->deactivate();
}

bool TestInstance::start_processing() {
  if (!instance_ || !instance_->active()) return false;
  bool ok = false;
  on_audio_thread([&] { ok = instance_->start_processing(); });
  return ok;
}

void TestInstance::stop_processing() {
  if (!instance_ || !instance_->processing()) return;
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
  on_audio_thread([&] { result.status = instance_->process(&proc); });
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
  if (!instance_ || !host_->take_callback_request()) return false;
  instance_->on_main_thread();
  return true;
}

void TestInstance::destroy() {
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
  auto created = PluginInstance::create(library_, inst->host_->clap(), id);
  if (!created) {
    if (created.error().kind == InstanceFailure::Init) {
      return std::unexpected(HostError{fmt::format("cannot initialize plug-in {}", id)});
    }
    return std::unexpected(HostError{fmt::format("cannot create plug-in {}", id)});
  }
  inst->instance_ = std::move(*created);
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
