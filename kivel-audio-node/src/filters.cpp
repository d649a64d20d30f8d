/*
 * Runs recursive filters (state variable, morphing, ladder, DC blocking), envelope followers, a
 * look-ahead limiter and a clipper, by the sample or by the block. Coefficients come from the
 * parameters and the sample rate; the sample steps read them and carry the stored state forward.
 * Where a unit has rest_plan and rest_skip, the first works out the settled state under held
 * inputs without touching the live state, and the second installs it. A skip is therefore
 * meaningful only after a plan that returned true, with no sample or setting in between.
 */
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/finite.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <numbers>
#include <type_traits>
#include <tuple>
#include <utility>

namespace kivel::audio_node {

namespace {

template <class T>
constexpr T kPi = sizeof(T) == 4 ? T(3.1415927f) : T(std::numbers::pi);

// NaN fails both comparisons and comes back unchanged. With the limits -1 and 1, 1.5 gives 1 and
// -3 gives -1.
inline float clamp_nan_pass(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace

// SvfInputs sizes itself by this: four inputs for these three modes, three for the others. The
// same three are the ones whose mix in svf_coefs uses the gain, so a new mode with a gain has to
// be added in both places.
bool svf_mode_has_gain(SvfMode mode) {
  return mode == SvfMode::Bell || mode == SvfMode::LowShelf || mode == SvfMode::HighShelf;
}

// Prepares the trapezoidal filter step: g is the prewarped cutoff, k the damping, a1 to a3 the
// factors that solve the step without a delay-free loop, and m0 to m2 the amounts of input, band
// signal and low signal that make up the mode's output.
template <class T>
SvfCoefs<T> svf_coefs(SvfMode mode, T sample_rate, T cutoff_hz, T q, T gain) {
  SvfCoefs<T> c;
  // The cutoff held in (0, 0.49 rate]: past Nyquist or below 0 the tangent turns the filter
  // unstable. NaN passes (the state rule mends it).
  const T top = T(0.49) * sample_rate;
  // Taking the smaller keeps bottom at or under top whatever the rate. At 44100 Hz the cutoff is
  // held between 0.001 and 21609 Hz, so 30000 becomes 21609.
  const T bottom = std::min(T(0.001), top);
  if (cutoff_hz > top) cutoff_hz = top;
  if (cutoff_hz < bottom) cutoff_hz = bottom;
  T g = std::tan(kPi<T> * cutoff_hz / sample_rate);
  // a * a is the gain again. For a gain of 4, a is 2 and Bell gets m1 = 3k; at its centre the band
  // path then adds 3 to the direct 1, which makes the full 4.
  const T a = std::sqrt(gain);
  T k = T(1) / q;
  if (mode == SvfMode::Bell) k = T(1) / (q * a);
  // The shift by the square root of a, here and for HighShelf, puts the middle of the slope at
  // cutoff_hz: the response there is a, half the shelf's gain in decibels.
  if (mode == SvfMode::LowShelf) g = g / std::sqrt(a);
  if (mode == SvfMode::HighShelf) g = g * std::sqrt(a);
  c.a1 = T(1) / (T(1) + g * (g + k));
  c.a2 = g * c.a1;
  c.a3 = g * c.a2;
  c.g = g;
  c.k = k;
  // A mix can be checked at both ends of the band: at 0 Hz the band signal is 0 and the low signal
  // equals the input, and towards Nyquist only m0 is left. Highpass gives 1 - 1 = 0 and 1, Peak -1
  // and 1, LowShelf a * a and 1, HighShelf 1 and a * a.
  switch (mode) {
    case SvfMode::Lowpass: c.m0 = 0; c.m1 = 0; c.m2 = 1; break;
    case SvfMode::Highpass: c.m0 = 1; c.m1 = -k; c.m2 = -1; break;
    case SvfMode::Bandpass: c.m0 = 0; c.m1 = 1; c.m2 = 0; break;
    case SvfMode::Notch: c.m0 = 1; c.m1 = -k; c.m2 = 0; break;
    case SvfMode::Peak: c.m0 = 1; c.m1 = -k; c.m2 = -2; break;
    case SvfMode::Allpass: c.m0 = 1; c.m1 = -2 * k; c.m2 = 0; break;
    case SvfMode::Bell: c.m0 = 1; c.m1 = k * (a * a - 1); c.m2 = 0; break;
    case SvfMode::LowShelf: c.m0 = 1; c.m1 = k * (a - 1); c.m2 = a * a - 1; break;
    case SvfMode::HighShelf: c.m0 = a * a; c.m1 = k * (1 - a) * a; c.m2 = 1 - a * a; break;
  }
  return c;
}

// Evaluates the analog form of the filter at the warped frequency, which is what the trapezoidal
// step realises, so no signal has to be run. Dividing by c.g puts s = j at the corner, shelf shift
// included. A Lowpass at its cutoff has den = j * k, so its magnitude is 1 / k, that is q.
template <class T>
std::complex<double> svf_response(const SvfCoefs<T>& c, double sample_rate, double frequency_hz) {
  const std::complex<double> s(0.0, std::tan(std::numbers::pi * frequency_hz / sample_rate) / double(c.g));
  const std::complex<double> den = s * s + double(c.k) * s + 1.0;
  return double(c.m0) + (double(c.m1) * s + double(c.m2)) / den;
}

// The templates are defined in a source file, so other sources can link only to the types
// instantiated here.
template SvfCoefs<float> svf_coefs<float>(SvfMode, float, float, float, float);
template SvfCoefs<double> svf_coefs<double>(SvfMode, double, double, double, double);
template std::complex<double> svf_response<float>(const SvfCoefs<float>&, double, double);
template std::complex<double> svf_response<double>(const SvfCoefs<double>&, double, double);

// --- Svf ---
template <class T>
Svf<T>::Svf(SvfMode mode, float cutoff_hz, float q, float gain)
    : UnitImpl<Svf<T>>(1, 1), mode_(mode), sample_rate_(T(44100)), cutoff_(cutoff_hz), q_(q), gain_(gain) {
  // The rate is 44100 Hz until set_sample_rate is called, and the coefficients start out for that
  // rate.
  update();
}

template <class T>
void Svf<T>::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<T>(clamp_sample_rate(sample_rate));
  update();
}

template <class T>
void Svf<T>::set(const Setting& setting) {
  switch (setting.kind) {
    case Setting::Kind::Cutoff: cutoff_ = setting.a; break;
    case Setting::Kind::CutoffQ: cutoff_ = setting.a; q_ = setting.b; break;
    case Setting::Kind::CutoffQGain: cutoff_ = setting.a; q_ = setting.b; gain_ = setting.c; break;
    // Another kind of setting changes nothing and skips the update. The cases above replace only
    // the values they carry: Cutoff keeps the q and gain in force.
    default: return;
  }
  update();
}

template <class T>
void Svf<T>::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}

template <class T>
std::optional<std::complex<double>> Svf<T>::response(std::size_t output, double frequency_hz) const {
  // The unit has one output, so a higher index has no response. The answer follows the
  // coefficients in force now, not those of construction.
  if (output != 0) return std::nullopt;
  return svf_response(coefs_, double(sample_rate_), frequency_hz);
}

namespace {

// The rest of an SVF form whose step is `step(state, x)` under a held signal x, from the state
// (ic1, ic2): rest.state, rest.moves and y as rest_settles gives them.
template <class T, class Step>
bool svf_settles(T ic1, T ic2, float x, SvfRest<T>& rest, float& y, Step&& step) {
  // The trial runs on an array copy, so the caller's ic1 and ic2 stay as they are whether or not
  // the filter settles.
  return rest_settles(std::array<T, 2>{ic1, ic2}, rest.state, y, rest.moves,
                      [&](std::array<T, 2>& s) { return step(s, static_cast<T>(x)); });
}

template <class T>
bool zero_state(const std::array<T, 2>& s) {
  return s[0] == T(0) && s[1] == T(0);
}

// The morphing filter's output: half the peak mix plus morph times the input, under the state rule.
inline float morph_step(const SvfCoefs<float>& c, float& ic1, float& ic2, float morph, float x) {
  // The raw step leaves the state rule out; it is applied once to the finished mix, so it covers a
  // non-finite morph as well. The peak signal is -1 times the input at 0 Hz and +1 times it near
  // Nyquist: morph 1 therefore gives 0 and 1 (a highpass), morph -1 gives -1 and 0 (an inverted
  // lowpass).
  const float peak = svf_step_raw(c, ic1, ic2, x);
  return mend_non_finite(0.5f * (peak + morph * x), ic1, ic2);
}

// Whether every control input of a rest plan is held, and whether all of them are held whatever
// the controls do.
struct Controls {
  bool fixed = true;
  bool known = true;
};
// Callers pass 1 as `first` to leave out the audio input, which they test on its own. With no
// inputs from `first` on, both flags stay true.
Controls controls_of(std::span<const Held> input, std::size_t first) {
  Controls c;
  for (std::size_t i = first; i < input.size(); ++i) {
    c.fixed = c.fixed && input[i].fixed();
    c.known = c.known && input[i].known();
  }
  return c;
}

}  // namespace

// Plans only: the live state is read, and the settled state goes to rest_ for rest_skip. The
// output is set to "any" first, so the early return leaves a claim that holds for every signal.
template <class T>
bool Svf<T>::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_.moves = false;
  float y = 0.0f;
  // The same step and coefficients as tick_frame, so y is the sample the unit itself would have
  // written.
  const auto step = [&](std::array<T, 2>& s, T x) { return static_cast<float>(svf_step(coefs_, s[0], s[1], x)); };
  if (!input[0].fixed() || !svf_settles(ic1_, ic2_, input[0].value, rest_, y, step)) return false;
  output[0] = rest_output(input[0], true, zero_state(rest_.state), y);
  return true;
}

