// Round trip: every op with random in-range arguments (numbers, bindings and
// nested expressions) and struct fields, written to JSON and read back, is
// equal to itself, also through JSON text.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "src/expr_table.hpp"

namespace kivel::dsp_ir {
namespace {

using expr_table::MemberKind;

// The loop bounds 8 and 40 both lie within the 64 samples.
SampleData small_sample() {
  // Silence survives the 16-bit quantisation exactly.
  SampleData data = SampleData::make(48000.0, std::vector<float>(64, 0.0f));
  data.loop_region = SampleLoop{8, 40};
  data.root_hz = 220.0;
  return data;
}

// Gives sample values for one kind of struct member, from which leaf() picks one. A kind without a
// case gives an empty list and is left out of the generated leaf, so a new kind is exercised only
// once it has a case here.
std::vector<StructField> struct_pool(MemberKind kind) {
  switch (kind) {
    case MemberKind::Source:
      return {OscSource{OscSource::Analog{BuiltinCycle::Saw}}, OscSource{OscSource::Analog{BuiltinCycle::SoftSaw}},
              OscSource{OscSource::Wavetable{WavetableContent{WavetableContent::Formula{"sin(x)"}}}},
              OscSource{OscSource::Loaded{small_sample()}}};
    case MemberKind::Sample:
      return {small_sample()};
    case MemberKind::Sync:
      return {SyncMode::free(), SyncMode::locked(NoteDivision::Eighth), SyncMode::locked(NoteDivision::SixtyFourth)};
    case MemberKind::Direction:
      return {Direction::Forward, Direction::Reverse, Direction::PingPong};
    case MemberKind::Content:
      return {WavetableContent{WavetableContent::Default{}},
              WavetableContent{WavetableContent::Points{{{0.0, 0.0, 0.0}, {0.5, 1.0, 0.25}, {1.0, 0.0, 0.0}}}},
              WavetableContent{WavetableContent::Formula{"x * 2"}}};
    case MemberKind::Points:
      // The empty list is included on purpose of coverage: no points at all must survive the trip
      // as well.
      return {CurvePoints{}, CurvePoints{{0.0, -1.0, 0.0}, {1.0, 1.0, -0.5}}};
    case MemberKind::SpectralMode:
      return {SpectralMode{SpectralModeKind::PitchShift, 7.0}, SpectralMode{SpectralModeKind::Freeze, 0.5},
              SpectralMode{SpectralModeKind::Blur, 3.0}, SpectralMode{SpectralModeKind::Gate, 0.1}};
    case MemberKind::PitchKey:
      return {PitchKey::C, PitchKey::FSharp, PitchKey::B};
    case MemberKind::PitchScale:
      return {PitchScale::Chromatic, PitchScale::Major, PitchScale::NaturalMinor};
    default:
      return {};
  }
}

// All draws come from one generator, so a fixed seed repeats the same expressions with the same
// standard library. Adding or removing a draw shifts everything generated after it.
class RandomExprs {
 public:
  explicit RandomExprs(unsigned seed) : rng_(seed) {}

  // A leaf of `kind` whose numeric arguments are mostly in-range numbers,
  // sometimes bindings or (while depth allows) nested leaves.
  DspExpr leaf(ExprKind kind, int depth) {
    const auto op = Op::from_name(expr_kind_tag(kind));
    std::vector<NamedArg> args;
    // A kind without a catalogue entry gets no numeric arguments, only struct fields.
    if (op) {
      for (const ArgSpec& arg : op->spec().args) args.push_back({arg.name, arg_value(arg, depth)});
    }
    std::vector<NamedStruct> structs;
    for (const auto& member : expr_table::variant_spec(kind).members) {
      // These were already filled from the catalogue above, which knows their ranges; only struct
      // members remain.
      if (member.kind == MemberKind::Leaf) continue;
      auto pool = struct_pool(member.kind);
      // Needed before pick(), which for 0 would compute 0 - 1 in an unsigned type and return an
      // index far outside the pool.
      if (pool.empty()) continue;
      structs.push_back({member.name, pool[pick(pool.size())]});
    }
    auto made = make_leaf(kind, std::move(args), std::move(structs));
    EXPECT_TRUE(made.has_value()) << expr_kind_tag(kind) << ": " << (made ? "" : made.error().message());
    return made ? std::move(*made) : DspExpr(Chain{});
  }

  // Skips the five structural kinds at the front. With 67 kinds pick(62) gives 0 to 61, hence
  // indices 5 to 66.
  DspExpr any_leaf(int depth) {
    const auto index = 5 + pick(kExprKindCount - 5);
    return leaf(static_cast<ExprKind>(index), depth);
  }

