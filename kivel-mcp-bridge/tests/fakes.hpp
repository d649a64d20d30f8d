/*
 * Stands in for a running plugin instance, so tests can drive the bridge without audio or a host.
 * A test builds a small spec with spec_with_ops and hands it to FakeSession, which keeps one
 * current spec behind a mutex and replaces it on a successful apply. Setting an error string
 * beforehand makes apply or save_preset fail. For server tests, served_at reads the port and token
 * from a descriptor file, and ask_over_socket spends them on a single request.
 */
#pragma once
// A fake live session and tap for the registry and tool tests.

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/platform/socket.hpp"
#include "kivel/mcp_bridge/live_session.hpp"

namespace kivel::mcp_bridge::testing {

// The input node lands at nodes[0] and the DSP graph at nodes[1]; tests index nodes[1] directly,
// so keep this order. The ops are added in the given order, and no connection is made between
// them.
inline spec::KivelSpec spec_with_ops(std::string name, bool synth, std::vector<std::string> ops) {
  spec::KivelSpec s;
  s.identity.name = std::move(name);
  if (synth) s.synth = spec::SynthConfig{};
  spec::NodeSpec in;
  in.id.value = "in";
  in.type = spec::NodeType::graph_input;
  s.graph.nodes.push_back(in);
  spec::NodeSpec fx;
  fx.id.value = "fx";
  fx.type = spec::NodeType::dsp_graph;
  fx.dsp = node_graph::NodeGraph{};
  for (const std::string& op : ops) (void)fx.dsp->add_node(op, {}, {});
  s.graph.nodes.push_back(std::move(fx));
  return s;
}

struct FakeSession : LiveSession {
  // Mutable so that const readers such as snapshot can lock it too.
  mutable std::mutex mutex;
  spec::KivelSpec live;
  std::string apply_error;  // non-empty: apply fails with it
  std::vector<spec::KivelSpec> applied;
  std::string save_error;
  std::vector<std::string> saved_names;

  explicit FakeSession(spec::KivelSpec s) : live(std::move(s)) {}
  spec::KivelSpec snapshot() const override {
    std::lock_guard lock(mutex);
    return live;
  }
  bool is_synth() const override {
    std::lock_guard lock(mutex);
    return live.synth.has_value();
  }
  std::expected<void, std::string> apply(spec::KivelSpec s) override {
    std::lock_guard lock(mutex);
    // Checked before anything changes, so a refused apply leaves both `live` and `applied` as they
    // were.
    if (!apply_error.empty()) return std::unexpected(apply_error);
    // Copied here and moved on the next line; the other way round would record a moved-from spec.
    applied.push_back(s);
    live = std::move(s);
    return {};
  }
  std::expected<SavedPreset, std::string> save_preset(const std::string& folder, std::string_view name) override {
    std::lock_guard lock(mutex);
    if (name.empty()) return std::unexpected(std::string("preset name is empty"));
    if (!save_error.empty()) return std::unexpected(save_error);
    // Looked up before the name is appended, or a first save would report itself as a replacement.
    // Saving "A" twice gives false, then true, and leaves two entries.
    const bool replaced = std::find(saved_names.begin(), saved_names.end(), name) != saved_names.end();
    saved_names.emplace_back(name);
    return SavedPreset{folder + "/" + std::string(name) + (live.synth ? ".ksy" : ".kfx"), std::string(name),
                       live.synth.has_value(), replaced};
  }
  std::string preset_folder() const override { return "/presets"; }
};

struct FakeTap : frontier_builder::LiveTap {
  std::string name = "out";
  std::vector<float> latest_samples(std::size_t) const override { return {}; }
  float sample_rate() const override { return 48000.0f; }
  std::string label() const override { return name; }
};

// The port and token a started server wrote into its descriptor.
struct ServedAt {
  std::uint16_t port = 0;
  std::string token;
};
// A missing file reads as empty text, which does not parse, so it ends like a malformed
// descriptor: port 0 and an empty token.
inline ServedAt served_at(const std::string& descriptor_path) {
  std::ifstream in(descriptor_path);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto desc = json::parse(ss.str());
  if (!desc || !desc->is_object()) return {};
  const json::Value* port = desc->if_object()->find("port");
  const json::Value* token = desc->if_object()->find("token");
  if (port == nullptr || token == nullptr || !port->is_uint() || !token->is_string()) return {};
  return {static_cast<std::uint16_t>(*port->if_uint()), *token->if_string()};
}

// One request line over a fresh connection, with the token first; the whole reply comes back.
inline std::string ask_over_socket(const ServedAt& at, std::string_view line) {
  auto s = platform::connect_loopback(at.port);
  if (!s) return "connect failed";
  (void)platform::send_all(*s, at.token + "\n" + std::string(line) + "\n");
  // A failed read gives an empty string, which a test can tell apart from "connect failed".
  return platform::receive_all(*s).value_or("");
}

}  // namespace kivel::mcp_bridge::testing
