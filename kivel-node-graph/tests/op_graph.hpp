#pragma once
// Test support: one catalogue op in a minimal graph (fed by the graph input when it takes audio,
// and the output), with every bindable ranged argument at a plain value, on a host slot or fed
// by an lfo; and the host values such a graph reads.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::node_graph::test {

// A value inside the argument's range: its default, or a quarter of the way up.
inline double value_of(const dsp_ir::ArgSpec& spec) {
  if (spec.default_value) return *spec.default_value;
  if (auto range = spec.kind.range()) return range->first + 0.25 * (range->second - range->first);
  return 0.0;
}

// A value for each required struct argument, in its JSON form.
inline json::Value struct_value(const dsp_ir::StructArgSpec& spec) {
  using K = dsp_ir::StructArgKind;
  switch (spec.kind) {
    case K::sample: return dsp_ir::sample_to_json(dsp_ir::SampleData::make(48000.0, std::vector<float>(4096, 0.25f)));
    case K::points: return dsp_ir::curve_points_to_json(std::vector<dsp_ir::CurvePoint>{{0, 0, 0}, {1, 1, 0}});
    case K::spectral_mode: return dsp_ir::spectral_mode_to_json(dsp_ir::SpectralMode{});
    case K::enum_: return json::Value(std::string(spec.allowed.empty() ? "" : spec.allowed.front()));
    default: return json::Value();
  }
}

struct Host {
  dsp_compile::BindingEnv env;
  audio_node::SharedValue position{0.0f}, playing{1.0f}, tempo{120.0f};
  audio_node::SharedValue freq{220.0f}, gate{0.0f}, velocity{1.0f};
  // The host-slot cells of the HostSlots form, with the values they hold.
  std::vector<std::pair<audio_node::SharedValue, float>> slots;
  Host() {
    env.set_host_position(position);
    env.set_host_playing(playing);
    env.set_host_tempo(tempo);
    env.set_voice_values(freq, gate, velocity);
    env.replace_external_buses({dsp_compile::ExternalBus::create()});
  }
};

enum class Variant { Defaults, HostSlots, Lfos };

// `values` overrides the plain values of named arguments; an lfo moves its argument by up to
// `lfo_depth` of the argument's range.
inline GraphCompiled<UnitPtr> compile_op(const dsp_ir::OpSpec& op, Variant variant, Host& host,
                                         const std::map<std::string, double>& values = {}, double lfo_depth = 0.5) {
  NodeGraph g;
  std::map<std::string, double> args;
  for (const auto& spec : op.args) args[std::string(spec.name)] = value_of(spec);
  for (const auto& [name, v] : values) args[name] = v;
  std::map<std::string, json::Value> structs;
  for (const auto& spec : op.struct_args) {
    if (spec.required) structs[std::string(spec.name)] = struct_value(spec);
  }
  auto id = g.add_node(op.name, args, structs);
  EXPECT_TRUE(id) << op.name << ": " << (id ? "" : id.error().message());
  if (!id) return std::unexpected(GraphCompileError::unresolved_cycle());
  if (op.inputs > 0) g.connect(Source::graph_input(), *id, Inlet::audio());
  g.output = *id;
  std::uint8_t slot = 0;
  for (const auto& spec : op.args) {
    if (!spec.bindable() || !spec.kind.range()) continue;
    const double v = args[std::string(spec.name)];
    if (variant == Variant::HostSlots) {
      const wire::SlotWire w{*wire::HostSlot::from_index(slot++), 0};
      Node* node = g.node_mut(*id);
      node->args.insert_or_assign(ArgKey{&spec}, ArgState{v, w});
      audio_node::SharedValue cell(static_cast<float>(v));
      host.env.insert_slot(w.to_wire_string(), cell);
      host.slots.emplace_back(cell, static_cast<float>(v));
    } else if (variant == Variant::Lfos) {
      auto lfo = g.add_node("lfo", {{"rate_hz", 3.0 + slot++}}, {});
      EXPECT_TRUE(lfo);
      if (lfo) g.connect_with_amount(Source::from(*lfo), *id, spec.name, ModAmount::new_clamped(lfo_depth));
    }
  }
  return compile_graph(g, host.env, CompileScope{});
}

}  // namespace kivel::node_graph::test
