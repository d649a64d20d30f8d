/*
 * Carries the typed struct fields of a leaf expression to and from JSON by handing each to its
 * value type's own functions. Reading chooses by the member kind from the table, writing by the
 * type the StructField holds, so a new field type needs an entry in both.
 */
#include "expr_fields_json.hpp"

#include <utility>

#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/dsp_ir/tempo.hpp"

namespace kivel::dsp_ir {
namespace {

// Lifts one reader's result into the common StructField; the type T selects the alternative, and
// an error is passed on unchanged.
template <class T>
json::Result<StructField> wrap(json::Result<T>&& read) {
  if (!read) return std::unexpected(std::move(read.error()));
  return StructField(std::move(*read));
}

}  // namespace

json::Result<StructField> read_struct_field(expr_table::MemberKind kind, json::Value&& value) {
  // Values inside an expression are the buffered form of their readers.
  constexpr auto buffered = json::Origin::buffered;
  using K = expr_table::MemberKind;
  switch (kind) {
    case K::Source: return wrap(read_osc_source(std::move(value), buffered));
    case K::Sample: return wrap(read_sample(std::move(value), buffered));
    case K::Sync: return wrap(read_sync_mode(std::move(value), buffered));
    case K::Direction: return wrap(read_direction(std::move(value), buffered));
    case K::Content: return wrap(read_wavetable_content(std::move(value), buffered));
    case K::Points: return wrap(read_curve_points(std::move(value), buffered));
    case K::SpectralMode: return wrap(read_spectral_mode(std::move(value), buffered));
    case K::PitchKey: return wrap(read_pitch_key(std::move(value), buffered));
    case K::PitchScale: return wrap(read_pitch_scale(std::move(value), buffered));
    // These kinds hold expressions, which the expression reader handles itself before it gets
    // here. Reaching the error below means a caller broke that rule, not that the input is bad.
    case K::Leaf:
    case K::ExprList:
    case K::Expr: break;
  }
  return json::fail("internal error: member kind has no struct reader");
}

json::Value struct_field_to_value(const StructField& field) {
  // std::visit needs an overload for each alternative, so a StructField type without a writer
  // fails to compile.
  struct Writer {
    json::Value operator()(const OscSource& v) const { return osc_source_to_json(v); }
    json::Value operator()(const SampleData& v) const { return sample_to_json(v); }
    json::Value operator()(const SyncMode& v) const { return sync_mode_to_json(v); }
    json::Value operator()(Direction v) const { return direction_to_json(v); }
    json::Value operator()(const WavetableContent& v) const { return wavetable_content_to_json(v); }
    json::Value operator()(const CurvePoints& v) const { return curve_points_to_json(v); }
    json::Value operator()(const SpectralMode& v) const { return spectral_mode_to_json(v); }
    json::Value operator()(PitchKey v) const { return pitch_key_to_json(v); }
    json::Value operator()(PitchScale v) const { return pitch_scale_to_json(v); }
  };
  return std::visit(Writer{}, field);
}

}  // namespace kivel::dsp_ir
