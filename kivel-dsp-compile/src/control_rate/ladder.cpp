#include "kivel/dsp_compile/ladder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "kivel/audio_node/cpu_clones.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

// ------------------------------------------------------------------------------------------------
// Ladder64
// ------------------------------------------------------------------------------------------------

Ladder64::Ladder64(double cutoff_hz, double q) : UnitImpl(1, 1), cutoff_(cutoff_hz), q_(q) { recompute(); }

void Ladder64::recompute() { coefs_ = an::ladder_split_coefs(an::ladder_coefs_of<double>(cutoff_, q_, rate_)); }

void Ladder64::set_sample_rate(double sample_rate) {
  rate_ = an::clamp_sample_rate(sample_rate);
  recompute();
}

void Ladder64::set_cutoff_q(double cutoff_hz, double q) {
  cutoff_ = cutoff_hz;
  q_ = q;
  recompute();
}

void Ladder64::set(const an::Setting& setting) {
  if (setting.kind == an::Setting::Kind::CutoffQ) {
    set_cutoff_q(setting.a, setting.b);
  } else if (setting.kind == an::Setting::Kind::Cutoff) {
    set_cutoff_q(setting.a, q_);
  }
}

void Ladder64::tick_frame(const float* input, float* output) {
  output[0] = static_cast<float>(an::ladder_split_step(coefs_, state_, static_cast<double>(input[0])));
}

bool Ladder64::rest_plan(std::span<const an::Held> input, std::span<an::Held> output) {
  output[0] = an::Held::any();
  rest_moves_ = false;
  if (!input[0].fixed()) return false;
  const double x = static_cast<double>(input[0].value);
  float y = 0.0f;
  const auto step = [&](an::LadderStateOf<double>& s) { return static_cast<float>(an::ladder_split_step(coefs_, s, x)); };
  if (!an::rest_settles(state_, rest_, y, rest_moves_, step)) return false;
  rest_silent_ = an::ladder_state_zero(rest_);
  output[0] = an::rest_output(input[0], true, rest_silent_, y);
  return true;
}

void Ladder64::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  auto st = state_;
  const auto c = coefs_;
  for (std::size_t i = 0; i < size; ++i) y[i] = static_cast<float>(an::ladder_split_step(c, st, static_cast<double>(x[i])));
  state_ = st;
}

