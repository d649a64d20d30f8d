/*
 * Pins how wavetable recipes are read from JSON and written back, down to the exact error text.
 * Text goes through parse() into a json::Value, and read_recipe() or read_sweep() then gives a
 * result or an error. recipe_of() serves input that must be readable, recipe_error() the
 * comparison of messages. The json::Origin argument changes the rules: a buffered value may name a
 * kind by index, and some of its errors are worded differently. The writer tests feed
 * recipe_to_json() back into read_recipe(), so the two directions have to agree.
 */
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "kivel/wavetable/recipe_json.hpp"

namespace kivel::wavetable {
namespace {

// Text that is not valid JSON is a mistake in the test itself. It is reported here, and a default
// value is returned so that the caller can go on.
json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

// Success gives the marker "<read>", which matches none of the expected messages. A case that is
// wrongly accepted therefore fails the comparison, and a test can also ask for the marker to show
// that a recipe was accepted.
std::string recipe_error(std::string_view text, json::Origin origin = json::Origin::value) {
  auto r = read_recipe(parse(text), origin);
  return r ? std::string("<read>") : r.error().message();
}

// On an error the message is added to the test failure and an empty Recipe is returned, so the
// caller's own comparisons still run.
Recipe recipe_of(std::string_view text, json::Origin origin = json::Origin::value) {
  auto r = read_recipe(parse(text), origin);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
  return r ? std::move(*r) : Recipe{};
}

TEST(RecipeJson, ReadsAndWritesMinimalRecipe) {
  const Recipe saw = recipe_of(R"({"base": {"kind": "saw"}})");
  EXPECT_EQ(saw, (Recipe{Base{Base::Saw{}}, {}, {}}));
  // Empty spectral and shape lists are left out of the output, so a minimal recipe is written as
  // short as it was read.
  EXPECT_EQ(json::to_text(recipe_to_json(saw)), R"({"base":{"kind":"saw"}})");
  // An explicit empty list equals a missing one. This holds for [] but not for null, which the
  // error table below rejects.
  EXPECT_EQ(recipe_of(R"({"base": {"kind": "saw"}, "spectral": [], "shape": []})"), saw);
  // A recipe may also be an array in the order base, spectral, shape, and the trailing lists may
  // be absent.
  EXPECT_EQ(recipe_of(R"([{"kind": "saw"}])"), saw);
}

TEST(RecipeJson, ReaderErrors) {
  // One input with the full message it must produce, read as a plain JSON value.
  struct Case {
    const char* text;
    const char* message;
  };
  // The recipe object refuses unknown fields, while a modifier or base object ignores them. In
  // array form the tag comes first and is not counted: ["saw", 1] reports length 1, and ["pulse"]
  // reports length 0 because its width is absent. The width of a pulse must be a plain number, so
  // the from/to object that sweeps accept is an error there.
  const Case cases[] = {
      {R"({"base": {"kind": "saw"}, "name": "x"})", "unknown field `name`, expected one of `base`, `spectral`, `shape`"},
      {R"({"spectral": []})", "missing field `base`"},
      {R"({"base": {"kind": "saw"}, "spectral": null})", "invalid type: null, expected a sequence"},
      {R"([])", "invalid length 0, expected struct Recipe with 3 elements"},
      {R"([{"kind": "saw"}, [], [], 4])", "invalid length 4, expected fewer elements in array"},
      {R"("saw")", "invalid type: string \"saw\", expected struct Recipe"},
      {R"({"base": "saw"})", "invalid type: string \"saw\", expected internally tagged enum Base"},
      {R"({"base": {"kind": "blend"}})",
       "unknown variant `blend`, expected one of `sine`, `saw`, `square`, `triangle`, `pulse`, `harmonic_stack`, "
       "`formula`"},
      {R"({"base": {"width": 2}})", "missing field `kind`"},
      {R"({"base": []})", "missing field `kind`"},
      {R"({"base": {"kind": true}})", "invalid type: boolean `true`, expected variant identifier"},
      // A plain JSON value (a struct argument, a tool input) names a kind only by string.
      {R"({"base": {"kind": 4, "width": 0.25}})", "invalid type: integer `4`, expected variant identifier"},
      {R"({"base": [1]})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"base": {"kind": "saw"}, "spectral": [{"kind": 2, "db_per_octave": 1}]})",
       "invalid type: integer `2`, expected variant identifier"},
      {R"({"base": {"kind": "saw"}, "shape": [{"kind": 0, "drive": 1}]})",
       "invalid type: integer `0`, expected variant identifier"},
      {R"({"base": {"kind": "pulse"}})", "missing field `width`"},
      {R"({"base": {"kind": "pulse", "width": {"from": 0.1, "to": 0.9}}})", "invalid type: map, expected f64"},
      {R"({"base": ["pulse"]})", "invalid length 0, expected struct variant Base::Pulse with 1 element"},
      {R"({"base": ["saw", 1]})", "invalid length 1, expected 0 elements in sequence"},
      {R"({"base": {"kind": "harmonic_stack", "amps": [1, "x"]}})", "invalid type: string \"x\", expected f64"},
      {R"({"base": {"kind": "formula", "formula": 3}})", "invalid type: integer `3`, expected a string"},
      {R"({"base": {"kind": "saw"}, "spectral": [["harmonic_filter", "lowpass"]]})",
       "invalid length 1, expected struct variant SpectralMod::HarmonicFilter with 3 elements"},
      {R"({"base": {"kind": "saw"}, "spectral": [["formant", 1]]})",
       "invalid length 1, expected struct variant SpectralMod::Formant with 3 elements"},
      {R"({"base": {"kind": "saw"}, "spectral": [["tilt", 1, 2]]})", "invalid length 2, expected 1 element in sequence"},
      {R"({"base": {"kind": "saw"}, "spectral": [{"kind": "harmonic_filter", "mode": "notch", "cutoff": 3}]})",
       "unknown variant `notch`, expected one of `lowpass`, `highpass`, `bandpass`, `comb`"},
      {R"({"base": {"kind": "saw"}, "spectral": [{"kind": "harmonic_filter", "mode": 2, "cutoff": 3}]})",
       "invalid type: integer `2`, expected string or map"},
      {R"({"base": {"kind": "saw"}, "spectral": [{"kind": "harmonic_filter", "mode": {}, "cutoff": 3}]})",
       "invalid value: map, expected map with a single key"},
      {R"({"base": {"kind": "saw"}, "spectral": ["tilt"]})",
       "invalid type: string \"tilt\", expected internally tagged enum SpectralMod"},
      {R"({"base": {"kind": "saw"}, "shape": [{"kind": "warp"}]})", "missing field `amount`"},
      {R"({"base": {"kind": "saw"}, "shape": [["window"]]})",
       "invalid length 0, expected struct variant ShapeMod::Window with 2 elements"},
      {R"({"base": {"kind": "saw"}, "shape": [{"kind": "wobble"}]})",
       "unknown variant `wobble`, expected one of `fold`, `window`, `warp`"},
      {R"({"base": {"kind": "saw"}, "shape": [{"kind": "window", "width": 0.5, "shape": "hann"}]})",
       "unknown variant `hann`, expected `rect` or `cosine`"},
  };
  // The whole message is compared, including the order of the listed variants, so adding or
  // reordering a kind changes the expected texts.
  for (const auto& c : cases) EXPECT_EQ(recipe_error(c.text), c.message) << c.text;
  // Inside a DSP expression the too-long array counts the recipe's fields.
  EXPECT_EQ(recipe_error(R"([{"kind": "saw"}, [], [], 4])", json::Origin::buffered),
            "invalid length 4, expected 3 elements in sequence");
  EXPECT_EQ(recipe_error(R"("saw")", json::Origin::buffered),
            "invalid type: string \"saw\", expected struct Recipe with 3 elements");
  // The seven base kinds have the indices 0 to 6, so 7 is the first one out of range.
  EXPECT_EQ(recipe_error(R"({"base": {"kind": 7}})", json::Origin::buffered),
            "invalid value: integer `7`, expected variant index 0 <= i < 7");
}

TEST(RecipeJson, SweepForms) {
  // An integer in the text is read as a floating-point sweep value.
  EXPECT_EQ(*read_sweep(parse("3")), Sweep::fixed(3.0));
  // The unknown key "ease" is skipped; from and to are enough to make a keyed sweep.
  EXPECT_EQ(*read_sweep(parse(R"({"from": 1, "to": 4, "ease": "x"})")), Sweep::keyed_between(1.0, 4.0));
  // Unlike recipes and their parts, a sweep has no array form. A lone "from", a numeric string, or
  // a string in one of the two ends fails as well. The message stays the same for each input and
  // does not tell which part was wrong.
  for (const char* bad : {R"({"from": 1})", "[1, 4]", R"("3")", "true", "null", R"({"from": 1, "to": "4"})"}) {
    auto r = read_sweep(parse(bad));
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), "data did not match any variant of untagged enum Sweep") << bad;
  }
}

