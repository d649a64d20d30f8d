#pragma once
// Filters and dynamics: the trapezoidal state-variable filter in all its modes, the morphing SVF,
// the four-stage ladder lowpass, the DC blocker, the smoothing and attack/release followers, the
// look-ahead limiter and the hard clipper. The state-variable, ladder and DC-blocking filters keep
// the non-finite state rule of finite.hpp: a NaN sample costs one silent sample, not the render.

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <span>
#include <type_traits>
#include <utility>
#include <cstdint>
#include <vector>

#include "kivel/audio_node/finite.hpp"
#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

// ---------------------------------------------------------------------------------------------
// State-variable filter (trapezoidal, zero-delay feedback).
//
// Coefficients, from sample rate sr, cutoff, q and gain (a linear amplitude, 1 where unused):
//   g = tan(pi * cutoff / sr) (f32 uses pi = 3.1415927), k = 1 / q (bell: k = 1 / (q * A)),
//   A = sqrt(gain); low shelf divides g by sqrt(A), high shelf multiplies it by sqrt(A);
//   a1 = 1 / (1 + g * (g + k)), a2 = g * a1, a3 = g * a2.
// Output mix (m0, m1, m2) by mode:
//   lowpass (0, 0, 1)        highpass (1, -k, -1)    bandpass (0, 1, 0)     notch (1, -k, 0)
//   peak (1, -k, -2)         allpass (1, -2k, 0)     bell (1, k * (A^2 - 1), 0)
//   low shelf (1, k * (A - 1), A^2 - 1)              high shelf (A^2, k * (1 - A) * A, 1 - A^2)
// Per sample, input x, output y:
//   d = x - ic2; bp = a1 * ic1 + a2 * d; lp = ic2 + a2 * ic1 + a3 * d;
//   ic1 = 2 * bp - ic1; ic2 = 2 * lp - ic2; y = m0 * x + m1 * bp + m2 * lp.
// ---------------------------------------------------------------------------------------------

enum class SvfMode : std::uint8_t { Lowpass, Highpass, Bandpass, Notch, Peak, Allpass, Bell, LowShelf, HighShelf };

// True for the modes with a gain parameter (bell and the shelves).
bool svf_mode_has_gain(SvfMode mode);

template <class T>
struct SvfCoefs {
  T a1 = 0, a2 = 0, a3 = 0;
  T m0 = 0, m1 = 0, m2 = 0;
  T g = 0, k = 0;  // kept for the analytic response
};

// Pure coefficient computation; T is float or double.
template <class T>
SvfCoefs<T> svf_coefs(SvfMode mode, T sample_rate, T cutoff_hz, T q, T gain);

// Analytic response of the mix at `frequency_hz`: H = m0 + (m1 s + m2) / (s^2 + k s + 1),
// s = j tan(pi f / sr) / g (the bilinear image of the analog prototype).
template <class T>
std::complex<double> svf_response(const SvfCoefs<T>& c, double sample_rate, double frequency_hz);

// One SVF step; every form (and the fused effect loops outside this library) runs this arithmetic.
template <class T>
inline T svf_step_raw(const SvfCoefs<T>& c, T& ic1, T& ic2, T x) {
  const T d = x - ic2;
  const T bp = c.a1 * ic1 + c.a2 * d;
  const T lp = ic2 + c.a2 * ic1 + c.a3 * d;
  ic1 = T(2) * bp - ic1;
  ic2 = T(2) * lp - ic2;
  return c.m0 * x + c.m1 * bp + c.m2 * lp;
}

// The step of the filter forms whose output is the mix itself, under the non-finite state rule.
template <class T>
inline T svf_step(const SvfCoefs<T>& c, T& ic1, T& ic2, T x) {
  return mend_non_finite(svf_step_raw(c, ic1, ic2, x), ic1, ic2);
}

// Where a resting SVF's one step leaves it (the state, and the parameters an input form then
// holds), and whether that moves anything.
template <class T>
struct SvfRest {
  std::array<T, 2> state{};
  T cutoff = 0, q = 0, gain = 0, morph = 0;
  SvfCoefs<T> coefs;
  bool moves = false;
};

