#include "kivel/audio_node/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "fft.hpp"

namespace kivel::audio_node {

std::string_view SpectralError::message() const {
  switch (kind) {
    case Kind::BadWindow: return "spectral: the window length must be a power of two from 4 to 65536";
    case Kind::NoProcessor: return "spectral: the bin processor is missing";
    case Kind::ResponseTooLong: return "convolver: the impulse response is longer than 1048576 samples";
    case Kind::OutOfMemory: return "spectral: not enough memory for the transform buffers";
    case Kind::NoPlan: return "spectral: the FFT plan could not be made";
  }
  return "spectral: unknown error";
}

namespace {
using detail::FftwArray;
using detail::fftw_complexes;
using detail::fftw_reals;

std::complex<float>* as_complex(fftwf_complex* p) { return reinterpret_cast<std::complex<float>*>(p); }
}  // namespace

// ------------------------------------------------------------------------------------------------
// Resynth
// ------------------------------------------------------------------------------------------------

struct Resynth::Buffers {
  std::size_t n = 0;
  const detail::FftPlans* plans = nullptr;
  std::vector<float> hann;
  std::array<std::vector<float>, kWindows> in;
  std::array<std::vector<float>, kWindows> out;
  FftwArray<float> time;
  FftwArray<fftwf_complex> spectrum;
  FftwArray<fftwf_complex> result;

  static std::unique_ptr<Buffers> make(std::size_t n, const detail::FftPlans* plans) {
    auto b = std::make_unique<Buffers>();
    b->n = n;
    b->plans = plans;
    b->hann.resize(n);
    for (std::size_t i = 0; i < n; ++i)
      b->hann[i] = static_cast<float>(
          0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * (double(i) - double(n / 2)) / double(n)));
    for (std::size_t w = 0; w < kWindows; ++w) {
      b->in[w].assign(n, 0.0f);
      b->out[w].assign(n, 0.0f);
    }
    b->time = fftw_reals(n);
    b->spectrum = fftw_complexes(n / 2 + 1);
    b->result = fftw_complexes(n / 2 + 1);
    if (!b->time || !b->spectrum || !b->result) return nullptr;
    return b;
  }
  std::unique_ptr<Buffers> copy() const {
    auto b = make(n, plans);
    if (!b) return nullptr;
    b->in = in;
    b->out = out;
    return b;
  }
};

std::expected<std::unique_ptr<Resynth>, SpectralError> Resynth::create(std::size_t window,
                                                                        std::unique_ptr<BinProcessor> processor) {
  if (window < 4 || window > kMaxWindow || (window & (window - 1)) != 0)
    return std::unexpected(SpectralError{SpectralError::Kind::BadWindow});
  if (!processor) return std::unexpected(SpectralError{SpectralError::Kind::NoProcessor});
  const auto& plans = detail::fft_plans(window);
  if (!plans.forward || !plans.inverse) return std::unexpected(SpectralError{SpectralError::Kind::NoPlan});
  auto buffers = Buffers::make(window, &plans);
  if (!buffers) return std::unexpected(SpectralError{SpectralError::Kind::OutOfMemory});
  return std::unique_ptr<Resynth>(new Resynth(window, std::move(processor), std::move(buffers)));
}

Resynth::Resynth(std::size_t window, std::unique_ptr<BinProcessor> processor, std::unique_ptr<Buffers> buffers)
    : UnitImpl(1, 1), window_(window), processor_(std::move(processor)), buffers_(std::move(buffers)) {
  reset();
}

Resynth::Resynth(const Resynth& other)
    : UnitImpl(other), window_(other.window_), processor_(other.processor_->clone()),
      buffers_(other.buffers_ ? other.buffers_->copy() : nullptr), pos_(other.pos_), taken_(other.taken_) {}

Resynth::~Resynth() = default;

void Resynth::reset() {
  for (std::size_t w = 0; w < kWindows; ++w) {
    pos_[w] = w * window_ / kWindows;
    if (buffers_) {
      std::fill(buffers_->in[w].begin(), buffers_->in[w].end(), 0.0f);
      std::fill(buffers_->out[w].begin(), buffers_->out[w].end(), 0.0f);
    }
  }
  taken_ = 0;
  if (processor_) processor_->reset();
}