TEST(RecipeJson, DefaultsAndAlternativeForms) {
  // Gathers the optional forms in one recipe: widths and a window shape left out, a filter mode
  // written as a one-key object holding null or {}, a shape step in array form, and surplus keys
  // on the sine and the fold.
  const Recipe r = recipe_of(R"({"base": {"kind": "sine", "width": 0.3},
      "spectral": [{"kind": "harmonic_filter", "mode": "lowpass", "cutoff": 8},
                   {"kind": "formant", "f1": 3, "f2": 9},
                   {"kind": "harmonic_filter", "mode": {"comb": null}, "cutoff": 3},
                   {"kind": "harmonic_filter", "mode": {"bandpass": {}}, "cutoff": 3},
                   {"kind": "tilt", "db_per_octave": {"from": -6, "to": 0}}],
      "shape": [{"kind": "window", "width": 0.5}, ["window", 0.5, "rect"], {"kind": "fold", "drive": 2, "extra": true}]})");
  // Sine has no width, so the one given in the text leaves no trace in the result.
  EXPECT_EQ(r.base, Base{Base::Sine{}});
  // Has to hold before the entries are indexed below. std::get then throws, and so fails the test,
  // if an entry has another kind than expected.
  ASSERT_EQ(r.spectral.size(), 5u);
  const auto& lp = std::get<SpectralMod::HarmonicFilter>(r.spectral[0].value);
  // The text gives no width for this filter, so the default of 4 harmonics applies; the formant
  // below gets 2.5 in the same way.
  EXPECT_EQ(lp.width, Sweep::fixed(4.0));
  EXPECT_EQ(std::get<SpectralMod::Formant>(r.spectral[1].value).width, Sweep::fixed(2.5));
  EXPECT_EQ(std::get<SpectralMod::HarmonicFilter>(r.spectral[2].value).mode, HarmonicFilterMode::Comb);
  EXPECT_EQ(std::get<SpectralMod::HarmonicFilter>(r.spectral[3].value).mode, HarmonicFilterMode::Bandpass);
  // A sweep from -6 to 0 has two different ends and so counts as moving.
  EXPECT_TRUE(std::get<SpectralMod::Tilt>(r.spectral[4].value).db_per_octave.moves());
  // Cosine is the default shape; the next entry names rect explicitly in third place of its array.
  EXPECT_EQ(std::get<ShapeMod::Window>(r.shape[0].value).shape, WindowShape::Cosine);
  EXPECT_EQ(std::get<ShapeMod::Window>(r.shape[1].value).shape, WindowShape::Rect);
  EXPECT_EQ(std::get<ShapeMod::Fold>(r.shape[2].value).drive, Sweep::fixed(2.0));
  EXPECT_EQ(recipe_of(R"({"base": ["pulse", 0.25]})").base, (Base{Base::Pulse{0.25}}));
  // Inside an expression a kind may be given by its index.
  EXPECT_EQ(recipe_of(R"({"base": {"kind": 4, "width": 0.25}})", json::Origin::buffered).base, (Base{Base::Pulse{0.25}}));
  // Spectral index 2 is the tilt. In [0, 0.5] the leading 0 is the index of fold and 0.5 its
  // drive, so indices work as object tags and as array tags.
  const Recipe indexed = recipe_of(R"({"base": ["saw"], "spectral": [{"kind": 2, "db_per_octave": 1}],
      "shape": [[0, 0.5]]})", json::Origin::buffered);
  EXPECT_EQ(indexed.spectral, (std::vector<SpectralMod>{SpectralMod{SpectralMod::Tilt{Sweep::fixed(1.0)}}}));
  EXPECT_EQ(indexed.shape, (std::vector<ShapeMod>{ShapeMod{ShapeMod::Fold{Sweep::fixed(0.5)}}}));
  // A formula base with a spectral chain reads; only rendering refuses it.
  EXPECT_EQ(recipe_error(R"j({"base": {"kind": "formula", "formula": "sin(tau*phase)"}, "spectral": [{"kind": "tilt", "db_per_octave": 1}]})j"),
            "<read>");
}

