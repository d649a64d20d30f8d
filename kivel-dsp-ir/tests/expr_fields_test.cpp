// Struct fields inside expressions: oscillator sources, sample payloads,
// sync modes, directions, wavetable contents and recipes, curve points,
// spectral modes and the autotune key and scale, with their defaults and the
// errors that reach the caller unchanged.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/json/parse.hpp"

namespace kivel::dsp_ir {
namespace {

// An object, not a string, so the WIRE placeholder stands without quotes in the test texts. The
// tests below expect two frames from it.
constexpr std::string_view kWire = R"({"rate": 48000, "pcm16": "AAAAAA=="})";

// Replaces each four-letter WIRE with the payload. The search restarts from the front every time,
// so the loop ends only because the payload does not itself contain WIRE.
std::string with_wire(std::string_view text) {
  std::string out(text);
  for (auto at = out.find("WIRE"); at != std::string::npos; at = out.find("WIRE")) out.replace(at, 4, kWire);
  return out;
}

// Bad test text is reported here and also returned as an error of its own, so it cannot pass for a
// message from the expression reader.
json::Result<DspExpr> read(std::string_view text) {
  auto value = json::parse(with_wire(text));
  EXPECT_TRUE(value.has_value()) << text;
  if (!value) return std::unexpected(json::Error("unparsable test text"));
  return dsp_expr_from_value(std::move(*value));
}

// EXPECT is used because gtest's ASSERT macros need a function that returns void. On failure an
// empty chain is returned, which has no leaf, so a later field call reports a second failure
// instead of reading a broken result.
DspExpr read_ok(std::string_view text) {
  auto expr = read(text);
  EXPECT_TRUE(expr.has_value()) << text << ": " << (expr ? "" : expr.error().message());
  if (!expr) return DspExpr(Chain{});
  return std::move(*expr);
}

// Gives a copy, so the expression may be a temporary, as in most calls below: a pointer into it
// would dangle once the statement ends. If the expression is not a leaf or has no such member of
// type T, the test fails and a default T comes back, so T must be default constructible.
template <class T>
T field(const DspExpr& expr, std::string_view name) {
  const LeafExpr* leaf = expr.leaf();
  const T* value = leaf ? leaf->struct_as<T>(name) : nullptr;
  EXPECT_NE(value, nullptr) << name;
  return value ? *value : T{};
}

// The views point at string literals, which outlive the parameter list that gtest keeps.
struct Case {
  std::string_view json;
  std::string_view expected;  // "ok" or the error text
};

class ExprFieldCase : public ::testing::TestWithParam<Case> {};

// Success is folded into the text "ok", so one comparison covers both outcomes and an unexpected
// error shows its message.
TEST_P(ExprFieldCase, GivesTheExpectedOutcome) {
  auto expr = read(GetParam().json);
  EXPECT_EQ(expr ? std::string("ok") : expr.error().message(), GetParam().expected) << GetParam().json;
}

// Several cases pin which error wins when more than one applies. A recipe whose pulse base lacks
// width reports the extra member `amps`, but with `name` as the extra member it reports the
// missing `width`, although both extras are written after the base; this fits members being
// visited in name order. Errors inside a struct member come through unchanged, while a bad leaf
// argument or a bad sweep gives only the untagged enum text: {"from": 1} without "to" fails that
// way, and so does null.
INSTANTIATE_TEST_SUITE_P(Errors, ExprFieldCase, ::testing::Values(
    // Oscillator sources.
    Case{R"({"op": "oscillator", "freq_hz": 440, "source": {"analog": {}}})", "missing field `shape`"},
    Case{R"({"op": "oscillator", "freq_hz": 440, "source": {"loaded": {}}})", "missing field `sample`"},
    Case{R"({"op": "oscillator", "freq_hz": 440, "source": {"analog": {"shape": "sine"}}, "width": "x"})",
         "data did not match any variant of untagged enum LeafArg"},
    // Spectral modes, in a nested position where the index form is accepted.
    Case{R"({"op": "spectral", "mode": {"type": "gate"}})", "missing field `threshold`"},
    Case{R"({"op": "spectral", "mode": {"type": 4}})", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
    Case{R"({"op": "spectral", "mode": {"amount": 0.5}})", "missing field `type`"},
    // Autotune and its member order: key and scale come first.
    Case{R"({"op": "autotune", "strength": 1})", "missing field `key`"},
    Case{R"({"op": "autotune", "key": "f_sharp"})", "missing field `scale`"},
    Case{R"({"op": "autotune", "key": "f_sharp", "scale": "major", "mix": 1})",
         "unknown field `mix`, expected one of `key`, `scale`, `strength`, `retune_s`"},
    // Samples.
    Case{R"({"op": "sample", "sample": WIRE, "speed": 2})", "ok"},
    Case{R"({"op": "convolve", "ir": WIRE})", "ok"},
    Case{R"({"op": "granular", "sample": WIRE, "grain_size_ms": 50, "density_hz": 20})", "missing field `pitch`"},
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "pulse", "width": {"from": 0, "to": 1}}}}})",
         "invalid type: map, expected f64"},
    // Recipes keep their own member rules.
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"spectral": []}}})", "missing field `base`"},
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "sine"}, "name": "x"}}})",
         "unknown field `name`, expected one of `base`, `spectral`, `shape`"},
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "pulse"}, "amps": []}}})",
         "unknown field `amps`, expected one of `base`, `spectral`, `shape`"},
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "pulse"}, "name": "x"}}})",
         "missing field `width`"},
    Case{R"({"op": "curve", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "sine"}, "spectral": [{"kind": "harmonic_filter"}]}}})",
         "missing field `mode`"},
    Case{R"({"op": "curve", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "sine"}, "shape": [{"kind": "fold", "drive": {"from": 1}}]}}})",
         "data did not match any variant of untagged enum Sweep"},
    Case{R"({"op": "curve", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "sine"}, "shape": [{"kind": "warp", "amount": {"from": "1", "to": 2}}]}}})",
         "data did not match any variant of untagged enum Sweep"},
    Case{R"({"op": "curve", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "sine"}, "shape": [{"kind": "warp", "amount": null}]}}})",
         "data did not match any variant of untagged enum Sweep"},
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "harmonic_stack", "amps": [1, "x"]}}}})",
         "invalid type: string \"x\", expected f64"},
    Case{R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": {"base": {"kind": "saw"}, "spectral": null}}})",
         "invalid type: null, expected a sequence"},
    // Sync modes and directions.
    Case{R"({"op": "delay", "time_s": 0.25, "sync": {"mode": "locked"}})", "missing field `division`"},
    Case{R"({"op": "phasor", "rate_hz": 1, "direction": "sideways"})",
         "unknown variant `sideways`, expected one of `forward`, `reverse`, `ping_pong`"},
    // Names are exact.
    Case{R"({"op": "delay", "time_s": 0.25, "sync": {"mode": "Free"}})", "unknown variant `Free`, expected `free` or `locked`"},
    Case{R"({"op": "phasor", "rate_hz": 1, "direction": "pingpong"})",
         "unknown variant `pingpong`, expected one of `forward`, `reverse`, `ping_pong`"},
    Case{R"({"op": "autotune", "key": "C", "scale": "major"})",
         "unknown variant `C`, expected one of `c`, `c_sharp`, `d`, `d_sharp`, `e`, `f`, `f_sharp`, `g`, `g_sharp`, `a`, `a_sharp`, `b`"},
    Case{R"({"op": "spectral", "mode": {"type": "pitchshift", "semitones": 1}})",
         "unknown variant `pitchshift`, expected one of `pitch_shift`, `freeze`, `blur`, `gate`"},
    Case{R"({"op": "autotune", "key": "c_sharp", "scale": "natural_minor"})", "ok"},
    // Curve points.
    Case{R"({"op": "curve_shape", "points": [{"x": 0}]})", "missing field `y`"},
    Case{R"({"op": "curve_shape", "points": {}})", "invalid type: map, expected a sequence"}));

