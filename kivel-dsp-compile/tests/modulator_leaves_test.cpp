#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::NamedArg;
using dsp_ir::NamedStruct;

dsp_ir::DspExpr modulator(ExprKind kind, std::vector<NamedArg> args, std::vector<NamedStruct> structs = {}) {
  auto e = dsp_ir::make_leaf(kind, std::move(args), std::move(structs));
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return std::move(*e);
}

NamedStruct locked(dsp_ir::NoteDivision d) { return {"sync", dsp_ir::StructField(dsp_ir::SyncMode::locked(d))}; }
NamedStruct direction(dsp_ir::Direction d) { return {"direction", dsp_ir::StructField(d)}; }

struct Host {
  BindingEnv env;
  SharedValue position{0.0f}, playing{1.0f}, tempo{120.0f};
  SharedValue freq{220.0f}, gate{0.0f}, velocity{1.0f};
  Host() {
    env.set_host_position(position);
    env.set_host_playing(playing);
    env.set_host_tempo(tempo);
    env.set_voice_values(freq, gate, velocity);
  }
};

UnitPtr build_in(const dsp_ir::DspExpr& expr, const LeafResolver& env, BindingContext ctx = {}) {
  return test::build(expr, env, ctx);
}

TEST(PhasorLeaf, StartPhaseDirectionAndWrap) {
  Host host;
  auto phasor = build_in(modulator(ExprKind::Phasor, {{"rate_hz", 1.0}, {"phase", 90.0}}), host.env);
  auto out = test::render(*phasor, {}, 44100);
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  // It rises until 0.75 s, then starts again from 0.
  const auto wrap = std::size_t(0.75 * 44100);
  EXPECT_GT(out[wrap - 10], 0.99f);
  EXPECT_LT(out[wrap + 10], 0.01f);
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (i < wrap - 1 || i > wrap + 1) {
      ASSERT_GE(out[i], out[i - 1]) << i;
    }
  }
  auto reverse = build_in(modulator(ExprKind::Phasor, {{"rate_hz", 1.0}}, {direction(dsp_ir::Direction::Reverse)}),
                          host.env);
  auto down = test::render(*reverse, {}, 4410);
  EXPECT_FLOAT_EQ(down[0], 1.0f);
  EXPECT_LT(down[4409], down[100]);
  auto ping = build_in(modulator(ExprKind::Phasor, {{"rate_hz", 1.0}}, {direction(dsp_ir::Direction::PingPong)}),
                       host.env);
  auto tri = test::render(*ping, {}, 44100);
  EXPECT_FLOAT_EQ(tri[0], 0.0f);
  EXPECT_NEAR(tri[22050], 1.0f, 1e-3f);
  EXPECT_NEAR(tri[44099], 0.0f, 1e-3f);
}

// A live rate is read within the catalogue's 0.01 .. 20 Hz: 441 Hz runs at 20 Hz, and a negative
// rate crawls forward at 0.01 Hz.
TEST(PhasorLeaf, LiveRateReadsWithinItsRange) {
  Host host;
  SharedValue rate(441.0f);
  host.env.insert_slot("r__t0", rate);
  auto phasor = build_in(modulator(ExprKind::Phasor, {{"rate_hz", test::bound("r__t0")}}), host.env);
  auto up = test::render(*phasor, {}, 50);
  EXPECT_FLOAT_EQ(up[0], 0.0f);
  EXPECT_NEAR(up[49], 49.0f * 20.0f / 44100.0f, 1e-5f);
  rate.set(-100.0f);
  // The lane is read at each control step (5 ms at the most), and below the range it holds the
  // lowest rate: past two steps the phase crawls at 0.01 Hz.
  test::render(*phasor, {}, 256);
  auto crawl = test::render(*phasor, {}, 64);
  EXPECT_NEAR(crawl.back() - crawl.front(), 63.0f * 0.01f / 44100.0f, 1e-6f);
}

