// Invariants of the op table, its order, swap groups and the lookup answers.

#include "kivel/dsp_ir/op_catalog.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace kivel::dsp_ir {
namespace {

using Names = std::vector<std::string_view>;

// insert().second is false for a value already in the set, so the failure names the later of two
// clashing rows. Ops are looked up by name alone, so of two rows sharing a name one could not be
// reached.
TEST(OpCatalogInvariants, NamesAndDisplayNamesAreUnique) {
  std::set<std::string_view> names;
  std::set<std::string_view> display_names;
  for (const OpSpec& row : op_catalog()) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(display_names.insert(row.display_name).second) << row.display_name;
    EXPECT_FALSE(row.description.empty()) << row.name;
  }
}

// One set covers both lists of a row, so a numeric argument and a struct argument may not share a
// name either. The set starts afresh for each row, which is why cutoff_hz can appear on both
// lowpass_hz and dcblock_hz.
TEST(OpCatalogInvariants, ArgumentNamesAreUniqueWithinAnOp) {
  for (const OpSpec& row : op_catalog()) {
    std::set<std::string_view> seen;
    for (const ArgSpec& a : row.args) EXPECT_TRUE(seen.insert(a.name).second) << row.name << "." << a.name;
    for (const StructArgSpec& s : row.struct_args) {
      EXPECT_TRUE(seen.insert(s.name).second) << row.name << "." << s.name;
    }
  }
}

TEST(OpCatalogInvariants, RequiredExactlyWhenNoDefaultAndDefaultsInRange) {
  for (const OpSpec& row : op_catalog()) {
    for (const ArgSpec& a : row.args) {
      SCOPED_TRACE(std::string(row.name) + "." + std::string(a.name));
      // The flag and the default must agree in both directions: a required argument with a default
      // fails, and so does an optional one without. The oscillator's freq_hz, for instance, is
      // required and so must carry no default.
      EXPECT_EQ(a.required, !a.default_value.has_value());
      EXPECT_FALSE(a.label.empty());
      EXPECT_FALSE(a.doc.empty());
      // ASSERT ends the whole test at the first enum argument, because the bounds read below mean
      // nothing for that tag: an enum kind has no range().
      ASSERT_NE(a.kind.tag, ArgKind::Tag::enum_);  // no numeric enum argument in the table
      EXPECT_LE(a.kind.min, a.kind.max);
      if (a.default_value) {
        EXPECT_GE(*a.default_value, a.kind.min);
        EXPECT_LE(*a.default_value, a.kind.max);
        if (a.kind.tag == ArgKind::Tag::int_) {
          EXPECT_EQ(*a.default_value, std::trunc(*a.default_value));
        }
      }
      if (a.kind.tag == ArgKind::Tag::int_) {
        EXPECT_EQ(a.kind.min, std::trunc(a.kind.min));
        EXPECT_EQ(a.kind.max, std::trunc(a.kind.max));
      }
    }
  }
}

TEST(OpCatalogInvariants, NoAudioInputExactlyForSourcesAndConstants) {
  for (const OpSpec& row : op_catalog()) {
    const bool sourceish = row.kind == OpKind::source || row.kind == OpKind::constant;
    EXPECT_EQ(row.inputs == 0, sourceish) << row.name;
    EXPECT_GE(row.outputs, 1u) << row.name;
  }
}

TEST(OpCatalogInvariants, AnArgumentNameHasOneDisplayUnitAcrossTheTable) {
  std::map<std::string_view, DisplayUnit> units;
  for (const OpSpec& row : op_catalog()) {
    for (const ArgSpec& a : row.args) {
      // emplace leaves an existing entry alone, so it->second is the unit from the first row that
      // used this name, and later rows are compared with that. arg_display_unit depends on this
      // rule, since it takes an argument name without an op and can give just one answer.
      const auto [it, inserted] = units.emplace(a.name, a.display_unit);
      EXPECT_EQ(it->second, a.display_unit) << row.name << "." << a.name;
    }
  }
}

TEST(OpCatalogInvariants, SyncRolesBelongToOpsWithASyncArgument) {
  for (const OpSpec& row : op_catalog()) {
    bool has_synced_arg = false;
    for (const ArgSpec& a : row.args) has_synced_arg |= a.sync_role != SyncRole::none;
    EXPECT_EQ(has_synced_arg, row.struct_arg_of_kind(StructArgKind::sync_mode) != nullptr) << row.name;
  }
}

