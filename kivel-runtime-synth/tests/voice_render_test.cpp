#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "synth_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace testing;

std::unique_ptr<VoiceBank> compile_bank(const KivelSpec& s, EngineContext ctx = {}) {
  auto bank = VoiceBank::compile(s, ctx, runtime::build_control_bridge(s, ctx.sample_rate), EngineShared::create());
  EXPECT_TRUE(bank) << bank.error().message();
  return bank ? std::move(*bank) : nullptr;
}

TEST(VoiceRender, Note69SoundsAt440Hz) {
  auto bank = compile_bank(synth_spec(tone_voice(), poly(4)));
  bank->note_on(69, 1.0f);
  const auto out = render_mono(*bank, 16384);
  EXPECT_NEAR(dominant_hz(out, 48000.0), 440.0, 440.0 * 0.005);
  EXPECT_GT(rms(out.data(), out.size()), 0.2);
  EXPECT_EQ(bank->active_voices(), 1u);
  EXPECT_EQ(bank->now, 16384u);
}

TEST(VoiceRender, AReleasedVoiceIsFreedAfter5msOfSilence) {
  auto bank = probe_bank(2);
  bank->note_on(60, 1.0f);
  bank->note_on(64, 1.0f);
  render_mono(*bank, 64);
  EXPECT_EQ(bank->active_voices(), 2u);
  bank->note_off(60);
  // The silent count reaches 240 inside the eighth sub-block; the voice is freed at its end.
  render_mono(*bank, 224);
  EXPECT_TRUE(bank->voices[0].active);
  EXPECT_EQ(bank->voices[0].silent_samples, 224u);
  render_mono(*bank, 32);
  EXPECT_FALSE(bank->voices[0].active);
  render_mono(*bank, 32);
  EXPECT_EQ(bank->active_voices(), 1u);

  // Held on a silent note: never freed.
  auto quiet = probe_bank(1, {0.0f});
  quiet->note_on(60, 1.0f);
  render_mono(*quiet, 48000);
  EXPECT_TRUE(quiet->voices[0].active);
}

// One loud sample (0.5) at each block's sample 40, else a level under the silence floor.
class LoudAt40 final : public audio_node::UnitImpl<LoudAt40> {
 public:
  LoudAt40() : UnitImpl(0, 1) {}
  std::uint64_t id() const override { return 0x10ad40; }
  bool quiet = false;

 protected:
  void tick_frame(const float*, float* output) override { output[0] = !quiet && n_++ % 64 == 40 ? 0.5f : 5e-5f; }

 private:
  std::uint64_t n_ = 0;
};

// A released voice's silent run is what follows its last loud sample, in mono and stereo output;
// a block with none adds its length. The peak is the block's largest level.
TEST(VoiceRender, TheSilentRunCountsFromTheLastLoudSample) {
  for (bool stereo : {false, true}) {
    Voice v;
    VoiceLayer layer;
    auto unit = std::make_unique<LoudAt40>();
    LoudAt40* pattern = unit.get();
    layer.out.resize(1);
    layer.net = std::move(unit);
    v.layers.push_back(std::move(layer));
    std::vector<Voice> voices;
    voices.push_back(std::move(v));
    VoiceBank bank(std::move(voices), std::nullopt, nullptr, EngineShared::create(), VoiceBankSettings{});
    bank.note_on(60, 1.0f);
    bank.note_off(60);
    auto render = [&] { stereo ? (void)render_stereo(bank, 64) : (void)render_mono(bank, 64); };
    render();
    EXPECT_EQ(bank.voices[0].silent_samples, 23u) << stereo;
    EXPECT_EQ(bank.voices[0].peak, stereo ? 0.5f * kCentreGain : 0.5f) << stereo;
    pattern->quiet = true;
    render();
    EXPECT_EQ(bank.voices[0].silent_samples, 87u) << stereo;
    EXPECT_TRUE(bank.voices[0].active) << stereo;
    render();
    render();
    EXPECT_TRUE(bank.voices[0].active) << stereo;  // 215 after four blocks
    render();
    EXPECT_FALSE(bank.voices[0].active) << stereo;  // 279 after five, past 5 ms
  }
}

