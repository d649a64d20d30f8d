// Expression readers: tag dispatch, member rules, defaults, aliases, the
// positional form, argument values and their error texts.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/expr_json.hpp"
#include "kivel/json/parse.hpp"

namespace kivel::dsp_ir {
namespace {

// Malformed text is recorded as a failure without stopping the test, which goes on with a default
// Value. A typo in a literal is therefore reported here with its text, before any reader error it
// causes further on.
json::Value parse(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? std::move(*value) : json::Value();
}

// The reader's error text, or "ok".
std::string outcome(std::string_view text) {
  auto read = dsp_expr_from_value(parse(text));
  return read ? std::string("ok") : read.error().message();
}

// For tests that go on to inspect the expression. A failed read is recorded and an empty Chain is
// returned, so the caller always gets a DspExpr, and later mismatches in the same test may just
// follow from that first failure.
DspExpr read_ok(std::string_view text) {
  auto read = dsp_expr_from_value(parse(text));
  EXPECT_TRUE(read.has_value()) << text << ": " << (read ? "" : read.error().message());
  return read ? std::move(*read) : DspExpr(Chain{});
}

// Looks an argument up by name and returns its number. The checks are EXPECT and not ASSERT
// because gtest's fatal assertions need a function that returns void.
double number(const DspExpr& expr, std::string_view arg) {
  const LeafArg* value = expr.leaf_arg(arg);
  EXPECT_NE(value, nullptr) << arg;
  // The null test is needed again because EXPECT_NE does not leave the function. An argument that
  // holds a binding or a nested expression has no number and ends up here too.
  if (value == nullptr || value->number() == nullptr) {
    ADD_FAILURE() << arg << " is not a number";
    // No test expects this value, so the caller's comparison fails as well and shows which
    // expectation was affected.
    return -12345.0;
  }
  return *value->number();
}

// Both views point at string literals, which live for the whole run, so rows can be copied into
// gtest's generators without owning any text.
struct Case {
  std::string_view json;
  std::string_view expected;  // "ok" or the error text
};

// One text stands for any value that fits no argument form, and the reason is dropped: a nested
// `dc` without its value gives this text, not "missing field `value`". The exception is the
// recursion limit, whose error keeps its own text.
constexpr std::string_view kUntagged = "data did not match any variant of untagged enum LeafArg";

// Holds no state of its own. It only carries the row, and the three tables below share its single
// test body.
class ExprReadCase : public ::testing::TestWithParam<Case> {};

// The rows also fix which error wins. Missing members are looked for only after the given ones
// were read: `dc` with just `gain` reports the unknown key, not the missing `value`, and
// `granular` with a null `pitch` reports the bad value, not the missing `sample`. An unknown key
// is refused without reading its value, so `{"op": "nope"}` under `gain` never gets its own error.
TEST_P(ExprReadCase, GivesTheExpectedOutcome) {
  // The JSON text is streamed because gtest names the rows by index only, which would not tell
  // which input failed.
  EXPECT_EQ(outcome(GetParam().json), GetParam().expected) << GetParam().json;
}

// Member rules: unknown keys refused with the op's names in declared order
// (aliases after their member), duplicates through the alias, missing
// members in declared order, and values that no argument form fits.
INSTANTIATE_TEST_SUITE_P(MemberRules, ExprReadCase, ::testing::Values(
    Case{R"({"op": "dc", "value": 0.5})", "ok"},
    Case{R"({"op": "dc"})", "missing field `value`"},
    Case{R"({"op": "dc", "value": 1, "gain": 2})", "unknown field `gain`, expected `value`"},
    Case{R"({"op": "dc", "value": 1, "width": 1})", "unknown field `width`, expected `value`"},
    Case{R"({"op": "dc", "gain": 2})", "unknown field `gain`, expected `value`"},
    Case{R"({"op": "scale", "factor": 2, "gain": 3})", "duplicate field `factor`"},
    Case{R"({"op": "scale", "gain_db": 1})", "unknown field `gain_db`, expected one of `factor`, `gain`, `offset`"},
    Case{R"({"op": "scale", "Gain": 2})", "unknown field `Gain`, expected one of `factor`, `gain`, `offset`"},
    Case{R"({"op": "scale", "amount": 2})", "unknown field `amount`, expected one of `factor`, `gain`, `offset`"},
    Case{R"({"op": "noise", "freq_hz": 440})", "ok"},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": 800})", "missing field `q`"},
    Case{R"({"op": "lowpass_hz"})", "missing field `cutoff_hz`"},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": 800, "q": 0.7, "mix": 1})", "unknown field `mix`, expected `cutoff_hz` or `q`"},
    Case{R"({"op": "lowpass_hz", "Cutoff_hz": 800, "q": 0.7})", "unknown field `Cutoff_hz`, expected `cutoff_hz` or `q`"},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": "800", "q": 0.7})", kUntagged},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": true, "q": 0.7})", kUntagged},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": null, "q": 0.7})", kUntagged},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": {"bind": "macro_01"}, "q": 0.7})", "ok"},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": {"op": "lfo", "rate_hz": 2}, "q": 0.7})", "ok"},
    Case{R"({"op": "lowpass_hz", "cutoff_hz": 1000, "q": 50})", "ok"},
    Case{R"({"op": "moog_hz", "cutoff_hz": 1000, "q": 3})", "ok"},
    Case{R"({"op": "bell_hz", "cutoff_hz": 1, "q": 1, "gain": 1})", "unknown field `gain`, expected one of `cutoff_hz`, `q`, `gain_db`"},
    Case{R"({"op": "bell_hz", "cutoff_hz": 1})", "missing field `q`"},
    Case{R"({"op": "morph_hz", "gain_db": 1})", "unknown field `gain_db`, expected one of `cutoff_hz`, `q`, `morph`"},
    Case{R"({"op": "dcblock_hz", "cutoff_hz": 1, "q": 1})", "unknown field `q`, expected `cutoff_hz`"},
    Case{R"({"op": "oscillator"})", "missing field `freq_hz`"},
    Case{R"({"op": "oscillator", "freq_hz": 440, "shape": "saw"})",
         "unknown field `shape`, expected one of `freq_hz`, `width`, `position`, `octave`, `detune`, `unison`, "
         "`unison_detune`, `unison_width`, `phase`, `phase_mod`, `source`"},
    Case{R"({"op": "oscillator", "freq_hz": 440, "Phase": 0})",
         "unknown field `Phase`, expected one of `freq_hz`, `width`, `position`, `octave`, `detune`, `unison`, "
         "`unison_detune`, `unison_width`, `phase`, `phase_mod`, `source`"},
    Case{R"({"op": "oscillator", "freq_hz": 440, "width": null})", kUntagged},
    Case{R"({"op": "oscillator", "freq_hz": 440, "octave": 1.5, "width": 2})", "ok"},
    Case{R"({"op": "sample", "speed": 1})", "missing field `sample`"},
    Case{R"({"op": "granular", "pitch": 1})", "missing field `sample`"},
    Case{R"({"op": "granular", "pitch": null})", kUntagged},
    Case{R"({"op": "dc", "gain": {"op": "nope"}, "value": 1})", "unknown field `gain`, expected `value`"},
    Case{R"({"op": "ext_in", "bus": 12})", "ok"},
    Case{R"({"op": "adsr"})", "missing field `attack_s`"},
    Case{R"({"op": "adsr", "decay_s": 1, "sustain": 1})", "missing field `attack_s`"},
    Case{R"({"op": "env", "attack_s": 0.1})", "missing field `release_s`"},
    Case{R"({"op": "env", "low": 1})", "unknown field `low`, expected `attack_s` or `release_s`"},
    Case{R"({"op": "lfo", "shape": 1})", "unknown field `shape`, expected one of `rate_hz`, `content`, `sync`, `direction`, `phase`"},
    Case{R"({"op": "gain_db"})", "missing field `gain_db`"},
    Case{R"({"op": "gain_computer", "ratio": null})", kUntagged},
    Case{R"({"op": "curve_shape", "phase": 0})", "missing field `points`"},
    Case{R"({"op": "spectral"})", "missing field `mode`"},
    Case{R"({"op": "autotune"})", "missing field `key`"},
    Case{R"({"op": "convolve", "mix": 1})", "missing field `ir`"},
    Case{R"({"op": "compressor", "threshold_db": -20, "attack_s": 0.01, "release_s": 0.1})", "missing field `ratio`"},
    Case{R"({"op": "upward_compressor", "threshold_db": -20, "ratio": 2, "attack_s": 0.01, "release_s": 0.1, "makeup_db": 0})", "ok"},
    Case{R"({"op": "glue", "amount": 0.5, "mix": 1})", "unknown field `mix`, expected `amount`"},
    Case{R"({"op": "limiter", "attack_s": 0.01, "release_s": 0.1, "mix": 1})", "unknown field `mix`, expected `attack_s` or `release_s`"},
    Case{R"({"op": "glue", "attack_s": 1})", "unknown field `attack_s`, expected `amount`"},
    Case{R"({"op": "saturate", "amount": 1})", "unknown field `amount`, expected `drive`"},
    Case{R"({"op": "saturate", "Drive": 1})", "unknown field `Drive`, expected `drive`"},
    Case{R"({"op": "delay", "time_s": 0.25, "mix": 1})", "unknown field `mix`, expected `time_s` or `sync`"},
    Case{R"({"op": "chorus", "separation_s": 0.01})", "missing field `variation_s`"},
    Case{R"({"op": "pan", "pan": 0, "width": 1})", "unknown field `width`, expected `pan`"},
    Case{R"({"op": "widener", "pan": 1})", "unknown field `pan`, expected `width`"},
    Case{R"({"op": "reverb", "room_size": 100, "time_s": 2, "damping": 0.5, "Mix": 1})",
         "unknown field `Mix`, expected one of `room_size`, `time_s`, `damping`, `mix`"},
    Case{R"({"op": "reverb", "room_size": 100, "time_s": 2, "damping": 0.5})", "ok"},
    Case{R"({"op": "ensemble", "rate_hz": 0.5, "depth": 0.3, "mix": null})", kUntagged},
    Case{R"({"op": "exciter"})", "missing field `amount`"},
    Case{R"({"op": "exciter", "amount": 1})", "missing field `freq_hz`"},
    Case{R"({"op": "wavefolder", "Drive": 1})", "unknown field `Drive`, expected `drive`"},
    Case{R"({"op": "bitcrush", "bits": 8, "zz": 1})", "unknown field `zz`, expected `bits` or `downsample`"},
    Case{R"({"op": "vca", "gain": null})", kUntagged},
    Case{R"({"op": "drywet", "wet": {"bind": "macro_02"}})", "ok"}));

