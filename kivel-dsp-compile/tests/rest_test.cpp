// Idle skipping of bound arguments: for every op of the catalogue, the leaf with its bindable
// arguments bound to host slots rests in silence where the leaf with the same plain numbers
// does, never excited and after a burst has died away, and a silence the plain leaf holds
// whatever happens the bound one holds whatever its slots do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "support.hpp"

namespace {

using namespace kivel;
using namespace kivel::dsp_compile;
namespace an = kivel::audio_node;

constexpr double kRate = 48000.0;
constexpr std::size_t kBurst = 48000 / 5;
constexpr std::size_t kSilence = 48000 * 20;

// Ops whose bound form says less than the plain one, and why.
struct Exempt {
  std::string_view op;
  std::string_view why;
};
constexpr Exempt kExempt[] = {
    {"oscillator", "a source: its output is never held, so an insert never rests on it"},
    {"scale", "the bound offset is a level the host moves, heard as it stands"},
    {"drywet", "the bound wet value is a level the host moves, heard as it stands"},
    {"exciter", "the excitation's gain is a two-input map, which cannot tell the band from the amount"},
};

bool exempt(std::string_view op) {
  return std::any_of(std::begin(kExempt), std::end(kExempt), [&](const Exempt& e) { return e.op == op; });
}

struct Answer {
  bool built = false;
  bool rests = false;
  std::vector<an::Held> out;
};

// The leaf of `op` with every argument at its default (else 1 in its range; 0.5 for a required
// q, 0.05 s for a required time, 1 kHz for a required frequency), those that may be bound bound to slots holding that value
// when `bind`; its rest plan never excited, or after a burst of noise and kSilence of silence.
Answer rest_of(const dsp_ir::OpSpec& op, bool bind, bool excited) {
  Answer a;
  BindingEnv env;
  BindingContext ctx;
  std::vector<dsp_ir::NamedArg> named;
  for (const dsp_ir::ArgSpec& spec : op.args) {
    double v = spec.default_value.value_or(spec.name == "q"             ? 0.5
                                           : spec.name.ends_with("_s")  ? 0.05
                                           : spec.name.ends_with("_hz") ? 1000.0
                                                                        : 1.0);
    if (const auto r = spec.kind.range()) v = std::clamp(v, std::min(r->first, r->second), std::max(r->first, r->second));
    if (bind && spec.bindable()) {
      const std::string wire = std::string(spec.name) + "__t0";
      env.insert_slot(wire, an::SharedValue(static_cast<float>(v)));
      named.push_back({spec.name, test::bound(wire)});
    } else {
      named.push_back({spec.name, dsp_ir::LeafArg(v)});
    }
  }
  const auto kind = dsp_ir::expr_kind_from_tag(op.name);
  if (!kind) return a;
  auto expr = dsp_ir::make_leaf(*kind, std::move(named));
  // Ops that need a structured argument (a sample, a table, a key) or the voice are left out.
  if (!expr) return a;
  auto built = build_leaf(*expr, env, ctx, {});
  if (!built || !*built) return a;
  an::UnitPtr unit = std::move(*built);
  an::DenormalGuard denormals;
  unit->prepare(kRate);
  if (excited) {
    const std::vector<float> noise = test::noise(kBurst);
    an::AudioBuffer in(std::max<std::size_t>(unit->inputs(), 1)), out(std::max<std::size_t>(unit->outputs(), 1));
    for (std::size_t t = 0; t < kBurst + kSilence; t += an::kMaxBlock) {
      in.clear();
      for (std::size_t c = 0; c < unit->inputs(); ++c) {
        for (std::size_t s = 0; s < an::kMaxBlock; ++s) in.channel(c)[s] = t + s < kBurst ? noise[t + s] : 0.0f;
      }
      unit->process(an::kMaxBlock, in.ref(), out.mut());
    }
  }
  const std::vector<an::Held> silence(unit->inputs(), an::Held::of(0.0f));
  a.out.assign(unit->outputs(), an::Held::any());
  a.rests = unit->rest_plan(silence, a.out);
  a.built = true;
  return a;
}

TEST(BoundArguments, RestWhereThePlainNumbersDo) {
  std::size_t compared = 0;
  for (const dsp_ir::OpSpec& op : dsp_ir::op_catalog()) {
    if (exempt(op.name) || std::none_of(op.args.begin(), op.args.end(), [](const auto& a) { return a.bindable(); })) continue;
    for (const bool excited : {false, true}) {
      SCOPED_TRACE(std::string(op.name) + (excited ? ", after a burst" : ", never excited"));
      const Answer plain = rest_of(op, false, excited);
      const Answer bound = rest_of(op, true, excited);
      ASSERT_EQ(plain.built, bound.built);
      if (!plain.built) continue;
      ++compared;
      if (plain.rests) {
        EXPECT_TRUE(bound.rests);
      }
      // After a burst a tail that flushed denormals leave stuck is a settled state the bound
      // controls could make heard: only a silence never excited must be held alike.
      if (excited || !bound.rests) continue;
      for (std::size_t c = 0; c < plain.out.size(); ++c) {
        if (plain.out[c].zero()) {
          EXPECT_TRUE(bound.out[c].zero()) << "output " << c;
        }
      }
    }
  }
  // Every filter, level, stereo and effect op with a bindable argument that builds from numbers.
  EXPECT_GE(compared, 80u);
}

}  // namespace