TEST(VoiceRender, AStealFadesOutOver4msWithoutASteps) {
  std::vector<Voice> voices;
  auto net = std::make_unique<Probe>(0, std::vector<float>{0.5f});
  voices.push_back(probe_voice(std::move(net)));
  auto bank = std::make_unique<VoiceBank>(std::move(voices), std::nullopt, nullptr, EngineShared::create(),
                                          VoiceBankSettings{});
  bank->note_on(60, 1.0f);
  auto y = render_mono(*bank, 512);
  bank->note_on(67, 1.0f);
  const auto more = render_mono(*bank, 512);
  y.insert(y.end(), more.begin(), more.end());
  const auto mix = undo_dc(y);
  const float level = 0.5f * kVoiceGain;
  EXPECT_NEAR(mix[511], level, 1e-4f);
  // The fade's last sample has gain 0; then the new note's gate pulse, then the new note.
  std::size_t last = 512;
  while (last < mix.size() && mix[last] > 1e-4f) ++last;
  EXPECT_EQ(last - 512 + 1, 192u);
  const float slope = level / 192.0f;
  for (std::size_t i = 513; i <= last; ++i) EXPECT_LE(std::fabs(mix[i] - mix[i - 1]), slope * 1.01f) << i;
  EXPECT_NEAR(mix[last + 1], 0.0f, 1e-4f);
  EXPECT_NEAR(mix[last + 2], level, 1e-4f);
}

TEST(VoiceRender, GlideCovers63PercentAfterItsTime) {
  VoiceBankSettings s;
  s.mono = true;
  s.glide_s = 0.1;
  auto bank = probe_bank(1, {0.5f}, s);
  bank->note_on(57, 1.0f);
  render_mono(*bank, 64);
  bank->note_on(69, 1.0f);
  render_mono(*bank, 4800);
  const float covered = (bank->voices[0].freq_hz - 220.0f) / 220.0f;
  EXPECT_NEAR(covered, 0.632f, 0.01f);

  // A glide time that is negative or not a number plays without glide.
  for (const double glide : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    s.glide_s = glide;
    auto jump = probe_bank(1, {0.5f}, s);
    jump->note_on(57, 1.0f);
    render_mono(*jump, 64);
    jump->note_on(69, 1.0f);
    render_mono(*jump, 32);
    EXPECT_EQ(jump->voices[0].freq_hz, 440.0f) << glide;
  }
}

// A second strike of a held mono key restarts the envelope: its peak comes back above sustain.
TEST(VoiceRender, ARetriggeredMonoNoteGetsAFreshAttack) {
  for (const bool legato : {false, true}) {
    auto bank = compile_bank(synth_spec(tone_voice(0.002, 0.02, 0.3, 0.05), mono_config(0.0, legato)));
    bank->note_on(69, 1.0f);
    const auto held = render_mono(*bank, 9600);
    const float sustain = peak(held, 4800);
    bank->note_on(69, 1.0f);
    const auto again = render_mono(*bank, 960);
    if (legato) {
      EXPECT_LT(peak(again), sustain * 1.1f);
    } else {
      EXPECT_GT(peak(again), sustain * 2.0f);
    }
  }
}

TEST(VoiceRender, DcBlockerRemovesAnOffset) {
  auto bank = probe_bank(1, {0.5f});
  bank->note_on(60, 1.0f);
  const auto y = render_mono(*bank, 48000);
  EXPECT_GT(y[0] + y[1], 0.3f);
  EXPECT_LT(std::fabs(y.back()), 1e-4f);
}

TEST(VoiceRender, SoftClip) {
  EXPECT_NEAR(soft_clip(3.0f), 1.9975f, 1e-4f);
  EXPECT_NEAR(soft_clip(-1.6f), -1.5987f, 1e-4f);
  EXPECT_EQ(soft_clip(1.5f), 1.5f);
  EXPECT_EQ(soft_clip(-1.5f), -1.5f);
  EXPECT_LT(soft_clip(4.0f), 2.0f);
  EXPECT_TRUE(std::isnan(soft_clip(std::numeric_limits<float>::quiet_NaN())));
}

TEST(VoiceRender, ANanVoiceIsResetWhileAnotherPlaysOn) {
  std::vector<Voice> voices;
  auto broken = std::make_unique<Probe>(0, std::vector<float>{0.5f});
  broken->nan_from = 100;
  voices.push_back(probe_voice(std::move(broken)));
  voices.push_back(probe_voice(std::make_unique<Probe>(0, std::vector<float>{0.25f})));
  auto bank = std::make_unique<VoiceBank>(std::move(voices), std::nullopt, nullptr, EngineShared::create(),
                                          VoiceBankSettings{});
  bank->note_on(60, 1.0f);
  bank->note_on(64, 1.0f);
  const auto mix = undo_dc(render_mono(*bank, 512));
  EXPECT_FALSE(bank->voices[0].active);
  EXPECT_TRUE(bank->voices[1].active);
  for (const float x : mix) ASSERT_TRUE(std::isfinite(x));
  EXPECT_NEAR(mix[50], 0.75f * kVoiceGain, 1e-4f);
  EXPECT_NEAR(mix[500], 0.25f * kVoiceGain, 1e-4f);
}

