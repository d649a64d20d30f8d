// The knob-to-value mapping of a bound target and its inverse. Both run on
// the audio path (the plug-in maps every routed slot value once per sample),
// so they allocate nothing and do a fixed amount of work.

#include <cmath>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec {

namespace {

using Kind = TargetCurve::Kind;

// (e^(p·tau) − 1) / (e^tau − 1). For a positive tau the quotient is scaled
// by e^-tau: e^((p−1)·tau) · (1 − e^(−p·tau)) / (1 − e^−tau), whose terms
// stay finite for any tau (the plain quotient is inf/inf from tau ≈ 710 on)
// and keep their relative precision, so it equals the plain quotient to
// rounding wherever that is finite. A negative tau needs no scaling.
double exp_fraction(double tau, double p) {
    if (tau > 0.0) return std::exp((p - 1.0) * tau) * std::expm1(-p * tau) / std::expm1(-tau);
    return std::expm1(p * tau) / std::expm1(tau);
}

// The value at a position already clamped to 0..1, one curve kind each, so
// that the halvings of position_of run without a switch in their loop;
// value_at goes through the same code, so both give the same numbers.
template <Kind K>
double map_clamped(const ParamTarget& t, double p) {
    const double min = t.min;
    const double max = t.max;
    if constexpr (K == Kind::log) {
        if ((min > 0.0 && max > 0.0) || (min < 0.0 && max < 0.0)) return min * std::pow(max / min, p);
    } else if constexpr (K == Kind::exp) {
        if (!(std::fabs(t.curve.tau) < 1e-9)) return min + (max - min) * exp_fraction(t.curve.tau, p);
    } else if constexpr (K == Kind::stages) {
        return min + (max - min) * dsp_ir::eval_curve_points(t.curve.points, p);
    }
    return min + p * (max - min);
}

template <Kind K>
double bisect(const ParamTarget& t, double value) {
    const double a = map_clamped<K>(t, 0.0);
    const double b = map_clamped<K>(t, 1.0);
    // 2^-52: a target that does not move has every value at position 0. A NaN
    // difference does not take this exit.
    if (std::fabs(b - a) < 2.220446049250313e-16) return 0.0;
    const bool rising = b > a;
    double lo = 0.0;
    double hi = 1.0;
    // 48 halvings: the answer is within 2^-49 of the position, and a value
    // beyond either end lands 2^-49 inside it. A tie moves the upper bound.
    for (int i = 0; i < 48; ++i) {
        const double mid = (lo + hi) * 0.5;
        const double v = map_clamped<K>(t, mid);
        // A select rather than a branch: the side taken is a coin toss.
        const bool up = rising ? value > v : value < v;
        lo = up ? mid : lo;
        hi = up ? hi : mid;
    }
    const double p = (lo + hi) * 0.5;
    return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
}

}  // namespace

double ParamTarget::value_at(double position) const {
    // A NaN position stays NaN; clamping alone would turn it into a bound.
    if (std::isnan(position)) return position;
    const double p = position < 0.0 ? 0.0 : (position > 1.0 ? 1.0 : position);
    switch (curve.kind) {
        case Kind::linear: break;
        case Kind::log: return map_clamped<Kind::log>(*this, p);
        case Kind::exp: return map_clamped<Kind::exp>(*this, p);
        case Kind::stages: return map_clamped<Kind::stages>(*this, p);
    }
    return map_clamped<Kind::linear>(*this, p);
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