// Tags and the shape of the expression value.
INSTANTIATE_TEST_SUITE_P(Dispatch, ExprReadCase, ::testing::Values(
    Case{R"({"q": 0.7, "op": "lowpass_hz", "cutoff_hz": 800})", "ok"},
    Case{R"({})", "missing field `op`"},
    Case{R"([])", "missing field `op`"},
    Case{R"("noise")", "invalid type: string \"noise\", expected internally tagged enum DspExpr"},
    Case{R"(null)", "invalid type: null, expected internally tagged enum DspExpr"},
    Case{R"(3)", "invalid type: integer `3`, expected internally tagged enum DspExpr"},
    Case{R"({"op": 5})", "invalid type: integer `5`, expected variant identifier"},
    Case{R"({"op": null})", "invalid type: null, expected variant identifier"},
    Case{R"(["noise"])", "ok"},
    Case{R"(["noise", 1])", "invalid length 1, expected 0 elements in sequence"},
    Case{R"(["lowpass_hz", 800, 0.7])", "ok"},
    Case{R"(["lowpass_hz", 800])", "invalid length 1, expected struct variant DspExpr::LowpassHz with 2 elements"},
    Case{R"(["bitcrush"])", "invalid length 0, expected struct variant DspExpr::Bitcrush with 2 elements"},
    Case{R"(["exciter", 1])", "invalid length 1, expected struct variant DspExpr::Exciter with 2 elements"},
    Case{R"(["exciter", 1, 2, 3])", "invalid length 3, expected 2 elements in sequence"},
    Case{R"(["vca", 1, 2])", "invalid length 2, expected 1 element in sequence"},
    Case{R"(["wavefolder"])", "invalid length 0, expected struct variant DspExpr::Wavefolder with 1 element"},
    Case{R"(["dcblock_hz"])", "invalid length 0, expected struct variant DspExpr::DcblockHz with 1 element"},
    Case{R"(["chain"])", "invalid length 0, expected struct variant DspExpr::Chain with 1 element"},
    Case{R"(["oscillator"])", "invalid length 0, expected struct variant DspExpr::Oscillator with 11 elements"},
    Case{R"(["scale", 1, 2, 3])", "invalid length 3, expected 2 elements in sequence"},
    Case{R"(["lowpass_hz", "x", 0.7])", kUntagged},
    Case{R"([5])", "invalid type: integer `5`, expected variant identifier"}));