TEST(OpCatalogInvariants, NoRowEmitsGateAndOnlyRowsWithQRingOnTheirOwn) {
  for (const OpSpec& row : op_catalog()) {
    EXPECT_NE(row.emits, SignalDomain::gate) << row.name;
    if (row.self_oscillation_threshold) {
      // The threshold is a value of q, so it must lie inside that argument's range. The null check
      // comes first because the bounds checks dereference the pointer.
      const ArgSpec* q = row.arg("q");
      ASSERT_NE(q, nullptr) << row.name;
      EXPECT_GE(*row.self_oscillation_threshold, q->kind.min);
      EXPECT_LE(*row.self_oscillation_threshold, q->kind.max);
    }
  }
}

// Op::position() is the row's index, so inserting or moving a row shifts the position of the rows
// it passes. A new op needs its name at the same place in this list and a new count below.
TEST(OpCatalogOrder, RowsSitAtTheirPositions) {
  const Names expected = {
      "noise",        "oscillator",  "sample",       "granular",          "convolve",    "pink_noise",
      "brown_noise",  "dc",          "phasor",       "lfo",               "env",         "curve",
      "note_hz",      "ext_in",      "adsr",         "lowpass_hz",        "highpass_hz", "bandpass_hz",
      "notch_hz",     "peak_hz",     "bell_hz",      "lowshelf_hz",       "highshelf_hz", "morph_hz",
      "dcblock_hz",   "delay",       "follow",       "gain_computer",     "lin_to_db",   "db_to_lin",
      "gain_db",      "clip",        "saturate",     "exciter",           "bitcrush",    "wavefolder",
      "normalize",    "drywet",      "vca",          "scale",             "fm_op",       "curve_shape",
      "spectral",     "autotune",    "compressor",   "upward_compressor", "moog_hz",     "allpass_hz",
      "limiter",      "glue",        "chorus",       "ensemble",          "reverb",      "reverb_stereo",
      "pan",          "widener",     "ping_pong",    "mid_side",          "pluck",       "flanger",
      "phaser",       "pass",
  };
  const auto table = op_catalog();
  // ASSERT rather than EXPECT: the loop is bounded by the table's size but also indexes expected,
  // which holds 62 names, so a longer table would read past its end.
  ASSERT_EQ(table.size(), 62u);
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].name, expected[i]) << "position " << i;
    const auto op = Op::from_name(expected[i]);
    ASSERT_TRUE(op.has_value());
    EXPECT_EQ(op->position(), i);
    // Comparing addresses shows that spec() refers to the table's own row and not to a copy.
    EXPECT_EQ(&op->spec(), &table[i]);
  }
}

TEST(OpCatalogSwap, GroupsFollowCategoryAndSignature) {
  // Each group is the full answer for each of its members, in table order and with the member
  // itself included: pink_noise yields noise, pink_noise, brown_noise. A group of one still has a
  // value, a list holding just that op, which differs from the empty optional of an op with no
  // swap.
  const std::vector<Names> groups = {
      {"noise", "pink_noise", "brown_noise"},
      {"oscillator"},
      {"sample"},
      {"granular"},
      {"fm_op"},
      {"lowpass_hz", "highpass_hz", "bandpass_hz", "notch_hz", "peak_hz", "moog_hz", "allpass_hz"},
      {"bell_hz", "lowshelf_hz", "highshelf_hz"},
      {"morph_hz"},
      {"dcblock_hz"},
      {"phasor", "lfo", "curve"},
      {"gain_computer", "db_to_lin"},
      {"env"},
      {"follow"},
      {"lin_to_db"},
      {"curve_shape"},
  };
  std::set<std::string_view> grouped;
  for (const Names& group : groups) {
    for (std::string_view member : group) {
      grouped.insert(member);
      const auto candidates = swap_candidates(member);
      ASSERT_TRUE(candidates.has_value()) << member;
      EXPECT_EQ(*candidates, group) << member;
    }
  }
  // Every other op (envelope, amp, effect, utility) has no swap at all.
  for (const OpSpec& row : op_catalog()) {
    // Rows named in a group were checked above. Whatever is left must belong to one of the four
    // categories below, so a new row of category oscillator, for example, fails here until it is
    // listed in a group.
    if (grouped.contains(row.name)) continue;
    EXPECT_FALSE(swap_candidates(row.name).has_value()) << row.name;
    EXPECT_TRUE(row.category == OpCategory::envelope || row.category == OpCategory::amp ||
                row.category == OpCategory::effect || row.category == OpCategory::utility)
        << row.name;
  }
  // An unknown name gives the same empty optional as a known op without swaps, so this result
  // can't be used to tell whether an op exists.
  EXPECT_FALSE(swap_candidates("nope").has_value());
  EXPECT_FALSE(swap_candidates("").has_value());
}