TEST(RecipeJson, WriterShowsDefaultsAndRoundTrips) {
  const Recipe r = recipe_of(R"({"base": {"kind": "saw"}, "spectral": [{"kind": "harmonic_filter", "mode": "lowpass", "cutoff": 8}]})");
  // The omitted width appears as 4.0 and whole numbers get a decimal point. The keys of the filter
  // come out in alphabetical order, not in the order of the input, and the empty shape list is
  // dropped.
  EXPECT_EQ(json::to_text(recipe_to_json(r)),
            R"({"base":{"kind":"saw"},"spectral":[{"cutoff":8.0,"kind":"harmonic_filter","mode":"lowpass","width":4.0}]})");
  // Walks the whole catalogue, so a new preset is covered as soon as it is listed. Equality after
  // reading requires that the writer loses nothing a preset uses.
  for (const auto& p : presets()) {
    auto back = read_recipe(recipe_to_json(p.recipe));
    ASSERT_TRUE(back.has_value()) << p.name << ": " << back.error().message();
    EXPECT_EQ(*back, p.recipe) << p.name;
  }
  // A non-finite number is written as null, which does not read back.
  Recipe bad{Base{Base::Pulse{std::numeric_limits<double>::infinity()}}, {}, {}};
  // Writing reports no error; the problem surfaces when the null is read where a pulse needs a
  // number.
  auto again = read_recipe(recipe_to_json(bad));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace kivel::wavetable