// Fixed-setting SVF: 1 input (audio), 1 output. Setting::cutoff, cutoff_q and cutoff_q_gain
// change the parameters; the sample rate recomputes the coefficients and keeps the state.
template <class T>
class Svf final : public UnitImpl<Svf<T>> {
 public:
  static constexpr std::uint64_t kId = sizeof(T) == 4 ? 0x4B49564C00000201 : 0x4B49564C00000202;
  Svf(SvfMode mode, float cutoff_hz, float q, float gain = 1.0f);
  std::uint64_t id() const override { return kId; }
  void reset() override { ic1_ = ic2_ = 0; }
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::optional<std::complex<double>> response(std::size_t output, double frequency_hz) const override;
  // At rest under a held input once one step leaves the state where the step before put it.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_.moves) clocks.add(*this);
  }
  const SvfCoefs<T>& coefs() const { return coefs_; }

  // Runs `filters` in series over one block of `size` samples (1..kMaxBlock), `input` feeding the
  // first and the last writing `output` (which may alias `input`). Gives the same samples and
  // leaves the same state as each filter's process in turn, but overlaps the filters' recursions
  // (filter j works on sample t - j while filter 0 works on sample t), so a chain runs several
  // times faster than one filter after another. Real-time safe.
  static void process_series(std::span<Svf* const> filters, std::size_t size, const float* input, float* output);
  // How many filters one pass of process_series overlaps (fewer on blocks under 2 * this).
  static constexpr std::size_t kSeriesWidth = 16;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  template <std::size_t K>
  static void process_skewed(Svf* const* filters, std::size_t size, const float* input, float* output);
  // Runs process_skewed<k> for k in 1..kSeriesWidth.
  template <std::size_t... I>
  static void dispatch_skewed(std::size_t k, Svf* const* filters, std::size_t size, const float* input, float* output,
                              std::index_sequence<I...>);
  void update() { coefs_ = svf_coefs<T>(mode_, sample_rate_, cutoff_, q_, gain_); }
  SvfMode mode_;
  T sample_rate_;
  T cutoff_;
  T q_;
  T gain_;
  SvfCoefs<T> coefs_;
  T ic1_ = 0;
  T ic2_ = 0;
  SvfRest<T> rest_;
};

// SVF with parameter inputs: inputs audio, cutoff (Hz), q, and gain (linear) for bell and the
// shelves (3 or 4 inputs), 1 output. When a parameter input differs from the value last used
// (or is NaN) the coefficients are recomputed before the sample is filtered; equal inputs cost a
// comparison. Starts at cutoff 440 Hz, q 1, gain 1 with the coefficients of 44100 Hz.
template <class T>
class SvfInputs final : public UnitImpl<SvfInputs<T>> {
 public:
  static constexpr std::uint64_t kId = sizeof(T) == 4 ? 0x4B49564C00000203 : 0x4B49564C00000204;
  explicit SvfInputs(SvfMode mode);
  std::uint64_t id() const override { return kId; }
  void reset() override { ic1_ = ic2_ = 0; }
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // As Svf's, with the coefficients its held parameters give; parameters that are not held leave
  // it running.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_.moves) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void update() { coefs_ = svf_coefs<T>(mode_, sample_rate_, cutoff_, q_, gain_); }
  bool has_gain() const { return svf_mode_has_gain(mode_); }
  SvfMode mode_;
  T sample_rate_;
  T cutoff_ = T(440);
  T q_ = T(1);
  T gain_ = T(1);
  SvfCoefs<T> coefs_;
  T ic1_ = 0;
  T ic2_ = 0;
  SvfRest<T> rest_;
};

extern template class Svf<float>;
extern template class Svf<double>;
extern template class SvfInputs<float>;
extern template class SvfInputs<double>;

// Morphing SVF: a peak-mode SVF whose output is y = 0.5 * (peak + morph * x), peak = x - k*bp - 2*lp.
// morph 1 passes the highs, -1 the lows inverted, 0 gives half the peak output. Morph never
// recomputes coefficients.
// Fixed form: 1 input (audio), 1 output; Setting::morph and cutoff_q change it.
class MorphSvf final : public UnitImpl<MorphSvf> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000205;
  MorphSvf(float cutoff_hz, float q, float morph);
  std::uint64_t id() const override { return kId; }
  void reset() override { ic1_ = ic2_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // At rest under a held input once one step leaves the state where the step before put it.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_.moves) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  float sample_rate_ = 44100.0f;
  float cutoff_;
  float q_;
  float morph_;
  SvfCoefs<float> coefs_;
  float ic1_ = 0.0f;
  float ic2_ = 0.0f;
  SvfRest<float> rest_;
};

