// Opening the stream, the render callback and the window's transport calls.

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "kivel/studio_audio/engine.hpp"
#include "kivel/studio_audio/synth.hpp"

namespace kivel::studio_audio {

std::string StudioAudioError::message() const {
  switch (kind) {
    case Kind::NoDevice: return "no default output device";
    case Kind::Config: return fmt::format("output config: {}", detail);
    case Kind::SampleFormat: return fmt::format("unsupported sample format {} (need f32)", detail);
    case Kind::Build: return fmt::format("build output stream: {}", detail);
    case Kind::Play: return fmt::format("stream play: {}", detail);
    case Kind::Instrument: return fmt::format("instrument slot: {}", detail);
  }
  // Reached only by a value outside the enumeration, since the switch returns for each enumerator.
  return "no default output device";
}

// Whoever moves the state from 0 to 1 may write the text; storing 2 hands it to take. Until the
// slot is emptied, later errors only raise the counter, so three errors in a row leave the first
// text and a count of 2.
void StreamErrorSlot::record(std::string_view text) noexcept {
  int expected = 0;
  if (!state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) {
    more_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  size_ = std::min(text.size(), sizeof(text_));
  std::memcpy(text_, text.data(), size_);
  // The release pairs with the acquire load in take, so a reader that sees 2 also sees the
  // finished text and size.
  state_.store(2, std::memory_order_release);
}

std::optional<std::pair<std::string, std::uint64_t>> StreamErrorSlot::take() {
  if (state_.load(std::memory_order_acquire) != 2) return std::nullopt;
  std::pair<std::string, std::uint64_t> out{std::string(text_, size_), more_.exchange(0, std::memory_order_relaxed)};
  // The slot reopens only after the text is copied; reopening it earlier would let record
  // overwrite the bytes during the copy.
  state_.store(0, std::memory_order_release);
  return out;
}

std::string stream_error_line(std::string_view text) { return fmt::format("kivel-studio-audio: stream error: {}", text); }

namespace {

// Everything the callback owns. Built on the opening thread, then touched by the callback alone.
class RenderState final : public StreamCallbacks {
 public:
  RenderState(std::shared_ptr<CommandChannel> commands, std::unique_ptr<StudioInstrument> source,
              std::shared_ptr<StudioTransport> transport, std::shared_ptr<ScheduleCell> schedule,
              std::shared_ptr<StreamErrorSlot> errors, std::uint16_t channels)
      : commands_(std::move(commands)),
        left_(kMinScratchFrames, 0.0f),
        right_(kMinScratchFrames, 0.0f),
        source_(std::move(source)),
        transport_(std::move(transport)),
        schedule_(std::move(schedule)),
        errors_(std::move(errors)),
        channels_(channels) {}

  // Opening thread, before play: the scratch lists hold the stream's longest block.
  void size_scratch(std::size_t frames) {
    // A stream that reports 0 (unknown) still gets 2048 frames, while one that reports 4096 gets
    // 4096.
    const std::size_t n = std::max(frames, kMinScratchFrames);
    left_.assign(n, 0.0f);
    right_.assign(n, 0.0f);
  }

  // Commands are drained first, so notes and transport changes take effect at the start of this
  // block. The schedule stays held from acquire to release, which keeps a publish on the window
  // thread from freeing the list while pieces are rendered from it.
  void render(std::span<float> device) noexcept override {
    const std::size_t c = channels_;
    const std::size_t frames = c == 0 ? 0 : device.size() / c;
    StudioCommand command;
    while (commands_->pop(command)) {
      switch (command.kind) {
        case StudioCommand::Kind::NoteOn: source_->note_on(command.key, command.velocity); break;
        case StudioCommand::Kind::NoteOff: source_->note_off(command.key); break;
        case StudioCommand::Kind::AllNotesOff: source_->all_notes_off(); break;
        default: apply_transport(command); break;
      }
    }
    // Tested after the drain, so commands are still consumed when there is no channel to render
    // to.
    if (c == 0) {
      std::fill(device.begin(), device.end(), 0.0f);
      return;
    }
    const std::size_t piece_max = left_.size();
    const Schedule& events = schedule_->acquire();
    std::size_t done = 0;
    // The body runs once even for zero frames, so a block shorter than one frame is still silenced
    // and a pending stop still reaches the source.
    do {
      const std::size_t n = std::min(piece_max, frames - done);
      render_piece(events, n);
      // The last piece also takes the samples after the last whole frame. With 10001 stereo
      // samples and lists of 2048 frames, the pieces are 2048, 2048 and 904 frames, and the last
      // covers samples 8192 to 10001, so interleave_output silences the odd one.
      const std::size_t last = done + n == frames ? device.size() : (done + n) * c;
      interleave_output(device.subspan(done * c, last - done * c), left_.data(), right_.data(), n, channels_);
      done += n;
    } while (done < frames);
    schedule_->release();
  }

  void error(std::string_view text) noexcept override { errors_->record(text); }

 private:
  void apply_transport(const StudioCommand& command) noexcept {
    StudioTransport& t = *transport_;
    const bool playing = t.playing.load(std::memory_order_relaxed);
    switch (command.kind) {
      case StudioCommand::Kind::Play: t.playing.store(true, std::memory_order_release); break;
      case StudioCommand::Kind::Pause: t.playing.store(false, std::memory_order_release); break;
      case StudioCommand::Kind::Stop:
        // The sounding notes are not released here: render_piece does it when it finds playing off
        // and was_playing_ still set.
        t.playing.store(false, std::memory_order_release);
        t.position.store(0, std::memory_order_relaxed);
        break;
      // The play state stays as it is. Locating to the current position, or while stopped, leaves
      // live notes sounding.
      case StudioCommand::Kind::Locate:
        // Notes sounding at the old place would hang until their keys came round again.
        if (playing && t.position.load(std::memory_order_relaxed) != command.position) source_->all_notes_off();
        t.position.store(command.position, std::memory_order_relaxed);
        break;
      default: break;
    }
    // Stored last and with release, so a window that reads this sequence number also sees the
    // state the command left behind.
    t.applied.store(command.sequence, std::memory_order_release);
  }

  void render_piece(const Schedule& events, std::size_t frames) noexcept {
    StudioTransport& t = *transport_;
    if (t.playing.load(std::memory_order_acquire)) {
      was_playing_ = true;
      const auto [position, still] =
          run_schedule(*source_, events, t.position.load(std::memory_order_relaxed),
                       t.length.load(std::memory_order_relaxed), t.looping.load(std::memory_order_relaxed),
                       left_.data(), right_.data(), frames);
      t.position.store(position, std::memory_order_relaxed);
      // At the song's end run_schedule has already released the notes. Clearing the flag keeps the
      // next piece from releasing again and cutting live notes.
      if (!still) {
        t.playing.store(false, std::memory_order_release);
        was_playing_ = false;
      }
      return;
    }
    // Runs once, in the first piece after a pause or stop. Repeating it for each block would
    // silence notes played live while the song stands still.
    if (was_playing_) {
      source_->all_notes_off();
      was_playing_ = false;
    }
    // Stopped, the source still renders: release tails and live notes stay audible.
    source_->process(left_.data(), right_.data(), frames);
  }

  std::shared_ptr<CommandChannel> commands_;
  // Both lists have the same length, and that length is also the longest piece render passes to
  // the source.
  std::vector<float> left_;
  std::vector<float> right_;
  // Solely owned, so the sound source goes when the stream drops its callbacks.
  std::unique_ptr<StudioInstrument> source_;
  std::shared_ptr<StudioTransport> transport_;
  std::shared_ptr<ScheduleCell> schedule_;
  std::shared_ptr<StreamErrorSlot> errors_;
  std::uint16_t channels_;
  // True while notes from the schedule may still be sounding. Only the callback touches it, so it
  // need not be atomic.
  bool was_playing_ = false;
};

using Started = std::expected<StudioAudio, StudioAudioError>;

Started fail(StudioAudioError::Kind kind, std::string detail = {}) {
  return std::unexpected(StudioAudioError{kind, std::move(detail)});
}

std::expected<OutputConfig, StudioAudioError> device_config(OutputDevice* device) {
  if (device == nullptr) return std::unexpected(StudioAudioError{StudioAudioError::Kind::NoDevice, {}});
  auto config = device->default_output_config();
  if (!config) return std::unexpected(StudioAudioError{StudioAudioError::Kind::Config, config.error()});
  // The callback writes floats straight into the device block and nothing converts them, so other
  // formats are refused before a stream is built.
  if (config->format != SampleFormat::f32) {
    return std::unexpected(
        StudioAudioError{StudioAudioError::Kind::SampleFormat, std::string(sample_format_name(config->format))});
  }
  return *config;
}

}  // namespace

void StudioAudio::drop_engine() noexcept {
  if (!p_.stream) return;  // moved from
  // The stream goes first: once its callbacks have ended no new error can arrive, so the report
  // below catches the last one.
  p_.stream.reset();
  // Formatting the text may throw, and an exception leaving this noexcept function would end the
  // program.
  try {
    report_stream_errors();
  } catch (...) {
  }
}

StudioAudio::~StudioAudio() { drop_engine(); }

StudioAudio& StudioAudio::operator=(StudioAudio&& other) noexcept {
  if (this == &other) return *this;
  drop_engine();
  // Parts moves its members in order, the stream last. Without the drop above, the old callback
  // would still be running while its error slot was replaced, and its last errors would go
  // unprinted.
  p_ = std::move(other.p_);
  // The counter must travel with its transport. If this handle kept 10 while the new engine had
  // applied 3, it would go on showing the asked state instead of the real one.
  sent_ = other.sent_;
  asked_playing_ = other.asked_playing_;
  asked_position_ = other.asked_position_;
  return *this;
}

// Before the callback has caught up, the answer is what was last asked. Two quick toggles from a
// stop therefore send Play and then Pause, not Play twice.
bool StudioAudio::is_playing() const noexcept {
  if (p_.transport->applied.load(std::memory_order_acquire) < sent_) return asked_playing_;
  return p_.transport->playing.load(std::memory_order_acquire);
}

std::uint64_t StudioAudio::shown_position() const noexcept {
  if (p_.transport->applied.load(std::memory_order_acquire) < sent_) return asked_position_;
  return p_.transport->position.load(std::memory_order_relaxed);
}

bool StudioAudio::send_transport(StudioCommand::Kind kind, bool playing, std::uint64_t position) noexcept {
  StudioCommand command;
  command.kind = kind;
  command.position = position;
  command.sequence = sent_ + 1;
  // The counter and asked state change only once the command is queued. Raising sent_ for a
  // refused command would leave applied behind it, and the window would show a state nobody will
  // apply until a later command got through.
  if (!p_.commands->push(command)) return false;
  ++sent_;
  asked_playing_ = playing;
  asked_position_ = position;
  return true;
}

bool StudioAudio::toggle_play() noexcept {
  const bool playing = is_playing();
  // For Play and Pause the callback ignores the position; it only gives the window something to
  // show until the command is applied.
  return send_transport(playing ? StudioCommand::Kind::Pause : StudioCommand::Kind::Play, !playing, shown_position());
}

bool StudioAudio::pause() noexcept { return send_transport(StudioCommand::Kind::Pause, false, shown_position()); }
bool StudioAudio::stop() noexcept { return send_transport(StudioCommand::Kind::Stop, false, 0); }
// Unlike stop, this keeps the song playing if it was.
bool StudioAudio::rewind() noexcept { return locate(0); }
bool StudioAudio::locate(std::uint64_t position) noexcept {
  // The position is not compared with the song's length here; progress merely caps what it shows.
  return send_transport(StudioCommand::Kind::Locate, is_playing(), position);
}
// Skips the command channel because the callback only reads this field, so there is no store of
// its own to collide with and the call cannot fail.
void StudioAudio::set_looping(bool looping) noexcept { p_.transport->looping.store(looping, std::memory_order_relaxed); }
bool StudioAudio::is_looping() const noexcept { return p_.transport->looping.load(std::memory_order_relaxed); }

float StudioAudio::progress() const noexcept {
  const std::uint64_t length = p_.transport->length.load(std::memory_order_relaxed);
  if (length == 0) return 0.0f;
  const auto position = static_cast<float>(shown_position());
  // load_song keeps the position, so a shorter song can leave it past the end: 96000 over a length
  // of 48000 gives 2, shown as 1.
  return std::min(1.0f, position / static_cast<float>(length));
}

void StudioAudio::load_song(const midi::Song& song) {
  // Building and sorting the list happens on the calling thread, so the callback only ever picks
  // up a finished one.
  SongSchedule built = build_schedule(song, p_.sample_rate);
  // The length goes first: a callback between the two stores may see it with the old list.
  p_.transport->length.store(built.length, std::memory_order_relaxed);
  p_.schedule->publish(std::move(built.events));
}

bool StudioAudio::send(StudioCommand command) noexcept {
  // Transport commands carry the window's sequence: only the transport calls send them.
  if (command.kind != StudioCommand::Kind::NoteOn && command.kind != StudioCommand::Kind::NoteOff &&
      command.kind != StudioCommand::Kind::AllNotesOff) {
    // A transport kind let through with its default sequence would set applied back to 0, and the
    // window would fall back to the asked state.
    return false;
  }
  return p_.commands->push(command);
}

void StudioAudio::report_stream_errors() {
  // A moved-from handle has null parts, hence the tests before use.
  if (p_.schedule) p_.schedule->collect();
  if (!p_.errors) return;
  // Loops because the callback may fill the slot again as soon as take has emptied it.
  while (auto taken = p_.errors->take()) {
    std::fprintf(stderr, "%s\n", stream_error_line(taken->first).c_str());
    if (taken->second > 0) {
      std::fprintf(stderr, "%s\n", stream_error_line(fmt::format("{} more", taken->second)).c_str());
    }
  }
}

namespace {

Started start_on(const OutputConfig& config, std::unique_ptr<StudioInstrument> instrument, OutputDevice& device) {
  if (!instrument) return fail(StudioAudioError::Kind::Build, "no sound source");
  StudioAudio::Parts parts;
  parts.sample_rate = static_cast<float>(config.sample_rate);
  parts.channels = config.channels;
  parts.transport = std::make_shared<StudioTransport>();
  parts.schedule = std::make_shared<ScheduleCell>();
  parts.commands = std::make_shared<CommandChannel>();
  parts.errors = std::make_shared<StreamErrorSlot>();
  auto state = std::make_unique<RenderState>(parts.commands, std::move(instrument), parts.transport, parts.schedule,
                                             parts.errors, config.channels);
  // Kept because ownership passes to the stream. It is compared with the stream's own callbacks
  // before use, so it is not followed if the stream no longer holds this object.
  RenderState* raw = state.get();
  auto stream = device.build_output_stream(config, std::move(state));
  if (!stream) return fail(StudioAudioError::Kind::Build, stream.error());
  // The callback does not run before play, so the scratch lists are sized here, never on the
  // audio thread.
  if ((*stream)->callbacks() == raw) raw->size_scratch((*stream)->buffer_frames());
  // If play fails, the local stream is destroyed on return, taking the callbacks and the sound
  // source with it.
  if (auto played = (*stream)->play(); !played) return fail(StudioAudioError::Kind::Play, played.error());
  parts.stream = std::move(*stream);
  return StudioAudio(std::move(parts));
}

}  // namespace

std::expected<StudioAudio, StudioAudioError> start_audio_instrument(std::unique_ptr<StudioInstrument> instrument,
                                                                    std::unique_ptr<OutputDevice> device) {
  auto config = device_config(device.get());
  if (!config) return std::unexpected(config.error());
  // The device serves only to open the stream and is destroyed on return; the engine keeps just
  // the stream.
  return start_on(*config, std::move(instrument), *device);
}

std::expected<StudioAudio, StudioAudioError> start_audio_builtin(std::unique_ptr<OutputDevice> device) {
  // The configuration comes before the synth because the synth is compiled for the device's rate:
  // a 44100 Hz device gets a synth built at 44100.
  auto config = device_config(device.get());
  if (!config) return std::unexpected(config.error());
  auto synth = studio_synth(static_cast<float>(config->sample_rate));
  if (!synth) return fail(StudioAudioError::Kind::Instrument, synth.error().message());
  return start_on(*config, std::move(*synth), *device);
}

std::expected<StudioAudio, StudioAudioError> start_audio_builtin() {
  return start_audio_builtin(system_output_device());
}

}  // namespace kivel::studio_audio