// The settled state does not depend on how many frames are skipped, so the count matters only when
// it is 0: then no step has happened and the live state must stay.
template <class T>
void Svf<T>::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  ic1_ = rest_.state[0];
  ic2_ = rest_.state[1];
}

template <class T>
void Svf<T>::tick_frame(const float* input, float* output) {
  output[0] = static_cast<float>(svf_step(coefs_, ic1_, ic2_, static_cast<T>(input[0])));
}

// Same result as tick_frame for each sample. The state lives in locals during the loop, so writes
// to y cannot force it to be reloaded, and it must be stored back at the end. x[i] is read before
// y[i] is written, so the two channels may be the same.
template <class T>
void Svf<T>::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  const SvfCoefs<T> c = coefs_;
  T ic1 = ic1_;
  T ic2 = ic2_;
  for (std::size_t i = 0; i < size; ++i) y[i] = static_cast<float>(svf_step(c, ic1, ic2, static_cast<T>(x[i])));
  ic1_ = ic1;
  ic2_ = ic2;
}

// Runs K filters in series in one pass, with the state rule left out; process_series checks for
// that and repairs it. The filters must be distinct, because each lane loads its own copy of a
// state and writes it back at the end.
template <class T>
template <std::size_t K>
void Svf<T>::process_skewed(Svf* const* filters, std::size_t size, const float* input, float* output) {
  // Filter j sits in lane j % 4 of vector j / 4. At step t it filters sample t - j, its input being
  // filter j - 1's output of the step before, so the K recursions advance together. The first and
  // last K - 1 steps have lanes outside the block; those lanes keep their state.
  constexpr std::size_t kWidth = 4;
  // Rounded up: K = 5 takes two vectors, the second with one filter and three spare lanes. Spare
  // lanes keep zero coefficients and nothing reads their results.
  constexpr std::size_t kVectors = (K + kWidth - 1) / kWidth;
  static_assert(K >= 1 && K <= kSeriesWidth);
  using V [[gnu::vector_size(kWidth * sizeof(T))]] = T;
  using Int = std::conditional_t<sizeof(T) == 4, std::int32_t, std::int64_t>;
  using Mask [[gnu::vector_size(kWidth * sizeof(T))]] = Int;
  using Floats [[gnu::vector_size(kWidth * sizeof(float))]] = float;
  // Plain arrays: g++ cannot subscript a vector lane through std::array's operator[].
  using Vs = V[kVectors];
  // y starts at zero and carries each filter's last output to its neighbour in the next step.
  Vs a1{}, a2{}, a3{}, m0{}, m1{}, m2{}, s1{}, s2{}, y{};
  for (std::size_t j = 0; j < K; ++j) {
    const SvfCoefs<T>& c = filters[j]->coefs_;
    const std::size_t v = j / kWidth, l = j % kWidth;
    a1[v][l] = c.a1;
    a2[v][l] = c.a2;
    a3[v][l] = c.a3;
    m0[v][l] = c.m0;
    m1[v][l] = c.m1;
    m2[v][l] = c.m2;
    s1[v][l] = filters[j]->ic1_;
    s2[v][l] = filters[j]->ic2_;
  }
  // Lane 0 of each vector takes the last lane of the vector before (or the block's sample).
  // __builtin_shufflevector (constant lanes, written for a width of 4) is understood by both g++
  // and clang.
  static_assert(kWidth == 4);
  const V two{T(2), T(2), T(2), T(2)};
  auto step = [&](T x0, Vs& n1, Vs& n2) {
    Vs x;
    // Index 4 selects x0 and 0, 1, 2 the first three old outputs, so lane 0 gets the new sample
    // and lane j the output of lane j - 1.
    x[0] = __builtin_shufflevector(y[0], V{x0}, 4, 0, 1, 2);
    // Index 7 is the last lane of the vector before. The inputs are built in a loop of their own
    // because the next loop overwrites y: in a merged loop, lane 4 would see filter 3's output of
    // this step instead of the step before.
    for (std::size_t v = 1; v < kVectors; ++v) x[v] = __builtin_shufflevector(y[v], y[v - 1], 7, 0, 1, 2);
    for (std::size_t v = 0; v < kVectors; ++v) {
      // Separate units hand each other float samples; a wider filter's output is rounded to match.
      if constexpr (!std::is_same_v<T, float>)
        x[v] = __builtin_convertvector(__builtin_convertvector(x[v], Floats), V);
      const V d = x[v] - s2[v];
      const V bp = a1[v] * s1[v] + a2[v] * d;
      const V lp = s2[v] + a2[v] * s1[v] + a3[v] * d;
      // The main loop passes s1 and s2 themselves as n1 and n2. That works because bp and lp are
      // complete before the first store, each store reads only its own old state, and y uses
      // neither state.
      n1[v] = two * bp - s1[v];
      n2[v] = two * lp - s2[v];
      y[v] = m0[v] * x[v] + m1[v] * bp + m2[v] * lp;
    }
  };
  // Where the last filter sits: K = 5 gives vector 1, lane 0; K = 4 gives vector 0, lane 3.
  constexpr std::size_t kLastVector = (K - 1) / kWidth, kLastLane = (K - 1) % kWidth;
  // The last filter is K - 1 samples behind, so it needs that many more steps to finish: 64
  // samples through 4 filters take 67 steps.
  const std::size_t steps = size + K - 1;
  // A block shorter than K - 1 ends the head early. With 2 samples and K = 8 the head has 2 steps,
  // the main loop none and the tail the remaining 7.
  const std::size_t head = std::min<std::size_t>(K - 1, size);
  // A step for the two ends of the block: every lane is computed, but new states go to temporaries
  // and are kept only for lanes whose sample lies in the block.
  auto edge = [&](std::size_t t) {
    Vs n1, n2;
    // The zeros fed after the last sample reach a lane only once that lane is past the block's end
    // itself, so they affect neither a kept state nor an output.
    step(t < size ? static_cast<T>(input[t]) : T(0), n1, n2);
    for (std::size_t v = 0; v < kVectors; ++v) {
      // Filter j is inside the block when 0 <= t - j < size.
      const Mask j = Mask{0, 1, 2, 3} + static_cast<Int>(v * kWidth);
      const Mask ts = Mask{} + static_cast<Int>(t);
      // With 64 samples, step 1 has lanes 0 and 1 active, and step 64 every filter lane but lane
      // 0, whose sample would be number 64.
      const Mask active = (j <= ts) & (j + static_cast<Int>(size) > ts);
      s1[v] = active ? n1[v] : s1[v];
      s2[v] = active ? n2[v] : s2[v];
    }
    // The last filter's first valid output comes at step K - 1 and belongs to sample 0; before
    // that there is nothing to write.
    if (t + 1 >= K) output[t + 1 - K] = static_cast<float>(y[kLastVector][kLastLane]);
  };
  std::size_t t = 0;
  for (; t < head; ++t) edge(t);
  // From step K - 1 up to the last input sample every filter is inside the block, so no mask is
  // needed.
  for (; t < size; ++t) {
    // Inputs are read before the output they may alias is written: output index t + 1 - K <= t.
    step(static_cast<T>(input[t]), s1, s2);
    output[t + 1 - K] = static_cast<float>(y[kLastVector][kLastLane]);
  }
  for (; t < steps; ++t) edge(t);
  // The states end where running the filters one by one over the whole block would leave them, so
  // the next block may be grouped differently.
  for (std::size_t j = 0; j < K; ++j) {
    filters[j]->ic1_ = s1[j / kWidth][j % kWidth];
    filters[j]->ic2_ = s2[j / kWidth][j % kWidth];
  }
}

