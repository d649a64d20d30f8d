/*
 * Follows a leaf argument from its expression to something a unit can run. The environment maps
 * slot names and host values to shared cells, and the context holds modulator units by parameter
 * name; binding yields a constant, a live cell, a modulation network or an error. A bound argument
 * then becomes a network, or a parameter source with an optional driver that writes the modulation
 * into a cell. Attaching the driver to a kernel runs both together, and the last test fixes which
 * cells a clone shares.
 */
#include <gtest/gtest.h>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::LeafArg;

TEST(BindingEnv, SlotLookupIsExactAndReplacesDuplicates) {
  BindingEnv env;
  EXPECT_FALSE(env.resolve_slot(""));
  EXPECT_FALSE(env.resolve_slot("macro_01__t0"));
  SharedValue first(0.25f), second(0.75f);
  // The environment keeps a handle of its own, so a registered cell has a use count of 2 here
  // until its slot is replaced.
  env.insert_slot("macro_01__t0", first);
  env.insert_slot("macro_01__t0", second);
  EXPECT_EQ(first.use_count(), 1);  // released by the replacement
  ASSERT_TRUE(env.resolve_slot("macro_01__t0"));
  EXPECT_TRUE(env.resolve_slot("macro_01__t0")->same_cell(second));
  EXPECT_FALSE(env.resolve_slot("MACRO_01__t0"));
  EXPECT_FALSE(env.resolve_slot("macro_01__t0 "));
}

TEST(BindingEnv, OptionalValuesAndBuses) {
  BindingEnv env;
  EXPECT_FALSE(env.host_tempo());
  EXPECT_FALSE(env.voice_pitch());
  EXPECT_FALSE(env.voice_gate());
  EXPECT_FALSE(env.voice_velocity());
  EXPECT_EQ(env.external_bus(0), nullptr);
  SharedValue tempo(120.0f), freq(440.0f), gate(0.0f), velocity(1.0f);
  env.set_host_tempo(tempo);
  env.set_voice_values(freq, gate, velocity);
  EXPECT_TRUE(env.host_tempo()->same_cell(tempo));
  EXPECT_TRUE(env.voice_pitch()->same_cell(freq));
  EXPECT_TRUE(env.voice_gate()->same_cell(gate));
  auto bus = ExternalBus::create();
  env.replace_external_buses({bus});
  EXPECT_EQ(env.external_bus(0), bus);
  EXPECT_EQ(env.external_bus(1), nullptr);
  // The call swaps the whole list, so an empty one removes bus 0 too; an index past the end
  // answers null.
  env.replace_external_buses({});
  EXPECT_EQ(env.external_bus(0), nullptr);
  // Answers are new handles: the values outlive the environment.
  auto scoped = std::make_unique<BindingEnv>();
  scoped->set_host_tempo(SharedValue(90.0f));
  auto taken = scoped->host_tempo();
  scoped.reset();
  ASSERT_TRUE(taken);
  EXPECT_FLOAT_EQ(taken->value(), 90.0f);
}

TEST(Binding, NumberSlotAndModulation) {
  BindingEnv env;
  BindingContext ctx;
  auto number = bind_leaf_arg(LeafArg(0.1), env, ctx, "lowpass_hz", "cutoff_hz", {});
  ASSERT_TRUE(number);
  EXPECT_EQ(number->constant_value(), 0.1f);

  // The path does not affect the lookup; it is there for the error text, where each child index
  // prints as Index(n).
  const std::uint32_t path[] = {0, 2};
  auto missing = bind_leaf_arg(test::bound("macro_01__t0"), env, ctx, "lowpass_hz", "cutoff_hz", path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, DspCompileError::Kind::SlotNotRegistered);
  EXPECT_TRUE(missing.error().message().starts_with(
      "at path [Index(0), Index(2)]: leaf op lowpass_hz arg cutoff_hz is bound to slot macro_01__t0"));

  SharedValue cell(3.0f);
  env.insert_slot("macro_01__t0", cell);
  auto live = bind_leaf_arg(test::bound("macro_01__t0"), env, ctx, "lowpass_hz", "cutoff_hz", path);
  ASSERT_TRUE(live);
  ASSERT_TRUE(live->is_live());
  // The argument shares the slot's cell and does not copy its value, so later changes by the host
  // reach the unit.
  EXPECT_TRUE(live->live_value()->same_cell(cell));

  auto no_unit = bind_leaf_arg(test::modulated(), env, ctx, "lowpass_hz", "cutoff_hz", {});
  ASSERT_FALSE(no_unit);
  // With an empty path this text has no prefix, while the error for an argument that cannot be
  // bound prints "at path []".
  EXPECT_EQ(no_unit.error().message(),
            "leaf op lowpass_hz arg cutoff_hz is modulated but no modulator unit was supplied \u2014 the graph "
            "compiler must pass it via compile_leaf_with_modulators");

  // The unit is found by parameter name alone; the op name is not part of the key.
  ctx.param_units.emplace("cutoff_hz", std::make_unique<audio_node::Constant>(500.0f));
  auto mod = bind_leaf_arg(test::modulated(), env, ctx, "lowpass_hz", "cutoff_hz", {});
  ASSERT_TRUE(mod);
  EXPECT_TRUE(mod->is_modulated());
  // Each parameter unit is taken once.
  EXPECT_FALSE(bind_leaf_arg(test::modulated(), env, ctx, "lowpass_hz", "cutoff_hz", {}));
}