TEST(OpCatalogLookup, NamesMatchExactly) {
  EXPECT_TRUE(Op::from_name("lowpass_hz").has_value());
  // Case, surrounding spaces and partial names all count as misses. Lookups that return a byte
  // report this with kUnknownByte, while those returning text or a range give an empty optional.
  for (std::string_view miss : {"Lowpass_hz", " lowpass_hz", "lowpass_hz ", "lowpass", "", "LOWPASS_HZ"}) {
    EXPECT_FALSE(Op::from_name(miss).has_value()) << '"' << miss << '"';
    EXPECT_EQ(op_category(miss), kUnknownByte);
    EXPECT_EQ(op_alias_class(miss), kUnknownByte);
    EXPECT_EQ(op_placement(miss), kUnknownByte);
    EXPECT_FALSE(op_display_name(miss).has_value());
    EXPECT_FALSE(arg_label(miss, "cutoff_hz").has_value());
    EXPECT_FALSE(arg_range(miss, "cutoff_hz").has_value());
  }
  // A name with an embedded NUL is a different name, not a prefix match.
  EXPECT_FALSE(Op::from_name(std::string_view("pass\0x", 6)).has_value());
}

TEST(OpCatalogLookup, ByteLookupsAnswerTheRowsCodes) {
  // The codes are written as plain numbers and not as enumerators, so renumbering an enum fails
  // here even if the table and the lookup still agree with each other.
  EXPECT_EQ(op_category("pass"), 7);
  EXPECT_EQ(op_category("noise"), 1);
  EXPECT_EQ(op_category("moog_hz"), 2);
  EXPECT_EQ(op_alias_class("moog_hz"), 1);
  EXPECT_EQ(op_alias_class("bitcrush"), 2);
  EXPECT_EQ(op_alias_class("wavefolder"), 0);
  EXPECT_EQ(op_placement("oscillator"), 0);
  EXPECT_EQ(op_placement("vca"), 1);
  EXPECT_EQ(op_placement("reverb"), 2);
  EXPECT_EQ(op_display_name("moog_hz"), "Ladder");
  // The literal is split because a hex escape takes every hex digit that follows it, and d and B
  // are both hex digits; joined up, they would become part of the last escape.
  EXPECT_EQ(op_display_name("lin_to_db"), "Lin\xE2\x86\x92" "dB");
}

TEST(OpCatalogLookup, ArgumentLookups) {
  EXPECT_EQ(arg_label("lowpass_hz", "cutoff_hz"), "Cutoff");
  // The argument name is matched exactly too, and within the given op: gain_db is an op of its own
  // in the table but no argument of lowpass_hz.
  EXPECT_FALSE(arg_label("lowpass_hz", "Cutoff_hz").has_value());
  EXPECT_FALSE(arg_label("lowpass_hz", "gain_db").has_value());

  EXPECT_EQ(arg_range("oscillator", "unison"), std::pair(1.0, 16.0));
  EXPECT_EQ(arg_range("oscillator", "octave"), std::pair(-4.0, 4.0));
  EXPECT_EQ(arg_range("ext_in", "bus"), std::pair(0.0, 7.0));
  EXPECT_EQ(arg_range("dcblock_hz", "cutoff_hz"), std::pair(1.0, 500.0));
  EXPECT_FALSE(arg_range("oscillator", "source").has_value());  // a struct argument
  EXPECT_FALSE(arg_range("autotune", "key").has_value());

  EXPECT_EQ(arg_display_unit("cutoff_hz"), static_cast<std::uint8_t>(DisplayUnit::hz));
  EXPECT_EQ(arg_display_unit("grain_size_ms"), static_cast<std::uint8_t>(DisplayUnit::seconds));
  EXPECT_EQ(arg_display_unit("gain"), static_cast<std::uint8_t>(DisplayUnit::gain));
  EXPECT_EQ(arg_display_unit("room_size"), static_cast<std::uint8_t>(DisplayUnit::metres));
  // A struct argument has no display unit, so source gives the same byte as a name the table
  // doesn't know.
  EXPECT_EQ(arg_display_unit("source"), kUnknownByte);
  EXPECT_EQ(arg_display_unit("nope"), kUnknownByte);
  EXPECT_EQ(arg_display_unit(""), kUnknownByte);
}

TEST(OpCatalogLookup, EnumKindHasNoRange) {
  static constexpr std::string_view kChoices[] = {"a", "b"};
  constexpr ArgKind kind = ArgKind::choice(kChoices);
  EXPECT_EQ(kind.name(), "enum");
  EXPECT_FALSE(kind.range().has_value());
  EXPECT_EQ(ArgKind::real(0, 1).name(), "float");
  EXPECT_EQ(ArgKind::integer(-4, 4).name(), "int");
}

