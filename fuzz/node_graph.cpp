// Node graphs from JSON text: a graph that reads writes back to text that reads to the same
// graph; validation, repair and compilation never crash; a graph that validates without errors
// compiles or answers a compile error value; a compiled graph renders one block of finite
// samples.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"

namespace {

using namespace kivel;

void render_one_block(audio_node::AudioUnit& unit) {
  unit.set_sample_rate(audio_node::kDefaultSampleRate);
  unit.allocate();
  audio_node::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  audio_node::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t c = 0; c < unit.inputs(); ++c) {
    for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) {
      in.channel(c)[s] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(s) / 44100.0));
    }
  }
  unit.process(audio_node::kMaxBlock, in.ref(), out.mut());
  for (std::size_t c = 0; c < unit.outputs(); ++c) {
    for (std::size_t s = 0; s < audio_node::kMaxBlock; ++s) KIVEL_FUZZ_REQUIRE(std::isfinite(out.channel(c)[s]));
  }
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
  for (const auto& d : diagnostics) valid = valid && d.severity() != node_graph::Severity::error;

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
  render_one_block(**unit);
  return 0;
}
