#include "kivel/audio_node/generators.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <new>
#include <numbers>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fft.hpp"
#include "kivel/audio_node/cpu_clones.hpp"
#include "table_bank_lanes.hpp"

namespace kivel::audio_node {

float wrap_phase(float u) {
  const float r = std::fmod(u, 1.0f);
  return r < 0.0f ? r + 1.0f : r;
}

namespace {

// Wavetable::read_at without branches: the same clamps and the same arithmetic. The clamped
// position lies in [0, kTableSize), so a 32-bit truncation equals the unsigned one.
inline float read_unbranched(const float* t, double phase) {
  constexpr double kSize = double(Wavetable::kTableSize);
  double pos = phase * kSize;
  pos = pos >= 0.0 ? pos : 0.0;
  pos = pos >= kSize ? kSize - 1.0 : pos;
  const std::int32_t i = static_cast<std::int32_t>(pos);
  const float frac = static_cast<float>(pos - double(i));
  return t[i] + (t[i + 1] - t[i]) * frac;
}


inline double start_of(float phase) { return static_cast<double>(wrap_phase(std::isfinite(phase) ? phase : 0.0f)); }

}  // namespace

// --- Sine ---
Sine::Sine(float start_phase) : UnitImpl(1, 1), phase_(start_of(start_phase)), start_phase_(phase_) {}
void Sine::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::StartPhase) start_phase_ = start_of(setting.a);
}
void Sine::tick_frame(const float* input, float* output) { output[0] = sine_step(phase_, input[0], sample_duration_); }
void Sine::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* f = input.channel(0);
  float* y = output.channel(0);
  // Phases first (serial), then the sines as one vectorisable loop.
  std::array<float, kMaxBlock> ph;
  double p = phase_;
  for (std::size_t i = 0; i < size; ++i) {
    ph[i] = static_cast<float>(p);
    p = wrap01(p + static_cast<double>(f[i]) * sample_duration_);
  }
  phase_ = p;
  for (std::size_t i = 0; i < size; ++i) y[i] = std::sin(6.2831855f * ph[i]);
}

bool Sine::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::finite();
  if (!input[0].fixed()) return false;
  rest_freq_ = input[0].value;
  return true;
}
void Sine::rest_skip(std::size_t frames) {
  double p = phase_;
  const double step = static_cast<double>(rest_freq_) * sample_duration_;
  for (std::size_t i = 0; i < frames; ++i) p = wrap01(p + step);
  phase_ = p;
}
namespace {

// wrap01(x) for x = p + step, p in [0, 1) and |step| < 1, so x in (-1, 2): the floor is -1, 0 or
// 1, subtracted as wrap01 subtracts it (a sum that rounds up to 1 is 0, as there).
inline double wrap_step(double x) {
  if (x >= 1.0) return x - 1.0;
  if (x < 0.0) {
    const double y = x + 1.0;
    return y < 1.0 ? y : 0.0;
  }
  return x;
}

}  // namespace

