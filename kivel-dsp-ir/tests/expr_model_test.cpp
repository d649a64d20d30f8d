// Expression model: tags, argument access, catalogue defaults, the member
// table's agreement with the catalogue, and the tunable-argument walk.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/expr_table.hpp"
#include "kivel/dsp_ir/expr.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_ir {
namespace {

// Builds a leaf or records the failure with its message. The empty chain only lets the function
// return a value; leaf_arg on it gives null.
DspExpr leaf(ExprKind kind, std::vector<NamedArg> args = {}, std::vector<NamedStruct> structs = {}) {
  auto made = make_leaf(kind, std::move(args), std::move(structs));
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
  return made ? std::move(*made) : DspExpr(Chain{});
}

TEST(ExprModel, TagsFollowTheVariantOrder) {
  EXPECT_EQ(expr_kind_tag(ExprKind::Chain), "chain");
  EXPECT_EQ(expr_kind_tag(ExprKind::Noise), "noise");
  EXPECT_EQ(expr_kind_tag(ExprKind::NoteHz), "note_hz");
  EXPECT_EQ(expr_kind_tag(ExprKind::Pass), "pass");
  // The index is part of the contract, as expr_kind_from_index accepts it. Pass is the last one,
  // so 66 is valid and 67 gives nothing; a variant inserted in the middle shifts the ones after
  // it.
  EXPECT_EQ(static_cast<int>(ExprKind::Pass), 66);
  EXPECT_EQ(expr_kind_variant_name(ExprKind::DcblockHz), "DcblockHz");
  EXPECT_EQ(expr_kind_from_tag("lowpass_hz"), ExprKind::LowpassHz);
  // Tag lookup is case sensitive.
  EXPECT_EQ(expr_kind_from_tag("Lowpass_hz"), std::nullopt);
  EXPECT_EQ(expr_kind_from_index(5), ExprKind::Noise);
  EXPECT_EQ(expr_kind_from_index(67), std::nullopt);
  // The round trip also proves the tags distinct: if two kinds shared one, the lookup could return
  // only one of them.
  for (std::size_t i = 0; i < kExprKindCount; ++i) {
    const auto kind = static_cast<ExprKind>(i);
    EXPECT_EQ(expr_kind_from_tag(expr_kind_tag(kind)), kind);
  }
}

TEST(ExprModel, EveryLeafTagIsACatalogueOpAndEveryOpHasAVariant) {
  std::size_t leaves = 0;
  // Starts at 5, the index of Noise, because the kinds before it are structural and have no
  // catalogue row.
  for (std::size_t i = 5; i < kExprKindCount; ++i) {
    EXPECT_TRUE(Op::from_name(expr_kind_tag(static_cast<ExprKind>(i))).has_value())
        << expr_kind_tag(static_cast<ExprKind>(i));
    ++leaves;
  }
  // Since the tags are distinct, equal counts make the match between leaves and ops one to one.
  EXPECT_EQ(leaves, op_catalog().size());
  for (const OpSpec& row : op_catalog()) EXPECT_TRUE(expr_kind_from_tag(row.name).has_value()) << row.name;
}

// The member table and the catalogue must agree: every numeric argument is a
// member, a member defaults from the catalogue exactly when the catalogue
// has a default, and every struct member names a catalogue struct argument.
TEST(ExprModel, MemberTableAgreesWithTheCatalogue) {
  using expr_table::MemberDefault;
  using expr_table::MemberKind;
  for (const auto& spec : expr_table::all_variants()) {
    // Structural kinds hold other expressions, not catalogue arguments, so there is no row to
    // compare them with.
    if (is_structural(spec.kind)) continue;
    // Adds the tag to each failure in this round; without it a message would name only the member.
    SCOPED_TRACE(std::string(spec.tag));
    const auto op = Op::from_name(spec.tag);
    ASSERT_TRUE(op);
    EXPECT_TRUE(expr_table::resolved(spec.kind).ok);
    EXPECT_EQ(spec.field_less, spec.members.empty());
    std::size_t leaf_members = 0;
    for (const auto& member : spec.members) {
      if (member.kind == MemberKind::Leaf) {
        ++leaf_members;
        const ArgSpec* arg = op->spec().arg(member.name);
        ASSERT_NE(arg, nullptr) << member.name;
        // Must hold in both directions: a default in the catalogue that the table calls required
        // would be refused on reading, and the reverse would fail when the default is looked up.
        EXPECT_EQ(member.missing == MemberDefault::Catalog, arg->default_value.has_value()) << member.name;
        // Numeric members may not carry a default of their own, which keeps the catalogue as the
        // one source of those numbers.
        EXPECT_NE(member.missing, MemberDefault::Fixed);
      } else {
        const StructArgSpec* sarg = op->spec().struct_arg(member.name);
        ASSERT_NE(sarg, nullptr) << member.name;
        // Struct members are checked by the required flag, as the catalogue marks them with that
        // and not with a number.
        EXPECT_EQ(member.missing == MemberDefault::Required, sarg->required) << member.name;
      }
    }
    // The loop shows that each member has a catalogue argument. The equal counts show the rest,
    // that no catalogue argument lacks a member.
    EXPECT_EQ(leaf_members, op->spec().args.size());
    EXPECT_EQ(LeafExpr::struct_names(spec.kind).size(), op->spec().struct_args.size());
  }
}

// Every defaulted member of every op: its default routine answers.
TEST(ExprModel, EveryCatalogueDefaultResolves) {
  std::size_t defaults = 0;
  for (const auto& spec : expr_table::all_variants()) {
    for (const auto& member : spec.members) {
      if (member.missing != expr_table::MemberDefault::Catalog) continue;
      const auto value = catalog_default(spec.tag, member.name);
      // The message is built only when the check fails, so error() is not called on a result that
      // holds a value.
      ASSERT_TRUE(value.has_value()) << value.error().message();
      EXPECT_NE(value->number(), nullptr);
      ++defaults;
    }
  }
  // Keeps the test from passing on an empty table, where the loops would check nothing.
  EXPECT_GT(defaults, 40u);
  // A required argument and an unknown op give the same form of message.
  EXPECT_EQ(catalog_default("lowpass_hz", "q").error().message(), "catalog is missing default for lowpass_hz.q");
  EXPECT_EQ(catalog_default("nope", "x").error().message(), "catalog is missing default for nope.x");
}

TEST(ExprModel, MakeLeafFillsDefaultsAndRefusesMissingRequired) {
  // An argument with a catalogue default may be left out even when it is the op's main one.
  const DspExpr vca = leaf(ExprKind::Vca);
  ASSERT_NE(vca.leaf_arg("gain"), nullptr);
  EXPECT_EQ(*vca.leaf_arg("gain")->number(), 0.0);

  const DspExpr adsr = leaf(ExprKind::Adsr, {{"attack_s", 0.01}, {"decay_s", 0.2}, {"sustain", 0.5}, {"release_s", 0.3}});
  EXPECT_EQ(*adsr.leaf_arg("attack_curve")->number(), 0.0);
  EXPECT_EQ(*adsr.leaf_arg("decay_curve")->number(), 3.5);
  EXPECT_EQ(*adsr.leaf_arg("release_curve")->number(), 3.5);

  const auto lowpass = make_leaf(ExprKind::LowpassHz, {{"cutoff_hz", 800.0}});
  ASSERT_FALSE(lowpass);
  EXPECT_EQ(lowpass.error().message(), "missing field `q`");
  // All required arguments are present here, so the extra name alone causes the refusal.
  EXPECT_EQ(make_leaf(ExprKind::LowpassHz, {{"cutoff_hz", 1.0}, {"q", 1.0}, {"mix", 1.0}}).error().message(),
            "unknown field `mix`, expected `cutoff_hz` or `q`");
  // Structural kinds cannot be built as leaves.
  EXPECT_FALSE(make_leaf(ExprKind::Chain, {}).has_value());

  const DspExpr osc = leaf(ExprKind::Oscillator, {{"freq_hz", 440.0}});
  // Struct arguments are filled in too: an oscillator without a source plays an analog sine.
  const auto* source = osc.leaf()->struct_as<OscSource>("source");
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(*source, (OscSource{OscSource::Analog{BuiltinCycle::Sine}}));
  EXPECT_EQ(*osc.leaf_arg("width")->number(), 0.5);
  EXPECT_EQ(*osc.leaf_arg("unison")->number(), 1.0);
}

TEST(ExprModel, OpNameAndLeafArgAccess) {
  const DspExpr chain(Chain{});
  EXPECT_EQ(chain.op_name(), "chain");
  // Asking a structural expression for an argument gives null, not an error.
  EXPECT_EQ(chain.leaf_arg("q"), nullptr);
  const DspExpr osc = leaf(ExprKind::Oscillator, {{"freq_hz", 440.0}});
  EXPECT_EQ(osc.op_name(), "oscillator");
  EXPECT_EQ(osc.leaf_arg("source"), nullptr);  // a struct argument

  const DspExpr lowpass = leaf(ExprKind::LowpassHz, {{"cutoff_hz", 800.0}, {"q", 0.7}});
  ASSERT_NE(lowpass.leaf_arg("q"), nullptr);
  EXPECT_EQ(*lowpass.leaf_arg("q")->number(), 0.7);

  const DspExpr scale = leaf(ExprKind::Scale, {{"factor", 2.0}});
  EXPECT_EQ(scale.leaf_arg("gain"), nullptr);  // the reading alias is not a name
  EXPECT_EQ(*scale.leaf_arg("factor")->number(), 2.0);
  EXPECT_EQ(*scale.leaf_arg("offset")->number(), 0.0);
}

TEST(ExprModel, CopiesAreDeepAndCompareByValue) {
  DspExpr inner = leaf(ExprKind::Dc, {{"value", 4.0}});
  const DspExpr a = leaf(ExprKind::Saturate, {{"drive", LeafArg(inner)}});
  // The nested expression must be copied along with its parent. If both shared it, the change to b
  // below would show up in a.
  DspExpr b = a;
  EXPECT_EQ(a, b);
  *b.leaf()->arg("drive") = LeafArg(1.0);
  EXPECT_NE(a, b);
  ASSERT_NE(a.leaf_arg("drive")->expr(), nullptr);
  EXPECT_EQ(*a.leaf_arg("drive")->expr(), inner);
}

// A moved-from loop is still safe to copy, compare, walk and drop.
TEST(ExprModel, MovedFromFeedbackStaysUsable) {
  DspExpr loop = DspExpr::feedback(leaf(ExprKind::Dc, {{"value", 1.0}}));
  auto* feedback = std::get_if<Feedback>(&loop.node());
  ASSERT_NE(feedback, nullptr);
  // Moving the body out leaves the loop holding an empty box, the state that the copy, the
  // comparison and the walk below must cope with.
  Box<DspExpr> taken = std::move(feedback->body);
  const DspExpr copy = loop;
  EXPECT_EQ(copy, loop);
  EXPECT_TRUE(tunable_leaf_args(copy).empty());
  EXPECT_EQ(taken->op_name(), "dc");
}

TEST(ExprModel, TunableWalkListsNumbersWithPathsAndKinds) {
  const DspExpr lowpass = leaf(ExprKind::LowpassHz, {{"cutoff_hz", 800.0}, {"q", 0.7}});
  const DspExpr vca = leaf(ExprKind::Vca, {{"gain", Bind{"macro_01"}}});
  const DspExpr chain(Chain{{lowpass, vca}});

  const auto plain = tunable_leaf_args(chain);
  // Two entries from three arguments: the vca's gain is bound to a macro and holds no number, so
  // the walk passes over it.
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].arg, "cutoff_hz");
  // A path step is either an index or an argument name; here it is the place of the lowpass in the
  // chain.
  EXPECT_EQ(plain[0].path, (std::vector<PathStep>{std::size_t{0}}));
  EXPECT_EQ(plain[0].kind, TunableKind::FilterCutoff);
  EXPECT_EQ(plain[0].current_value, 800.0);
  EXPECT_EQ(plain[1].arg, "q");
  EXPECT_EQ(plain[1].kind, TunableKind::FilterQ);
  EXPECT_EQ(plain[0].op, "lowpass_hz");

  const auto looped = tunable_leaf_args(DspExpr::feedback(chain));
  ASSERT_EQ(looped.size(), 2u);
  // The loop puts a step of 0 for its body in front, so {0} becomes {0, 0}.
  EXPECT_EQ(looped[0].path, (std::vector<PathStep>{std::size_t{0}, std::size_t{0}}));

  const DspExpr delay = leaf(ExprKind::Delay, {{"time_s", 0.25}});
  EXPECT_EQ(tunable_leaf_args(delay).at(0).kind, TunableKind::DelayTime);
  // The kind depends on the surroundings as well as the op: the same delay time, or the same
  // gain_db, is classed differently inside a feedback loop.
  EXPECT_EQ(tunable_leaf_args(DspExpr::feedback(delay)).at(0).kind, TunableKind::FeedbackDelayTime);
  EXPECT_EQ(tunable_leaf_args(DspExpr::feedback(leaf(ExprKind::GainDb, {{"gain_db", -3.0}}))).at(0).kind,
            TunableKind::FeedbackGain);
  EXPECT_EQ(tunable_leaf_args(leaf(ExprKind::GainDb, {{"gain_db", -3.0}})).at(0).kind, TunableKind::OutputGain);

  // A nested envelope in the gain: the vca's own number first (none here),
  // then the envelope's numbers under the argument's name.
  const DspExpr env = leaf(ExprKind::Adsr, {{"attack_s", 0.01}, {"decay_s", 0.2}, {"sustain", 0.5}, {"release_s", 0.3}});
  const auto nested = tunable_leaf_args(leaf(ExprKind::Vca, {{"gain", LeafArg(env)}}));
  // Seven is the four times and levels given plus the three curve members filled from defaults,
  // which count as numbers like the others.
  ASSERT_EQ(nested.size(), 7u);
  EXPECT_EQ(nested[0].op, "adsr");
  EXPECT_EQ(nested[0].path, (std::vector<PathStep>{std::string_view("gain")}));

  const auto entry = tunable_leaf_args(leaf(ExprKind::Oscillator, {{"freq_hz", 440.0}})).at(0);
  EXPECT_EQ(entry.kind, TunableKind::OscillatorFreq);
  const auto range = arg_range("oscillator", "freq_hz");
  ASSERT_TRUE(range);
  // Limits come from the catalogue range of the op and argument, so they are compared with
  // arg_range and not with literal numbers.
  EXPECT_EQ(entry.min, range->first);
  EXPECT_EQ(entry.max, range->second);
  // Both ways of asking for bindable arguments must give the same entries as the walk, in the same
  // order.
  EXPECT_EQ(bindable_args(chain), plain);
  EXPECT_EQ(chain.bindable_args(), plain);
}

// These names are compared as exact text, so renaming an enumerator must not change them.
TEST(ExprModel, TunableKindAndControlClassTexts) {
  EXPECT_EQ(tunable_kind_name(TunableKind::FilterCutoff), "filter_cutoff");
  EXPECT_EQ(tunable_kind_name(TunableKind::FeedbackDelayTime), "feedback_delay_time");
  EXPECT_EQ(tunable_kind_name(TunableKind::Generic), "generic");
  EXPECT_EQ(control_class_name(ControlClass::Macro), "macro");
  EXPECT_EQ(control_class_name(ControlClass::Setting), "setting");
}

}  // namespace
}  // namespace kivel::dsp_ir
