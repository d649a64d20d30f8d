/*
 * Spectral units built on FFTW. Resynth cuts the input into overlapping windowed frames, lets a
 * BinProcessor rewrite each spectrum and adds up the results. Convolver applies an impulse
 * response in equal partitions, one partition late; ZeroLatencyConvolver hides that delay by
 * computing the first samples directly and giving later parts of the response to longer
 * partitions. The create functions check sizes and allocate; afterwards samples go in one at a
 * time, and a transform runs when a frame or partition is full. Non-finite data makes a unit
 * reset, as it would otherwise stay in its history.
 */
#include "kivel/audio_node/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "fft.hpp"
#include "kivel/audio_node/finite.hpp"

namespace kivel::audio_node {

// The limits are written out in the texts, so a change to kMaxWindow, kMaxResponse or the
// partition bounds needs a change here. The return after the switch covers a value outside the
// enumerators.
std::string_view SpectralError::message() const {
  switch (kind) {
    case Kind::BadWindow: return "spectral: the window length must be a power of two from 4 to 65536";
    case Kind::NoProcessor: return "spectral: the bin processor is missing";
    case Kind::ResponseTooLong: return "convolver: the impulse response is longer than 1048576 samples";
    case Kind::OutOfMemory: return "spectral: not enough memory for the transform buffers";
    case Kind::NoPlan: return "spectral: the FFT plan could not be made";
    case Kind::BadPartition: return "convolver: the partition must be a power of two from 64 to 4096";
  }
  return "spectral: unknown error";
}

namespace {
using detail::FftwArray;
using detail::fftw_complexes;
using detail::fftw_reals;

// fftwf_complex is a float[2], the layout std::complex<float> guarantees as well, so the cast
// needs no copy.
std::complex<float>* as_complex(fftwf_complex* p) { return reinterpret_cast<std::complex<float>*>(p); }
}  // namespace

// ------------------------------------------------------------------------------------------------
// Resynth
// ------------------------------------------------------------------------------------------------

struct Resynth::Buffers {
  std::size_t n = 0;
  // Borrowed from detail::fft_plans, not owned; the plans must outlive these buffers and their
  // copies.
  const detail::FftPlans* plans = nullptr;
  std::vector<float> hann;
  // in and out are kept per window, because the windows fill and play at different positions.
  // time, spectrum and result are shared scratch, rewritten in each run_frame.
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
    // A periodic Hann window: for n = 4 the values are 0, 0.5, 1, 0.5, with no closing 0, so that
    // overlapping copies add up evenly.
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
    // The scratch arrays are not copied, as each frame refills them. A failed allocation gives
    // null, and the copied unit then plays silence.
    auto b = make(n, plans);
    if (!b) return nullptr;
    b->in = in;
    b->out = out;
    return b;
  }
};