void Sine::rest_skip_all(std::span<Sine* const> sines, std::size_t frames) {
  // Each phase is a chain of dependent additions: four chains at once overlap their latencies,
  // and one test a step finds the rare one that leaves [0, 1).
  constexpr std::size_t kSide = 4;
  for (std::size_t first = 0; first < sines.size(); first += kSide) {
    const std::size_t lanes = std::min(kSide, sines.size() - first);
    // A lane of no one is padded with a phase that never moves.
    alignas(16) std::array<double, kSide> p{}, step{};
    for (std::size_t j = 0; j < lanes; ++j) {
      p[j] = sines[first + j]->phase_;
      step[j] = static_cast<double>(sines[first + j]->rest_freq_) * sines[first + j]->sample_duration_;
    }
#if defined(__SSE2__)
    // Two lanes a register; the packed sums are the scalar sums lane by lane.
    __m128d p01 = _mm_load_pd(p.data()), p23 = _mm_load_pd(p.data() + 2);
    const __m128d s01 = _mm_load_pd(step.data()), s23 = _mm_load_pd(step.data() + 2);
    const __m128d zero = _mm_setzero_pd(), one = _mm_set1_pd(1.0);
    for (std::size_t i = 0; i < frames; ++i) {
      p01 = _mm_add_pd(p01, s01);
      p23 = _mm_add_pd(p23, s23);
      const __m128d out = _mm_or_pd(_mm_or_pd(_mm_cmplt_pd(p01, zero), _mm_cmpge_pd(p01, one)),
                                    _mm_or_pd(_mm_cmplt_pd(p23, zero), _mm_cmpge_pd(p23, one)));
      if (_mm_movemask_pd(out) != 0) [[unlikely]] {
        _mm_store_pd(p.data(), p01);
        _mm_store_pd(p.data() + 2, p23);
        for (double& x : p) x = wrap_step(x);
        p01 = _mm_load_pd(p.data());
        p23 = _mm_load_pd(p.data() + 2);
      }
    }
    _mm_store_pd(p.data(), p01);
    _mm_store_pd(p.data() + 2, p23);
#else
    for (std::size_t i = 0; i < frames; ++i) {
      for (std::size_t j = 0; j < kSide; ++j) p[j] = wrap_step(p[j] + step[j]);
    }
#endif
    for (std::size_t j = 0; j < lanes; ++j) sines[first + j]->phase_ = p[j];
  }
}

void Sine::rest_clocks(RestClocks& clocks) {
  // Side by side only where wrap_step is wrap01: a phase in [0, 1) and a step under a cycle.
  const double step = static_cast<double>(rest_freq_) * sample_duration_;
  if (phase_ >= 0.0 && phase_ < 1.0 && std::fabs(step) < 1.0) {
    clocks.add_phase(*this);
  } else {
    clocks.add(*this);
  }
}

void RestClocks::skip(std::size_t frames) const {
  for (std::size_t i = 0; i < unit_count_; ++i) units_[i]->rest_skip(frames);
  Sine::rest_skip_all(phases_.first(phase_count_), frames);
}
void Sine::rest_process(std::size_t size, BufferRef input, BufferMut output, bool heard) {
  if (heard || input.channels() < 1) {
    process(size, input, output);
    return;
  }
  const float* f = input.channel(0);
  double p = phase_;
  for (std::size_t i = 0; i < std::min(size, kMaxBlock); ++i) p = wrap01(p + static_cast<double>(f[i]) * sample_duration_);
  phase_ = p;
}

// --- Ramp ---
namespace {
double phase_from_seed(std::uint64_t seed) {
  return static_cast<double>(hash_step(seed, 0x52414D50ull) >> 11) * (1.0 / 9007199254740992.0);
}
}  // namespace

Ramp::Ramp() : UnitImpl(1, 1), phase_(phase_from_seed(0)), start_phase_(phase_), seeded_(true) {}
Ramp::Ramp(float start_phase)
    : UnitImpl(1, 1), phase_(start_of(start_phase)), start_phase_(phase_), seeded_(false) {}
void Ramp::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::StartPhase) {
    start_phase_ = start_of(setting.a);
    seeded_ = false;
  }
}
std::uint64_t Ramp::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  if (!probe && seeded_) {
    start_phase_ = phase_from_seed(mixed);
    phase_ = start_phase_;
  }
  return mixed;
}
void Ramp::tick_frame(const float* input, float* output) {
  output[0] = static_cast<float>(phase_);
  phase_ = wrap01(phase_ + static_cast<double>(input[0]) * sample_duration_);
}

// --- Wavetable ---
std::string_view WavetableError::message() const {
  switch (kind) {
    case Kind::CycleTooShort: return "wavetable: a cycle needs at least 2 samples";
    case Kind::CycleTooLong: return "wavetable: the cycle is longer than 65536 samples";
    case Kind::NotFinite: return "wavetable: the cycle holds a value that is not a finite number";
    case Kind::OutOfMemory: return "wavetable: not enough memory to build the tables";
  }
  return "wavetable: unknown error";
}

