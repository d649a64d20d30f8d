// The sample import's edit step.

#include "kivel/frontier_builder/import_sample.hpp"

#include <fmt/format.h>

#include "kivel/audio_probe/wav.hpp"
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

EditResult import_sample_step(node_graph::NodeGraph& graph, const ImportSampleRequest& r) {
  const node_graph::Node* node = graph.node(r.node_id);
  if (node == nullptr) return std::unexpected(fmt::format("node {} doesn't exist", r.node_id));
  const std::string_view arg = node->op.name() == "convolve" ? "ir" : "sample";

  if (r.path && r.wav_base64) return std::unexpected(std::string("provide `path` OR `wav_base64`, not both"));
  if (!r.path && !r.wav_base64) return std::unexpected(std::string("provide a `path` or `wav_base64`"));

  std::expected<dsp_ir::SampleData, WavError> loaded =
      r.path ? audio_probe::load_client_wav_file(*r.path, audio_probe::kMaxClientWavBytes, audio_probe::kMaxEmbedSamples)
             : audio_probe::decode_wav_base64(*r.wav_base64, audio_probe::kMaxEmbedSamples);
  if (!loaded) {
    return std::unexpected(r.path ? load_failure(loaded.error(), fmt::format("load WAV {}: ", json::debug_quote(*r.path)))
                                  : load_failure(loaded.error(), "decode wav_base64: "));
  }

  audio_probe::EmbedOptions options;
  options.analyze = arg == "sample";
  options.no_loop = r.no_loop;
  options.loop_start = r.loop_start;
  options.loop_end = r.loop_end;
  options.root_hz = r.root_hz;
  auto prepared = audio_probe::prepare_sample_for_embedding(std::move(*loaded), options);
  if (!prepared) return std::unexpected(prepared.error().message());

  const std::uint64_t n = prepared->frames();
  const double rate = prepared->rate;
  const std::optional<dsp_ir::SampleLoop> loop = prepared->loop_region;
  const std::optional<double> root = prepared->root_hz;
  if (!graph.set_struct_arg(r.node_id, arg, dsp_ir::StructArg{std::move(*prepared)})) {
    return std::unexpected(fmt::format("node {} can't take a \"{}\" sample", r.node_id, arg));
  }

  json::Object o;
  json::put_member_u32(o, "node", r.node_id.value);
  json::put_member_str(o, "arg", arg);
  json::put_member_u64(o, "samples", n);
  json::put_member_f64(o, "rate", rate);
  json::put_member_u64(o, "embedded_kb", 4 * ((2 * n + 2) / 3) / 1024);
  if (loop) {
    json::put_member_u64(o, "loop_start", loop->start);
    json::put_member_u64(o, "loop_end", loop->end);
  }
  if (root) json::put_member_f64(o, "root_hz", *root);
  return json::Value(std::move(o));
}

}  // namespace kivel::frontier_builder