std::expected<std::unique_ptr<Resynth>, SpectralError> Resynth::create(std::size_t window,
                                                                        std::unique_ptr<BinProcessor> processor) {
  // A power of two shares no bit with the number below it: 12 & 11 is 8, so 12 is refused, while
  // 16 & 15 is 0.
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

// Defined here, where Buffers is complete, as unique_ptr needs the full type to delete it.
Resynth::~Resynth() = default;

void Resynth::reset() {
  for (std::size_t w = 0; w < kWindows; ++w) {
    // Staggers the windows evenly, so their frames fall due at different times: four windows of
    // 1024 would start at 0, 256, 512 and 768.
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
  // A sample comes back when its position in the window is next played, exactly window_ samples
  // later. Other kinds become unknown, since the processor may do anything with the bins, even for
  // a constant input.
  output[0] = input[0].kind == Signal::Kind::Latency ? Signal::latency(input[0].value + double(window_))
                                                     : Signal::unknown();
}

bool Resynth::run_frame(std::size_t w) {
  Buffers& b = *buffers_;
  const std::size_t n = window_;
  const std::size_t bins = n / 2 + 1;
  for (std::size_t i = 0; i < n; ++i) b.time[i] = b.in[w][i] * b.hann[i];
  fftwf_execute_dft_r2c(b.plans->forward, b.time.get(), b.spectrum.get());
  // Cleared first, so bins the processor leaves unwritten are silent instead of holding old data.
  std::memset(b.result.get(), 0, sizeof(fftwf_complex) * bins);
  processor_->process(std::span<const std::complex<float>>(as_complex(b.spectrum.get()), bins),
                      std::span<std::complex<float>>(as_complex(b.result.get()), bins));
  fftwf_execute_dft_c2r(b.plans->inverse, b.result.get(), b.time.get());
  // FFTW's inverse is unscaled, hence the division by n. The Hann is applied twice, and four such
  // windows a quarter apart sum to 1.5, undone by 2/3: for n = 4 the squares 0, 0.25, 1, 0.25 add
  // to 1.5. Another kWindows needs another factor.
  const float scale = (2.0f / 3.0f) / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) b.out[w][i] = b.time[i] * b.hann[i] * scale;
  return block_finite(b.out[w].data(), n);
}

float Resynth::step(float x) {
  Buffers& b = *buffers_;
  float y = 0.0f;
  for (std::size_t w = 0; w < kWindows; ++w) {
    y += b.out[w][pos_[w]];
    b.in[w][pos_[w]] = x;
  }
  ++taken_;
  // Only noted in the loop: a reset there would restagger the positions while later windows still
  // have to advance.
  bool spoiled = false;
  for (std::size_t w = 0; w < kWindows; ++w) {
    if (++pos_[w] == window_) {
      pos_[w] = 0;
      // Staggered windows wrap for the first time before they are full of real input: one starting
      // at 256 of 1024 wraps after 768 samples. Until window_ samples have arrived such frames are
      // skipped and out stays silent.
      if (taken_ >= window_) spoiled |= !run_frame(w);
    }
  }
  // A non-finite sample in the windows (or a processor that overflowed) spoils every frame that
  // overlaps it, and a processor's own history for good: the unit starts again from silence.
  if (spoiled) [[unlikely]] reset();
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
// The engine's block: the unit of work spreading.
constexpr std::size_t kSubBlock = Convolver::kPartition;

// acc += h * x over `bins` complex values held as separate real and imaginary runs.
void multiply_add(std::size_t bins, const float* __restrict hr, const float* __restrict hi, const float* __restrict xr,
                  const float* __restrict xi, float* __restrict ar, float* __restrict ai) {
  // The accumulator runs must not overlap the others, as __restrict promises. With h = 1 + 2i and
  // x = 3 + 4i, -5 is added to ar and 10 to ai.
  for (std::size_t k = 0; k < bins; ++k) {
    ar[k] += hr[k] * xr[k] - hi[k] * xi[k];
    ai[k] += hr[k] * xi[k] + hi[k] * xr[k];
  }
}
}  // namespace

struct Convolver::Buffers {
  const detail::FftPlans* plans = nullptr;
  std::size_t bins = 0;
  // Spectra as separate real and imaginary runs (partitions x bins), so the products vectorise.
  std::vector<float> response_re, response_im;
  std::vector<float> history_re, history_im;  // a ring of input spectra
  std::vector<float> acc_re, acc_im;          // the output spectrum being summed
  std::vector<float> input;                   // 2B: previous and current partition
  std::vector<float> output;                  // B samples being played out
  FftwArray<float> time;
  FftwArray<fftwf_complex> spectrum;

  static std::unique_ptr<Buffers> make(std::size_t block, std::size_t partitions, const detail::FftPlans* plans) {
    auto b = std::make_unique<Buffers>();
    b->plans = plans;
    b->bins = block + 1;
    const std::size_t spectra = partitions * b->bins;
    b->response_re.assign(spectra, 0.0f);
    b->response_im.assign(spectra, 0.0f);
    b->history_re.assign(spectra, 0.0f);
    b->history_im.assign(spectra, 0.0f);
    b->acc_re.assign(b->bins, 0.0f);
    b->acc_im.assign(b->bins, 0.0f);
    b->input.assign(2 * block, 0.0f);
    b->output.assign(block, 0.0f);
    b->time = fftw_reals(2 * block);
    b->spectrum = fftw_complexes(b->bins);
    if (!b->time || !b->spectrum) return nullptr;
    return b;
  }
};

std::expected<std::unique_ptr<Convolver>, SpectralError> Convolver::create(std::span<const float> response,
                                                                            std::size_t partition) {
  if (response.size() > kMaxResponse) return std::unexpected(SpectralError{SpectralError::Kind::ResponseTooLong});
  if (partition < kPartition || partition > kMaxPartition || (partition & (partition - 1)) != 0)
    return std::unexpected(SpectralError{SpectralError::Kind::BadPartition});
  const std::size_t fft = 2 * partition;
  const auto& plans = detail::fft_plans(fft);
  if (!plans.forward || !plans.inverse) return std::unexpected(SpectralError{SpectralError::Kind::NoPlan});
  // Rounded up: 1000 samples in partitions of 64 give 16, the last holding 40 samples and zeros.
  // An empty response gives 0 partitions, and a unit that plays silence.
  const std::size_t partitions = (response.size() + partition - 1) / partition;
  auto b = Buffers::make(partition, partitions, &plans);
  if (!b) return std::unexpected(SpectralError{SpectralError::Kind::OutOfMemory});
  const std::size_t bins = b->bins;
  for (std::size_t p = 0; p < partitions; ++p) {
    // Only the first half of the transform gets response samples. The zero second half leaves room
    // for the convolution's tail, which would otherwise wrap onto the samples that are kept.
    std::fill_n(b->time.get(), fft, 0.0f);
    const std::size_t start = p * partition;
    const std::size_t n = std::min(partition, response.size() - start);
    std::copy_n(response.begin() + static_cast<std::ptrdiff_t>(start), n, b->time.get());
    fftwf_execute_dft_r2c(plans.forward, b->time.get(), b->spectrum.get());
    // The 1/N of the inverse transform is folded into the response spectra.
    const float scale = 1.0f / static_cast<float>(fft);
    for (std::size_t k = 0; k < bins; ++k) {
      b->response_re[p * bins + k] = b->spectrum[k][0] * scale;
      b->response_im[p * bins + k] = b->spectrum[k][1] * scale;
    }
  }
  return std::unique_ptr<Convolver>(new Convolver(partition, partitions, std::move(b)));
}

Convolver::Convolver(std::size_t block, std::size_t partitions, std::unique_ptr<Buffers> buffers)
    : UnitImpl(1, 1), block_(block), partitions_(partitions), buffers_(std::move(buffers)) {}

Convolver::Convolver(const Convolver& other)
    : UnitImpl(other), block_(other.block_), partitions_(other.partitions_), pos_(other.pos_),
      ring_head_(other.ring_head_) {
  if (!other.buffers_) return;
  // If this fails, buffers_ stays null and the copy plays silence. time and spectrum are scratch
  // and are not copied.
  buffers_ = Buffers::make(block_, partitions_, other.buffers_->plans);
  if (buffers_) {
    const Buffers& o = *other.buffers_;
    buffers_->response_re = o.response_re;
    buffers_->response_im = o.response_im;
    buffers_->history_re = o.history_re;
    buffers_->history_im = o.history_im;
    buffers_->acc_re = o.acc_re;
    buffers_->acc_im = o.acc_im;
    buffers_->input = o.input;
    buffers_->output = o.output;
  }
}

Convolver::~Convolver() = default;

void Convolver::reset() {
  if (!buffers_) return;
  Buffers& b = *buffers_;
  // The response spectra are left out, as only create computes them.
  for (auto* v : {&b.history_re, &b.history_im, &b.acc_re, &b.acc_im, &b.input, &b.output})
    std::fill(v->begin(), v->end(), 0.0f);
  pos_ = 0;
  ring_head_ = 0;
}

void Convolver::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].kind == Signal::Kind::Latency ? Signal::latency(input[0].value + double(block_))
                                                     : Signal::unknown();
}

