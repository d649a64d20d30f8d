// The sample, granular, convolve and delay leaves and their playback kernels, rendered and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivel/audio_node/delays.hpp"
#include "kivel/dsp_compile/sample_kernels.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

namespace an = audio_node;
using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::NamedArg;
using dsp_ir::NamedStruct;

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Frames 1, 2, 3, ... so a reading tells the position it was read at.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = float(i + 1);
  return v;
}

// No loop and no root pitch unless given: such a sample plays once, and the note does not change
// its speed.
dsp_ir::SampleData payload(std::vector<float> frames, double rate = 44100.0,
                           std::optional<dsp_ir::SampleLoop> loop = std::nullopt,
                           std::optional<double> root_hz = std::nullopt) {
  auto data = dsp_ir::SampleData::make(rate, std::move(frames));
  data.loop_region = loop;
  data.root_hz = root_hz;
  return data;
}

// A leaf carrying a payload; required numeric arguments not given are 1.
dsp_ir::DspExpr with_payload(ExprKind kind, std::vector<NamedArg> args, std::string_view field,
                             dsp_ir::SampleData data, std::vector<NamedStruct> more = {}) {
  if (auto op = dsp_ir::Op::from_name(dsp_ir::expr_kind_tag(kind))) {
    for (const auto& spec : op->spec().args) {
      // An argument needs no filler when the catalogue has a default for it or the caller has
      // named it. The rest get 1, so make_leaf does not refuse the leaf over a number the test
      // does not care about.
      bool given = spec.default_value.has_value();
      for (const auto& a : args) given = given || a.name == spec.name;
      if (!given) args.push_back({spec.name, dsp_ir::LeafArg(1.0)});
    }
  }
  more.push_back({field, dsp_ir::StructField(std::move(data))});
  auto e = dsp_ir::make_leaf(kind, std::move(args), std::move(more));
  // EXPECT is used because ASSERT cannot appear in a function that returns a value.
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return std::move(*e);
}

// The cells are kept beside the environment so that a test can move the note or the gate after the
// unit has been built.
struct Voice {
  BindingEnv env;
  SharedValue freq{440.0f}, gate{0.0f}, velocity{1.0f};
  Voice() { env.set_voice_values(freq, gate, velocity); }
};

// Renders `frames` samples in 64-sample blocks, setting the gate cell before each block.
std::vector<float> render_gated(an::AudioUnit& unit, SharedValue& gate, std::vector<std::pair<std::size_t, float>> gates,
                                std::size_t frames) {
  unit.set_sample_rate(44100.0);
  an::AudioBuffer in(1), out(1);
  std::vector<float> y;
  // Output comes in whole blocks of 64, so a frame count that is not a multiple of 64 is rounded
  // up.
  for (std::size_t start = 0; start < frames; start += 64) {
    // Gate times have to be multiples of 64: they are compared with block starts, and any other
    // time would be skipped without notice.
    for (auto [at, g] : gates)
      if (at == start) gate.set(g);
    unit.process(64, in.ref(), out.mut());
    y.insert(y.end(), out.channel(0), out.channel(0) + 64);
  }
  return y;
}

// --- sample ------------------------------------------------------------------------------------

TEST(SampleLeaf, InAnEffectPlaysOnceOrLoopsForEver) {
  auto once = test::build(with_payload(ExprKind::Sample, {}, "sample", payload(ramp(100))));
  auto y = test::render(*once, {}, 300);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(y[i], float(i + 1)) << i;
  for (std::size_t i = 100; i < 300; ++i) ASSERT_EQ(y[i], 0.0f) << i;

  // The loop end is exclusive: frames 20 to 59 repeat every 40 samples. Sample 60 is back at frame
  // 20 and reads 21.
  auto looped = test::build(with_payload(ExprKind::Sample, {}, "sample", payload(ramp(100), 44100.0, dsp_ir::SampleLoop{20, 60})));
  y = test::render(*looped, {}, 5000);
  for (std::size_t i = 60; i < 5000; ++i) ASSERT_EQ(y[i], float(20 + (i - 20) % 40 + 1)) << i;

  // An end past the last frame loops at the end; a start at or past it disables the loop.
  auto to_end = test::build(with_payload(ExprKind::Sample, {}, "sample", payload(ramp(100), 44100.0, dsp_ir::SampleLoop{50, 100})));
  // This loop is 50 frames long, so sample 150 is at frame 50 for the third time and reads 51.
  EXPECT_EQ(test::render(*to_end, {}, 151)[150], 51.0f);
  // An empty payload is accepted and plays silence.
  EXPECT_TRUE(test::build(with_payload(ExprKind::Sample, {}, "sample", payload({}))));
  EXPECT_EQ(test::render(*test::build(with_payload(ExprKind::Sample, {}, "sample", payload({}))), {}, 4)[3], 0.0f);
}