void Resynth::set_sample_rate(double sample_rate) {
  if (processor_) processor_->set_sample_rate(clamp_sample_rate(sample_rate));
}

void Resynth::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].kind == Signal::Kind::Latency ? Signal::latency(input[0].value + double(window_))
                                                     : Signal::unknown();
}

void Resynth::run_frame(std::size_t w) {
  Buffers& b = *buffers_;
  const std::size_t n = window_;
  const std::size_t bins = n / 2 + 1;
  for (std::size_t i = 0; i < n; ++i) b.time[i] = b.in[w][i] * b.hann[i];
  fftwf_execute_dft_r2c(b.plans->forward, b.time.get(), b.spectrum.get());
  std::memset(b.result.get(), 0, sizeof(fftwf_complex) * bins);
  processor_->process(std::span<const std::complex<float>>(as_complex(b.spectrum.get()), bins),
                      std::span<std::complex<float>>(as_complex(b.result.get()), bins));
  fftwf_execute_dft_c2r(b.plans->inverse, b.result.get(), b.time.get());
  const float scale = (2.0f / 3.0f) / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) b.out[w][i] = b.time[i] * b.hann[i] * scale;
}

float Resynth::step(float x) {
  Buffers& b = *buffers_;
  float y = 0.0f;
  for (std::size_t w = 0; w < kWindows; ++w) {
    y += b.out[w][pos_[w]];
    b.in[w][pos_[w]] = x;
  }
  ++taken_;
  for (std::size_t w = 0; w < kWindows; ++w) {
    if (++pos_[w] == window_) {
      pos_[w] = 0;
      if (taken_ >= window_) run_frame(w);
    }
  }
  return y;
}

void Resynth::tick_frame(const float* input, float* output) { output[0] = buffers_ ? step(input[0]) : 0.0f; }

void Resynth::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  if (!buffers_) {
    std::fill_n(y, size, 0.0f);
    return;
  }
  for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i]);
}

// ------------------------------------------------------------------------------------------------
// Convolver
// ------------------------------------------------------------------------------------------------

namespace {
constexpr std::size_t kFft = 2 * Convolver::kPartition;
constexpr std::size_t kBins = kFft / 2 + 1;
}  // namespace

struct Convolver::Buffers {
  const detail::FftPlans* plans = nullptr;
  std::vector<std::complex<float>> response;  // partitions x kBins
  std::vector<std::complex<float>> history;   // partitions x kBins, a ring of input spectra
  std::vector<float> input;                   // kFft: previous and current partition
  std::vector<float> output;                  // kPartition samples being played out
  FftwArray<float> time;
  FftwArray<fftwf_complex> spectrum;
  std::vector<std::complex<float>> acc;

  static std::unique_ptr<Buffers> make(std::size_t partitions, const detail::FftPlans* plans) {
    auto b = std::make_unique<Buffers>();
    b->plans = plans;
    b->response.assign(partitions * kBins, {});
    b->history.assign(partitions * kBins, {});
    b->input.assign(kFft, 0.0f);
    b->output.assign(kPartition, 0.0f);
    b->acc.assign(kBins, {});
    b->time = fftw_reals(kFft);
    b->spectrum = fftw_complexes(kBins);
    if (!b->time || !b->spectrum) return nullptr;
    return b;
  }
};

