#pragma once
// The studio's audio engine: one output stream that plays the focused song through one sound
// source. The window owns the `StudioAudio` handle (start, transport, `load_song`); the render
// callback runs on the device's callback thread and owns the sound source, its scratch lists and
// the receiving side of the live-note channel.
//
// Threads: the window and the callback share the transport (one atomic cell per field), the
// schedule cell (an atomic pointer to an immutable list; old lists are freed by the window
// thread once no callback can still hold them) and the command channel (a bounded lock-free
// queue). The callback allocates, frees, locks and logs nothing; a stream error is recorded
// there and printed by the window thread.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivel/midi/song.hpp"
#include "kivel/platform/bounded_queue.hpp"
#include "kivel/studio_audio/device.hpp"
#include "kivel/studio_audio/instrument.hpp"

namespace kivel::studio_audio {

// The transport of one started engine. Each field is read and written on its own. Position and
// play state are written by the callback alone (the window's transport commands reach it through
// the command channel), so no command is overwritten by the callback's own store.
struct StudioTransport {
  std::atomic<std::uint64_t> position{0};  // samples from the song's start
  std::atomic<std::uint64_t> length{0};    // samples; 0: the song has no end
  std::atomic<bool> playing{false};
  std::atomic<bool> looping{true};
  std::atomic<std::uint64_t> applied{0};  // the sequence number of the last transport command applied
};

struct ScheduledEvent {
  static constexpr std::uint8_t kNoteOn = 0;
  static constexpr std::uint8_t kNoteOff = 1;
  std::uint8_t kind = kNoteOn;
  std::uint8_t key = 0;
  float velocity = 0.0f;  // 0..1, unused for note-offs
  std::uint64_t time = 0;  // sample index from the song's start
  friend bool operator==(const ScheduledEvent&, const ScheduledEvent&) = default;
};
using Schedule = std::vector<ScheduledEvent>;

// Values above 2^64 − 1 saturate, negative values and NaN give 0, others truncate toward zero.
[[nodiscard]] std::uint64_t to_u64(double value) noexcept;

struct SongSchedule {
  std::uint64_t length = 0;
  Schedule events;
};
// The song as note events at `sample_rate`: every note's on and off (at least one sample after
// the on), sorted stably by time with a note-off before a note-on at the same sample. A tempo of
// at most 1 BPM (or NaN) counts as 1, a resolution below 2 as 1.
[[nodiscard]] SongSchedule build_schedule(const midi::Song& song, float sample_rate);

// The shared cell holding the current schedule.
class ScheduleCell {
 public:
  ScheduleCell();
  ~ScheduleCell();
  ScheduleCell(const ScheduleCell&) = delete;
  ScheduleCell& operator=(const ScheduleCell&) = delete;

  // Window thread: swaps `events` in, then frees every old list no callback holds.
  void publish(Schedule events);
  // Window thread: frees every old list no callback holds.
  void collect();
  // Old lists waiting to be freed.
  [[nodiscard]] std::size_t retired_count() const;

  // Callback thread, one holder at a time: the current list, held until `release`.
  [[nodiscard]] const Schedule& acquire() noexcept;
  void release() noexcept;

 private:
  void collect_locked();
  std::atomic<const Schedule*> current_;
  std::atomic<const Schedule*> held_{nullptr};
  mutable std::mutex publishers_;  // window side only; the callback never takes it
  std::unique_ptr<const Schedule> owned_;
  std::vector<std::unique_ptr<const Schedule>> retired_;
};

struct StudioCommand {
  // Live notes, then the transport's commands (which carry `sequence`; `Locate` also `position`).
  enum class Kind : std::uint8_t { NoteOn, NoteOff, AllNotesOff, Play, Pause, Stop, Locate };
  Kind kind = Kind::AllNotesOff;
  std::uint8_t key = 0;
  float velocity = 0.0f;
  std::uint64_t position = 0;
  std::uint64_t sequence = 0;
};
inline constexpr std::size_t kCommandCapacity = 256;
using CommandChannel = platform::BoundedQueue<StudioCommand, kCommandCapacity>;

// Scratch lists hold at least this many frames; a device block that is longer renders in
// pieces of the scratch length.
inline constexpr std::size_t kMinScratchFrames = 2048;

// The events from `position` on, cutting the block at every event time and at the song's end
// (looping: release all and wrap to 0; not looping: release all, render the rest of the block
// and stop). Returns the new position and whether the song still plays.
std::pair<std::uint64_t, bool> run_schedule(StudioInstrument& source, std::span<const ScheduledEvent> events,
                                            std::uint64_t position, std::uint64_t length, bool looping, float* left,
                                            float* right, std::size_t frames) noexcept;

// Stereo and more: left and right on channels 0 and 1, silence on the others; mono: their mean.
// Samples past the last whole frame are silenced.
void interleave_output(std::span<float> device, const float* left, const float* right, std::size_t frames,
                       std::uint16_t channels) noexcept;

// Stream errors seen on the callback thread, kept without allocating until the window thread
// takes them: the first text (cut to 255 bytes) and how many more came.
class StreamErrorSlot {
 public:
  void record(std::string_view text) noexcept;
  // The recorded text and the count of later errors, or none; clears the slot.
  std::optional<std::pair<std::string, std::uint64_t>> take();