TEST(Binding, KeyAndSettingRefuseSlots) {
  BindingEnv env;
  // The slot is registered, so the refusals below cannot come from a failed lookup.
  env.insert_slot("w", SharedValue(1.0f));
  BindingContext ctx;
  auto key = bind_key_arg(test::bound("w"), env, ctx, "compressor", {});
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(),
            "at path []: leaf op compressor arg key does not support binding (only static values)");
  // A plain number is accepted for the same argument, so the refusal above is due to the slot.
  EXPECT_TRUE(bind_key_arg(LeafArg(0.0), env, ctx, "compressor", {}));
  auto setting = setting_number(test::bound("w"), "unison", {});
  ASSERT_FALSE(setting);
  EXPECT_EQ(setting.error().kind, DspCompileError::Kind::NotBindable);
  EXPECT_EQ(setting_number(LeafArg(3.0), "unison", {}).value(), 3.0f);
}

TEST(Binding, PathAndMessageTexts) {
  ErrorPath path{PathStep::index(1), PathStep::arg("a\"b")};
  EXPECT_EQ(format_path(path), "[Index(1), Arg(\"a\\\"b\")]");
  EXPECT_EQ(format_path({}), "[]");
  // Argument names are quoted as everywhere else in error texts.
  EXPECT_EQ(format_path({PathStep::arg(std::string("a\0b\x01", 4))}), "[Arg(\"a\\0b\\u{1}\")]");
  EXPECT_EQ(DspCompileError::wrong_leaf_op("compressor", "reverb").message(), "expected leaf op compressor, got reverb");
  const std::uint32_t p[] = {3};
  EXPECT_EQ(DspCompileError::bad_arg_value(p, "oscillator", "source", "bad").message(),
            "at path [Index(3)]: oscillator.source: bad");
}

TEST(Binding, IntoNetReadsTheCellEverySample) {
  SharedValue cell(1.0f);
  // The network needs no input: it reads the cell for each sample it produces, so the new value
  // shows in the very next one.
  NetPtr net = BoundArg::live(cell).into_net();
  ASSERT_EQ(net->inputs(), 0u);
  EXPECT_FLOAT_EQ(net->get_mono(), 1.0f);
  cell.set(2.0f);
  EXPECT_FLOAT_EQ(net->get_mono(), 2.0f);
  NetPtr constant = ParamSource::constant(0.5f).to_net();
  auto out = test::render(*constant, {}, 130);
  for (float v : out) EXPECT_EQ(v, 0.5f);
}

TEST(Binding, ParamSourceDriverStoresEverySample) {
  // Only modulation comes with a driver. A constant or a live cell has nothing to compute per
  // sample, so the second member is null.
  auto [c, none] = BoundArg::constant(1.0f).into_param_source();
  EXPECT_TRUE(c.is_constant());
  EXPECT_EQ(none, nullptr);
  auto [l, none2] = BoundArg::live(SharedValue(2.0f)).into_param_source();
  EXPECT_FALSE(l.is_constant());
  EXPECT_EQ(none2, nullptr);

  // A two-output modulation network is averaged into the cell.
  auto two = audio_node::Net::wrap(std::make_unique<audio_node::Constant>(std::vector<float>{1.0f, 3.0f}));
  ASSERT_TRUE(two);
  auto [source, driver] = BoundArg::modulated(std::move(*two)).into_param_source();
  ASSERT_NE(driver, nullptr);
  // One input and one output let the driver sit beside a mono kernel. The output is silent; the
  // driver's effect is the value it stores in the cell.
  EXPECT_EQ(driver->inputs(), 1u);
  EXPECT_EQ(driver->outputs(), 1u);
  const SharedValue cell = std::get<SharedValue>(source.value);
  auto silent = test::render(*driver, {1.0f}, 64);
  for (float v : silent) EXPECT_EQ(v, 0.0f);
  // The mean of the two outputs: (1 + 3) / 2 = 2.
  EXPECT_FLOAT_EQ(cell.value(), 2.0f);
}

