/*
 * Checks both directions of ParamTarget, value_at from position to value and position_of from
 * value back to position, over linear, log, exp and stages curves, and then StreamMapping against
 * value_at. Expected numbers come from small hand-worked tables, from the plain exponential
 * quotient where it is finite, or from a bisection written out in the test. The directions are
 * therefore tested apart first and against each other afterwards. The tests share no mutable
 * state, only the target builder and the position tolerance below.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kivel/spec/spec.hpp"
#include "kivel/spec/stream_mapping.hpp"

using namespace kivel::spec;

namespace {

ParamTarget target(double min, double max, TargetCurve curve = TargetCurve::linear()) {
    ParamTarget t;
    t.min = min;
    t.max = max;
    t.curve = std::move(curve);
    return t;
}

// 48 halvings of 0..1 leave an interval 2^-48 wide, and its midpoint lies 2^-49 from either end.
// That distance is the finest error position_of can promise, so the position tolerances below are
// multiples of it.
const double kHalving = std::ldexp(1.0, -49);

}  // namespace

TEST(TargetCurves, ValuesAtPositions) {
    struct Case {
        ParamTarget target;
        double position, value;
    };
    // Positions outside 0..1 clamp to the bounds. The log row gives 100 * (10000 / 100)^0.5 =
    // 1000, and two negative bounds mirror it. An exp tau of 1e-10 counts as straight. A single
    // stage holds its level on both sides, so 0.8 on 0..10 gives 8 everywhere, and a list ending
    // at level 0.5 gives 5 at position 1 instead of the upper bound.
    const Case cases[] = {
        {target(0, 10), -3, 0},
        {target(0, 10), 7, 10},
        {target(0, 10), 0.25, 2.5},
        {target(100, 10000, TargetCurve::log()), 0.5, 1000},
        {target(-100, -10000, TargetCurve::log()), 0.5, -1000},
        // a zero bound or bounds of opposite sign fall back to linear
        {target(0, 10000, TargetCurve::log()), 0.5, 5000},
        {target(-10, 10, TargetCurve::log()), 0.5, 0},
        {target(0, 1, TargetCurve::exp(0)), 0.3, 0.3},
        {target(0, 1, TargetCurve::exp(1e-10)), 0.3, 0.3},
        {target(2, 2, TargetCurve::exp(3)), 0.7, 2},
        {target(0, 10, TargetCurve::stages({})), 0.4, 4},
        {target(0, 10, TargetCurve::stages({{0.3, 0.8, 0}})), 0.1, 8},
        {target(0, 10, TargetCurve::stages({{0.3, 0.8, 0}})), 0.9, 8},
        {target(0, 10, TargetCurve::stages({{0, 0, 0}, {1, 0.5, 0}})), 1, 5},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(c.target.value_at(c.position), c.value)
            << static_cast<int>(c.target.curve.kind) << " at " << c.position;
}

TEST(TargetCurves, ExpBends) {
    // tau 1e-9 is the first bent value; a positive tau starts slow, a negative
    // one fast.
    EXPECT_NE(target(0, 1, TargetCurve::exp(1e-9)).value_at(0.5), 0.5);
    EXPECT_LT(target(0, 1, TargetCurve::exp(3)).value_at(0.5), 0.5);
    EXPECT_GT(target(0, 1, TargetCurve::exp(-3)).value_at(0.5), 0.5);
    // Agrees with the plain quotient wherever that is finite.
    for (const double tau : {2.5, -3.0, 50.0, 700.0, -700.0}) {
        for (const double p : {0.0, 0.1, 0.5, 0.9, 1.0}) {
            // exp(700) is about 1e304 and still fits a double, so the quotient can serve as the
            // reference here. Beyond a tau of about 709.8 exp(tau) overflows and the quotient
            // would become inf/inf at position 1.
            const double plain = (std::exp(p * tau) - 1) / (std::exp(tau) - 1);
            // The tolerance is relative because the results span many magnitudes: tau 700 at 0.1
            // gives about e^-630, which an absolute tolerance would let pass as zero. The 1e-300
            // floor keeps the tolerance above zero at position 0, where the quotient is 0.
            EXPECT_NEAR(target(0, 1, TargetCurve::exp(tau)).value_at(p), plain, 1e-12 * std::max(plain, 1e-300))
                << tau << " at " << p;
        }
    }
    // Large |tau| stays finite and ends on the bounds.
    for (const double tau : {1000.0, -1000.0, 1e300, -1e300}) {
        const ParamTarget t = target(20, 20000, TargetCurve::exp(tau));
        for (int i = 0; i <= 100; ++i) EXPECT_TRUE(std::isfinite(t.value_at(i / 100.0))) << tau;
        EXPECT_EQ(t.value_at(0), 20);
        EXPECT_EQ(t.value_at(1), 20000);
    }
    // For a large tau the curve is close to e^((p - 1) * tau), here e^(-0.001 * 1000) = e^-1. This
    // shows that the bend near the end survives and is not flattened into a step.
    EXPECT_NEAR(target(0, 1, TargetCurve::exp(1000)).value_at(0.999), std::exp(-1.0), 1e-12);
}

TEST(TargetCurves, NaNPositionStaysNaN) {
    const TargetCurve curves[] = {TargetCurve::linear(), TargetCurve::log(), TargetCurve::exp(2),
                                  TargetCurve::stages({{0, 0, 0}, {1, 1, 0.5}})};
    // The bounds 1 and 2 share a sign, so the log curve is really used and not its linear
    // fallback. isnan is needed because NaN compares unequal to itself.
    for (const TargetCurve& c : curves) EXPECT_TRUE(std::isnan(target(1, 2, c).value_at(std::nan(""))));
}

TEST(TargetCurves, PositionOfValues) {
    const ParamTarget unit = target(0, 1);
    // A value above the range raises the lower edge at each halving, so the answer is the midpoint
    // of the last interval, 1 - 2^-49, and not 1 itself. A value below the range ends at 2^-49 in
    // the same way.
    EXPECT_EQ(unit.position_of(5), 1 - kHalving);
    EXPECT_EQ(unit.position_of(-5), kHalving);
    EXPECT_NEAR(target(1, 0).position_of(0.25), 0.75, kHalving);
    // A range without width has no position to find, so the answer is exactly 0 for whatever value
    // is asked.
    EXPECT_EQ(target(3, 3).position_of(3), 0);
    EXPECT_EQ(target(3, 3).position_of(-7), 0);
    // NaN neither stops early nor escapes 0..1.
    const double nan_position = unit.position_of(std::nan(""));
    EXPECT_GE(nan_position, 0);
    EXPECT_LE(nan_position, 1);
}

TEST(TargetCurves, PositionInvertsEveryMonotonicCurve) {
    const ParamTarget targets[] = {
        target(0, 10),
        target(10, -4),
        target(20, 20000, TargetCurve::log()),
        target(-1, -100, TargetCurve::log()),
        target(0, 1, TargetCurve::exp(2.5)),
        target(5, 1, TargetCurve::exp(-4)),
        target(0, 100, TargetCurve::exp(40)),
        target(0, 1, TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 1}, {1, 1, -1}})),
    };
    for (const ParamTarget& t : targets) {
        for (int i = 1; i < 20; ++i) {
            const double p = i / 20.0;
            const double v = t.value_at(p);
            // The position found gives the value back to within what 48
            // halvings resolve.
            const double found = t.position_of(v);
            // The midpoint is within one kHalving of the crossing; the other three leave room for
            // rounding inside value_at.
            EXPECT_NEAR(found, p, 4 * kHalving) << static_cast<int>(t.curve.kind) << " " << t.min << ".." << t.max;
        }
    }
}

// position_of against 48 halvings written out as the mapping's definition states them: its
// shortcuts (a closed-form inverse checked against the grid, constant terms worked out once, the
// stage found last kept) land within 1e-9 relative of the halvings' answer, on every kind, over
// flat stretches, steps, plateaus, unsorted or turning stage lists and ranges that overflow.
TEST(TargetCurves, PositionOfMatchesThePlainHalvings) {
    // The reference search. The crossing stays between lo and hi, and the direction comes from the
    // values at both ends, not from min and max: stage levels falling from 0.9 to 0.3 over bounds
    // 5 to 1 make the value rise from 1.4 to 3.8. A NaN value fails both comparisons, so hi
    // shrinks each time and the result is 2^-49.
    const auto plain = [](const ParamTarget& t, double value) {
        const double a = t.value_at(0.0);
        const double b = t.value_at(1.0);
        if (std::fabs(b - a) < 2.220446049250313e-16) return 0.0;
        double lo = 0.0;
        double hi = 1.0;
        for (int i = 0; i < 48; ++i) {
            const double mid = (lo + hi) * 0.5;
            const double v = t.value_at(mid);
            if (b > a ? value > v : value < v) lo = mid;
            else hi = mid;
        }
        return std::clamp((lo + hi) * 0.5, 0.0, 1.0);
    };
    const ParamTarget targets[] = {
        target(20, 20000),
        target(20, 20000, TargetCurve::log()),
        target(-3, -0.01, TargetCurve::log()),
        target(0, 10, TargetCurve::log()),
        target(20, 20000, TargetCurve::exp(3.5)),
        target(1, -1, TargetCurve::exp(-7)),
        target(0, 1, TargetCurve::exp(900)),
        target(0, 1, TargetCurve::exp(5e-10)),
        target(20, 20000, TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 0.3}, {1, 1, 0}})),
        target(0, 1, TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 0}, {0.5, 0.8, 0.7}, {1, 1, 0}})),
        target(0, 1, TargetCurve::stages({{0, 0, 0.4}, {0.8, 1, -0.6}, {0.2, 0.5, 0.9}, {1, 0.1, 0}})),
        target(5, 1, TargetCurve::stages({{0.1, 0.9, -1}, {0.7, 0.3, 1}})),
        target(-1, 3, TargetCurve::exp(-900)),
        target(2, 4, TargetCurve::exp(1e-6)),
        target(0, 1, TargetCurve::exp(60)),
        target(1e-300, 1e300, TargetCurve::log()),
        target(-1e308, 1e308),
        target(0, 1, TargetCurve::stages({{0, 0, 0}, {0.3, 0.5, 0.5}, {0.6, 0.5, 0}, {1, 1, -0.8}})),
        target(0, 1, TargetCurve::stages({{-0.5, 1, 0}, {0.25, 0.75, 1}, {1.5, 0, 0}})),
        target(0, 1, TargetCurve::stages({{0, 0, 0}, {0.4, 0.9, 0}, {1, 0.3, 0}})),
        target(3, 7, TargetCurve::stages({})),
    };
    const auto expect_near_plain = [&](const ParamTarget& t, double v) {
        const double want = plain(t, v);
        // The tolerance scales with the expected position, so where the reference gives 0 for a
        // flat target position_of must return exactly 0.
        EXPECT_NEAR(t.position_of(v), want, 1e-9 * want)
            << static_cast<int>(t.curve.kind) << " " << t.min << ".." << t.max << " at " << v;
    };
    for (const ParamTarget& t : targets) {
        const double lo = std::min(t.min, t.max);
        const double hi = std::max(t.min, t.max);
        // Two probes on each side lie outside the range. For -1e308..1e308 the width overflows to
        // infinity, so the probes become infinities, and NaN at i = 0.
        for (int i = -2; i <= 66; ++i) expect_near_plain(t, lo + (hi - lo) * i / 64.0);
        for (int i = 0; i <= 40; ++i) expect_near_plain(t, t.value_at(i / 40.0));
        expect_near_plain(t, t.value_at(0.3));
        // One representable step above a value the curve takes probes the tie between two
        // neighbouring halving results.
        expect_near_plain(t, std::nextafter(t.value_at(0.5), INFINITY));
        expect_near_plain(t, std::nan(""));
        expect_near_plain(t, INFINITY);
        expect_near_plain(t, -INFINITY);
    }
}

// The control tick's mapping against value_at: log curves through the polynomial within 1e-8
// relative over rising, falling, negative, narrow and 2^±1000-wide ranges; the others, and ranges
// past 2^±1000, exactly value_at's numbers.
TEST(TargetCurves, StreamMappingFollowsValueAt) {
    const ParamTarget polynomial[] = {
        target(20, 20000, TargetCurve::log()),   target(10000, 100, TargetCurve::log()),
        target(-1, -500, TargetCurve::log()),    target(1, 1.0000001, TargetCurve::log()),
        target(3, 3, TargetCurve::log()),        target(1e-300, std::ldexp(1e-300, 1000), TargetCurve::log()),
        target(std::ldexp(1.0, 500), std::ldexp(1.0, -500), TargetCurve::log()),
    };
    // These have no usable log form or are not log curves. 1e-300..1e300 spans a ratio of about
    // 2^1993, past the 2^1000 limit that the widest ranges in the list above just meet.
    const ParamTarget exact[] = {
        target(20, 20000),
        target(0, 20000, TargetCurve::log()),
        target(-5, 5, TargetCurve::log()),
        target(1e-300, 1e300, TargetCurve::log()),
        target(20, 20000, TargetCurve::exp(3.5)),
        target(0, 1, TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 0.3}, {1, 1, 0}})),
    };
    // Includes positions outside 0..1 and, as 1.0 - 1e-16, the largest double below 1. The loop
    // then shifts its grid by up to 6e-4 so that positions are not all round fractions, and its
    // last one, 1.0004, passes the end.
    std::vector<double> positions{-1.0, 0.0, 1.0, 2.0, 1e-300, 0.5, 1.0 - 1e-16};
    for (int i = 0; i <= 200; ++i) positions.push_back(i / 200.0 + 1e-4 * (i % 7));
    for (const ParamTarget& t : polynomial) {
        const StreamMapping map(t);
        for (const double p : positions) {
            const double want = t.value_at(p);
            EXPECT_NEAR(map(t, p), want, 1e-8 * std::fabs(want)) << t.min << ".." << t.max << " at " << p;
        }
        EXPECT_TRUE(std::isnan(map(t, std::nan(""))));
    }
    for (const ParamTarget& t : exact) {
        const StreamMapping map(t);
        // Compared with EXPECT_EQ, without a tolerance, because these targets must give the very
        // numbers of value_at.
        for (const double p : positions) EXPECT_EQ(map(t, p), t.value_at(p)) << static_cast<int>(t.curve.kind) << " at " << p;
    }
}
