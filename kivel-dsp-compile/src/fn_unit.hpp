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

// A stateless unit of N inputs and M outputs with the per-sample function f(in, out).
template <std::size_t N, std::size_t M, class F>
class FnUnit final : public UnitImpl<FnUnit<N, M, F>> {
 public:
  FnUnit(F f, std::uint64_t id) : UnitImpl<FnUnit<N, M, F>>(N, M), f_(std::move(f)), id_(id) {}
  std::uint64_t id() const override { return id_; }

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
};
template <std::size_t N, std::size_t M, class F>
std::unique_ptr<FnUnit<N, M, F>> fn_unit(F f, std::uint64_t id) {
  return std::make_unique<FnUnit<N, M, F>>(std::move(f), id);
}

}  // namespace kivel::dsp_compile