template <class T>
template <std::size_t... I>
void Svf<T>::dispatch_skewed(std::size_t k, Svf* const* filters, std::size_t size, const float* input, float* output,
                             std::index_sequence<I...>) {
  using Fn = void (*)(Svf* const*, std::size_t, const float*, float*);
  // Turns a run-time count into a compile-time K: entry k - 1 holds the version for k filters. k
  // must be from 1 to the length of the table; process_series ensures it by taking at least one
  // and at most kSeriesWidth filters.
  static constexpr Fn kTable[] = {&Svf::template process_skewed<I + 1>...};
  kTable[k - 1](filters, size, input, output);
}

// Runs any number of filters one after another, in groups that each make one skewed pass. The
// first group reads the input; later ones work in place on the output. Input and output may be the
// same buffer.
template <class T>
void Svf<T>::process_series(std::span<Svf* const> filters, std::size_t size, const float* input, float* output) {
  // The saved copy of the input below has room for kMaxBlock samples, so a longer request is cut:
  // samples past that are neither read nor written.
  size = std::min(size, kMaxBlock);
  if (size == 0) return;
  if (filters.empty()) {
    if (output != input) std::copy_n(input, size, output);
    return;
  }
  // A pass costs size + width - 1 steps, so short blocks take narrower passes.
  const std::size_t width = size >= 2 * kSeriesWidth ? kSeriesWidth : std::min<std::size_t>(kSeriesWidth, 4);
  const float* in = input;
  for (std::size_t done = 0; done < filters.size();) {
    const std::size_t k = std::min(filters.size() - done, width);
    Svf* const* group = filters.data() + done;
    // The overlapped pass runs without the non-finite state rule of svf_step. A non-finite value
    // never turns finite again in the recursion, so it shows in a final state or in the output;
    // only then is the block run again one filter after another with the rule.
    const bool in_place = in == output;
    std::array<float, kMaxBlock> saved_input;
    std::array<std::pair<T, T>, kSeriesWidth> saved_state;
    if (in_place) std::copy_n(in, size, saved_input.begin());
    // Taken before the pass, since the pass overwrites the states and the second run has to start
    // from the same ones.
    for (std::size_t j = 0; j < k; ++j) saved_state[j] = {group[j]->ic1_, group[j]->ic2_};
    dispatch_skewed(k, group, size, in, output, std::make_index_sequence<kSeriesWidth>{});
    bool finite = true;
    // The states are checked in their own type, because a double state can go wrong in ways the
    // float output does not show yet.
    for (std::size_t j = 0; j < k; ++j) finite &= all_finite(group[j]->ic1_, group[j]->ic2_);
    // An all-ones exponent is infinity or NaN.
    std::uint32_t exponents = 0;
    // 1.0f is 0x3F800000 and does not match the mask; infinity is 0x7F800000 and does, as does a
    // NaN with any mantissa. Collecting the results with |= keeps the loop free of branches.
    for (std::size_t i = 0; i < size; ++i) exponents |= (std::bit_cast<std::uint32_t>(output[i]) & 0x7F800000u) == 0x7F800000u;
    if (!finite || exponents != 0) [[unlikely]] {
      const float* source = in_place ? saved_input.data() : in;
      for (std::size_t j = 0; j < k; ++j) {
        Svf& f = *group[j];
        // Each filter goes back to its state before the block and then runs over the whole block
        // with the state rule, as process_block would.
        std::tie(f.ic1_, f.ic2_) = saved_state[j];
        for (std::size_t i = 0; i < size; ++i)
          output[i] = static_cast<float>(svf_step(f.coefs_, f.ic1_, f.ic2_, static_cast<T>(source[i])));
        // The first filter reads the original input, the following ones the output of the filter
        // before, in place.
        source = output;
      }
    }
    in = output;
    done += k;
  }
}