const std::array<float, Wavetable::kTableCount + 1> Wavetable::kLowEdge = [] {
  std::array<float, kTableCount + 1> edges{};
  // Each edge is the smallest f32 fundamental that table_index puts into that table, so the
  // hinted lookup and the full computation always agree.
  for (std::size_t k = 1; k < kTableCount; ++k) {
    float f = static_cast<float>(kLowestHz * std::exp2(double(k) / double(kTablesPerOctave)));
    while (table_index(f) >= k) f = std::nextafter(f, 0.0f);
    while (table_index(f) < k) f = std::nextafter(f, INFINITY);
    edges[k] = f;
  }
  edges[0] = 0.0f;
  edges[kTableCount] = INFINITY;
  return edges;
}();

float Wavetable::peak() const {
  float m = 0.0f;
  for (float v : samples_) m = std::max(m, std::fabs(v));
  return m;
}

std::size_t Wavetable::table_index(double frequency_hz) {
  const double f = std::fabs(frequency_hz);
  if (!(f > kLowestHz)) return 0;
  const double k = std::floor(std::log2(f / kLowestHz) * double(kTablesPerOctave));
  if (!(k < double(kTableCount - 1))) return kTableCount - 1;
  return static_cast<std::size_t>(k);
}

std::shared_ptr<const Wavetable> Wavetable::from_partials(const std::function<std::complex<double>(std::size_t)>& c) {
  return from_partials(c, std::nullopt, nullptr);
}

std::shared_ptr<Wavetable> Wavetable::from_partials(const std::function<std::complex<double>(std::size_t)>& c,
                                                    std::optional<float> dc, float* peak) {
  std::shared_ptr<Wavetable> w(new Wavetable());
  w->samples_.assign(kTableCount * (kTableSize + 1), 0.0f);
  const fftwf_plan inverse = detail::fft_inverse_plan(kTableSize);
  auto spectrum = detail::fftw_complexes(kTableSize / 2 + 1);
  auto out = detail::fftw_reals(kTableSize);
  const std::size_t max_partial = kTableSize / 2 - 1;
  std::vector<std::complex<double>> coef(max_partial + 1);
  for (std::size_t h = 1; h <= max_partial; ++h) coef[h] = c(h);
  for (std::size_t k = 0; k < kTableCount; ++k) {
    const double top = kLowestHz * std::exp2(double(k + 1) / double(kTablesPerOctave));
    const std::size_t partials = std::min<std::size_t>(max_partial, static_cast<std::size_t>(kPartialLimitHz / top));
    w->partials_[k] = partials;
    float* t = w->samples_.data() + k * (kTableSize + 1);
    if (inverse && spectrum && out) {
      for (std::size_t h = 0; h <= kTableSize / 2; ++h) {
        // c2r sums X[h] e^(+i...) over both halves, so X[h] = c_h / 2 gives Re(c_h e^(i...)).
        const std::complex<double> x = (h >= 1 && h <= partials) ? coef[h] * 0.5 : 0.0;
        spectrum[h][0] = static_cast<float>(x.real());
        spectrum[h][1] = static_cast<float>(x.imag());
      }
      fftwf_execute_dft_c2r(inverse, spectrum.get(), out.get());
      std::copy_n(out.get(), kTableSize, t);
    } else {
      // Without FFTW plans the tables are summed directly (slow but correct).
      for (std::size_t n = 0; n < kTableSize; ++n) {
        double v = 0.0;
        for (std::size_t h = 1; h <= partials; ++h)
          v += (coef[h] * std::polar(1.0, 2.0 * std::numbers::pi * double(h * n) / double(kTableSize))).real();
        t[n] = static_cast<float>(v);
      }
    }
    t[kTableSize] = t[0];
    // The offset and the peak while the table is still in cache, rather than in passes over the
    // whole set afterwards (the same operations on every sample).
    if (dc) {
      for (std::size_t n = 0; n <= kTableSize; ++n) t[n] += *dc;
    }
    if (peak) {
      for (std::size_t n = 0; n <= kTableSize; ++n) *peak = std::max(*peak, std::fabs(t[n]));
    }
  }
  return w;
}

