// Every leaf form of this build processes blocks and single samples without touching the heap.
#include <gtest/gtest.h>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"
#include "kivel/dsp_compile/sample_kernels.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using test::leaf;

// Setup that may use the heap, the rate change, allocate() and the two buffers, is finished before
// counting starts. What is counted is the audio-thread part: process, tick and reset. `what` names
// the leaf in the failure message.
void expect_no_allocation(audio_node::AudioUnit& unit, const std::string& what) {
  unit.set_sample_rate(48000.0);
  unit.allocate();
  // A source reports no inputs, so the buffer keeps at least one channel for in.ref() to refer to.
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  audio_node::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t c = 0; c < unit.inputs(); ++c) {
    // A rising ramp from -0.3, crossing zero near frame 30, so shapers and filters get signal of
    // both signs and not a constant.
    for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) in.channel(c)[s] = 0.01f * float(s) - 0.3f;
  }
  // Fixed stack arrays, so the tick calls themselves add nothing to the count. The spans below are
  // cut to 8 channels to stay inside them.
  std::array<float, 8> frame_in{}, frame_out{};
  // Whatever the lambda does is counted, so buffers and strings have to be made outside it.
  const int n = test_support::allocations_during([&] {
    // Even blocks are full and odd ones hold 17 frames, so the unit meets a partial block between
    // full ones, with its state carried across.
    for (int block = 0; block < 8; ++block) unit.process(block % 2 ? 17 : audio_node::kMaxBlock, in.ref(), out.mut());
    for (int s = 0; s < 8; ++s) {
      // Single samples follow the blocks without a reset, so a unit that set up its per-sample
      // path lazily on first use would be caught here.
      unit.tick(std::span<const float>(frame_in.data(), std::min<std::size_t>(unit.inputs(), 8)),
                std::span<float>(frame_out.data(), std::min<std::size_t>(unit.outputs(), 8)));
    }
    // reset() is inside the count as well, and the block after it shows that no buffer was dropped
    // by the reset only to be made again on the next process.
    unit.reset();
    unit.process(audio_node::kMaxBlock, in.ref(), out.mut());
  });
  EXPECT_EQ(n, 0) << what;
}

// Guards the other tests in this file: a counter that stayed at zero would let them pass without
// proving anything.
TEST(Realtime, CounterSeesAllocations) {
  const int n = test_support::allocations_during([] {
    auto v = std::make_unique<std::vector<float>>(16);
    EXPECT_EQ(v->size(), 16u);
  });
  // One allocation for the vector object from make_unique and one for its 16 floats. Freeing them
  // at the end of the lambda does not add to the count.
  EXPECT_EQ(n, 2);
}