// --- SvfInputs ---
template <class T>
SvfInputs<T>::SvfInputs(SvfMode mode)
    : UnitImpl<SvfInputs<T>>(svf_mode_has_gain(mode) ? 4 : 3, 1), mode_(mode), sample_rate_(T(44100)) {
  // As in Svf, the coefficients start out for 44100 Hz; the control inputs replace the starting
  // parameters at the first sample where they differ.
  update();
}

template <class T>
void SvfInputs<T>::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<T>(clamp_sample_rate(sample_rate));
  update();
}

template <class T>
void SvfInputs<T>::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}

// Input 0 is the signal, 1 the cutoff, 2 the q and 3, in modes with a gain, the gain. New
// coefficients are made before the step, so a control change already acts on its own sample.
template <class T>
void SvfInputs<T>::tick_frame(const float* input, float* output) {
  const T cutoff = static_cast<T>(input[1]);
  const T q = static_cast<T>(input[2]);
  // Without a gain input the stored value is compared with itself, so it does not trigger a
  // recompute.
  const T gain = has_gain() ? static_cast<T>(input[3]) : gain_;
  // != is also true for NaN, so a NaN parameter recomputes every sample.
  if (cutoff != cutoff_ || q != q_ || gain != gain_) {
    cutoff_ = cutoff;
    q_ = q;
    gain_ = gain;
    update();
  }
  output[0] = static_cast<float>(svf_step(coefs_, ic1_, ic2_, static_cast<T>(input[0])));
}

// The same logic as tick_frame, read from the channels. Held controls cost three comparisons per
// sample; a control that moves at every sample costs a tangent and a square root each time.
template <class T>
void SvfInputs<T>::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  const float* fc = input.channel(1);
  const float* fq = input.channel(2);
  // Channel 3 exists only in modes with a gain, so it must not be asked for otherwise. The null
  // pointer then stands for the stored gain in the loop.
  const float* fg = has_gain() ? input.channel(3) : nullptr;
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) {
    const T cutoff = static_cast<T>(fc[i]);
    const T q = static_cast<T>(fq[i]);
    const T gain = fg ? static_cast<T>(fg[i]) : gain_;
    if (cutoff != cutoff_ || q != q_ || gain != gain_) {
      cutoff_ = cutoff;
      q_ = q;
      gain_ = gain;
      update();
    }
    y[i] = static_cast<float>(svf_step(coefs_, ic1_, ic2_, static_cast<T>(x[i])));
  }
}

// The controls have to be held as well as the signal, since a moving cutoff changes the
// coefficients and with them the settled state.
template <class T>
bool SvfInputs<T>::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_.moves = false;
  const Controls controls = controls_of(input, 1);
  if (!input[0].fixed() || !controls.fixed) return false;
  // The coefficients the next sample uses: those of the held parameters (the same whether they
  // are recomputed or kept).
  rest_.cutoff = static_cast<T>(input[1].value);
  rest_.q = static_cast<T>(input[2].value);
  rest_.gain = has_gain() ? static_cast<T>(input[3].value) : gain_;
  // Kept in rest_ rather than coefs_: the plan may fail or go unused, and the live coefficients
  // must go on matching cutoff_, q_ and gain_.
  rest_.coefs = svf_coefs<T>(mode_, sample_rate_, rest_.cutoff, rest_.q, rest_.gain);
  float y = 0.0f;
  const auto step = [&](std::array<T, 2>& s, T x) { return static_cast<float>(svf_step(rest_.coefs, s[0], s[1], x)); };
  if (!svf_settles(ic1_, ic2_, input[0].value, rest_, y, step)) return false;
  // Has to follow svf_settles, which sets the flag for the filter state alone. Controls that
  // differ from the stored ones also count as a move, because rest_skip will then change the unit.
  rest_.moves = rest_.moves || !same_state(std::array<T, 3>{rest_.cutoff, rest_.q, rest_.gain}, std::array<T, 3>{cutoff_, q_, gain_});
  output[0] = rest_output(input[0], controls.known, zero_state(rest_.state), y);
  return true;
}

// The parameters and coefficients are installed together with the state. If coefs_ were left out,
// the next tick would find its controls equal to the stored ones and go on with old coefficients.
template <class T>
void SvfInputs<T>::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  ic1_ = rest_.state[0];
  ic2_ = rest_.state[1];
  cutoff_ = rest_.cutoff;
  q_ = rest_.q;
  gain_ = rest_.gain;
  coefs_ = rest_.coefs;
}

// As with svf_coefs, the classes can be used elsewhere only in these two precisions.
template class Svf<float>;
template class Svf<double>;
template class SvfInputs<float>;
template class SvfInputs<double>;

// --- MorphSvf ---
MorphSvf::MorphSvf(float cutoff_hz, float q, float morph)
    : UnitImpl(1, 1), cutoff_(cutoff_hz), q_(q), morph_(morph),
      coefs_(svf_coefs<float>(SvfMode::Peak, sample_rate_, cutoff_, q_, 1.0f)) {}

void MorphSvf::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
  coefs_ = svf_coefs<float>(SvfMode::Peak, sample_rate_, cutoff_, q_, 1.0f);
}

// Morph is not part of the coefficients, so changing it costs no recompute. Kinds other than these
// two are ignored, a plain Cutoff among them.
void MorphSvf::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::Morph) {
    morph_ = setting.a;
  } else if (setting.kind == Setting::Kind::CutoffQ) {
    cutoff_ = setting.a;
    q_ = setting.b;
    coefs_ = svf_coefs<float>(SvfMode::Peak, sample_rate_, cutoff_, q_, 1.0f);
  }
}

