// An effect built only through the graph tools over the bridge's dispatch, then
// compiled and played.
#include <gtest/gtest.h>

#include <cmath>

#include "fakes.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/tools.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/spec/starting.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
using namespace kivel::mcp_bridge::testing;
namespace fb = kivel::frontier_builder;

namespace {

// Members initialise in declaration order, and `tools` is built from `store` and `session`, so it
// has to stay below them.
struct Bridge {
  std::shared_ptr<FakeSession> session = std::make_shared<FakeSession>(
      spec::spec_from_dsp_graph("Built", spec::KivelFamily::saturation, node_graph::NodeGraph{}));
  fb::SharedSpecStore store = fb::new_shared_spec_store();
  fb::ToolRegistry tools = build_session_toolset("abcd0123", store, session, nullptr);

  // The `result` of a call that the bridge answers as ok.
  json::Value call(std::string_view name, std::string_view args) {
    // The false is the synth flag, matching the effect built above. Malformed `args` make value()
    // throw, which fails the test at the call that wrote them.
    const json::Value reply = dispatch_tool_call(tools, false, name, json::parse(args).value());
    EXPECT_EQ(*reply.if_object()->find("ok"), json::Value(true)) << name << " " << json::to_text(reply);
    const json::Value* result = reply.if_object()->find("result");
    // Cloned because `result` points into `reply`, which dies on return.
    return result ? result->clone() : json::Value();
  }
};

// The peak is 0.25, so a whole number of cycles has an RMS of about 0.177, the level to hold the
// results below against.
std::vector<float> sine(double hz, std::size_t frames) {
  std::vector<float> v(frames);
  for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(0.25 * std::sin(2.0 * M_PI * hz * double(i) / 48000.0));
  return v;
}

// Feeds the input through in blocks and measures channel 0 only, leaving out the first `skip`
// frames so the filter's start-up does not count. With 24000 frames and a skip of 4800, the first
// 0.1 s is dropped and 19200 samples are averaged. `skip` must be below the input length,
// otherwise the division is 0 by 0.
double rms_after(audio_node::AudioUnit& unit, const std::vector<float>& input, std::size_t skip) {
  // The same unit is played twice by the test; without the reset the second tone would start from
  // the state left by the first.
  unit.reset();
  audio_node::AudioBuffer in(1);
  audio_node::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  double sum = 0.0;
  std::size_t counted = 0;
  for (std::size_t start = 0; start < input.size(); start += audio_node::kMaxBlock) {
    // The last block is shorter when the input length is not a multiple of kMaxBlock.
    const std::size_t n = std::min(audio_node::kMaxBlock, input.size() - start);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(start), n, in.channel(0));
    unit.process(n, in.ref(), out.mut());
    for (std::size_t s = 0; s < n; ++s) {
      if (start + s < skip) continue;
      sum += double(out.channel(0)[s]) * out.channel(0)[s];
      ++counted;
    }
  }
  return std::sqrt(sum / double(counted));
}

TEST(GraphToolsOverTheBridge, BuildValidateCompileAndPlay) {
  Bridge b;
  // sync_live puts the session's spec into the store and answers with its id; the later calls all
  // edit that stored spec.
  const std::string id = *b.call("sync_live", "{}").if_object()->find("spec_id")->if_string();
  auto add = [&](std::string_view op, std::string_view params) {
    const json::Value r = b.call("graph_add_node", R"({"spec_id":")" + id + R"(","op":")" + std::string(op) +
                                                       R"(","params":)" + std::string(params) + "}");
    const json::Value* node = r.if_object() ? r.if_object()->find("node_id") : nullptr;
    EXPECT_NE(node, nullptr) << json::to_text(r);
    // The 0 only lets the test run on after the expectation above has recorded the failure.
    return node != nullptr && node->if_uint() ? *node->if_uint() : 0;
  };
  const auto scale = add("scale", R"({"factor":0.8,"offset":0})");
  // Here `params` is a JSON string whose text is itself an object, and the next call gives
  // cutoff_hz as the string "800". Both looser forms must be accepted like the plain object used
  // for scale.
  const auto sat = add("saturate", R"("{\"drive\": 1.5}")");
  const auto lp = add("lowpass_hz", R"({"cutoff_hz":"800","q":0.7071})");
  // `from` is pasted in as raw JSON, so the caller supplies any quotes: "input" needs them, a
  // numeric id does not.
  auto wire = [&](std::string from, std::uint64_t to) {
    const json::Value r = b.call("graph_connect", R"({"spec_id":")" + id + R"(","from":)" + from + R"(,"to":)" +
                                                      std::to_string(to) + R"(,"inlet":"audio"})");
    EXPECT_TRUE(r.if_object()->contains("diagnostics")) << json::to_text(r);
  };
  wire(R"("input")", scale);
  wire(std::to_string(scale), sat);
  // A node id may also come as a string of digits.
  std::string quoted_sat = std::to_string(sat);
  quoted_sat.insert(quoted_sat.begin(), '"');
  quoted_sat.push_back('"');
  wire(quoted_sat, lp);
  b.call("graph_set_output", R"({"spec_id":")" + id + R"(","node_id":)" + std::to_string(lp) + "}");

  const json::Value report = b.call("graph_validate", R"({"spec_id":")" + id + "\"}");
  EXPECT_EQ(*report.if_object()->find("ok"), json::Value(true)) << json::to_text(report);
  EXPECT_TRUE(report.if_object()->find("errors")->if_array()->empty());
  const json::Value view = b.call("graph_inspect", R"({"spec_id":")" + id + "\"}");
  // Three nodes for three add calls: the graph's "input" source is not counted as a node.
  EXPECT_EQ(view.if_object()->find("nodes")->if_array()->size(), 3U);
  EXPECT_EQ(*view.if_object()->find("output")->if_uint(), lp);

  // Read straight from the store rather than through a tool, so what gets compiled is the spec the
  // calls really edited.
  const spec::KivelSpec built = (*b.store->lock())->get(id).value();
  auto unit = node_graph::compile_graph(*built.graph.nodes[1].dsp, dsp_compile::BindingEnv(), {});
  ASSERT_TRUE(unit.has_value()) << unit.error().message();
  (*unit)->set_sample_rate(48000.0);
  (*unit)->allocate();
  const double low = rms_after(**unit, sine(100.0, 24000), 4800);
  const double high = rms_after(**unit, sine(10000.0, 24000), 4800);
  // Proves the chain passes sound; a silent graph would make the ratio below meaningless.
  EXPECT_GT(low, 0.05);
  // -30 dB is an amplitude ratio of about 0.032. From 800 Hz to 10000 Hz a one-pole slope would
  // lose only about 22 dB, so this needs the steeper filter to be wired in and set to its cutoff.
  EXPECT_LT(20.0 * std::log10(high / low), -30.0) << high << " vs " << low;
}

}  // namespace