TEST(SampleLeaf, VoiceGateRestartsAndReleaseLetsTheTailPlayOut) {
  Voice v;
  BindingContext ctx;
  auto unit = test::build(with_payload(ExprKind::Sample, {}, "sample", payload(ramp(1000), 44100.0, dsp_ir::SampleLoop{100, 500})),
                          v.env, ctx);
  // Gate opens at 64, closes at 2048 (inside the loop), reopens at 4096.
  auto y = render_gated(*unit, v.gate, {{64, 1.0f}, {2048, 0.0f}, {4096, 1.0f}}, 4608);
  // The sample already plays from frame 0 before the gate has opened, so sample 63 reads frame 63.
  EXPECT_EQ(y[63], 64.0f);
  EXPECT_EQ(y[64], 1.0f);          // the rise restarts at frame 0
  EXPECT_EQ(y[64 + 500], 101.0f);  // looped back by 400
  // After the release the position runs past the loop end to the last frame, then silence.
  const std::size_t at_release = std::size_t(y[2047]);
  // 1000 - 384 = 616 frames remain after the release, so the last one sounds at sample 2663 and
  // silence starts at 2664.
  const std::size_t to_end = 1000 - at_release;
  EXPECT_EQ(y[2048 + to_end - 1], 1000.0f);
  EXPECT_EQ(y[2048 + to_end], 0.0f);
  // The player has run out by now, so the 1 on the next line can come only from the gate rising
  // again.
  EXPECT_EQ(y[4095], 0.0f);
  EXPECT_EQ(y[4096], 1.0f);
}

TEST(SampleLeaf, SpeedRootAndRate) {
  struct Case {
    const char* what;
    float speed;
    double rate;
    std::optional<double> root_hz;
    float note_hz;
    // Speed times the sample's rate over 44100, times note over root when there is a root. Speed 2
    // at 22050 Hz gives 1.
    double frames_per_sample;
  };
  const Case cases[] = {
      {"root 440, note 880", 1.0f, 44100.0, 440.0, 880.0f, 2.0},
      {"no root: the note does not matter", 1.0f, 44100.0, std::nullopt, 880.0f, 1.0},
      {"speed 2 of a 22050 Hz sample", 2.0f, 22050.0, std::nullopt, 440.0f, 1.0},
      {"speed 0 plays at 0.01", 0.0f, 44100.0, std::nullopt, 440.0f, 0.01},
      {"negative speed plays at 0.01", -3.0f, 44100.0, std::nullopt, 440.0f, 0.01},
  };
  for (const auto& c : cases) {
    Voice v;
    v.freq.set(c.note_hz);
    v.gate.set(1.0f);
    BindingContext ctx;
    auto unit = test::build(
        with_payload(ExprKind::Sample, {{"speed", double(c.speed)}}, "sample", payload(ramp(4000), c.rate, {}, c.root_hz)),
        v.env, ctx);
    auto y = test::render(*unit, {}, 1001);
    // After 1000 steps the ramp reads 1 plus the distance travelled: 2001 at two frames per
    // sample, 11 at 0.01. The 4000-frame ramp is long enough for the fastest case.
    EXPECT_NEAR(y[1000], 1.0 + 1000.0 * c.frames_per_sample, 1e-3) << c.what;
  }
  // The speed is a setting: a slot is refused.
  BindingEnv env;
  env.insert_slot("s__t0", SharedValue(1.0f));
  BindingContext ctx;
  // build_leaf is called directly because the error itself is under test.
  auto r = build_leaf(with_payload(ExprKind::Sample, {{"speed", test::bound("s__t0")}}, "sample", payload(ramp(4))), env,
                      ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DspCompileError::Kind::NotBindable);
}

