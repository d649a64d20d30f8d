#pragma once
// Spectral nodes on FFTW3 (float): the frequency-domain resynthesis node and the uniformly
// partitioned FFT convolver. Plans are made when a node is built (under the planner lock), never
// on the audio thread; the audio thread only executes them.

#include <array>
#include <complex>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

struct SpectralError {
  enum class Kind : std::uint8_t { BadWindow, NoProcessor, ResponseTooLong, OutOfMemory, NoPlan, BadPartition };
  Kind kind;
  std::string_view message() const;
};

// The per-window step of the resynthesis node: reads bins 0..N/2 of the analysed frame and
// writes the output bins of the same range (zeroed before every call). Runs on the audio
// thread: no allocation, lock or I/O. Cloned with the node.
class BinProcessor {
 public:
  virtual ~BinProcessor() = default;
  virtual std::unique_ptr<BinProcessor> clone() const = 0;
  virtual void process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) = 0;
  // Called when the node is reset; the default keeps everything.
  virtual void reset() {}
  virtual void set_sample_rate(double sample_rate) { (void)sample_rate; }
};

// Frequency-domain resynthesis: 1 input, 1 output, latency N samples.
// Window length N (a power of two, 4 to 65536); Hann window w[i] = 0.5 + 0.5 cos(2 pi (i - N/2) / N)
// applied before the forward real FFT (unnormalised) and again after the inverse; four windows
// at offsets 0, N/4, N/2, 3N/4, so a frame is processed every N/4 samples; output frames are
// overlap-added scaled by 2/3 (four Hann-squared windows sum to 3/2) and 1/N (the inverse FFT's
// gain). A window's frame is processed only when the window has just wrapped to its start and
// the node has taken at least N samples since it was built or reset: a processing that copies
// every bin reproduces the input delayed by N samples.
class Resynth final : public UnitImpl<Resynth> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000601;
  static constexpr std::size_t kWindows = 4;
  static constexpr std::size_t kMaxWindow = 65536;

  static std::expected<std::unique_ptr<Resynth>, SpectralError> create(std::size_t window,
                                                                        std::unique_ptr<BinProcessor> processor);
  Resynth(const Resynth& other);
  Resynth& operator=(const Resynth&) = delete;
  ~Resynth() override;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::size_t window() const { return window_; }
  BinProcessor& processor() { return *processor_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  struct Buffers;
  Resynth(std::size_t window, std::unique_ptr<BinProcessor> processor, std::unique_ptr<Buffers> buffers);
  float step(float x);
  // False when the frame came out with a sample that is not finite.
  bool run_frame(std::size_t w);

  std::size_t window_;
  std::unique_ptr<BinProcessor> processor_;
  std::unique_ptr<Buffers> buffers_;
  std::array<std::size_t, kWindows> pos_{};
  std::uint64_t taken_ = 0;
};

// Uniformly partitioned FFT convolver: 1 input, 1 output, partitions of B samples (a power of two
// from 64 to kMaxPartition; 64 unless asked), FFT size 2B, latency B samples. The products with
// older input spectra are spread over the B/64 blocks of 64 samples in which a partition arrives,
// so a block carries only its share of the work plus, at a partition's end, the two transforms
// and one product. The impulse response is at most kMaxResponse samples; an empty response gives
// silence.
class Convolver final : public UnitImpl<Convolver> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000602;
  static constexpr std::size_t kPartition = 64;
  static constexpr std::size_t kMaxPartition = 4096;
  static constexpr std::size_t kMaxResponse = 1 << 20;

  static std::expected<std::unique_ptr<Convolver>, SpectralError> create(std::span<const float> response,
                                                                          std::size_t partition = kPartition);
  Convolver(const Convolver& other);
  Convolver& operator=(const Convolver&) = delete;
  ~Convolver() override;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::size_t partitions() const { return partitions_; }
  std::size_t partition() const { return block_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  struct Buffers;
  Convolver(std::size_t block, std::size_t partitions, std::unique_ptr<Buffers> buffers);
  float step(float x);
  void accumulate(std::size_t first, std::size_t last);
  void run_partition();

  std::size_t block_;
  std::size_t partitions_;
  std::unique_ptr<Buffers> buffers_;
  std::size_t pos_ = 0;
  std::size_t ring_head_ = 0;
};

// Convolution without latency: 1 input, 1 output, y[n] = sum over k of h[k] x[n - k]. The first
// 64 taps run directly; taps from B on run in a partitioned convolver of partition B, whose
// latency B lines them up (B = 64 for taps 64..511, 512 up to 4095, 4096 beyond), so the work
// per sample grows with the logarithm of the length rather than the length. At most
// Convolver::kMaxResponse taps; an empty response gives silence.
class ZeroLatencyConvolver final : public UnitImpl<ZeroLatencyConvolver> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000603;
  static constexpr std::size_t kDirect = 64;

  static std::expected<std::unique_ptr<ZeroLatencyConvolver>, SpectralError> create(std::span<const float> response);
  ZeroLatencyConvolver(const ZeroLatencyConvolver& other);
  ZeroLatencyConvolver& operator=(const ZeroLatencyConvolver&) = delete;
  ~ZeroLatencyConvolver() override;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::size_t stages() const { return tails_.size(); }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  ZeroLatencyConvolver() : UnitImpl(1, 1) {}
  float direct(float x);
  // The direct taps reversed, so the dot product walks the doubled history forward.
  std::array<float, kDirect> head_{};
  // Each input sample is written twice, kDirect apart, so the last kDirect inputs are contiguous.
  std::array<float, 2 * kDirect> history_{};
  std::size_t head_pos_ = 0;
  std::vector<std::unique_ptr<Convolver>> tails_;
  AudioBuffer scratch_;
};

}  // namespace kivel::audio_node