// Morphing SVF with inputs: audio, cutoff (Hz), q, morph; 1 output. Morph is taken every sample;
// cutoff and q recompute as in SvfInputs. Starts at 440 Hz, q 1, morph 0.
class MorphSvfInputs final : public UnitImpl<MorphSvfInputs> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000206;
  MorphSvfInputs();
  std::uint64_t id() const override { return kId; }
  void reset() override { ic1_ = ic2_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // As MorphSvf's, with its held parameters; parameters that are not held leave it running.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_.moves) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  float sample_rate_ = 44100.0f;
  float cutoff_ = 440.0f;
  float q_ = 1.0f;
  float morph_ = 0.0f;
  SvfCoefs<float> coefs_;
  float ic1_ = 0.0f;
  float ic2_ = 0.0f;
  SvfRest<float> rest_;
};

// ---------------------------------------------------------------------------------------------
// Ladder lowpass (four stages). Coefficients from cutoff fc, resonance q, sample rate sr (f32):
//   c = 2 fc / sr; p = c (1.8 - 0.8 c); k = 2 sin(c pi / 2) - 1; t = (1 - p) * 1.386249;
//   rez = q (t^2 + 12 + 6t) / (t^2 + 12 - 6t).
// Per sample: x' = x - rez s3; s0 = (x' + px) p - k s0; s1 = (s0 + ps0) p - k s1;
//   s2 = (s1 + ps1) p - k s2; s3 = tanh((s2 + ps2) p - k s3); px = x'; ps0 = s0; ps1 = s1;
//   ps2 = s2; output s3.
// ---------------------------------------------------------------------------------------------
// The coefficients and the step are written once for both precisions: the fixed ladder runs in
// f32, the control-rate ladder of the leaf factory in f64.
template <class T>
struct LadderCoefsOf {
  T p = 0;
  T k = 0;
  T rez = 0;
};
using LadderCoefs = LadderCoefsOf<float>;

template <class T>
LadderCoefsOf<T> ladder_coefs_of(T cutoff_hz, T q, T sample_rate) {
  LadderCoefsOf<T> l;
  const T c = T(2) * cutoff_hz / sample_rate;
  l.p = c * (T(1.8) - T(0.8) * c);
  l.k = T(2) * std::sin(c * std::numbers::pi_v<T> / T(2)) - T(1);
  const T t = (T(1) - l.p) * T(1.386249);
  l.rez = q * (t * t + T(12) + T(6) * t) / (t * t + T(12) - T(6) * t);
  return l;
}
inline LadderCoefs ladder_coefs(float cutoff_hz, float q, float sample_rate) {
  return ladder_coefs_of<float>(cutoff_hz, q, sample_rate);
}

template <class T>
struct LadderStateOf {
  T s0 = 0, s1 = 0, s2 = 0, s3 = 0, px = 0, ps0 = 0, ps1 = 0, ps2 = 0;
};

// Every stage and its memory at zero, of either sign: a resting ladder that is silence.
template <class T>
bool ladder_state_zero(const LadderStateOf<T>& s) {
  return s.s0 == T(0) && s.s1 == T(0) && s.s2 == T(0) && s.s3 == T(0) && s.px == T(0) && s.ps0 == T(0) &&
         s.ps1 == T(0) && s.ps2 == T(0);
}

// tanh without libm: x P(x^2) / Q(x^2), P and Q of degree 3, fitted (weighted least squares,
// iterated) to tanh on [0, 7.2]; beyond that the value is +-1 from the clamp. Largest error about
// 1.2e-6 (the fit and the clamp's tail alike), under -110 dB; a NaN stays NaN. P's coefficients
// from t^0 up; Q's from t^1 up (its t^0 is 1).
inline constexpr double kTanhP[4] = {0.99999622895738225, 0.12283157806183156, 0.002259358689037954,
                                     3.8431348189519124e-6};
inline constexpr double kTanhQ[3] = {0.45615019178167374, 0.02099168152801191, 0.00014039265232032884};
inline constexpr double kTanhClamp = 7.2;

