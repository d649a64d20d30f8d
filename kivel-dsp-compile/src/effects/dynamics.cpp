// Dynamics: the downward and upward compressors, the soft-knee gain computer and the one-knob
// glue compressor. Each is a network of a detector, a follower and a stateless gain kernel that
// reads (level, threshold, ratio, make-up or knee) every sample.
#include <algorithm>
#include <cmath>
#include <string_view>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/finite.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "../fn_unit.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr std::uint64_t kDetectorId = 0x4B56444300000140;
constexpr std::uint64_t kDownwardId = 0x4B56444300000141;
constexpr std::uint64_t kUpwardId = 0x4B56444300000142;
constexpr std::uint64_t kSoftKneeId = 0x4B56444300000143;
constexpr std::uint64_t kGlueThresholdId = 0x4B56444300000144;
constexpr std::uint64_t kGlueRatioId = 0x4B56444300000145;
constexpr std::uint64_t kGlueMakeupId = 0x4B56444300000146;
constexpr std::uint64_t kGlueDriveId = 0x4B56444300000147;
constexpr std::uint64_t kDriveTanhId = 0x4B56444300000148;

// Seconds, in the same order as the attack and release handed to AFollow in the compressors.
constexpr float kGlueAttack = 0.03f;
constexpr float kGlueRelease = 0.15f;

// The gain's terms are bounded where the engine reads them (a live argument within its range, a
// level within a float's), so the sum stays far from overflow.
inline float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }
// fmax floors a NaN too: a bad ratio acts as 1, a bad envelope as silence.
inline float slope_of(float ratio) { return 1.0f / std::fmax(ratio, 1.0f) - 1.0f; }
// A NaN amount acts as 0, so a bad host value gives the gentlest setting rather than NaN gain.
inline float glue_amount(float a) { return a > 1.0f ? 1.0f : (a > 0.0f ? a : 0.0f); }

// A glue curve with its node id. glue_mapping wraps each curve in the same lambda type, so the
// type alone does not tell the nodes apart; the id differs for each.
struct Mapping {
  std::uint64_t id;
  float (*map)(float a);
};
// The curves see an amount already held to 0 ... 1, so the threshold runs from -12 to -24 dB, the
// ratio from 1.5 to 3.5, the make-up from 0 to 4 dB and the drive from 1 to 1.6.
constexpr Mapping kGlueThreshold{kGlueThresholdId, [](float a) { return -12.0f * a - 12.0f; }};
constexpr Mapping kGlueRatio{kGlueRatioId, [](float a) { return 2.0f * a + 1.5f; }};
constexpr Mapping kGlueMakeup{kGlueMakeupId, [](float a) { return 4.0f * a; }};
constexpr Mapping kGlueDrive{kGlueDriveId, [](float a) { return 0.6f * a + 1.0f; }};

// Rectifies the signal so that the follower after it smooths a magnitude; smoothing the signed
// wave would let its halves cancel.
UnitPtr detector() {
  return an::map_node([](float x) { return std::fabs(x); }, kDetectorId);
}

// The input order (level, threshold, ratio, make-up) has to match the order in which control_of
// and build_glue line up their parts, because the channels carry no names.
UnitPtr downward_kernel() {
  return fn_unit<4, 1>([](const float* in, float* out) { out[0] = downward_gain(in[0], in[1], in[2], in[3]); },
                       kDownwardId);
}
UnitPtr upward_kernel() {
  return fn_unit<4, 1>([](const float* in, float* out) { out[0] = upward_gain(in[0], in[1], in[2], in[3]); },
                       kUpwardId);
}
UnitPtr soft_knee_kernel() {
  return fn_unit<4, 1>([](const float* in, float* out) { out[0] = soft_knee_gain(in[0], in[1], in[2], in[3]); },
                       kSoftKneeId);
}

// Makes a fresh network from the source at each call, so one amount can feed several curves. The
// amount is clamped inside the node, per sample, and a live value cannot push a curve out of its
// range.
Compiled<NetPtr> glue_mapping(const ParamSource& amount, Mapping m) {
  const auto map = m.map;
  return net_ok(an::series(amount.to_net(), an::map_node([map](float a) { return map(glue_amount(a)); }, m.id)));
}

// x -> x * gain, where the control network hears x (a key network without inputs hears
// nothing, since conform_mono gave it an ignored input).
Compiled<NetPtr> apply_gain(NetPtr control) {
  return net_ok(an::series(an::branch(std::make_unique<an::Pass>(1), std::move(control)),
                           std::make_unique<an::Product>()));
}

// (level, threshold, ratio, third) into a kernel; every part takes the op's input.
Compiled<NetPtr> control_of(an::Part level, NetPtr threshold, NetPtr ratio, NetPtr third, UnitPtr kernel) {
  // The nested branches hand one input to the four parts and lay their outputs side by side, in
  // argument order, as the kernel's in[0] to in[3]. Swapping two parts would still connect but
  // compute a wrong gain.
  return net_ok(an::series(
      an::branch(std::move(level), an::branch(std::move(threshold), an::branch(std::move(ratio), std::move(third)))),
      std::move(kernel)));
}

