#include "kivel/audio_node/delays.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

#include "kivel/audio_node/finite.hpp"

namespace kivel::audio_node {

namespace {

double clamp_delay(double seconds) {
  if (!(seconds >= 0.0)) return 0.0;  // NaN and negatives
  return std::min(seconds, kMaxDelaySeconds);
}

// Resizes a delay buffer; on allocation failure the old buffer is kept and false returned.
bool resize_zeroed(std::vector<float>& buffer, std::size_t size) {
  try {
    buffer.assign(size, 0.0f);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace

// --- Delay ---
bool line_all_plus_zero(const float* line, std::size_t size, std::size_t newest) {
  if (size == 0) return true;
  newest = newest < size ? newest : size - 1;
  // Runs of 64 whose bits are ORed (no early exit inside a run, so it vectorises).
  const auto all_zero = [line](std::size_t from, std::size_t to) {
    constexpr std::size_t kRun = 64;
    while (from < to) {
      const std::size_t end = std::min(to, from + kRun);
      std::uint32_t bits = 0;
      for (std::size_t i = from; i < end; ++i) bits |= std::bit_cast<std::uint32_t>(line[i]);
      if (bits != 0u) return false;
      from = end;
    }
    return true;
  };
  // Oldest first: after the input falls silent the newest samples are zeros, and what sounded
  // last waits at the old end.
  return all_zero(newest + 1, size) && all_zero(0, newest + 1);
}

Delay::Delay(double delay_s) : UnitImpl(1, 1), delay_s_(clamp_delay(delay_s)) { configure(); }

void Delay::configure() {
  const std::size_t n = static_cast<std::size_t>(std::llround(delay_s_ * sample_rate_));
  if (resize_zeroed(buffer_, std::max<std::size_t>(n, 1))) length_ = n;
  length_ = std::min(length_, buffer_.size());
  pos_ = 0;
}
void Delay::reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  pos_ = 0;
}
void Delay::set_sample_rate(double sample_rate) {
  // The same rate keeps the line and what it holds.
  const double rate = clamp_sample_rate(sample_rate);
  if (rate == sample_rate_) return;
  sample_rate_ = rate;
  configure();
}
void Delay::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].delayed(static_cast<double>(length_));
}
bool Delay::rest_plan(std::span<const Held> input, std::span<Held> output) {
  const bool rests =
      input[0].zero() && (length_ == 0 || line_all_plus_zero(buffer_.data(), length_, pos_ == 0 ? length_ - 1 : pos_ - 1));
  output[0] = rests ? Held::of(0.0f) : Held::any();
  return rests;
}
bool Delay::uniform(float& value) const {
  if (length_ == 0) return false;
  const std::uint32_t first = std::bit_cast<std::uint32_t>(buffer_[0]);
  std::uint32_t differs = 0;
  for (std::size_t i = 0; i < length_; ++i) differs |= std::bit_cast<std::uint32_t>(buffer_[i]) ^ first;
  value = buffer_[0];
  return differs == 0u;
}
void Delay::rest_skip(std::size_t size) {
  if (length_ > 0) pos_ = (pos_ + size % length_) % length_;
}
void Delay::tick_frame(const float* input, float* output) { output[0] = step(input[0]); }
void Delay::peek(std::size_t n, float* out) const {
  const std::size_t first = std::min(n, length_ - pos_);
  std::copy_n(buffer_.data() + pos_, first, out);
  std::copy_n(buffer_.data(), n - first, out + first);
}
void Delay::push(std::size_t n, const float* in) {
  const std::size_t first = std::min(n, length_ - pos_);
  float* b = buffer_.data();
  for (std::size_t i = 0; i < first; ++i) b[pos_ + i] = finite_or_zero(in[i]);
  for (std::size_t i = first; i < n; ++i) b[i - first] = finite_or_zero(in[i]);
  pos_ = n - first > 0 ? n - first : (pos_ + first == length_ ? 0 : pos_ + first);
}
void Delay::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  if (length_ == 0) {
    std::copy_n(x, size, y);
    return;
  }
  float* b = buffer_.data();
  std::size_t pos = pos_;
  for (std::size_t i = 0; i < size; ++i) {
    y[i] = b[pos];
    b[pos] = finite_or_zero(x[i]);
    if (++pos == length_) pos = 0;
  }
  pos_ = pos;
}

