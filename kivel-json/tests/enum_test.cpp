#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "kivel/json/json.hpp"

using namespace kivel::json;

namespace {

Value text(std::string_view s) {
  auto v = parse(s);
  EXPECT_TRUE(v) << s;
  return v ? std::move(*v) : Value();
}

template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error().message();
  if constexpr (std::is_same_v<T, std::size_t>) return "ok " + std::to_string(*r);
  return "ok";
}

constexpr std::string_view kOversampleNames[] = {"off", "x2", "x4"};
constexpr std::string_view kWindowShapeNames[] = {"rect", "cosine"};

constexpr std::string_view kTargetCurveNames[] = {"linear", "log", "exp", "stages"};
constexpr TaggedEnum kTargetCurve{"TargetCurve", "type", kTargetCurveNames};

struct Exp {
  double tau = 0;
};
constexpr Field<Exp> kExpFields[] = {field<&Exp::tau>("tau")};
constexpr Record<Exp> kExp{"TargetCurve::Exp", kExpFields, UnknownFields::skip, true};

struct Linear {};
using TargetCurve = std::variant<Linear, Exp>;

Result<TargetCurve> read_target_curve(Value&& v) {
  auto t = read_tagged_enum(kTargetCurve, std::move(v));
  if (!t) return std::unexpected(t.error());
  switch (t->index) {
    case 0:
    case 1:
      if (auto st = read_tagged_unit_rest(t->rest); !st) return std::unexpected(st.error());
      return TargetCurve{Linear{}};
    case 2: {
      auto e = read_record(kExp, std::move(t->rest), Origin::buffered);
      if (!e) return std::unexpected(e.error());
      return TargetCurve{*e};
    }
    default: return fail("unsupported");
  }
}

struct Keyed {
  double from = 0;
  double to = 0;
};
constexpr Field<Keyed> kKeyedFields[] = {field<&Keyed::from>("from"), field<&Keyed::to>("to")};
constexpr Record<Keyed> kKeyed{"Keyed", kKeyedFields};
using Sweep = std::variant<double, Keyed>;

Result<Sweep> sweep_fixed(const Value& v) {
  auto d = untagged_number(v);
  if (!d) return std::unexpected(d.error());
  return Sweep{*d};
}
Result<Sweep> sweep_keyed(const Value& v) {
  const Object* o = v.if_object();
  if (o == nullptr) return fail("not a map");
  auto k = read_record_object(kKeyed, Object(*o));
  if (!k) return std::unexpected(k.error());
  return Sweep{*k};
}

constexpr std::string_view kMidiNames[] = {"single_note", "chord", "pitch_sweep", "two_note",
                                           "velocity_sweep", "clip", "retrigger", "idle"};
constexpr TaggedEnum kMidiStimulus{"MidiStimulus", "kind", kMidiNames};

}  // namespace