TEST(LfoLeaf, DefaultShapesAndLiveCell) {
  Host host;
  auto lfo = build_in(modulator(ExprKind::Lfo, {{"rate_hz", 2.0}}), host.env);
  auto curve = build_in(modulator(ExprKind::Curve, {{"rate_hz", 2.0}}), host.env);
  auto sine = test::render(*lfo, {}, 44100);
  auto tri = test::render(*curve, {}, 44100);
  // The control rate interpolates the phase; the sine is exact to a small fraction.
  double sine_err = 0.0, tri_err = 0.0;
  for (std::size_t i = 0; i < sine.size(); ++i) {
    const double p = std::fmod(2.0 * double(i) / 44100.0, 1.0);
    sine_err = std::max(sine_err, std::fabs(sine[i] - (0.5 + 0.5 * std::sin(2.0 * M_PI * p))));
    tri_err = std::max(tri_err, std::fabs(tri[i] - (1.0 - std::fabs(2.0 * p - 1.0))));
  }
  // Nothing runs backwards at a wrap: the worst error over every cycle stays tiny.
  EXPECT_LT(sine_err, 0.002);
  EXPECT_LT(tri_err, 0.002);
  EXPECT_FLOAT_EQ(tri[0], 0.0f);
  EXPECT_NEAR(tri[11025], 1.0f, 1e-3f);

  // The live cell shows the cycle position, not the output value.
  auto bank = std::make_shared<dsp_exec::ModValueBank>();
  bank->set_enabled(true);
  dsp_exec::ModScope scope(bank, "fx");
  BindingContext ctx;
  ctx.live_cell = scope.register_node(7);
  auto tapped = test::build(modulator(ExprKind::Lfo, {{"rate_hz", 1.0}, {"phase", 90.0}}), host.env, ctx);
  auto out = test::render(*tapped, {}, 64);
  const float shown = ctx.live_cell->cell->value();
  EXPECT_NEAR(shown, 0.25f + 63.0f / 44100.0f, 1e-3f);
  EXPECT_NEAR(out[63], 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * shown), 1e-3f);
}

// A negative rate (a plain value: a slot is read within the catalogue range) runs backwards.
TEST(LfoLeaf, ANegativeRateRunsBackwardsAndContentErrors) {
  Host host;
  auto lfo = build_in(modulator(ExprKind::Lfo, {{"rate_hz", -441.0}},
                                {{"content", dsp_ir::StructField(dsp_ir::WavetableContent{
                                                 dsp_ir::WavetableContent::Points{{{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}}}})}}),
                      host.env);
  // A rising ramp content read backwards falls.
  auto out = test::render(*lfo, {}, 20);
  EXPECT_LT(out[10], out[5]);

  // A recipe that can't be rendered fails the leaf even without a host clock.
  wavetable::Recipe recipe;
  recipe.base.value = wavetable::Base::Formula{"sin(x)"};
  recipe.spectral.push_back(wavetable::SpectralMod{});
  BindingEnv bare;
  BindingContext ctx;
  auto r = build_leaf(modulator(ExprKind::Lfo, {{"rate_hz", 1.0}},
                                {locked(dsp_ir::NoteDivision::Quarter),
                                 {"content", dsp_ir::StructField(dsp_ir::WavetableContent{
                                                 dsp_ir::WavetableContent::RecipeContent{recipe}})}}),
                      bare, ctx);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message().starts_with("at path []: lfo.recipe: ")) << r.error().message();

  // A single point falls back to the default shape.
  auto one_point = build_in(modulator(ExprKind::Curve, {{"rate_hz", 1.0}},
                                      {{"content", dsp_ir::StructField(dsp_ir::WavetableContent{
                                                       dsp_ir::WavetableContent::Points{{{0.5, 0.9, 0.0}}}})}}),
                            host.env);
  EXPECT_NEAR(test::render(*one_point, {}, 22051)[22050], 1.0f, 1e-3f);
}