void Wavetable::make_plans(std::size_t cycle_size) {
  (void)detail::fft_inverse_plan(kTableSize);
  if (std::has_single_bit(cycle_size) && cycle_size <= kMaxCycle) (void)detail::fft_forward_plan(cycle_size);
}

std::expected<std::shared_ptr<const Wavetable>, WavetableError> Wavetable::from_cycle(std::span<const float> cycle,
                                                                                     Level level) {
  if (cycle.size() < 2) return std::unexpected(WavetableError{WavetableError::Kind::CycleTooShort});
  if (cycle.size() > kMaxCycle) return std::unexpected(WavetableError{WavetableError::Kind::CycleTooLong});
  for (float v : cycle)
    if (!std::isfinite(v)) return std::unexpected(WavetableError{WavetableError::Kind::NotFinite});
  // Partials of the cycle through FFTW's real transform.
  const std::size_t n = cycle.size();
  const std::vector<std::complex<double>> coef = detail::real_spectrum(cycle);
  if (coef.size() != n / 2 + 1) return std::unexpected(WavetableError{WavetableError::Kind::OutOfMemory});
  const double dc = coef[0].real() / double(n);
  // Partial h is 2 X[h] / n; the Nyquist bin of an even cycle is dropped (its phase is undefined).
  auto partial = [&](std::size_t h) -> std::complex<double> {
    if (h == 0 || 2 * h >= n) return 0.0;
    return coef[h] * (2.0 / double(n));
  };
  float peak = 0.0f;
  std::shared_ptr<Wavetable> w =
      from_partials(partial, dc != 0.0 ? std::optional<float>(static_cast<float>(dc)) : std::nullopt,
                    level == Level::PeakOne ? &peak : nullptr);
  if (level == Level::PeakOne) {
    // One factor for every table of the cycle, so the pitch never changes the level.
    if (peak > 1e-9f) {
      const float factor = 1.0f / peak;
      for (float& s : w->samples_) s *= factor;
    }
  }
  return w;
}