namespace {

using F64x4 = double __attribute__((vector_size(32)));
using I64x4 = std::int64_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;
constexpr std::size_t kHalf = 4;

// Up to eight ladders' coefficients and states, lane by lane; unused lanes hold zeros, which
// stay zero.
struct LadderLanes {
  alignas(64) double p[kLanes], k[kLanes], rez[kLanes], p_rez[kLanes], p2_rez[kLanes], p3_rez[kLanes], loop[kLanes];
  alignas(64) double s0[kLanes], s1[kLanes], s2[kLanes], s3[kLanes], px[kLanes], ps0[kLanes], ps1[kLanes],
      ps2[kLanes];
  const float* x[kLanes];
  float* y[kLanes];
};

// Four lanes in vectors of four.
struct Quad {
  F64x4 p, k, rez, p_rez, p2_rez, p3_rez, loop, s0, s1, s2, s3, px, ps0, ps1, ps2;
};

[[gnu::always_inline]] inline void load_quad(Quad& q, const LadderLanes& l, std::size_t at) {
  std::memcpy(&q.p, l.p + at, sizeof q.p);
  std::memcpy(&q.k, l.k + at, sizeof q.k);
  std::memcpy(&q.rez, l.rez + at, sizeof q.rez);
  std::memcpy(&q.p_rez, l.p_rez + at, sizeof q.p_rez);
  std::memcpy(&q.p2_rez, l.p2_rez + at, sizeof q.p2_rez);
  std::memcpy(&q.p3_rez, l.p3_rez + at, sizeof q.p3_rez);
  std::memcpy(&q.loop, l.loop + at, sizeof q.loop);
  std::memcpy(&q.s0, l.s0 + at, sizeof q.s0);
  std::memcpy(&q.s1, l.s1 + at, sizeof q.s1);
  std::memcpy(&q.s2, l.s2 + at, sizeof q.s2);
  std::memcpy(&q.s3, l.s3 + at, sizeof q.s3);
  std::memcpy(&q.px, l.px + at, sizeof q.px);
  std::memcpy(&q.ps0, l.ps0 + at, sizeof q.ps0);
  std::memcpy(&q.ps1, l.ps1 + at, sizeof q.ps1);
  std::memcpy(&q.ps2, l.ps2 + at, sizeof q.ps2);
}

[[gnu::always_inline]] inline void store_quad(const Quad& q, LadderLanes& l, std::size_t at) {
  std::memcpy(l.s0 + at, &q.s0, sizeof q.s0);
  std::memcpy(l.s1 + at, &q.s1, sizeof q.s1);
  std::memcpy(l.s2 + at, &q.s2, sizeof q.s2);
  std::memcpy(l.s3 + at, &q.s3, sizeof q.s3);
  std::memcpy(l.px + at, &q.px, sizeof q.px);
  std::memcpy(l.ps0 + at, &q.ps0, sizeof q.ps0);
  std::memcpy(l.ps1 + at, &q.ps1, sizeof q.ps1);
  std::memcpy(l.ps2 + at, &q.ps2, sizeof q.ps2);
}

// ladder_split_step and tanh_f64 on four lanes, operation for operation (none fused, so every
// lane rounds as the scalar step does). Checked, mend_non_finite follows per lane; unchecked, the
// sum of the new state goes into `seen` instead, and comes out NaN if any state was not finite.
template <bool Checked>
[[gnu::always_inline]] inline void step_quad(Quad& q, const double* in, double* out, F64x4& seen) {
  F64x4 x;
  std::memcpy(&x, in, sizeof x);
  const F64x4 last = q.s3;
  const F64x4 a0 = (x + q.px) * q.p - q.k * q.s0;
  const F64x4 a1 = (a0 + q.ps0) * q.p - q.k * q.s1;
  const F64x4 a2 = (a1 + q.ps1) * q.p - q.k * q.s2;
  const F64x4 u = (a2 + q.ps2) * q.p - q.loop * last;
  q.px = x - q.rez * last;
  q.s0 = a0 - q.p_rez * last;
  q.s1 = a1 - q.p2_rez * last;
  q.s2 = a2 - q.p3_rez * last;
  // The clamp as two bit selects on whole vectors: the scalar comparisons' values, a NaN
  // passing through.
  const F64x4 zero{};
  const F64x4 hi = zero + an::kTanhClamp;
  const F64x4 lo = zero - an::kTanhClamp;
  const I64x4 above = u > hi;
  const I64x4 below = u < lo;
  const I64x4 inside = (below & (I64x4)lo) | (~below & (I64x4)u);
  const F64x4 c = (F64x4)((above & (I64x4)hi) | (~above & inside));
  const F64x4 t = c * c;
  const F64x4 ct = c * t;
  const F64x4 xp = (an::kTanhP[0] * c + an::kTanhP[1] * ct) + (ct * t) * (an::kTanhP[2] + an::kTanhP[3] * t);
  const F64x4 den = (1.0 + an::kTanhQ[0] * t) + (t * t) * (an::kTanhQ[1] + an::kTanhQ[2] * t);
  q.s3 = xp / den;
  q.ps0 = q.s0;
  q.ps1 = q.s1;
  q.ps2 = q.s2;
  if constexpr (Checked) {
    // x - x is 0 for a finite x and NaN otherwise: the sum is NaN exactly where a state is not
    // finite (the ps are the s, and the output is s3).
    const F64x4 finite = (q.s0 - q.s0) + (q.s1 - q.s1) + (q.s2 - q.s2) + (q.s3 - q.s3) + (q.px - q.px);
    const double any = (finite[0] + finite[1]) + (finite[2] + finite[3]);
    if (any != any) [[unlikely]] {
      for (std::size_t j = 0; j < kHalf; ++j) {
        if (finite[j] == finite[j]) continue;
        q.s0[j] = q.s1[j] = q.s2[j] = q.s3[j] = q.px[j] = q.ps0[j] = q.ps1[j] = q.ps2[j] = 0.0;
      }
    }
  } else {
    // A non-finite state makes the sum infinite or NaN, and sum - sum NaN, which then stays in
    // `seen`; a large finite state may too, which only costs the checked rerun.
    const F64x4 sum = (((q.s0 + q.s1) + (q.s2 + q.s3)) + q.px);
    seen += sum - sum;
  }
  std::memcpy(out, &q.s3, sizeof q.s3);
}

// One pass over the block from the lanes' state in `l`, the outputs into `out`; false when the
// unchecked pass met a state that may not be finite (its results are then to be discarded).
template <bool Checked>
[[gnu::always_inline]] inline bool quads_pass(LadderLanes& l, std::size_t size, const double (*in)[kLanes],
                                              double (*out)[kLanes]) {
  Quad a, b;
  load_quad(a, l, 0);
  load_quad(b, l, kHalf);
  F64x4 seen_a{}, seen_b{};
  for (std::size_t i = 0; i < size; ++i) {
    step_quad<Checked>(a, in[i], out[i], seen_a);
    step_quad<Checked>(b, in[i] + kHalf, out[i] + kHalf, seen_b);
  }
  if constexpr (!Checked) {
    const F64x4 seen = seen_a + seen_b;
    const double any = (seen[0] + seen[1]) + (seen[2] + seen[3]);
    if (any != any) return false;
  }
  store_quad(a, l, 0);
  store_quad(b, l, kHalf);
  return true;
}

// Two quads step side by side, so one's recursion runs in the other's wait.
KIVEL_AVX2_CLONES void run_ladder_lanes(LadderLanes& l, std::size_t size) {
  // The inputs interleaved lane by lane before the loop and the outputs after it, so that the
  // loop itself moves whole vectors.
  alignas(64) double in[an::kMaxBlock][kLanes];
  alignas(64) double out[an::kMaxBlock][kLanes];
  for (std::size_t j = 0; j < kLanes; ++j) {
    const float* x = l.x[j];
    for (std::size_t i = 0; i < size; ++i) in[i][j] = static_cast<double>(x[i]);
  }
  // Unchecked first: the usual block has only finite states. Otherwise the block runs again
  // from the same state with the per-sample rule.
  if (!quads_pass<false>(l, size, in, out)) quads_pass<true>(l, size, in, out);
  for (std::size_t j = 0; j < kLanes; ++j) {
    float* y = l.y[j];
    for (std::size_t i = 0; i < size; ++i) y[i] = static_cast<float>(out[i][j]);
  }
}

alignas(32) const float kZeroBlock[an::kMaxBlock] = {};

}  // namespace