// Shared by both compressors: Args needs attack_s, release_s, threshold_db, ratio and makeup_db,
// and the kernel alone decides the direction of the gain change.
template <class Args>
Compiled<NetPtr> build_compressor_with(Compiled<Args> args, const dsp_ir::DspExpr& expr, const LeafResolver& resolver,
                                       BindingContext& ctx, LeafPath path, std::string_view op, UnitPtr kernel) {
  if (!args) return std::unexpected(std::move(args.error()));

  Compiled<NetPtr> envelope;
  const auto attack = args->attack_s.constant_value();
  const auto release = args->release_s.constant_value();
  // The fixed follower needs both times as constants. If just one is live, both go through
  // networks into VariableTimeFollower, whose inputs must come as level, attack, release.
  if (attack && release) {
    envelope = net_ok(an::series(detector(), std::make_unique<an::AFollow>(*attack, *release)));
  } else {
    envelope = net_ok(an::series(
        an::branch(detector(), an::branch(conform_mono(std::move(args->attack_s).into_net()),
                                          conform_mono(std::move(args->release_s).into_net()))),
        std::make_unique<VariableTimeFollower>()));
  }
  if (!envelope) return envelope;

  NetPtr detection = std::move(*envelope);
  const dsp_ir::LeafArg* key = expr.leaf_arg("key");
  // A key that is a plain number is ignored, and the detector hears the op's own input.
  if (key && !key->number()) {
    // A sidechain replaces the op's input at the detector.
    auto keyed = bind_key_arg(*key, resolver, ctx, op, path);
    if (!keyed) return std::unexpected(std::move(keyed.error()));
    // Only the detection path is moved to the key; apply_gain still multiplies the op's input, so
    // the key shapes the gain without being heard itself.
    auto chained = net_ok(an::series(conform_mono(std::move(*keyed)), std::move(detection)));
    if (!chained) return chained;
    detection = std::move(*chained);
  }
  auto control = control_of(std::move(detection), conform_mono(std::move(args->threshold_db).into_net()),
                            conform_mono(std::move(args->ratio).into_net()),
                            conform_mono(std::move(args->makeup_db).into_net()),
                            std::move(kernel));
  if (!control) return control;
  return apply_gain(std::move(*control));
}

}  // namespace

float downward_gain(float envelope, float threshold_db, float ratio, float makeup_db) {
  // Worked case: envelope 1 is 0 dB; with threshold -20 and ratio 4, over is 20, the slope is 1/4
  // - 1 = -0.75, and without make-up the gain is -15 dB, about 0.178.
  const float over = level_db(envelope) - threshold_db;
  const float g = (over > 0.0f ? slope_of(ratio) * over : 0.0f) + makeup_db;
  return db_to_gain(g);
}

float upward_gain(float envelope, float threshold_db, float ratio, float makeup_db) {
  const float d = threshold_db - level_db(envelope);
  // slope_of is zero or negative, so the minus sign turns it into a lift. At -40 dB with threshold
  // -20 and ratio 2 the boost is 20 * 0.5 = 10 dB. Silence at -120 dB with ratio 4 would ask for
  // 75 dB, and the cap holds it to 24.
  const float boost = d > 0.0f ? std::fmin(d * -slope_of(ratio), 24.0f) : 0.0f;
  return db_to_gain(boost + makeup_db);
}

float soft_knee_gain(float x, float threshold_db, float ratio, float knee_db) {
  const float over = level_db(x) - threshold_db;
  const float w = std::fmax(knee_db, 0.0f);
  const float s = slope_of(ratio);
  float g;
  // The test order guards the division by 2w below: with w = 0, an over of zero or less ends here
  // and a positive one goes to the last branch, so the quadratic is reached only with w above 0.
  if (-w >= 2.0f * over) {
    g = 0.0f;
  } else if (w > 2.0f * over) {
    // k runs from 0 to w across the knee, which joins both neighbours without a jump: at k = 0 the
    // result is 0, at k = w it is s * w / 2, equal to s * over there. With w = 6, ratio 4 and over
    // 0, k is 3 and g is -0.75 * 9 / 12 = -0.5625 dB.
    const float k = over + w / 2.0f;
    g = s * k * k / (2.0f * w);
  } else {
    g = s * over;
  }
  return db_to_gain(g);
}

// The absolute value matters to the gain computer, which passes raw signed samples. The floor
// keeps log10 away from zero, where it would give minus infinity.
float level_db(float x) { return 20.0f * std::log10(std::fmax(std::fabs(x), 0.000001f)); }

VariableTimeFollower::VariableTimeFollower() : UnitImpl(3, 1) {}

