#pragma once
// Envelope node: a function of time evaluated at control rate and interpolated linearly.
//
// The node evaluates f at times t0 = 0, t1, t2, ... where each step t(k+1) - t(k) is the interval
// times a pseudo-random factor in [0.75, 1.25) drawn per step from the node's own hash sequence;
// the output is the straight line between the values at t(k) and t(k+1), sampled at each sample's
// time. Time advances by one sample duration per sample (1/44100 s until the rate is set), kept
// in f64 as a count of samples so that it stays exact over long renders.
//
// Without input (Inputs = 0), f is float(double t): it starts from f(0) after construction and
// every reset. With one input (Inputs = 1), f is float(double t, float x): x is the input sample at
// the moment a step is taken, used for the evaluation at the end of that step; after a reset the
// first step starts from the last value reached. Reset returns time to 0 and restarts the step
// sequence; it does not touch the function's own state. Output 1 channel.
//
// Two optional members of f widen what a function can see: observe(double t, float x) is called
// for every input sample at that sample's time, before any evaluation (so a function can latch
// edges that fall between two evaluations), and on_reset(double t) is called by reset with the
// time reached before it. A function with observe may also tell, through quiet_prefix(x, n), how
// many of the next n input samples observe would ignore; blocks then skip them.
//
// Cyclic envelopes (Cyclic = true, no input) evaluate an unwrapped phase f: double(double t),
// interpolate it in f64 and output its fractional part, so a rising phase crosses each whole
// cycle forwards instead of running back through the cycle along the step that straddles it.

#include <cmath>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

// y[k] = start + delta * float((t_k - t_start) * inv_span) for t_k = origin + (s0 + k) dt: the
// straight line of a non-cyclic envelope over a run with no step in it.
void envelope_line(float* __restrict y, std::size_t n, double origin, double s0, double dt, double t_start,
                   double inv_span, float start, float delta);

struct EnvelopeError {
  enum class Kind : std::uint8_t { BadInterval };
  Kind kind;
  std::string_view message() const { return "envelope: the interval must be a positive number of seconds"; }
};

template <class F, std::size_t Inputs, bool Cyclic = false>
class Envelope final : public UnitImpl<Envelope<F, Inputs, Cyclic>> {
  static_assert(Inputs <= 1, "an envelope node has no input or one input");
  static_assert(!Cyclic || Inputs == 0, "a cyclic envelope has no input");
  using Value = std::conditional_t<Cyclic, double, float>;

 public:
  static constexpr std::uint64_t kId =
      Cyclic ? 0x4B49564C00000503 : (Inputs == 0 ? 0x4B49564C00000501 : 0x4B49564C00000502);

  // A non-positive or non-finite interval counts as 0.002 s; make_envelope refuses it instead.
  Envelope(double interval_s, F f)
      : UnitImpl<Envelope<F, Inputs, Cyclic>>(Inputs, 1),
        interval_s_(interval_s > 0.0 && std::isfinite(interval_s) ? interval_s : 0.002),
        f_(std::move(f)) {
    restart();
  }

  std::uint64_t id() const override { return kId; }
  void reset() override {
    if constexpr (requires(F& f) { f.on_reset(0.0); }) f_.on_reset(time());
    from_last_ = true;
    restart();
  }
  void set_sample_rate(double sample_rate) override {
    origin_ = time();
    samples_ = 0.0;
    sample_duration_ = 1.0 / clamp_sample_rate(sample_rate);
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override {
    const std::uint64_t mixed = AudioUnit::ping(probe, hash);
    if (!probe) {
      key_ = mixed;
      rng_ = key_;
    }
    return mixed;
  }
  F& function() { return f_; }
  const F& function() const { return f_; }

 protected:
  void tick_frame(const float* input, float* output) override {
    const float x = Inputs > 0 ? input[0] : 0.0f;
    const double t = time();
    observe(t, x);
    if (t >= t_next_) take_step(x);
    last_ = wide_ ? value_at(t) : near_value_at(t);
    samples_ += 1.0;
    output[0] = last_;
  }
  // The same arithmetic as tick, in runs up to the next step boundary.
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    float* y = output.channel(0);
    const float* x = Inputs > 0 ? input.channel(0) : nullptr;
    std::size_t i = 0;
    while (i < size) {
      const float xi = x ? x[i] : 0.0f;
      const double t = time();
      observe(t, xi);
      if (t >= t_next_) take_step(xi);
      y[i] = wide_ ? value_at(t) : near_value_at(t);
      samples_ += 1.0;
      ++i;
      // The samples before the next step boundary need no step: one tight loop.
      const std::size_t run = run_before_next(size - i);
      if constexpr (kSkipsQuiet) {
        // Only the samples that change the function's state need their time worked out.
        std::size_t k = f_.quiet_prefix(x + i, run);
        while (k < run) {
          observe(time_at(k), x[i + k]);
          ++k;
          k += f_.quiet_prefix(x + i + k, run - k);
        }
      } else if constexpr (kObserves) {
        for (std::size_t k = 0; k < run; ++k) observe(time_at(k), x[i + k]);
      }
      if (wide_) {
        for (std::size_t k = 0; k < run; ++k) y[i + k] = value_at(time_at(k));
      } else {
        fill_run(y + i, run);
      }
      samples_ += static_cast<double>(run);
      i += run;
    }
    last_ = y[size - 1];
  }

