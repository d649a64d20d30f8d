#pragma once
// A stateless unit from a per-sample function, for the blends and affine maps of the leaves.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// A stateless unit of N inputs and M outputs with the per-sample function f(in, out). `zero_in`
// marks the inputs (bit i for input i) that, all +0 with every other input finite, make every
// output +0, whatever finite values the others hold (a blend's signals beside its mix); 0 when
// the function promises nothing so. `silent_in` marks signal inputs that, all +0 with every other
// input held and finite, make every output a zero that no finite value of the others makes
// heard (a gain's signal); the inputs of `zero_in` count among them.
template <std::size_t N, std::size_t M, class F>
class FnUnit final : public UnitImpl<FnUnit<N, M, F>> {
 public:
  FnUnit(F f, std::uint64_t id, std::uint64_t zero_in = 0, std::uint64_t silent_in = 0)
      : UnitImpl<FnUnit<N, M, F>>(N, M), f_(std::move(f)), id_(id), zero_in_(zero_in), silent_in_(silent_in | zero_in) {}
  std::uint64_t id() const override { return id_; }
  // No state. Held inputs give the function's values, held as surely as the least of them, and
  // as the silence where silent inputs are +0 and the values are zeros; the zero-keeping inputs
  // at +0 beside finite others give +0; anything else is not known.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override {
    bool known = true;
    bool fixed = true;
    bool keeps = zero_in_ != 0;
    bool silent = silent_in_ != 0;
    for (std::size_t c = 0; c < N; ++c) {
      known = known && input[c].known();
      fixed = fixed && input[c].fixed();
      keeps = keeps && ((zero_in_ >> c) & 1u ? input[c].zero() : input[c].stays_finite());
      silent = silent && ((silent_in_ >> c) & 1u ? input[c].zero() : input[c].stays_finite());
    }
    if (fixed) {
      std::array<float, N == 0 ? 1 : N> in{};
      std::array<float, M == 0 ? 1 : M> out{};
      for (std::size_t c = 0; c < N; ++c) in[c] = input[c].value;
      f_(in.data(), out.data());
      for (std::size_t c = 0; c < M; ++c) {
        const bool held = known || (silent && out[c] == 0.0f);
        output[c] = held ? audio_node::Held::of(out[c]) : audio_node::Held::steady(out[c]);
      }
      return true;
    }
    for (std::size_t c = 0; c < M; ++c) output[c] = keeps ? audio_node::Held::of(0.0f) : audio_node::Held::any();
    return true;
  }

 protected:
  void tick_frame(const float* input, float* output) override { f_(input, output); }
  // The same calls as tick, with the function inlined into the loop over the block.
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    std::array<float, N == 0 ? 1 : N> in{};
    std::array<float, M == 0 ? 1 : M> out{};
    for (std::size_t s = 0; s < size; ++s) {
      for (std::size_t c = 0; c < N; ++c) in[c] = input.at(c, s);
      f_(in.data(), out.data());
      for (std::size_t c = 0; c < M; ++c) output.at(c, s) = out[c];
    }
  }

 private:
  F f_;
  std::uint64_t id_;
  std::uint64_t zero_in_;
  std::uint64_t silent_in_;
};
template <std::size_t N, std::size_t M, class F>
std::unique_ptr<FnUnit<N, M, F>> fn_unit(F f, std::uint64_t id, std::uint64_t zero_in = 0, std::uint64_t silent_in = 0) {
  return std::make_unique<FnUnit<N, M, F>>(std::move(f), id, zero_in, silent_in);
}

}  // namespace kivel::dsp_compile
