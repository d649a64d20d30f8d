/*
 * Pins the signal facts reported for the ops of the dsp_ir catalogue. One test compares the JSON
 * text written for each op with a table keyed by that text, then holds the table's size against
 * the catalogue's. The other overwrites the idle value of a local spec to see how constants print,
 * and checks the form built as a JSON value.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "kivel/frontier_builder/op_signal.hpp"
#include "kivel/json/write.hpp"

namespace kivel::frontier_builder {
namespace {

// An unknown name is reported here and gives an empty string, which matches no key of the table,
// so the caller's comparison fails as well and the missing op is never read.
std::string text_of(std::string_view op) {
  auto o = dsp_ir::Op::from_name(op);
  EXPECT_TRUE(o.has_value()) << op;
  if (!o) return {};
  std::string out;
  json::TextWriter w(out);
  write_op_signal(describe_op_signal(o->spec()), w);
  return out;
}

TEST(OpSignal, EveryLeafOpByItsCatalogueFacts) {
  const std::map<std::string, std::vector<std::string_view>> by_signal = {
      {R"({"emits":"audio"})",
       {"noise", "oscillator", "sample", "granular", "pink_noise", "brown_noise", "ext_in", "fm_op"}},
      {R"({"emits":"audio","audio_inlet":"audio_only"})",
       {"convolve", "lowpass_hz", "bandpass_hz", "notch_hz", "peak_hz", "bell_hz", "lowshelf_hz", "highshelf_hz",
        "morph_hz", "delay", "clip", "saturate", "exciter", "bitcrush", "wavefolder", "normalize", "drywet",
        "spectral", "autotune", "compressor", "upward_compressor", "moog_hz", "allpass_hz", "limiter", "glue",
        "chorus", "ensemble", "reverb", "reverb_stereo", "pan", "widener", "ping_pong", "mid_side", "flanger",
        "phaser"}},
      {R"({"emits":"audio","audio_inlet":"audio_only","dc":"blocks"})", {"highpass_hz", "dcblock_hz"}},
      {R"({"emits":"audio","audio_inlet":"audio_only","dc":"accumulates"})", {"pluck"}},
      {R"({"emits":"control","idle":"0"})", {"adsr", "dc", "curve"}},
      {R"({"emits":"control","idle":"1"})", {"phasor", "lfo"}},
      {R"({"emits":"pitch","idle":"note_pitch"})", {"note_hz"}},
      {R"({"emits":"control","audio_inlet":"audio_only"})", {"env", "follow"}},
      {R"({"emits":"control","audio_inlet":"any"})", {"gain_computer", "lin_to_db", "db_to_lin"}},
      {R"({"emits":"passthrough","audio_inlet":"any"})", {"gain_db", "vca", "scale", "curve_shape", "pass"}},
  };
  std::size_t ops = 0;
  for (const auto& [signal, names] : by_signal) {
    for (std::string_view op : names) {
      EXPECT_EQ(text_of(op), signal) << op;
      ++ops;
    }
  }
  // An op added to the catalogue without a row above fails here; the loop alone would not notice
  // it.
  EXPECT_EQ(ops, dsp_ir::op_catalog().size());
}

TEST(OpSignal, ConstantIdleIsAPlainDecimalAndTheValueFormMatches) {
  dsp_ir::OpSpec op = dsp_ir::Op::from_name("dc")->spec();
  op.idle = dsp_ir::IdleValue::make_constant(0.5);
  EXPECT_EQ(describe_op_signal(op).idle, "0.5");
  // General float formatting would give 1e-07, so a small constant shows whether exponents are
  // kept out.
  op.idle = dsp_ir::IdleValue::make_constant(1e-7);
  EXPECT_EQ(describe_op_signal(op).idle, "0.0000001");
  op.idle = dsp_ir::IdleValue::make_constant(3.0);
  EXPECT_EQ(describe_op_signal(op).idle, "3");
  // The written text of this op, in the table above, starts with `emits`; the value form puts
  // `audio_inlet` first, so the two texts differ in key order though they hold the same facts.
  const OpSignalInfo gain = describe_op_signal(dsp_ir::Op::from_name("gain_db")->spec());
  EXPECT_EQ(json::to_text(op_signal_value(gain)), R"({"audio_inlet":"any","emits":"passthrough"})");
}

}  // namespace
}  // namespace kivel::frontier_builder