// The rational in f32, branch-free and short: the f32 ladder's recursion waits on it every sample.
inline float tanh_f32(float x) {
  constexpr float kClamp = float(kTanhClamp);
  x = x > kClamp ? kClamp : (x < -kClamp ? -kClamp : x);
  const float t = x * x;
  // x P(t) = p0 x + (x t) (p1 + p2 t + p3 t^2): the two halves run side by side.
  const float h = (float(kTanhP[3]) * t + float(kTanhP[2])) * t + float(kTanhP[1]);
  const float xp = (x * t) * h + float(kTanhP[0]) * x;
  const float q = ((float(kTanhQ[2]) * t + float(kTanhQ[1])) * t + float(kTanhQ[0])) * t + 1.0f;
  return xp / q;
}

// The same rational in f64, its sums grouped so that the powers of t run side by side: the f64
// ladder's recursion waits on this and nothing else. It differs from tanh_f32 by f32 rounding.
inline double tanh_f64(double x) {
  x = x > kTanhClamp ? kTanhClamp : (x < -kTanhClamp ? -kTanhClamp : x);
  const double t = x * x;
  const double xt = x * t;
  // x P(t) = (p0 x + p1 xt) + (xt t) (p2 + p3 t); Q(t) = (1 + q1 t) + t^2 (q2 + q3 t).
  const double xp = (kTanhP[0] * x + kTanhP[1] * xt) + (xt * t) * (kTanhP[2] + kTanhP[3] * t);
  const double q = (1.0 + kTanhQ[0] * t) + (t * t) * (kTanhQ[1] + kTanhQ[2] * t);
  return xp / q;
}

// The last stage's saturation: the rational in the ladder's own precision (f32 for the float
// ladder, f64 otherwise), at a fraction of libm tanh's cost. In f64 nothing is rounded to f32
// inside the loop, which matters at low cutoffs and full resonance, where the recursion carries
// an f32 rounding for thousands of samples.
template <class T>
inline T ladder_tanh(T x) {
  if constexpr (std::is_same_v<T, float>) {
    return tanh_f32(x);
  } else {
    return static_cast<T>(tanh_f64(static_cast<double>(x)));
  }
}

template <class T>
inline T ladder_step(const LadderCoefsOf<T>& c, LadderStateOf<T>& st, T x) {
  const T xi = x - c.rez * st.s3;
  st.s0 = (xi + st.px) * c.p - c.k * st.s0;
  st.s1 = (st.s0 + st.ps0) * c.p - c.k * st.s1;
  st.s2 = (st.s1 + st.ps1) * c.p - c.k * st.s2;
  st.s3 = ladder_tanh((st.s2 + st.ps2) * c.p - c.k * st.s3);
  st.px = xi;
  st.ps0 = st.s0;
  st.ps1 = st.s1;
  st.ps2 = st.s2;
  return mend_non_finite(st.s3, st.s0, st.s1, st.s2, st.s3, st.px, st.ps0, st.ps1, st.ps2);
}

// The same step with its sums regrouped for fixed coefficients: each stage is split into the
// part that the last s3 does not reach (a0..a2, u's rest), worked out from the older state, and
// the last s3 times a fixed weight. The sample-to-sample recursion then waits only on
// s3 -> u -> tanh rather than on all four stages in turn, while the stages' own updates run
// beside the tanh. The same filter; the regrouping moves the sums by rounding alone.
template <class T>
struct LadderSplitCoefsOf {
  T p = 0, k = 0, rez = 0;
  T p_rez = 0, p2_rez = 0, p3_rez = 0;  // p^j rez: each stage's share of the last s3
  T loop = 0;                           // k + p^4 rez: the last s3's whole weight in u
};

template <class T>
LadderSplitCoefsOf<T> ladder_split_coefs(const LadderCoefsOf<T>& l) {
  LadderSplitCoefsOf<T> c;
  c.p = l.p;
  c.k = l.k;
  c.rez = l.rez;
  c.p_rez = l.p * l.rez;
  c.p2_rez = l.p * c.p_rez;
  c.p3_rez = l.p * c.p2_rez;
  c.loop = l.k + l.p * c.p3_rez;
  return c;
}