// Structural forms; errors of stages and bodies come back unchanged, while a
// failing nested expression in an argument gives the untagged text.
INSTANTIATE_TEST_SUITE_P(Structural, ExprReadCase, ::testing::Values(
    Case{R"({"op": "chain", "stages": []})", "ok"},
    Case{R"({"op": "bus", "branches": []})", "ok"},
    Case{R"({"op": "chain"})", "missing field `stages`"},
    Case{R"({"op": "feedback"})", "missing field `body`"},
    Case{R"({"op": "chain", "stages": [], "mix": 1})", "unknown field `mix`, expected `stages`"},
    Case{R"({"op": "chain", "stage": []})", "unknown field `stage`, expected `stages`"},
    Case{R"({"op": "parallel", "stages": []})", "unknown field `stages`, expected `branches`"},
    Case{R"({"op": "chain", "stages": {}})", "invalid type: map, expected a sequence"},
    Case{R"({"op": "chain", "stages": [{"op": "noise"}, {"op": "dc"}]})", "missing field `value`"},
    Case{R"({"op": "chain", "stages": [{"op": "noise"}, {"op": "feedback", "body": {"op": "chain", "stages": [{"op": "lowpass_hz", "cutoff_hz": 1}]}}]})",
         "missing field `q`"},
    Case{R"({"op": "feedback", "body": {"op": "Noise"}})", "unknown variant `Noise`, expected one of `chain`, `parallel`, `bus`, `branch`, `feedback`, `noise`, `oscillator`, `sample`, `granular`, `convolve`, `pink_noise`, `brown_noise`, `dc`, `note_hz`, `ext_in`, `adsr`, `phasor`, `lfo`, `env`, `curve`, `lowpass_hz`, `highpass_hz`, `bandpass_hz`, `notch_hz`, `peak_hz`, `bell_hz`, `lowshelf_hz`, `highshelf_hz`, `morph_hz`, `dcblock_hz`, `delay`, `follow`, `gain_computer`, `lin_to_db`, `db_to_lin`, `gain_db`, `clip`, `saturate`, `exciter`, `bitcrush`, `wavefolder`, `normalize`, `drywet`, `vca`, `scale`, `fm_op`, `curve_shape`, `spectral`, `autotune`, `compressor`, `upward_compressor`, `moog_hz`, `allpass_hz`, `limiter`, `glue`, `chorus`, `ensemble`, `reverb`, `reverb_stereo`, `pan`, `widener`, `ping_pong`, `mid_side`, `pluck`, `flanger`, `phaser`, `pass`"},
    Case{R"({"op": "feedback", "body": {"op": 5}})", "ok"},
    Case{R"({"op": "feedback", "body": {"op": 67}})", "invalid value: integer `67`, expected variant index 0 <= i < 67"},
    Case{R"({"op": "feedback", "body": {"op": -1}})", "invalid type: integer `-1`, expected variant identifier"},
    Case{R"({"op": "feedback", "body": {"op": 1.0}})", "invalid type: floating point `1.0`, expected variant identifier"},
    Case{R"({"op": "chain", "stages": [[12, 0.5]]})", "ok"},
    Case{R"({"op": "saturate", "drive": {"op": "dc"}})", kUntagged},
    Case{R"({"op": "saturate", "drive": {"op": "nope"}})", kUntagged},
    Case{R"({"op": "saturate", "drive": {"op": "chain", "stages": [{"op": "dc"}]}})", kUntagged}));

