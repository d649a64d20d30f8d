#pragma once
// ParamTarget::value_at for a stream of positions of one target: the plug-in's control tick
// maps its routes through it at every control point.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "kivel/spec/spec.hpp"

namespace kivel::spec {

// ParamTarget::value_at for a stream of positions of one target (the plug-in's control
// points): a log curve's log2(max / min) is worked out once and its power taken as a polynomial
// exp2, within 1e-8 relative of value_at; every other target, and log bounds whose ratio passes
// 2^±1000, go through value_at itself. Built from the target it is then called with.
class StreamMapping {
public:
    StreamMapping() = default;
    explicit StreamMapping(const ParamTarget& target);
    // Inline: the control tick maps a run of targets in one loop.
    [[nodiscard]] double operator()(const ParamTarget& target, double position) const {
        if (!polynomial_ || std::isnan(position)) return target.value_at(position);
        const double p = position < 0.0 ? 0.0 : (position > 1.0 ? 1.0 : position);
        return target.min * exp2_polynomial(p * log2_ratio_);
    }

private:
    // Taylor terms of 2^r = e^(r·ln 2) through r^7, for |r| <= 1/2: the first term left out is
    // under 6e-9 relative.
    static constexpr std::array<double, 8> kExp2Terms = [] {
        std::array<double, 8> c{};
        double term = 1.0;
        for (std::size_t k = 0; k < c.size(); ++k) {
            c[k] = term;
            term = term * 0.6931471805599453 / static_cast<double>(k + 1);
        }
        return c;
    }();

    // 2^x for |x| <= 1000: 2^round(x) built as the exponent bits, 2^rest by the terms above in
    // pairs (Estrin's scheme: a short chain of dependent steps). Adding and taking away
    // 1.5·2^52 rounds to the nearest integer without a library call.
    static double exp2_polynomial(double x) {
        constexpr double kRound = 6755399441055744.0;
        const double n = (x + kRound) - kRound;
        const double r = x - n;
        const auto& c = kExp2Terms;
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double low = (c[0] + c[1] * r) + r2 * (c[2] + c[3] * r);
        const double high = (c[4] + c[5] * r) + r2 * (c[6] + c[7] * r);
        const auto bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(n) + 1023) << 52;
        return (low + r4 * high) * std::bit_cast<double>(bits);
    }

    double log2_ratio_ = 0.0;
    bool polynomial_ = false;
};

}  // namespace kivel::spec