void MorphSvf::route(std::span<const Signal> input, std::span<Signal> output) const { output[0] = input[0].filtered(); }

void MorphSvf::tick_frame(const float* input, float* output) {
  output[0] = morph_step(coefs_, ic1_, ic2_, morph_, input[0]);
}

// Runs morph_step, as tick_frame does, with the morph in force. The settled output depends on
// morph although the coefficients do not.
bool MorphSvf::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_.moves = false;
  float y = 0.0f;
  const auto step = [&](std::array<float, 2>& s, float x) { return morph_step(coefs_, s[0], s[1], morph_, x); };
  if (!input[0].fixed() || !svf_settles(ic1_, ic2_, input[0].value, rest_, y, step)) return false;
  output[0] = rest_output(input[0], true, zero_state(rest_.state), y);
  return true;
}

void MorphSvf::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  ic1_ = rest_.state[0];
  ic2_ = rest_.state[1];
}

// The coefficients are computed from sample_rate_, cutoff_ and q_, so those members must be
// declared before coefs_ to have their values by then.
MorphSvfInputs::MorphSvfInputs()
    : UnitImpl(4, 1), coefs_(svf_coefs<float>(SvfMode::Peak, sample_rate_, cutoff_, q_, 1.0f)) {}

void MorphSvfInputs::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
  coefs_ = svf_coefs<float>(SvfMode::Peak, sample_rate_, cutoff_, q_, 1.0f);
}

void MorphSvfInputs::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}

void MorphSvfInputs::tick_frame(const float* input, float* output) {
  // Taken over at every sample without a comparison, since it enters only the output mix. Input 0
  // is the signal, 1 the cutoff, 2 the q and 3 the morph.
  morph_ = input[3];
  if (input[1] != cutoff_ || input[2] != q_) {
    cutoff_ = input[1];
    q_ = input[2];
    coefs_ = svf_coefs<float>(SvfMode::Peak, sample_rate_, cutoff_, q_, 1.0f);
  }
  output[0] = morph_step(coefs_, ic1_, ic2_, morph_, input[0]);
}

bool MorphSvfInputs::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_.moves = false;
  const Controls controls = controls_of(input, 1);
  if (!input[0].fixed() || !controls.fixed) return false;
  rest_.cutoff = input[1].value;
  rest_.q = input[2].value;
  rest_.morph = input[3].value;
  rest_.coefs = svf_coefs<float>(SvfMode::Peak, sample_rate_, rest_.cutoff, rest_.q, 1.0f);
  float y = 0.0f;
  // Uses the held coefficients and the held morph, not the members, which may still have the
  // values of an earlier sample.
  const auto step = [&](std::array<float, 2>& s, float x) { return morph_step(rest_.coefs, s[0], s[1], rest_.morph, x); };
  if (!svf_settles(ic1_, ic2_, input[0].value, rest_, y, step)) return false;
  // The morph is compared too: it leaves the coefficients alone, but a skip still has to store it
  // in morph_.
  rest_.moves = rest_.moves || !same_state(std::array<float, 3>{rest_.cutoff, rest_.q, rest_.morph}, std::array<float, 3>{cutoff_, q_, morph_});
  output[0] = rest_output(input[0], controls.known, zero_state(rest_.state), y);
  return true;
}

void MorphSvfInputs::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  ic1_ = rest_.state[0];
  ic2_ = rest_.state[1];
  cutoff_ = rest_.cutoff;
  q_ = rest_.q;
  morph_ = rest_.morph;
  coefs_ = rest_.coefs;
}

// --- Ladder ---
Ladder::Ladder(float cutoff_hz, float q)
    : UnitImpl(1, 1), q_(q), cutoff_(cutoff_hz), coefs_(ladder_split_coefs(ladder_coefs(cutoff_hz, q, sample_rate_))) {}

// Clears the stage states only; the cutoff, q and coefficients stay in force.
void Ladder::reset() { state_ = {}; }
void Ladder::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
  coefs_ = ladder_split_coefs(ladder_coefs(cutoff_, q_, sample_rate_));
}
// CutoffQ replaces both values, while Cutoff keeps the q. The coefficients are made from the two
// together, so either change needs a full recompute.
void Ladder::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::CutoffQ) {
    cutoff_ = setting.a;
    q_ = setting.b;
    coefs_ = ladder_split_coefs(ladder_coefs(cutoff_, q_, sample_rate_));
  } else if (setting.kind == Setting::Kind::Cutoff) {
    cutoff_ = setting.a;
    coefs_ = ladder_split_coefs(ladder_coefs(cutoff_, q_, sample_rate_));
  }
}
void Ladder::route(std::span<const Signal> input, std::span<Signal> output) const { output[0] = input[0].filtered(); }

void Ladder::tick_frame(const float* input, float* output) { output[0] = ladder_split_step(coefs_, state_, input[0]); }

namespace {
// The rest of a ladder with coefficients `c` under a held signal x, from `state`.
bool ladder_settles(const LadderSplitCoefsOf<float>& c, const LadderStateOf<float>& state, float x, LadderRest& rest,
                    float& y) {
  // The trial starts from `state` without changing it; the result goes to rest.state.
  return rest_settles(state, rest.state, y, rest.moves,
                      [&](LadderStateOf<float>& s) { return ladder_split_step(c, s, x); });
}
// An overload of the array version above, so the ladder's rest plans read like those of the other
// filters.
bool zero_state(const LadderStateOf<float>& s) { return ladder_state_zero(s); }
}  // namespace

bool Ladder::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_.moves = false;
  float y = 0.0f;
  if (!input[0].fixed() || !ladder_settles(coefs_, state_, input[0].value, rest_, y)) return false;
  output[0] = rest_output(input[0], true, zero_state(rest_.state), y);
  return true;
}

void Ladder::rest_skip(std::size_t frames) {
  if (frames > 0) state_ = rest_.state;
}

// Copies of the state and coefficients serve the loop, and only the state has to be written back.
void Ladder::process_block(std::size_t size, BufferRef input, BufferMut output) {
  auto st = state_;
  const auto c = coefs_;
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = ladder_split_step(c, st, x[i]);
  state_ = st;
}

LadderInputs::LadderInputs() : UnitImpl(3, 1), coefs_(ladder_split_coefs(ladder_coefs(cutoff_, q_, sample_rate_))) {}
void LadderInputs::reset() { state_ = {}; }
void LadderInputs::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
  coefs_ = ladder_split_coefs(ladder_coefs(cutoff_, q_, sample_rate_));
}
void LadderInputs::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}
// Input 0 is the signal, 1 the cutoff and 2 the q. As in SvfInputs, a NaN control never equals the
// stored one and so recomputes at every sample.
void LadderInputs::tick_frame(const float* input, float* output) {
  if (input[1] != cutoff_ || input[2] != q_) {
    cutoff_ = input[1];
    q_ = input[2];
    coefs_ = ladder_split_coefs(ladder_coefs(cutoff_, q_, sample_rate_));
  }
  output[0] = ladder_split_step(coefs_, state_, input[0]);
}