TEST(ExprRead, MemberOrderInTheTextDoesNotMatter) {
  // The tag comes last in the second text, so a reader must find `op` before it can interpret the
  // other members, wherever it stands.
  EXPECT_EQ(read_ok(R"({"op": "dc", "value": 0.5})"), read_ok(R"({"value": 0.5, "op": "dc"})"));
  // Positional values fill the members in declared order, 800 to `cutoff_hz` and 0.7 to `q`,
  // although the object lists them the other way round.
  EXPECT_EQ(read_ok(R"(["lowpass_hz", 800, 0.7])"), read_ok(R"({"op": "lowpass_hz", "q": 0.7, "cutoff_hz": 800})"));
}

// The defaults are part of the format: a text that omits a member means these numbers, so changing
// one changes the meaning of texts already written. Comparisons are exact, so a default must be
// the same double as the literal here.
TEST(ExprRead, MissingMembersTakeCatalogueDefaults) {
  const DspExpr vca = read_ok(R"({"op": "vca"})");
  EXPECT_EQ(vca.op_name(), "vca");
  EXPECT_EQ(number(vca, "gain"), 0.0);
  // Defaults also fill the tail of the positional form. This works because `gain` has one;
  // `["wavefolder"]` is refused in the Dispatch table for its length.
  EXPECT_EQ(read_ok(R"(["vca"])"), vca);

  const DspExpr adsr = read_ok(R"({"op": "adsr", "attack_s": 0.01, "decay_s": 0.2, "sustain": 0.7, "release_s": 0.3})");
  // The attack curve differs from the other two, so giving all three curves one shared default
  // would show up here.
  EXPECT_EQ(number(adsr, "attack_curve"), 0.0);
  EXPECT_EQ(number(adsr, "decay_curve"), 3.5);
  EXPECT_EQ(number(adsr, "release_curve"), 3.5);

  // Only `freq_hz` is given. The checks on `width`, `unison`, the seven names in the loop and
  // `source` cover the other ten of the op's eleven members.
  const DspExpr osc = read_ok(R"({"op": "oscillator", "freq_hz": 440})");
  EXPECT_EQ(number(osc, "width"), 0.5);
  EXPECT_EQ(number(osc, "unison"), 1.0);
  for (auto arg : {"position", "octave", "detune", "unison_detune", "unison_width", "phase", "phase_mod"}) {
    EXPECT_EQ(number(osc, arg), 0.0) << arg;
  }
  // The source is a struct field and not an argument, so it is fetched by its type through leaf()
  // and number() cannot reach it.
  EXPECT_EQ(*osc.leaf()->struct_as<OscSource>("source"), (OscSource{OscSource::Analog{BuiltinCycle::Sine}}));

  // The bare tag is enough to read this op, so each of the three numbers must come from a default.
  const DspExpr gc = read_ok(R"({"op": "gain_computer"})");
  EXPECT_EQ(number(gc, "threshold_db"), -20.0);
  EXPECT_EQ(number(gc, "ratio"), 4.0);
  EXPECT_EQ(number(gc, "knee_db"), 6.0);
  EXPECT_EQ(number(read_ok(R"({"op": "lin_to_db"})"), "floor_db"), -120.0);
  // A given value wins over the default: -80 is kept and -120 is not put in its place.
  EXPECT_EQ(number(read_ok(R"({"op": "lin_to_db", "floor_db": -80})"), "floor_db"), -80.0);
  EXPECT_EQ(number(read_ok(R"({"op": "ext_in"})"), "bus"), 0.0);
  EXPECT_EQ(number(read_ok(R"({"op": "ext_in", "bus": 12})"), "bus"), 12.0);

  // Giving only the second member shows that defaults are filled per member and not just from the
  // end of the list.
  const DspExpr drywet = read_ok(R"({"op": "drywet", "mix": 1})");
  EXPECT_EQ(number(drywet, "wet"), 0.0);
  EXPECT_EQ(number(drywet, "mix"), 1.0);
  // The one value goes to `bits` and the missing tail takes its default. `["bitcrush"]` alone is
  // refused, because `bits` must be given.
  const DspExpr bitcrush = read_ok(R"(["bitcrush", 8])");
  EXPECT_EQ(number(bitcrush, "bits"), 8.0);
  EXPECT_EQ(number(bitcrush, "downsample"), 1.0);
  const DspExpr normalize = read_ok(R"({"op": "normalize"})");
  EXPECT_EQ(number(normalize, "target"), 0.3);
  EXPECT_EQ(number(normalize, "time_s"), 0.3);

  const DspExpr comp = read_ok(R"({"op": "compressor", "threshold_db": -20, "ratio": 4, "attack_s": 0.01, "release_s": 0.1, "makeup_db": 0})");
  EXPECT_EQ(number(comp, "key"), 0.0);
  // Defaults belong to the op and not to the member name: `mix` is 0.5 here but 1.0 for
  // `reverb_stereo` below.
  EXPECT_EQ(number(read_ok(R"({"op": "ensemble", "rate_hz": 0.5, "depth": 0.3})"), "mix"), 0.5);
  const DspExpr rev = read_ok(R"({"op": "reverb_stereo", "room_size": 18, "time_s": 2.4, "damping": 0.5})");
  EXPECT_EQ(rev.kind(), ExprKind::ReverbStereo);
  EXPECT_EQ(number(rev, "mix"), 1.0);
  const DspExpr fm = read_ok(R"({"op": "fm_op", "freq_hz": {"op": "note_hz"}})");
  // Must be fatal, since the next line dereferences the same pointer. A number or a binding in
  // this place would give null.
  ASSERT_NE(fm.leaf_arg("freq_hz")->expr(), nullptr);
  EXPECT_EQ(fm.leaf_arg("freq_hz")->expr()->kind(), ExprKind::NoteHz);
  EXPECT_EQ(number(fm, "phase_mod"), 0.0);
  EXPECT_EQ(number(fm, "feedback"), 0.0);
}