TEST(ExprFields, OscillatorSources) {
  EXPECT_EQ(field<OscSource>(read_ok(R"({"op": "oscillator", "freq_hz": 440, "source": {"analog": {"shape": "saw"}}})"), "source"),
            (OscSource{OscSource::Analog{BuiltinCycle::Saw}}));
  // An unknown member inside the source, here gain, is skipped and leaves the result equal to the
  // one above.
  EXPECT_EQ(field<OscSource>(read_ok(R"({"op": "oscillator", "freq_hz": 440, "source": {"analog": {"shape": "saw", "gain": 1}}})"), "source"),
            (OscSource{OscSource::Analog{BuiltinCycle::Saw}}));
  const DspExpr loaded = read_ok(R"({"op": "oscillator", "freq_hz": 440, "source": {"loaded": {"sample": WIRE}}})");
  // The source is held in a named local because get_if returns a pointer into it.
  const auto source = field<OscSource>(loaded, "source");
  const auto* sample = std::get_if<OscSource::Loaded>(&source.value);
  ASSERT_NE(sample, nullptr);
  EXPECT_EQ(sample->sample.frames(), 2u);
  EXPECT_EQ(*loaded.leaf_arg("width")->number(), 0.5);  // other members still default
}

TEST(ExprFields, SpectralModes) {
  // Each mode carries a single number under a name of its own: semitones for pitch_shift, amount
  // for freeze, width for blur, threshold for gate.
  EXPECT_EQ(field<SpectralMode>(read_ok(R"({"op": "spectral", "mode": {"type": "pitch_shift", "semitones": 7}})"), "mode"),
            (SpectralMode{SpectralModeKind::PitchShift, 7.0}));
  // The extra mix is ignored here, whereas the autotune op refuses a member of that name.
  EXPECT_EQ(field<SpectralMode>(read_ok(R"({"op": "spectral", "mode": {"type": "freeze", "amount": 0.5, "mix": 1}})"), "mode"),
            (SpectralMode{SpectralModeKind::Freeze, 0.5}));
  // The amount is stored as given; reading does not clamp 2.0 to 1.
  EXPECT_EQ(field<SpectralMode>(read_ok(R"({"op": "spectral", "mode": {"type": "freeze", "amount": 2.0}})"), "mode"),
            (SpectralMode{SpectralModeKind::Freeze, 2.0}));
  // A numeric type is an index into pitch_shift, freeze, blur, gate, counted from 0, so 2 means
  // blur.
  EXPECT_EQ(field<SpectralMode>(read_ok(R"({"op": "spectral", "mode": {"type": 2, "width": 0.1}})"), "mode"),
            (SpectralMode{SpectralModeKind::Blur, 0.1}));
}