void Ladder64::process_lanes(std::span<Ladder64* const> ladders, std::size_t size, const float* const* x,
                             float* const* y) {
  size = std::min(size, an::kMaxBlock);
  if (size == 0) return;
  alignas(32) float spare[an::kMaxBlock];
  for (std::size_t first = 0; first < ladders.size(); first += kLanes) {
    const std::size_t count = std::min(kLanes, ladders.size() - first);
    if (count == 1) {
      ladders[first]->process_block(size, BufferRef(x[first], 1), BufferMut(y[first], 1));
      continue;
    }
    LadderLanes l{};
    for (std::size_t j = 0; j < kLanes; ++j) {
      l.x[j] = kZeroBlock;
      l.y[j] = spare;
    }
    for (std::size_t j = 0; j < count; ++j) {
      const Ladder64& d = *ladders[first + j];
      l.p[j] = d.coefs_.p;
      l.k[j] = d.coefs_.k;
      l.rez[j] = d.coefs_.rez;
      l.p_rez[j] = d.coefs_.p_rez;
      l.p2_rez[j] = d.coefs_.p2_rez;
      l.p3_rez[j] = d.coefs_.p3_rez;
      l.loop[j] = d.coefs_.loop;
      l.s0[j] = d.state_.s0;
      l.s1[j] = d.state_.s1;
      l.s2[j] = d.state_.s2;
      l.s3[j] = d.state_.s3;
      l.px[j] = d.state_.px;
      l.ps0[j] = d.state_.ps0;
      l.ps1[j] = d.state_.ps1;
      l.ps2[j] = d.state_.ps2;
      l.x[j] = x[first + j];
      l.y[j] = y[first + j];
    }
    run_ladder_lanes(l, size);
    for (std::size_t j = 0; j < count; ++j) {
      auto& st = ladders[first + j]->state_;
      st.s0 = l.s0[j];
      st.s1 = l.s1[j];
      st.s2 = l.s2[j];
      st.s3 = l.s3[j];
      st.px = l.px[j];
      st.ps0 = l.ps0[j];
      st.ps1 = l.ps1[j];
      st.ps2 = l.ps2[j];
    }
  }
}

