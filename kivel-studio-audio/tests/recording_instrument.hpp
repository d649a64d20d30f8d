#pragma once
// A sound source that records what the engine asks of it, each call stamped with the sample it
// falls on (the frames rendered before it), and renders constant levels (left 0.5, right 0.25)
// so a test can tell the channels apart. Its log is reserved up front: recording allocates
// nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "kivel/studio_audio/instrument.hpp"

namespace kivel::studio_audio::testing {

struct Call {
  enum Kind : std::uint8_t { on, off, all_off };
  Kind kind;
  std::uint8_t key;
  std::uint64_t at;
  friend bool operator==(const Call&, const Call&) = default;
};

struct Recording {
  Recording() {
    calls.reserve(1 << 16);
    blocks.reserve(1 << 16);
  }
  std::vector<Call> calls;
  std::vector<std::size_t> blocks;  // frames of each process call
  std::uint64_t rendered = 0;
  // Run once inside the next process call: the window acting while the callback renders.
  std::function<void()> during_process;

  [[nodiscard]] std::vector<Call> of(Call::Kind kind) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.kind == kind) out.push_back(c);
    }
    return out;
  }
};

class RecordingInstrument final : public StudioInstrument {
 public:
  explicit RecordingInstrument(std::shared_ptr<Recording> log) : log_(std::move(log)) {}
  void note_on(std::uint8_t key, float) noexcept override { add(Call::on, key); }
  void note_off(std::uint8_t key) noexcept override { add(Call::off, key); }
  void all_notes_off() noexcept override { add(Call::all_off, 0); }
  void process(float* left, float* right, std::size_t frames) noexcept override {
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = 0.5f;
      right[i] = 0.25f;
    }
    if (auto act = std::exchange(log_->during_process, nullptr)) act();
    if (log_->blocks.size() < log_->blocks.capacity()) log_->blocks.push_back(frames);
    log_->rendered += frames;
  }

 private:
  void add(Call::Kind kind, std::uint8_t key) {
    if (log_->calls.size() < log_->calls.capacity()) log_->calls.push_back(Call{kind, key, log_->rendered});
  }
  std::shared_ptr<Recording> log_;
};

}  // namespace kivel::studio_audio::testing