// The alias is resolved to its member before duplicates are checked. So `gain` alone sets
// `factor`, while `factor` and `gain` together are refused as a duplicate of `factor`, the
// member's own name.
TEST(ExprRead, ScaleAcceptsGainForFactor) {
  const DspExpr by_alias = read_ok(R"({"op": "scale", "gain": 2})");
  EXPECT_EQ(number(by_alias, "factor"), 2.0);
  EXPECT_EQ(number(by_alias, "offset"), 0.0);
  // Equality shows that the expression does not remember which of the two names was used.
  EXPECT_EQ(by_alias, read_ok(R"({"op": "scale", "factor": 2})"));
  const DspExpr plain = read_ok(R"({"op": "scale"})");
  EXPECT_EQ(number(plain, "factor"), 1.0);
  EXPECT_EQ(number(plain, "offset"), 0.0);
  // The alias takes no position of its own: 2 goes to `factor` and 0.5 to `offset`, and a third
  // value is refused in the Dispatch table.
  EXPECT_EQ(read_ok(R"(["scale", 2, 0.5])"), read_ok(R"({"op": "scale", "gain": 2, "offset": 0.5})"));
}

// Ops with fields refuse unknown keys, but these two ignore them. The leniency covers objects
// only: `["noise", 1]` is still refused for its length.
TEST(ExprRead, FieldLessOpsIgnoreOtherMembers) {
  for (auto text : {R"({"op": "noise"})", R"({"op": "noise", "gain": 3})", R"(["noise"])"}) {
    EXPECT_EQ(read_ok(text).kind(), ExprKind::Noise) << text;
  }
  // The ignored member may have any shape, as its content is never interpreted as an argument or
  // an expression.
  EXPECT_EQ(read_ok(R"({"op": "pass", "x": {"deep": [1, 2]}})").kind(), ExprKind::Pass);
}

