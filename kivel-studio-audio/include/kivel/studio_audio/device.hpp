#pragma once
// The small output-device interface the studio's engine opens its stream through: the default
// output device, its default configuration, an output stream of interleaved 32-bit floats with a
// data and an error callback. Two implementations: the system's device through RtAudio, and the
// null device, whose stream renders only when a test pulls a block.
//
//   auto out = NullOutput::create({.channels = 2, .sample_rate = 48000});
//   auto audio = start_audio_builtin(out->device());
//   out->pull(block);   // one render callback, on the calling thread

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivel::studio_audio {

enum class SampleFormat : std::uint8_t { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64 };
// "i16", "f32", …
[[nodiscard]] std::string_view sample_format_name(SampleFormat format) noexcept;

struct OutputConfig {
  std::uint16_t channels = 2;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::f32;
  // The device's default buffer size in frames, as asked of the stream.
  std::uint32_t buffer_frames = 512;
};

// What a stream calls, on the device's callback thread (the null device: the pulling thread).
class StreamCallbacks {
 public:
  virtual ~StreamCallbacks() = default;
  // One block of interleaved samples, channel count as configured; every sample is written.
  virtual void render(std::span<float> interleaved) noexcept = 0;
  virtual void error(std::string_view text) noexcept = 0;
};

class OutputStream {
 public:
  // Stops and closes the stream; no callback runs once it returns, and the callbacks are
  // dropped with it. The system's stream gives its stop a deadline: one whose audio server
  // stopped answering is left behind (said on standard error), cut off from the callbacks.
  virtual ~OutputStream() = default;
  // The most frames one callback asks for, as the device settled it at opening (0: unknown).
  [[nodiscard]] virtual std::uint32_t buffer_frames() const noexcept = 0;
  // The callbacks, to prepare before play; null after they were dropped.
  [[nodiscard]] virtual StreamCallbacks* callbacks() noexcept = 0;
  virtual std::expected<void, std::string> play() = 0;
};

class OutputDevice {
 public:
  virtual ~OutputDevice() = default;
  virtual std::expected<OutputConfig, std::string> default_output_config() = 0;
  virtual std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const OutputConfig& config, std::unique_ptr<StreamCallbacks> callbacks) = 0;
};

// The default output device of the system (RtAudio's default API); null when there is none.
// RtAudio's warnings are off and its exceptions stay inside the adapter. Its stream carries the
// program's name (`stream_client_name`), which a JACK server shows as the client's.
[[nodiscard]] std::unique_ptr<OutputDevice> system_output_device();

inline constexpr std::string_view kStudioClientName = "kivel_midi_studio";
// The name of the studio's stream for a program of name `program`: that name, as JACK's own
// clients take theirs from argv[0], so that a studio run through a link of another name (two
// studios on two JACK servers, which would otherwise share one socket) carries that one; a name
// JACK might refuse (empty, over 32 bytes, other than letters, digits and "_.+-") gives
// kStudioClientName.
[[nodiscard]] std::string stream_client_name(std::string_view program);

// What the null device answers in place of success.
struct NullDeviceFailures {
  std::optional<std::string> config{};
  std::optional<std::string> build{};
  std::optional<std::string> play{};
};

// The null device: a device that a test drives. Its configuration and failures are the test's
// choice; the stream it builds renders one block per `pull`, on the pulling thread.
class NullOutput : public std::enable_shared_from_this<NullOutput> {
 public:
  using Failures = NullDeviceFailures;

  static std::shared_ptr<NullOutput> create(OutputConfig config, Failures failures = {});
  // A device over this output; the device and the streams it builds keep the output alive.
  [[nodiscard]] std::unique_ptr<OutputDevice> device();

  // One render callback over `interleaved`; false (the block untouched) when no stream plays.
  bool pull(std::span<float> interleaved) noexcept;
  // The stream's error callback, as a device would call it.
  bool raise_error(std::string_view text) noexcept;
  [[nodiscard]] bool playing() const;
  [[nodiscard]] const OutputConfig& config() const { return config_; }
  [[nodiscard]] const Failures& failures() const { return failures_; }

 private:
  friend class NullStream;
  NullOutput(OutputConfig config, Failures failures) : config_(config), failures_(std::move(failures)) {}
  OutputConfig config_;
  Failures failures_;
  // Held by a pull and by the stream's start and end, so no pull runs into a dropped stream.
  mutable std::mutex mutex_;
  StreamCallbacks* live_ = nullptr;
};

}  // namespace kivel::studio_audio