 private:
  static constexpr bool kObserves = requires(F& f) { f.observe(0.0, 0.0f); };
  // quiet_prefix(x, n): how many of the n samples from x observe would leave as it is.
  static constexpr bool kSkipsQuiet =
      kObserves && requires(const F& f, const float* x) { { f.quiet_prefix(x, std::size_t{}) } -> std::same_as<std::size_t>; };
  // Time is kept as a count of samples (an integer in f64) from an origin, so it does not drift
  // over long renders.
  double time() const { return origin_ + samples_ * sample_duration_; }
  // The time k samples after the current one.
  double time_at(std::size_t k) const {
    return origin_ + (samples_ + static_cast<double>(static_cast<std::int32_t>(k))) * sample_duration_;
  }
  // How many of the next `limit` samples come before the next step boundary.
  std::size_t run_before_next(std::size_t limit) const {
    const double estimate = (t_next_ - time()) / sample_duration_;
    std::size_t k = estimate > 0.0 ? static_cast<std::size_t>(std::fmin(estimate, static_cast<double>(limit))) : 0;
    while (k > 0 && time_at(k - 1) >= t_next_) --k;
    while (k < limit && time_at(k) < t_next_) ++k;
    return k;
  }
  void observe(double t, float x) {
    if constexpr (kObserves) f_.observe(t, x);
  }
  void restart() {
    origin_ = 0.0;
    samples_ = 0.0;
    t_next_ = 0.0;
    t_start_ = 0.0;
    inv_span_ = 0.0;
    rng_ = key_;
    wide_ = false;
    if constexpr (Inputs == 0) {
      v_next_ = static_cast<Value>(f_(0.0));
    } else {
      // After construction the first step starts from 0; after a reset from the last value.
      v_next_ = from_last_ ? last_ : 0.0f;
    }
    v_start_ = v_next_;
    start_ = v_start_;
    delta_ = 0;
    if constexpr (Cyclic) {
      const double base = std::floor(v_start_);
      start_ = std::isfinite(base) ? v_start_ - base : 0.0;
    }
  }
  double jitter() {
    // xorshift64* on the node's hash: uniform in [0.75, 1.25).
    std::uint64_t x = rng_ ? rng_ : 0x9E3779B97F4A7C15ull;
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    rng_ = x;
    const std::uint64_t r = x * 0x2545F4914F6CDD1Dull;
    return 0.75 + 0.5 * static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
  }
  void take_step(float x) {
    t_start_ = t_next_;
    v_start_ = v_next_;
    t_next_ = t_start_ + interval_s_ * jitter();
    if constexpr (Inputs == 0) {
      v_next_ = static_cast<Value>(f_(t_next_));
    } else {
      v_next_ = f_(t_next_, x);
    }
    const double span = t_next_ - t_start_;
    inv_span_ = span > 0.0 ? 1.0 / span : 0.0;
    if constexpr (Cyclic) {
      // Interpolate relative to the whole cycles before the step, so the values stay small.
      const double base = std::floor(v_start_);
      start_ = std::isfinite(base) ? v_start_ - base : 0.0;
      delta_ = v_next_ - v_start_;
      wide_ = !(std::fabs(delta_) < 1048576.0);
    } else {
      start_ = v_start_;
      delta_ = v_next_ - v_start_;
    }
  }
  float value_at(double t) const {
    const double frac = (t - t_start_) * inv_span_;
    if constexpr (Cyclic) {
      const double v = start_ + delta_ * frac;
      const float y = static_cast<float>(v - std::floor(v));
      // A fraction a hair below 1 can round to 1 in f32; a non-finite phase reads as 0.
      return y >= 0.0f && y < 1.0f ? y : 0.0f;
    } else {
      return start_ + delta_ * static_cast<float>(frac);
    }
  }
  // value_at for a step that spans less than 2^20 cycles: the same fraction, by truncation
  // instead of a call to floor, without branches (so runs of it vectorise).
  static float near_value(double t, double t_start, double inv_span, Value start, Value delta) {
    if constexpr (Cyclic) {
      const double v = start + delta * ((t - t_start) * inv_span);
      const double whole = static_cast<double>(static_cast<std::int32_t>(v));
      float y = static_cast<float>(v - whole);
      y += y < 0.0f ? 1.0f : 0.0f;
      return y < 1.0f ? y : 0.0f;
    } else {
      return start + delta * static_cast<float>((t - t_start) * inv_span);
    }
  }
  float near_value_at(double t) const { return near_value(t, t_start_, inv_span_, start_, delta_); }
  // near_value_at for the next `n` samples, with the state in locals.
  void fill_run(float* __restrict y, std::size_t n) const {
    if constexpr (!Cyclic) {
      envelope_line(y, n, origin_, samples_, sample_duration_, t_start_, inv_span_, start_, delta_);
      return;
    }
    const double origin = origin_, s0 = samples_, dt = sample_duration_, ts = t_start_, inv = inv_span_;
    const Value start = start_, delta = delta_;
    for (std::size_t k = 0; k < n; ++k) {
      const double t = origin + (s0 + static_cast<double>(static_cast<std::int32_t>(k))) * dt;
      y[k] = near_value(t, ts, inv, start, delta);
    }
  }

