// Every op of the catalogue in a minimal graph compiles with its defaults, with each bindable
// argument on a host slot and with each fed by an lfo, and renders a second with nothing that is
// not finite and no allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::node_graph {
namespace {

using audio_node::SharedValue;
using dsp_compile::BindingEnv;

// A value inside the argument's range: its default, or a quarter of the way up.
double value_of(const dsp_ir::ArgSpec& spec) {
  if (spec.default_value) return *spec.default_value;
  if (auto range = spec.kind.range()) return range->first + 0.25 * (range->second - range->first);
  return 0.0;
}

// A value for each required struct argument, in its JSON form.
json::Value struct_value(const dsp_ir::StructArgSpec& spec) {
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
  BindingEnv env;
  SharedValue position{0.0f}, playing{1.0f}, tempo{120.0f};
  SharedValue freq{220.0f}, gate{0.0f}, velocity{1.0f};
  Host() {
    env.set_host_position(position);
    env.set_host_playing(playing);
    env.set_host_tempo(tempo);
    env.set_voice_values(freq, gate, velocity);
    env.replace_external_buses({dsp_compile::ExternalBus::create()});
  }
};

enum class Variant { Defaults, HostSlots, Lfos };

// The op's node fed by the graph input when it takes audio; it is the output.
GraphCompiled<UnitPtr> compile_op(const dsp_ir::OpSpec& op, Variant variant, Host& host) {
  NodeGraph g;
  std::map<std::string, double> args;
  for (const auto& spec : op.args) args[std::string(spec.name)] = value_of(spec);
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
    if (variant == Variant::HostSlots) {
      const wire::SlotWire w{*wire::HostSlot::from_index(slot++), 0};
      Node* node = g.node_mut(*id);
      node->args.insert_or_assign(ArgKey{&spec}, ArgState{value_of(spec), w});
      host.env.insert_slot(w.to_wire_string(), SharedValue(static_cast<float>(value_of(spec))));
    } else if (variant == Variant::Lfos) {
      auto lfo = g.add_node("lfo", {{"rate_hz", 3.0 + slot++}}, {});
      EXPECT_TRUE(lfo);
      if (lfo) g.connect_with_amount(Source::from(*lfo), *id, spec.name, ModAmount::new_clamped(0.5));
    }
  }
  return compile_graph(g, host.env, CompileScope{});
}

// One second at 44.1 kHz, the gate opening after 0.1 s; the worst sample magnitude.
float render_second(audio_node::AudioUnit& unit, Host& host, int& allocations) {
  unit.set_sample_rate(44100.0);
  unit.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1)), out(std::max<std::size_t>(unit.outputs(), 1));
  float worst = 0.0f;
  allocations = test_support::allocations_during([&] {
    for (std::size_t start = 0; start < 44100; start += audio_node::kMaxBlock) {
      host.gate.set(start >= 4410 ? 1.0f : 0.0f);
      host.position.set(static_cast<float>(double(start) / 22050.0));
      for (std::size_t c = 0; c < unit.inputs(); ++c) {
        for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
          in.channel(c)[s] = 0.5f * std::sin(2.0f * 3.14159265f * 220.0f * float(start + s) / 44100.0f);
        }
      }
      unit.process(audio_node::kMaxBlock, in.ref(), out.mut());
      for (std::size_t c = 0; c < unit.outputs(); ++c) {
        for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
          const float y = out.channel(c)[s];
          worst = std::isfinite(y) ? std::max(worst, std::fabs(y)) : std::numeric_limits<float>::infinity();
        }
      }
    }
  });
  return worst;
}

TEST(CompileOps, EveryCatalogueOpBuildsAndRenders) {
  for (const auto& op : dsp_ir::op_catalog()) {
    for (auto variant : {Variant::Defaults, Variant::HostSlots, Variant::Lfos}) {
      Host host;
      auto unit = compile_op(op, variant, host);
      ASSERT_TRUE(unit) << op.name << " variant " << int(variant) << ": " << unit.error().message();
      int allocations = 0;
      const float worst = render_second(**unit, host, allocations);
      EXPECT_TRUE(std::isfinite(worst)) << op.name << " variant " << int(variant);
      EXPECT_EQ(allocations, 0) << op.name << " variant " << int(variant);
    }
  }
}

TEST(CompileOps, RepairedVoicePlaysANoteAndFallsSilentAfterRelease) {
  // A voice without an amp envelope: the compile inserts adsr -> vca at its end.
  NodeGraph g;
  const NodeId noise = *g.add_node("noise", {}, {});
  const NodeId lp = *g.add_node("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}}, {});
  g.connect(Source::from(noise), lp, Inlet::audio());
  g.output = lp;
  Host host;
  auto unit = compile_graph(g, host.env, CompileScope{});
  ASSERT_TRUE(unit) << unit.error().message();
  auto& u = **unit;
  u.set_sample_rate(44100.0);
  u.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(u.inputs(), 1)), out(std::max<std::size_t>(u.outputs(), 1));
  auto run = [&](float gate, std::size_t frames) {
    host.gate.set(gate);
    std::vector<float> y;
    for (std::size_t start = 0; start < frames; start += audio_node::kMaxBlock) {
      u.process(audio_node::kMaxBlock, in.ref(), out.mut());
      y.insert(y.end(), out.channel(0), out.channel(0) + audio_node::kMaxBlock);
    }
    return y;
  };
  auto peak = [](const std::vector<float>& v, std::size_t from = 0) {
    float p = 0.0f;
    for (std::size_t i = from; i < v.size(); ++i) p = std::max(p, std::fabs(v[i]));
    return p;
  };
  auto rms = [](const std::vector<float>& v) {
    double e = 0.0;
    for (float x : v) e += double(x) * x;
    return std::sqrt(e / double(v.size()));
  };
  EXPECT_EQ(peak(run(0.0f, 4410)), 0.0f);  // no note yet
  auto note = run(1.0f, 22050);
  EXPECT_GT(rms(note), 0.05);
  auto release = run(0.0f, 22050);
  EXPECT_GT(peak(release), 0.0f);            // the release tail
  EXPECT_EQ(peak(release, 11025), 0.0f);     // silent once the release has ended
}

}  // namespace
}  // namespace kivel::node_graph