// --- Tap ---
Tap::Tap(double min_s, double max_s) : UnitImpl(2, 1) {
  min_s_ = clamp_delay(std::min(min_s, max_s));
  max_s_ = clamp_delay(std::max(min_s, max_s));
  if (std::isnan(min_s) || std::isnan(max_s)) min_s_ = max_s_ = 0.0;
  configure();
}
void Tap::configure() {
  const std::size_t n = static_cast<std::size_t>(std::ceil(max_s_ * sample_rate_)) + 2;
  resize_zeroed(buffer_, n);
  pos_ = 0;
}
void Tap::reset() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  pos_ = 0;
}
void Tap::set_sample_rate(double sample_rate) {
  const double rate = clamp_sample_rate(sample_rate);
  if (rate == sample_rate_) return;
  sample_rate_ = rate;
  configure();
}
bool Tap::rest_plan(std::span<const Held> input, std::span<Held> output) {
  // Every read interpolates between two +0 samples with a weight in [0, 1): +0.
  const std::size_t n = buffer_.size();
  const bool rests = input[0].zero() && line_all_plus_zero(buffer_.data(), n, pos_ == 0 ? n - 1 : pos_ - 1);
  output[0] = rests ? Held::of(0.0f) : Held::any();
  return rests;
}
void Tap::rest_skip(std::size_t size) {
  const std::size_t n = buffer_.size();
  if (n >= 2) pos_ = (pos_ + size % n) % n;
}
void Tap::tick_frame(const float* input, float* output) { output[0] = step(input[0], input[1]); }
void Tap::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  const float* seconds = input.channel(1);
  float* y = output.channel(0);
  for (std::size_t s = 0; s < size; ++s) y[s] = step(x[s], seconds[s]);
}

std::unique_ptr<Tap> variable_delay() { return std::make_unique<Tap>(0.0, 2.0); }

// --- Pan ---
namespace {
inline void pan_gains(float pan, float& left, float& right) {
  float p = pan < -1.0f ? -1.0f : (pan > 1.0f ? 1.0f : (pan == pan ? pan : 0.0f));
  const float theta = (p + 1.0f) * 0.7853982f;
  left = std::cos(theta);
  right = std::sin(theta);
}
}  // namespace

Pan::Pan(float pan) : UnitImpl(1, 2) { update(pan); }
void Pan::update(float pan) { pan_gains(pan, left_, right_); }
void Pan::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::Pan) update(setting.a);
}
void Pan::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
  output[1] = input[0].filtered();
}
void Pan::tick_frame(const float* input, float* output) {
  output[0] = input[0] * left_;
  output[1] = input[0] * right_;
}
void Pan::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* l = output.channel(0);
  float* r = output.channel(1);
  for (std::size_t i = 0; i < size; ++i) {
    l[i] = x[i] * left_;
    r[i] = x[i] * right_;
  }
}

namespace {
// A panner's outputs at rest: the signal's products with the gains, held as the signal and the
// pan are (rest_output: silence is held whatever a finite gain does).
void held_pan(const Held& x, bool pan_known, float left, float right, std::span<Held> output) {
  output[0] = rest_output(x, pan_known, true, x.value * left);
  output[1] = rest_output(x, pan_known, true, x.value * right);
}
}  // namespace

bool Pan::rest_plan(std::span<const Held> input, std::span<Held> output) {
  held_pan(input[0], true, left_, right_, output);
  return true;
}

bool PanInputs::rest_plan(std::span<const Held> input, std::span<Held> output) {
  if (!input[1].fixed()) {
    // The sign of each zero follows the pan: not known.
    output[0] = output[1] = Held::any();
    return true;
  }
  float l = 0.0f;
  float r = 0.0f;
  pan_gains(input[1].value, l, r);
  held_pan(input[0], input[1].known(), l, r, output);
  return true;
}