template <class T>
inline T ladder_split_step(const LadderSplitCoefsOf<T>& c, LadderStateOf<T>& st, T x) {
  const T s3 = st.s3;
  const T a0 = (x + st.px) * c.p - c.k * st.s0;
  const T a1 = (a0 + st.ps0) * c.p - c.k * st.s1;
  const T a2 = (a1 + st.ps1) * c.p - c.k * st.s2;
  const T u = (a2 + st.ps2) * c.p - c.loop * s3;
  st.px = x - c.rez * s3;
  st.s0 = a0 - c.p_rez * s3;
  st.s1 = a1 - c.p2_rez * s3;
  st.s2 = a2 - c.p3_rez * s3;
  st.s3 = ladder_tanh(u);
  st.ps0 = st.s0;
  st.ps1 = st.s1;
  st.ps2 = st.s2;
  return mend_non_finite(st.s3, st.s0, st.s1, st.s2, st.s3, st.px, st.ps0, st.ps1, st.ps2);
}

// Where a resting ladder's one step leaves it (the state, and the parameters an input form then
// holds), and whether that moves anything.
struct LadderRest {
  LadderStateOf<float> state;
  float cutoff = 0.0f, q = 0.0f;
  LadderSplitCoefsOf<float> coefs;
  bool moves = false;
};

// Fixed ladder: 1 input (audio), 1 output. Setting::cutoff_q changes it.
class Ladder final : public UnitImpl<Ladder> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000207;
  Ladder(float cutoff_hz, float q);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // At rest under a held input once one step leaves the state where the step before put it.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_.moves) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float q_;
  float cutoff_;
  float sample_rate_ = 44100.0f;
  LadderSplitCoefsOf<float> coefs_;
  LadderStateOf<float> state_;
  LadderRest rest_;
};

// Ladder with inputs: audio, cutoff (Hz), q; 1 output; recomputes when a parameter changes.
// Starts at 1000 Hz, q 0.5.
class LadderInputs final : public UnitImpl<LadderInputs> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000208;
  LadderInputs();
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // As Ladder's, with its held parameters; parameters that are not held leave it running.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_.moves) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  float q_ = 0.5f;
  float cutoff_ = 1000.0f;
  float sample_rate_ = 44100.0f;
  LadderSplitCoefsOf<float> coefs_;
  LadderStateOf<float> state_;
  LadderRest rest_;
};

// DC blocker, fixed: 1 input, 1 output: y = x - x1 + c * y1, c = 1 - 2 pi cutoff / sr.
class DcBlock final : public UnitImpl<DcBlock> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000209;
  explicit DcBlock(float cutoff_hz = 10.0f);
  std::uint64_t id() const override { return kId; }
  void reset() override { x1_ = y1_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // At rest under a held input once one step leaves the state where the step before put it.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_moves_) clocks.add(*this);
  }
  float coefficient() const { return c_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float x1_ = 0.0f;
  float y1_ = 0.0f;
  float cutoff_;
  float c_;
  float sample_rate_ = 44100.0f;
  std::array<float, 2> rest_{};
  bool rest_moves_ = false;
};