TEST(SamplePlayer, LoopOvershotByAFastSpeedKeepsLooping) {
  auto frames = std::make_shared<const std::vector<float>>(ramp(100));
  SamplePlayer player(frames, 44100.0, SampleLoopRange{10.0, 20.0});
  player.set_sample_rate(44100.0);
  // These steps are longer than the ten-frame loop, so taking off one loop length is not enough:
  // 37.5 - 10 = 27.5 is still past the end at 20.
  for (float speed : {1000.0f, 37.5f, std::numeric_limits<float>::infinity()}) {
    player.reset();
    for (int i = 0; i < 500; ++i) {
      // The player's inputs are the speed and the gate.
      const float in[2] = {speed, 1.0f};
      float out = 0.0f;
      player.tick(in, std::span<float>(&out, 1));
      // The first tick reads frame 0, which lies before the loop and gives 1.
      if (i > 0) {
        ASSERT_GE(out, 11.0f) << speed << " at " << i;
        // 21 and not 20 is the upper bound: a position just short of the loop end reads between
        // frame 19 and its neighbour.
        ASSERT_LE(out, 21.0f) << speed << " at " << i;
      }
    }
  }
  // A NaN speed plays at 0.01.
  SamplePlayer slow(frames, 44100.0, std::nullopt);
  slow.set_sample_rate(44100.0);
  float out = 0.0f;
  // The first tick reads the start, so 201 ticks move 200 * 0.01 = 2 frames, and frame 2 of the
  // ramp reads 3.
  for (int i = 0; i < 201; ++i) {
    const float in[2] = {kNan, 1.0f};
    slow.tick(in, std::span<float>(&out, 1));
  }
  EXPECT_NEAR(out, 3.0f, 1e-4f);
}

// --- granular ----------------------------------------------------------------------------------

std::vector<float> render_cloud(GrainCloud& cloud, float position, float size_ms, float pitch, float density,
                                float jitter, std::size_t frames) {
  std::vector<float> y(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    // The order of the cloud's inputs is position, grain size in ms, pitch, density in Hz, jitter.
    // The controls are held for the whole render.
    const float in[5] = {position, size_ms, pitch, density, jitter};
    cloud.tick(in, std::span<float>(&y[i], 1));
  }
  return y;
}

TEST(GranularLeaf, DensityIsCappedAndZeroIsSilent) {
  auto build = [](double density) {
    return test::build(with_payload(ExprKind::Granular,
                                    {{"grain_size_ms", 20.0}, {"density_hz", density}, {"pitch", 1.0}, {"jitter", 0.5}},
                                    "sample", payload(test::sine(300.0, 44100))));
  };
  // No grain starts at zero density, so the output is exactly zero.
  EXPECT_EQ(test::rms(test::render(*build(0.0), {}, 22050)), 0.0);
  const auto capped = test::render(*build(44100.0), {}, 22050);
  EXPECT_GT(test::rms(capped), 0.1);
  // A density of 44100 has to match 200 sample for sample, which also needs the jitter to repeat
  // between two freshly built units.
  EXPECT_EQ(capped, test::render(*build(200.0), {}, 22050));
}

TEST(GrainCloud, StartsAtPositionTimesTheLastWholeGrainStart) {
  // On a ramp a grain's value reveals the frame it reads, once the window is divided out.
  auto frames = std::make_shared<const std::vector<float>>(ramp(10000));
  struct Case {
    float position, size_ms;
    double start;
  };
  // 1 ms at 44.1 kHz: a grain spans 44.1 frames and sounds for 44 samples.
  for (auto c : {Case{0.0f, 1.0f, 0.0}, Case{1.0f, 1.0f, 10000.0 - 44.1}, Case{0.5f, 0.2f, 0.5 * (10000.0 - 44.1)},
                 Case{kNan, kNan, 0.0}}) {
    // Position 1 starts at 10000 - 44.1 = 9955.9, so the grain still fits. A size of 0.2 ms counts
    // as 1 ms, hence the same 44.1 in its expected start, and NaN counts as position 0 and size 1
    // ms.
    GrainCloud cloud(frames, 44100.0);
    cloud.set_sample_rate(44100.0);
    // Density 200: the first grain starts on the sample where the count reaches 1.
    auto y = render_cloud(cloud, c.position, c.size_ms, 1.0f, 200.0f, 0.0f, 300);
    std::size_t first = 0;
    while (first < y.size() && y[first] == 0.0f) ++first;
    // At 200 grains a second one starts every 220.5 samples, so 300 samples hold exactly one whole
    // grain and nothing overlaps it.
    ASSERT_LT(first, y.size());
    const std::size_t spawn = first - 1;  // the window starts at 0
    for (std::size_t age = 1; age < 44; ++age) {
      // A raised cosine over 44 samples: zero at age 0, one at age 22 and zero again at 44.
      const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * double(age) / 44.0);
      // For position 1 the peak at age 22 is 1 + 9955.9 + 22 = 9978.9. The tolerance grows with
      // the start because float precision is relative to the size of the value.
      ASSERT_NEAR(y[spawn + age], w * (1.0 + c.start + double(age)), 2e-3 * (1.0 + c.start)) << c.position << " " << age;
    }
    EXPECT_EQ(y[spawn + 44], 0.0f);
  }
}