// Adds the products of response partitions [first, last) (all at least 1) with the input spectra
// that many partitions old; the ring head holds the spectrum of the previous partition.
void Convolver::accumulate(std::size_t first, std::size_t last) {
  Buffers& b = *buffers_;
  const std::size_t bins = b.bins;
  for (std::size_t p = first; p < last; ++p) {
    // With 4 partitions and ring_head_ 1, p = 1, 2, 3 read slots 1, 0, 3. Adding partitions_ keeps
    // the unsigned difference from wrapping below zero.
    const std::size_t slot = (ring_head_ + partitions_ - (p - 1)) % partitions_;
    multiply_add(bins, b.response_re.data() + p * bins, b.response_im.data() + p * bins,
                 b.history_re.data() + slot * bins, b.history_im.data() + slot * bins, b.acc_re.data(),
                 b.acc_im.data());
  }
}

// Finishes a partition: by now acc holds the products of the older partitions, and only the newest
// input spectrum times response partition 0 is missing.
void Convolver::run_partition() {
  Buffers& b = *buffers_;
  // Besides giving silence, this branch keeps the % below from dividing by zero.
  if (partitions_ == 0) {
    std::fill(b.output.begin(), b.output.end(), 0.0f);
  } else {
    const std::size_t bins = b.bins;
    std::copy(b.input.begin(), b.input.end(), b.time.get());
    fftwf_execute_dft_r2c(b.plans->forward, b.time.get(), b.spectrum.get());
    // The head moves only now, after accumulate has used the old position. The slot it reaches
    // holds the oldest spectrum, which no response partition needs any more.
    ring_head_ = (ring_head_ + 1) % partitions_;
    float* xr = b.history_re.data() + ring_head_ * bins;
    float* xi = b.history_im.data() + ring_head_ * bins;
    for (std::size_t k = 0; k < bins; ++k) {
      xr[k] = b.spectrum[k][0];
      xi[k] = b.spectrum[k][1];
    }
    multiply_add(bins, b.response_re.data(), b.response_im.data(), xr, xi, b.acc_re.data(), b.acc_im.data());
    for (std::size_t k = 0; k < bins; ++k) {
      b.spectrum[k][0] = b.acc_re[k];
      b.spectrum[k][1] = b.acc_im[k];
    }
    std::fill(b.acc_re.begin(), b.acc_re.end(), 0.0f);
    std::fill(b.acc_im.begin(), b.acc_im.end(), 0.0f);
    fftwf_execute_dft_c2r(b.plans->inverse, b.spectrum.get(), b.time.get());
    // Overlap-save: the second half is the linear convolution of the current partition.
    std::copy_n(b.time.get() + block_, block_, b.output.begin());
    // A non-finite input stays in the spectra ring for the whole response: start from silence.
    if (!block_finite(b.output.data(), block_)) [[unlikely]] {
      reset();
      return;
    }
  }
  // The finished partition moves to the front, as the past samples the next overlap-save transform
  // needs.
  std::copy_n(b.input.begin() + static_cast<std::ptrdiff_t>(block_), block_, b.input.begin());
}

