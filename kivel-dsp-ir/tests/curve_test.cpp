/*
 * Pins how a list of curve points is evaluated, rendered to a cycle of samples, and carried to and
 * from JSON. The evaluation tests fix exact numbers for eval_curve_points, and CurveWalker is then
 * held to that function as its reference. Rendering is checked on a straight ramp, where the
 * samples can be worked out by hand. The JSON tests parse a text, hand the value to a reader and
 * compare the points or the whole error message, so a change of wording counts as a change of
 * behaviour.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

using P = CurvePoint;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// With no points the position comes back unchanged, and with one point its y is the answer
// wherever the position lies, NaN included.
TEST(CurveEval, DegenerateCurves) {
  EXPECT_DOUBLE_EQ(eval_curve_points({}, 0.37), 0.37);
  const std::vector<P> one{{0.2, 0.8, 0.0}};
  for (double x : {-1.0, 0.2, 0.5, kNaN}) EXPECT_DOUBLE_EQ(eval_curve_points(one, x), 0.8);
}

TEST(CurveEval, TensionBendsTheSegment) {
  struct Case {
    double tension;
    double at_quarter;
  };
  // On the segment from (0,0) to (1,1) the result is the position raised to exp(-2.3 * tension).
  // For tension 1 the exponent is about 0.100, so 0.25 becomes about 0.870; for -1 it is about
  // 9.97, which pushes 0.25 close to 0.
  const Case cases[] = {
      {0.0, 0.25},
      {1.0, std::pow(0.25, std::exp(-2.3))},   // about 0.870
      {-1.0, std::pow(0.25, std::exp(2.3))},   // nearly 0
      {5e-7, 0.25},                            // below 1e-6: straight
      {1e-6, std::pow(0.25, std::exp(-2.3e-6))},
  };
  for (const auto& c : cases) {
    const std::vector<P> pts{{0, 0, c.tension}, {1, 1, 0.7}};  // the last tension is never used
    EXPECT_DOUBLE_EQ(eval_curve_points(pts, 0.25), c.at_quarter) << c.tension;
  }
  const std::vector<P> up{{0, 0, 1.0}, {1, 1, 0.0}};
  EXPECT_NEAR(eval_curve_points(up, 0.25), 0.870, 1e-3);
  EXPECT_NEAR(eval_curve_points(up, 0.5), 0.933, 1e-3);
  const std::vector<P> down{{0, 0, -1.0}, {1, 1, 0.0}};
  EXPECT_NEAR(eval_curve_points(down, 0.5), 0.00099, 1e-5);
  // Guards the threshold itself: a tension of exactly 1e-6 already bends the segment, by roughly
  // 8e-7 here.
  EXPECT_NE(eval_curve_points(std::vector<P>{{0, 0, 1e-6}, {1, 1, 0}}, 0.25), 0.25);
}

// The walker keeps its last segment between calls: a run of positions in any order, on sorted,
// stepped, unsorted and NaN-holding lists, gives eval_curve_points's numbers exactly.
TEST(CurveEval, WalkerGivesTheSameNumbers) {
  const std::vector<std::vector<P>> lists{
      {},
      {{0.3, 0.8, 0.5}},
      {{0, 0, 0}, {0.5, 0.2, 0.3}, {1, 1, 0}},
      {{0.1, 0.9, -1}, {0.4, 0.1, 1}, {0.4, 0.7, 0.2}, {0.9, 0.3, 1e-7}},
      {{0, 0, 0.4}, {0.8, 1, -0.6}, {0.2, 0.5, 0.9}, {1, 0.1, 0}},
      {{0, 0, 0.5}, {0.8, 0.6, 0}, {kNaN, 0.4, 0.7}, {0.2, 0.9, -0.3}, {1, 1, 0}},
  };
  // After 2.0 and NaN the positions jump back and forth, so a segment kept from the previous call
  // is often the wrong one.
  std::vector<double> xs{-0.5, 0.0, 0.1, 0.2, 0.4, 0.5, 0.8, 0.9, 1.0, 2.0, kNaN, 0.45, 0.41, 0.95, 0.05};
  // A rising sweep: the added 0, 1 or 2 thousandths stay below the 1/64 step, so the order holds
  // while the spacing is uneven.
  for (int i = 0; i <= 64; ++i) xs.push_back(i / 64.0 + (i % 3) * 1e-3);
  // Scattered positions, starting 0.37, 0.988, 0.606, 0.224.
  for (int i = 0; i < 48; ++i) xs.push_back(std::fmod(0.37 + i * 0.618, 1.0));
  for (const auto& pts : lists) {
    // One walker serves the whole run; building it inside the loop would leave the kept segment
    // untested.
    CurveWalker walk(pts);
    for (double x : xs) {
      const double want = eval_curve_points(pts, x);
      const double got = walk(x);
      // NaN is unequal to itself, so it needs its own check. The other numbers are compared with
      // EXPECT_EQ, which allows no rounding difference.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << pts.size() << " points at " << x;
      } else {
        EXPECT_EQ(got, want) << pts.size() << " points at " << x;
      }
    }
  }
}

TEST(CurveEval, EndsBreakpointsAndOddLists) {
  const std::vector<P> line{{0.2, 0.1, 0}, {0.8, 0.9, 0}};
  EXPECT_DOUBLE_EQ(eval_curve_points(line, 0.0), 0.1);
  EXPECT_DOUBLE_EQ(eval_curve_points(line, 0.2), 0.1);
  EXPECT_DOUBLE_EQ(eval_curve_points(line, 0.8), 0.9);
  EXPECT_DOUBLE_EQ(eval_curve_points(line, 3.0), 0.9);
  // A NaN position takes the last point's y, as a position past the end does.
  EXPECT_DOUBLE_EQ(eval_curve_points(line, kNaN), 0.9);
  const std::vector<P> step{{0, 0, 0}, {0.5, 0.2, 0}, {0.5, 0.8, 0}, {1, 1, 0}};
  // Where two points share an x, the earlier y holds at that x and the later one starts just after
  // it: 0.5000001 gives about 0.80000004.
  EXPECT_DOUBLE_EQ(eval_curve_points(step, 0.5), 0.2);
  const double just_after = eval_curve_points(step, 0.5000001);
  EXPECT_GT(just_after, 0.8);
  EXPECT_LT(just_after, 0.8001);
  // A segment only 1e-13 wide counts as a jump, so its middle gives the second y, 1.0, and not
  // 0.5.
  EXPECT_DOUBLE_EQ(eval_curve_points(std::vector<P>{{0, 0, 0}, {1e-13, 1, 0}, {1, 1, 0}}, 5e-14), 1.0);
  const std::vector<P> unsorted{{0, 0, 0}, {1, 1, 0}, {0.5, 0.5, 0}};
  EXPECT_DOUBLE_EQ(eval_curve_points(unsorted, 0.25), 0.25);
  // The last listed point decides where the curve ends, even out of order: 0.75 lies past its x of
  // 0.5 and so takes its y, not the 0.75 of the first segment.
  EXPECT_DOUBLE_EQ(eval_curve_points(unsorted, 0.75), 0.5);
}

TEST(CurveRender, BipolarCycle) {
  const std::vector<P> ramp{{0, 0, 0}, {1, 1, 0}};
  // Sample i is taken at i/n and mapped from 0..1 to -1..1 as 2y - 1. Position 1 is left out,
  // since it would be the start of the next cycle.
  EXPECT_EQ(render_curve_cycle(ramp, 4), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f}));
  EXPECT_EQ(render_curve_cycle(ramp, 1), (std::vector<float>{-1.0f}));
  EXPECT_TRUE(render_curve_cycle(ramp, 0).empty());
}

// The text must be valid JSON, because the result is dereferenced unchecked.
json::Value parse(std::string_view text) { return *json::parse(text); }

// A successful read gives a marker that matches no expected message, so the comparison fails with
// readable text.
std::string point_error(std::string_view text, json::Origin origin = json::Origin::value) {
  auto r = read_curve_point(parse(text), origin);
  return r ? std::string("<read>") : r.error().message();
}

TEST(CurveJson, ReadsBothForms) {
  // Object members are matched by name, array elements by place: x, y, then an optional tension
  // that defaults to 0.
  EXPECT_EQ(*read_curve_point(parse(R"({"y": 1, "x": 2})")), (P{2, 1, 0}));
  EXPECT_EQ(*read_curve_point(parse("[2, 1]")), (P{2, 1, 0}));
  EXPECT_EQ(*read_curve_point(parse("[0.5, 0.25, -0.5]")), (P{0.5, 0.25, -0.5}));
  EXPECT_EQ(*read_curve_point(parse(R"({"x": 0, "y": 1, "label": "a"})")), (P{0, 1, 0}));
  auto list = read_curve_points(parse(R"([[0, 0], {"x": 1, "y": 1, "tension": 0.5}])"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<P>{{0, 0, 0}, {1, 1, 0.5}}));
  EXPECT_TRUE(read_curve_points(parse("[]"))->empty());
}

TEST(CurveJson, ReaderErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // When both coordinates are missing, x is reported first. A null tension is a type error, not an
  // absent member.
  const Case cases[] = {
      {"[0.5]", "invalid length 1, expected struct CurvePoint with 3 elements"},
      {"[]", "invalid length 0, expected struct CurvePoint with 3 elements"},
      {"[1, 2, 3, 4]", "invalid length 4, expected fewer elements in array"},
      {R"({"x": 2})", "missing field `y`"},
      {R"({"y": 1})", "missing field `x`"},
      {R"({})", "missing field `x`"},
      {R"({"x": 0, "y": 1, "tension": null})", "invalid type: null, expected f64"},
      {R"([0, "1"])", "invalid type: string \"1\", expected f64"},
      {"3", "invalid type: integer `3`, expected struct CurvePoint"},
  };
  for (const auto& c : cases) EXPECT_EQ(point_error(c.text), c.message) << c.text;
  // The origin changes the wording, not the outcome: these inputs also fail in the table above.
  EXPECT_EQ(point_error("[1, 2, 3, 4]", json::Origin::buffered), "invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(point_error("3", json::Origin::buffered), "invalid type: integer `3`, expected struct CurvePoint with 3 elements");
  // The list reader passes its origin on to each point.
  EXPECT_EQ(read_curve_points(parse(R"([[0, 0], null])"), json::Origin::buffered).error().message(),
            "invalid type: null, expected struct CurvePoint with 3 elements");
  auto bad_list = read_curve_points(parse(R"([[0, 0], [1]])"));
  ASSERT_FALSE(bad_list);
  EXPECT_EQ(bad_list.error().message(), "invalid length 1, expected struct CurvePoint with 3 elements");
  EXPECT_EQ(read_curve_points(parse("{}")).error().message(), "invalid type: map, expected a sequence");
}

TEST(CurveJson, LongListsAreRefused) {
  auto list_of = [](std::size_t n) {
    std::string text = "[";
    for (std::size_t i = 0; i < n; ++i) text += i ? ",[0,0]" : "[0,0]";
    return parse(text + "]");
  };
  EXPECT_EQ(read_curve_points(list_of(kMaxCurvePoints))->size(), kMaxCurvePoints);
  for (auto origin : {json::Origin::value, json::Origin::buffered}) {
    auto too_long = read_curve_points(list_of(kMaxCurvePoints + 1), origin);
    ASSERT_FALSE(too_long);
    EXPECT_EQ(too_long.error().message(), "invalid length 4097, expected at most 4096 curve points");
  }
}

TEST(CurveJson, WriterKeepsZeroTensionAndRoundTrips) {
  // Zero tension is written out, not dropped as a default.
  EXPECT_EQ(json::to_text(curve_point_to_json(P{0.5, 1, 0})), R"({"tension":0.0,"x":0.5,"y":1.0})");
  const std::vector<P> pts{{0, 0, 0.3}, {0.4, 0.9, -1}, {1, 0.2, 0}};
  EXPECT_EQ(*read_curve_points(curve_points_to_json(pts)), pts);
}

TEST(CurveJson, Schema) {
  // The schema must agree with the reader: tension may be left out and then reads as 0.
  const json::Value s = curve_point_schema();
  const json::Object& o = *s.if_object();
  EXPECT_EQ(*o.find("required"), json::make_array({json::Value("x"), json::Value("y")}));
  const json::Object& tension = *o.find("properties")->if_object()->find("tension")->if_object();
  EXPECT_EQ(*tension.find("default"), json::Value(0.0));
  EXPECT_EQ(*tension.find("minimum"), json::Value(-1.0));
  EXPECT_EQ(*tension.find("maximum"), json::Value(1.0));
}

}  // namespace
}  // namespace kivel::dsp_ir