namespace {
std::complex<double> saw_partial(std::size_t h) { return {0.0, 2.0 / (std::numbers::pi * double(h))}; }
std::complex<double> square_partial(std::size_t h) {
  return h % 2 == 1 ? std::complex<double>(0.0, -4.0 / (std::numbers::pi * double(h))) : 0.0;
}
std::complex<double> triangle_partial(std::size_t h) {
  if (h % 2 == 0) return 0.0;
  const double sign = ((h - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
  return {0.0, -sign * 8.0 / (std::numbers::pi * std::numbers::pi * double(h * h))};
}
}  // namespace

// Saw: 2t - 1 = -(2 / pi) sum sin(2 pi h t) / h, so c_h = -i * (-(2 / (pi h))) = i 2 / (pi h).
std::shared_ptr<const Wavetable> saw_table() {
  static const std::shared_ptr<const Wavetable> t = Wavetable::from_partials(saw_partial);
  return t;
}
std::shared_ptr<const Wavetable> square_table() {
  static const std::shared_ptr<const Wavetable> t = Wavetable::from_partials(square_partial);
  return t;
}
std::shared_ptr<const Wavetable> triangle_table() {
  static const std::shared_ptr<const Wavetable> t = Wavetable::from_partials(triangle_partial);
  return t;
}

// --- TableOsc ---
float TableVoice::tick(const Wavetable& table, float frequency, double sample_duration) {
  const float y = table.read(index_for(frequency), phase);
  phase = wrap01(phase + static_cast<double>(frequency) * sample_duration);
  return y;
}

namespace {

// Linear reads of one table at phases all in [0, 1): independent of each other, so with AVX2 they
// run eight at a time through gathers. No FMA, so both builds give the same samples.
KIVEL_AVX2_CLONES void read_in_range(const float* __restrict data, const double* __restrict ph, std::size_t size,
                                     float* __restrict y) {
  for (std::size_t i = 0; i < size; ++i) {
    const double pos = ph[i] * double(Wavetable::kTableSize);
    const std::int32_t k = static_cast<std::int32_t>(pos);
    const float frac = static_cast<float>(pos - double(k));
    y[i] = data[k] + (data[k + 1] - data[k]) * frac;
  }
}

// Bitwise sameness of a block's frequencies (vectorises, and a NaN block falls to the general
// path through its increment).
bool is_steady(const float* f, std::size_t size) {
  std::uint32_t differ = 0;
  const std::uint32_t b0 = std::bit_cast<std::uint32_t>(f[0]);
  for (std::size_t i = 1; i < size; ++i) differ |= std::bit_cast<std::uint32_t>(f[i]) ^ b0;
  return differ == 0;
}

}  // namespace

void TableVoice::block(const Wavetable& t, const float* f, std::size_t size, double sample_duration, float* y) {
  // Steady frequency (the usual case): one table, one increment. Same arithmetic as tick.
  const float f0 = f[0];
  const double inc = static_cast<double>(f0) * sample_duration;
  if (is_steady(f, size) && inc > -1.0 && inc < 1.0) {
    const float* data = t.data(index_for(f0));
    double p = phase;
    if (inc >= 0.0) {
      // The phase recursion alone first, then the reads, which are independent of each other.
      std::array<double, kMaxBlock> ph;
      for (std::size_t i = 0; i < size; ++i) {
        ph[i] = p;
        p += inc;
        p = p >= 1.0 ? p - 1.0 : p;
      }
      const bool in_range = phase >= 0.0 && phase < 1.0;
      phase = p;
      if (in_range) {
        // Every phase is then in [0, 1) and every position in [0, kTableSize): the clamps
        // cannot act, and the reads vectorise.
        read_in_range(data, ph.data(), size, y);
      } else {
        for (std::size_t i = 0; i < size; ++i) y[i] = read_unbranched(data, ph[i]);
      }
      return;
    }
    std::array<float, kMaxBlock> out;
    for (std::size_t i = 0; i < size; ++i) {
      out[i] = Wavetable::read_at(data, p);
      p += inc;
      if (p < 0.0) {
        p += 1.0;
        if (p >= 1.0) p = 0.0;  // a tiny negative phase rounds to 1; wrap01 makes it 0
      }
    }
    phase = p;
    std::copy_n(out.begin(), size, y);
    return;
  }
  // Phases and table choices first (the serial part), then the table reads, which are
  // independent of each other and overlap in the CPU.
  std::array<double, kMaxBlock> ph;
  std::array<std::uint8_t, kMaxBlock> table;
  double p = phase;
  for (std::size_t i = 0; i < size; ++i) {
    table[i] = static_cast<std::uint8_t>(index_for(f[i]));
    ph[i] = p;
    p = wrap01(p + static_cast<double>(f[i]) * sample_duration);
  }
  phase = p;
  for (std::size_t i = 0; i < size; ++i) y[i] = t.read(table[i], ph[i]);
}

TableOsc::TableOsc(std::shared_ptr<const Wavetable> table, float start_phase)
    : UnitImpl(1, 1), table_(table ? std::move(table) : saw_table()), start_phase_(start_of(start_phase)) {
  voice_.phase = start_phase_;
}
void TableOsc::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::StartPhase) start_phase_ = start_of(setting.a);
}
void TableOsc::tick_frame(const float* input, float* output) {
  output[0] = voice_.tick(*table_, input[0], sample_duration_);
}
void TableOsc::process_block(std::size_t size, BufferRef input, BufferMut output) {
  voice_.block(*table_, input.channel(0), size, sample_duration_, output.channel(0));
}