 private:
  std::atomic<int> state_{0};  // 0 empty, 1 being written, 2 full
  std::atomic<std::uint64_t> more_{0};
  std::size_t size_ = 0;
  char text_[255] = {};
};

struct StudioAudioError {
  enum class Kind : std::uint8_t { NoDevice, Config, SampleFormat, Build, Play, Instrument };
  Kind kind = Kind::NoDevice;
  std::string detail;  // the device library's or the compile's text, or the format's name
  [[nodiscard]] std::string message() const;
};

class StudioAudio {
 public:
  StudioAudio(StudioAudio&&) noexcept = default;
  // The engine it held is dropped first, as the destructor drops it.
  StudioAudio& operator=(StudioAudio&& other) noexcept;
  // Stops and closes the stream (dropping the sound source), then prints pending stream errors.
  ~StudioAudio();

  // Play state and progress as the window last asked, until the callback has applied it.
  [[nodiscard]] bool is_playing() const noexcept;
  // Transport commands for the callback; false (and nothing changes) when the channel is full.
  bool toggle_play() noexcept;
  bool pause() noexcept;
  bool stop() noexcept;  // pause and return to the start in one step
  bool rewind() noexcept;
  bool locate(std::uint64_t position) noexcept;
  void set_looping(bool looping) noexcept;
  [[nodiscard]] bool is_looping() const noexcept;
  // position / length in 32-bit floats, at most 1; 0 for a song without notes.
  [[nodiscard]] float progress() const noexcept;
  // The song (locked by the caller) becomes the schedule; position and play state stay.
  void load_song(const midi::Song& song);
  // A live note for the callback; false when the channel is full or the command is the transport's.
  bool send(StudioCommand command) noexcept;
  // Window thread: prints "kivel-studio-audio: stream error: {}" for what the callback recorded
  // and frees old schedules.
  void report_stream_errors();

  [[nodiscard]] float sample_rate() const noexcept { return p_.sample_rate; }
  [[nodiscard]] std::uint16_t channels() const noexcept { return p_.channels; }
  [[nodiscard]] const StudioTransport& transport() const noexcept { return *p_.transport; }
  [[nodiscard]] ScheduleCell& schedule() noexcept { return *p_.schedule; }

  // What a started engine is made of.
  struct Parts {
    std::shared_ptr<CommandChannel> commands;
    std::shared_ptr<StudioTransport> transport;
    std::shared_ptr<ScheduleCell> schedule;
    std::shared_ptr<StreamErrorSlot> errors;
    float sample_rate = 48000.0f;
    std::uint16_t channels = 2;
    // Last, so it goes first: no callback runs while the rest is torn down.
    std::unique_ptr<OutputStream> stream;
  };
  explicit StudioAudio(Parts parts) : p_(std::move(parts)) {}

 private:
  // Stops and closes the stream, then prints what it recorded.
  void drop_engine() noexcept;
  [[nodiscard]] std::uint64_t shown_position() const noexcept;
  bool send_transport(StudioCommand::Kind kind, bool playing, std::uint64_t position) noexcept;
  Parts p_;
  // Window side: the last transport command sent and the state it asked for.
  std::uint64_t sent_ = 0;
  bool asked_playing_ = false;
  std::uint64_t asked_position_ = 0;
};

// The text printed for a recorded stream error.
[[nodiscard]] std::string stream_error_line(std::string_view text);

// The default output device with the built-in synth compiled at the device's rate.
std::expected<StudioAudio, StudioAudioError> start_audio_builtin();
std::expected<StudioAudio, StudioAudioError> start_audio_builtin(std::unique_ptr<OutputDevice> device);
// The same with a given sound source; it is dropped on any failure. Never `Instrument`.
std::expected<StudioAudio, StudioAudioError> start_audio_instrument(std::unique_ptr<StudioInstrument> instrument,
                                                                    std::unique_ptr<OutputDevice> device);

}  // namespace kivel::studio_audio