TEST(GrainCloud, ResetsReplayAndNanControlsCountAsTheirLowerBounds) {
  auto frames = std::make_shared<const std::vector<float>>(test::noise(20000));
  // The sample's rate differs from the output rate, so grains read between frames and the replay
  // check covers that too.
  GrainCloud cloud(frames, 48000.0);
  cloud.set_sample_rate(44100.0);
  const auto first = render_cloud(cloud, 0.3f, 40.0f, 1.5f, 150.0f, 1.0f, 8000);
  cloud.reset();
  // With full jitter, an identical replay means that reset brings back the random sequence as well
  // as the grains and the start count.
  EXPECT_EQ(render_cloud(cloud, 0.3f, 40.0f, 1.5f, 150.0f, 1.0f, 8000), first);
  cloud.reset();
  // Repeated, so that a reset following another replay is shown to return to the same state.
  EXPECT_EQ(render_cloud(cloud, 0.3f, 40.0f, 1.5f, 150.0f, 1.0f, 8000), first);
  // NaN pitch reads as 0 (every grain holds its first frame) and NaN density starts nothing.
  cloud.reset();
  for (float x : render_cloud(cloud, kNan, kNan, kNan, 200.0f, kNan, 2000)) ASSERT_TRUE(std::isfinite(x));
  cloud.reset();
  // The other controls are ordinary here, so the silence comes from the density alone.
  EXPECT_EQ(test::rms(render_cloud(cloud, 0.5f, 10.0f, 1.0f, kNan, 0.0f, 2000)), 0.0);
}

// --- convolve ----------------------------------------------------------------------------------

TEST(ConvolveLeaf, MixesWithoutLatency) {
  const auto x = test::noise(3000);
  // The environment is an optional last parameter: a plain mix needs none, and a bound one brings
  // its slot along.
  auto convolve = [&](std::vector<float> ir, dsp_ir::LeafArg mix, BindingEnv env = {}) {
    BindingContext ctx;
    auto unit = test::build(with_payload(ExprKind::Convolve, {{"mix", std::move(mix)}}, "ir", payload(std::move(ir))),
                            env, ctx);
    return test::render(*unit, x, x.size());
  };
  // A half-gain one-sample echo as the response.
  const std::vector<float> echo{0.0f, 0.5f};
  auto wet = convolve(echo, dsp_ir::LeafArg(1.0));
  EXPECT_EQ(wet[0], 0.0f);
  for (std::size_t i = 1; i < x.size(); ++i) ASSERT_NEAR(wet[i], 0.5f * x[i - 1], 1e-6f) << i;
  // With the mix at 0 the input comes back bit for bit.
  EXPECT_EQ(convolve(echo, dsp_ir::LeafArg(0.0)), x);
  // An empty response passes the input through unchanged, even though the mix of 0.7 asks for
  // mostly wet.
  EXPECT_EQ(convolve({}, dsp_ir::LeafArg(0.7)), x);
  // A unit impulse at half mix gives the input back: the wet path is not late.
  auto unit_impulse = convolve({1.0f}, dsp_ir::LeafArg(0.5));
  // 0.5 * x + 0.5 * x is x only when both paths line up; a late wet path would add a shifted copy
  // instead.
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(unit_impulse[i], x[i], 1e-6f) << i;
  // A live mix blends every sample.
  BindingEnv env;
  env.insert_slot("m__t0", SharedValue(0.25f));
  auto live = convolve(echo, test::bound("m__t0"), env);
  // The dry share is 0.75 and the echo is scaled twice, 0.25 * 0.5 = 0.125.
  for (std::size_t i = 1; i < x.size(); ++i) ASSERT_NEAR(live[i], 0.75f * x[i] + 0.125f * x[i - 1], 1e-6f) << i;
}