// An argument is a number, a binding or a nested expression. The argument reader is called
// directly here, without an op around it.
TEST(ExprRead, LeafArgumentForms) {
  auto arg = [](std::string_view text) { return deserialize_leaf_arg(parse(text)); };
  // The result is a temporary that lasts until the end of the statement, so the pointer from
  // number() is dereferenced at once and not kept. Integers in the text come back as doubles.
  EXPECT_EQ(*arg("3")->number(), 3.0);
  EXPECT_EQ(*arg("-2")->number(), -2.0);
  EXPECT_EQ(*arg("0.25")->number(), 0.25);
  // Each entry misses all three forms: a numeric string is not converted, a binding needs a string
  // name, `{"name": ...}` and `{}` have neither `bind` nor `op`, and `[0.5]` is an array whose
  // first element is no usable tag.
  for (auto bad : {R"("0.25")", "true", "null", R"({"bind": 3})", R"({"name": "macro_01"})", "[0.5]", "{}"}) {
    auto read = arg(bad);
    ASSERT_FALSE(read.has_value()) << bad;
    EXPECT_EQ(read.error().message(), kUntagged) << bad;
  }
  // Other members beside `bind` are ignored, whereas an op with fields refuses unknown keys.
  EXPECT_EQ(*arg(R"({"bind": "macro_01", "name": 1})")->bind(), Bind{"macro_01"});
  // An empty name is accepted, so code that resolves bindings cannot count on the reader to have
  // refused it.
  EXPECT_EQ(*arg(R"({"bind": ""})")->bind(), Bind{""});
  // The binding form takes precedence over the nested expression. With both keys present the
  // result is Bind "a", and `op` is not looked at.
  EXPECT_EQ(*arg(R"({"bind": "a", "op": "noise"})")->bind(), Bind{"a"});
  ASSERT_NE(arg(R"({"op": "pass"})")->expr(), nullptr);
  EXPECT_EQ(arg(R"({"op": "pass"})")->expr()->kind(), ExprKind::Pass);
  EXPECT_EQ(arg(R"(["noise"])")->expr()->kind(), ExprKind::Noise);
  // Nested positions take integer tags.
  EXPECT_EQ(arg(R"({"op": 5})")->expr()->kind(), ExprKind::Noise);

  const DspExpr sat = read_ok(R"({"op": "saturate", "drive": {"op": "dc", "value": 4}})");
  ASSERT_NE(sat.leaf_arg("drive")->expr(), nullptr);
  // The lookup is applied twice, once for `drive` on the outer op and once for `value` on the
  // expression found there.
  EXPECT_EQ(number(*sat.leaf_arg("drive")->expr(), "value"), 4.0);
}