std::expected<std::unique_ptr<Convolver>, SpectralError> Convolver::create(std::span<const float> response) {
  if (response.size() > kMaxResponse) return std::unexpected(SpectralError{SpectralError::Kind::ResponseTooLong});
  const auto& plans = detail::fft_plans(kFft);
  if (!plans.forward || !plans.inverse) return std::unexpected(SpectralError{SpectralError::Kind::NoPlan});
  const std::size_t partitions = (response.size() + kPartition - 1) / kPartition;
  auto b = Buffers::make(partitions, &plans);
  if (!b) return std::unexpected(SpectralError{SpectralError::Kind::OutOfMemory});
  for (std::size_t p = 0; p < partitions; ++p) {
    std::fill_n(b->time.get(), kFft, 0.0f);
    const std::size_t start = p * kPartition;
    const std::size_t n = std::min(kPartition, response.size() - start);
    std::copy_n(response.begin() + static_cast<std::ptrdiff_t>(start), n, b->time.get());
    fftwf_execute_dft_r2c(plans.forward, b->time.get(), b->spectrum.get());
    // The 1/N of the inverse transform is folded into the response spectra.
    for (std::size_t k = 0; k < kBins; ++k)
      b->response[p * kBins + k] = as_complex(b->spectrum.get())[k] / static_cast<float>(kFft);
  }
  return std::unique_ptr<Convolver>(new Convolver(partitions, std::move(b)));
}

Convolver::Convolver(std::size_t partitions, std::unique_ptr<Buffers> buffers)
    : UnitImpl(1, 1), partitions_(partitions), buffers_(std::move(buffers)) {}

Convolver::Convolver(const Convolver& other)
    : UnitImpl(other), partitions_(other.partitions_), pos_(other.pos_), ring_head_(other.ring_head_) {
  if (!other.buffers_) return;
  buffers_ = Buffers::make(partitions_, other.buffers_->plans);
  if (buffers_) {
    buffers_->response = other.buffers_->response;
    buffers_->history = other.buffers_->history;
    buffers_->input = other.buffers_->input;
    buffers_->output = other.buffers_->output;
  }
}

Convolver::~Convolver() = default;

void Convolver::reset() {
  if (!buffers_) return;
  std::fill(buffers_->history.begin(), buffers_->history.end(), std::complex<float>{});
  std::fill(buffers_->input.begin(), buffers_->input.end(), 0.0f);
  std::fill(buffers_->output.begin(), buffers_->output.end(), 0.0f);
  pos_ = 0;
  ring_head_ = 0;
}

void Convolver::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].kind == Signal::Kind::Latency ? Signal::latency(input[0].value + double(kPartition))
                                                     : Signal::unknown();
}

void Convolver::run_partition() {
  Buffers& b = *buffers_;
  if (partitions_ == 0) {
    std::fill(b.output.begin(), b.output.end(), 0.0f);
  } else {
    std::copy(b.input.begin(), b.input.end(), b.time.get());
    fftwf_execute_dft_r2c(b.plans->forward, b.time.get(), b.spectrum.get());
    std::copy_n(as_complex(b.spectrum.get()), kBins, b.history.begin() + static_cast<std::ptrdiff_t>(ring_head_ * kBins));
    std::fill(b.acc.begin(), b.acc.end(), std::complex<float>{});
    // Partition p of the response meets the input spectrum of p partitions ago.
    std::size_t slot = ring_head_;
    for (std::size_t p = 0; p < partitions_; ++p) {
      const std::complex<float>* h = b.response.data() + p * kBins;
      const std::complex<float>* x = b.history.data() + slot * kBins;
      for (std::size_t k = 0; k < kBins; ++k) b.acc[k] += h[k] * x[k];
      slot = slot == 0 ? partitions_ - 1 : slot - 1;
    }
    ring_head_ = (ring_head_ + 1) % partitions_;
    std::copy(b.acc.begin(), b.acc.end(), as_complex(b.spectrum.get()));
    fftwf_execute_dft_c2r(b.plans->inverse, b.spectrum.get(), b.time.get());
    // Overlap-save: the second half is the linear convolution of the current partition.
    std::copy_n(b.time.get() + kPartition, kPartition, b.output.begin());
  }
  std::copy_n(b.input.begin() + kPartition, kPartition, b.input.begin());
}

void Convolver::tick_frame(const float* input, float* output) {
  if (!buffers_) {
    output[0] = 0.0f;
    return;
  }
  output[0] = buffers_->output[pos_];
  buffers_->input[kPartition + pos_] = input[0];
  if (++pos_ == kPartition) {
    pos_ = 0;
    run_partition();
  }
}

void Convolver::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) tick_frame(x + i, y + i);
}

}  // namespace kivel::audio_node