  double interval_s_;
  F f_;
  double sample_duration_ = 1.0 / 44100.0;
  double origin_ = 0.0;
  double samples_ = 0.0;
  double t_start_ = 0.0;
  double t_next_ = 0.0;
  double inv_span_ = 0.0;
  Value v_start_ = 0;
  Value v_next_ = 0;
  // The step being interpolated: its start (for a cyclic envelope, without its whole cycles) and
  // its rise; wide when a cyclic step spans too many cycles for the truncating fraction.
  Value start_ = 0;
  Value delta_ = 0;
  bool wide_ = false;
  float last_ = 0.0f;
  bool from_last_ = false;
  std::uint64_t key_ = 0x853C49E6748FEA9Bull;
  std::uint64_t rng_ = 0x853C49E6748FEA9Bull;
};

// Envelope without input over f(t).
template <class F>
std::expected<std::unique_ptr<Envelope<F, 0>>, EnvelopeError> make_envelope(double interval_s, F f) {
  if (!(interval_s > 0.0) || !std::isfinite(interval_s)) return std::unexpected(EnvelopeError{EnvelopeError::Kind::BadInterval});
  return std::make_unique<Envelope<F, 0>>(interval_s, std::move(f));
}

// Cyclic envelope without input over an unwrapped phase f(t) (cycles, f64).
template <class F>
std::expected<std::unique_ptr<Envelope<F, 0, true>>, EnvelopeError> make_cycle_envelope(double interval_s, F f) {
  if (!(interval_s > 0.0) || !std::isfinite(interval_s)) return std::unexpected(EnvelopeError{EnvelopeError::Kind::BadInterval});
  return std::make_unique<Envelope<F, 0, true>>(interval_s, std::move(f));
}

// Envelope with one input over f(t, x).
template <class F>
std::expected<std::unique_ptr<Envelope<F, 1>>, EnvelopeError> make_envelope_in(double interval_s, F f) {
  if (!(interval_s > 0.0) || !std::isfinite(interval_s)) return std::unexpected(EnvelopeError{EnvelopeError::Kind::BadInterval});
  return std::make_unique<Envelope<F, 1>>(interval_s, std::move(f));
}

}  // namespace kivel::audio_node
