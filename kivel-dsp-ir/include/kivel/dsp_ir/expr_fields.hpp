#pragma once
// The typed struct fields that leaf expressions carry beside their numeric
// arguments (oscillator source, sample payload, sync mode, direction,
// wavetable content, curve points, spectral mode, autotune key and scale).

#include <variant>
#include <vector>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/dsp_ir/tempo.hpp"

namespace kivel::dsp_ir {

using CurvePoints = std::vector<CurvePoint>;

using StructField = std::variant<OscSource, SampleData, SyncMode, Direction, WavetableContent,
                                 CurvePoints, SpectralMode, PitchKey, PitchScale>;

}  // namespace kivel::dsp_ir
