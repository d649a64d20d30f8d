// The knob-to-value mapping of a bound target and its inverse. Both run on
// the audio path (the plug-in maps its routed slot values at every control
// point), so they allocate nothing and do a fixed amount of work.

#include <cmath>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/spec/stream_mapping.hpp"

namespace kivel::spec {

namespace {

using Kind = TargetCurve::Kind;

// The mapping of one curve kind at a position already clamped to 0..1, with what does not
// depend on the position worked out once: value_at makes one for a single call, position_of one
// for all its halvings, so both give the same numbers and the halvings run without a switch or
// the constant terms in their loop.
template <Kind K>
class Mapping;

template <>
class Mapping<Kind::linear> {
public:
    static constexpr bool kOverlap = true;
    explicit Mapping(const ParamTarget& t) : min_(t.min), max_(t.max) {}
    double operator()(double p) const { return min_ + p * (max_ - min_); }

private:
    double min_, max_;
};

template <>
class Mapping<Kind::log> {
public:
    // libm's pow already keeps the core busy: a third mapping per pair of halvings costs more
    // than the overlap gains.
    static constexpr bool kOverlap = false;
    explicit Mapping(const ParamTarget& t)
        : linear_(t), min_(t.min), ratio_(t.max / t.min), bent_((t.min > 0.0 && t.max > 0.0) || (t.min < 0.0 && t.max < 0.0)) {}
    double operator()(double p) const { return bent_ ? min_ * std::pow(ratio_, p) : linear_(p); }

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
    static constexpr bool kOverlap = true;
    explicit Mapping(const ParamTarget& t)
        : linear_(t),
          min_(t.min),
          span_(t.max - t.min),
          tau_(t.curve.tau),
          denominator_(tau_ > 0.0 ? std::expm1(-tau_) : std::expm1(tau_)),
          bent_(!(std::fabs(tau_) < 1e-9)) {}
    double operator()(double p) const { return bent_ ? min_ + span_ * fraction(p) : linear_(p); }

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
    static constexpr bool kOverlap = true;
    explicit Mapping(const ParamTarget& t) : min_(t.min), span_(t.max - t.min), walker_(t.curve.points) {}
    double operator()(double p) const { return min_ + span_ * walker_(p); }

private:
    double min_, span_;
    mutable dsp_ir::CurveWalker walker_;
};

template <Kind K>
double bisect(const ParamTarget& t, double value) {
    const Mapping<K> map(t);
    const double a = map(0.0);
    const double b = map(1.0);
    // 2^-52: a target that does not move has every value at position 0. A NaN
    // difference does not take this exit.
    if (std::fabs(b - a) < 2.220446049250313e-16) return 0.0;
    const bool rising = b > a;
    double lo = 0.0;
    double hi = 1.0;
    // 48 halvings: the answer is within 2^-49 of the position, and a value
    // beyond either end lands 2^-49 inside it. A tie moves the upper bound.
    // Where the kind allows, two at a time: the middle and both halves'
    // middles are mapped together, so their mappings overlap rather than wait
    // on each other, and the second halving takes the half the first chose.
    // Each middle is the one a single halving would compute, so every
    // decision is the same.
    const auto halve = [&](double mid, double v) {
        // A select rather than a branch: the side taken is a coin toss.
        const bool up = rising ? value > v : value < v;
        lo = up ? mid : lo;
        hi = up ? hi : mid;
        return up;
    };
    if constexpr (Mapping<K>::kOverlap) {
        for (int i = 0; i < 48; i += 2) {
            const double mid = (lo + hi) * 0.5;
            const double low_mid = (lo + mid) * 0.5;
            const double high_mid = (mid + hi) * 0.5;
            const double v = map(mid);
            const double v_low = map(low_mid);
            const double v_high = map(high_mid);
            const bool up = halve(mid, v);
            halve(up ? high_mid : low_mid, up ? v_high : v_low);
        }
    } else {
        for (int i = 0; i < 48; ++i) {
            const double mid = (lo + hi) * 0.5;
            halve(mid, map(mid));
        }
    }
    const double p = (lo + hi) * 0.5;
    return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
}

}  // namespace

StreamMapping::StreamMapping(const ParamTarget& target) {
    const bool bent = (target.min > 0.0 && target.max > 0.0) || (target.min < 0.0 && target.max < 0.0);
    if (target.curve.kind != Kind::log || !bent) return;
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
