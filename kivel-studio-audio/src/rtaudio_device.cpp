// The system's output device through RtAudio 5. Every RtAudio exception stays in here. RtAudio
// hands errors to one plain error function without a user pointer, so the function forwards to
// the one stream that is open (the studio has one at a time) or, while a stream is being opened,
// to the opener, which reports the text as the open's failure.
//
// Stopping a stream waits on the audio server (RtAudio's JACK stop waits for one more callback),
// and a server that died never answers: the stop runs on a thread of its own and the stream is
// left behind when it has not ended within kStopDeadline.

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <future>
#include <thread>

#include "kivel/studio_audio/device.hpp"

namespace kivel::studio_audio {
namespace {

constexpr std::chrono::milliseconds kStopDeadline{2000};
// How long a stream left behind waits for a callback still inside it before it lets go of the
// callbacks; one still inside then keeps them for good.
constexpr std::chrono::milliseconds kLeaveDeadline{500};

// What RtAudio's two functions reach: the callbacks behind a gate. A stream left behind closes
// the gate, and once no call is inside, the callbacks can go while RtAudio lives on.
struct StreamGate {
  explicit StreamGate(StreamCallbacks* c, std::uint16_t ch = 0) : callbacks(c), channels(ch) {}
  StreamCallbacks* callbacks;
  std::uint16_t channels;
  std::atomic<bool> closed{false};
  std::atomic<int> inside{0};

  // Sequentially consistent: a call either sees the gate closed or is seen inside by the closer.
  bool enter() noexcept {
    inside.fetch_add(1);
    if (!closed.load()) return true;
    inside.fetch_sub(1);
    return false;
  }
  void leave() noexcept { inside.fetch_sub(1); }
  // Closes the gate; true once no call is inside (within kLeaveDeadline).
  bool close() noexcept {
    closed.store(true);
    const auto until = std::chrono::steady_clock::now() + kLeaveDeadline;
    while (inside.load() != 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

std::atomic<StreamGate*> g_error_target{nullptr};

void on_rtaudio_error(RtAudioError::Type, const std::string& text) {
  StreamGate* target = g_error_target.load(std::memory_order_acquire);
  if (target == nullptr || !target->enter()) return;
  target->callbacks->error(text);
  target->leave();
}

int on_rtaudio_render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
  auto* gate = static_cast<StreamGate*>(user);
  if (output == nullptr) return 0;
  const std::span<float> block(static_cast<float*>(output), std::size_t{frames} * gate->channels);
  if (!gate->enter()) {
    std::fill(block.begin(), block.end(), 0.0f);
    return 0;
  }
  gate->callbacks->render(block);
  gate->leave();
  return 0;
}

// Collects what RtAudio reports while a stream opens or starts; opening thread only.
class OpenErrors final : public StreamCallbacks {
 public:
  void render(std::span<float>) noexcept override {}
  void error(std::string_view text) noexcept override {
    try {
      if (first.empty()) first = std::string(text);
    } catch (...) {
    }
  }
  std::string first;
  StreamGate gate{this};
};

std::string text_of(const std::exception& e) { return e.what(); }

void stop_and_close(RtAudio& rt) noexcept {
  try {
    if (rt.isStreamRunning()) rt.stopStream();
  } catch (...) {
  }
  try {
    if (rt.isStreamOpen()) rt.closeStream();
  } catch (...) {
  }
}

class RtAudioStream final : public OutputStream {
 public:
  RtAudioStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<StreamCallbacks> callbacks, std::uint16_t channels,
                std::uint32_t frames)
      : rt_(std::move(rt)),
        callbacks_(std::move(callbacks)),
        gate_(std::make_shared<StreamGate>(callbacks_.get(), channels)),
        frames_(frames) {}

  ~RtAudioStream() override {
    StreamGate* mine = gate_.get();
    if (stop_within_deadline()) {
      g_error_target.compare_exchange_strong(mine, nullptr);
      return;
    }
    // RtAudio and the gate stay with the stopping thread; a callback still inside keeps the
    // callbacks for good.
    if (!gate_->close()) (void)callbacks_.release();
    g_error_target.compare_exchange_strong(mine, nullptr);
    std::fprintf(stderr, "kivel-studio-audio: the audio stream did not stop within %lld ms (is the audio server gone?); left behind\n",
                 static_cast<long long>(kStopDeadline.count()));
    std::fflush(stderr);
  }

  std::uint32_t buffer_frames() const noexcept override { return frames_; }
  StreamCallbacks* callbacks() noexcept override { return callbacks_.get(); }
  StreamGate* user() { return gate_.get(); }
  RtAudio& rt() { return *rt_; }
  void set_frames(std::uint32_t frames) { frames_ = frames; }

  std::expected<void, std::string> play() override {
    OpenErrors errors;
    g_error_target.store(&errors.gate, std::memory_order_release);
    std::string failure;
    try {
      rt_->startStream();
    } catch (const std::exception& e) {
      failure = text_of(e);
    }
    const bool running = failure.empty() && rt_->isStreamRunning();
    g_error_target.store(running ? gate_.get() : nullptr, std::memory_order_release);
    if (running) return {};
    if (failure.empty()) failure = errors.first.empty() ? "the stream did not start" : errors.first;
    return std::unexpected(failure);
  }

 private:
  // True when the stream stopped and closed in time; else the stopping thread keeps RtAudio.
  bool stop_within_deadline() noexcept {
    std::shared_ptr<RtAudio> rt(std::move(rt_));
    try {
      auto stopped = std::make_shared<std::promise<void>>();
      std::future<void> done = stopped->get_future();
      std::thread stopper([rt, gate = gate_, stopped] {
        stop_and_close(*rt);
        stopped->set_value();
      });
      if (done.wait_for(kStopDeadline) == std::future_status::ready) {
        stopper.join();
        return true;
      }
      stopper.detach();
      return false;
    } catch (...) {
      // No thread for it: stopped here, as before.
      stop_and_close(*rt);
      return true;
    }
  }

  std::unique_ptr<RtAudio> rt_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  std::shared_ptr<StreamGate> gate_;
  std::uint32_t frames_;
};

class RtAudioDevice final : public OutputDevice {
 public:
  RtAudioDevice(std::unique_ptr<RtAudio> rt, unsigned int id) : rt_(std::move(rt)), id_(id) {}

