// The null device: a stream with no sound card behind it; a test pulls each block.

#include <array>

#include "kivel/studio_audio/device.hpp"

namespace kivel::studio_audio {

// Stands in for an audio output whose blocks are rendered on demand. A device made from the shared
// output builds streams, and a stream's play() registers its callbacks as the live ones. From then
// on pull() and raise_error() call into them, until the stream is destroyed or another stream's
// play() takes the slot. One mutex guards that slot and stays held during each call, so a stream
// cannot free its callbacks while they run.
std::string_view sample_format_name(SampleFormat format) noexcept {
  static constexpr std::array<std::string_view, 11> kNames = {"i8",  "i16", "i24", "i32", "i64", "u8",
                                                              "u16", "u32", "u64", "f32", "f64"};
  const auto i = static_cast<std::size_t>(format);
  return i < kNames.size() ? kNames[i] : std::string_view("unknown");
}

class NullStream final : public OutputStream {
 public:
  NullStream(std::shared_ptr<NullOutput> output, std::unique_ptr<StreamCallbacks> callbacks)
      : output_(std::move(output)), callbacks_(std::move(callbacks)) {}

  ~NullStream() override {
    {
      std::lock_guard lock(output_->mutex_);
      // Another stream may have started since and taken the slot; clearing it regardless would cut
      // that one off.
      if (output_->live_ == callbacks_.get()) output_->live_ = nullptr;
    }
    callbacks_.reset();
  }

  std::uint32_t buffer_frames() const noexcept override { return output_->config_.buffer_frames; }
  StreamCallbacks* callbacks() noexcept override { return callbacks_.get(); }

  std::expected<void, std::string> play() override {
    // A configured failure returns before the slot changes, so a stream that was already live
    // stays live.
    if (output_->failures_.play) return std::unexpected(*output_->failures_.play);
    std::lock_guard lock(output_->mutex_);
    output_->live_ = callbacks_.get();
    return {};
  }

 private:
  std::shared_ptr<NullOutput> output_;
  std::unique_ptr<StreamCallbacks> callbacks_;
};

namespace {

class NullDevice final : public OutputDevice {
 public:
  explicit NullDevice(std::shared_ptr<NullOutput> output) : output_(std::move(output)) {}

  std::expected<OutputConfig, std::string> default_output_config() override {
    if (output_->failures().config) return std::unexpected(*output_->failures().config);
    return output_->config();
  }

  std::expected<std::unique_ptr<OutputStream>, std::string> build_output_stream(
      const OutputConfig&, std::unique_ptr<StreamCallbacks> callbacks) override {
    if (output_->failures().build) return std::unexpected(*output_->failures().build);
    return std::make_unique<NullStream>(output_, std::move(callbacks));
  }

 private:
  std::shared_ptr<NullOutput> output_;
};

}  // namespace

std::shared_ptr<NullOutput> NullOutput::create(OutputConfig config, Failures failures) {
  return std::shared_ptr<NullOutput>(new NullOutput(config, std::move(failures)));
}

// shared_from_this() needs an owning shared_ptr, which create() provides; the device then keeps
// the output alive.
std::unique_ptr<OutputDevice> NullOutput::device() { return std::make_unique<NullDevice>(shared_from_this()); }

bool NullOutput::pull(std::span<float> interleaved) noexcept {
  std::lock_guard lock(mutex_);
  // With no live stream the caller's buffer is left untouched.
  if (live_ == nullptr) return false;
  live_->render(interleaved);
  return true;
}

bool NullOutput::raise_error(std::string_view text) noexcept {
  std::lock_guard lock(mutex_);
  if (live_ == nullptr) return false;
  live_->error(text);
  return true;
}

bool NullOutput::playing() const {
  std::lock_guard lock(mutex_);
  return live_ != nullptr;
}

}  // namespace kivel::studio_audio
