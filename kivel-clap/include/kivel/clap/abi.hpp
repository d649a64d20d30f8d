#pragma once
// Our declarations of the CLAP plug-in ABI, version 1.2.2: the parts the plug-ins and the studio
// host use (entry, plug-in factory, descriptor, plug-in, host, process and its buffers and event
// lists, the core events, and the params, state, audio-ports, audio-ports-config, note-ports,
// latency, thread-check, log, gui, timer-support and posix-fd-support extensions). Every record is laid out exactly as the published ABI lays it out; the
// static_asserts at the end pin sizes and offsets on x86-64, and the independent scanner test
// checks what they cannot see.

#include <cstddef>
#include <cstdint>

namespace kivel::clap {

inline constexpr std::uint32_t kClapVersionMajor = 1;
inline constexpr std::uint32_t kClapVersionMinor = 2;
inline constexpr std::uint32_t kClapVersionRevision = 2;

// Sizes of the fixed text fields (name and module or path), terminating zero included.
inline constexpr std::size_t kClapNameSize = 256;
inline constexpr std::size_t kClapPathSize = 1024;

using ClapId = std::uint32_t;
inline constexpr ClapId kClapInvalidId = 0xFFFFFFFFu;

// Fixed-point times: beats and seconds scaled by 2^31.
using ClapBeatTime = std::int64_t;
using ClapSecTime = std::int64_t;
inline constexpr std::int64_t kClapBeatTimeFactor = std::int64_t{1} << 31;
inline constexpr std::int64_t kClapSecTimeFactor = std::int64_t{1} << 31;

// Identifiers of the factory and the extensions.
inline constexpr const char* kClapPluginFactoryId = "clap.plugin-factory";
inline constexpr const char* kClapExtParams = "clap.params";
inline constexpr const char* kClapExtState = "clap.state";
inline constexpr const char* kClapExtAudioPorts = "clap.audio-ports";
inline constexpr const char* kClapExtNotePorts = "clap.note-ports";
inline constexpr const char* kClapExtLatency = "clap.latency";
inline constexpr const char* kClapExtThreadCheck = "clap.thread-check";
inline constexpr const char* kClapExtLog = "clap.log";
inline constexpr const char* kClapExtAudioPortsConfig = "clap.audio-ports-config";
inline constexpr const char* kClapExtAudioPortsConfigInfo = "clap.audio-ports-config-info/1";
// The name the extension had before it was final; hosts still ask for it.
inline constexpr const char* kClapExtAudioPortsConfigInfoCompat = "clap.audio-ports-config-info/draft-0";
inline constexpr const char* kClapExtGui = "clap.gui";
inline constexpr const char* kClapExtTimerSupport = "clap.timer-support";
inline constexpr const char* kClapExtPosixFdSupport = "clap.posix-fd-support";
// Window systems a gui can live in.
inline constexpr const char* kClapWindowApiX11 = "x11";
inline constexpr const char* kClapWindowApiWayland = "wayland";
inline constexpr const char* kClapWindowApiWin32 = "win32";
inline constexpr const char* kClapWindowApiCocoa = "cocoa";
inline constexpr const char* kClapPortMono = "mono";
inline constexpr const char* kClapPortStereo = "stereo";

extern "C" {

struct ClapVersion {
  std::uint32_t major;
  std::uint32_t minor;
  std::uint32_t revision;
};

inline constexpr ClapVersion kClapVersion{kClapVersionMajor, kClapVersionMinor, kClapVersionRevision};
// Every 1.x version speaks this ABI.
constexpr bool clap_version_is_compatible(ClapVersion v) { return v.major >= 1; }

struct ClapHost;
struct ClapPlugin;
struct ClapProcess;
struct ClapInputEvents;
struct ClapOutputEvents;

struct ClapPluginEntry {
  ClapVersion clap_version;
  bool (*init)(const char* plugin_path);
  void (*deinit)();
  const void* (*get_factory)(const char* factory_id);
};

struct ClapPluginDescriptor {
  ClapVersion clap_version;
  const char* id;
  const char* name;
  const char* vendor;
  const char* url;
  const char* manual_url;
  const char* support_url;
  const char* version;
  const char* description;
  const char* const* features;  // null-terminated list
};

struct ClapPluginFactory {
  std::uint32_t (*get_plugin_count)(const ClapPluginFactory* factory);
  const ClapPluginDescriptor* (*get_plugin_descriptor)(const ClapPluginFactory* factory, std::uint32_t index);
  const ClapPlugin* (*create_plugin)(const ClapPluginFactory* factory, const ClapHost* host, const char* plugin_id);
};

struct ClapHost {
  ClapVersion clap_version;
  void* host_data;
  const char* name;
  const char* vendor;
  const char* url;
  const char* version;
  const void* (*get_extension)(const ClapHost* host, const char* extension_id);
  void (*request_restart)(const ClapHost* host);
  void (*request_process)(const ClapHost* host);
  void (*request_callback)(const ClapHost* host);
};

using ClapProcessStatus = std::int32_t;
inline constexpr ClapProcessStatus kClapProcessError = 0;
inline constexpr ClapProcessStatus kClapProcessContinue = 1;
inline constexpr ClapProcessStatus kClapProcessContinueIfNotQuiet = 2;
inline constexpr ClapProcessStatus kClapProcessTail = 3;
inline constexpr ClapProcessStatus kClapProcessSleep = 4;

struct ClapPlugin {
  const ClapPluginDescriptor* desc;
  void* plugin_data;
  bool (*init)(const ClapPlugin* plugin);
  void (*destroy)(const ClapPlugin* plugin);
  bool (*activate)(const ClapPlugin* plugin, double sample_rate, std::uint32_t min_frames, std::uint32_t max_frames);
  void (*deactivate)(const ClapPlugin* plugin);
  bool (*start_processing)(const ClapPlugin* plugin);
  void (*stop_processing)(const ClapPlugin* plugin);
  void (*reset)(const ClapPlugin* plugin);
  ClapProcessStatus (*process)(const ClapPlugin* plugin, const ClapProcess* process);
  const void* (*get_extension)(const ClapPlugin* plugin, const char* id);
  void (*on_main_thread)(const ClapPlugin* plugin);
};

// ---- events ----

struct ClapEventHeader {
  std::uint32_t size;  // of the whole event
  std::uint32_t time;  // sample offset in the block
  std::uint16_t space_id;
  std::uint16_t type;
  std::uint32_t flags;
};

inline constexpr std::uint16_t kClapCoreEventSpace = 0;
inline constexpr std::uint32_t kClapEventIsLive = 1u << 0;
inline constexpr std::uint32_t kClapEventDontRecord = 1u << 1;

inline constexpr std::uint16_t kClapEventNoteOn = 0;
inline constexpr std::uint16_t kClapEventNoteOff = 1;
inline constexpr std::uint16_t kClapEventNoteChoke = 2;
inline constexpr std::uint16_t kClapEventNoteEnd = 3;
inline constexpr std::uint16_t kClapEventNoteExpression = 4;
inline constexpr std::uint16_t kClapEventParamValue = 5;
inline constexpr std::uint16_t kClapEventParamMod = 6;
inline constexpr std::uint16_t kClapEventParamGestureBegin = 7;
inline constexpr std::uint16_t kClapEventParamGestureEnd = 8;
inline constexpr std::uint16_t kClapEventTransport = 9;
inline constexpr std::uint16_t kClapEventMidi = 10;

struct ClapEventNote {
  ClapEventHeader header;
  std::int32_t note_id;  // -1: unspecified
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double velocity;  // 0..1
};

inline constexpr std::int32_t kClapNoteExpressionVolume = 0;
inline constexpr std::int32_t kClapNoteExpressionPan = 1;
inline constexpr std::int32_t kClapNoteExpressionTuning = 2;
inline constexpr std::int32_t kClapNoteExpressionVibrato = 3;
inline constexpr std::int32_t kClapNoteExpressionExpression = 4;
inline constexpr std::int32_t kClapNoteExpressionBrightness = 5;
inline constexpr std::int32_t kClapNoteExpressionPressure = 6;

struct ClapEventNoteExpression {
  ClapEventHeader header;
  std::int32_t expression_id;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

struct ClapEventParamValue {
  ClapEventHeader header;
  ClapId param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double value;
};

struct ClapEventParamMod {
  ClapEventHeader header;
  ClapId param_id;
  void* cookie;
  std::int32_t note_id;
  std::int16_t port_index;
  std::int16_t channel;
  std::int16_t key;
  double amount;
};

struct ClapEventParamGesture {
  ClapEventHeader header;
  ClapId param_id;
};

inline constexpr std::uint32_t kClapTransportHasTempo = 1u << 0;
inline constexpr std::uint32_t kClapTransportHasBeatsTimeline = 1u << 1;
inline constexpr std::uint32_t kClapTransportHasSecondsTimeline = 1u << 2;
inline constexpr std::uint32_t kClapTransportHasTimeSignature = 1u << 3;
inline constexpr std::uint32_t kClapTransportIsPlaying = 1u << 4;
inline constexpr std::uint32_t kClapTransportIsRecording = 1u << 5;
inline constexpr std::uint32_t kClapTransportIsLoopActive = 1u << 6;
inline constexpr std::uint32_t kClapTransportIsWithinPreRoll = 1u << 7;

struct ClapEventTransport {
  ClapEventHeader header;
  std::uint32_t flags;
  ClapBeatTime song_pos_beats;
  ClapSecTime song_pos_seconds;
  double tempo;      // beats per minute
  double tempo_inc;  // per sample
  ClapBeatTime loop_start_beats;
  ClapBeatTime loop_end_beats;
  ClapSecTime loop_start_seconds;
  ClapSecTime loop_end_seconds;
  ClapBeatTime bar_start;
  std::int32_t bar_number;
  std::uint16_t tsig_num;
  std::uint16_t tsig_denom;
};

struct ClapEventMidi {
  ClapEventHeader header;
  std::uint16_t port_index;
  std::uint8_t data[3];
};

struct ClapInputEvents {
  void* ctx;
  std::uint32_t (*size)(const ClapInputEvents* list);
  const ClapEventHeader* (*get)(const ClapInputEvents* list, std::uint32_t index);
};

struct ClapOutputEvents {
  void* ctx;
  bool (*try_push)(const ClapOutputEvents* list, const ClapEventHeader* event);
};

// ---- process ----

struct ClapAudioBuffer {
  float** data32;
  double** data64;
  std::uint32_t channel_count;
  std::uint32_t latency;
  std::uint64_t constant_mask;
};

struct ClapProcess {
  std::int64_t steady_time;  // -1 when unknown
  std::uint32_t frames_count;
  const ClapEventTransport* transport;  // null when free-running
  const ClapAudioBuffer* audio_inputs;
  ClapAudioBuffer* audio_outputs;
  std::uint32_t audio_inputs_count;
  std::uint32_t audio_outputs_count;
  const ClapInputEvents* in_events;
  const ClapOutputEvents* out_events;
};

// ---- streams ----

struct ClapIStream {
  void* ctx;
  // Bytes read, 0 at the end, -1 on an error; may read fewer than asked.
  std::int64_t (*read)(const ClapIStream* stream, void* buffer, std::uint64_t size);
};

struct ClapOStream {
  void* ctx;
  // Bytes written, -1 on an error; may write fewer than asked.
  std::int64_t (*write)(const ClapOStream* stream, const void* buffer, std::uint64_t size);
};

// ---- params ----

inline constexpr std::uint32_t kClapParamIsStepped = 1u << 0;
inline constexpr std::uint32_t kClapParamIsPeriodic = 1u << 1;
inline constexpr std::uint32_t kClapParamIsHidden = 1u << 2;
inline constexpr std::uint32_t kClapParamIsReadonly = 1u << 3;
inline constexpr std::uint32_t kClapParamIsBypass = 1u << 4;
inline constexpr std::uint32_t kClapParamIsAutomatable = 1u << 5;
inline constexpr std::uint32_t kClapParamIsAutomatablePerNoteId = 1u << 6;
inline constexpr std::uint32_t kClapParamIsAutomatablePerKey = 1u << 7;
inline constexpr std::uint32_t kClapParamIsAutomatablePerChannel = 1u << 8;
inline constexpr std::uint32_t kClapParamIsAutomatablePerPort = 1u << 9;
inline constexpr std::uint32_t kClapParamIsModulatable = 1u << 10;
inline constexpr std::uint32_t kClapParamIsModulatablePerNoteId = 1u << 11;
inline constexpr std::uint32_t kClapParamIsModulatablePerKey = 1u << 12;
inline constexpr std::uint32_t kClapParamIsModulatablePerChannel = 1u << 13;
inline constexpr std::uint32_t kClapParamIsModulatablePerPort = 1u << 14;
inline constexpr std::uint32_t kClapParamRequiresProcess = 1u << 15;
inline constexpr std::uint32_t kClapParamIsEnum = 1u << 16;

struct ClapParamInfo {
  ClapId id;
  std::uint32_t flags;
  void* cookie;
  char name[kClapNameSize];
  char module[kClapPathSize];
  double min_value;
  double max_value;
  double default_value;
};

struct ClapPluginParams {
  std::uint32_t (*count)(const ClapPlugin* plugin);
  bool (*get_info)(const ClapPlugin* plugin, std::uint32_t param_index, ClapParamInfo* param_info);
  bool (*get_value)(const ClapPlugin* plugin, ClapId param_id, double* out_value);
  bool (*value_to_text)(const ClapPlugin* plugin, ClapId param_id, double value, char* out_buffer,
                        std::uint32_t out_buffer_capacity);
  bool (*text_to_value)(const ClapPlugin* plugin, ClapId param_id, const char* param_value_text, double* out_value);
  void (*flush)(const ClapPlugin* plugin, const ClapInputEvents* in, const ClapOutputEvents* out);
};

inline constexpr std::uint32_t kClapParamRescanValues = 1u << 0;
inline constexpr std::uint32_t kClapParamRescanText = 1u << 1;
inline constexpr std::uint32_t kClapParamRescanInfo = 1u << 2;
inline constexpr std::uint32_t kClapParamRescanAll = 1u << 3;

inline constexpr std::uint32_t kClapParamClearAll = 1u << 0;
inline constexpr std::uint32_t kClapParamClearAutomations = 1u << 1;
inline constexpr std::uint32_t kClapParamClearModulations = 1u << 2;

struct ClapHostParams {
  void (*rescan)(const ClapHost* host, std::uint32_t flags);
  void (*clear)(const ClapHost* host, ClapId param_id, std::uint32_t flags);
  void (*request_flush)(const ClapHost* host);
};

// ---- state ----

struct ClapPluginState {
  bool (*save)(const ClapPlugin* plugin, const ClapOStream* stream);
  bool (*load)(const ClapPlugin* plugin, const ClapIStream* stream);
};

struct ClapHostState {
  void (*mark_dirty)(const ClapHost* host);
};

// ---- audio ports ----

inline constexpr std::uint32_t kClapAudioPortIsMain = 1u << 0;
inline constexpr std::uint32_t kClapAudioPortSupports64Bits = 1u << 1;
inline constexpr std::uint32_t kClapAudioPortPrefers64Bits = 1u << 2;
inline constexpr std::uint32_t kClapAudioPortRequiresCommonSampleSize = 1u << 3;

struct ClapAudioPortInfo {
  ClapId id;
  char name[kClapNameSize];
  std::uint32_t flags;
  std::uint32_t channel_count;
  const char* port_type;
  ClapId in_place_pair;
};

struct ClapPluginAudioPorts {
  std::uint32_t (*count)(const ClapPlugin* plugin, bool is_input);
  bool (*get)(const ClapPlugin* plugin, std::uint32_t index, bool is_input, ClapAudioPortInfo* info);
};

// ---- audio ports config ----

// One named arrangement of the ports (mono, stereo, surround, ...) a plug-in can switch to.
struct ClapAudioPortsConfig {
  ClapId id;
  char name[kClapNameSize];
  std::uint32_t input_port_count;
  std::uint32_t output_port_count;
  bool has_main_input;
  std::uint32_t main_input_channel_count;
  const char* main_input_port_type;
  bool has_main_output;
  std::uint32_t main_output_channel_count;
  const char* main_output_port_type;
};

struct ClapPluginAudioPortsConfig {
  std::uint32_t (*count)(const ClapPlugin* plugin);
  bool (*get)(const ClapPlugin* plugin, std::uint32_t index, ClapAudioPortsConfig* config);
  // Main thread, only while the plug-in is deactivated.
  bool (*select)(const ClapPlugin* plugin, ClapId config_id);
};

// The ports of any configuration, not only the selected one.
struct ClapPluginAudioPortsConfigInfo {
  ClapId (*current_config)(const ClapPlugin* plugin);
  bool (*get)(const ClapPlugin* plugin, ClapId config_id, std::uint32_t port_index, bool is_input,
              ClapAudioPortInfo* info);
};

struct ClapHostAudioPortsConfig {
  void (*rescan)(const ClapHost* host);
};

// ---- note ports ----

inline constexpr std::uint32_t kClapNoteDialectClap = 1u << 0;
inline constexpr std::uint32_t kClapNoteDialectMidi = 1u << 1;
inline constexpr std::uint32_t kClapNoteDialectMidiMpe = 1u << 2;
inline constexpr std::uint32_t kClapNoteDialectMidi2 = 1u << 3;

struct ClapNotePortInfo {
  ClapId id;
  std::uint32_t supported_dialects;
  std::uint32_t preferred_dialect;
  char name[kClapNameSize];
};

struct ClapPluginNotePorts {
  std::uint32_t (*count)(const ClapPlugin* plugin, bool is_input);
  bool (*get)(const ClapPlugin* plugin, std::uint32_t index, bool is_input, ClapNotePortInfo* info);
};

// ---- latency, thread check, log ----

struct ClapPluginLatency {
  std::uint32_t (*get)(const ClapPlugin* plugin);
};

struct ClapHostLatency {
  void (*changed)(const ClapHost* host);
};

struct ClapHostThreadCheck {
  bool (*is_main_thread)(const ClapHost* host);
  bool (*is_audio_thread)(const ClapHost* host);
};

using ClapLogSeverity = std::int32_t;
inline constexpr ClapLogSeverity kClapLogDebug = 0;
inline constexpr ClapLogSeverity kClapLogInfo = 1;
inline constexpr ClapLogSeverity kClapLogWarning = 2;
inline constexpr ClapLogSeverity kClapLogError = 3;
inline constexpr ClapLogSeverity kClapLogFatal = 4;
inline constexpr ClapLogSeverity kClapLogHostMisbehaving = 5;
inline constexpr ClapLogSeverity kClapLogPluginMisbehaving = 6;

struct ClapHostLog {
  void (*log)(const ClapHost* host, ClapLogSeverity severity, const char* message);
};

// ---- gui ----

// A window of the host's window system: an X11 window id, an HWND or an NSView.
struct ClapWindow {
  const char* api;
  union {
    void* cocoa;
    unsigned long x11;
    void* win32;
    void* ptr;
  };
};

struct ClapGuiResizeHints {
  bool can_resize_horizontally;
  bool can_resize_vertically;
  bool preserve_aspect_ratio;
  std::uint32_t aspect_ratio_width;
  std::uint32_t aspect_ratio_height;
};

// Every call on the main thread. Sizes are physical pixels for x11 and win32, logical for cocoa.
struct ClapPluginGui {
  bool (*is_api_supported)(const ClapPlugin* plugin, const char* api, bool is_floating);
  bool (*get_preferred_api)(const ClapPlugin* plugin, const char** api, bool* is_floating);
  bool (*create)(const ClapPlugin* plugin, const char* api, bool is_floating);
  void (*destroy)(const ClapPlugin* plugin);
  bool (*set_scale)(const ClapPlugin* plugin, double scale);
  bool (*get_size)(const ClapPlugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*can_resize)(const ClapPlugin* plugin);
  bool (*get_resize_hints)(const ClapPlugin* plugin, ClapGuiResizeHints* hints);
  bool (*adjust_size)(const ClapPlugin* plugin, std::uint32_t* width, std::uint32_t* height);
  bool (*set_size)(const ClapPlugin* plugin, std::uint32_t width, std::uint32_t height);
  bool (*set_parent)(const ClapPlugin* plugin, const ClapWindow* window);
  bool (*set_transient)(const ClapPlugin* plugin, const ClapWindow* window);
  void (*suggest_title)(const ClapPlugin* plugin, const char* title);
  bool (*show)(const ClapPlugin* plugin);
  bool (*hide)(const ClapPlugin* plugin);
};

struct ClapHostGui {
  void (*resize_hints_changed)(const ClapHost* host);
  bool (*request_resize)(const ClapHost* host, std::uint32_t width, std::uint32_t height);
  bool (*request_show)(const ClapHost* host);
  bool (*request_hide)(const ClapHost* host);
  // The floating window was closed by the user; was_destroyed says the gui is gone as well.
  void (*closed)(const ClapHost* host, bool was_destroyed);
};

// ---- timer support ----

// The host calls on_timer on the main thread, once per period, for each timer the plug-in holds.
struct ClapPluginTimerSupport {
  void (*on_timer)(const ClapPlugin* plugin, ClapId timer_id);
};

struct ClapHostTimerSupport {
  bool (*register_timer)(const ClapHost* host, std::uint32_t period_ms, ClapId* timer_id);
  bool (*unregister_timer)(const ClapHost* host, ClapId timer_id);
};

// ---- posix fd support ----

using ClapPosixFdFlags = std::uint32_t;
inline constexpr ClapPosixFdFlags kClapPosixFdRead = 1u << 0;
inline constexpr ClapPosixFdFlags kClapPosixFdWrite = 1u << 1;
inline constexpr ClapPosixFdFlags kClapPosixFdError = 1u << 2;

// The host watches the descriptors from its own loop and calls on_fd on the main thread.
struct ClapPluginPosixFdSupport {
  void (*on_fd)(const ClapPlugin* plugin, int fd, ClapPosixFdFlags flags);
};

struct ClapHostPosixFdSupport {
  bool (*register_fd)(const ClapHost* host, int fd, ClapPosixFdFlags flags);
  bool (*modify_fd)(const ClapHost* host, int fd, ClapPosixFdFlags flags);
  bool (*unregister_fd)(const ClapHost* host, int fd);
};

}  // extern "C"

#if defined(__x86_64__)
static_assert(sizeof(ClapVersion) == 12);
static_assert(sizeof(ClapPluginEntry) == 40 && offsetof(ClapPluginEntry, init) == 16 &&
              offsetof(ClapPluginEntry, get_factory) == 32);
static_assert(sizeof(ClapPluginDescriptor) == 88 && offsetof(ClapPluginDescriptor, id) == 16 &&
              offsetof(ClapPluginDescriptor, version) == 64 && offsetof(ClapPluginDescriptor, features) == 80);
static_assert(sizeof(ClapPluginFactory) == 24);
static_assert(sizeof(ClapHost) == 88 && offsetof(ClapHost, host_data) == 16 && offsetof(ClapHost, url) == 40 &&
              offsetof(ClapHost, get_extension) == 56 && offsetof(ClapHost, request_callback) == 80);
static_assert(sizeof(ClapPlugin) == 96 && offsetof(ClapPlugin, init) == 16 && offsetof(ClapPlugin, process) == 72 &&
              offsetof(ClapPlugin, on_main_thread) == 88);
static_assert(sizeof(ClapEventHeader) == 16 && offsetof(ClapEventHeader, space_id) == 8 &&
              offsetof(ClapEventHeader, type) == 10 && offsetof(ClapEventHeader, flags) == 12);
static_assert(sizeof(ClapEventNote) == 40 && offsetof(ClapEventNote, note_id) == 16 &&
              offsetof(ClapEventNote, key) == 24 && offsetof(ClapEventNote, velocity) == 32);
static_assert(sizeof(ClapEventNoteExpression) == 40 && offsetof(ClapEventNoteExpression, note_id) == 20 &&
              offsetof(ClapEventNoteExpression, key) == 28 && offsetof(ClapEventNoteExpression, value) == 32);
static_assert(sizeof(ClapEventParamValue) == 56 && offsetof(ClapEventParamValue, cookie) == 24 &&
              offsetof(ClapEventParamValue, note_id) == 32 && offsetof(ClapEventParamValue, key) == 40 &&
              offsetof(ClapEventParamValue, value) == 48);
static_assert(sizeof(ClapEventParamMod) == 56 && offsetof(ClapEventParamMod, amount) == 48);
static_assert(sizeof(ClapEventParamGesture) == 20 && offsetof(ClapEventParamGesture, param_id) == 16);
static_assert(sizeof(ClapEventTransport) == 104 && offsetof(ClapEventTransport, song_pos_beats) == 24 &&
              offsetof(ClapEventTransport, tempo) == 40 && offsetof(ClapEventTransport, bar_start) == 88 &&
              offsetof(ClapEventTransport, bar_number) == 96 && offsetof(ClapEventTransport, tsig_denom) == 102);
static_assert(sizeof(ClapEventMidi) == 24 && offsetof(ClapEventMidi, data) == 18);
static_assert(sizeof(ClapInputEvents) == 24 && sizeof(ClapOutputEvents) == 16);
static_assert(sizeof(ClapAudioBuffer) == 32 && offsetof(ClapAudioBuffer, channel_count) == 16 &&
              offsetof(ClapAudioBuffer, constant_mask) == 24);
static_assert(sizeof(ClapProcess) == 64 && offsetof(ClapProcess, transport) == 16 &&
              offsetof(ClapProcess, audio_inputs_count) == 40 && offsetof(ClapProcess, in_events) == 48);
static_assert(sizeof(ClapIStream) == 16 && sizeof(ClapOStream) == 16);
static_assert(sizeof(ClapParamInfo) == 1320 && offsetof(ClapParamInfo, cookie) == 8 &&
              offsetof(ClapParamInfo, name) == 16 && offsetof(ClapParamInfo, module) == 272 &&
              offsetof(ClapParamInfo, min_value) == 1296 && offsetof(ClapParamInfo, default_value) == 1312);
static_assert(sizeof(ClapPluginParams) == 48 && sizeof(ClapHostParams) == 24);
static_assert(sizeof(ClapPluginState) == 16 && sizeof(ClapHostState) == 8);
static_assert(sizeof(ClapAudioPortInfo) == 288 && offsetof(ClapAudioPortInfo, flags) == 260 &&
              offsetof(ClapAudioPortInfo, port_type) == 272 && offsetof(ClapAudioPortInfo, in_place_pair) == 280);
static_assert(sizeof(ClapPluginAudioPorts) == 16);
static_assert(sizeof(ClapNotePortInfo) == 268 && offsetof(ClapNotePortInfo, name) == 12);
static_assert(sizeof(ClapPluginNotePorts) == 16);
static_assert(sizeof(ClapPluginLatency) == 8 && sizeof(ClapHostLatency) == 8);
static_assert(sizeof(ClapHostThreadCheck) == 16 && sizeof(ClapHostLog) == 8);
static_assert(sizeof(ClapAudioPortsConfig) == 304 && offsetof(ClapAudioPortsConfig, input_port_count) == 260 &&
              offsetof(ClapAudioPortsConfig, has_main_input) == 268 &&
              offsetof(ClapAudioPortsConfig, main_input_channel_count) == 272 &&
              offsetof(ClapAudioPortsConfig, main_input_port_type) == 280 &&
              offsetof(ClapAudioPortsConfig, has_main_output) == 288 &&
              offsetof(ClapAudioPortsConfig, main_output_channel_count) == 292 &&
              offsetof(ClapAudioPortsConfig, main_output_port_type) == 296);
static_assert(sizeof(ClapPluginAudioPortsConfig) == 24 && sizeof(ClapPluginAudioPortsConfigInfo) == 16 &&
              sizeof(ClapHostAudioPortsConfig) == 8);
static_assert(sizeof(ClapWindow) == 16 && offsetof(ClapWindow, x11) == 8);
static_assert(sizeof(ClapGuiResizeHints) == 12 && offsetof(ClapGuiResizeHints, aspect_ratio_width) == 4);
static_assert(sizeof(ClapPluginGui) == 120 && offsetof(ClapPluginGui, set_parent) == 80 &&
              offsetof(ClapPluginGui, show) == 104 && offsetof(ClapPluginGui, hide) == 112);
static_assert(sizeof(ClapHostGui) == 40 && offsetof(ClapHostGui, closed) == 32);
static_assert(sizeof(ClapPluginTimerSupport) == 8 && sizeof(ClapHostTimerSupport) == 16);
static_assert(sizeof(ClapPluginPosixFdSupport) == 8 && sizeof(ClapHostPosixFdSupport) == 24 &&
              offsetof(ClapHostPosixFdSupport, unregister_fd) == 16);
#endif

}  // namespace kivel::clap
