// Curve evaluation (called per sample by audio kernels: no allocation) and
// the rendering of a curve as one bipolar cycle.

#include "kivel/dsp_ir/curve.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"

namespace kivel::dsp_ir {

double eval_curve_points(std::span<const CurvePoint> points, double x) noexcept {
  const std::size_t n = points.size();
  if (n == 0) return x;
  if (n == 1) return points[0].y;
  if (x <= points[0].x) return points[0].y;
  if (x >= points[n - 1].x) return points[n - 1].y;
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const CurvePoint& a = points[i];
    const CurvePoint& b = points[i + 1];
    if (!(a.x <= x && x <= b.x)) continue;
    const double w = b.x - a.x;
    if (std::fabs(w) < 1e-12) return b.y;
    double t = (x - a.x) / w;
    // exp(-2.3 * tension): tension 1 gives an exponent near 0.1 (fast rise),
    // -1 near 10 (slow rise); tiny tensions count as straight.
    if (std::fabs(a.tension) >= 1e-6) t = std::pow(std::clamp(t, 0.0, 1.0), std::exp(-2.3 * a.tension));
    return a.y + (b.y - a.y) * t;
  }
  return points[n - 1].y;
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

json::Value f64_schema() { return json::make_object({{"type", json::Value("number")}, {"format", json::Value("double")}}); }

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
      {"properties", json::make_object({{"x", f64_schema()}, {"y", f64_schema()}, {"tension", std::move(tension)}})},
  });
}

}  // namespace kivel::dsp_ir
