#pragma once
// Curves: a short list of breakpoints mapping an input position to an output
// value, each segment bent by its start point's tension. Evaluation runs once
// per sample inside audio kernels, so it allocates nothing.

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "kivel/json/enum.hpp"
#include "kivel/json/value.hpp"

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

// eval_curve_points for many positions in a row (a search, a sweep): the same numbers, with the
// segment found last and its bend kept between calls, so that positions that stay in one
// segment of a sorted list skip the scan and the bend's exp. The points must outlive it.
class CurveWalker {
 public:
  explicit CurveWalker(std::span<const CurvePoint> points) noexcept;
  double operator()(double x) noexcept;

 private:
  std::span<const CurvePoint> points_;
  bool sorted_;
  std::size_t segment_ = static_cast<std::size_t>(-1);
  double exponent_ = 1.0;
};

// The curve as one bipolar cycle of n samples: sample k = 2 * eval(k / n) - 1.
std::vector<float> render_curve_cycle(std::span<const CurvePoint> points, std::size_t n);

// Longest point list the readers accept.
inline constexpr std::size_t kMaxCurvePoints = 4096;

// JSON: an object {x, y, tension?} or an array [x, y] / [x, y, tension].
// `origin` is json::Origin::buffered inside a DSP expression (only the text
// of a too-long array differs). The writer always writes all three members.
json::Result<CurvePoint> read_curve_point(json::Value&& v, json::Origin origin = json::Origin::value);
// An array of at most kMaxCurvePoints points in either form ("invalid length 5000, expected at
// most 4096 curve points" past it); the first failing element ends the read.
json::Result<std::vector<CurvePoint>> read_curve_points(json::Value&& v, json::Origin origin = json::Origin::value);
json::Value curve_point_to_json(const CurvePoint& point);
json::Value curve_points_to_json(std::span<const CurvePoint> points);

// The JSON schema of one point, for the spec and tool schemas.
inline constexpr std::string_view kCurvePointSchemaName = "CurvePoint";
inline constexpr std::string_view kCurvePointSchemaId = "kivel_dsp_ir::curve::CurvePoint";
json::Value curve_point_schema();

}  // namespace kivel::dsp_ir
