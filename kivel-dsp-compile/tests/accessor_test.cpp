/*
 * Checks the per-op accessor functions, which turn a leaf expression, a binding environment and a
 * context into a struct of bound arguments or an error. Most tests build a leaf with the test
 * helpers, call an accessor and inspect the result; some also check what the call left behind in
 * the context or in a shared cell's use count. Bindable arguments come back as bound values, while
 * settings come back as plain floats and refuse slots and modulation.
 */
#include <gtest/gtest.h>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/leaf_args_gen.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using dsp_ir::ExprKind;
using test::leaf;

TEST(Accessors, OneForEveryOpWithArguments) {
  std::size_t with_args = 0;
  for (const auto& op : dsp_ir::op_catalog()) with_args += op.args.empty() ? 0 : 1;
  EXPECT_EQ(kLeafAccessorCount, with_args);
  // The literal also fails when catalog and accessors grow together, so adding an op with
  // arguments means updating it here.
  EXPECT_EQ(kLeafAccessorCount, 54u);
}

TEST(Accessors, WrongOpBindsNothing) {
  BindingEnv env;
  BindingContext ctx;
  // This unit must still be there afterwards: an op mismatch returns before anything is taken from
  // the context.
  ctx.param_units.emplace("threshold_db", std::make_unique<audio_node::Constant>(0.0f));
  auto r = compressor_args(leaf(ExprKind::Reverb), env, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "expected leaf op compressor, got reverb");
  EXPECT_EQ(ctx.param_units.size(), 1u);
}

TEST(Accessors, SettingBoundToSlotFailsAndReleasesEarlierArguments) {
  BindingEnv env;
  audio_node::SharedValue cell(1.0f);
  env.insert_slot("macro_01__t0", cell);
  BindingContext ctx;
  // The same slot serves both arguments: freq_hz can take it, unison cannot, so the failure
  // arrives with one argument already bound.
  auto expr = leaf(ExprKind::Oscillator, {{"freq_hz", test::bound("macro_01__t0")}, {"unison", test::bound("macro_01__t0")}});
  auto r = oscillator_args(expr, env, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DspCompileError::Kind::NotBindable);
  EXPECT_EQ(r.error().arg, "unison");
  EXPECT_EQ(cell.use_count(), 2);  // ours and the environment's: the bound freq_hz was released
}

TEST(Accessors, SettingsArePlainFloats) {
  BindingEnv env;
  BindingContext ctx;
  auto r = exciter_args(leaf(ExprKind::Exciter, {{"amount", 0.5}, {"freq_hz", 0.1}}), env, ctx, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->amount.constant_value(), 0.5f);
  EXPECT_EQ(r->freq_hz, 0.1f);
  // Out of range stays as it is.
  auto far = exciter_args(leaf(ExprKind::Exciter, {{"freq_hz", 1e6}}), env, ctx, {});
  ASSERT_TRUE(far);
  EXPECT_EQ(far->freq_hz, 1e6f);

  // amount has its unit and can bind, so the error must name freq_hz, the setting.
  ctx.param_units.emplace("amount", std::make_unique<audio_node::Constant>(0.2f));
  auto mod = exciter_args(leaf(ExprKind::Exciter, {{"amount", test::modulated()}, {"freq_hz", test::modulated()}}),
                          env, ctx, {});
  ASSERT_FALSE(mod);
  EXPECT_EQ(mod.error().message(),
            "at path []: leaf op exciter arg freq_hz does not support binding (only static values)");
}

TEST(Accessors, CompressorNeverReadsKey) {
  BindingEnv env;
  BindingContext ctx;
  auto plain = compressor_args(leaf(ExprKind::Compressor), env, ctx, {});
  // A modulated key with no unit in the context would fail if it were bound, so success shows that
  // the accessor skips it.
  auto keyed = compressor_args(leaf(ExprKind::Compressor, {{"key", test::modulated()}}), env, ctx, {});
  ASSERT_TRUE(plain);
  ASSERT_TRUE(keyed);
  EXPECT_EQ(plain->ratio.constant_value(), keyed->ratio.constant_value());
}

TEST(Accessors, FirstBindingErrorIsReturned) {
  BindingEnv env;
  BindingContext ctx;
  auto r = lowpass_hz_args(leaf(ExprKind::LowpassHz, {{"cutoff_hz", test::bound("nope")}}), env, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DspCompileError::Kind::SlotNotRegistered);
  EXPECT_EQ(r.error().detail, "nope");
}

}  // namespace
}  // namespace kivel::dsp_compile