// Plays the output computed from the last partition while filling the current one. The early
// return relies on block_ being a multiple of kSubBlock, which create ensures.
float Convolver::step(float x) {
  Buffers& b = *buffers_;
  const float y = b.output[pos_];
  b.input[block_ + pos_] = x;
  if (++pos_ % kSubBlock != 0) return y;
  // The older partitions' products, a share per 64 samples; the newest waits for the whole partition.
  if (partitions_ > 1) {
    const std::size_t shares = block_ / kSubBlock;
    // Rounded up so that all partitions_ - 1 older products fit in the shares. For block_ 512 and
    // 7 partitions there are 8 shares of 1: partition 1 is added at pos_ 64, partition 6 at 384,
    // and the last two shares are empty. The share at pos_ == block_ must run before
    // run_partition, which moves the ring head and uses up acc.
    const std::size_t per_share = (partitions_ - 1 + shares - 1) / shares;
    const std::size_t first = 1 + (pos_ / kSubBlock - 1) * per_share;
    const std::size_t last = std::min(partitions_, first + per_share);
    if (first < last) accumulate(first, last);
  }
  if (pos_ == block_) {
    pos_ = 0;
    run_partition();
  }
  return y;
}

void Convolver::tick_frame(const float* input, float* output) { output[0] = buffers_ ? step(input[0]) : 0.0f; }

void Convolver::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  if (!buffers_) {
    std::fill_n(y, size, 0.0f);
    return;
  }
  for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i]);
}

// ------------------------------------------------------------------------------------------------
// ZeroLatencyConvolver
// ------------------------------------------------------------------------------------------------

namespace {
// One Convolver's part of the response: samples [start, end). start has to equal partition,
// because the Convolver's own delay then puts its first sample in place, and end has to meet the
// next start, or samples would be lost or doubled.
struct TailStage {
  std::size_t partition;
  std::size_t start;
  std::size_t end;
};
// Each stage starts where its partition's latency lines it up with the direct head.
constexpr std::array<TailStage, 3> kTailStages{{
    {64, 64, 512},
    {512, 512, 4096},
    {4096, 4096, Convolver::kMaxResponse},
}};
}  // namespace

