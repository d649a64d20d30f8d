#pragma once
// Small helpers shared by the leaf factory tests: leaf construction, rendering and measures.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_compile::test {

// A leaf with the given arguments; required arguments that are not given are set to 1.
inline dsp_ir::DspExpr leaf(dsp_ir::ExprKind kind, std::vector<dsp_ir::NamedArg> args = {}) {
  if (auto op = dsp_ir::Op::from_name(dsp_ir::expr_kind_tag(kind))) {
    for (const auto& spec : op->spec().args) {
      if (spec.default_value) continue;
      bool given = false;
      for (const auto& a : args) given = given || a.name == spec.name;
      if (!given) args.push_back({spec.name, dsp_ir::LeafArg(1.0)});
    }
  }
  auto e = dsp_ir::make_leaf(kind, std::move(args));
  EXPECT_TRUE(e.has_value()) << (e ? "" : e.error().message());
  return std::move(*e);
}

// The placeholder of an argument fed by modulation edges.
inline dsp_ir::LeafArg modulated() { return dsp_ir::LeafArg(leaf(dsp_ir::ExprKind::Pass)); }
inline dsp_ir::LeafArg bound(std::string wire) { return dsp_ir::LeafArg(dsp_ir::Bind{std::move(wire)}); }

inline UnitPtr build(const dsp_ir::DspExpr& expr, const LeafResolver& env, BindingContext& ctx) {
  auto unit = build_leaf(expr, env, ctx, {});
  EXPECT_TRUE(unit.has_value()) << (unit ? "" : unit.error().message());
  if (!unit) return nullptr;
  EXPECT_NE(*unit, nullptr);
  return std::move(*unit);
}

inline UnitPtr build(const dsp_ir::DspExpr& expr) {
  BindingEnv env;
  BindingContext ctx;
  return build(expr, env, ctx);
}

// A leaf argument: a constant, or a host slot holding the value.
struct Arg {
  float value;
  bool slot = false;
};
inline Arg slot(float v) { return {v, true}; }

// Builds a leaf whose slot arguments read slots named after them, at the given oversampling.
inline UnitPtr build_args(dsp_ir::ExprKind kind, std::vector<std::pair<std::string, Arg>> args,
                          std::uint32_t oversample = 1) {
  BindingEnv env;
  BindingContext ctx;
  ctx.oversample = oversample;
  std::vector<dsp_ir::NamedArg> named;
  for (const auto& [name, a] : args) {
    if (a.slot) {
      env.insert_slot(name + "__t0", audio_node::SharedValue(a.value));
      named.push_back({name, bound(name + "__t0")});
    } else {
      named.push_back({name, dsp_ir::LeafArg(double(a.value))});
    }
  }
  return build(leaf(kind, std::move(named)), env, ctx);
}

// Renders a mono input through channel 0 of the unit (or silence for a source), in blocks.
inline std::vector<float> render(audio_node::AudioUnit& unit, const std::vector<float>& input, std::size_t frames,
                                 std::size_t output = 0, std::size_t block = audio_node::kMaxBlock) {
  unit.set_sample_rate(44100.0);
  unit.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  audio_node::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  std::vector<float> result;
  result.reserve(frames);
  for (std::size_t start = 0; start < frames; start += block) {
    const std::size_t n = std::min(block, frames - start);
    in.clear();
    for (std::size_t c = 0; c < unit.inputs(); ++c) {
      for (std::size_t s = 0; s < n; ++s) in.channel(c)[s] = start + s < input.size() ? input[start + s] : 0.0f;
    }
    unit.process(n, in.ref(), out.mut());
    for (std::size_t s = 0; s < n; ++s) result.push_back(out.channel(output)[s]);
  }
  return result;
}

inline std::vector<float> sine(double hz, std::size_t frames, double amp = 1.0) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * i / 44100.0));
  return v;
}

// Uniform noise in [-0.5, 0.5), the same for a given seed.
inline std::vector<float> noise(std::size_t frames, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> v(frames);
  for (auto& x : v) x = d(rng);
  return v;
}

inline double rms(const std::vector<float>& v, std::size_t from = 0) {
  double sum = 0.0;
  for (std::size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
  return v.size() > from ? std::sqrt(sum / double(v.size() - from)) : 0.0;
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

struct Stereo {
  std::vector<float> left, right;
};

// Renders (left, right) inputs through a unit of one or two inputs and two outputs.
Stereo render2(audio_node::AudioUnit& unit, const std::vector<float>& left, const std::vector<float>& right,
               double rate = 44100.0, std::size_t block = audio_node::kMaxBlock) {
  unit.set_sample_rate(rate);
  unit.allocate();
  audio_node::AudioBuffer in(2), out(2);
  Stereo y;
  const std::size_t frames = left.size();
  for (std::size_t start = 0; start < frames; start += block) {
    const std::size_t n = std::min(block, frames - start);
    in.clear();
    for (std::size_t s = 0; s < n; ++s) {
      in.channel(0)[s] = left[start + s];
      in.channel(1)[s] = right[start + s];
    }
    unit.process(n, in.ref(), out.mut());
    y.left.insert(y.left.end(), out.channel(0), out.channel(0) + n);
    y.right.insert(y.right.end(), out.channel(1), out.channel(1) + n);
  }
  return y;
}

}  // namespace kivel::dsp_compile::test
