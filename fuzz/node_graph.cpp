// Node graphs from JSON text: a graph that reads writes back to text that reads to the same
// graph; validation, repair and compilation never crash; a graph that validates without errors
// compiles or answers a compile error value; a compiled graph renders one block, the same in a
// fresh clone, of finite samples unless a feedback loop or a warned-of argument runs away (the
// engine slot's output safety turns that into silence).

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "fuzz_check.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/node_graph/rack.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"

namespace {

using namespace kivel;

std::vector<float> render_one_block(audio_node::AudioUnit& unit) {
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  audio_node::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t c = 0; c < unit.inputs(); ++c) {
    for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
      in.channel(c)[s] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(s) / 44100.0));
    }
  }
  unit.process(audio_node::kMaxBlock, in.ref(), out.mut());
  std::vector<float> samples;
  for (std::size_t c = 0; c < unit.outputs(); ++c) samples.insert(samples.end(), out.channel(c), out.channel(c) + audio_node::kMaxBlock);
  return samples;
}

bool has_loop(const node_graph::NodeGraph& graph) {
  auto flat = node_graph::flatten_racks(graph);
  if (!flat) return true;
  for (const auto& node : flat->nodes) {
    if (node_graph::has_audio_cycle(*flat, node.id)) return true;
  }
  return false;
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto graph = node_graph::graph_from_json_text(fuzz::as_text(data, size));
  if (!graph) return 0;

  const std::string text = node_graph::to_json_text(*graph);
  auto again = node_graph::graph_from_json_text(text);
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(node_graph::to_json_text(*again) == text);

  const auto diagnostics = node_graph::validate(*graph);
  bool valid = true;
  // Arguments out of range and self-oscillating filters are warnings only: such a graph may blow
  // up, which the engine slot's output safety turns into silence.
  bool may_run_away = false;
  for (const auto& d : diagnostics) {
    valid = valid && d.severity() != node_graph::Severity::error;
    may_run_away = may_run_away || d.kind == node_graph::DiagnosticKind::arg_out_of_range ||
                   d.kind == node_graph::DiagnosticKind::resonant_self_oscillation;
  }

  for (bool voice_gate : {false, true}) {
    node_graph::NodeGraph repaired = *graph;
    const auto preview = node_graph::preview_repairs(*graph, voice_gate);
    const auto notes = node_graph::repair_graph(repaired, voice_gate);
    // The preview answers nothing at once for an output that names no node (a missing node or
    // a rack); otherwise it lists exactly what the passes do.
    if (graph->output && graph->has_node(*graph->output)) KIVEL_FUZZ_REQUIRE(preview == notes);
    KIVEL_FUZZ_REQUIRE(!graph->output || repaired.output);
  }

  if (!valid) return 0;
  auto unit = node_graph::compile_graph(*graph, dsp_compile::BindingEnv(), {});
  if (!unit) {
    KIVEL_FUZZ_REQUIRE(!unit.error().message().empty());
    return 0;
  }
  KIVEL_FUZZ_REQUIRE(*unit != nullptr);
  audio_node::AudioUnit& compiled = **unit;
  compiled.set_sample_rate(audio_node::kDefaultSampleRate);
  compiled.allocate();
  auto copy = compiled.clone();
  const auto block = render_one_block(compiled);
  KIVEL_FUZZ_REQUIRE(same_bits(render_one_block(*copy), block));
  const bool finite = std::all_of(block.begin(), block.end(), [](float s) { return std::isfinite(s); });
  KIVEL_FUZZ_REQUIRE(finite || may_run_away || has_loop(*graph));
  return 0;
}
