// Stereo placement: pan, Haas widener and mid/side width.
#include <algorithm>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "../fn_unit.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr std::uint64_t kWidenerDelayId = 0x4B56444300000100;
constexpr std::uint64_t kMidSideId = 0x4B56444300000101;
constexpr std::uint64_t kMidSideInputsId = 0x4B56444300000102;

// The same two bounds limit widener_delay and the Tap in build_widener, so a delay time from that
// function stays within the tap's range.
constexpr float kWidenerMax = 0.03f;
constexpr float kWidenerMin = 0.0001f;
constexpr double kWidthGlide = 0.01;

// clamp(v, lo, hi) that lets a NaN through, as the formula nodes' clamps do.
inline float clamp_nan(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Width 0 puts mid on both outputs, 1 gives the input back and 2 doubles the difference: l = 1, r
// = 0, w = 2 has mid 0.5 and side 1, so the outputs are 1.5 and -0.5.
inline void mid_side(float l, float r, float w, float* out) {
  const float mid = (l + r) * 0.5f;
  const float side = (l - r) * 0.5f * w;
  out[0] = mid + side;
  out[1] = mid - side;
}

}  // namespace

// Width 0.5 gives 0.015; width 0 gives the floor of 0.0001, not a zero delay.
float widener_delay(float width) {
  const float d = clamp_nan(width, 0.0f, 1.0f) * kWidenerMax;
  return d > kWidenerMin ? d : kWidenerMin;  // a NaN width gives the floor
}

Compiled<NetPtr> build_pan(NetPtr pan_net) {
  if (!pan_net || pan_net->inputs() != 1 || pan_net->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("a pan network has one input and one output"));
  }
  // The single input feeds both sides of the branch, so PanInputs receives the signal first and
  // the pan, held to -1..1, second.
  return net_ok(an::series(an::branch(std::make_unique<an::Pass>(1),
                                      an::series(std::move(pan_net), std::make_unique<an::Clamp>(-1.0f, 1.0f))),
                           std::make_unique<an::PanInputs>()));
}

Compiled<NetPtr> build_widener_fixed(float width) {
  return net_ok(an::branch(std::make_unique<an::Pass>(1), std::make_unique<an::Delay>(widener_delay(width))));
}

Compiled<NetPtr> build_widener(NetPtr width_net) {
  if (!width_net || width_net->inputs() != 1 || width_net->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("a width network has one input and one output"));
  }
  // Follow sits after the map, so it glides the delay time itself, and a NaN width has already
  // become the floor before it can enter the follower's state.
  auto delay = an::series(
      an::series(std::move(width_net), an::map_node([](float w) { return widener_delay(w); }, kWidenerDelayId)),
      std::make_unique<an::Follow>(kWidthGlide));
  auto delayed = an::series(an::branch(std::make_unique<an::Pass>(1), std::move(delay)),
                            std::make_unique<an::Tap>(kWidenerMin, kWidenerMax));
  // Output 0 is the dry copy, output 1 the delayed one.
  return net_ok(
      an::series(std::make_unique<an::Split>(2), an::stack(std::make_unique<an::Pass>(1), std::move(delayed))));
}

UnitPtr mid_side_fixed(float width) {
  const float w = clamp_nan(width, 0.0f, 2.0f);
  return fn_unit<2, 2>([w](const float* in, float* out) { mid_side(in[0], in[1], w, out); }, kMidSideId);
}

Compiled<NetPtr> build_mid_side(const ParamSource& width) {
  // +0 on both sides gives a +0 mid and a side of +0 times a width in [0, 2]: +0 out.
  auto matrix = fn_unit<3, 2>(
      [](const float* in, float* out) { mid_side(in[0], in[1], clamp_nan(in[2], 0.0f, 2.0f), out); },
      kMidSideInputsId, 0b011u);
  // Sink swallows the second copy of the two signals, so that side of the branch yields the width
  // alone and the matrix sees left, right, width.
  return net_ok(an::series(
      an::branch(std::make_unique<an::Pass>(2), an::stack(std::make_unique<an::Sink>(2), width.to_net())),
      std::move(matrix)));
}

}  // namespace kivel::dsp_compile::effects