// Settles the ladder with the coefficients of the held controls, which may not have reached coefs_
// yet if no sample has run since they changed.
bool LadderInputs::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_.moves = false;
  const Controls controls = controls_of(input, 1);
  if (!input[0].fixed() || !controls.fixed) return false;
  rest_.cutoff = input[1].value;
  rest_.q = input[2].value;
  rest_.coefs = ladder_split_coefs(ladder_coefs(rest_.cutoff, rest_.q, sample_rate_));
  float y = 0.0f;
  if (!ladder_settles(rest_.coefs, state_, input[0].value, rest_, y)) return false;
  // New controls alone make the rest a move, even when the ladder state already stands still.
  rest_.moves = rest_.moves || !same_state(std::array<float, 2>{rest_.cutoff, rest_.q}, std::array<float, 2>{cutoff_, q_});
  output[0] = rest_output(input[0], controls.known, zero_state(rest_.state), y);
  return true;
}

void LadderInputs::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  state_ = rest_.state;
  cutoff_ = rest_.cutoff;
  q_ = rest_.q;
  coefs_ = rest_.coefs;
}

// --- DC blockers ---
namespace {
// The pole held in [0, 1]: a cutoff below 0 or far above the rate would put it outside the unit
// circle and the output would grow without bound. NaN passes (the state rule mends it).
float held_pole(float c) { return c > 1.0f ? 1.0f : (c < 0.0f ? 0.0f : c); }
}  // namespace

// The constant is 2 pi / 44100, so the pole is the one set_sample_rate gives at 44100 Hz. A cutoff
// of 10 Hz gives about 0.99858; above roughly 7019 Hz the pole would be negative and is held at 0.
DcBlock::DcBlock(float cutoff_hz)
    : UnitImpl(1, 1), cutoff_(cutoff_hz), c_(held_pole(1.0f - 0.00014247587f * cutoff_hz)) {}
void DcBlock::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
  c_ = held_pole(1.0f - 2.0f * 3.1415927f * cutoff_ / sample_rate_);
}
void DcBlock::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}
namespace {
// One DC blocker step with pole c on the state (x1, y1), under the state rule.
inline float dc_step(float c, float& x1, float& y1, float x) {
  // Under a held input x - x1 is 0 from the second step on, so y shrinks by the factor c at each
  // sample. With c = 1 it does not shrink, and the offset stays.
  const float y = x - x1 + c * y1;
  x1 = x;
  y1 = y;
  return mend_non_finite(y, x1, y1);
}
// The rest of a DC blocker with pole c under a held signal x, from (x1, y1): rest and y as
// rest_settles gives them, and whether the step moves the state.
bool dc_settles(float c, float x1, float y1, float x, std::array<float, 2>& rest, bool& moves, float& y) {
  return rest_settles(std::array<float, 2>{x1, y1}, rest, y, moves,
                      [&](std::array<float, 2>& s) { return dc_step(c, s[0], s[1], x); });
}
}  // namespace

bool DcBlock::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_moves_ = false;
  float y = 0.0f;
  if (!input[0].fixed() || !dc_settles(c_, x1_, y1_, input[0].value, rest_, rest_moves_, y)) return false;
  // Compared with ==, so a state of -0 counts as zero too.
  output[0] = rest_output(input[0], true, rest_[0] == 0.0f && rest_[1] == 0.0f, y);
  return true;
}
void DcBlock::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  x1_ = rest_[0];
  y1_ = rest_[1];
}
void DcBlock::tick_frame(const float* input, float* output) { output[0] = dc_step(c_, x1_, y1_, input[0]); }
void DcBlock::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* out = output.channel(0);
  float x1 = x1_;
  float y1 = y1_;
  const float c = c_;
  for (std::size_t i = 0; i < size; ++i) out[i] = dc_step(c, x1, y1, x[i]);
  x1_ = x1;
  y1_ = y1;
}

// There is no stored pole to refresh: tick_frame derives it from the cutoff input at each sample.
void DcBlockInputs::set_sample_rate(double sample_rate) {
  sample_rate_ = static_cast<float>(clamp_sample_rate(sample_rate));
}
void DcBlockInputs::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}
// Uses the exponential where DcBlock uses its linear approximation; at 44100 Hz and 10 Hz both
// give about 0.99858. The exponent is below 0 and the cutoff has an upper limit, so the pole lies
// between 0 and 1.
float DcBlockInputs::pole(float cutoff) const {
  // The floor of 1 keeps the upper limit from falling under the lower one, which std::clamp does
  // not allow. At 44100 Hz the limit is 19845 Hz.
  const float hi = std::max(0.45f * sample_rate_, 1.0f);
  // A NaN cutoff counts as the 1 Hz floor (std::clamp would pass it on into the pole).
  const float held = std::isnan(cutoff) ? 1.0f : std::clamp(cutoff, 1.0f, hi);
  return std::exp(-2.0f * 3.1415927f * held / sample_rate_);
}
void DcBlockInputs::tick_frame(const float* input, float* output) {
  output[0] = dc_step(pole(input[1]), x1_, y1_, input[0]);
}
bool DcBlockInputs::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::any();
  rest_moves_ = false;
  if (!input[0].fixed()) return false;
  // With a moving cutoff the pole is unknown, so the only rest that can be planned is the one that
  // holds for every pole: zero input on a zero state.
  if (!input[1].fixed()) {
    // +0 - (+-0) is +0, and +0 plus the pole times a zero of either sign is +0.
    if (!input[0].zero() || x1_ != 0.0f || y1_ != 0.0f) return false;
    rest_ = {0.0f, 0.0f};
    rest_moves_ = !same_state(rest_, std::array<float, 2>{x1_, y1_});
    output[0] = Held::of(0.0f);
    return true;
  }
  float y = 0.0f;
  // `known` refers to the cutoff input alone; the signal is passed separately.
  if (!dc_settles(pole(input[1].value), x1_, y1_, input[0].value, rest_, rest_moves_, y)) return false;
  output[0] = rest_output(input[0], input[1].known(), rest_[0] == 0.0f && rest_[1] == 0.0f, y);
  return true;
}
void DcBlockInputs::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  x1_ = rest_[0];
  y1_ = rest_[1];
}

