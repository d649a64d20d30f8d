#pragma once
// Basic nodes: routing, arithmetic, constants, shared-value readers and writers, map nodes and
// the feedback unit. Each header comment lists inputs, outputs and the per-sample formula.

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

// Pass-through of n channels (1 and 2 are the usual). Inputs 0..n-1, outputs 0..n-1: y_c = x_c.
class Pass final : public UnitImpl<Pass> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000001;
  explicit Pass(std::size_t channels = 1) : UnitImpl(channels, channels) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Adder: 2 inputs, 1 output: y = x0 + x1.
class Adder final : public UnitImpl<Adder> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000002;
  Adder() : UnitImpl(2, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Channel-wise sum of two groups: 2n inputs, n outputs: y_c = x_c + x_(n+c). The bus combinator's adder.
class Sum final : public UnitImpl<Sum> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000003;
  explicit Sum(std::size_t channels) : UnitImpl(2 * channels, channels), channels_(channels) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  std::size_t channels_;
};

// One-sample delay, 1 input, 1 output: y[n] = x[n - 1], starting from 0.
class TickDelay final : public UnitImpl<TickDelay> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000004;
  TickDelay() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void reset() override { previous_ = 0.0f; }
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float previous_ = 0.0f;
};

// Constant source: no inputs, one output per value: y_c = value_c. Setting::value sets output 0.
class Constant final : public UnitImpl<Constant> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000005;
  explicit Constant(float value) : UnitImpl(0, 1), values_{value} {}
  explicit Constant(std::vector<float> values);
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  std::vector<float> values_;
};

// Scale (gain): 1 input, 1 output: y = factor * x + offset (multiply, then add; not fused).
class Scale final : public UnitImpl<Scale> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000006;
  explicit Scale(float factor, float offset = 0.0f) : UnitImpl(1, 1), factor_(factor), offset_(offset) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void set(const Setting& setting) override;  // Setting::value sets the factor
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float factor_;
  float offset_;
};

// Product: 2 inputs, 1 output: y = x0 * x1.
class Product final : public UnitImpl<Product> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000007;
  Product() : UnitImpl(2, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Clamp: 1 input, 1 output: y = lo when x < lo, hi when x > hi, else x (NaN passes through).
class Clamp final : public UnitImpl<Clamp> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000008;
  Clamp(float lo, float hi) : UnitImpl(1, 1), lo_(lo), hi_(hi) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float lo_;
  float hi_;
};

// Average: 2 inputs (left, right), 1 output: y = (x0 + x1) * 0.5.
class Average final : public UnitImpl<Average> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000009;
  Average() : UnitImpl(2, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Splitter: 1 input, n outputs: y_c = x.
class Split final : public UnitImpl<Split> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000000A;
  explicit Split(std::size_t outputs) : UnitImpl(1, outputs) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Sink: n inputs, no outputs; discards its inputs.
class Sink final : public UnitImpl<Sink> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000000B;
  explicit Sink(std::size_t inputs = 1) : UnitImpl(inputs, 0) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;

 protected:
  void tick_frame(const float*, float*) override {}
  void process_block(std::size_t, BufferRef, BufferMut) override {}
};

// Keep-first: n inputs, 1 output: y = x0; the other inputs are discarded.
class KeepFirst final : public UnitImpl<KeepFirst> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000000C;
  explicit KeepFirst(std::size_t inputs) : UnitImpl(inputs, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Absolute value: 1 input, 1 output: y = |x| (sign bit cleared).
class Abs final : public UnitImpl<Abs> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000000D;
  Abs() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// dB to amplitude: 1 input (level in dB), 1 output: y = 10^(x / 20).
class DbToAmp final : public UnitImpl<DbToAmp> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000000E;
  DbToAmp() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
};

// Shared-value reader: no inputs, 1 output: the cell's current value. A block reads the cell
// once and fills the block with that value; a tick reads it for that sample.
class SharedReader final : public UnitImpl<SharedReader> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000000F;
  explicit SharedReader(SharedValue cell) : UnitImpl(0, 1), cell_(std::move(cell)) {}
  // A reader that stands where a constant stood (a host lane on an argument) takes the
  // constant's step in the seed sequence, so that binding an argument leaves every other unit's
  // seed, and with it the sound, as it was.
  static std::unique_ptr<SharedReader> in_place_of_constant(SharedValue cell);
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  const SharedValue& cell() const { return cell_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  SharedValue cell_;
  bool seeds_as_constant_ = false;
};

// SharedScale: 1 input, 1 output: y = x * (cell * factor), the cell read once per block (each
// sample when ticked). It stands where a Scale of the cell's value stood (a modulation depth on a
// host lane) and takes the Scale's step in the seed sequence, so that binding the depth leaves
// every other unit's seed, and with it the sound, as it was.
class SharedScale final : public UnitImpl<SharedScale> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000014;
  SharedScale(SharedValue cell, float factor) : UnitImpl(1, 1), cell_(std::move(cell)), factor_(factor) {}
  std::uint64_t id() const override { return kId; }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  SharedValue cell_;
  float factor_;
};

