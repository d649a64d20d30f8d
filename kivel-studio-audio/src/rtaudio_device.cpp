// The system's output device through RtAudio 5. Every RtAudio exception stays in here. RtAudio
// hands errors to one plain error function without a user pointer, so the function forwards to
// the one stream that is open (the studio has one at a time) or, while a stream is being opened,
// to the opener, which reports the text as the open's failure.

#include <RtAudio.h>

#include <atomic>
#include <exception>

#include "kivel/studio_audio/device.hpp"

namespace kivel::studio_audio {
namespace {

std::atomic<StreamCallbacks*> g_error_target{nullptr};

void on_rtaudio_error(RtAudioError::Type, const std::string& text) {
  if (StreamCallbacks* target = g_error_target.load(std::memory_order_acquire)) target->error(text);
}

int on_rtaudio_render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
  auto* stream = static_cast<std::pair<StreamCallbacks*, std::uint16_t>*>(user);
  if (output != nullptr) {
    stream->first->render(std::span<float>(static_cast<float*>(output), std::size_t{frames} * stream->second));
  }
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
};

std::string text_of(const std::exception& e) { return e.what(); }

class RtAudioStream final : public OutputStream {
 public:
  RtAudioStream(std::unique_ptr<RtAudio> rt, std::unique_ptr<StreamCallbacks> callbacks, std::uint16_t channels,
                std::uint32_t frames)
      : rt_(std::move(rt)), callbacks_(std::move(callbacks)), user_(callbacks_.get(), channels), frames_(frames) {}

  ~RtAudioStream() override {
    StreamCallbacks* mine = callbacks_.get();
    try {
      if (rt_->isStreamRunning()) rt_->stopStream();
    } catch (...) {
    }
    try {
      if (rt_->isStreamOpen()) rt_->closeStream();
    } catch (...) {
    }
    g_error_target.compare_exchange_strong(mine, nullptr);
  }

  std::uint32_t buffer_frames() const noexcept override { return frames_; }
  StreamCallbacks* callbacks() noexcept override { return callbacks_.get(); }
  std::pair<StreamCallbacks*, std::uint16_t>* user() { return &user_; }
  RtAudio& rt() { return *rt_; }
  void set_frames(std::uint32_t frames) { frames_ = frames; }

  std::expected<void, std::string> play() override {
    OpenErrors errors;
    g_error_target.store(&errors, std::memory_order_release);
    std::string failure;
    try {
      rt_->startStream();
    } catch (const std::exception& e) {
      failure = text_of(e);
    }
    const bool running = failure.empty() && rt_->isStreamRunning();
    g_error_target.store(running ? callbacks_.get() : nullptr, std::memory_order_release);
    if (running) return {};
    if (failure.empty()) failure = errors.first.empty() ? "the stream did not start" : errors.first;
    return std::unexpected(failure);
  }

 private:
  std::unique_ptr<RtAudio> rt_;
  std::unique_ptr<StreamCallbacks> callbacks_;
  std::pair<StreamCallbacks*, std::uint16_t> user_;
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
    OpenErrors errors;
    g_error_target.store(&errors, std::memory_order_release);
    std::string failure;
    try {
      stream->rt().openStream(&params, nullptr, RTAUDIO_FLOAT32, config.sample_rate, &frames, &on_rtaudio_render,
                              stream->user(), nullptr, &on_rtaudio_error);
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