  // Returns 0 to n - 1, as the distribution includes both ends; n must be at least 1.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  // A roll of 0 in ten gives a binding and a roll of 1 a nested leaf. At depth 0 a roll of 1 falls
  // through to a number, which is what ends the recursion.
  LeafArg arg_value(const ArgSpec& arg, int depth) {
    const auto roll = pick(10);
    if (roll == 0) return Bind{"macro_0" + std::to_string(pick(8))};
    if (roll == 1 && depth > 0) return any_leaf(depth - 1);
    // Integer arguments get whole numbers, with both ends of the range possible, although they are
    // stored as doubles.
    if (arg.kind.tag == ArgKind::Tag::int_) {
      return static_cast<double>(std::uniform_int_distribution<long>(static_cast<long>(arg.kind.min),
                                                                     static_cast<long>(arg.kind.max))(rng_));
    }
    return std::uniform_real_distribution<double>(arg.kind.min, arg.kind.max)(rng_);
  }

  std::mt19937 rng_;
};

// The direct trip runs first, so a fault in the expression mapping shows before JSON text is
// involved. A fatal failure leaves only this helper, and the caller goes on with its next
// expression.
void expect_round_trip(const DspExpr& expr) {
  const json::Value written = dsp_expr_to_value(expr);
  auto back = dsp_expr_from_value(written);
  ASSERT_TRUE(back.has_value()) << json::to_text(written) << ": " << back.error().message();
  EXPECT_EQ(*back, expr) << json::to_text(written);

  auto parsed = json::parse(json::to_text(written));
  ASSERT_TRUE(parsed.has_value());
  auto from_text = dsp_expr_from_value(std::move(*parsed));
  ASSERT_TRUE(from_text.has_value()) << from_text.error().message();
  // The comparison is exact, so the text must carry enough digits to restore each random double.
  EXPECT_EQ(*from_text, expr) << json::to_text(written);
}

TEST(ExprRoundTrip, EveryLeafOpWithRandomArguments) {
  RandomExprs random(20261221);
  for (std::size_t i = 5; i < kExprKindCount; ++i) {
    const auto kind = static_cast<ExprKind>(i);
    // Names the op in failures raised inside the helper, whose own messages show only the JSON or
    // the error.
    SCOPED_TRACE(std::string(expr_kind_tag(kind)));
    for (int n = 0; n < 12; ++n) expect_round_trip(random.leaf(kind, 2));
  }
}

TEST(ExprRoundTrip, StructuralForms) {
  RandomExprs random(7);
  for (int n = 0; n < 20; ++n) {
    std::vector<DspExpr> items;
    // Gives 0 to 3 items, so empty lists can occur too.
    const auto count = random.pick(4);
    for (std::size_t k = 0; k < count; ++k) items.push_back(random.any_leaf(1));
    expect_round_trip(DspExpr(Chain{items}));
    expect_round_trip(DspExpr(Parallel{items}));
    expect_round_trip(DspExpr(Bus{items}));
    expect_round_trip(DspExpr(Branch{items}));
    // Feedback holds a single body, so the items are wrapped in a chain.
    expect_round_trip(DspExpr::feedback(DspExpr(Chain{items})));
  }
  Bus bus;
  bus.branches.push_back(random.any_leaf(0));
  bus.branches.push_back(random.any_leaf(0));
  Chain outer;
  outer.stages.push_back(DspExpr::feedback(DspExpr(std::move(bus))));
  expect_round_trip(DspExpr(std::move(outer)));
}

TEST(ExprRoundTrip, WrittenFormHasTheTagAndEveryField) {
  RandomExprs random(1);
  // Depth 0 rules out nested leaves, but bindings may still occur; either way each argument is one
  // member, so the count below holds.
  const DspExpr osc = random.leaf(ExprKind::Oscillator, 0);
  const json::Value written = dsp_expr_to_value(osc);
  const json::Object* object = written.if_object();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(*object->find("op"), json::Value("oscillator"));
  EXPECT_EQ(object->size(), 12u);  // op, ten numbers and the source
  EXPECT_TRUE(object->contains("source"));

  const json::Value bound = leaf_arg_to_value(LeafArg(Bind{"macro_01"}));
  EXPECT_EQ(json::to_text(bound), R"({"bind":"macro_01"})");
  // An empty list is still written, because the reader refuses a chain without `stages`.
  EXPECT_EQ(json::to_text(dsp_expr_to_value(DspExpr(Chain{}))), R"({"op":"chain","stages":[]})");
}

}  // namespace
}  // namespace kivel::dsp_ir