// Monitor: 1 input, 1 output: y = x, and stores x into the cell (a block stores its last sample).
class SharedMonitor final : public UnitImpl<SharedMonitor> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000010;
  explicit SharedMonitor(SharedValue cell) : UnitImpl(1, 1), cell_(std::move(cell)) {}
  // A clone in progress learns that its copy of a private cell has a writer (shared.hpp).
  SharedMonitor(const SharedMonitor& other) : UnitImpl(other), cell_(other.cell_) { cell_.mark_written(); }
  SharedMonitor& operator=(const SharedMonitor&) = delete;
  std::uint64_t id() const override { return kId; }
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  const SharedValue& cell() const { return cell_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  SharedValue cell_;
};

// Map node: 1 input, 1 output: y = f(x), a per-sample function that keeps no state. The block
// form is a plain loop over the contiguous channel, which g++ vectorises for simple functions.
// F must be copyable and callable as float(float).
template <class F>
class Map final : public UnitImpl<Map<F>> {
 public:
  static constexpr std::uint64_t kDefaultId = 0x4B49564C00000011;
  explicit Map(F f, std::uint64_t id = kDefaultId) : UnitImpl<Map<F>>(1, 1), f_(std::move(f)), id_(id) {}
  std::uint64_t id() const override { return id_; }
  void route(std::span<const Signal> input, std::span<Signal> output) const override {
    output[0] = input[0].kind == Signal::Kind::Value
                    ? Signal::constant(static_cast<double>(f_(static_cast<float>(input[0].value))))
                    : input[0].filtered();
  }
  // No state: what a held input gives is the function's value, held as surely.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override {
    output[0] = input[0].fixed() ? input[0].with(f_(input[0].value)) : Held::any();
    return true;
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = f_(input[0]); }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    const float* x = input.channel(0);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = f_(x[i]);
  }

 private:
  F f_;
  std::uint64_t id_;
};

// Two-input map node: 2 inputs, 1 output: y = f(x0, x1). F callable as float(float, float).
template <class F>
class Map2 final : public UnitImpl<Map2<F>> {
 public:
  static constexpr std::uint64_t kDefaultId = 0x4B49564C00000012;
  explicit Map2(F f, std::uint64_t id = kDefaultId) : UnitImpl<Map2<F>>(2, 1), f_(std::move(f)), id_(id) {}
  std::uint64_t id() const override { return id_; }
  void route(std::span<const Signal> input, std::span<Signal> output) const override {
    output[0] = input[0].kind == Signal::Kind::Latency ? input[0] : input[1].filtered();
  }
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override {
    output[0] = input[0].fixed() && input[1].fixed() ? Held::both(input[0], input[1], f_(input[0].value, input[1].value))
                                                     : Held::any();
    return true;
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = f_(input[0], input[1]); }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    const float* a = input.channel(0);
    const float* b = input.channel(1);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = f_(a[i], b[i]);
  }

 private:
  F f_;
  std::uint64_t id_;
};

template <class F>
std::unique_ptr<Map<F>> map_node(F f, std::uint64_t id = Map<F>::kDefaultId) {
  return std::make_unique<Map<F>>(std::move(f), id);
}
template <class F>
std::unique_ptr<Map2<F>> map2_node(F f, std::uint64_t id = Map2<F>::kDefaultId) {
  return std::make_unique<Map2<F>>(std::move(f), id);
}

// Feedback unit around an inner unit with n inputs and n outputs: n in, n out. Per sample the
// inner unit's input is the unit's input plus the inner unit's output of the previous sample;
// the unit's output is the inner unit's output. The loop thus closes through one sample of delay.
// Flush-to-zero and denormals-are-zero are set on entry to each sample (the caller's modes are
// restored when the call returns). An inner unit whose counts differ is replaced by silence.
class Feedback final : public UnitImpl<Feedback> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000013;
  explicit Feedback(UnitPtr inner);
  Feedback(const Feedback& other);
  Feedback& operator=(const Feedback&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // At rest in silence: with +0 in, a last output of +0 and an inner unit that rests on +0 and
  // gives +0, every sample leaves the loop as it was. A loop still ringing keeps running.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override {
    if (inner_) inner_->rest_skip(frames);
  }
  void rest_clocks(RestClocks& clocks) override {
    if (inner_) inner_->rest_clocks(clocks);
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void step(const float* input, float* output);
  UnitPtr inner_;
  std::vector<float> previous_;
  std::vector<float> scratch_;
  // Room for the inner unit's rest analysis, one held value per channel each way.
  std::vector<Held> rest_in_;
  std::vector<Held> rest_out_;
};

}  // namespace kivel::audio_node