void VariableTimeFollower::set_sample_rate(double sample_rate) {
  // Rates under 1 Hz count as 1, so a zero rate cannot make the period infinite.
  period_ = static_cast<float>(1.0 / std::max(sample_rate, 1.0));
}

// The single place where v_ advances; the frame and block paths both call it, once per sample and
// in order, so they follow the same curve.
float VariableTimeFollower::step(float level, float attack_s, float release_s) {
  const float t = level > v_ ? attack_s : release_s;
  // c is the share of the old value that is kept. At 44100 Hz with t = 0.01 s it is exp(-1/441),
  // about 0.9977, so v_ covers roughly 0.23 % of the distance per sample. The floor on t also
  // prevents a division by zero.
  const float c = std::exp(-period_ / std::fmax(t, 0.0001f));
  // An envelope skips a step that is not finite (a NaN level), as the library followers do.
  v_ = an::keep_finite((1.0f - c) * level + c * v_, v_);
  return v_;
}

void VariableTimeFollower::tick_frame(const float* input, float* output) {
  output[0] = step(input[0], input[1], input[2]);
}

// The times are read at each sample, so a change in the middle of a block takes effect at that
// sample, and v_ carries over to the next block.
void VariableTimeFollower::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* level = input.channel(0);
  const float* attack = input.channel(1);
  const float* release = input.channel(2);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = step(level[i], attack[i], release[i]);
}

Compiled<NetPtr> build_compressor(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                                  LeafPath path) {
  // The op name is used only when binding the key; what sets the two compressors' networks apart
  // is the kernel.
  return build_compressor_with(compressor_args(expr, resolver, ctx, path), expr, resolver, ctx, path, "compressor",
                               downward_kernel());
}

Compiled<NetPtr> build_upward_compressor(const dsp_ir::DspExpr& expr, const LeafResolver& resolver,
                                         BindingContext& ctx, LeafPath path) {
  return build_compressor_with(upward_compressor_args(expr, resolver, ctx, path), expr, resolver, ctx, path,
                               "upward_compressor", upward_kernel());
}

// Ends at control_of without apply_gain, so the output is the gain itself and x is not scaled. The
// third control slot carries the knee width here, and with no follower the gain tracks the
// waveform sample by sample.
Compiled<NetPtr> build_gain_computer(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                                     LeafPath path) {
  auto args = gain_computer_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // No detector: the input itself is the level.
  return control_of(std::make_unique<an::Pass>(1),
                    conform_mono(std::move(args->threshold_db).into_net()),
                    conform_mono(std::move(args->ratio).into_net()), conform_mono(std::move(args->knee_db).into_net()),
                    soft_knee_kernel());
}

Compiled<NetPtr> build_glue(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                            LeafPath path) {
  auto args = glue_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Separates the readable source from its driver: the source is read by four mappings, while the
  // driver is attached once, at the end.
  auto [amount, driver] = std::move(args->amount).into_param_source();
  // At amount 0.5 the four networks give threshold -18 dB, ratio 2.5, make-up 2 dB and drive 1.3.
  // Amount 0 is not a bypass: it still compresses above -12 dB at ratio 1.5.
  auto threshold = glue_mapping(amount, kGlueThreshold);
  auto ratio = glue_mapping(amount, kGlueRatio);
  auto makeup = glue_mapping(amount, kGlueMakeup);
  auto drive = glue_mapping(amount, kGlueDrive);
  // Whichever mapping failed, the caller gets this one internal error in place of the mapping's
  // own.
  if (!threshold || !ratio || !makeup || !drive) {
    return std::unexpected(DspCompileError::internal("a glue mapping network has no input and one output"));
  }
  auto envelope = net_ok(an::series(detector(), std::make_unique<an::AFollow>(kGlueAttack, kGlueRelease)));
  if (!envelope) return envelope;
  // Stacked, not branched: the three mappings take no input, so the stack's only input is the
  // envelope's, and apply_gain can feed it x.
  auto control = net_ok(an::series(
      an::stack(std::move(*envelope), an::stack(std::move(*threshold), an::stack(std::move(*ratio), std::move(*makeup)))),
      downward_kernel()));
  if (!control) return control;
  auto compressed = apply_gain(std::move(*control));
  if (!compressed) return compressed;
  // The drive also has no input, so the stack takes just the compressed signal and gives (x, d).
  // Since tanh comes after the gain and make-up, it bounds the final output to -1 ... 1.
  auto saturated = net_ok(an::series(
      std::move(*compressed),
      an::series(an::stack(std::make_unique<an::Pass>(1), std::move(*drive)),
                 an::map2_node([](float x, float d) { return std::tanh(x * d); }, kDriveTanhId))));
  if (!saturated) return saturated;
  // Attached last, around the finished network, because the threshold, ratio, make-up and drive
  // all depend on the same driven amount.
  return attach_param_driver_mono(std::move(*saturated), std::move(driver));
}

}  // namespace kivel::dsp_compile::effects
