#pragma once
// The test instrument: a CLAP instrument written against our ABI declarations alone (no plug-in
// framework), so the instrument host is checked by a peer that shares none of its code paths.
//
// Its factory lists "kivel.test.instrument" and creates a plug-in for any id of the form
// "kivel.test.instrument" or "kivel.test.instrument:<option>,<option>...", the options picking
// what it offers:
//   no-audio-ports     no "clap.audio-ports" extension
//   inputs=N           N input ports of 2 channels (default 1)
//   mono-input         its input ports have 1 channel
//   bad-port-info      audio-ports answers a count but refuses every port's information
//   gui                a "clap.gui" that supports floating x11 windows
//   gui-embedded       a "clap.gui" that supports only embedded windows
//   gui-create-fails   with gui: create answers false
//   gui-show-fails     with gui: show answers false
//   gui-no-x11         a "clap.gui" that supports no x11 window at all
//   host-exts          "clap.params" (a count the recorder sets, 3 at first), "clap.latency" (a
//                      value the recorder sets, 0 at first), "clap.timer-support" and
//                      "clap.posix-fd-support", whose callbacks are recorded
//   no-start           no start_processing function
//   start-fails        start_processing answers false
//   activate-fails     activate answers false
//   init-fails         init answers false
// It records every call (with its thread), every input event and every process call, and
// sings a sine of amplitude kVoiceLevel per held key on both outputs, sample-accurately.
//
// The records are read through a second factory of its entry, kRecorderFactoryId, so the
// library exports nothing but clap_entry.

#include <cstdint>

namespace kivel::clap_host::testing {

inline constexpr const char* kInstrumentId = "kivel.test.instrument";
inline constexpr const char* kRecorderFactoryId = "kivel.test.instrument.recorder";
inline constexpr float kVoiceLevel = 0.25f;

struct RecordedCall {
  char what[32];   // "entry_init", "create_plugin", "init", "activate", "process", ...
  char text[256];  // the path, id, extension id or window api of the call
  double number;   // sample rate of activate; is_floating of gui calls
  std::uint32_t a, b;  // min and max frames of activate
  std::uint64_t thread;  // std::hash of the calling thread's id
};

struct RecordedEvent {
  std::uint64_t steady_time;  // of the process call that carried it
  std::uint32_t size, time;
  std::uint16_t space_id, type;
  std::uint32_t flags;
  std::int32_t note_id;
  std::int16_t port_index, channel, key;
  double velocity;
};

struct RecordedProcess {
  std::int64_t steady_time;
  std::uint32_t frames_count;
  std::uint32_t inputs_count, outputs_count;
  std::uint32_t input_channels[4];  // of the first four input ports
  std::uint32_t output_channels;    // of the first output port
  bool inputs_silent;               // every input sample read was 0
  bool has_transport;
  std::uint32_t events;
};

struct Recorder {
  void (*clear)();
  std::uint32_t (*call_count)();
  bool (*call)(std::uint32_t index, RecordedCall* out);
  std::uint32_t (*event_count)();
  bool (*event)(std::uint32_t index, RecordedEvent* out);
  std::uint32_t (*process_count)();
  bool (*process)(std::uint32_t index, RecordedProcess* out);
  // How many plug-ins exist now.
  std::uint32_t (*live_plugins)();
  // The newest plug-in asks its host for a main-thread callback from a thread of its own,
  // which has ended when this returns.
  void (*request_callback_from_other_thread)();
  // The newest plug-in calls its host on this thread: "request_restart", "rescan" (a: flags),
  // "request_flush", "latency_changed", "register_timer" (a: period; *out: the id),
  // "unregister_timer" (a: id), "register_fd" (a: fd, b: flags), "unregister_fd" (a: fd),
  // "request_resize" (a, b: size), "gui_closed" (a: was destroyed), "is_main_thread",
  // "is_audio_thread"; the call's answer. "set_latency" and "set_params" (a) set what the
  // plug-in answers next, without calling the host; so does "set_inputs" (a ports of b channels
  // each) for the newest plug-in's audio ports.
  bool (*call_host)(const char* what, std::uint32_t a, std::uint32_t b, std::uint32_t* out);
  // Plug-in calls made while the calling thread was inside one of the plug-in's host calls.
  std::uint32_t (*reentries)();
};

}  // namespace kivel::clap_host::testing