// --- Followers ---
double follow_coefficient(double samples) {
  // A time that is not a number counts as the floor, so a follower never turns to NaN for good.
  const double n = samples >= 1.0 ? samples : 1.0;
  const double v = 1.13228543863477 / (1.0 + std::exp(0.861624594696583 - std::log(n))) - 0.1322853859;
  // The curve tends to slightly more than 1 for long times, so without the cap the coefficient
  // would fall below 0. The result runs from about 0.796 at one sample down to 0.0000001, and is
  // never 1.
  return 1.0 - std::min(v, 0.9999999);
}

Follow::Follow(double response_s)
    : UnitImpl(1, 1), c_(follow_coefficient(response_s * 44100.0)), response_s_(response_s) {}

// A factor of 1 makes the first finite input pass straight through the three stages: an input of
// 0.5 sets each of them to 0.5, with no ramp up from 0.
void Follow::reset() {
  s1_ = s2_ = s3_ = 0.0;
  k_ = 1.0;
}
void Follow::set_sample_rate(double sample_rate) {
  sample_rate_ = clamp_sample_rate(sample_rate);
  c_ = follow_coefficient(response_s_ * sample_rate_);
  // A factor of 1 marks a follower that has had no finite input yet and must still jump to its
  // first one. follow_coefficient never returns 1, so the mark cannot be mistaken.
  if (k_ != 1.0) k_ = c_;
}
void Follow::route(std::span<const Signal> input, std::span<Signal> output) const { output[0] = input[0].filtered(); }

double Follow::step(double x) {
  const Stages s = stepped({s1_, s2_, s3_, k_}, x);
  s1_ = s.s1;
  s2_ = s.s2;
  s3_ = s.s3;
  k_ = s.k;
  return s3_;
}

// Computes the next stages from a copy, so step can store the result while rest_plan only looks
// ahead.
Follow::Stages Follow::stepped(Stages s, double x) const {
  // A smoother skips an input that is not finite (the non-finite rule of finite.hpp).
  if (!std::isfinite(x)) return s;
  const double k = s.k;
  // Each stage takes the new value of the one before. From 0 with k = 0.5, an input of 1 gives
  // 0.5, 0.25 and 0.125.
  s.s1 = s.s1 * (1.0 - k) + x * k;
  s.s2 = s.s2 * (1.0 - k) + s.s1 * k;
  s.s3 = s.s3 * (1.0 - k) + s.s2 * k;
  // Only the first finite input uses the factor 1. A skipped input returns earlier and leaves the
  // jump for later.
  s.k = c_;
  return s;
}
bool Follow::rest_plan(std::span<const Held> input, std::span<Held> output) {
  // Holds even when no rest is found, since inputs that are not finite never enter the stages.
  output[0] = Held::finite();
  if (!input[0].fixed()) return false;
  const double x = input[0].value;
  const Stages once = stepped({s1_, s2_, s3_, k_}, x);
  const Stages twice = stepped(once, x);
  const auto same = [](double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); };
  // The step depends only on the stages and x, so if a second step changes no bit, no later one
  // will. A slow follower can stay close to its target for a long time before this holds. The
  // factor is compared as well, because it changes after the first input.
  if (!same(once.s1, twice.s1) || !same(once.s2, twice.s2) || !same(once.s3, twice.s3) || !same(once.k, twice.k)) return false;
  rest_ = once;
  output[0] = input[0].with(static_cast<float>(once.s3));
  return true;
}
void Follow::rest_skip(std::size_t frames) {
  if (frames == 0) return;
  s1_ = rest_.s1;
  s2_ = rest_.s2;
  s3_ = rest_.s3;
  k_ = rest_.k;
}
void Follow::tick_frame(const float* input, float* output) { output[0] = static_cast<float>(step(input[0])); }
void Follow::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = static_cast<float>(step(x[i]));
}

AFollow::AFollow(float attack_s, float release_s) : UnitImpl(1, 1), attack_s_(attack_s), release_s_(release_s) {
  update();
}
// Sets the target coefficients only. The factors in use, ka_ and kr_, are left to the callers,
// since they may still hold the 1 of a fresh start.
void AFollow::update() {
  ca_ = static_cast<float>(follow_coefficient(double(attack_s_) * sample_rate_));
  cr_ = static_cast<float>(follow_coefficient(double(release_s_) * sample_rate_));
}
void AFollow::reset() {
  s1_ = s2_ = s3_ = 0.0f;
  ka_ = kr_ = 1.0f;
}
void AFollow::set_sample_rate(double sample_rate) {
  sample_rate_ = clamp_sample_rate(sample_rate);
  // Both factors are 1 until the first finite input. Replacing them earlier would make the
  // follower ramp up from 0 instead of starting at its input.
  const bool started = ka_ != 1.0f || kr_ != 1.0f;
  update();
  if (started) {
    ka_ = ca_;
    kr_ = cr_;
  }
}
void AFollow::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}

namespace {
// At most one of the two terms is non-zero: the attack when the input is above the stage, the
// release when it is below. A stage at 0.2 with an input of 1 and ka = 0.5 goes to 0.6; a stage at
// 1 with an input of 0.2 and kr = 0.25 goes to 0.8.
inline float afollow_stage(float stage, float in, float ka, float kr) {
  return stage + std::max(in - stage, 0.0f) * ka - std::max(stage - in, 0.0f) * kr;
}
}  // namespace

void AFollow::tick_frame(const float* input, float* output) {
  // A follower skips an input that is not finite (the non-finite rule of finite.hpp).
  if (!std::isfinite(input[0])) {
    // The last output is repeated, and neither the stages nor the factors move, so a bad first
    // sample does not use up the jump to the input.
    output[0] = s3_;
    return;
  }
  s1_ = afollow_stage(s1_, input[0], ka_, kr_);
  s2_ = afollow_stage(s2_, s1_, ka_, kr_);
  s3_ = afollow_stage(s3_, s2_, ka_, kr_);
  ka_ = ca_;
  kr_ = cr_;
  output[0] = s3_;
}
void AFollow::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  // With one input and one output a frame is a single float, so a pointer into the channel serves
  // as the frame.
  for (std::size_t i = 0; i < size; ++i) tick_frame(x + i, y + i);
}

// --- Limiter ---
Limiter::Limiter(std::size_t channels, double attack_s, double release_s)
    : UnitImpl(std::clamp<std::size_t>(channels, 1, 64), std::clamp<std::size_t>(channels, 1, 64)),
      attack_s_(std::isfinite(attack_s) ? std::clamp(attack_s, 0.0, 1.0) : 0.0),
      release_s_(std::isfinite(release_s) ? std::clamp(release_s, 0.0, 60.0) : 0.0) {
  // Sizes the buffers for the starting rate. The times were checked above: one that is not finite
  // becomes 0, because std::clamp alone would let a NaN through.
  configure();
}