TEST(VoiceRender, ChannelLayoutsAndMasterInserts) {
  const auto stereo_bank = [](std::vector<float> levels, std::optional<MasterInsert> master) {
    return probe_bank(1, std::move(levels), {}, std::move(master));
  };
  const float g = kVoiceGain;
  {  // A stereo voice into mono output is the mean of its sides.
    auto bank = stereo_bank({0.4f, 0.2f}, std::nullopt);
    bank->note_on(60, 1.0f);
    EXPECT_NEAR(undo_dc(render_mono(*bank, 64))[40], 0.3f * g, 1e-5f);
  }
  {  // A mono voice into stereo output sits in the centre.
    auto bank = stereo_bank({0.4f}, std::nullopt);
    bank->note_on(60, 1.0f);
    const Stereo s = render_stereo(*bank, 64);
    EXPECT_NEAR(undo_dc(s.left)[40], 0.4f * kCentreGain * g, 1e-5f);
    EXPECT_NEAR(undo_dc(s.right)[40], 0.4f * kCentreGain * g, 1e-5f);
  }
  {  // A one-input master hears the mean of the sides.
    auto bank = stereo_bank({0.4f, 0.2f}, probe_master(std::make_unique<Probe>(1, std::vector<float>{0.0f})));
    bank->note_on(60, 1.0f);
    const Stereo s = render_stereo(*bank, 64);
    EXPECT_NEAR(undo_dc(s.left)[40], 0.3f * g, 1e-5f);
    EXPECT_NEAR(undo_dc(s.right)[40], 0.3f * g, 1e-5f);
  }
  {  // A two-input, two-output master keeps the sides apart.
    auto bank = stereo_bank({0.4f, 0.2f}, probe_master(std::make_unique<Probe>(2, std::vector<float>{0.0f, 0.0f})));
    bank->note_on(60, 1.0f);
    const Stereo s = render_stereo(*bank, 64);
    EXPECT_NEAR(undo_dc(s.left)[40], 0.4f * g, 1e-5f);
    EXPECT_NEAR(undo_dc(s.right)[40], 0.2f * g, 1e-5f);
  }
  {  // A master without outputs silences the instrument.
    auto bank = stereo_bank({0.4f, 0.2f}, probe_master(std::make_unique<Probe>(2, std::vector<float>{})));
    bank->note_on(60, 1.0f);
    const Stereo s = render_stereo(*bank, 256);
    EXPECT_EQ(peak(s.left), 0.0f);
    EXPECT_EQ(peak(s.right), 0.0f);
  }
}

// A master that once puts out NaN plays again from the next sub-block.
TEST(VoiceRender, AMasterRecoversFromANonFiniteSample) {
  auto net = std::make_unique<Probe>(1, std::vector<float>{0.0f});
  net->nan_from = 10;
  net->nan_until = 11;
  auto bank = probe_bank(1, {0.5f}, {}, probe_master(std::move(net)));
  bank->note_on(60, 1.0f);
  const auto y = render_mono(*bank, 512);
  for (const float x : y) ASSERT_TRUE(std::isfinite(x));
  for (const float s : bank->dc_state) EXPECT_TRUE(std::isfinite(s));
  // The pulse sample, then the sub-block holding the NaN counts as silence.
  const auto mix = undo_dc(y);
  EXPECT_EQ(mix[5], 0.0f);
  EXPECT_NEAR(mix[200], 0.5f * kVoiceGain, 1e-4f);
}

TEST(VoiceRender, AnEmptyCallMovesNothingButPeaks) {
  auto bank = probe_bank(2);
  bank->note_on(60, 1.0f);
  render_mono(*bank, 64);
  EXPECT_GT(bank->voices[0].peak, 0.0f);
  float out = 0.0f;
  bank->process_mono(nullptr, &out, 0);
  EXPECT_EQ(bank->voices[0].peak, 0.0f);
  EXPECT_EQ(bank->now, 64u);
  EXPECT_EQ(bank->active_voices(), 1u);
}

// The ticked forms call the tick once per frame, and two banks from one spec render alike.
TEST(VoiceRender, TickedRendersRepeat) {
  const KivelSpec s = synth_spec(tone_voice(), poly(4));
  const auto run = [&] {
    auto bank = compile_bank(s);
    int ticks = 0;
    auto step = [&ticks] { ++ticks; };
    bank->note_on(60, 0.8f);
    bank->note_on(67, 0.6f);
    Stereo out{std::vector<float>(1000), std::vector<float>(1000)};
    bank->process_stereo_ticked(nullptr, nullptr, out.left.data(), out.right.data(), 1000, TickFn::of(step));
    EXPECT_EQ(ticks, 1000);
    return out.left;
  };
  const auto a = run();
  EXPECT_GT(rms(a.data(), a.size()), 0.1);
  EXPECT_EQ(a, run());
}

}  // namespace
}  // namespace kivel::runtime_synth