std::expected<std::unique_ptr<ZeroLatencyConvolver>, SpectralError> ZeroLatencyConvolver::create(
    std::span<const float> response) {
  if (response.size() > Convolver::kMaxResponse)
    return std::unexpected(SpectralError{SpectralError::Kind::ResponseTooLong});
  std::unique_ptr<ZeroLatencyConvolver> unit(new ZeroLatencyConvolver());
  unit->scratch_.resize(1);
  const std::size_t direct = std::min(kDirect, response.size());
  // Stored reversed, so direct can multiply in step with a history that runs from oldest to
  // newest: response[0] lands last and meets the current sample.
  for (std::size_t k = 0; k < direct; ++k) unit->head_[kDirect - 1 - k] = response[k];
  for (const TailStage& stage : kTailStages) {
    // A 10000-sample response uses three stages: 64 to 511 in 7 partitions of 64, 512 to 4095 in 7
    // of 512, and 4096 to 9999 in 2 of 4096. One of 64 or fewer samples needs no tail.
    if (response.size() <= stage.start) break;
    const std::size_t end = std::min(stage.end, response.size());
    auto tail = Convolver::create(response.subspan(stage.start, end - stage.start), stage.partition);
    if (!tail) return std::unexpected(tail.error());
    unit->tails_.push_back(std::move(*tail));
  }
  return unit;
}

ZeroLatencyConvolver::ZeroLatencyConvolver(const ZeroLatencyConvolver& other)
    : UnitImpl(other), head_(other.head_), history_(other.history_), head_pos_(other.head_pos_), scratch_(1) {
  tails_.reserve(other.tails_.size());
  for (const auto& tail : other.tails_) tails_.push_back(std::make_unique<Convolver>(*tail));
}

ZeroLatencyConvolver::~ZeroLatencyConvolver() = default;

void ZeroLatencyConvolver::reset() {
  history_.fill(0.0f);
  head_pos_ = 0;
  for (auto& tail : tails_) tail->reset();
}

void ZeroLatencyConvolver::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}

float ZeroLatencyConvolver::direct(float x) {
  // Written twice, kDirect apart, so the last kDirect inputs lie in one unbroken run and the sum
  // needs no wrap.
  history_[head_pos_] = x;
  history_[head_pos_ + kDirect] = x;
  head_pos_ = (head_pos_ + 1) % kDirect;
  // After the advance the oldest of the last kDirect inputs sits at head_pos_.
  const float* h = history_.data() + head_pos_;
  // Eight separate sums fix an order of additions that can be vectorised without regrouping
  // floats. kDirect must be a multiple of 8.
  std::array<float, 8> lanes{};
  for (std::size_t i = 0; i < kDirect; i += 8)
    for (std::size_t l = 0; l < 8; ++l) lanes[l] += head_[i + l] * h[i + l];
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}

void ZeroLatencyConvolver::tick_frame(const float* input, float* output) {
  float y = direct(input[0]);
  for (auto& tail : tails_) {
    float t = 0.0f;
    tail->tick(std::span<const float>(input, 1), std::span<float>(&t, 1));
    y += t;
  }
  output[0] = y;
  // A non-finite input stays in the direct history and the tails' spectra: start from silence.
  if (!std::isfinite(input[0])) [[unlikely]] {
    reset();
    output[0] = std::isfinite(y) ? y : 0.0f;
  }
}

void ZeroLatencyConvolver::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  // The head writes y and the tails add to it, so it must run first. The tails read input again
  // afterwards, so it must not share memory with output.
  for (std::size_t i = 0; i < size; ++i) y[i] = direct(x[i]);
  for (auto& tail : tails_) {
    tail->process(size, input, scratch_.mut());
    const float* t = scratch_.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] += t[i];
  }
  // The check looks at the input, not y: a bad sample can sit in a tail's input before it shows in
  // the output. Finite results already in the block are kept.
  if (!block_finite(x, size)) [[unlikely]] {
    reset();
    zero_non_finite(y, size);
  }
}

}  // namespace kivel::audio_node
