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
        return target.min * exp2_polynomial(clamp01(position) * log2_ratio_);
    }
    // Whether the polynomial serves this target, and its log2(max / min): a caller mapping many
    // targets at once computes min · exp2_polynomial(clamp01(p) · log2_ratio()) itself.
    [[nodiscard]] bool polynomial() const { return polynomial_; }
    [[nodiscard]] double log2_ratio() const { return log2_ratio_; }

    static double clamp01(double p) { return p < 0.0 ? 0.0 : (p > 1.0 ? 1.0 : p); }

    // 2^x for |x| <= 1000: 2^round(x) built as the exponent bits, 2^rest by the terms above in
    // pairs (Estrin's scheme: a short chain of dependent steps). Adding 1.5·2^52 rounds to the
    // nearest integer without a library call and leaves that integer in the low bits, so a loop
    // of these runs in vector lanes (no float-to-integer conversion). NaN gives NaN.
    static double exp2_polynomial(double x) {
        constexpr double kRound = 6755399441055744.0;
        const double shifted = x + kRound;
        const double n = shifted - kRound;
        const double r = x - n;
        const auto& c = kExp2Terms;
        const double r2 = r * r;
        const double r4 = r2 * r2;
        const double low = (c[0] + c[1] * r) + r2 * (c[2] + c[3] * r);
        const double high = (c[4] + c[5] * r) + r2 * (c[6] + c[7] * r);
        const std::uint64_t integer = std::bit_cast<std::uint64_t>(shifted) - std::bit_cast<std::uint64_t>(kRound);
        return (low + r4 * high) * std::bit_cast<double>((integer + 1023) << 52);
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

    double log2_ratio_ = 0.0;
    bool polynomial_ = false;
};

}  // namespace kivel::spec
