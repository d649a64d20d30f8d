// The sample import's edit step.

#include "kivel/frontier_builder/import_sample.hpp"

#include <fmt/format.h>

#include "../config_texts.hpp"
#include "kivel/audio_probe/wav.hpp"
#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/ids.hpp"

namespace kivel::frontier_builder {
namespace {

using audio_probe::WavError;

// A header over the embed cap is the cap's refusal; any other failure keeps the load's form.
std::string load_failure(const WavError& e, const std::string& prefix) {
  if (auto cap = audio_probe::embed_cap_refusal(e)) return cap->message();
  return prefix + e.message();
}

}  // namespace

// Checks the node, then the file source, then loads and prepares the sample, and only at the end
// writes it into the graph, so a failure on the way leaves the graph as it was. file_refused may
// be null. It is set to true for trouble with the file or its options and is otherwise left
// untouched, so the caller must start it at false.
EditResult import_sample_step(node_graph::NodeGraph& graph, const ImportSampleRequest& r, bool* file_refused) {
  const node_graph::Node* node = graph.node(r.node_id);
  if (node == nullptr) return std::unexpected(fmt::format("node {} doesn't exist", r.node_id));
  // Only convolve takes its sample under "ir". Any other op is tried with "sample", and an op
  // without such an argument is turned away later by set_struct_arg.
  const std::string_view arg = node->op.name() == "convolve" ? "ir" : "sample";

  const auto refuse_file = [&](std::string text) -> EditResult {
    if (file_refused != nullptr) *file_refused = true;
    return std::unexpected(std::move(text));
  };
  // Exactly one source must be given. These two checks are what allow the load below to
  // dereference wav_base64 whenever path is absent.
  if (r.path && r.wav_base64) return refuse_file("provide `path` OR `wav_base64`, not both");
  if (!r.path && !r.wav_base64) return refuse_file("provide a `path` or `wav_base64`");

  audio_probe::WavReadNotes notes;
  std::expected<dsp_ir::SampleData, WavError> loaded =
      r.path ? audio_probe::load_client_wav_file(*r.path, audio_probe::kMaxClientWavBytes, audio_probe::kMaxEmbedSamples,
                                                 &notes)
             : audio_probe::decode_wav_base64(*r.wav_base64, audio_probe::kMaxEmbedSamples, &notes);
  if (!loaded) {
    return refuse_file(r.path ? load_failure(loaded.error(), fmt::format("load WAV {}: ", json::debug_quote(*r.path)))
                              : load_failure(loaded.error(), "decode wav_base64: "));
  }

  audio_probe::EmbedOptions options;
  // Analysis is asked for only when the audio goes to a "sample" argument; an impulse response for
  // convolve is embedded without it.
  options.analyze = arg == "sample";
  options.no_loop = r.no_loop;
  options.loop_start = r.loop_start;
  options.loop_end = r.loop_end;
  options.root_hz = r.root_hz;
  auto prepared = audio_probe::prepare_sample_for_embedding(std::move(*loaded), options);
  if (!prepared) return refuse_file(prepared.error().message());

  // These values are copied out for the answer now, because the sample is moved into the graph a
  // few lines down.
  const std::uint64_t n = prepared->frames();
  const double rate = prepared->rate;
  const std::optional<dsp_ir::SampleLoop> loop = prepared->loop_region;
  const std::optional<double> root = prepared->root_hz;
  // A refusal here concerns the node and not the file, so it goes back as a plain step error
  // without setting file_refused.
  if (!graph.set_struct_arg(r.node_id, arg, dsp_ir::StructArg{std::move(*prepared)})) {
    return std::unexpected(fmt::format("node {} can't take a \"{}\" sample", r.node_id, arg));
  }

  json::Object o;
  json::put_member_u32(o, "node", r.node_id.value);
  json::put_member_str(o, "arg", arg);
  json::put_member_u64(o, "samples", n);
  json::put_member_f64(o, "rate", rate);
  // The size of the base64 text in whole KiB: n frames of 2 bytes, rounded up to groups of 3
  // bytes, at 4 characters a group. For n = 48000 that is 96000 bytes, 32000 groups, 128000
  // characters and, after the division by 1024, 125.
  json::put_member_u64(o, "embedded_kb", 4 * ((2 * n + 2) / 3) / 1024);
  if (loop) {
    json::put_member_u64(o, "loop_start", loop->start);
    json::put_member_u64(o, "loop_end", loop->end);
  }
  if (root) json::put_member_f64(o, "root_hz", *root);
  // Samples of the file that were not finite, embedded as 0.
  if (notes.replaced_samples > 0) json::put_member_u64(o, "replaced_samples", notes.replaced_samples);
  return json::Value(std::move(o));
}


namespace {

class ImportSampleTool final : public Tool {
public:
  explicit ImportSampleTool(SharedSpecStore store) : store_(std::move(store)) {}
  ToolDefinition definition() const override {
    return {"import_sample", std::string(config_texts::text("import_sample")), input_schema(kImportSampleInputType)};
  }
  ToolOutcome call(const json::Value& arguments) override { return call(json::Value(arguments)); }
  // A sample's base64 text may be tens of MiB: it is taken over, never copied.
  ToolOutcome call(json::Value&& arguments) override {
    auto input = parse_import_sample_input(std::move(arguments), "import_sample");
    if (!input) return ToolOutcome::err(std::move(input.error()));
    ImportSampleInput& in = *input;
    // The path and the base64 text are moved out of `in`, so after this line only its other
    // members, such as spec_id and target, may be used.
    ImportSampleRequest request{in.node_id, std::move(in.path), std::move(in.wav_base64), in.no_loop,
                                in.loop_start, in.loop_end, in.root_hz};
    // The file is read and decoded under the store's lock, on the graph `target` names.
    std::optional<std::string> file_refusal;
    ToolOutcome outcome = edit_spec(store_, in.spec_id, [&](spec::KivelSpec& s) {
      return graph_edit_step(s, in.target, [&](node_graph::NodeGraph& g, spec::KivelSpec&, std::size_t) {
        bool refused = false;
        EditResult step = import_sample_step(g, request, &refused);
        // The text is copied rather than moved, since the step's result still has to carry the
        // error out so that edit_spec sees a failed edit.
        if (!step && refused) file_refusal = step.error();
        return step;
      });
    });
    // A refusal of the file is answered as a tool error in place of edit_spec's outcome. Other
    // refusals, such as a missing node, keep the outcome edit_spec made of them.
    if (file_refusal) return ToolOutcome::err(std::move(*file_refusal));
    return outcome;
  }

private:
  SharedSpecStore store_;
};

}  // namespace

std::unique_ptr<Tool> make_import_sample_tool(SharedSpecStore store) {
  return std::make_unique<ImportSampleTool>(std::move(store));
}

}  // namespace kivel::frontier_builder
