#include "kivel/dsp_compile/map_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/audio_node/nodes.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {
constexpr std::uint64_t kLinToDbId = 0x4B56444300000055;
constexpr std::uint64_t kTanh3Id = 0x4B56444300000056;
}  // namespace

CycleTableLookup::CycleTableLookup(std::shared_ptr<const std::vector<float>> table)
    : UnitImpl(1, 1),
      table_(table ? std::move(table) : std::make_shared<const std::vector<float>>()),
      data_(table_->data()),
      size_(static_cast<std::int64_t>(table_->size())) {}

void CycleTableLookup::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = read(x[i]);
}

CurveShaper::CurveShaper(std::shared_ptr<const std::vector<dsp_ir::CurvePoint>> points, float offset)
    : UnitImpl(1, 1),
      points_(points ? std::move(points) : std::make_shared<const std::vector<dsp_ir::CurvePoint>>()),
      offset_(offset) {}

float CurveShaper::shape(float x) const {
  // An offset of 0 leaves the input unwrapped; a NaN offset counts as not 0.
  const float at = offset_ != 0.0f ? wrap_cycle(x + offset_) : x;
  return static_cast<float>(dsp_ir::eval_curve_points(*points_, static_cast<double>(at)));
}

void CurveShaper::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = shape(x[i]);
}

UnitPtr rectify_kernel() { return std::make_unique<an::Abs>(); }
UnitPtr clamp_unit_kernel() { return std::make_unique<an::Clamp>(0.0f, 1.0f); }

UnitPtr lin_to_db_kernel(float floor_db) {
  // The floor held in [-120, 96] dB (the catalogue's floor, the gains' ceiling): a floor of 0
  // would read silence as -infinity, a huge one as +infinity.
  const float floor = std::pow(10.0f, std::clamp(floor_db, -120.0f, 96.0f) / 20.0f);
  // std::max with the magnitude second keeps the floor for a NaN input.
  return an::map_node([floor](float x) { return 20.0f * std::log10(std::max(floor, std::fabs(x))); }, kLinToDbId);
}

UnitPtr db_to_lin_kernel() { return std::make_unique<an::DbToAmp>(); }
UnitPtr identity_kernel() { return std::make_unique<an::Pass>(1); }
UnitPtr gain_kernel(float g) { return std::make_unique<an::Scale>(g); }
UnitPtr tanh3_kernel() { return an::map_node([](float x) { return std::tanh(3.0f * x); }, kTanh3Id); }

}  // namespace kivel::dsp_compile
