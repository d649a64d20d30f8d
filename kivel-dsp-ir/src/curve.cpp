// Curve evaluation (called per sample by audio kernels: no allocation) and
// the rendering of a curve as one bipolar cycle.

#include "kivel/dsp_ir/curve.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"

namespace kivel::dsp_ir {

namespace {

// One segment's value at x, a.x <= x <= b.x, its bend `exponent` = exp(-2.3 * a.tension):
// tension 1 gives an exponent near 0.1 (fast rise), -1 near 10 (slow rise); tiny tensions
// count as straight. The one formula of both evaluators, so they give the same numbers.
double segment_value(const CurvePoint& a, const CurvePoint& b, double x, double exponent) noexcept {
  const double w = b.x - a.x;
  if (std::fabs(w) < 1e-12) return b.y;
  double t = (x - a.x) / w;
  if (std::fabs(a.tension) >= 1e-6) t = std::pow(std::clamp(t, 0.0, 1.0), exponent);
  return a.y + (b.y - a.y) * t;
}

double bend_exponent(const CurvePoint& a) noexcept { return std::exp(-2.3 * a.tension); }

// The first segment that brackets x, or n - 1 when none does (x NaN, or a gap of an unsorted
// list); the ends are left to the caller.
std::size_t bracketing_segment(std::span<const CurvePoint> points, double x) noexcept {
  for (std::size_t i = 0; i + 1 < points.size(); ++i)
    if (points[i].x <= x && x <= points[i + 1].x) return i;
  return points.size() - 1;
}

}  // namespace

double eval_curve_points(std::span<const CurvePoint> points, double x) noexcept {
  const std::size_t n = points.size();
  if (n == 0) return x;
  if (n == 1) return points[0].y;
  if (x <= points[0].x) return points[0].y;
  if (x >= points[n - 1].x) return points[n - 1].y;
  const std::size_t i = bracketing_segment(points, x);
  if (i + 1 >= n) return points[n - 1].y;
  return segment_value(points[i], points[i + 1], x, bend_exponent(points[i]));
}

// Sorted: every x at most the next one, so no NaN among them either.
CurveWalker::CurveWalker(std::span<const CurvePoint> points) noexcept
    : points_(points),
      sorted_(std::adjacent_find(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) {
                return !(a.x <= b.x);
              }) == points.end()) {}

double CurveWalker::operator()(double x) noexcept {
  const std::size_t n = points_.size();
  if (n < 2) return eval_curve_points(points_, x);
  // Strictly inside the segment found last, on a sorted list no earlier segment brackets x and
  // neither end applies: the scan would stop here too.
  if (segment_ < n - 1 && sorted_ && points_[segment_].x < x && x < points_[segment_ + 1].x)
    return segment_value(points_[segment_], points_[segment_ + 1], x, exponent_);
  if (x <= points_[0].x) return points_[0].y;
  if (x >= points_[n - 1].x) return points_[n - 1].y;
  const std::size_t i = bracketing_segment(points_, x);
  if (i + 1 >= n) return points_[n - 1].y;
  if (i != segment_) {
    segment_ = i;
    exponent_ = bend_exponent(points_[i]);
  }
  return segment_value(points_[i], points_[i + 1], x, exponent_);
}

std::vector<float> render_curve_cycle(std::span<const CurvePoint> points, std::size_t n) {
  std::vector<float> out(n);
  const double period = static_cast<double>(std::max<std::size_t>(n, 1));
  for (std::size_t k = 0; k < n; ++k) {
    const auto v = static_cast<float>(eval_curve_points(points, static_cast<double>(k) / period));
    out[k] = v + v - 1.0f;
  }
  return out;
}

namespace {

constexpr json::Field<CurvePoint> kPointFields[] = {
    json::field<&CurvePoint::x>("x"),
    json::field<&CurvePoint::y>("y"),
    json::field<&CurvePoint::tension>("tension").defaulted(),
};
constexpr json::Record<CurvePoint> kPoint{"CurvePoint", kPointFields, json::UnknownFields::skip};

template <json::Origin O>
json::Result<CurvePoint> point_reader(json::Value&& v) {
  return read_curve_point(std::move(v), O);
}

json::Value f64_schema() { return json::make_object({{"type", json::Value("number")}}); }

json::Value described(json::Value schema, std::string_view text) {
  schema.if_object()->insert("description", json::Value(text));
  return schema;
}

}  // namespace

json::Result<CurvePoint> read_curve_point(json::Value&& v, json::Origin origin) {
  // Inside an expression a value of the wrong kind is expected with its field count.
  if (origin == json::Origin::buffered && !v.is_object() && !v.is_array()) {
    return std::unexpected(json::invalid_type(v, "struct CurvePoint with 3 elements"));
  }
  return json::read_record(kPoint, std::move(v), origin);
}

json::Result<std::vector<CurvePoint>> read_curve_points(json::Value&& v, json::Origin origin) {
  // A curve is evaluated per sample and rendered per compile: a longer list is refused here.
  if (const json::Array* a = v.if_array(); a != nullptr && a->size() > kMaxCurvePoints) {
    return std::unexpected(json::invalid_length(a->size(), "at most 4096 curve points"));
  }
  if (origin == json::Origin::buffered) return json::list_of<point_reader<json::Origin::buffered>>(std::move(v));
  return json::list_of<point_reader<json::Origin::value>>(std::move(v));
}

json::Value curve_point_to_json(const CurvePoint& point) {
  return json::make_object({{"x", json::Value(point.x)}, {"y", json::Value(point.y)}, {"tension", json::Value(point.tension)}});
}

json::Value curve_points_to_json(std::span<const CurvePoint> points) {
  json::Array list;
  list.reserve(points.size());
  for (const auto& p : points) list.push_back(curve_point_to_json(p));
  return json::Value(std::move(list));
}

json::Value curve_point_schema() {
  json::Value tension = f64_schema();
  json::Object& t = *tension.if_object();
  t.insert("default", json::Value(0.0));
  t.insert("minimum", json::Value(-1.0));
  t.insert("maximum", json::Value(1.0));
  t.insert("description",
           json::Value("Curvature of the outgoing segment: 0 = linear, positive bows the curve up (fast-then-slow), "
                       "negative bows it down. Range ~[-1, 1]."));
  return json::make_object({
      {"title", json::Value(kCurvePointSchemaName)},
      {"description",
       json::Value("One breakpoint: at input `x` the curve outputs `y`. Points should be sorted ascending by `x`. "
                   "`tension` bends the segment *from this point to the next* (0 = straight line); it's ignored on "
                   "the last point.")},
      {"type", json::Value("object")},
      {"required", json::make_array({json::Value("x"), json::Value("y")})},
      {"properties", json::make_object({{"x", described(f64_schema(), "Knob position, 0..1.")},
                                        {"y", described(f64_schema(), "Normalized value at that position, 0..1, then "
                                                                      "scaled into `[min, max]`.")},
                                        {"tension", std::move(tension)}})},
  });
}

}  // namespace kivel::dsp_ir
