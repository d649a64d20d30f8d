// Renders pitch-corrected sines as raw 32-bit float mono files for the pitch check that measures
// them with outside tools. Usage: kivel_autotune_render <folder>; prints one line per case:
// "<file> <expected Hz>".
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"

namespace {

using namespace kivel;
namespace an = kivel::audio_node;
using dsp_ir::PitchKey;
using dsp_ir::PitchScale;

// One render: the input tone, the leaf's settings and the pitch the output should have.
// expected_hz is only printed; nothing in this program measures it.
struct Case {
  const char* name;
  double input_hz;
  PitchKey key;
  PitchScale scale;
  double strength;
  double expected_hz;
};

constexpr double kRate = 44100.0;
constexpr std::size_t kFrames = 88200;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivel_autotune_render <folder>\n");
    // Wrong usage exits with 2 and a failed case with 1, so a caller can tell them apart.
    return 2;
  }
  const std::string folder = argv[1];
  // C major has no note between A4 (440 Hz) and B4 (493.883 Hz). 450 Hz is 39 cents above A4 and
  // goes down; 470 Hz is 114 cents above A4 but only 86 below B4, so it goes up.
  const std::vector<Case> cases = {
      {"autotune_450_c_major", 450.0, PitchKey::C, PitchScale::Major, 1.0, 440.0},
      {"autotune_470_c_major", 470.0, PitchKey::C, PitchScale::Major, 1.0, 493.883},
      {"autotune_strength_0", 450.0, PitchKey::C, PitchScale::Major, 0.0, 450.0},
  };
  for (const Case& c : cases) {
    auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Autotune, {{"strength", c.strength}, {"retune_s", 0.0}},
                                  {{"key", dsp_ir::StructField(c.key)}, {"scale", dsp_ir::StructField(c.scale)}});
    if (!expr) {
      std::fprintf(stderr, "%s: %s\n", c.name, expr.error().message().c_str());
      return 1;
    }
    dsp_compile::BindingEnv env;
    dsp_compile::BindingContext ctx;
    auto unit = dsp_compile::build_leaf(*expr, env, ctx, {});
    // A null unit without an error also counts as failure; error() is read only when the result
    // holds one.
    if (!unit || !*unit) {
      std::fprintf(stderr, "%s: %s\n", c.name, unit ? "no unit" : unit.error().message().c_str());
      return 1;
    }
    an::AudioUnit& u = **unit;
    u.set_sample_rate(kRate);
    u.allocate();
    u.reset();
    an::AudioBuffer in(1), out(1);
    std::vector<float> samples;
    samples.reserve(kFrames);
    // Only full blocks are rendered, so the last may run past kFrames: blocks of 64 would give
    // 1379 * 64 = 88256 samples.
    for (std::size_t start = 0; start < kFrames; start += an::kMaxBlock) {
      for (std::size_t s = 0; s < an::kMaxBlock; ++s)
        in.channel(0)[s] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * c.input_hz * double(start + s) / kRate));
      u.process(an::kMaxBlock, in.ref(), out.mut());
      samples.insert(samples.end(), out.channel(0), out.channel(0) + an::kMaxBlock);
    }
    // The first quarter second holds the window's latency and the first analysis.
    const std::size_t skip = static_cast<std::size_t>(kRate / 4);
    const std::string file = folder + "/" + c.name + ".f32";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (!f) {
      std::fprintf(stderr, "%s: cannot write %s\n", c.name, file.c_str());
      return 1;
    }
    const std::size_t n = samples.size() - skip;
    const bool ok = std::fwrite(samples.data() + skip, sizeof(float), n, f) == n;
    // fclose comes first so that the file is closed even after a short write, and buffered data
    // that cannot be flushed counts as a failure.
    if (std::fclose(f) != 0 || !ok) {
      std::fprintf(stderr, "%s: cannot write %s\n", c.name, file.c_str());
      return 1;
    }
    // Printed only once the file is written and closed, so each listed file is complete.
    std::printf("%s %.3f\n", file.c_str(), c.expected_hz);
  }
  return 0;
}