// --- TableOscBank ---
namespace {

bool has_avx2() {
  // GCC's check also asks the system whether it saves the AVX registers.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

std::span<const SimdLevel> simd_levels() {
  static const std::array<SimdLevel, 2> all{SimdLevel::Sse2, SimdLevel::Avx2};
  static const std::size_t count = has_avx2() ? 2 : 1;
  return std::span<const SimdLevel>(all.data(), count);
}

TableOscBank::TableOscBank(std::shared_ptr<const Wavetable> table, std::span<const Voice> voices,
                           std::size_t channels, float gain)
    : UnitImpl(1, channels == 2 ? 2 : 1), table_(table ? std::move(table) : saw_table()),
      count_(std::min(voices.size(), kMaxVoices)), channels_(channels == 2 ? 2 : 1), gain_(gain),
      level_(simd_levels().back()) {
  static_assert(kPadded == detail::kBankMaxVoices && kPadded % detail::kBankLanes == 0 && kMaxBlock == detail::kBankBlock);
  for (std::size_t v = 0; v < count_; ++v) {
    voices_[v] = voices[v];
    voices_[v].start_phase = static_cast<float>(start_of(voices[v].start_phase));
    for (std::size_t c = 0; c < 2; ++c) gains_[c][v] = voices_[v].gain[c];
  }
  reset();
}

void TableOscBank::reset() {
  for (std::size_t v = 0; v < count_; ++v) state_[v].phase = static_cast<double>(voices_[v].start_phase);
}

bool TableOscBank::use_simd_level(SimdLevel level) {
  for (SimdLevel l : simd_levels())
    if (l == level) {
      level_ = level;
      return true;
    }
  return false;
}

void TableOscBank::tick_frame(const float* input, float* output) {
  std::array<float, 2> sum{};
  for (std::size_t v = 0; v < count_; ++v) {
    const float x = state_[v].tick(*table_, input[0] * voices_[v].ratio, sample_duration_);
    for (std::size_t c = 0; c < channels_; ++c) {
      const float term = x * voices_[v].gain[c];
      sum[c] = v == 0 ? term : sum[c] + term;
    }
  }
  for (std::size_t c = 0; c < channels_; ++c) output[c] = sum[c] * gain_;
}

// A steady block whose voices all step forward from phases in [0, 1) by less than a cycle runs
// side by side; false leaves everything untouched for the voice-by-voice path.
bool TableOscBank::run_lanes(std::size_t size, float frequency, BufferMut output) {
  if (count_ == 0) return false;
  for (std::size_t v = 0; v < count_; ++v) {
    const float f = frequency * voices_[v].ratio;
    const double inc = static_cast<double>(f) * sample_duration_;
    const double p = state_[v].phase;
    if (!(inc >= 0.0 && inc < 1.0 && p >= 0.0 && p < 1.0)) return false;
    increment_[v] = inc;
    phase_[v] = p;
  }
  for (std::size_t v = 0; v < count_; ++v) {
    const std::size_t index = state_[v].index_for(frequency * voices_[v].ratio);
    offset_[v] = static_cast<std::int32_t>(index * (Wavetable::kTableSize + 1));
  }
  detail::BankLanes lanes{};
  lanes.samples = table_->data(0);
  lanes.offset = offset_.data();
  lanes.phase = phase_.data();
  lanes.increment = increment_.data();
  lanes.gain[0] = gains_[0].data();
  lanes.gain[1] = gains_[1].data();
  lanes.rows = rows_.data();
  lanes.out[0] = output.channel(0);
  lanes.out[1] = channels_ == 2 ? output.channel(1) : nullptr;
  lanes.out_gain = gain_;
  lanes.voices = count_;
  lanes.padded = kPadded;
  lanes.channels = channels_;
  lanes.size = size;
  lanes.table_size = static_cast<std::uint32_t>(Wavetable::kTableSize);
  if (level_ == SimdLevel::Avx2) {
    detail::run_bank_lanes_avx2(lanes);
  } else {
    detail::run_bank_lanes_sse2(lanes);
  }
  for (std::size_t v = 0; v < count_; ++v) state_[v].phase = phase_[v];
  return true;
}

void TableOscBank::run_voices(std::size_t size, const float* frequency, BufferMut output) {
  std::array<float, kMaxBlock> f, x;
  for (std::size_t v = 0; v < count_; ++v) {
    const float ratio = voices_[v].ratio;
    for (std::size_t i = 0; i < size; ++i) f[i] = frequency[i] * ratio;
    state_[v].block(*table_, f.data(), size, sample_duration_, x.data());
    for (std::size_t c = 0; c < channels_; ++c) {
      float* y = output.channel(c);
      const float g = voices_[v].gain[c];
      if (v == 0) {
        for (std::size_t i = 0; i < size; ++i) y[i] = x[i] * g;
      } else {
        for (std::size_t i = 0; i < size; ++i) y[i] += x[i] * g;
      }
    }
  }
  for (std::size_t c = 0; c < channels_; ++c) {
    float* y = output.channel(c);
    if (count_ == 0) std::fill_n(y, size, 0.0f);
    for (std::size_t i = 0; i < size; ++i) y[i] *= gain_;
  }
}

void TableOscBank::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* f = input.channel(0);
  if (is_steady(f, size) && run_lanes(size, f[0], output)) return;
  run_voices(size, f, output);
}

// --- PulseOsc ---
PulseOsc::PulseOsc(float start_phase)
    : UnitImpl(2, 1), table_(saw_table()), phase_(start_of(start_phase)), start_phase_(phase_) {}
void PulseOsc::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::StartPhase) start_phase_ = start_of(setting.a);
}
void PulseOsc::tick_frame(const float* input, float* output) {
  const float f = input[0];
  if (f != last_frequency_) {
    last_frequency_ = f;
    index_ = Wavetable::table_index(f);
  }
  float w = input[1];
  w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : (w == w ? w : 0.5f));
  const double shifted = wrap01(phase_ + static_cast<double>(w));
  output[0] = table_->read(index_, phase_) - table_->read(index_, shifted);
  phase_ = wrap01(phase_ + static_cast<double>(f) * sample_duration_);
}