TEST(ExprFields, EnvelopeAndModulatorDefaults) {
  const DspExpr phasor = read_ok(R"({"op": "phasor", "rate_hz": 2})");
  // Left-out struct members are filled in when the expression is read, so code that uses it finds
  // a sync mode and a direction in place.
  EXPECT_EQ(field<SyncMode>(phasor, "sync"), SyncMode::free());
  EXPECT_EQ(field<Direction>(phasor, "direction"), Direction::Forward);
  EXPECT_EQ(*phasor.leaf_arg("phase")->number(), 0.0);
  EXPECT_EQ(field<Direction>(read_ok(R"({"op": "phasor", "rate_hz": 2, "direction": "ping_pong"})"), "direction"),
            Direction::PingPong);

  const DspExpr lfo = read_ok(R"({"op": "lfo", "rate_hz": 2})");
  EXPECT_EQ(field<WavetableContent>(lfo, "content"), WavetableContent{});
  // Leaving content out and writing "default" must give equal expressions, or the same sound would
  // compare as two.
  EXPECT_EQ(lfo, read_ok(R"({"op": "lfo", "rate_hz": 2, "content": "default"})"));
  const DspExpr curve = read_ok(R"({"op": "curve", "rate_hz": 2})");
  EXPECT_EQ(curve.kind(), ExprKind::Curve);
  // The two ops differ in kind, so only their struct members are compared; both must start from
  // the same wavetable content.
  EXPECT_EQ(curve.leaf()->structs(), lfo.leaf()->structs());

  // An empty point list is valid and stays empty, with no default curve put in its place.
  const DspExpr empty = read_ok(R"({"op": "curve_shape", "points": []})");
  EXPECT_TRUE(field<CurvePoints>(empty, "points").empty());
  const auto points = field<CurvePoints>(
      read_ok(R"({"op": "curve_shape", "points": [{"x": 0, "y": 0}, {"x": 0.5, "y": 1}, {"x": 1, "y": 0}]})"), "points");
  // The size is asserted first, since the loop below would pass on an empty list without checking
  // anything.
  ASSERT_EQ(points.size(), 3u);
  for (const auto& p : points) EXPECT_EQ(p.tension, 0.0);
}

