/*
 * Pins how an oscillator's waveform is read from JSON, rendered to one cycle of samples and
 * written back. Small helpers turn JSON text into a value and then into content or a source,
 * failing the running test when a read is refused, so the tests can work on plain objects.
 * Rendering is covered first, from the built-in shapes to formulas, recipes and factory tables,
 * then reading and writing. The origin passed along with a value matters: some shapes accepted as
 * buffered are refused as value.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::dsp_ir {
namespace {

// Dereferences the result unchecked, so the text must be well-formed JSON. The error tables below
// keep to this: it is the reader that refuses their texts.
json::Value parse(std::string_view text) { return *json::parse(text); }

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  // The size check must stop the helper before want is indexed. ASSERT returns from this function
  // only, so the calling test carries on after a mismatch.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
}

WavetableContent content_of(std::string_view text, json::Origin origin = json::Origin::value) {
  auto r = read_wavetable_content(parse(text), origin);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : WavetableContent{};
}

std::vector<float> render(const WavetableContent& c, std::size_t n, double pos = 0.0) {
  auto r = WavetableContent::render_cycle(c.as_parts(), pos, n);
  EXPECT_TRUE(r);
  return r ? *r : std::vector<float>{};
}

TEST(BuiltinCycles, FourSampleShapes) {
  // Sample i sits at phase i/4, so the saw is 2 * i/4 - 1 and stops at 0.5: the value at phase 1
  // belongs to the next cycle. At four samples SoftSaw can't be told from Saw, nor Pulse from
  // Square.
  expect_near(render_builtin_cycle(BuiltinCycle::Saw, 4), {-1, -0.5, 0, 0.5});
  expect_near(render_builtin_cycle(BuiltinCycle::SoftSaw, 4), {-1, -0.5, 0, 0.5});
  expect_near(render_builtin_cycle(BuiltinCycle::Square, 4), {1, 1, -1, -1});
  expect_near(render_builtin_cycle(BuiltinCycle::Pulse, 4), {1, 1, -1, -1});
  expect_near(render_builtin_cycle(BuiltinCycle::Triangle, 4), {-1, 0, 1, 0});
  expect_near(render_builtin_cycle(BuiltinCycle::Sine, 4), {0, 1, 0, -1});
  expect_near(render_builtin_cycle(BuiltinCycle::Sine, 1), {0});
  expect_near(render_builtin_cycle(BuiltinCycle::Triangle, 1), {-1});
  EXPECT_TRUE(render_builtin_cycle(BuiltinCycle::Saw, 0).empty());
}

TEST(CycleHelpers, ResampleAndUnitMaps) {
  const std::vector<float> src{0, 1, 0, -1};
  // Output i reads the source at i * 4/8 with linear interpolation. The last one, i = 7, falls at
  // 3.5 and blends -1 with the wrapped first sample 0, giving -0.5.
  expect_near(resample_cycle(src, 8), {0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5});
  EXPECT_EQ(resample_cycle({}, 3), std::vector<float>(3, 0.0f));
  // Maps x to (x + 1) / 2 and clamps, so 2 would be 1.5 and becomes 1. The reverse, 2x - 1, clamps
  // as well: 1.5 would be 2 and becomes 1.
  expect_near(bipolar_to_unit_vec(std::vector<float>{-1, 0, 1, 2, -3}), {0, 0.5, 1, 1, 0});
  expect_near(unit_to_bipolar_vec(std::vector<float>{0, 0.5, 1, 1.5, -0.2f}), {-1, 0, 1, 1, -1});
}

TEST(ContentRender, RulesInOrder) {
  const auto sine = render_builtin_cycle(BuiltinCycle::Sine, 64);
  EXPECT_EQ(render(WavetableContent{}, 64), sine);
  ContentParts curve_view = WavetableContent{}.as_parts();
  curve_view.fallback = BuiltinCycle::Triangle;
  EXPECT_EQ(*WavetableContent::render_cycle(curve_view, 0.0, 64), render_builtin_cycle(BuiltinCycle::Triangle, 64));

  // One point is too few for a curve, so it renders as sine. With two, point heights 0 to 1 map to
  // -1 to 1: at phase 0.25 the line stands at 0.25, which becomes -0.5.
  EXPECT_EQ(render(content_of(R"j({"points": [[0.3, 0.7]]})j"), 64), sine);
  expect_near(render(content_of(R"j({"points": [[0, 0], [1, 1]]})j"), 4), {-1, -0.5, 0, 0.5});
  // A formula that doesn't parse, or is empty, renders as sine and reports no error, unlike the
  // recipe at the end of this test.
  EXPECT_EQ(render(content_of(R"j({"formula": "saw(phase"})j"), 64), sine);
  EXPECT_EQ(render(content_of(R"j({"formula": ""})j"), 64), sine);
  expect_near(render(content_of(R"j({"formula": "saw(phase)"})j"), 4), {-1, -0.5, 0, 0.5});

  const auto recipe = content_of(R"j({"recipe": {"base": {"kind": "saw"}}})j");
  const auto full = *std::get<WavetableContent::RecipeContent>(recipe.value).recipe.render_cycle(0.0);
  EXPECT_EQ(render(recipe, 2048), full);
  // 2048 / 256 = 8, so each output falls exactly on a sample of the full cycle and nothing has to
  // be interpolated; that is why EXPECT_EQ can replace a tolerance.
  const auto eighth = render(recipe, 256);
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(eighth[i], full[8 * i]);
  EXPECT_TRUE(render(recipe, 0).empty());

  const auto table = content_of(R"j({"table": "analog_saw"})j");
  EXPECT_EQ(render(table, 2048), full);

  // Reading accepts this recipe; the clash between a formula base and a spectral modifier comes up
  // when it is rendered.
  auto bad = read_wavetable_content(
      parse(R"j({"recipe": {"base": {"kind": "formula", "formula": "phase"}, "spectral": [{"kind": "tilt", "db_per_octave": 1}]}})j"));
  ASSERT_TRUE(bad);
  auto err = WavetableContent::render_cycle(bad->as_parts(), 0.0, 64);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message().rfind("spectral modifiers can't apply to a formula base", 0), 0u);
}

TEST(ContentMotion, FormulaRecipeTable) {
  EXPECT_FALSE(WavetableContent{}.is_moving());
  EXPECT_FALSE(content_of(R"j({"points": [[0, 0], [1, 1]]})j").is_moving());
  EXPECT_FALSE(content_of(R"j({"formula": "saw(phase"})j").is_moving());
  EXPECT_FALSE(content_of(R"j({"formula": "saw(phase)"})j").is_moving());
  EXPECT_TRUE(content_of(R"j({"formula": "saw(phase)*pos"})j").is_moving());
  // Motion isn't judged by whether the output changes: this formula is 0 at every position and
  // still counts as moving because it uses pos.
  EXPECT_TRUE(content_of(R"j({"formula": "pos*0"})j").is_moving());
  EXPECT_TRUE(content_of(R"j({"table": "juno_pwm"})j").is_moving());
  EXPECT_FALSE(content_of(R"j({"table": "saw"})j").is_moving());
  EXPECT_TRUE(content_of(R"j({"recipe": {"base": {"kind": "saw"}, "shape": [{"kind": "fold", "drive": {"from": 0, "to": 1}}]}})j").is_moving());
}

TEST(ContentJson, ReadsAndErrors) {
  for (const char* text : {R"j("default")j", R"j({"default": null})j"}) EXPECT_EQ(content_of(text), WavetableContent{});
  // An empty map stands for null when the value is buffered. The first row of the error table
  // shows the same text refused under the default origin.
  EXPECT_EQ(content_of(R"j({"default": {}})j", json::Origin::buffered), WavetableContent{});
  EXPECT_TRUE(std::get<WavetableContent::Points>(content_of(R"j({"points": []})j").value).points.empty());
  EXPECT_EQ(std::get<WavetableContent::Table>(content_of(R"j({"table": "analog_saw"})j").value).preset,
            wavetable::preset_by_name("analog_saw"));
  struct Case {
    const char* text;
    const char* message;
  };
  // Messages are compared in full, so a change of wording fails. An empty object and one with two
  // keys share a message, since both break the single-key rule.
  const Case cases[] = {
      {R"j({"default": {}})j", "invalid type: map, expected unit"},
      {R"j({"default": 0})j", "invalid type: integer `0`, expected unit"},
      {R"j("points")j", "invalid type: unit variant, expected newtype variant"},
      {R"j({})j", "invalid value: map, expected map with a single key"},
      {R"j({"points": [], "formula": "phase"})j", "invalid value: map, expected map with a single key"},
      {"5", "invalid type: integer `5`, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"null", "invalid type: null, expected string or map"},
      {"[]", "invalid type: sequence, expected string or map"},
      {R"j("wave")j", "unknown variant `wave`, expected one of `default`, `points`, `formula`, `recipe`, `table`"},
      {R"j({"points": {}})j", "invalid type: map, expected a sequence"},
      {R"j({"formula": 3})j", "invalid type: integer `3`, expected a string"},
      {R"j({"table": 3})j", "invalid type: integer `3`, expected a string"},
      {R"j({"table": "no_such_table"})j", "unknown factory table \"no_such_table\" — see list_wavetables for the catalog"},
      {R"j({"table": "Analog_Saw"})j", "unknown factory table \"Analog_Saw\" — see list_wavetables for the catalog"},
      {R"j({"table": "a\"b"})j", "unknown factory table \"a\\\"b\" — see list_wavetables for the catalog"},
      {R"j({"recipe": {"base": {"kind": "saw"}, "name": "x"}})j",
       "unknown field `name`, expected one of `base`, `spectral`, `shape`"},
  };
  for (const auto& c : cases) {
    auto r = read_wavetable_content(parse(c.text));
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

OscSource source_of(std::string_view text, json::Origin origin = json::Origin::value) {
  auto r = read_osc_source(parse(text), origin);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : OscSource{};
}

TEST(OscSourceJson, ReadsAndErrors) {
  // Extra fields in the analog body, such as gain, are ignored, whereas a recipe rejects an
  // unknown field.
  EXPECT_EQ(source_of(R"j({"analog": {"shape": "saw", "gain": 2}})j"), (OscSource{OscSource::Analog{BuiltinCycle::Saw}}));
  EXPECT_EQ(source_of(R"j({"analog": {"shape": {"pulse": null}}})j"), (OscSource{OscSource::Analog{BuiltinCycle::Pulse}}));
  // A buffered value may give the body as an array with the shape as its one element; the error
  // table refuses the same form under the default origin.
  EXPECT_EQ(source_of(R"j({"analog": ["soft_saw"]})j", json::Origin::buffered),
            (OscSource{OscSource::Analog{BuiltinCycle::SoftSaw}}));
  EXPECT_EQ(source_of(R"j({"wavetable": "default"})j"), (OscSource{OscSource::Wavetable{}}));
  EXPECT_EQ(source_of(R"j({"wavetable": {"default": {}}})j", json::Origin::buffered), (OscSource{OscSource::Wavetable{}}));
  const auto table = source_of(R"j({"wavetable": {"table": "analog_saw"}})j");
  EXPECT_EQ(std::get<WavetableContent::Table>(std::get<OscSource::Wavetable>(table.value).content.value).preset->name,
            "analog_saw");
  // The two bytes are one little-endian 16-bit sample: 0x4000 is 16384, and 16384 / 32768 = 0.5.
  const std::string pcm = json::base64_encode(std::vector<std::uint8_t>{0x00, 0x40});
  const auto loaded = source_of(R"j({"loaded": {"sample": [48000, ")j" + pcm + R"j("]}})j");
  EXPECT_EQ(*std::get<OscSource::Loaded>(loaded.value).sample.samples, std::vector<float>{0.5f});

  struct Case {
    const char* text;
    const char* message;
    json::Origin origin = json::Origin::value;
  };
  const Case cases[] = {
      {R"j("analog")j", "invalid type: unit variant, expected struct variant"},
      {R"j("loaded")j", "invalid type: unit variant, expected struct variant"},
      {R"j("wavetable")j", "invalid type: unit variant, expected newtype variant"},
      {R"j({"analog": {}})j", "missing field `shape`"},
      {R"j({"analog": {"shape": "Saw"}})j",
       "unknown variant `Saw`, expected one of `sine`, `saw`, `square`, `pulse`, `triangle`, `soft_saw`"},
      {R"j({"analog": ["saw"]})j", "invalid type: sequence, expected struct variant"},
      {R"j({"analog": []})j", "invalid length 0, expected struct variant OscSource::Analog with 1 element",
       json::Origin::buffered},
      {R"j({"analog": ["saw", "sine"]})j", "invalid length 2, expected 1 element in sequence", json::Origin::buffered},
      {R"j({"analog": 3})j", "invalid type: integer `3`, expected struct variant"},
      {R"j({"loaded": {}})j", "missing field `sample`"},
      {R"j({"loaded": []})j", "invalid length 0, expected struct variant OscSource::Loaded with 1 element",
       json::Origin::buffered},
      {R"j({"loaded": {"sample": {"rate": 48000, "pcm16": "A"}}})j", "Invalid input length: 1"},
      {R"j({"noise": {}})j", "unknown variant `noise`, expected one of `analog`, `wavetable`, `loaded`"},
  };
  for (const auto& c : cases) {
    auto r = read_osc_source(parse(c.text), c.origin);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message) << c.text;
  }
}

TEST(OscSourceJson, WritersRoundTrip) {
  EXPECT_EQ(json::to_text(osc_source_to_json(OscSource{OscSource::Analog{BuiltinCycle::Saw}})),
            R"j({"analog":{"shape":"saw"}})j");
  EXPECT_EQ(json::to_text(osc_source_to_json(OscSource{OscSource::Wavetable{}})), R"j({"wavetable":"default"})j");
  const std::vector<std::string> contents = {
      R"j("default")j",
      R"j({"points": [{"x": 0, "y": 0, "tension": 0.5}, {"x": 1, "y": 1}]})j",
      R"j({"formula": "0.7*saw(phase)"})j",
      R"j({"recipe": {"base": {"kind": "pulse", "width": 0.3}, "shape": [{"kind": "warp", "amount": {"from": 0, "to": 1}}]}})j",
      R"j({"table": "juno_pwm"})j",
  };
  for (const auto& text : contents) {
    // Round trips compare objects and not text, because the writer's spacing needn't match the
    // input. Reading back uses the default origin, so written JSON can't rely on the forms
    // accepted just for buffered values.
    const auto c = content_of(text);
    EXPECT_EQ(*read_wavetable_content(wavetable_content_to_json(c)), c) << text;
    const OscSource s{OscSource::Wavetable{c}};
    EXPECT_EQ(*read_osc_source(osc_source_to_json(s)), s) << text;
  }
  EXPECT_EQ(json::to_text(wavetable_content_to_json(content_of(R"j({"table": "juno_pwm"})j"))), R"j({"table":"juno_pwm"})j");
  // Both values are whole 16-bit steps, 16384 and -8192 of 32768, so they survive the conversion
  // unchanged and exact equality holds.
  const OscSource loaded{OscSource::Loaded{SampleData::make(48000, {0.5f, -0.25f})}};
  EXPECT_EQ(*read_osc_source(osc_source_to_json(loaded)), loaded);
}

}  // namespace
}  // namespace kivel::dsp_ir
