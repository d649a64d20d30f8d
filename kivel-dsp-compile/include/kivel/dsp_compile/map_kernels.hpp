#pragma once
// Block map kernels: the memoryless per-sample functions that leaf ops and effect networks reduce
// to when their arguments are constants. Each is a node with one input and one output that
// keeps only its constants; a block gives the same samples as ticking them one by one.
//
// Where the audio node library has the node (absolute value, clamp, pass-through, gain, dB to
// linear) the kernel is that node. The `lfo`/`curve` content lookup and the curve shaper keep
// their table or breakpoints shared read-only between copies.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_ir/curve.hpp"

namespace kivel::dsp_compile {

// Content lookup: one input (a phase), one output in [0, 1]. With the table T of n values:
// q = wrap(x), s = q n (f64), i = floor(s) mod n (a negative or NaN s reads 0), j = i + 1 or 0
// at the end, f = s - floor(s); y = clamp((1 - f) T[i] + f T[j], 0, 1). An empty table gives 0,
// and so does a NaN input.
class CycleTableLookup final : public audio_node::UnitImpl<CycleTableLookup> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000053;
  explicit CycleTableLookup(std::shared_ptr<const std::vector<float>> table);
  std::uint64_t id() const override { return kId; }
  const std::vector<float>& table() const { return *table_; }
  float read(float x) const {
    if (size_ == 0) return 0.0f;
    const double s = static_cast<double>(wrap_cycle(x)) * static_cast<double>(size_);
    // The cast is guarded: a negative or NaN position reads index 0 (f is then NaN, read as 0
    // below). For s >= 0 the truncation is the floor; s reaches n only for a phase of exactly 1.
    std::int64_t i = s >= 0.0 ? static_cast<std::int64_t>(s) : 0;
    const float f = static_cast<float>(s - static_cast<double>(i));
    if (i >= size_) i %= size_;
    const std::int64_t j = i + 1 == size_ ? 0 : i + 1;
    const float v = (1.0f - f) * data_[i] + f * data_[j];
    // max with 0 first: a NaN value reads as 0.
    return std::min(1.0f, std::max(0.0f, v));
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = read(input[0]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  std::shared_ptr<const std::vector<float>> table_;
  // The table's samples and length, read per sample (the table is shared and never changes).
  const float* data_;
  std::int64_t size_;
};

// Curve shaper: one input, one output: eval(points, wrap(x + offset)) when the offset is not 0,
// eval(points, x) when it is (so inputs outside 0..1 meet the curve's flat ends).
class CurveShaper final : public audio_node::UnitImpl<CurveShaper> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000054;
  CurveShaper(std::shared_ptr<const std::vector<dsp_ir::CurvePoint>> points, float offset);
  std::uint64_t id() const override { return kId; }
  float shape(float x) const;

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = shape(input[0]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  std::shared_ptr<const std::vector<dsp_ir::CurvePoint>> points_;
  float offset_;
};

// y = |x| (sign bit cleared).
UnitPtr rectify_kernel();
// y = min(1, max(0, x)); a NaN passes through.
UnitPtr clamp_unit_kernel();
// y = 20 log10(max(|x|, f)) with f = 10^(floor_db / 20); a NaN input gives the floor.
UnitPtr lin_to_db_kernel(float floor_db);
// y = 10^(x / 20).
UnitPtr db_to_lin_kernel();
// y = x.
UnitPtr identity_kernel();
// y = g x: the quarter (0.25) and half (0.5) of the reverb and chorus networks, the ensemble gain.
UnitPtr gain_kernel(float g);
// y = tanh(3 x), the exciter's shaper.
UnitPtr tanh3_kernel();

}  // namespace kivel::dsp_compile