// --- Noise ---
std::uint64_t WhiteNoise::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  if (!probe) core_.set_hash(mixed);
  return mixed;
}
void WhiteNoise::tick_frame(const float*, float* output) { output[0] = core_.step(); }
void WhiteNoise::process_block(std::size_t size, BufferRef, BufferMut output) {
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = core_.step();
}

PinkNoise::PinkNoise() : UnitImpl(0, 1) { core_.set_hash(kHash); }
void PinkNoise::reset() {
  core_.restart();
  b_.fill(0.0f);
}
std::uint64_t PinkNoise::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  if (!probe) core_.set_hash(mixed);
  return mixed;
}
void PinkNoise::tick_frame(const float*, float* output) {
  // Within 0.05 dB of -3 dB/octave from 9 Hz up at 44.1 kHz.
  const float w = core_.step();
  b_[0] = 0.99886f * b_[0] + 0.0555179f * w;
  b_[1] = 0.99332f * b_[1] + 0.0750759f * w;
  b_[2] = 0.969f * b_[2] + 0.153852f * w;
  b_[3] = 0.8665f * b_[3] + 0.3104856f * w;
  b_[4] = 0.55f * b_[4] + 0.5329522f * w;
  b_[5] = -0.7616f * b_[5] - 0.016898f * w;
  // b6 still holds the previous sample's direct term here.
  output[0] = (b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + 0.5362f * w) * 0.11583042f;
  b_[6] = 0.115926f * w;
}

namespace {
// The 10 Hz pole of the brown noise filter, computed in f32 throughout.
float brown_coefficient(float rate) { return std::exp(-(2.0f * 3.14159265f * 10.0f) / rate); }
}  // namespace

BrownNoise::BrownNoise() : UnitImpl(0, 1), c_(brown_coefficient(44100.0f)) { core_.set_hash(kHash); }
void BrownNoise::reset() {
  core_.restart();
  y_ = 0.0f;
}
void BrownNoise::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
  c_ = brown_coefficient(sample_rate_);
}
std::uint64_t BrownNoise::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  if (!probe) core_.set_hash(mixed);
  return mixed;
}
void BrownNoise::tick_frame(const float*, float* output) {
  const float w = core_.step();
  y_ = c_ * y_ + (1.0f - c_) * w;
  output[0] = y_ * 13.7f;
}