void Ladder64::process_group_block(std::span<AudioUnit* const> units, std::size_t size,
                                   std::span<const BufferRef> inputs, std::span<const BufferMut> outputs) {
  std::array<Ladder64*, kMaxGroup> ladders{};
  std::array<const float*, kMaxGroup> x{};
  std::array<float*, kMaxGroup> y{};
  for (std::size_t i = 0; i < units.size(); ++i) {
    ladders[i] = static_cast<Ladder64*>(units[i]);
    x[i] = inputs[i].channel(0);
    y[i] = outputs[i].channel(0);
  }
  process_lanes(std::span(ladders.data(), units.size()), size, x.data(), y.data());
}

// ------------------------------------------------------------------------------------------------
// The core forms
// ------------------------------------------------------------------------------------------------

namespace {

// The core's own unit, by its concrete type, so calls on it need no virtual dispatch.
template <class F>
decltype(auto) with_core(LadderCore& core, F&& f) {
  return std::visit(
      [&](auto& held) -> decltype(auto) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Ladder64>) {
          return f(held);
        } else {
          return f(*held);
        }
      },
      core);
}
template <class F>
decltype(auto) with_core(const LadderCore& core, F&& f) {
  return with_core(const_cast<LadderCore&>(core), [&](const auto& unit) -> decltype(auto) { return f(unit); });
}

LadderCore copy_core(const LadderCore& core) {
  return std::visit(
      [](const auto& held) -> LadderCore {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, Ladder64>) {
          return held;
        } else {
          return std::make_unique<typename T::element_type>(*held);
        }
      },
      core);
}

}  // namespace

Ladder64& core_ladder(LadderCore& core) {
  if (auto* plain = std::get_if<Ladder64>(&core)) return *plain;
  if (auto* twice = std::get_if<std::unique_ptr<Ladder2x>>(&core)) return (*twice)->inner();
  return std::get<std::unique_ptr<Ladder4x>>(core)->inner().inner();
}

const Ladder64& core_ladder(const LadderCore& core) { return core_ladder(const_cast<LadderCore&>(core)); }

void set_ladder_cutoff_q(LadderCore& core, float cutoff_hz, float q) {
  core_ladder(core).set_cutoff_q(static_cast<double>(cutoff_hz), static_cast<double>(q));
}

// ------------------------------------------------------------------------------------------------
// ControlRateLadder
// ------------------------------------------------------------------------------------------------

Compiled<std::unique_ptr<ControlRateLadder>> ControlRateLadder::create(std::uint32_t factor, NetPtr cutoff, NetPtr q,
                                                                       float cutoff_hz, float resonance) {
  if (!cutoff || !q || cutoff->inputs() != 1 || cutoff->outputs() != 1 || q->inputs() != 1 || q->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("control-rate ladder needs one-in, one-out parameter networks"));
  }
  Ladder64 ladder(cutoff_hz, resonance);
  LadderCore core = ladder;
  if (factor == 2) core = std::make_unique<Ladder2x>(ladder);
  if (factor > 2) core = std::make_unique<Ladder4x>(Ladder2x(ladder));
  return std::unique_ptr<ControlRateLadder>(
      new ControlRateLadder(std::move(core), std::move(cutoff), std::move(q), cutoff_hz, resonance));
}