TEST(ExprRead, TagLookupsGiveTheReadersErrors) {
  EXPECT_EQ(dsp_expr_tag_from_str("lowpass_hz"), ExprKind::LowpassHz);
  EXPECT_EQ(dsp_expr_tag_from_str("chain"), ExprKind::Chain);
  EXPECT_EQ(dsp_expr_tag_from_str("pass"), ExprKind::Pass);
  // The same unknown-variant text that a whole read with that tag gives.
  for (std::string_view miss : {"Lowpass_hz", " pass", ""}) {
    // The three misses differ from known tags by case, by a leading space and by being empty, so
    // the lookup neither folds case nor trims.
    const auto found = dsp_expr_tag_from_str(miss);
    ASSERT_FALSE(found.has_value()) << miss;
    // The tag is pasted into the JSON without escaping. That holds for these three, but one with a
    // quote or a backslash would need escaping first.
    EXPECT_EQ(found.error().message(), outcome(R"({"op": ")" + std::string(miss) + R"("})")) << miss;
    // Only the start of the list is compared here; the Structural table holds the complete text,
    // which has to change whenever an op is added.
    EXPECT_TRUE(found.error().message().starts_with("unknown variant `" + std::string(miss) +
                                                    "`, expected one of `chain`, `parallel`, "));
  }
  // Indices follow the order of the names in the unknown-variant text. The five structural ops
  // take 0 to 4, so 5 is the first leaf op and 66 the last of 67. Inserting an op in the middle
  // would change the meaning of integer tags after it.
  EXPECT_EQ(dsp_expr_tag_from_index(0), ExprKind::Chain);
  EXPECT_EQ(dsp_expr_tag_from_index(5), ExprKind::Noise);
  EXPECT_EQ(dsp_expr_tag_from_index(66), ExprKind::Pass);
  // 67 is the first index out of range. 2^40 guards against narrowing: cut to 32 bits it becomes 0
  // and would pass as `chain`.
  for (std::uint64_t index : {std::uint64_t{67}, std::uint64_t{1} << 40}) {
    const auto found = dsp_expr_tag_from_index(index);
    ASSERT_FALSE(found.has_value()) << index;
    EXPECT_EQ(found.error().message(), "invalid value: integer `" + std::to_string(index) +
                                           "`, expected variant index 0 <= i < 67");
  }
}

