// The knob-to-value mapping of a bound target and its inverse. Both run on
// the audio path (the plug-in maps every routed slot value once per sample),
// so they allocate nothing and do a fixed amount of work.

#include <cmath>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec {

namespace {

double linear(double min, double max, double p) { return min + p * (max - min); }

// (e^(p·tau) − 1) / (e^tau − 1). For a positive tau the quotient is scaled
// by e^-tau: e^((p−1)·tau) · (1 − e^(−p·tau)) / (1 − e^−tau), whose terms
// stay finite for any tau (the plain quotient is inf/inf from tau ≈ 710 on)
// and keep their relative precision, so it equals the plain quotient to
// rounding wherever that is finite. A negative tau needs no scaling.
double exp_fraction(double tau, double p) {
    if (tau > 0.0) return std::exp((p - 1.0) * tau) * std::expm1(-p * tau) / std::expm1(-tau);
    return std::expm1(p * tau) / std::expm1(tau);
}

// Inlined into position_of, whose halvings then keep the curve's kind out of
// the loop; value_at is the same code, so both give the same numbers.
double map_position(const ParamTarget& t, double position) {
    const double min = t.min;
    const double max = t.max;
    const TargetCurve& curve = t.curve;
    // A NaN position stays NaN; clamping alone would turn it into a bound.
    if (std::isnan(position)) return position;
    const double p = position < 0.0 ? 0.0 : (position > 1.0 ? 1.0 : position);
    switch (curve.kind) {
        case TargetCurve::Kind::linear: break;
        case TargetCurve::Kind::log:
            if ((min > 0.0 && max > 0.0) || (min < 0.0 && max < 0.0)) return min * std::pow(max / min, p);
            break;
        case TargetCurve::Kind::exp:
            if (std::fabs(curve.tau) < 1e-9) break;
            return min + (max - min) * exp_fraction(curve.tau, p);
        case TargetCurve::Kind::stages: return min + (max - min) * dsp_ir::eval_curve_points(curve.points, p);
    }
    return linear(min, max, p);
}

}  // namespace

double ParamTarget::value_at(double position) const { return map_position(*this, position); }

double ParamTarget::position_of(double value) const {
    const double a = map_position(*this, 0.0);
    const double b = map_position(*this, 1.0);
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
        const double v = map_position(*this, mid);
        // A select rather than a branch: the side taken is a coin toss.
        const bool up = rising ? value > v : value < v;
        lo = up ? mid : lo;
        hi = up ? hi : mid;
    }
    const double p = (lo + hi) * 0.5;
    return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p);
}

}  // namespace kivel::spec