TEST(Realtime, LeavesAllocateNothingWhileProcessing) {
  BindingEnv env;
  // Arguments bound by name below read these cells. 0.5 serves for gains, rates, drives and bits
  // alike, while c__t0 holds a value that makes sense as a cutoff in Hz.
  env.insert_slot("s__t0", SharedValue(0.5f));
  env.insert_slot("c__t0", SharedValue(800.0f));
  // The order is note frequency, gate, velocity, so the voice here is a 220 Hz note with its gate
  // closed.
  env.set_voice_values(SharedValue(220.0f), SharedValue(0.0f), SharedValue(1.0f));
  auto bus = ExternalBus::create();
  env.replace_external_buses({bus});
  // `oversample` and `amplitude` are not leaf arguments: the loop copies them into the
  // BindingContext, which changes how the leaf is built.
  struct Case {
    ExprKind kind;
    std::vector<dsp_ir::NamedArg> args;
    std::uint32_t oversample = 1;
    bool amplitude = false;
  };
  std::vector<Case> cases;
  cases.push_back({ExprKind::Noise, {}});
  cases.push_back({ExprKind::PinkNoise, {}});
  cases.push_back({ExprKind::BrownNoise, {}});
  cases.push_back({ExprKind::Dc, {{"value", test::bound("s__t0")}}});
  cases.push_back({ExprKind::NoteHz, {}});
  cases.push_back({ExprKind::ExtIn, {}});
  cases.push_back({ExprKind::LowpassHz, {{"cutoff_hz", 1000.0}, {"q", 0.7}}});
  cases.push_back({ExprKind::BellHz, {{"cutoff_hz", test::bound("c__t0")}, {"q", 0.7}, {"gain_db", 3.0}}});
  cases.push_back({ExprKind::MorphHz, {{"cutoff_hz", test::bound("c__t0")}, {"q", 0.7}, {"morph", 0.2}}});
  cases.push_back({ExprKind::DcblockHz, {{"cutoff_hz", test::bound("c__t0")}}});
  // The same filter is built with a bound cutoff at 4x and with a plain one at 2x, since a number
  // and a slot can lead to different networks.
  cases.push_back({ExprKind::MoogHz, {{"cutoff_hz", test::bound("c__t0")}, {"q", 0.3}}, 4});
  cases.push_back({ExprKind::MoogHz, {{"cutoff_hz", 900.0}, {"q", 0.3}}, 2});
  cases.push_back({ExprKind::Clip, {}, 4});
  cases.push_back({ExprKind::Saturate, {{"drive", test::bound("s__t0")}}, 2});
  cases.push_back({ExprKind::Wavefolder, {{"drive", 2.0}}});
  // The oversample factor of 1 is spelled out because the fields are set by position and
  // `amplitude` comes after it.
  cases.push_back({ExprKind::Bitcrush, {{"bits", test::bound("s__t0")}, {"downsample", 3.0}}, 1, true});
  cases.push_back({ExprKind::Vca, {{"gain", test::bound("s__t0")}}, 1, true});
  cases.push_back({ExprKind::Scale, {{"factor", 2.0}, {"offset", test::bound("s__t0")}}});
  cases.push_back({ExprKind::Drywet, {{"wet", test::bound("s__t0")}, {"mix", test::bound("s__t0")}}});
  cases.push_back({ExprKind::Pass, {}});
  cases.push_back({ExprKind::Phasor, {{"rate_hz", 2.0}}});
  cases.push_back({ExprKind::Phasor, {{"rate_hz", test::bound("s__t0")}}});
  cases.push_back({ExprKind::Lfo, {{"rate_hz", 2.0}}});
  cases.push_back({ExprKind::Lfo, {{"rate_hz", test::bound("s__t0")}}});
  cases.push_back({ExprKind::Curve, {{"rate_hz", 3.0}}});
  cases.push_back({ExprKind::Adsr, {}});
  cases.push_back({ExprKind::Adsr, {{"sustain", test::bound("s__t0")}}});
  cases.push_back({ExprKind::Env, {{"attack_s", 0.01}, {"release_s", 0.1}}});
  cases.push_back({ExprKind::Env, {{"attack_s", test::bound("s__t0")}, {"release_s", 0.1}}});
  for (auto& c : cases) {
    BindingContext ctx;
    ctx.oversample = c.oversample;
    ctx.amplitude_switch = c.amplitude;
    auto unit = test::build(leaf(c.kind, c.args), env, ctx);
    // A failed build has to stop here, as the next lines dereference the unit.
    ASSERT_NE(unit, nullptr);
    expect_no_allocation(*unit, std::string(dsp_ir::expr_kind_tag(c.kind)));
    // The clone is taken from a unit that has already run, and expect_no_allocation prepares it
    // again, so its own buffers have to be complete after that.
    auto copy = unit->clone();
    expect_no_allocation(*copy, std::string(dsp_ir::expr_kind_tag(c.kind)) + " clone");
  }
}

TEST(Realtime, SpectralAndPitchLeavesAllocateNothingWhileProcessing) {
  BindingEnv env;
  env.insert_slot("s__t0", SharedValue(0.5f));
  using dsp_ir::StructField;
  std::vector<std::pair<ExprKind, std::vector<dsp_ir::NamedStruct>>> structs;
  for (auto kind : {dsp_ir::SpectralModeKind::PitchShift, dsp_ir::SpectralModeKind::Freeze,
                    dsp_ir::SpectralModeKind::Blur, dsp_ir::SpectralModeKind::Gate}) {
    structs.push_back({ExprKind::Spectral, {{"mode", StructField(dsp_ir::SpectralMode{kind, 3.0})}}});
  }
  structs.push_back({ExprKind::Autotune,
                     {{"key", StructField(dsp_ir::PitchKey::E)}, {"scale", StructField(dsp_ir::PitchScale::Major)}}});
  for (auto& [kind, fields] : structs) {
    std::vector<dsp_ir::NamedArg> args;
    // Autotune is given a bound number here; the spectral leaves are built from their mode alone.
    if (kind == ExprKind::Autotune) args.push_back({"strength", test::bound("s__t0")});
    // The fields are moved out of the list entry, which is why the loop binds by plain reference.
    // Each entry is used once.
    auto expr = dsp_ir::make_leaf(kind, std::move(args), std::move(fields));
    ASSERT_TRUE(expr);
    BindingContext ctx;
    auto unit = test::build(*expr, env, ctx);
    ASSERT_NE(unit, nullptr);
    expect_no_allocation(*unit, std::string(dsp_ir::expr_kind_tag(kind)));
    auto copy = unit->clone();
    expect_no_allocation(*copy, std::string(dsp_ir::expr_kind_tag(kind)) + " clone");
  }
}