ControlRateLadder::ControlRateLadder(LadderCore core, NetPtr cutoff, NetPtr q, float cutoff_hz, float resonance)
    : UnitImpl(1, 1),
      core_(std::move(core)),
      cutoff_net_(std::move(cutoff)),
      q_net_(std::move(q)),
      cutoff_buffer_(1),
      q_buffer_(1),
      last_cutoff_(cutoff_hz),
      last_q_(resonance) {
  // A q network that is a plain constant (the usual fixed resonance) is read once here rather
  // than run every block: nothing reaches the networks after they are built.
  std::array<an::Signal, 1> in{an::Signal::unknown()}, out{};
  q_net_->route(in, out);
  if (out[0].kind == an::Signal::Kind::Value) q_constant_ = static_cast<float>(out[0].value);
}

ControlRateLadder::ControlRateLadder(const ControlRateLadder& other)
    : UnitImpl(other),
      core_(copy_core(other.core_)),
      cutoff_net_(std::make_unique<an::Net>(*other.cutoff_net_)),
      q_net_(std::make_unique<an::Net>(*other.q_net_)),
      cutoff_buffer_(other.cutoff_buffer_),
      q_buffer_(other.q_buffer_),
      last_cutoff_(other.last_cutoff_),
      last_q_(other.last_q_),
      q_constant_(other.q_constant_) {}

void ControlRateLadder::reset() {
  with_core(core_, [](auto& unit) { unit.reset(); });
  cutoff_net_->reset();
  q_net_->reset();
}

void ControlRateLadder::set_sample_rate(double sample_rate) {
  // The stages hand the ladder twice (or four times) the rate.
  with_core(core_, [&](auto& unit) { unit.set_sample_rate(sample_rate); });
  cutoff_net_->set_sample_rate(sample_rate);
  q_net_->set_sample_rate(sample_rate);
  set_ladder_cutoff_q(core_, last_cutoff_, last_q_);
}

void ControlRateLadder::set(const an::Setting& setting) {
  with_core(core_, [&](auto& unit) { unit.set(setting); });
}

void ControlRateLadder::route(std::span<const an::Signal> input, std::span<an::Signal> output) const {
  with_core(core_, [&](const auto& unit) { unit.route(input, output); });
}

std::uint64_t ControlRateLadder::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = AudioUnit::ping(probe, hash);
  h = cutoff_net_->ping(probe, h);
  h = q_net_->ping(probe, h);
  return with_core(core_, [&](auto& unit) { return unit.ping(probe, h); });
}

void ControlRateLadder::allocate() {
  cutoff_net_->allocate();
  q_net_->allocate();
}

namespace {
// Whether a parameter value moved far enough from the last to recompute the coefficients. A
// comparison with NaN is false: a NaN value alone keeps the coefficients it had.
bool moved(float now, float last) { return std::fabs(now - last) > std::max(std::fabs(last), 1.0f) * 0.0001f; }
}  // namespace

bool ControlRateLadder::rest_plan(std::span<const an::Held> input, std::span<an::Held> output) {
  output[0] = an::Held::any();
  rest_moves_ = false;
  const Ladder64* plain = std::get_if<Ladder64>(&core_);
  if (plain == nullptr || !input[0].fixed()) return false;
  std::array<an::Held, 1> cutoff{}, q{};
  if (!cutoff_net_->rest_plan(input.first(1), cutoff) || !cutoff[0].fixed()) return false;
  if (q_constant_) {
    q[0] = an::Held::of(*q_constant_);
  } else if (!q_net_->rest_plan(input.first(1), q) || !q[0].fixed()) {
    return false;
  }
  // A block's change test on the held values, then the core with the coefficients it leaves.
  Ladder64 core = *plain;
  rest_cutoff_ = last_cutoff_;
  rest_q_ = last_q_;
  if (moved(cutoff[0].value, last_cutoff_) || moved(q[0].value, last_q_)) {
    rest_cutoff_ = cutoff[0].value;
    rest_q_ = q[0].value;
    core.set_cutoff_q(static_cast<double>(rest_cutoff_), static_cast<double>(rest_q_));
  }
  std::array<an::Held, 1> y{};
  if (!core.rest_plan(input.first(1), y)) return false;
  rest_core_ = core;
  rest_moves_ = core.rest_moves() || rest_cutoff_ != last_cutoff_ || rest_q_ != last_q_;
  output[0] = an::rest_output(input[0], cutoff[0].known() && q[0].known(), core.rest_silent(), y[0].value);
  return true;
}