// --- Lowpole ---
namespace {
float lowpole_coef(float cutoff_hz, double sample_rate) {
  return static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * double(cutoff_hz) / sample_rate));
}
}  // namespace

Lowpole::Lowpole(float cutoff_hz) : UnitImpl(1, 1), cutoff_(cutoff_hz), c_(lowpole_coef(cutoff_hz, 44100.0)) {}
void Lowpole::set_sample_rate(double sample_rate) {
  sample_rate_ = clamp_sample_rate(sample_rate);
  c_ = lowpole_coef(cutoff_, sample_rate_);
}
void Lowpole::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::Cutoff) {
    cutoff_ = setting.a;
    c_ = lowpole_coef(cutoff_, sample_rate_);
  }
}
void Lowpole::route(std::span<const Signal> input, std::span<Signal> output) const { output[0] = input[0].filtered(); }
std::optional<std::complex<double>> Lowpole::response(std::size_t output, double frequency_hz) const {
  if (output != 0) return std::nullopt;
  const std::complex<double> z_inv = std::polar(1.0, -2.0 * std::numbers::pi * frequency_hz / sample_rate_);
  return double(c_) / (1.0 - (1.0 - double(c_)) * z_inv);
}
namespace {
// The rest of a one-pole with coefficient c under a held signal x, from y: where one step leaves
// y, and whether it moves.
bool lowpole_settles(float c, float y, float x, float& after, bool& moves) {
  float out = 0.0f;
  return rest_settles(y, after, out, moves, [&](float& s) { return s += c * (x - s); });
}
}  // namespace

bool Lowpole::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_moves_ = false;
  if (!input[0].fixed() || !lowpole_settles(c_, y_, input[0].value, rest_y_, rest_moves_)) return false;
  output[0] = rest_output(input[0], true, rest_y_ == 0.0f, rest_y_);
  return true;
}
void Lowpole::rest_skip(std::size_t frames) {
  if (frames > 0) y_ = rest_y_;
}
void Lowpole::tick_frame(const float* input, float* output) {
  y_ += c_ * (input[0] - y_);
  output[0] = y_;
}
void Lowpole::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* out = output.channel(0);
  float y = y_;
  const float c = c_;
  for (std::size_t i = 0; i < size; ++i) {
    y += c * (x[i] - y);
    out[i] = y;
  }
  y_ = y;
}

void LowpoleInputs::set_sample_rate(double sample_rate) {
  sample_rate_ = clamp_sample_rate(sample_rate);
  cutoff_ = -1.0f;  // forces a recompute at the next sample
}
void LowpoleInputs::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}
void LowpoleInputs::tick_frame(const float* input, float* output) {
  if (input[1] != cutoff_) {
    cutoff_ = input[1];
    c_ = lowpole_coef(cutoff_, sample_rate_);
  }
  y_ += c_ * (input[0] - y_);
  output[0] = y_;
}
bool LowpoleInputs::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_moves_ = false;
  if (!input[0].fixed() || !input[1].fixed()) return false;
  const float cutoff = input[1].value;
  // The coefficient the next sample uses: the held cutoff's, recomputed or kept.
  const float c = cutoff != cutoff_ ? lowpole_coef(cutoff, sample_rate_) : c_;
  if (!lowpole_settles(c, y_, input[0].value, rest_[0], rest_moves_)) return false;
  rest_[1] = cutoff;
  rest_[2] = c;
  rest_moves_ = rest_moves_ || !same_state(std::array<float, 2>{cutoff, c}, std::array<float, 2>{cutoff_, c_});
  output[0] = rest_output(input[0], input[1].known(), rest_[0] == 0.0f, rest_[0]);
  return true;
}
void LowpoleInputs::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  y_ = rest_[0];
  cutoff_ = rest_[1];
  c_ = rest_[2];
}

}  // namespace kivel::audio_node