TEST(Realtime, SampleLeavesAndAFullGrainCloudAllocateNothing) {
  BindingEnv env;
  env.insert_slot("s__t0", SharedValue(0.5f));
  // The gate is open here, unlike in the first test, so the sample leaf runs as a held note.
  env.set_voice_values(SharedValue(220.0f), SharedValue(1.0f), SharedValue(1.0f));
  // Needed by the last delay case: a delay locked to a note division does not build without a host
  // tempo.
  env.set_host_tempo(SharedValue(120.0f));
  auto data = dsp_ir::SampleData::make(44100.0, test::noise(6000));
  data.loop_region = dsp_ir::SampleLoop{100, 5000};
  // With the note at 220 Hz and a root of 110 Hz the sample plays an octave up: 2 * 44100 / 48000
  // = 1.8375 frames per output sample.
  data.root_hz = 110.0;
  // One payload serves as the sample of the players and as the impulse response of the convolver.
  const dsp_ir::StructField sample(data);
  struct Case {
    ExprKind kind;
    std::vector<dsp_ir::NamedArg> args;
    std::vector<dsp_ir::NamedStruct> structs;
  };
  const std::vector<Case> cases = {
      {ExprKind::Sample, {}, {{"sample", sample}}},
      {ExprKind::Granular,
       {{"grain_size_ms", 30.0}, {"density_hz", test::bound("s__t0")}, {"pitch", 1.0}},
       {{"sample", sample}}},
      {ExprKind::Convolve, {{"mix", test::bound("s__t0")}}, {{"ir", sample}}},
      {ExprKind::Delay, {{"time_s", 0.3}}, {}},
      {ExprKind::Delay, {{"time_s", test::bound("s__t0")}}, {}},
      {ExprKind::Delay,
       {{"time_s", 0.3}},
       {{"sync", dsp_ir::StructField(dsp_ir::SyncMode::locked(dsp_ir::NoteDivision::Quarter))}}},
  };
  for (const auto& c : cases) {
    auto e = dsp_ir::make_leaf(c.kind, c.args, c.structs);
    ASSERT_TRUE(e) << e.error().message();
    BindingContext ctx;
    auto unit = test::build(*e, env, ctx);
    ASSERT_NE(unit, nullptr);
    expect_no_allocation(*unit, std::string(dsp_ir::expr_kind_tag(c.kind)));
    auto copy = unit->clone();
    expect_no_allocation(*copy, std::string(dsp_ir::expr_kind_tag(c.kind)) + " clone");
  }
  // At an 8 Hz rate every sample starts 25 grains of four samples: 100 sound at once and 75 stay
  // live between samples, past a first room of 64.
  GrainCloud cloud(data.samples, 44100.0);
  cloud.set_sample_rate(8.0);
  // Copied before the first tick, so the copy has to bring enough room for the full cloud itself
  // and cannot rely on growth the original went through.
  auto copy = cloud.clone();
  for (auto* unit : {static_cast<audio_node::AudioUnit*>(&cloud), copy.get()}) {
    // Position, grain size in ms, pitch, density in Hz, jitter. At 8 Hz, 500 ms is 4 samples and
    // 200 grains a second is 25 per sample.
    const float in[5] = {0.5f, 500.0f, 1.0f, 200.0f, 1.0f};
    float out = 0.0f;
    const int n = test_support::allocations_during([&] {
      // Six ticks outlast the four-sample grains, so the cloud both fills up and starts retiring
      // grains while being counted.
      for (int i = 0; i < 6; ++i) unit->tick(in, std::span<float>(&out, 1));
    });
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(std::isfinite(out));
  }
  // After the last tick the grains of the latest three ticks still have samples to play: 3 * 25 =
  // 75.
  EXPECT_EQ(cloud.active_grains(), 75u);
}

TEST(Realtime, DriverNetworksAllocateNothingWhileProcessing) {
  auto mod = audio_node::Net::wrap(std::make_unique<audio_node::Pass>(1));
  // Splits the modulated argument in two: a source the kernel reads the value from, and a driver
  // that computes it.
  auto [source, driver] = BoundArg::modulated(std::move(*mod)).into_param_source();
  // The kernel multiplies the audio input by the modulated value. Stack puts the two side by side
  // as the inputs of Product.
  auto kernel = audio_node::series(audio_node::stack(std::make_unique<audio_node::Pass>(1), source.to_net()),
                                   std::make_unique<audio_node::Product>());
  ASSERT_TRUE(kernel);
  // The driver is joined to the kernel that reads its value, so the counted unit is the whole
  // driven network.
  auto net = attach_param_driver_mono(std::move(*kernel), std::move(driver));
  ASSERT_TRUE(net);
  expect_no_allocation(**net, "driven kernel");
}

}  // namespace
}  // namespace kivel::dsp_compile