void Limiter::configure() {
  // The look-ahead is at least one sample and at most one second. An attack of 0.005 s at 44100 Hz
  // is 220.5 samples and becomes 221; an attack of 0 becomes 1, which means no delay.
  const double n = std::round(attack_s_ * sample_rate_);
  lookahead_ = static_cast<std::size_t>(std::clamp(n, 1.0, sample_rate_));
  // The share of the remaining distance covered per sample. The floor of one sample avoids a
  // division by 0: a release of 0 gives 1 - 1/e, about 0.63.
  release_coef_ = static_cast<float>(1.0 - std::exp(-1.0 / std::max(release_s_ * sample_rate_, 1.0)));
  try {
    // One delay for all channels, frame after frame, so that a single gain applies to whole
    // frames.
    delay_.assign(lookahead_ * inputs(), 0.0f);
    min_value_.assign(lookahead_, 1.0f);
    min_time_.assign(lookahead_, 0);
    avg_ring_.assign(lookahead_, 1.0f);
  } catch (const std::bad_alloc&) {
    // No memory for the look-ahead: limit without it rather than fail.
    lookahead_ = 1;
    // Any of the four buffers may have been resized before the failure, so each is brought to the
    // length that goes with a look-ahead of 1.
    delay_.assign(inputs(), 0.0f);
    min_value_.assign(1, 1.0f);
    min_time_.assign(1, 0);
    avg_ring_.assign(1, 1.0f);
  }
  // Must come last: reset takes the starting sum from lookahead_. A change of sample rate
  // therefore also drops the delayed audio.
  reset();
}

// The minimum ring needs no clearing, since a count of 0 means that no entry is read.
void Limiter::reset() {
  std::fill(delay_.begin(), delay_.end(), 0.0f);
  std::fill(avg_ring_.begin(), avg_ring_.end(), 1.0f);
  delay_pos_ = 0;
  min_head_ = 0;
  min_count_ = 0;
  time_ = 0;
  envelope_ = 1.0f;
  avg_pos_ = 0;
  // The sum of a ring full of ones, so the gain starts at exactly 1. Sum and ring have to be
  // changed together.
  avg_sum_ = static_cast<double>(lookahead_);
}

void Limiter::set_sample_rate(double sample_rate) {
  sample_rate_ = clamp_sample_rate(sample_rate);
  configure();
}

// Nothing is left to allocate here: configure has already sized the buffers, at construction and
// at each change of rate.
void Limiter::allocate() {}

void Limiter::route(std::span<const Signal> input, std::span<Signal> output) const {
  // The delay line adds lookahead_ - 1 samples: a look-ahead of 221 raises a known latency by 220.
  // What else is known of a signal is dropped, because the gain varies with the input.
  for (std::size_t c = 0; c < outputs(); ++c) output[c] = input[c].kind == Signal::Kind::Latency
                                                              ? Signal::latency(input[c].value + double(lookahead_ - 1))
                                                              : Signal::unknown();
}

void Limiter::tick_frame(const float* input, float* output) {
  const std::size_t n = inputs();
  const std::size_t len = lookahead_;
  float peak = 0.0f;
  // The order of the arguments matters: std::max returns its first one when the comparison with a
  // NaN is false, so peak survives. The loudest channel sets the gain for all of them, which keeps
  // their balance.
  for (std::size_t c = 0; c < n; ++c) peak = std::max(peak, std::fabs(input[c]));
  // A NaN input gives no gain information; it is treated as silence for the detector.
  const float needed = peak > 1.0f ? 1.0f / peak : 1.0f;

  // Sliding minimum over the last `len` samples: drop larger entries from the back, expired
  // entries from the front. The ring holds at most `len` entries.
  while (min_count_ > 0) {
    const std::size_t back = (min_head_ + min_count_ - 1) % len;
    if (min_value_[back] < needed) break;
    --min_count_;
  }
  min_value_[(min_head_ + min_count_) % len] = needed;
  min_time_[(min_head_ + min_count_) % len] = time_;
  ++min_count_;
  while (min_count_ > 0 && time_ - min_time_[min_head_] >= len) {
    min_head_ = (min_head_ + 1) % len;
    --min_count_;
  }
  const float held = min_count_ > 0 ? min_value_[min_head_] : 1.0f;
  ++time_;

  // Release towards the held gain; never above it, so the ceiling holds.
  envelope_ = held < envelope_ ? held : envelope_ + (held - envelope_) * release_coef_;
  // A running mean over the last `len` envelope values: the oldest leaves the sum as the new one
  // enters. With len = 4, a ring of ones and a new 0.5, the sum goes from 4 to 3.5 and the gain to
  // 0.875. If the envelope stays down, the fourth such sample completes the drop, just as the
  // sample that began it leaves the delay. The sum is double to keep rounding from building up.
  avg_sum_ += static_cast<double>(envelope_) - static_cast<double>(avg_ring_[avg_pos_]);
  avg_ring_[avg_pos_] = envelope_;
  avg_pos_ = (avg_pos_ + 1) % len;
  const float gain = static_cast<float>(avg_sum_ / static_cast<double>(len));

  // Delay of len - 1 samples: write the current frame, read the one written len - 1 ago.
  float* frame = delay_.data() + delay_pos_ * n;
  // Written before the read: with len = 1 both positions are the same, and the frame has to come
  // straight back out. It also means the input has been copied before the output is written.
  for (std::size_t c = 0; c < n; ++c) frame[c] = input[c];
  const std::size_t read_pos = (delay_pos_ + 1) % len;
  const float* delayed = delay_.data() + read_pos * n;
  // Catches what the mean gain leaves above the limits, for instance through rounding. A NaN
  // sample still comes out as NaN.
  for (std::size_t c = 0; c < n; ++c) output[c] = clamp_nan_pass(delayed[c] * gain, -1.0f, 1.0f);
  delay_pos_ = read_pos;
}

// --- Clip ---
void Clip::route(std::span<const Signal> input, std::span<Signal> output) const {
  // A constant input is clipped at once and stays a constant for whatever follows; other signals
  // go through filtered().
  output[0] = input[0].kind == Signal::Kind::Value
                  ? Signal::constant(clamp_nan_pass(static_cast<float>(input[0].value), lo_, hi_))
                  : input[0].filtered();
}
void Clip::tick_frame(const float* input, float* output) { output[0] = clamp_nan_pass(input[0], lo_, hi_); }
void Clip::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  // Gives the same samples as tick_frame and keeps no state, so blocks may be of any size and may
  // be run in place.
  for (std::size_t i = 0; i < size; ++i) y[i] = clamp_nan_pass(x[i], lo_, hi_);
}

}  // namespace kivel::audio_node