void PanInputs::tick_frame(const float* input, float* output) {
  float l = 0.0f;
  float r = 0.0f;
  pan_gains(input[1], l, r);
  output[0] = input[0] * l;
  output[1] = input[0] * r;
}

// --- Reverb ---
namespace {
// Line lengths at room size 20, in ms; spread so that no two share a small common factor.
constexpr std::array<double, Reverb::kLines> kLineMs = {23.1, 26.3, 29.9, 32.7, 36.1, 39.7, 43.3, 47.1};
constexpr std::array<double, 4> kDiffuserMs = {4.77, 3.59, 5.13, 3.17};
constexpr float kDiffusion = 0.6f;
}  // namespace

Reverb::Reverb(float room_size, float time_s, float damping)
    : UnitImpl(2, 2),
      room_(std::isnan(room_size) ? 20.0f : std::clamp(room_size, 1.0f, 100.0f)),
      time_s_(std::isnan(time_s) ? 1.0f : std::clamp(time_s, 0.05f, 60.0f)),
      damping_(std::isnan(damping) ? 0.5f : std::clamp(damping, 0.0f, 1.0f)) {
  configure();
}

void Reverb::configure() {
  const double scale = static_cast<double>(room_) / 20.0;
  for (std::size_t i = 0; i < kLines; ++i) {
    const std::size_t n = std::max<std::size_t>(
        1, static_cast<std::size_t>(std::llround(kLineMs[i] * 0.001 * scale * sample_rate_)));
    resize_zeroed(lines_[i].buffer, n);
    lines_[i].pos = 0;
    const double d = static_cast<double>(lines_[i].buffer.size()) / sample_rate_;
    gains_[i] = static_cast<float>(std::pow(10.0, -3.0 * d / static_cast<double>(time_s_)));
  }
  for (std::size_t i = 0; i < diffusers_.size(); ++i) {
    const std::size_t n =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(kDiffuserMs[i] * 0.001 * sample_rate_)));
    resize_zeroed(diffusers_[i].buffer, n);
    diffusers_[i].pos = 0;
  }
  const double cutoff = 18000.0 - 17000.0 * static_cast<double>(damping_);
  damp_coef_ = static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * std::min(cutoff, 0.45 * sample_rate_) /
                                                 sample_rate_));
  lowpass_.fill(0.0f);
}

void Reverb::reset() {
  for (Line& l : lines_) {
    std::fill(l.buffer.begin(), l.buffer.end(), 0.0f);
    l.pos = 0;
  }
  for (Diffuser& d : diffusers_) {
    std::fill(d.buffer.begin(), d.buffer.end(), 0.0f);
    d.pos = 0;
  }
  lowpass_.fill(0.0f);
}

void Reverb::set_sample_rate(double sample_rate) {
  sample_rate_ = clamp_sample_rate(sample_rate);
  configure();
}

float Reverb::diffuse(Diffuser& d, float x) {
  // Schroeder allpass: flat magnitude, smears the attack over a few ms.
  const float delayed = d.buffer[d.pos];
  const float v = x + kDiffusion * delayed;
  d.buffer[d.pos] = v;
  if (++d.pos == d.buffer.size()) d.pos = 0;
  return delayed - kDiffusion * v;
}