void ControlRateLadder::rest_skip(std::size_t frames) {
  cutoff_net_->rest_skip(frames);
  if (!q_constant_) q_net_->rest_skip(frames);
  if (frames == 0 || !rest_core_) return;
  std::get<Ladder64>(core_) = *rest_core_;
  std::get<Ladder64>(core_).rest_skip(frames);
  last_cutoff_ = rest_cutoff_;
  last_q_ = rest_q_;
}

void ControlRateLadder::rest_clocks(an::RestClocks& clocks) {
  // The networks' clocks move with the core's skip.
  if (rest_moves_) {
    clocks.add(*this);
    return;
  }
  cutoff_net_->rest_clocks(clocks);
  if (!q_constant_) q_net_->rest_clocks(clocks);
}

void ControlRateLadder::change_test(float c, float q) {
  if (moved(c, last_cutoff_) || moved(q, last_q_)) {
    set_ladder_cutoff_q(core_, c, q);
    last_cutoff_ = c;
    last_q_ = q;
  }
}

void ControlRateLadder::tick_frame(const float* input, float* output) {
  float c = 0.0f, q = 0.0f;
  cutoff_net_->tick(std::span<const float>(input, 1), std::span<float>(&c, 1));
  q_net_->tick(std::span<const float>(input, 1), std::span<float>(&q, 1));
  change_test(c, q);
  with_core(core_, [&](auto& unit) { unit.tick(std::span<const float>(input, 1), std::span<float>(output, 1)); });
}

void ControlRateLadder::process_block(std::size_t size, BufferRef input, BufferMut output) {
  prepare_block(size, input);
  with_core(core_, [&](auto& unit) { unit.process(size, input, output); });
}

void ControlRateLadder::process_group_block(std::span<AudioUnit* const> units, std::size_t size,
                                            std::span<const BufferRef> inputs, std::span<const BufferMut> outputs) {
  std::array<Ladder64*, kMaxGroup> plain{};
  std::array<const float*, kMaxGroup> x{};
  std::array<float*, kMaxGroup> y{};
  bool all_plain = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    auto& member = *static_cast<ControlRateLadder*>(units[i]);
    member.prepare_block(size, inputs[i]);
    plain[i] = std::get_if<Ladder64>(&member.core_);
    all_plain = all_plain && plain[i] != nullptr;
    x[i] = inputs[i].channel(0);
    y[i] = outputs[i].channel(0);
  }
  if (all_plain) {
    Ladder64::process_lanes(std::span(plain.data(), units.size()), size, x.data(), y.data());
    return;
  }
  for (std::size_t i = 0; i < units.size(); ++i) {
    with_core(static_cast<ControlRateLadder*>(units[i])->core_,
              [&](auto& unit) { unit.process(size, inputs[i], outputs[i]); });
  }
}

void ControlRateLadder::prepare_block(std::size_t size, BufferRef input) {
  cutoff_net_->process(size, input, cutoff_buffer_.mut());
  float q = 0.0f;
  if (q_constant_) {
    q = *q_constant_;
  } else {
    q_net_->process(size, input, q_buffer_.mut());
    q = q_buffer_.channel(0)[size - 1];
  }
  change_test(cutoff_buffer_.channel(0)[size - 1], q);
}

}  // namespace kivel::dsp_compile