TEST(ExprFields, RecipeDefaultsAndSkippedMembers) {
  // Wraps a recipe in an lfo expression, as recipes are read through its content member; the
  // closing "}}" ends the content object and the op object. The recipe is returned by value
  // because r points into the local content.
  auto recipe_of = [](std::string_view recipe) {
    const DspExpr lfo = read_ok(std::string(R"({"op": "lfo", "rate_hz": 1, "content": {"recipe": )") + std::string(recipe) + "}}");
    const auto content = field<WavetableContent>(lfo, "content");
    const auto* r = std::get_if<WavetableContent::RecipeContent>(&content.value);
    EXPECT_NE(r, nullptr) << recipe;
    return r ? r->recipe : wavetable::Recipe{};
  };
  // The sine base skips a width it has no use for, although the recipe object around it refuses
  // unknown members, as the error cases show.
  const auto only_base = recipe_of(R"({"base": {"kind": "sine", "width": 3}})");
  EXPECT_TRUE(only_base.spectral.empty());
  EXPECT_TRUE(only_base.shape.empty());
  EXPECT_TRUE(std::holds_alternative<wavetable::Base::Sine>(only_base.base.value));

  // The stray members are deliberate: mode on the tilt, note in the window's sweep and width on
  // the fold must all be skipped without an error.
  const auto mods = recipe_of(R"({"base": {"kind": "harmonic_stack", "amps": []},
      "spectral": [{"kind": "harmonic_filter", "mode": "lowpass", "cutoff": 8},
                   {"kind": "formant", "f1": 500, "f2": 1500},
                   {"kind": "tilt", "db_per_octave": -3, "mode": "comb"}],
      "shape": [{"kind": "window", "width": {"from": 1, "to": 2.5, "note": 0}}, {"kind": "fold", "drive": 2, "width": 1}]})");
  // Asserted, not expected, because the lines below index into the list.
  ASSERT_EQ(mods.spectral.size(), 3u);
  const auto& filter = std::get<wavetable::SpectralMod::HarmonicFilter>(mods.spectral[0].value);
  // The width is left out of the text, and its default depends on the kind of modifier: 4.0 for a
  // harmonic filter, 2.5 for a formant.
  EXPECT_EQ(filter.width, wavetable::Sweep::fixed(4.0));
  EXPECT_EQ(std::get<wavetable::SpectralMod::Formant>(mods.spectral[1].value).width, wavetable::Sweep::fixed(2.5));
  EXPECT_EQ(std::get<wavetable::SpectralMod::Tilt>(mods.spectral[2].value).db_per_octave, wavetable::Sweep::fixed(-3.0));
  ASSERT_EQ(mods.shape.size(), 2u);
  const auto& window = std::get<wavetable::ShapeMod::Window>(mods.shape[0].value);
  EXPECT_EQ(window.shape, wavetable::WindowShape::Cosine);
  // A from/to pair becomes a keyed sweep, while a bare number, like the fold's drive of 2, becomes
  // a fixed one.
  EXPECT_EQ(window.width, wavetable::Sweep::keyed_between(1.0, 2.5));
  EXPECT_EQ(std::get<wavetable::ShapeMod::Fold>(mods.shape[1].value).drive, wavetable::Sweep::fixed(2.0));
}