TEST(OpCatalogRow, ArgumentAndStructArgumentLookupsStayApart) {
  const auto osc = Op::from_name("oscillator");
  ASSERT_TRUE(osc.has_value());
  // Numeric and struct arguments are looked up separately: source is found by struct_arg and not
  // by arg, and freq_hz the other way round.
  EXPECT_EQ((*osc)->arg("source"), nullptr);
  ASSERT_NE((*osc)->struct_arg("source"), nullptr);
  EXPECT_EQ((*osc)->struct_arg("source")->kind, StructArgKind::source);
  EXPECT_EQ((*osc)->struct_arg("freq_hz"), nullptr);
  ASSERT_NE((*osc)->arg("freq_hz"), nullptr);
  EXPECT_TRUE((*osc)->arg("freq_hz")->required);
  EXPECT_EQ((*osc)->struct_arg_of_kind(StructArgKind::source), (*osc)->struct_arg("source"));
  EXPECT_EQ((*osc)->struct_arg_of_kind(StructArgKind::sync_mode), nullptr);

  const auto lfo = Op::from_name("lfo");
  ASSERT_TRUE(lfo.has_value());
  for (StructArgKind kind : {StructArgKind::content, StructArgKind::sync_mode, StructArgKind::direction}) {
    const StructArgSpec* s = (*lfo)->struct_arg_of_kind(kind);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, kind);
    EXPECT_FALSE(s->required);
  }
  EXPECT_EQ((*lfo)->struct_arg_of_kind(StructArgKind::sample), nullptr);
}

TEST(OpCatalogRow, OnlyCurveShapeIsACurveShaper) {
  for (const OpSpec& row : op_catalog()) EXPECT_EQ(row.is_curve_shaper(), row.name == "curve_shape") << row.name;
}

TEST(OpCatalogRow, BindableUnlessSetting) {
  const auto osc = Op::from_name("oscillator");
  ASSERT_TRUE(osc.has_value());
  EXPECT_TRUE((*osc)->arg("freq_hz")->bindable());
  EXPECT_TRUE((*osc)->arg("detune")->bindable());
  EXPECT_FALSE((*osc)->arg("octave")->bindable());
}

TEST(OpCatalogText, OpFormsAndEnumNames) {
  const auto op = Op::from_name("lowpass_hz");
  ASSERT_TRUE(op.has_value());
  EXPECT_EQ(op->name(), "lowpass_hz");
  EXPECT_EQ(op->debug(), "Op(\"lowpass_hz\")");
  EXPECT_EQ(*op, *Op::from_name("lowpass_hz"));
  EXPECT_FALSE(*op == *Op::from_name("highpass_hz"));

  EXPECT_EQ(enum_name(OpCategory::oscillator), "oscillator");
  EXPECT_EQ(enum_name(OpCategory::utility), "utility");
  EXPECT_EQ(enum_name(OpKind::constant), "constant");
  EXPECT_EQ(enum_name(SignalDomain::passthrough), "passthrough");
  EXPECT_EQ(enum_name(SignalDomain::pitch), "pitch");
  EXPECT_EQ(enum_name(StructArgKind::enum_), "enum");
  EXPECT_EQ(enum_name(StructArgKind::bool_), "bool");
  EXPECT_EQ(enum_name(StructArgKind::sync_mode), "sync_mode");
  EXPECT_EQ(static_cast<int>(StructArgKind::content), 11);
}

TEST(OpCatalogText, IdleValueTexts) {
  EXPECT_EQ(IdleValue::make_zero().text(), "0");
  EXPECT_EQ(IdleValue::make_one().text(), "1");
  EXPECT_EQ(IdleValue::make_note_pitch().text(), "note_pitch");
  // A constant of 0.0 prints the same text as zero, so text() can't separate the two; the
  // comparison further down does.
  EXPECT_EQ(IdleValue::make_constant(0.0).text(), "0");
  EXPECT_EQ(IdleValue::make_constant(0.9).text(), "0.9");
  EXPECT_EQ(IdleValue::make_constant(-2.5).text(), "-2.5");
  // The constant 0 is not the idle value zero: the amp-gate rule tells them apart.
  EXPECT_NE(IdleValue::make_constant(0.0), IdleValue::make_zero());
  EXPECT_EQ(Op::from_name("dc")->spec().idle, IdleValue::make_constant(0.0));
  EXPECT_EQ(Op::from_name("adsr")->spec().idle, IdleValue::make_zero());
}

}  // namespace
}  // namespace kivel::dsp_ir