void Reverb::tick_frame(const float* input, float* output) {
  const float l = diffuse(diffusers_[1], diffuse(diffusers_[0], input[0]));
  const float r = diffuse(diffusers_[3], diffuse(diffusers_[2], input[1]));
  std::array<float, kLines> v;
  for (std::size_t i = 0; i < kLines; ++i) v[i] = lines_[i].buffer[lines_[i].pos];
  float sum = 0.0f;
  std::array<float, kLines> w;
  for (std::size_t i = 0; i < kLines; ++i) {
    lowpass_[i] += damp_coef_ * (v[i] - lowpass_[i]);
    w[i] = lowpass_[i] * gains_[i];
    sum += w[i];
  }
  // Householder reflection I - (2/N) 1 1^T: orthogonal, so it neither adds nor removes energy.
  const float reflect = sum * (2.0f / static_cast<float>(kLines));
  float out_l = 0.0f;
  float out_r = 0.0f;
  for (std::size_t i = 0; i < kLines; ++i) {
    const float in = (i % 2 == 0) ? l : r;
    Line& line = lines_[i];
    line.buffer[line.pos] = w[i] - reflect + in;
    if (++line.pos == line.buffer.size()) line.pos = 0;
    if (i % 2 == 0) {
      out_l += v[i];
    } else {
      out_r += v[i];
    }
  }
  output[0] = out_l * 0.35f;
  output[1] = out_r * 0.35f;
  if (!all_finite(l, r, lowpass_[0], lowpass_[1], lowpass_[2], lowpass_[3], lowpass_[4], lowpass_[5], lowpass_[6],
                  lowpass_[7])) [[unlikely]] {
    reset();
    output[0] = std::isfinite(output[0]) ? output[0] : 0.0f;
    output[1] = std::isfinite(output[1]) ? output[1] : 0.0f;
  }
}

void Reverb::diffuse_block(std::size_t index, const float* x, float* y, std::size_t size) {
  Diffuser& d = diffusers_[index];
  const std::size_t n = d.buffer.size();
  for (std::size_t done = 0; done < size;) {
    // A run up to the wrap reads and writes each position once, so its steps are independent.
    const std::size_t m = std::min(size - done, n - d.pos);
    float* b = d.buffer.data() + d.pos;
    for (std::size_t t = 0; t < m; ++t) {
      const float delayed = b[t];
      const float v = x[done + t] + kDiffusion * delayed;
      b[t] = v;
      y[done + t] = delayed - kDiffusion * v;
    }
    d.pos += m;
    if (d.pos == n) d.pos = 0;
    done += m;
  }
}

