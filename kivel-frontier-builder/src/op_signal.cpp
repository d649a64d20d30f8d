/*
 * Turns an op's signal traits into short words, then into JSON. describe_op_signal fills an
 * OpSignalInfo, and op_signal_value runs it through write_op_signal into a value.
 */
#include "kivel/frontier_builder/op_signal.hpp"

#include "kivel/node_graph/ids.hpp"

namespace kivel::frontier_builder {

namespace {

std::string idle_text(const dsp_ir::IdleValue& idle) {
  using dsp_ir::IdleValue;
  switch (idle.kind) {
    case IdleValue::Kind::zero: return std::string("0");
    case IdleValue::Kind::one: return std::string("1");
    case IdleValue::Kind::note_pitch: return std::string("note_pitch");
    // A constant has no word of its own and falls through to the number formatting below.
    case IdleValue::Kind::constant: break;
  }
  // A plain decimal: no exponent, no ".0" on a whole number.
  return node_graph::format_number(idle.value);
}

}  // namespace

OpSignalInfo describe_op_signal(const dsp_ir::OpSpec& op) {
  using dsp_ir::DcClass;
  OpSignalInfo info;
  info.emits = dsp_ir::enum_name(op.emits);
  // An op with no inputs leaves audio_inlet unset, just as DcClass::none leaves dc unset.
  if (op.inputs > 0) info.audio_inlet = op.audio_inlet_any ? "any" : "audio_only";
  if (op.idle) info.idle = idle_text(*op.idle);
  switch (op.dc) {
    case DcClass::none: break;
    case DcClass::accumulates: info.dc = "accumulates"; break;
    case DcClass::blocks: info.dc = "blocks"; break;
  }
  return info;
}

json::Value op_signal_value(const OpSignalInfo& info) {
  json::ValueWriter w;
  write_op_signal(info, w);
  return w.take();
}

}  // namespace kivel::frontier_builder