TEST(LockedModulators, FollowTheHostAndParkWhenStopped) {
  Host host;
  host.position.set(7.5f);
  auto phasor = build_in(modulator(ExprKind::Phasor, {{"rate_hz", 3.0}}, {locked(dsp_ir::NoteDivision::Whole)}),
                         host.env);
  EXPECT_NEAR(test::render(*phasor, {}, 1)[0], 0.875f, 1e-6f);

  struct Case {
    ExprKind kind;
    float rest;
  };
  for (auto [kind, rest] : {Case{ExprKind::Lfo, 1.0f}, Case{ExprKind::Curve, 0.0f}, Case{ExprKind::Phasor, 1.0f}}) {
    Host h;
    h.position.set(0.3f);
    auto unit = build_in(modulator(kind, {{"rate_hz", 1.0}}, {locked(dsp_ir::NoteDivision::Quarter)}), h.env);
    test::render(*unit, {}, 64);
    h.playing.set(0.0f);
    audio_node::AudioBuffer in(1), out(1);
    for (int b = 0; b < 200; ++b) unit->process(64, in.ref(), out.mut());
    EXPECT_NEAR(out.channel(0)[63], rest, 1e-3f) << dsp_ir::expr_kind_tag(kind);
  }

  // No host position: every locked source is refused with the transport error.
  BindingEnv bare;
  for (auto kind : {ExprKind::Phasor, ExprKind::Lfo, ExprKind::Curve}) {
    BindingContext ctx;
    auto r = build_leaf(modulator(kind, {{"rate_hz", 1.0}}, {locked(dsp_ir::NoteDivision::Eighth)}), bare, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DspCompileError::Kind::SlotNotRegistered);
    EXPECT_EQ(r.error().arg, "sync");
    EXPECT_EQ(r.error().detail, "<host transport>");
    EXPECT_EQ(r.error().op, dsp_ir::expr_kind_tag(kind));
  }
  // No playing flag: locked sources run ungated.
  BindingEnv no_flag;
  SharedValue pos(1.5f);
  no_flag.set_host_position(pos);
  BindingContext ctx;
  EXPECT_TRUE(build_leaf(modulator(ExprKind::Lfo, {{"rate_hz", 1.0}}, {locked(dsp_ir::NoteDivision::Half)}), no_flag, ctx));
}

TEST(LfoLeaf, KeepsItsPeriodAfterTenMinutes) {
  Host host;
  auto lfo = build_in(modulator(ExprKind::Lfo, {{"rate_hz", 1.0}}), host.env);
  lfo->set_sample_rate(44100.0);
  audio_node::AudioBuffer in(1), out(1);
  const std::size_t blocks = 600 * 44100 / 64;
  for (std::size_t b = 0; b < blocks; ++b) lfo->process(64, in.ref(), out.mut());
  // The next seconds: rising mid-crossings (output 0.5 going up) one second apart.
  std::vector<double> crossings;
  float last = out.channel(0)[63];
  const std::size_t start = blocks * 64;
  for (std::size_t b = 0; b < 3 * 44100 / 64; ++b) {
    lfo->process(64, in.ref(), out.mut());
    for (std::size_t s = 0; s < 64; ++s) {
      const float y = out.channel(0)[s];
      if (last < 0.5f && y >= 0.5f) {
        crossings.push_back(double(start + b * 64 + s) - (y - 0.5f) / (y - last));
      }
      last = y;
    }
  }
  ASSERT_GE(crossings.size(), 2u);
  for (std::size_t i = 1; i < crossings.size(); ++i) EXPECT_NEAR(crossings[i] - crossings[i - 1], 44100.0, 2.0);
  // And in phase with the clock: a 1 Hz sine starting at 0 crosses upwards on whole seconds.
  EXPECT_NEAR(std::fmod(crossings[0], 44100.0), 0.0, 2.0);
}