TEST(Binding, AttachedDriverDeliversEverySampleToTheKernel) {
  // Modulation = the leaf input itself (a pass-through), kernel = input * modulation read
  // through the shared cell: the result must follow x^2 sample by sample, not a block's last value.
  auto mod = audio_node::Net::wrap(std::make_unique<audio_node::Pass>(1));
  ASSERT_TRUE(mod);
  auto [source, driver] = BoundArg::modulated(std::move(*mod)).into_param_source();
  // The input and the cell's reader run side by side and Product multiplies them, so the kernel
  // gives x times whatever the cell holds at that sample.
  auto kernel = audio_node::series(audio_node::stack(std::make_unique<audio_node::Pass>(1), source.to_net()),
                                   std::make_unique<audio_node::Product>());
  ASSERT_TRUE(kernel);
  auto net = attach_param_driver_mono(std::move(*kernel), std::move(driver));
  ASSERT_TRUE(net);
  std::vector<float> ramp(256);
  // Every sample differs, so a cell written once per block of 64 would be up to 63 / 256 off, far
  // more than the tolerance below allows.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 256.0f;
  auto out = test::render(**net, ramp, ramp.size());
  // The reader may run one sample before the driver writes: allow a lag of at most one sample.
  for (std::size_t i = 2; i < ramp.size(); ++i) {
    const float same = ramp[i] * ramp[i];
    const float lagged = ramp[i] * ramp[i - 1];
    EXPECT_TRUE(std::fabs(out[i] - same) < 1e-6f || std::fabs(out[i] - lagged) < 1e-6f) << i;
  }

  // Stereo form: both channels pass unchanged with a silent driver attached.
  auto mod2 = audio_node::Net::wrap(std::make_unique<audio_node::Pass>(1));
  // No kernel reads this source, so a change in either channel could only come from the driver's
  // own output.
  auto [s2, d2] = BoundArg::modulated(std::move(*mod2)).into_param_source();
  (void)s2;
  auto pass2 = audio_node::Net::wrap(std::make_unique<audio_node::Pass>(2));
  ASSERT_TRUE(pass2);
  auto stereo = attach_param_driver(std::move(*pass2), std::move(d2));
  ASSERT_TRUE(stereo);
  EXPECT_EQ((*stereo)->inputs(), 2u);
  auto frame = (*stereo)->filter_stereo(0.25f, -0.5f);
  EXPECT_FLOAT_EQ(frame[0], 0.25f);
  EXPECT_FLOAT_EQ(frame[1], -0.5f);
}

TEST(Binding, ACloneOfADrivenKernelHasItsOwnCell) {
  // Kernel = input * modulation (the input itself) through the driver's cell. The original and
  // its clone run interleaved on different inputs: each must square its own input.
  auto mod = audio_node::Net::wrap(std::make_unique<audio_node::Pass>(1));
  auto [source, driver] = BoundArg::modulated(std::move(*mod)).into_param_source();
  SharedValue host(3.0f);
  // The first product multiplies the input by the driver's cell, the second by the host's cell, so
  // the output settles at host * x * x.
  auto kernel = audio_node::series(
      audio_node::series(audio_node::stack(std::make_unique<audio_node::Pass>(1), source.to_net()),
                         std::make_unique<audio_node::Product>()),
      audio_node::series(audio_node::stack(std::make_unique<audio_node::Pass>(1),
                                           std::make_unique<audio_node::SharedReader>(host)),
                         std::make_unique<audio_node::Product>()));
  ASSERT_TRUE(kernel);
  auto net = attach_param_driver_mono(std::move(*kernel), std::move(driver));
  ASSERT_TRUE(net);
  // The clone has to give its driver and its reader the same new cell. Replacing it in only one of
  // them would leave the copy reading a cell that its own driver does not write.
  auto copy = (*net)->clone();
  float a = 0.0f, b = 0.0f;
  // Holding each input constant for 64 ticks makes a reader lag of one sample harmless, so the
  // last outputs can be compared with exact products.
  for (int i = 0; i < 64; ++i) {
    const float xa = 0.25f, xb = -0.5f;
    (*net)->tick(std::span<const float>(&xa, 1), std::span<float>(&a, 1));
    copy->tick(std::span<const float>(&xb, 1), std::span<float>(&b, 1));
  }
  // Expected is 3 * 0.25 * 0.25 = 0.1875. With one shared cell and a lagging reader, the original
  // would pick up the copy's -0.5 and give -0.375.
  EXPECT_FLOAT_EQ(a, 3.0f * 0.25f * 0.25f);
  EXPECT_FLOAT_EQ(b, 3.0f * 0.25f);
  // The host-slot cell stays shared with the copy.
  host.set(1.0f);
  const float xb = -0.5f;
  copy->tick(std::span<const float>(&xb, 1), std::span<float>(&b, 1));
  // With the host cell at 1 the copy gives (-0.5) * (-0.5) = 0.25; a host cell of its own would
  // still hold 3 and give 0.75.
  EXPECT_FLOAT_EQ(b, 0.25f);

  // A copy of a reader alone (its driver not copied) keeps reading the driver's cell.
  auto mod2 = audio_node::Net::wrap(std::make_unique<audio_node::Pass>(1));
  auto [source2, driver2] = BoundArg::modulated(std::move(*mod2)).into_param_source();
  auto reader = source2.to_net();
  auto reader_copy = reader->clone();
  const float x = 0.75f;
  float sink = 0.0f;
  // Only the driver runs here, so 0.75 can reach the copied reader through the common cell alone.
  driver2->tick(std::span<const float>(&x, 1), std::span<float>(&sink, 1));
  EXPECT_FLOAT_EQ(reader_copy->get_mono(), 0.75f);
}

}  // namespace
}  // namespace kivel::dsp_compile
