/*
 * Exercises parse_struct_value, which turns JSON into a typed StructArg according to a
 * StructArgKind, and to_json, which writes it back. The kind selects how the JSON is read, and a
 * failure carries the reading error behind a prefix naming the kind. The list of choices matters
 * to the enum kind and comes either from the caller or from a StructArgSpec.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

using K = StructArgKind;
json::Value parse(std::string_view text) { return *json::parse(text); }

// Leaving choices out suits kinds other than enum_; for enum_ it means an empty list, which no
// string can match.
std::string error_of(K kind, std::string_view text, std::span<const std::string_view> choices = {}) {
  auto r = parse_struct_value(kind, parse(text), choices);
  return r ? std::string("<parsed>") : r.error().message();
}

TEST(StructArgs, ErrorsNameTheKind) {
  constexpr std::string_view scale[] = {"major", "minor"};
  // Choices match exactly, so Major with a capital is refused when the list holds major.
  EXPECT_EQ(error_of(K::enum_, R"("Major")", scale), "not a valid enum: `Major` is not one of [\"major\", \"minor\"]");
  EXPECT_EQ(error_of(K::enum_, R"("x")"), "not a valid enum: `x` is not one of []");
  EXPECT_EQ(error_of(K::enum_, "3", scale), "not a valid enum: invalid type: integer `3`, expected a string");
  EXPECT_EQ(error_of(K::bool_, R"("true")"), "not a valid bool: invalid type: string \"true\", expected a boolean");
  EXPECT_EQ(error_of(K::points, "{}"), "not a valid points: invalid type: map, expected a sequence");
  EXPECT_EQ(error_of(K::points, "[[1]]"), "not a valid points: invalid length 1, expected struct CurvePoint with 3 elements");
  EXPECT_EQ(error_of(K::formula, "1"), "not a valid formula: invalid type: integer `1`, expected a string");
  EXPECT_EQ(error_of(K::table, R"("Analog_Saw")"),
            "not a valid table: unknown factory table \"Analog_Saw\" — see list_wavetables for the catalog");
  EXPECT_EQ(error_of(K::table, "null"), "not a valid table: invalid type: null, expected a string");
  EXPECT_EQ(error_of(K::direction, "1"), "not a valid direction: invalid type: integer `1`, expected string or map");
  EXPECT_EQ(error_of(K::direction, R"("sideways")"),
            "not a valid direction: unknown variant `sideways`, expected one of `forward`, `reverse`, `ping_pong`");
  // An empty object is not taken for unit here; null is, as the accepted values below show.
  EXPECT_EQ(error_of(K::direction, R"({"forward": {}})"), "not a valid direction: invalid type: map, expected unit");
  // The reading error is followed by a usage hint that lists the division names, so a change to
  // the divisions changes this text too.
  EXPECT_EQ(error_of(K::sync_mode, R"("free")"),
            "not a valid sync_mode: invalid type: string \"free\", expected internally tagged enum SyncMode — a sync is "
            "{\"mode\":\"free\"} or {\"mode\":\"locked\",\"division\":\"eighth\"}, the division one of `whole`, `half`, "
            "`half_triplet`, `quarter`, `quarter_triplet`, `eighth`, `eighth_triplet`, `sixteenth`, `sixteenth_triplet`, "
            "`thirty_second`, `thirty_second_triplet`, `sixty_fourth`");
  EXPECT_EQ(error_of(K::spectral_mode, R"({"type": "blur"})"), "not a valid spectral_mode: missing field `width`");
  EXPECT_EQ(error_of(K::sample, R"({"rate": 1, "pcm16": "AE"})"), "not a valid sample: Invalid padding");
  // A recipe refuses unknown keys, unlike a sample, whose reader skips them.
  EXPECT_EQ(error_of(K::recipe, R"({"base": {"kind": "saw"}, "name": 1})"),
            "not a valid recipe: unknown field `name`, expected one of `base`, `spectral`, `shape`");
  // A bare string selects a variant without data, but analog needs its fields.
  EXPECT_EQ(error_of(K::source, R"("analog")"), "not a valid source: invalid type: unit variant, expected struct variant");
  EXPECT_EQ(error_of(K::content, "[]"), "not a valid content: invalid type: sequence, expected string or map");
}

TEST(StructArgs, AcceptedValuesAndKinds) {
  constexpr std::string_view scale[] = {"major", "minor"};
  // Values are compared as StructArg::Value, so the alternative has to match as well as its
  // content: the text minor held as a Formula would not equal it as an Enum.
  EXPECT_EQ(parse_struct_value(K::enum_, parse(R"("minor")"), scale)->value, StructArg::Value{StructArg::Enum{"minor"}});
  EXPECT_EQ(parse_struct_value(K::bool_, parse("true"))->value, StructArg::Value{StructArg::Bool{true}});
  EXPECT_EQ(parse_struct_value(K::points, parse("[]"))->value, StructArg::Value{StructArg::Points{}});
  EXPECT_EQ(parse_struct_value(K::formula, parse(R"("")"))->value, StructArg::Value{StructArg::Formula{""}});
  EXPECT_EQ(parse_struct_value(K::direction, parse(R"({"reverse": null})"))->value, StructArg::Value{Direction::Reverse});
  for (K kind : {K::points, K::formula, K::recipe, K::table, K::enum_, K::spectral_mode, K::sample, K::sync_mode,
                 K::direction, K::bool_, K::source, K::content}) {
    (void)parse_struct_value(kind, parse(R"({"a": [1, {"b": null}]})"));  // any JSON: an error value, never a stop
  }
  const auto table = parse_struct_value(K::table, parse(R"("juno_pwm")"));
  ASSERT_TRUE(table);
  EXPECT_EQ(table->kind(), K::table);
}

TEST(StructArgs, WrittenValuesParseBackAsThemselves) {
  // Frames 0x4000 and 0xC000 decode to 0.5 and -0.5, which encode to the same bytes again; larger
  // samples can shift by a step and break the equality checked below.
  const std::string pcm = json::base64_encode(std::vector<std::uint8_t>{0x00, 0x40, 0x00, 0xC0});
  constexpr std::string_view choices[] = {"c", "d"};
  struct Case {
    K kind;
    std::string text;
  };
  // The formula needs the j delimiter since its text contains a parenthesis followed by a quote,
  // which would end a plain raw string. Keep the sample at index 6: it is looked up by position
  // after the loop.
  const Case cases[] = {
      {K::points, R"([[0, 0], [1, 1, 0.5]])"},
      {K::formula, R"j("sin(tau*phase)")j"},
      {K::enum_, R"("d")"},
      {K::table, R"("juno_pwm")"},
      {K::direction, R"("ping_pong")"},
      {K::bool_, "false"},
      {K::sample, R"({"rate": 48000, "pcm16": ")" + pcm + R"(", "loop_region": [0, 1], "root_hz": 220})"},
      {K::sync_mode, R"(["locked", "eighth"])"},
      {K::spectral_mode, R"({"type": "freeze", "amount": 0.5})"},
      {K::recipe, R"({"base": {"kind": "saw"}, "spectral": [{"kind": "tilt", "db_per_octave": -3}]})"},
      {K::source, R"({"analog": {"shape": "triangle"}})"},
      {K::content, R"({"table": "sine"})"},
  };
  for (const auto& c : cases) {
    auto first = parse_struct_value(c.kind, parse(c.text), choices);
    ASSERT_TRUE(first) << c.text << ": " << first.error().message();
    EXPECT_EQ(first->kind(), c.kind);
    // The second pass reads the written form, not the source text, and compares values: the array
    // for a locked sync is written as an object with mode and division, yet must read as the same
    // sync.
    auto again = parse_struct_value(c.kind, first->to_json(), choices);
    ASSERT_TRUE(again) << c.text;
    EXPECT_EQ(*again, *first) << c.text;
  }
  const auto sample = parse_struct_value(K::sample, parse(cases[6].text));
  EXPECT_EQ(std::get<SampleData>(sample->value).loop_region, (SampleLoop{0, 1}));
  // The map form collapses to the bare name when written.
  EXPECT_EQ(json::to_text(parse_struct_value(K::direction, parse(R"({"reverse": null})"))->to_json()), R"("reverse")");
}

TEST(StructArgs, CatalogueSpecSuppliesChoices) {
  constexpr std::string_view keys[] = {"c", "c_sharp"};
  // This overload takes both the kind and the choices from the spec, so the caller passes no list.
  const StructArgSpec spec{StructArgKind::enum_, "key", true, keys};
  EXPECT_TRUE(parse_struct_value(spec, parse(R"("c_sharp")")));
  EXPECT_EQ(parse_struct_value(spec, parse(R"("C")")).error().message(),
            "not a valid enum: `C` is not one of [\"c\", \"c_sharp\"]");
}

}  // namespace
}  // namespace kivel::dsp_ir