// DC blocker with a cutoff input: audio, cutoff (Hz); 1 output. The cutoff is clamped to
// [1, max(0.45 sr, 1)] (NaN counts as 1) and c = exp(-2 pi cutoff / sr) is computed every sample.
class DcBlockInputs final : public UnitImpl<DcBlockInputs> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000020A;
  DcBlockInputs() : UnitImpl(2, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { x1_ = y1_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // As DcBlock's, with the pole its held cutoff gives. A cutoff that is not held leaves it
  // running but at silence: +0 through a state of zeros stays +0 whatever pole in (0, 1) it uses.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(RestClocks& clocks) override {
    if (rest_moves_) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  float pole(float cutoff) const;
  float sample_rate_ = 44100.0f;
  float x1_ = 0.0f;
  float y1_ = 0.0f;
  std::array<float, 2> rest_{};
  bool rest_moves_ = false;
};

// ---------------------------------------------------------------------------------------------
// Followers.
// ---------------------------------------------------------------------------------------------

// The half-way coefficient of the three-stage follower for a response time of n samples:
//   c = 1 - min(1.13228543863477 / (1 + exp(0.861624594696583 - ln(max(n, 1)))) - 0.1322853859, 0.9999999)
// With it the step response of three stages reaches one half after about n samples.
double follow_coefficient(double samples);

// Smoothing follower (three one-pole stages, all f64): 1 input, 1 output.
// Per sample with k the coefficient in use: s1 = s1 (1 - k) + x k, s2 = s2 (1 - k) + s1 k,
// s3 = s3 (1 - k) + s2 k; output s3. k is 1 for the first sample after construction or reset, so
// the output starts at the first input; then k = follow_coefficient(response_s * sr). An input
// that is not finite is skipped: the output holds.
class Follow final : public UnitImpl<Follow> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000020B;
  explicit Follow(double response_s);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // One step on a f64 value (for units that embed the smoother).
  double step(double x);
  // At rest with a held input once a step leaves its stages where the step before put them
  // (settled on the input, or zeros of either sign that one sample of +0 turns to +0): the skip
  // takes that one step.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t frames) override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  struct Stages {
    double s1, s2, s3, k;
  };
  // step's arithmetic on a copy.
  Stages stepped(Stages s, double x) const;
  double s1_ = 0.0, s2_ = 0.0, s3_ = 0.0;
  double c_;
  double k_ = 1.0;
  double response_s_;
  double sample_rate_ = 44100.0;
  Stages rest_{};  // where the last rest_plan that let it rest found one step leaves it
};

// Attack/release follower (three stages, f32): 1 input, 1 output. Each stage moves towards its
// input (x for the first, the previous stage for the others) by
//   stage = stage + max(input - stage, 0) * ca - max(stage - input, 0) * cr,
// output the third stage; ca, cr are follow_coefficient of attack_s * sr and release_s * sr, and
// both are 1 for the first sample after construction or reset. An input that is not finite is
// skipped: the output holds.
class AFollow final : public UnitImpl<AFollow> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000020C;
  AFollow(float attack_s, float release_s);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void update();
  float s1_ = 0.0f, s2_ = 0.0f, s3_ = 0.0f;
  float ca_ = 1.0f, cr_ = 1.0f;
  float ka_ = 1.0f, kr_ = 1.0f;
  float attack_s_;
  float release_s_;
  double sample_rate_ = 44100.0;
};

// ---------------------------------------------------------------------------------------------
// Look-ahead peak limiter to +-1: n inputs, n outputs (channels linked).
// The look-ahead L = max(1, round(attack_s * sr)) samples (at most 1 s). Per sample the needed
// gain t = min(1, 1 / peak over the channels) is held at its minimum over the last L samples,
// released towards 1 with a one-pole of release_s, and averaged over L samples, so that the gain
// has ramped fully down when a peak leaves the delay of L - 1 samples. The output is the delayed
// input times that gain, clamped to [-1, 1]. Latency L - 1 samples.
// ---------------------------------------------------------------------------------------------
class Limiter final : public UnitImpl<Limiter> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000020D;
  Limiter(std::size_t channels, double attack_s, double release_s);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void allocate() override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::size_t lookahead() const { return lookahead_; }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  void configure();
  double attack_s_;
  double release_s_;
  double sample_rate_ = 44100.0;
  std::size_t lookahead_ = 1;
  float release_coef_ = 0.0f;
  // Audio delay: lookahead_ frames of all channels.
  std::vector<float> delay_;
  std::size_t delay_pos_ = 0;
  // Sliding minimum of the needed gain: a monotonic queue in a ring of lookahead_ entries.
  std::vector<float> min_value_;
  std::vector<std::size_t> min_time_;
  std::size_t min_head_ = 0;
  std::size_t min_count_ = 0;
  std::size_t time_ = 0;
  float envelope_ = 1.0f;
  // Moving average of the released gain.
  std::vector<float> avg_ring_;
  std::size_t avg_pos_ = 0;
  double avg_sum_ = 0.0;
};

// Hard clipper: 1 input, 1 output: y = clamp(x, lo, hi) (default +-1); NaN passes through.
class Clip final : public UnitImpl<Clip> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C0000020E;
  explicit Clip(float lo = -1.0f, float hi = 1.0f) : UnitImpl(1, 1), lo_(lo), hi_(hi) {}
  std::uint64_t id() const override { return kId; }
  void route(std::span<const Signal> input, std::span<Signal> output) const override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float lo_;
  float hi_;
};

}  // namespace kivel::audio_node