TEST(ConvolveLeaf, ResponseOverTheBoundIsABadValue) {
  BindingEnv env;
  BindingContext ctx;
  // One frame more than 2^20 = 1048576, the smallest length that is refused.
  auto r = build_leaf(with_payload(ExprKind::Convolve, {}, "ir", payload(std::vector<float>((1u << 20) + 1, 0.1f))),
                      env, ctx, {});
  ASSERT_FALSE(r);
  // The whole text is compared, so the path, the op with its field, and the limit are all part of
  // what is checked. The path is empty because the leaf is the root of the expression.
  EXPECT_EQ(r.error().message(), "at path []: convolve.ir: convolver: the impulse response is longer than 1048576 samples");
}

// --- delay -------------------------------------------------------------------------------------

std::size_t impulse_delay(an::AudioUnit& unit, std::size_t frames) {
  // The delay is read as the index of the largest magnitude. The earliest of equal peaks wins, and
  // an all-zero output gives 0.
  std::vector<float> impulse(frames, 0.0f);
  impulse[0] = 1.0f;
  auto y = test::render(unit, impulse, frames);
  std::size_t at = 0;
  for (std::size_t i = 0; i < frames; ++i)
    if (std::fabs(y[i]) > std::fabs(y[at])) at = i;
  return at;
}

TEST(DelayLeaf, ConstantLiveAndLockedTimes) {
  struct Case {
    const char* what;
    double time_s;
    // Chooses between a slot and a plain number for the same time, as the two are limited
    // differently: a slot stops at 2 s, where a plain 3 s is kept.
    bool slot;
    std::size_t samples;
  };
  const Case cases[] = {
      {"constant 0.5 s", 0.5, false, 22050},
      {"constant 0", 0.0, false, 0},
      {"negative constant", -1.0, false, 0},
      {"constant 3 s is not held at 2 s", 3.0, false, 132300},
      {"live 3 s acts as 2 s", 3.0, true, 88200},
      {"live 0.25 s", 0.25, true, 11025},
  };
  for (const auto& c : cases) {
    auto unit = test::build_args(ExprKind::Delay, {{"time_s", c.slot ? test::slot(float(c.time_s)) : test::Arg{float(c.time_s)}}});
    ASSERT_NE(unit, nullptr) << c.what;
    // Rendering 1000 samples past the expected delay leaves room for the peak and for a moderate
    // error to show as a wrong index.
    EXPECT_EQ(impulse_delay(*unit, c.samples + 1000), c.samples) << c.what;
  }
  // 1e7 s builds a 20 s line rather than an unbounded one.
  auto huge = test::build_args(ExprKind::Delay, {{"time_s", test::Arg{1e7f}}});
  // The line's length is read from the node itself, which avoids rendering 20 s of audio. It is
  // known in samples once the rate is set: 20 * 44100 = 882000.
  auto* line = dynamic_cast<an::Delay*>(huge.get());
  ASSERT_NE(line, nullptr);
  huge->set_sample_rate(44100.0);
  EXPECT_EQ(line->delay_samples(), 882000u);
}

TEST(DelayLeaf, LockedToTheHostTempo) {
  BindingEnv env;
  SharedValue tempo(120.0f);
  env.set_host_tempo(tempo);
  // The lock overrides `time_s`: 1.5 s would be 66150 samples, far beyond the 12000 rendered
  // below.
  auto e = dsp_ir::make_leaf(ExprKind::Delay, {{"time_s", dsp_ir::LeafArg(1.5)}},
                             {{"sync", dsp_ir::StructField(dsp_ir::SyncMode::locked(dsp_ir::NoteDivision::Eighth))}});
  ASSERT_TRUE(e);
  BindingContext ctx;
  auto unit = test::build(*e, env, ctx);
  ASSERT_NE(unit, nullptr);
  // A beat at 120 BPM lasts 0.5 s, so an eighth is 0.25 s, or 11025 samples.
  EXPECT_EQ(impulse_delay(*unit, 12000), 11025u);  // an eighth at 120 BPM, from the first sample
  BindingEnv bare;
  // The same expression is refused in an environment that has no tempo, and the error detail names
  // what was not found.
  auto r = build_leaf(*e, bare, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "<host tempo>");
}

}  // namespace
}  // namespace kivel::dsp_compile