TEST(ExprFields, EffectDefaultsAndSyncModes) {
  const DspExpr convolve = read_ok(R"({"op": "convolve", "ir": WIRE})");
  // Defaults differ by member, so each is pinned by value: a convolve without a mix is fully wet
  // at 1.0, while the granular position and jitter start at 0.
  EXPECT_EQ(*convolve.leaf_arg("mix")->number(), 1.0);

  const DspExpr tune = read_ok(R"({"op": "autotune", "key": "f_sharp", "scale": "major"})");
  // Key and scale have no default and must be given; strength and retune_s may be left out.
  EXPECT_EQ(field<PitchKey>(tune, "key"), PitchKey::FSharp);
  EXPECT_EQ(field<PitchScale>(tune, "scale"), PitchScale::Major);
  EXPECT_EQ(*tune.leaf_arg("strength")->number(), 1.0);
  EXPECT_EQ(*tune.leaf_arg("retune_s")->number(), 0.03);

  const DspExpr delay = read_ok(R"({"op": "delay", "time_s": 0.25})");
  EXPECT_EQ(field<SyncMode>(delay, "sync"), SyncMode::free());
  EXPECT_EQ(delay, read_ok(R"({"op": "delay", "time_s": 0.25, "sync": {"mode": "free"}})"));
  // A division given with the free mode is dropped, so all three spellings compare equal. In
  // locked mode it is required and kept.
  EXPECT_EQ(delay, read_ok(R"({"op": "delay", "time_s": 0.25, "sync": {"mode": "free", "division": "eighth"}})"));

  const DspExpr ping = read_ok(R"({"op": "ping_pong", "time_s": 0.3, "feedback": 0.4})");
  EXPECT_EQ(field<SyncMode>(ping, "sync"), SyncMode::free());
  const DspExpr locked = read_ok(R"({"op": "ping_pong", "time_s": 0.3, "feedback": 0.4, "sync": {"mode": "locked", "division": "eighth"}})");
  EXPECT_EQ(field<SyncMode>(locked, "sync"), SyncMode::locked(NoteDivision::Eighth));

  const DspExpr granular = read_ok(R"({"op": "granular", "sample": WIRE, "grain_size_ms": 50, "density_hz": 20, "pitch": 1})");
  EXPECT_EQ(*granular.leaf_arg("position")->number(), 0.0);
  EXPECT_EQ(*granular.leaf_arg("jitter")->number(), 0.0);
  EXPECT_EQ(*read_ok(R"({"op": "sample", "sample": WIRE})").leaf_arg("speed")->number(), 1.0);

  // A leaf argument takes an expression as well as a number, and the two can be mixed in one op.
  const DspExpr adsr = read_ok(R"({"op": "adsr", "attack_s": {"op": "dc", "value": 0.1}, "decay_s": 0.2, "sustain": 0.7, "release_s": 0.3})");
  // expr() gives null when the argument holds a plain number, so this must hold before the next
  // line dereferences it.
  ASSERT_NE(adsr.leaf_arg("attack_s")->expr(), nullptr);
  EXPECT_EQ(adsr.leaf_arg("attack_s")->expr()->kind(), ExprKind::Dc);
  // The op and its argument share the name pan; the inner value is reached through the argument,
  // then the nested dc.
  const DspExpr pan = read_ok(R"({"op": "pan", "pan": {"op": "dc", "value": -0.5}})");
  ASSERT_NE(pan.leaf_arg("pan")->expr(), nullptr);
  EXPECT_EQ(*pan.leaf_arg("pan")->expr()->leaf_arg("value")->number(), -0.5);

  // The positional form follows the declared order: the sample before the speed.
  const DspExpr sample = read_ok(R"(["sample", WIRE, 1.5])");
  // Had the order been swapped, 1.5 would have been read as the sample and failed.
  EXPECT_EQ(*sample.leaf_arg("speed")->number(), 1.5);
  EXPECT_EQ(field<SampleData>(sample, "sample").frames(), 2u);
}

}  // namespace
}  // namespace kivel::dsp_ir