// The borrowing read leaves its value intact, so an untagged reader can try
// the same value again; it follows the nested rules (integer tags).
TEST(ExprRead, BorrowingReadLeavesTheValue) {
  const json::Value value = parse(R"({"op": "lowpass_hz", "cutoff_hz": {"op": 5}, "q": 0.7})");
  // The copy is taken before the read, so the comparison below can detect a member that was moved
  // out or changed.
  const json::Value before = value.clone();
  auto read = dispatch_dsp_expr_variant(value);
  ASSERT_TRUE(read.has_value()) << read.error().message();
  EXPECT_EQ(read->kind(), ExprKind::LowpassHz);
  EXPECT_EQ(read->leaf_arg("cutoff_hz")->expr()->kind(), ExprKind::Noise);
  EXPECT_EQ(value, before);
  // A second read of the same value must give an equal expression, which would fail if the first
  // had consumed anything.
  EXPECT_EQ(*read, *dispatch_dsp_expr_variant(value));
  // The outermost tag may be an integer here, so 67 fails on its range. dsp_expr_from_value
  // refuses any integer tag at the top level, even the valid 5, as a wrong type.
  EXPECT_EQ(dispatch_dsp_expr_variant(parse(R"({"op": 67})")).error().message(),
            "invalid value: integer `67`, expected variant index 0 <= i < 67");
  EXPECT_EQ(dispatch_dsp_expr_variant(parse("null")).error().message(),
            "invalid type: null, expected internally tagged enum DspExpr");
}

TEST(ExprRead, NestedStructuresReadInFull) {
  const DspExpr e = read_ok(
      R"({"op": "chain", "stages": [{"op": "noise"},
          {"op": "feedback", "body": {"op": "chain", "stages": [{"op": "lowpass_hz", "cutoff_hz": 1, "q": 2}]}}]})");
  // get_if gives null when the node holds another form, hence the fatal check after each step
  // down. The pointers refer into `e`, which has to outlive them.
  const auto* chain = std::get_if<Chain>(&e.node());
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(chain->stages.size(), 2u);
  // Indexing with 1 relies on the fatal size check just above.
  const auto* loop = std::get_if<Feedback>(&chain->stages[1].node());
  ASSERT_NE(loop, nullptr);
  const auto* inner = std::get_if<Chain>(&loop->body->node());
  ASSERT_NE(inner, nullptr);
  // at() throws on an empty list, which gtest reports as a failure, so no separate size check is
  // needed.
  EXPECT_EQ(number(inner->stages.at(0), "q"), 2.0);

  // Every element is dispatched on its own, so the object and the positional form can be mixed in
  // one list.
  auto list = deserialize_dsp_expr_vec(parse(R"([{"op": "noise"}, ["dc", 1]])"));
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(list->size(), 2u);
  EXPECT_TRUE(deserialize_dsp_expr_vec(parse("[]"))->empty());
  EXPECT_EQ(deserialize_dsp_expr_vec(parse("{}")).error().message(), "invalid type: map, expected a sequence");
  // One bad element fails the whole list. Its error comes back as it is, without the element's
  // index, and the `noise` already read is dropped.
  EXPECT_EQ(deserialize_dsp_expr_vec(parse(R"([{"op": "noise"}, {"op": "dc"}])")).error().message(),
            "missing field `value`");
}

// A value deeper than any parsed document is refused, not a stack overflow;
// the bound's error also passes through the argument reader unchanged.
TEST(ExprRead, NestingDepthIsBounded) {
  // Wraps a `noise` from the inside out, without recursion. With key "body" and 2 levels the
  // result is a feedback around a feedback around the noise.
  auto nest = [](std::string_view key, std::size_t levels) {
    json::Value value = json::make_object({{"op", "noise"}});
    for (std::size_t i = 0; i < levels; ++i) {
      json::Object outer;
      // Any key but "body" selects `saturate`, so the only other key that makes a readable value
      // is "drive".
      outer.insert("op", key == "body" ? "feedback" : "saturate");
      outer.insert(std::string(key), std::move(value));
      value = json::Value(std::move(outer));
    }
    return value;
  };
  EXPECT_TRUE(dsp_expr_from_value(nest("body", 100)).has_value());
  // `drive` nests through the argument reader and `body` through the expression reader directly,
  // so both paths need the check. The test leaves the exact limit open: it lies somewhere from 100
  // up to 5000 levels.
  EXPECT_TRUE(dsp_expr_from_value(nest("drive", 100)).has_value());
  EXPECT_EQ(dsp_expr_from_value(nest("body", 5000)).error().message(), "recursion limit exceeded");
  EXPECT_EQ(dsp_expr_from_value(nest("drive", 5000)).error().message(), "recursion limit exceeded");
}

}  // namespace
}  // namespace kivel::dsp_ir