namespace {
using V4 = float __attribute__((vector_size(16)));

V4 load4(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store4(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }

// Rows a..d of four samples each become four columns: out[k] = {a[k], b[k], c[k], d[k]}.
void transpose4(V4& a, V4& b, V4& c, V4& d) {
  const V4 t0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const V4 t1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const V4 t2 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const V4 t3 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  c = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}
}  // namespace

void Reverb::network_run(const float* l, const float* r, float* out_l, float* out_r, std::size_t size) {
  // No line is shorter than the run, so what the lines return in it was stored before it: each
  // line's run is read in place (a line that wraps in this run, from a copy) and overwritten
  // afterwards at the same positions.
  std::array<std::array<float, kMaxBlock>, kLines> wrapped;
  std::array<const float*, kLines> v;
  for (std::size_t i = 0; i < kLines; ++i) {
    const Line& line = lines_[i];
    const std::size_t first = line.buffer.size() - line.pos;
    if (first >= size) {
      v[i] = line.buffer.data() + line.pos;
    } else {
      std::copy_n(line.buffer.data() + line.pos, first, wrapped[i].data());
      std::copy_n(line.buffer.data(), size - first, wrapped[i].data() + first);
      v[i] = wrapped[i].data();
    }
  }
  // The outputs are what the lines return, summed in a fixed order.
  std::size_t t = 0;
  for (; t + 4 <= size; t += 4) {
    store4(out_l + t, ((((V4{} + load4(v[0] + t)) + load4(v[2] + t)) + load4(v[4] + t)) + load4(v[6] + t)) * 0.35f);
    store4(out_r + t, ((((V4{} + load4(v[1] + t)) + load4(v[3] + t)) + load4(v[5] + t)) + load4(v[7] + t)) * 0.35f);
  }
  for (; t < size; ++t) {
    out_l[t] = ((((0.0f + v[0][t]) + v[2][t]) + v[4][t]) + v[6][t]) * 0.35f;
    out_r[t] = ((((0.0f + v[1][t]) + v[3][t]) + v[5][t]) + v[7][t]) * 0.35f;
  }
  // The lowpasses are the run's only recursion, each on its own line: lanes across lines (four
  // samples of four lines turned at a time), the results turned back into time order so that
  // the mix below runs across time.
  std::array<std::array<float, kMaxBlock>, kLines> lp;
  const float c = damp_coef_;
  V4 lo{lowpass_[0], lowpass_[1], lowpass_[2], lowpass_[3]};
  V4 hi{lowpass_[4], lowpass_[5], lowpass_[6], lowpass_[7]};
  // Four samples of lines `g`..`g + 3` turned into lanes, run through `state`, turned back.
  const auto run4 = [&](std::size_t g, std::size_t at, V4& state) {
    V4 x0 = load4(v[g] + at), x1 = load4(v[g + 1] + at), x2 = load4(v[g + 2] + at), x3 = load4(v[g + 3] + at);
    transpose4(x0, x1, x2, x3);
    state += c * (x0 - state);
    x0 = state;
    state += c * (x1 - state);
    x1 = state;
    state += c * (x2 - state);
    x2 = state;
    state += c * (x3 - state);
    x3 = state;
    transpose4(x0, x1, x2, x3);
    store4(lp[g].data() + at, x0);
    store4(lp[g + 1].data() + at, x1);
    store4(lp[g + 2].data() + at, x2);
    store4(lp[g + 3].data() + at, x3);
  };
  t = 0;
  for (; t + 4 <= size; t += 4) {
    run4(0, t, lo);
    run4(4, t, hi);
  }
  for (; t < size; ++t) {
    for (std::size_t k = 0; k < 4; ++k) {
      lo[k] += c * (v[k][t] - lo[k]);
      lp[k][t] = lo[k];
      hi[k] += c * (v[4 + k][t] - hi[k]);
      lp[4 + k][t] = hi[k];
    }
  }
  for (std::size_t k = 0; k < 4; ++k) {
    lowpass_[k] = lo[k];
    lowpass_[4 + k] = hi[k];
  }
  // The Householder mix with the sums in the per-sample path's order, each step across the run.
  std::array<float, kMaxBlock> reflect;
  for (t = 0; t < size; ++t) {
    float sum = 0.0f;
    for (std::size_t i = 0; i < kLines; ++i) sum += lp[i][t] * gains_[i];
    reflect[t] = sum * (2.0f / static_cast<float>(kLines));
  }
  for (std::size_t i = 0; i < kLines; ++i) {
    const float* in = (i % 2 == 0) ? l : r;
    const float g = gains_[i];
    Line& line = lines_[i];
    const std::size_t first = std::min(size, line.buffer.size() - line.pos);
    float* put = line.buffer.data() + line.pos;
    for (t = 0; t < first; ++t) put[t] = (lp[i][t] * g - reflect[t]) + in[t];
    put = line.buffer.data();
    for (; t < size; ++t) put[t - first] = (lp[i][t] * g - reflect[t]) + in[t];
    line.pos = (line.pos + size) % line.buffer.size();
  }
}

void Reverb::process_block(std::size_t size, BufferRef input, BufferMut output) {
  std::array<float, kMaxBlock> a, l, r;
  diffuse_block(0, input.channel(0), a.data(), size);
  diffuse_block(1, a.data(), l.data(), size);
  diffuse_block(2, input.channel(1), a.data(), size);
  diffuse_block(3, a.data(), r.data(), size);
  std::size_t shortest = kMaxBlock;
  for (const Line& line : lines_) shortest = std::min(shortest, line.buffer.size());
  float* out_l = output.channel(0);
  float* out_r = output.channel(1);
  for (std::size_t done = 0; done < size;) {
    const std::size_t m = std::min(size - done, shortest);
    network_run(l.data() + done, r.data() + done, out_l + done, out_r + done, m);
    done += m;
  }
  // The diffused inputs are what the lines took and the lowpasses carry the loop: a non-finite
  // value in either would ring for good, so the reverb starts again from silence.
  if (!block_finite(l.data(), size) || !block_finite(r.data(), size) || !block_finite(lowpass_.data(), kLines))
      [[unlikely]] {
    reset();
    zero_non_finite(out_l, size);
    zero_non_finite(out_r, size);
  }
}

}  // namespace kivel::audio_node