TEST(AdsrLeaf, FormsAndVoiceGate) {
  // No voice: refused before the arguments are bound, whatever their values.
  BindingEnv bare;
  BindingContext ctx;
  auto r = build_leaf(test::leaf(ExprKind::Adsr), bare, ctx);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "<synth voice>");
  EXPECT_EQ(r.error().arg, "attack_s");

  Host host;
  SharedValue sustain(0.5f);
  host.env.insert_slot("s__t0", sustain);
  auto args = std::vector<NamedArg>{{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.5}, {"release_s", 0.2},
                                    {"attack_curve", 0.0}, {"decay_curve", 0.0}, {"release_curve", 0.0}};
  auto live_args = args;
  live_args[2] = {"sustain", test::bound("s__t0")};
  auto fixed = build_in(test::leaf(ExprKind::Adsr, args), host.env);
  auto live = build_in(test::leaf(ExprKind::Adsr, live_args), host.env);
  for (auto* unit : {fixed.get(), live.get()}) {
    test::render(*unit, {}, 64);  // the gate is seen low first
    host.gate.set(1.0f);
    auto held = test::render(*unit, {}, 44100 / 2);
    EXPECT_NEAR(held.back(), 0.5f, 1e-3f);
    EXPECT_NEAR(*std::max_element(held.begin(), held.end()), 1.0f, 0.02f);
    host.gate.set(0.0f);
    auto released = test::render(*unit, {}, 44100 / 2);
    EXPECT_EQ(released.back(), 0.0f);
  }
  // The bound form follows its sustain lane within two control steps (5 ms at the most).
  host.gate.set(1.0f);
  test::render(*live, {}, 10000);
  sustain.set(0.8f);
  EXPECT_FLOAT_EQ(test::render(*live, {}, 256).back(), 0.8f);
}

TEST(AdsrLeaf, OneSamplePulseRetriggersAndCopiesBothSound) {
  Host host;
  auto args = std::vector<NamedArg>{{"attack_s", 0.005}, {"decay_s", 0.05}, {"sustain", 0.3}, {"release_s", 0.1}};
  auto fixed = build_in(test::leaf(ExprKind::Adsr, args), host.env);
  auto copy = fixed->clone();
  test::render(*fixed, {}, 64);
  test::render(*copy, {}, 64);
  host.gate.set(1.0f);
  EXPECT_NEAR(test::render(*fixed, {}, 8820).back(), 0.3f, 1e-3f);
  // The copy has its own edge state: it sees the same note and sounds too.
  EXPECT_NEAR(test::render(*copy, {}, 8820).back(), 0.3f, 1e-3f);
  // The voice bank's retrigger: one sample with the gate low between two evaluations.
  std::vector<float> y(1);
  host.gate.set(0.0f);
  fixed->tick({}, y);
  host.gate.set(1.0f);
  auto again = test::render(*fixed, {}, 300);
  EXPECT_GT(*std::max_element(again.begin(), again.end()), 0.9f);
}

TEST(EnvLeaf, StepToTwoOutputsOneInBothForms) {
  Host host;
  SharedValue attack(0.001f);
  host.env.insert_slot("a__t0", attack);
  auto fixed = build_in(test::leaf(ExprKind::Env, {{"attack_s", 0.001}, {"release_s", 0.05}}), host.env);
  auto live = build_in(test::leaf(ExprKind::Env, {{"attack_s", test::bound("a__t0")}, {"release_s", 0.05}}), host.env);
  for (auto* unit : {fixed.get(), live.get()}) {
    std::vector<float> step(4410, 2.0f);
    step.insert(step.end(), 44100, 0.0f);
    auto out = test::render(*unit, step, step.size());
    EXPECT_EQ(out[4409], 1.0f);
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 1.0f);
    EXPECT_EQ(out[4410 + 100], 1.0f);  // the level inside is still above 1
    EXPECT_LT(out.back(), 1e-3f);
    unit->reset();
    auto silent = test::render(*unit, std::vector<float>(1000, 0.0f), 1000);
    EXPECT_EQ(*std::max_element(silent.begin(), silent.end()), 0.0f);
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
