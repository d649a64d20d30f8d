#pragma once
// Curves: a short list of breakpoints mapping an input position to an output
// value, each segment bent by its start point's tension. Evaluation runs once
// per sample inside audio kernels, so it allocates nothing.

#include <cstddef>
#include <span>
#include <vector>

namespace kivel::dsp_ir {

struct CurvePoint {
  double x = 0.0;
  double y = 0.0;
  // Bend of the segment from this point to the next; 0 is straight, documented
  // range [-1, 1] (not clamped). Unused on the last point.
  double tension = 0.0;

  bool operator==(const CurvePoint&) const = default;
};

// Value at x. Empty curve: x itself; one point: its y. Unsorted lists are
// evaluated without error (the first bracketing segment wins). Pure, no allocation.
double eval_curve_points(std::span<const CurvePoint> points, double x) noexcept;

// The curve as one bipolar cycle of n samples: sample k = 2 * eval(k / n) - 1.
std::vector<float> render_curve_cycle(std::span<const CurvePoint> points, std::size_t n);

}  // namespace kivel::dsp_ir
