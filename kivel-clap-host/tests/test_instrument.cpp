// The test instrument (see test_instrument.hpp), on the raw ABI. Its records are fixed-size
// arrays so that recording allocates nothing on the host's audio thread.

#include "tests/test_instrument.hpp"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <numbers>
#include <string_view>
#include <thread>

#include "kivel/clap/abi.hpp"

namespace {

using namespace kivel::clap;
using namespace kivel::clap_host::testing;

// Builds a small CLAP instrument in fixed global storage and logs what its host does to it. A host
// reaches it through clap_entry, whose entry_get_factory hands out either the plug-in factory or
// the recorder table. factory_create turns the id's options into an Instrument, and plugin_process
// then splits a block at its note events and renders sines between them. Test code reads the log
// through kRecorder and, with call_host, makes the newest plug-in call back into its host.
// g_records.mutex guards the log, while g_live_mutex guards the live count and the newest pointer,
// so the two kinds of state never share a lock.
std::uint64_t thread_hash() { return std::hash<std::thread::id>{}(std::this_thread::get_id()); }

// One mutex covers the three arrays and their counters. A counter is both the number of valid
// entries and the index of the next free slot, so it must not pass its array's size; writers check
// that under the lock and drop the new entry when the array is full, which keeps the earliest
// history.
struct Records {
  std::mutex mutex;
  std::array<RecordedCall, 4096> calls;
  std::uint32_t call_count = 0;
  std::array<RecordedEvent, 16384> events;
  std::uint32_t event_count = 0;
  std::array<RecordedProcess, 16384> processes;
  std::uint32_t process_count = 0;
};
Records g_records;

// A plug-in function entered while this thread is inside one of the plug-in's host calls: what a
// strict host never does.
thread_local bool t_in_host_call = false;
// These are atomics because the host may enter the plug-in on several threads. They belong to the
// library rather than to one Instrument, so a latency or parameter count set for one plug-in is
// what the others answer too.
std::atomic<std::uint32_t> g_reentries{0};
std::atomic<std::uint32_t> g_latency{0};
std::atomic<std::uint32_t> g_param_count{3};

void record(const char* what, std::string_view text = {}, double number = 0.0, std::uint32_t a = 0,
            std::uint32_t b = 0) {
  // Counted before the lock and the capacity check, so a re-entry is still noticed once the call
  // array is full. The flag is thread-local: a process call running on the audio thread while the
  // test thread is inside a host call does not count.
  if (t_in_host_call) g_reentries.fetch_add(1);
  std::lock_guard lock(g_records.mutex);
  if (g_records.call_count >= g_records.calls.size()) return;
  RecordedCall& c = g_records.calls[g_records.call_count++];
  // Zeroes the slot first, since after a clear it may still hold an older call.
  c = RecordedCall{};
  std::snprintf(c.what, sizeof c.what, "%s", what);
  // Copies by length because a string_view need not end in a null. Text beyond 255 characters is
  // cut, which leaves room for the terminator.
  const std::size_t n = std::min(text.size(), sizeof c.text - 1);
  text.copy(c.text, n);
  c.text[n] = '\0';
  c.number = number;
  c.a = a;
  c.b = b;
  c.thread = thread_hash();
}

// The defaults describe a plain working instrument: one stereo input, no gui, no host extensions.
// Each Instrument keeps its own copy, so the options of one id do not affect plug-ins made from
// another.
struct Options {
  bool audio_ports = true;
  std::uint32_t inputs = 1;
  std::uint32_t input_channels = 2;
  bool bad_port_info = false;
  bool gui = false;
  bool gui_floating = true;
  bool gui_create_fails = false;
  bool gui_show_fails = false;
  bool gui_no_x11 = false;
  bool host_exts = false;
  bool start = true;
  bool start_fails = false;
  bool activate_fails = false;
  bool init_fails = false;
};

// nullopt-free: false for an id that is not ours.
bool parse_options(std::string_view id, Options& o) {
  const std::string_view base(kInstrumentId);
  if (id.substr(0, base.size()) != base) return false;
  id.remove_prefix(base.size());
  if (id.empty()) return true;
  // Rejects ids that merely start with ours: the recorder's id leaves ".recorder" here and fails.
  // A bare trailing ':' passes, as nothing is left for the loop to read.
  if (id.front() != ':') return false;
  id.remove_prefix(1);
  while (!id.empty()) {
    const std::size_t comma = id.find(',');
    const std::string_view opt = id.substr(0, comma);
    // Steps past the comma, or ends the loop when there is none. For ":inputs=2,mono-input" the
    // first round sets inputs to 2 and leaves "mono-input", the second sets input_channels to 1,
    // giving two mono inputs. An empty option between two commas matches no name and refuses the
    // whole id.
    id = comma == std::string_view::npos ? std::string_view{} : id.substr(comma + 1);
    if (opt == "no-audio-ports") o.audio_ports = false;
    else if (opt.substr(0, 7) == "inputs=") o.inputs = static_cast<std::uint32_t>(std::atoi(std::string(opt.substr(7)).c_str()));
    else if (opt == "mono-input") o.input_channels = 1;
    else if (opt == "bad-port-info") o.bad_port_info = true;
    else if (opt == "gui") o.gui = true;
    else if (opt == "gui-embedded") { o.gui = true; o.gui_floating = false; }
    else if (opt == "gui-create-fails") o.gui_create_fails = true;
    else if (opt == "gui-show-fails") o.gui_show_fails = true;
    else if (opt == "gui-no-x11") { o.gui = true; o.gui_no_x11 = true; }
    else if (opt == "host-exts") o.host_exts = true;
    else if (opt == "no-start") o.start = false;
    else if (opt == "start-fails") o.start_fails = true;
    else if (opt == "activate-fails") o.activate_fails = true;
    else if (opt == "init-fails") o.init_fails = true;
    else return false;
  }
  return true;
}

// The state behind one ClapPlugin. The ABI struct lives inside it and its plugin_data points back
// here, so the object must stay at one address from creation to destroy. The host pointer is
// borrowed, not owned. The phases are in cycles, from 0 up to but not including 1, and are indexed
// by key like held.
struct Instrument {
  ClapPlugin clap{};
  const ClapHost* host = nullptr;
  Options options;
  double sample_rate = 48000.0;
  std::array<bool, 128> held{};
  std::array<double, 128> phase{};
};

// g_newest is the most recently created plug-in, or null once that one is destroyed; an older
// plug-in that still lives does not take its place.
std::mutex g_live_mutex;
std::uint32_t g_live = 0;
Instrument* g_newest = nullptr;

Instrument* self(const ClapPlugin* p) { return static_cast<Instrument*>(p->plugin_data); }

const char* const kFeatures[] = {"instrument", "synthesizer", "stereo", nullptr};
const ClapPluginDescriptor kDescriptor{kClapVersion, kInstrumentId, "Kivel Test Instrument", "Kivel",
                                       "https://kivel.dev", "", "", "0.1.0", "raw-ABI test instrument",
                                       kFeatures};

// ---- extensions ----

std::uint32_t ports_count(const ClapPlugin* p, bool is_input) {
  record("audio_ports_count", is_input ? "in" : "out");
  return is_input ? self(p)->options.inputs : 1;
}

bool ports_get(const ClapPlugin* p, std::uint32_t index, bool is_input, ClapAudioPortInfo* info) {
  const Options& o = self(p)->options;
  // A refusal here leaves ports_count untouched, so with bad-port-info the host sees a count it
  // can get no details for.
  if (!info || o.bad_port_info) return false;
  if (index >= (is_input ? o.inputs : 1u)) return false;
  *info = ClapAudioPortInfo{};
  info->id = index;
  std::snprintf(info->name, sizeof info->name, "%s %u", is_input ? "in" : "out", index);
  info->flags = index == 0 ? kClapAudioPortIsMain : 0;
  info->channel_count = is_input ? o.input_channels : 2;
  info->port_type = info->channel_count == 2 ? kClapPortStereo : kClapPortMono;
  // Declares that no port shares its buffer with a port of the other direction.
  info->in_place_pair = kClapInvalidId;
  return true;
}
const ClapPluginAudioPorts kAudioPorts{ports_count, ports_get};

bool gui_is_api_supported(const ClapPlugin* p, const char* api, bool floating) {
  record("gui_is_api_supported", api ? api : "", floating ? 1.0 : 0.0);
  const Options& o = self(p)->options;
  // An embedded request needs only x11, while a floating one also needs gui_floating. So with
  // plain "gui" both kinds are supported, and with "gui-embedded" the floating query answers
  // false.
  return !o.gui_no_x11 && api && std::string_view(api) == kClapWindowApiX11 && (!floating || o.gui_floating);
}
bool gui_get_preferred_api(const ClapPlugin*, const char** api, bool* floating) {
  if (api) *api = kClapWindowApiX11;
  if (floating) *floating = false;
  return true;
}
bool gui_create(const ClapPlugin* p, const char* api, bool floating) {
  record("gui_create", api ? api : "", floating ? 1.0 : 0.0);
  return !self(p)->options.gui_create_fails;
}
void gui_destroy(const ClapPlugin*) { record("gui_destroy"); }
bool gui_set_scale(const ClapPlugin*, double) { return true; }
bool gui_get_size(const ClapPlugin*, std::uint32_t* w, std::uint32_t* h) {
  if (w) *w = 320;
  if (h) *h = 200;
  return true;
}
bool gui_can_resize(const ClapPlugin*) { return false; }
bool gui_get_resize_hints(const ClapPlugin*, ClapGuiResizeHints*) { return false; }
bool gui_adjust_size(const ClapPlugin*, std::uint32_t*, std::uint32_t*) { return false; }
bool gui_set_size(const ClapPlugin*, std::uint32_t, std::uint32_t) { return false; }
bool gui_set_parent(const ClapPlugin*, const ClapWindow* w) {
  // The window handle is logged in the number field; a double holds whole numbers exactly up to
  // 2^53.
  record("gui_set_parent", w && w->api ? w->api : "", w ? static_cast<double>(w->x11) : 0.0);
  return true;
}
bool gui_set_transient(const ClapPlugin*, const ClapWindow*) { return true; }
void gui_suggest_title(const ClapPlugin*, const char*) {}
bool gui_show(const ClapPlugin* p) {
  record("gui_show");
  return !self(p)->options.gui_show_fails;
}
bool gui_hide(const ClapPlugin*) {
  record("gui_hide");
  return true;
}
std::uint32_t params_count(const ClapPlugin*) {
  record("params_count");
  return g_param_count.load();
}
bool params_get_info(const ClapPlugin*, std::uint32_t index, ClapParamInfo* info) {
  // The count is read afresh on each query, so after "set_params" with 1 only index 0 still has
  // information.
  if (!info || index >= g_param_count.load()) return false;
  *info = ClapParamInfo{};
  info->id = index;
  std::snprintf(info->name, sizeof info->name, "param %u", index);
  info->max_value = 1.0;
  return true;
}
bool params_get_value(const ClapPlugin*, ClapId, double* v) {
  if (v) *v = 0.0;
  return v != nullptr;
}
void params_flush(const ClapPlugin*, const ClapInputEvents*, const ClapOutputEvents*) { record("params_flush"); }
// Filled by position. The two null entries are the value-to-text and text-to-value functions,
// which this plug-in does not offer, and flush has to stay behind them.
const ClapPluginParams kParams{params_count, params_get_info, params_get_value, nullptr, nullptr, params_flush};

std::uint32_t latency_get(const ClapPlugin*) {
  record("latency_get");
  return g_latency.load();
}
const ClapPluginLatency kLatency{latency_get};

void on_timer(const ClapPlugin*, ClapId id) { record("on_timer", {}, 0.0, id); }
const ClapPluginTimerSupport kTimerSupport{on_timer};
void on_fd(const ClapPlugin*, int fd, ClapPosixFdFlags flags) {
  record("on_fd", {}, 0.0, static_cast<std::uint32_t>(fd), flags);
}
const ClapPluginPosixFdSupport kFdSupport{on_fd};

// Filled by position as well. Several neighbours have the same signature, such as gui_adjust_size
// with pointers or gui_show and gui_hide, so swapping the latter two would still compile and
// answer the wrong call.
const ClapPluginGui kGui{gui_is_api_supported, gui_get_preferred_api, gui_create, gui_destroy, gui_set_scale,
                         gui_get_size, gui_can_resize, gui_get_resize_hints, gui_adjust_size, gui_set_size,
                         gui_set_parent, gui_set_transient, gui_suggest_title, gui_show, gui_hide};

// ---- the plug-in ----

bool plugin_init(const ClapPlugin* p) {
  record("init");
  return !self(p)->options.init_fails;
}

void plugin_destroy(const ClapPlugin* p) {
  record("destroy");
  Instrument* inst = self(p);
  {
    // Unlinks the plug-in before it is deleted, so a later newest_host cannot return the host of a
    // freed object. The lock ends with this scope and is not held during the delete.
    std::lock_guard lock(g_live_mutex);
    --g_live;
    if (g_newest == inst) g_newest = nullptr;
  }
  delete inst;
}

bool plugin_activate(const ClapPlugin* p, double rate, std::uint32_t min_frames, std::uint32_t max_frames) {
  record("activate", {}, rate, min_frames, max_frames);
  Instrument* inst = self(p);
  // The rate must be nonzero, since sing divides by it. It is stored even when the options make
  // activation answer false.
  inst->sample_rate = rate;
  return !inst->options.activate_fails;
}

void plugin_deactivate(const ClapPlugin*) { record("deactivate"); }

bool plugin_start_processing(const ClapPlugin* p) {
  record("start_processing");
  return !self(p)->options.start_fails;
}

void plugin_stop_processing(const ClapPlugin*) { record("stop_processing"); }

void plugin_reset(const ClapPlugin*) { record("reset"); }

// Renders the held keys' sines into out[from, to).
void sing(Instrument& inst, float* left, float* right, std::uint32_t from, std::uint32_t to) {
  for (std::uint32_t i = from; i < to; ++i) {
    double sum = 0.0;
    for (int k = 0; k < 128; ++k) {
      // Skipping a released key also freezes its phase; the next note-on sets it back to 0, so a
      // note starts at the sine's zero crossing.
      if (!inst.held[k]) continue;
      sum += std::sin(2.0 * std::numbers::pi * inst.phase[k]);
      // Equal temperament around key 69 at 440 Hz: key 81 gives 880 Hz. At 48000 Hz key 69
      // advances about 0.00917 cycles per sample.
      const double hz = 440.0 * std::exp2((k - 69) / 12.0);
      inst.phase[k] += hz / inst.sample_rate;
      // Keeps the phase within one cycle, so its precision does not fade during a long note.
      inst.phase[k] -= std::floor(inst.phase[k]);
    }
    // The voices are summed without a limiter: two held keys can reach 0.5, and more than four can
    // pass 1.
    const float v = static_cast<float>(sum) * kVoiceLevel;
    if (left) left[i] = v;
    if (right) right[i] = v;
  }
}

// Works in three steps: it scans the input audio, walks the events while rendering up to each
// note, and renders the rest of the block. The inputs are scanned before any output sample is
// written, so the silence result reflects what the host supplied. The log lock is taken only
// briefly for each append, never while rendering.
ClapProcessStatus plugin_process(const ClapPlugin* p, const ClapProcess* proc) {
  record("process", {}, 0.0, proc->frames_count);
  Instrument& inst = *self(p);
  RecordedProcess rp{};
  rp.steady_time = proc->steady_time;
  rp.frames_count = proc->frames_count;
  rp.inputs_count = proc->audio_inputs_count;
  rp.outputs_count = proc->audio_outputs_count;
  rp.has_transport = proc->transport != nullptr;
  rp.inputs_silent = true;
  for (std::uint32_t port = 0; port < proc->audio_inputs_count; ++port) {
    const ClapAudioBuffer& b = proc->audio_inputs[port];
    // The record has room for four ports; further ports are still checked for silence but their
    // channel counts are not kept.
    if (port < 4) rp.input_channels[port] = b.channel_count;
    for (std::uint32_t c = 0; c < b.channel_count; ++c) {
      for (std::uint32_t i = 0; i < proc->frames_count; ++i) {
        if (b.data32[c][i] != 0.0f) rp.inputs_silent = false;
      }
    }
  }
  float* left = nullptr;
  float* right = nullptr;
  if (proc->audio_outputs_count > 0) {
    const ClapAudioBuffer& out = proc->audio_outputs[0];
    rp.output_channels = out.channel_count;
    // A missing channel leaves its pointer null, which sing skips, so the phases advance the same
    // way for mono or absent outputs.
    if (out.channel_count > 0) left = out.data32[0];
    if (out.channel_count > 1) right = out.data32[1];
  }
  const std::uint32_t count = proc->in_events ? proc->in_events->size(proc->in_events) : 0;
  rp.events = count;
  std::uint32_t at = 0;
  for (std::uint32_t e = 0; e < count; ++e) {
    const ClapEventHeader* h = proc->in_events->get(proc->in_events, e);
    if (!h) continue;
    RecordedEvent re{};
    // A steady time of -1 becomes the largest 64-bit value here, while RecordedProcess keeps the
    // sign. Code matching events to process calls must convert one of them.
    re.steady_time = static_cast<std::uint64_t>(proc->steady_time);
    re.size = h->size;
    re.time = h->time;
    re.space_id = h->space_id;
    re.type = h->type;
    re.flags = h->flags;
    // The size test comes before the cast because the header alone does not prove that the note
    // fields exist. Events that fail it are still logged, with their note fields zero.
    const bool note = h->space_id == kClapCoreEventSpace &&
                      (h->type == kClapEventNoteOn || h->type == kClapEventNoteOff) && h->size >= sizeof(ClapEventNote);
    if (note) {
      const auto* n = reinterpret_cast<const ClapEventNote*>(h);
      re.note_id = n->note_id;
      re.port_index = n->port_index;
      re.channel = n->channel;
      re.key = n->key;
      re.velocity = n->velocity;
    }
    {
      std::lock_guard lock(g_records.mutex);
      if (g_records.event_count < g_records.events.size()) g_records.events[g_records.event_count++] = re;
    }
    if (!note) continue;
    // Renders up to the note before changing the key, which is what makes it sample-accurate. In a
    // 512-frame block with a note-on at 100 and its note-off at 300, the pieces are 0 to 100
    // silent, 100 to 300 sounding and 300 to 512 silent. A time past the block is clamped to its
    // end.
    const std::uint32_t t = std::min(h->time, proc->frames_count);
    sing(inst, left, right, at, t);
    // Keeps the position from moving backwards: a note with an earlier time than the last one
    // renders nothing and takes effect at the current position.
    at = std::max(at, t);
    const auto* n = reinterpret_cast<const ClapEventNote*>(h);
    // Keys outside the arrays, including the wildcard -1, are logged but change no voice.
    if (n->key < 0 || n->key > 127) continue;
    // Voices are known by key alone. A second note-on for a held key restarts its phase rather
    // than adding a voice, and one note-off ends it whatever its channel or note id.
    inst.held[n->key] = h->type == kClapEventNoteOn;
    if (h->type == kClapEventNoteOn) inst.phase[n->key] = 0.0;
  }
  sing(inst, left, right, at, proc->frames_count);
  {
    std::lock_guard lock(g_records.mutex);
    if (g_records.process_count < g_records.processes.size()) g_records.processes[g_records.process_count++] = rp;
  }
  return kClapProcessContinue;
}

const void* plugin_get_extension(const ClapPlugin* p, const char* id) {
  record("get_extension", id ? id : "");
  if (!id) return nullptr;
  const std::string_view ext(id);
  const Options& o = self(p)->options;
  // The tables returned here are constants of the library, so the pointers do not depend on the
  // plug-in's lifetime. Null tells the host that the extension is not offered.
  if (ext == kClapExtAudioPorts && o.audio_ports) return &kAudioPorts;
  if (ext == kClapExtGui && o.gui) return &kGui;
  if (o.host_exts) {
    if (ext == kClapExtParams) return &kParams;
    if (ext == kClapExtLatency) return &kLatency;
    if (ext == kClapExtTimerSupport) return &kTimerSupport;
    if (ext == kClapExtPosixFdSupport) return &kFdSupport;
  }
  return nullptr;
}

void plugin_on_main_thread(const ClapPlugin*) { record("on_main_thread"); }

// ---- factory and entry ----

std::uint32_t factory_count(const ClapPluginFactory*) { return 1; }
const ClapPluginDescriptor* factory_descriptor(const ClapPluginFactory*, std::uint32_t i) {
  return i == 0 ? &kDescriptor : nullptr;
}
const ClapPlugin* factory_create(const ClapPluginFactory*, const ClapHost* host, const char* id) {
  // Logged before the checks, so a refused id shows up too. The "host" entry follows only for an
  // accepted one.
  record("create_plugin", id ? id : "");
  Options options;
  if (!host || !id || !parse_options(id, options)) return nullptr;
  char identity[256];
  std::snprintf(identity, sizeof identity, "%s|%s|%s|%s", host->name ? host->name : "", host->vendor ? host->vendor : "",
                host->version ? host->version : "", host->url ? host->url : "");
  record("host", identity);
  auto* inst = new Instrument();
  inst->host = host;
  inst->options = options;
  ClapPlugin& c = inst->clap;
  c.desc = &kDescriptor;
  c.plugin_data = inst;
  c.init = plugin_init;
  c.destroy = plugin_destroy;
  c.activate = plugin_activate;
  c.deactivate = plugin_deactivate;
  // With "no-start" the slot is null instead of a function that fails, which exercises a host's
  // check of the pointer itself.
  c.start_processing = options.start ? plugin_start_processing : nullptr;
  c.stop_processing = plugin_stop_processing;
  c.reset = plugin_reset;
  c.process = plugin_process;
  c.get_extension = plugin_get_extension;
  c.on_main_thread = plugin_on_main_thread;
  // Published only after the struct is filled in. The count covers plug-ins whose init has not run
  // or has failed, until the host calls destroy.
  std::lock_guard lock(g_live_mutex);
  ++g_live;
  g_newest = inst;
  return &inst->clap;
}
const ClapPluginFactory kFactory{factory_count, factory_descriptor, factory_create};

// Copies the pointer out and releases the lock, so the host call that follows runs without it. If
// the lock were held and the host destroyed or created a plug-in in response, this thread would
// block on its own mutex.
const ClapHost* newest_host() {
  std::lock_guard lock(g_live_mutex);
  return g_newest ? g_newest->host : nullptr;
}

template <class T>
const T* host_ext(const ClapHost* host, const char* id) {
  return host->get_extension ? static_cast<const T*>(host->get_extension(host, id)) : nullptr;
}

// The newest plug-in calls its host, on this thread, marked as inside a host call.
bool call_host(const char* what_text, std::uint32_t a, std::uint32_t b, std::uint32_t* out) {
  const std::string_view what(what_text ? what_text : "");
  // These two need no living plug-in: they only store the next answer, and it stays until set
  // again, since the recorder's clear resets just the three log counters.
  if (what == "set_latency" || what == "set_params") {
    (what == "set_latency" ? g_latency : g_param_count).store(a);
    return true;
  }
  if (what == "set_inputs") {
    std::lock_guard lock(g_live_mutex);
    if (!g_newest) return false;
    g_newest->options.inputs = a;
    g_newest->options.input_channels = b;
    return true;
  }
  const ClapHost* host = newest_host();
  if (!host) return false;
  // Set only now, after the setters and the null check have returned, so each path from here
  // reaches the reset below. An early return added in between would leave the flag on and count
  // later ordinary calls as re-entries.
  t_in_host_call = true;
  bool ok = true;
  if (what == "request_restart") {
    host->request_restart(host);
  } else if (what == "rescan" || what == "request_flush") {
    const auto* params = host_ext<ClapHostParams>(host, kClapExtParams);
    ok = params != nullptr;
    if (params && what == "rescan") params->rescan(host, a);
    if (params && what == "request_flush") params->request_flush(host);
  } else if (what == "latency_changed") {
    const auto* latency = host_ext<ClapHostLatency>(host, kClapExtLatency);
    ok = latency != nullptr;
    if (latency) latency->changed(host);
  } else if (what == "register_timer" || what == "unregister_timer") {
    const auto* timers = host_ext<ClapHostTimerSupport>(host, kClapExtTimerSupport);
    // Starts as the argument, so *out gets the host's id after register_timer and the given id
    // back after unregister_timer. A missing extension makes ok false without a call.
    ClapId id = a;
    ok = timers && (what == "register_timer" ? timers->register_timer(host, a, &id) : timers->unregister_timer(host, a));
    if (out) *out = id;
  } else if (what == "register_fd" || what == "unregister_fd") {
    const auto* fds = host_ext<ClapHostPosixFdSupport>(host, kClapExtPosixFdSupport);
    const int fd = static_cast<int>(a);
    ok = fds && (what == "register_fd" ? fds->register_fd(host, fd, b) : fds->unregister_fd(host, fd));
  } else if (what == "request_resize" || what == "gui_closed") {
    const auto* gui = host_ext<ClapHostGui>(host, kClapExtGui);
    ok = gui != nullptr;
    if (gui && what == "request_resize") ok = gui->request_resize(host, a, b);
    if (gui && what == "gui_closed") gui->closed(host, a != 0);
  } else if (what == "is_main_thread" || what == "is_audio_thread") {
    const auto* check = host_ext<ClapHostThreadCheck>(host, kClapExtThreadCheck);
    ok = check && (what == "is_main_thread" ? check->is_main_thread(host) : check->is_audio_thread(host));
  } else {
    // An unknown name answers false without calling the host, so a misspelt one fails the test's
    // check.
    ok = false;
  }
  t_in_host_call = false;
  return ok;
}

template <class T, std::size_t N>
bool read_at(std::array<T, N>& from, std::uint32_t count, std::uint32_t index, T* out) {
  // The entry is copied out under the lock, so the caller never holds a reference into an array
  // that the audio thread is writing.
  std::lock_guard lock(g_records.mutex);
  if (!out || index >= count) return false;
  *out = from[index];
  return true;
}

// Captureless lambdas, which convert to the plain function pointers of Recorder. They are matched
// by position, and many share a signature (the counters, for one), so their order must follow the
// struct.
const Recorder kRecorder{
    [] {
      std::lock_guard lock(g_records.mutex);
      // Only the counters go back to 0; the old entries stay in memory but are out of reach for
      // read_at until overwritten.
      g_records.call_count = g_records.event_count = g_records.process_count = 0;
    },
    [] {
      std::lock_guard lock(g_records.mutex);
      return g_records.call_count;
    },
    [](std::uint32_t i, RecordedCall* out) { return read_at(g_records.calls, g_records.call_count, i, out); },
    [] {
      std::lock_guard lock(g_records.mutex);
      return g_records.event_count;
    },
    [](std::uint32_t i, RecordedEvent* out) { return read_at(g_records.events, g_records.event_count, i, out); },
    [] {
      std::lock_guard lock(g_records.mutex);
      return g_records.process_count;
    },
    [](std::uint32_t i, RecordedProcess* out) {
      return read_at(g_records.processes, g_records.process_count, i, out);
    },
    [] {
      std::lock_guard lock(g_live_mutex);
      return g_live;
    },
    [] {
      const ClapHost* host = nullptr;
      {
        std::lock_guard lock(g_live_mutex);
        if (g_newest) host = g_newest->host;
      }
      if (!host || !host->request_callback) return;
      // The join means the request has finished on return. A host that wrongly ran the callback at
      // once would leave an "on_main_thread" entry with this short-lived thread's hash.
      std::thread([host] { host->request_callback(host); }).join();
    },
    call_host,
    [] { return g_reentries.load(); }};

bool entry_init(const char* path) {
  record("entry_init", path ? path : "");
  return true;
}
void entry_deinit() { record("entry_deinit"); }
// Returns an untyped pointer, so the caller has to cast to the type that belongs to the id it
// asked for.
const void* entry_get_factory(const char* id) {
  if (!id) return nullptr;
  if (std::string_view(id) == kClapPluginFactoryId) return &kFactory;
  if (std::string_view(id) == kRecorderFactoryId) return &kRecorder;
  return nullptr;
}

}  // namespace

// The host looks this symbol up by name. A const at namespace scope would otherwise be local to
// this file; extern "C" gives it external linkage and an unmangled name, and the attribute keeps
// it visible in a build that hides symbols by default.
extern "C" __attribute__((visibility("default"))) const ClapPluginEntry clap_entry{kClapVersion, entry_init,
                                                                                  entry_deinit, entry_get_factory};