TEST(ExternalEnum, UnitVariants) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  const Case cases[] = {
      {R"("x2")", "ok 1"},
      {R"({"x2":null})", "ok 1"},
      {R"({"x2":{}})", "invalid type: map, expected unit"},
      {R"({"x2":[]})", "invalid type: sequence, expected unit"},
      {"{}", "invalid value: map, expected map with a single key"},
      {R"({"x2":null,"x4":null})", "invalid value: map, expected map with a single key"},
      {"2", "invalid type: integer `2`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {R"(["x2"])", "invalid type: sequence, expected string or map"},
      {R"("x3")", "unknown variant `x3`, expected one of `off`, `x2`, `x4`"},
      {R"("X2")", "unknown variant `X2`, expected one of `off`, `x2`, `x4`"},
      {R"({"x8":null})", "unknown variant `x8`, expected one of `off`, `x2`, `x4`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_unit_enum(kOversampleNames, text(c.json))), c.outcome) << c.json;
}

TEST(ExternalEnum, BufferedUnitContentAndDataVariants) {
  EXPECT_EQ(outcome(read_unit_enum(kWindowShapeNames, text(R"({"rect":{}})"), Origin::buffered)), "ok 0");
  EXPECT_EQ(outcome(read_unit_enum(kWindowShapeNames, text(R"({"rect":[]})"), Origin::buffered)),
            "invalid type: sequence, expected unit");
  EXPECT_EQ(outcome(read_unit_enum(kWindowShapeNames, text("0"), Origin::buffered)),
            "invalid type: integer `0`, expected string or map");
  EXPECT_EQ(outcome(read_unit_enum(kWindowShapeNames, text(R"("square")"))),
            "unknown variant `square`, expected `rect` or `cosine`");

  auto bare = read_external_enum(kWindowShapeNames, text(R"("cosine")"));
  ASSERT_TRUE(bare);
  EXPECT_EQ(outcome(struct_variant_content(std::move(bare->content))), "invalid type: unit variant, expected struct variant");
  auto list = read_external_enum(kWindowShapeNames, text(R"({"rect":[1]})"));
  ASSERT_TRUE(list);
  EXPECT_EQ(outcome(struct_variant_content(std::move(list->content))), "invalid type: sequence, expected struct variant");
  auto bare2 = read_external_enum(kWindowShapeNames, text(R"("rect")"));
  EXPECT_EQ(outcome(newtype_variant_content(std::move(bare2->content))), "invalid type: unit variant, expected newtype variant");
  auto data = read_external_enum(kWindowShapeNames, text(R"({"cosine":{"a":1}})"));
  ASSERT_TRUE(data);
  EXPECT_EQ(data->index, 1u);
  auto obj = struct_variant_content(std::move(data->content));
  ASSERT_TRUE(obj);
  EXPECT_EQ(obj->size(), 1u);
}

TEST(TaggedEnum, FormsAndErrors) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"type":"log","tau":1})", "ok"},
      {R"({"tau":1,"type":"exp"})", "ok"},
      {R"(["exp",2])", "ok"},
      {R"(["log",3])", "invalid length 1, expected 0 elements in sequence"},
      {R"({"tau":1})", "missing field `type`"},
      {R"({"Type":"log"})", "missing field `type`"},
      {"[]", "missing field `type`"},
      {R"("log")", "invalid type: string \"log\", expected internally tagged enum TargetCurve"},
      {"null", "invalid type: null, expected internally tagged enum TargetCurve"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier"},
      {"[1]", "invalid type: integer `1`, expected variant identifier"},
      // The tag is checked during the walk, before `tau`, which sorts first.
      {R"({"type":"nope","tau":"x"})", "unknown variant `nope`, expected one of `linear`, `log`, `exp`, `stages`"},
      {R"({"type":"exp","tau":"x"})", "invalid type: string \"x\", expected f64"},
      {R"({"type":"exp"})", "missing field `tau`"},
      {R"(["exp"])", "invalid length 0, expected struct variant TargetCurve::Exp with 1 element"},
      {R"(["exp",1,2])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"exp","tau":[1]})", "invalid type: sequence, expected f64"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(read_target_curve(text(c.json))), c.outcome) << c.json;
  auto e = read_target_curve(text(R"({"tau":0.25,"type":"exp","zz":null})"));
  ASSERT_TRUE(e);
  EXPECT_EQ(std::get<Exp>(*e).tau, 0.25);
}

TEST(TaggedEnum, RestKeepsKeyOrder) {
  auto t = read_tagged_enum(kMidiStimulus, text(R"({"velocity":1,"kind":"single_note","pitch":"a","duration_ms":"y"})"));
  ASSERT_TRUE(t);
  EXPECT_EQ(to_text(t->rest), R"({"duration_ms":"y","pitch":"a","velocity":1})");
}

TEST(TaggedEnum, BufferedIndicesOnBorrowedValue) {
  struct Case {
    const char* json;
    const char* outcome;
  };
  const Case cases[] = {
      {R"({"kind":7})", "ok 7"},
      {R"({"kind":"idle"})", "ok 7"},
      {"[7]", "ok 7"},
      {R"({"kind":8})", "invalid value: integer `8`, expected variant index 0 <= i < 8"},
      {R"({"kind":-1})", "invalid type: integer `-1`, expected variant identifier"},
      {R"({"kind":1.0})", "invalid type: floating point `1.0`, expected variant identifier"},
      {R"({"kind":null})", "invalid type: null, expected variant identifier"},
      {"{}", "missing field `kind`"},
      {"3", "invalid type: integer `3`, expected internally tagged enum MidiStimulus"},
  };
  for (const auto& c : cases) {
    const Value v = text(c.json);
    const std::string before = to_text(v);
    auto t = read_tagged_enum_buffered(kMidiStimulus, v);
    EXPECT_EQ(t ? "ok " + std::to_string(t->index) : t.error().message(), c.outcome) << c.json;
    EXPECT_EQ(to_text(v), before);
  }
  // From a JSON value, integers are not names.
  EXPECT_EQ(read_tagged_enum(kMidiStimulus, text(R"({"kind":7})")).error().message(),
            "invalid type: integer `7`, expected variant identifier");
  EXPECT_TRUE(read_tagged_enum(kMidiStimulus, text(R"({"kind":7})"), true));
}

TEST(UntaggedEnum, FirstFormThatReadsWins) {
  auto read = [](std::string_view json) {
    const Value v = text(json);
    return read_untagged<Sweep>("Sweep", v, {&sweep_fixed, &sweep_keyed});
  };
  auto fixed = read("4");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(std::get<double>(*fixed), 4.0);
  auto keyed = read(R"({"from":0,"to":1,"extra":true})");
  ASSERT_TRUE(keyed);
  EXPECT_EQ(std::get<Keyed>(*keyed).to, 1.0);
  for (const char* bad : {R"({"from":0})", "[0,1]", R"({"from":"0","to":1})", "null", R"("0.5")"}) {
    EXPECT_EQ(outcome(read(bad)), "data did not match any variant of untagged enum Sweep") << bad;
  }
}