  std::expected<OutputConfig, std::string> default_output_config() override {
    RtAudio::DeviceInfo info;
    try {
      info = rt_->getDeviceInfo(id_);
    } catch (const std::exception& e) {
      return std::unexpected(text_of(e));
    }
    if (!info.probed) return std::unexpected(std::string("the default output device could not be probed"));
    if (info.outputChannels == 0) return std::unexpected(std::string("the default output device has no output channels"));
    OutputConfig config;
    // Two channels where the device has them, else one; RtAudio converts our floats to the
    // device's own format.
    config.channels = info.outputChannels >= 2 ? 2 : 1;
    config.sample_rate = info.preferredSampleRate != 0 ? info.preferredSampleRate : 48000;
    config.format = SampleFormat::f32;
    config.buffer_frames = 512;
    return config;
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const OutputConfig& config, std::unique_ptr<StreamCallbacks> callbacks) override {
    if (!rt_) return std::unexpected(std::string("the device is already in use"));
    auto stream = std::make_unique<RtAudioStream>(std::move(rt_), std::move(callbacks), config.channels,
                                                  config.buffer_frames);
    RtAudio::StreamParameters params;
    params.deviceId = id_;
    params.nChannels = config.channels;
    params.firstChannel = 0;
    unsigned int frames = config.buffer_frames;
    RtAudio::StreamOptions options;
    options.streamName = stream_client_name(program_invocation_short_name);
    OpenErrors errors;
    g_error_target.store(&errors.gate, std::memory_order_release);
    std::string failure;
    try {
      stream->rt().openStream(&params, nullptr, RTAUDIO_FLOAT32, config.sample_rate, &frames, &on_rtaudio_render,
                              stream->user(), &options, &on_rtaudio_error);
    } catch (const std::exception& e) {
      failure = text_of(e);
    }
    g_error_target.store(nullptr, std::memory_order_release);
    if (failure.empty() && !stream->rt().isStreamOpen()) {
      failure = errors.first.empty() ? "the stream did not open" : errors.first;
    }
    if (!failure.empty()) return std::unexpected(failure);
    stream->set_frames(frames);
    return stream;
  }

 private:
  std::unique_ptr<RtAudio> rt_;
  unsigned int id_;
};

}  // namespace

std::string stream_client_name(std::string_view program) {
  const auto allowed = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '+' || c == '-';
  };
  const bool usable = !program.empty() && program.size() <= 32 && std::all_of(program.begin(), program.end(), allowed);
  return std::string(usable ? program : kStudioClientName);
}

std::unique_ptr<OutputDevice> system_output_device() {
  try {
    auto rt = std::make_unique<RtAudio>();
    rt->showWarnings(false);
    if (rt->getDeviceCount() == 0) return nullptr;
    const unsigned int id = rt->getDefaultOutputDevice();
    return std::make_unique<RtAudioDevice>(std::move(rt), id);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kivel::studio_audio
