// Our effect networks against the same structures written in Faust and compiled by it to C++:
// an impulse and noise rendered through both must agree sample by sample.
#include <faust/dsp/dsp.h>
#include <faust/gui/UI.h>
#include <faust/gui/meta.h>

#include <cmath>
#include <vector>

#include "../../src/effects/effects.hpp"
#include "../support.hpp"
#include "phaser_faust.hpp"
#include "ping_pong_faust.hpp"
#include "reverb_faust.hpp"

namespace kivel::dsp_compile {
namespace {

constexpr int kRate = 44100;

// The impulse (with a tail long enough for several repeats) and a noise burst followed by silence.
std::vector<std::vector<float>> inputs(std::size_t frames) {
  std::vector<float> impulse(frames, 0.0f);
  impulse[0] = 1.0f;
  auto burst = test::noise(frames / 2);
  burst.resize(frames, 0.0f);
  return {impulse, burst};
}

// Renders a mono input through a Faust program of one input and `outputs` outputs.
std::vector<std::vector<float>> render_faust(::dsp& peer, const std::vector<float>& x, int outputs) {
  peer.init(kRate);
  std::vector<std::vector<float>> y(outputs, std::vector<float>(x.size()));
  std::vector<float> in = x;
  float* ins[1] = {in.data()};
  std::vector<float*> outs;
  for (auto& channel : y) outs.push_back(channel.data());
  peer.compute(static_cast<int>(x.size()), ins, outs.data());
  return y;
}

void expect_agree(const std::vector<float>& ours, const std::vector<float>& peer, float tolerance, const char* what) {
  ASSERT_EQ(ours.size(), peer.size());
  for (std::size_t i = 0; i < ours.size(); ++i) ASSERT_NEAR(ours[i], peer[i], tolerance) << what << " at " << i;
}

// Delays and gains only, in the same order: the renders are the same floats.
TEST(FaustPeer, FixedPingPongAgrees) {
  for (const auto& x : inputs(4 * 2205 + 500)) {
    auto ours = effects::build_ping_pong(0.05f, 0.6f);
    ASSERT_TRUE(ours);
    const auto y = test::render2(**ours, x, x);
    FaustPingPong peer;
    const auto z = render_faust(peer, x, 2);
    expect_agree(y.left, z[0], 1e-6f, "left");
    expect_agree(y.right, z[1], 1e-6f, "right");
  }
}

// The sweep at 0 Hz holds every stage at its centre. The two filters take the same steps but
// group their coefficients apart: they differ by float rounding only (under 1e-6 here).
TEST(FaustPeer, FrozenPhaserAgrees) {
  for (const auto& x : inputs(8192)) {
    auto ours = effects::build_phaser(ParamSource::constant(0.0f), ParamSource::constant(0.7f));
    ASSERT_TRUE(ours);
    const auto y = test::render(**ours, x, x.size());
    FaustPhaser peer;
    const auto z = render_faust(peer, x, 1);
    expect_agree(y, z[0], 1e-5f, "phaser");
  }
}

// A constant room: whole-sample combs with the state-variable lowpass in each loop. Ours runs the
// final allpass in double and sums the combs in another order, so again rounding only (under 1e-6 here).
TEST(FaustPeer, ConstantRoomReverbAgrees) {
  for (const auto& x : inputs(16384)) {
    auto ours = effects::build_reverb(BoundArg::constant(20.0f), BoundArg::constant(2.0f), BoundArg::constant(0.5f));
    ASSERT_TRUE(ours);
    const auto y = test::render(**ours, x, x.size());
    FaustReverb peer;
    const auto z = render_faust(peer, x, 1);
    expect_agree(y, z[0], 1e-5f, "reverb");
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
