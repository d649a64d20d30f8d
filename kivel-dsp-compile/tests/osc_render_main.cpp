// Renders oscillator leaves as raw 32-bit float mono files, one per case, for the pitch check
// that measures them with outside tools. Usage: kivel_osc_render <folder>; prints one line per
// case: "<file> <expected Hz>".
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"

namespace {

using namespace kivel;
namespace an = kivel::audio_node;
using dsp_ir::BuiltinCycle;
using dsp_ir::NamedArg;
using dsp_ir::OscSource;

// One row of the render table. The field order matters because the rows are filled by position.
struct Case {
  const char* name;
  BuiltinCycle shape;
  std::vector<NamedArg> args;
  // Pitch the outside measurement should find, worked out by hand from the arguments rather than
  // read from the unit.
  double expected_hz;
  // Left out by the unmodulated rows. The wobble swings evenly about zero and completes six cycles
  // in the two seconds, so the mean pitch stays at freq_hz.
  bool phase_modulated = false;
};

constexpr double kRate = 44100.0;

// Takes args by value, so moving them into the leaf leaves the table row intact. Arguments that
// make_leaf refuses come back as the error.
std::expected<dsp_ir::DspExpr, dsp_ir::ExprError> oscillator(BuiltinCycle shape, std::vector<NamedArg> args) {
  OscSource source;
  source.value = OscSource::Analog{shape};
  return dsp_ir::make_leaf(dsp_ir::ExprKind::Oscillator, std::move(args),
                           {{"source", dsp_ir::StructField(std::move(source))}});
}
// Two seconds at kRate.
constexpr std::size_t kFrames = 88200;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivel_osc_render <folder>\n");
    return 2;
  }
  const std::string folder = argv[1];
  // Octave 0.5 counts as a whole octave, so 110 Hz is expected at 220. A constant detune of 150
  // cents gives about 479.82 Hz, while the same 150 through a slot is held at 100 cents, about
  // 466.16 Hz.
  const std::vector<Case> cases = {
      {"octave_up", BuiltinCycle::Sine, {{"freq_hz", 220.0}, {"octave", 1.0}}, 440.0},
      {"octave_half_rounds_up", BuiltinCycle::Saw, {{"freq_hz", 110.0}, {"octave", 0.5}}, 220.0},
      {"detune_constant_150", BuiltinCycle::Sine, {{"freq_hz", 440.0}, {"detune", 150.0}}, 440.0 * std::exp2(150.0 / 1200.0)},
      {"detune_live_held_at_100", BuiltinCycle::Sine, {{"freq_hz", 440.0}, {"detune", dsp_ir::LeafArg(dsp_ir::Bind{"macro_01"})}}, 440.0 * std::exp2(100.0 / 1200.0)},
      {"unison_centre", BuiltinCycle::Saw, {{"freq_hz", 330.0}, {"unison", 5.0}, {"unison_detune", 8.0}, {"unison_width", 0.0}}, 330.0},
      {"phase_modulated", BuiltinCycle::Sine, {{"freq_hz", 440.0}, {"phase_mod", dsp_ir::LeafArg(dsp_ir::Bind{"macro_02"})}}, 440.0, true},
  };
  for (const Case& c : cases) {
    dsp_compile::BindingEnv env;
    env.insert_slot("macro_01", an::SharedValue(150.0f));
    // Kept as a named handle so the render loop can move the value after the leaf is bound.
    an::SharedValue pm(0.0f);
    env.insert_slot("macro_02", pm);
    dsp_compile::BindingContext ctx;
    auto expr = oscillator(c.shape, c.args);
    if (!expr) {
      std::fprintf(stderr, "%s: %s\n", c.name, expr.error().message().c_str());
      return 1;
    }
    auto unit = dsp_compile::build_leaf(*expr, env, ctx, {});
    // Catches both an error and an empty unit pointer; error() may be read only in the first case.
    if (!unit || !*unit) {
      std::fprintf(stderr, "%s: %s\n", c.name, unit ? "no unit" : unit.error().message().c_str());
      return 1;
    }
    an::AudioUnit& u = **unit;
    u.set_sample_rate(kRate);
    u.allocate();
    u.reset();
    // At least one channel, since channel 0 is read below whatever the unit reports.
    an::AudioBuffer in(1), out(std::max<std::size_t>(u.outputs(), 1));
    std::vector<float> samples;
    samples.reserve(kFrames);
    for (std::size_t start = 0; start < kFrames; start += an::kMaxBlock) {
      // The phase modulation: two radians of a 3 Hz wobble, written per block as the host would.
      if (c.phase_modulated) pm.set(static_cast<float>(2.0 * std::sin(2.0 * M_PI * 3.0 * double(start) / kRate)));
      // Blocks are always full, so the file can run past kFrames by up to one block less a sample.
      u.process(an::kMaxBlock, in.ref(), out.mut());
      for (std::size_t s = 0; s < an::kMaxBlock; ++s) samples.push_back(0.5f * out.channel(0)[s]);
    }
    const std::string path = folder + "/" + c.name + ".f32";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A short write counts as a failure too. The folder must already exist, as fopen doesn't
    // create it.
    if (!f || std::fwrite(samples.data(), sizeof(float), samples.size(), f) != samples.size()) {
      std::fprintf(stderr, "%s: cannot write %s\n", c.name, path.c_str());
      if (f) std::fclose(f);
      return 1;
    }
    std::fclose(f);
    std::printf("%s %.4f\n", path.c_str(), c.expected_hz);
  }
  return 0;
}
