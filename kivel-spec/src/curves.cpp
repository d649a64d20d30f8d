// The knob-to-value mapping of a bound target and its inverse. Both run on
// the audio path (the plug-in maps its routed slot values at every control
// point), so they allocate nothing and do a fixed amount of work.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/spec/stream_mapping.hpp"

namespace kivel::spec {

namespace {

using Kind = TargetCurve::Kind;

// A log curve bends only between bounds of one sign; otherwise it maps as a straight line.
bool log_bends(const ParamTarget& t) { return (t.min > 0.0 && t.max > 0.0) || (t.min < 0.0 && t.max < 0.0); }

// The mapping of one curve kind at a position already clamped to 0..1, with what does not
// depend on the position worked out once: value_at makes one for a single call, position_of one
// for all its halvings, so both give the same numbers and the halvings run without a switch or
// the constant terms in their loop.
template <Kind K>
class Mapping;

template <>
class Mapping<Kind::linear> {
public:
    explicit Mapping(const ParamTarget& t) : min_(t.min), max_(t.max) {}
    double operator()(double p) const { return min_ + p * (max_ - min_); }
    // Where the mapping reaches `value`, by its closed form: a guess the search then checks.
    double inverse(double value) const { return (value - min_) / (max_ - min_); }

private:
    double min_, max_;
};

template <>
class Mapping<Kind::log> {
public:
    explicit Mapping(const ParamTarget& t)
        : linear_(t), min_(t.min), ratio_(t.max / t.min), bent_(log_bends(t)) {}
    double operator()(double p) const { return bent_ ? min_ * std::pow(ratio_, p) : linear_(p); }
    double inverse(double value) const { return bent_ ? std::log(value / min_) / std::log(ratio_) : linear_.inverse(value); }

private:
    Mapping<Kind::linear> linear_;
    double min_, ratio_;
    bool bent_;
};

// (e^(p·tau) − 1) / (e^tau − 1). For a positive tau the quotient is scaled by e^-tau:
// e^((p−1)·tau) · (1 − e^(−p·tau)) / (1 − e^−tau), whose terms stay finite for any tau (the plain
// quotient is inf/inf from tau ≈ 710 on) and keep their relative precision, so it equals the
// plain quotient to rounding wherever that is finite. A negative tau needs no scaling.
template <>
class Mapping<Kind::exp> {
public:
    explicit Mapping(const ParamTarget& t)
        : linear_(t),
          min_(t.min),
          span_(t.max - t.min),
          tau_(t.curve.tau),
          denominator_(tau_ > 0.0 ? std::expm1(-tau_) : std::expm1(tau_)),
          bent_(!(std::fabs(tau_) < 1e-9)) {}
    double operator()(double p) const { return bent_ ? min_ + span_ * fraction(p) : linear_(p); }
    // The fraction f = (e^(p·tau) − 1) / (e^tau − 1) solved for p; past tau = 700, where e^tau
    // overflows, as 1 + ln(e^−tau + f·(1 − e^−tau)) / tau.
    double inverse(double value) const {
        if (!bent_) return linear_.inverse(value);
        const double f = (value - min_) / span_;
        if (tau_ > 700.0) return 1.0 + std::log(std::exp(-tau_) - f * denominator_) / tau_;
        return std::log1p(f * std::expm1(tau_)) / tau_;
    }

private:
    double fraction(double p) const {
        if (tau_ > 0.0) return std::exp((p - 1.0) * tau_) * std::expm1(-p * tau_) / denominator_;
        return std::expm1(p * tau_) / denominator_;
    }
    Mapping<Kind::linear> linear_;
    double min_, span_, tau_, denominator_;
    bool bent_;
};

// Mutable: the walker keeps the segment it found last. A single value goes straight through
// eval_curve_points, which gives the walker's numbers without its sortedness scan.
template <>
class Mapping<Kind::stages> {
public:
    explicit Mapping(const ParamTarget& t)
        : min_(t.min), span_(t.max - t.min), points_(t.curve.points), walker_(t.curve.points) {}
    double operator()(double p) const { return min_ + span_ * walker_(p); }
    // On a sorted list of finite points whose y never turns back, the segment that reaches the
    // fraction, solved for x (a bend's power undone); NaN for any other list, which only the
    // halvings search.
    double inverse(double value) const {
        const double f = (value - min_) / span_;
        const std::size_t n = points_.size();
        if (n == 0) return f;
        bool rises = true, falls = true;
        for (std::size_t i = 0; i < n; ++i) {
            const dsp_ir::CurvePoint& a = points_[i];
            if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(a.tension)) return kNan;
            if (i + 1 == n) break;
            const dsp_ir::CurvePoint& b = points_[i + 1];
            if (!(a.x <= b.x)) return kNan;
            rises = rises && a.y <= b.y;
            falls = falls && a.y >= b.y;
        }
        if (!rises && !falls) return kNan;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const dsp_ir::CurvePoint& a = points_[i];
            const dsp_ir::CurvePoint& b = points_[i + 1];
            if (!(rises ? a.y <= f && f <= b.y : b.y <= f && f <= a.y)) continue;
            const double w = b.x - a.x;
            if (std::fabs(w) < 1e-12 || a.y == b.y) return a.x;
            double t = (f - a.y) / (b.y - a.y);
            if (std::fabs(a.tension) >= 1e-6) t = std::pow(t, std::exp(2.3 * a.tension));
            return a.x + t * w;
        }
        // Beyond both ends' y, or NaN.
        if (std::isnan(f)) return kNan;
        return (rises ? f < points_[0].y : f > points_[0].y) ? points_[0].x : points_[n - 1].x;
    }

private:
    static constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    double min_, span_;
    std::span<const dsp_ir::CurvePoint> points_;
    mutable dsp_ir::CurveWalker walker_;
};

// 48 halvings of 0..1 end on a cell of the grid k·2^-48, its lower end the last point the
// value lay above (below, on a falling curve), and answer the cell's middle.
constexpr double kCell = 0x1p-48;
constexpr std::uint64_t kCells = std::uint64_t{1} << 48;

template <Kind K>
double bisect(const ParamTarget& t, double value) {
    const Mapping<K> map(t);
    const double a = map(0.0);
    const double b = map(1.0);
    // 2^-52: a target that does not move has every value at position 0. A NaN
    // difference does not take this exit.
    if (std::fabs(b - a) < 2.220446049250313e-16) return 0.0;
    const bool rising = b > a;
    // Whether the value lies past the mapping at grid point k: the halvings' decision there.
    const auto past = [&](std::uint64_t k) {
        const double v = map(static_cast<double>(k) * kCell);
        return rising ? value > v : value < v;
    };
    const auto middle = [](std::uint64_t k) { return (static_cast<double>(k) + 0.5) * kCell; };
    // Where the mapping and its ends are finite the mapping's closed-form inverse names the cell,
    // and two mappings confirm it: the value past its lower end and not past its upper one. A
    // guess a few cells off walks there in growing steps, then halves between the last two. On a
    // mapping that never turns back, its rounding included, every halving would decide as the
    // plain search does, so the answer is that search's.
    const double guess = std::isfinite(a) && std::isfinite(b) && std::isfinite(value) ? map.inverse(value) : NAN;
    if (!std::isnan(guess)) {
        const double g = guess < 0.0 ? 0.0 : (guess > 1.0 ? 1.0 : guess);
        const std::uint64_t k = std::min(static_cast<std::uint64_t>(g * static_cast<double>(kCells)), kCells - 1);
        // lo is 0 or a point the value lies past, hi is kCells or a point it does not.
        std::uint64_t lo = 0;
        std::uint64_t hi = kCells;
        if (k > 0 && !past(k)) {
            hi = k;
            for (std::uint64_t step = 1; hi > step; step *= 2) {
                if (past(hi - step)) {
                    lo = hi - step;
                    break;
                }
                hi -= step;
            }
        } else {
            lo = k;
            for (std::uint64_t step = 1; lo + step < kCells; step *= 2) {
                if (!past(lo + step)) {
                    hi = lo + step;
                    break;
                }
                lo += step;
            }
        }
        while (hi - lo > 1) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            (past(mid) ? lo : hi) = mid;
        }
        return middle(lo);
    }
    double lo = 0.0;
    double hi = 1.0;
    // 48 halvings: the answer is within 2^-49 of the position, and a value
    // beyond either end lands 2^-49 inside it. A tie moves the upper bound.
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) * 0.5;
        const double v = map(mid);
        // A select rather than a branch: the side taken is a coin toss.
        const bool up = rising ? value > v : value < v;
        lo = up ? mid : lo;
        hi = up ? hi : mid;
    }
    const double p = (lo + hi) * 0.5;
    return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
}

}  // namespace

StreamMapping::StreamMapping(const ParamTarget& target) {
    if (target.curve.kind != Kind::log || !log_bends(target)) return;
    log2_ratio_ = std::log2(target.max / target.min);
    polynomial_ = std::fabs(log2_ratio_) <= 1000.0;
}

double ParamTarget::value_at(double position) const {
    // A NaN position stays NaN; clamping alone would turn it into a bound.
    if (std::isnan(position)) return position;
    const double p = position < 0.0 ? 0.0 : (position > 1.0 ? 1.0 : position);
    switch (curve.kind) {
        case Kind::linear: break;
        case Kind::log: return Mapping<Kind::log>(*this)(p);
        case Kind::exp: return Mapping<Kind::exp>(*this)(p);
        case Kind::stages: return min + (max - min) * dsp_ir::eval_curve_points(curve.points, p);
    }
    return Mapping<Kind::linear>(*this)(p);
}

// The halvings only ask for positions inside 0..1, where value_at does not
// clamp.
double ParamTarget::position_of(double value) const {
    switch (curve.kind) {
        case Kind::linear: break;
        case Kind::log: return bisect<Kind::log>(*this, value);
        case Kind::exp: return bisect<Kind::exp>(*this, value);
        case Kind::stages: return bisect<Kind::stages>(*this, value);
    }
    return bisect<Kind::linear>(*this, value);
}

}  // namespace kivel::spec
