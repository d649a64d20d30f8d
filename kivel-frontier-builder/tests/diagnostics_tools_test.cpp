/*
 * Runs the diagnostics and tunable-listing tools with literal JSON arguments and compares their
 * answers, mostly as exact text, so key order, number format and error wording are all pinned.
 * Each tool comes from a factory, is called with a parsed value, and its outcome is flattened to
 * one string before the comparison. Telemetry reaches the diagnostics tool through a separately
 * installed lookup, which the tests must remove again. The listing tool reads specs from a shared
 * store by id, while the plain listing function takes a spec directly.
 */
#include <gtest/gtest.h>

#include <string>

#include "kivel/frontier_builder/diagnostics_tools.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/spec/starting.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::json::Value;
namespace spec = kivel::spec;
using kivel::observability::TelemetrySample;
using kivel::observability::TelemetrySnapshot;

// The result is dereferenced unchecked, so the text must be valid JSON.
Value parse(const std::string& text) { return *kivel::json::parse(text); }

// The `ERR ` prefix folds the outcome kind into the text, so one string comparison checks both.
std::string text_of(const ToolOutcome& o) { return (o.kind == ToolOutcome::Kind::ok ? "" : "ERR ") + o.text; }

// The destructor also runs when a failed ASSERT leaves the test early, so the lookup cannot leak
// into later tests. It installs an empty lookup and does not restore an earlier one, so guards
// must not be nested.
struct LookupGuard {
  explicit LookupGuard(TelemetryLookup l) { install_telemetry_lookup(std::move(l)); }
  ~LookupGuard() { install_telemetry_lookup({}); }
};

TEST(ReadDiagnostics, ReportUnavailableAndNoContext) {
  auto tool = make_read_diagnostics_tool("abcd0123");
  // Without telemetry the outcome is still ok, with `available` false, and `null` arguments are
  // accepted.
  EXPECT_EQ(text_of(tool->call(parse("null"))),
            R"x({"available":false,"instance":"abcd0123","reason":"no telemetry for this instance yet (it may not have processed audio, or diagnostics is unavailable in this host)"})x");
  {
    // The tool was made before this lookup was installed, so the checks below also show that the
    // lookup is consulted at call time.
    LookupGuard guard([](std::string_view id) -> std::optional<TelemetrySnapshot> {
      if (id != "abcd0123") return std::nullopt;
      TelemetrySnapshot s;
      s.instance = "abcd0123";
      s.kind = "synth";
      s.logging_on = false;
      s.active = true;
      // The initializer is positional and starts with the xruns (2), whereas the JSON row starts
      // with `cpu_pct` and has `xruns` fifth.
      TelemetrySample a{2, 12.5f, 0.5f, 0.0f, 3, 1.25f, 1.3333334f};
      TelemetrySample b = a;
      // JSON has no NaN, so this reading must come out as `null`, while `a` keeps its 12.5.
      b.cpu_pct = std::numeric_limits<float>::quiet_NaN();
      s.history = {a, b};
      s.latest = b;
      s.max_cpu_pct = 12.5f;
      s.recent_xruns = 4;
      return s;
    });
    // The text of `b`, expected twice: as `latest` and as the last history row.
    const std::string sample =
        R"({"cpu_pct":null,"peak":0.5,"dc":0.0,"voices":3,"xruns":2,"max_block_ms":1.25,"deadline_ms":1.3333334})";
    EXPECT_EQ(text_of(tool->call(parse("{}"))),
              R"({"instance":"abcd0123","kind":"synth","logging_on":false,"active":true,"latest":)" + sample +
                  R"(,"max_cpu_pct":12.5,"recent_xruns":4,"history":[{"cpu_pct":12.5,"peak":0.5,"dc":0.0,"voices":3,"xruns":2,"max_block_ms":1.25,"deadline_ms":1.3333334},)" +
                  sample + "]}");
    // `rfind(prefix, 0) == 0` is a starts-with test. An id the lookup does not know gets the same
    // unavailable answer.
    EXPECT_EQ(text_of(make_read_diagnostics_tool("other")->call(parse("{}"))).rfind(R"({"available":false,"instance":"other")", 0), 0u);
  }
  // The guard is gone here, yet the answer is an error: arguments are refused before availability
  // is reported.
  EXPECT_EQ(text_of(tool->call(parse(R"({"x":1})"))),
            "ERR read_diagnostics: invalid input — unknown field `x`, there are no fields");
  EXPECT_EQ(text_of(make_read_diagnostics_tool(std::nullopt)->call(parse("{}"))),
            "ERR read_diagnostics: no instance context (only available over the live MCP bridge)");
}

kivel::node_graph::NodeGraph graph_of(std::string_view text) {
  auto g = kivel::node_graph::graph_from_json_text(text);
  // ASSERT cannot be used in a function that returns a value, so a bad graph records a failure and
  // the test goes on with an empty one.
  EXPECT_TRUE(g) << text;
  return g ? std::move(*g) : kivel::node_graph::NodeGraph{};
}

TEST(ListTunableArgs, MembersModulesAndVoice) {
  auto effect = spec::spec_from_dsp_graph(
      "e", spec::KivelFamily::unknown,
      graph_of(R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":800,"q":0.7}},{"id":2,"op":"vca"}],)"
               R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":"audio"}],)"
               R"("output":2})"));
  SharedSpecStore store = new_shared_spec_store();
  const std::string id = (*store->lock())->insert(effect);
  auto tool = make_list_tunable_args_tool(store);
  const std::string first = text_of(tool->call(parse(R"({"spec_id":")" + id + R"("})")));
  // The same call must give the same text twice.
  EXPECT_EQ(first, text_of(tool->call(parse(R"({"spec_id":")" + id + R"("})"))));
  EXPECT_EQ(first.rfind(R"({"tunables":[{"node_id":"fx","dsp_node":1,"op":"lowpass_hz","arg":"cutoff_hz","label":")", 0), 0u)
      << first;
  // The graph says `800`; the listing writes it as a float, `800.0`.
  EXPECT_NE(first.find(R"("current_value":800.0)"), std::string::npos) << first;
  EXPECT_NE(first.find(R"("kind":"filter_cutoff","bindable":true,"control_class":"macro"})"), std::string::npos) << first;
  EXPECT_NE(first.find(R"(],"swappable":[{"node_id":"fx","dsp_node":1,"category":"filter","op":"lowpass_hz","variants":[)"),
            std::string::npos)
      << first;
  EXPECT_EQ(first.find("mod_routes"), std::string::npos);
  // The closing quote in the pattern limits the match to a string ending in `voice`, so the word
  // inside a longer label does not count.
  EXPECT_EQ(first.find("voice\""), std::string::npos);

  // Every dsp graph is walked in the spec's node order, each row under its own node's id.
  spec::KivelSpec two = effect;
  spec::NodeSpec master = two.graph.nodes[1];
  master.id.value = "master";
  master.synth_role = spec::SynthRole::fx;
  two.graph.nodes.push_back(master);
  const TunableListing both = list_tunable_args(two);
  // Each copy of the graph gives three rows: indexes 0 to 2 belong to `fx`, 3 to 5 to `master`.
  ASSERT_EQ(both.tunables.size(), 6u);
  EXPECT_EQ(both.tunables[0].node_id, "fx");
  EXPECT_EQ(both.tunables[2].node_id, "fx");
  EXPECT_EQ(both.tunables[3].node_id, "master");
  EXPECT_EQ(both.swappable.back().node_id, "master");

  EXPECT_EQ(text_of(tool->call(parse("null"))), "ERR list_tunable_args: invalid input — missing field `spec_id`");
  EXPECT_EQ(text_of(tool->call(parse(R"({"spec_id":"nope"})"))), R"(ERR unknown spec_id "nope")");

  spec::SynthConfig mono;
  mono.mode = spec::SynthMode::mono;
  mono.voice_count = 12;
  mono.glide_s = 0.25;
  auto synth = spec::synth_spec_from_graph(
      "s",
      graph_of(R"({"nodes":[{"id":1,"op":"oscillator"},{"id":2,"op":"lfo"},{"id":3,"op":"vca"}],"edges":[)"
               R"({"from":{"node":1},"to":3,"inlet":"audio"},{"from":{"node":2},"to":3,"inlet":{"param":"gain"},"amount":0.5}],"output":3,)"
               R"("racks":[{"id":10,"body":{"nodes":[{"id":11,"op":"saturate"}],"edges":[],"output":11}}]})"),
      mono);
  const TunableListing listing = list_tunable_args(synth);
  ASSERT_TRUE(listing.voice);
  // Mono mode does not reduce the reported count: the configured 12 comes back.
  EXPECT_EQ(listing.voice->voice_count, 12u);
  EXPECT_EQ(listing.voice->glide_s, 0.25);
  ASSERT_FALSE(listing.mod_routes.empty());
  // The route comes from the edge into the `gain` parameter, 2 to 3, not from the audio edge 1 to
  // 3.
  EXPECT_EQ(listing.mod_routes[0].source, 2u);
  EXPECT_EQ(listing.mod_routes[0].target, 3u);
  EXPECT_EQ(listing.mod_routes[0].arg, "gain");
  // The rack's inner node is part of this graph too, so its rows would also need a module and a
  // label.
  for (const TunableEntry& e : listing.tunables) {
    EXPECT_FALSE(e.module.empty()) << e.arg;
    EXPECT_FALSE(e.label.empty()) << e.arg;
  }
}

TEST(ListTunableArgs, RowWriters) {
  std::string out;
  kivel::json::TextWriter w(out);
  // The amount is NaN and must be written as `null`; the row keeps all its keys.
  write_mod_route_entry(ModRouteEntry{"voice", 2, "LFO", 3, "Amp", "gain", std::nan("")}, w);
  EXPECT_EQ(out, R"({"node_id":"voice","source":2,"source_label":"LFO","target":3,"target_label":"Amp","arg":"gain","amount":null})");
  out.clear();
  kivel::json::TextWriter w2(out);
  // An empty variant list is written as `[]`, not left out.
  write_swappable_entry(SwappableEntry{"fx", 1, "filter", "lowpass_hz", {}}, w2);
  EXPECT_EQ(out, R"({"node_id":"fx","dsp_node":1,"category":"filter","op":"lowpass_hz","variants":[]})");
  out.clear();
  kivel::json::TextWriter w3(out);
  write_tunable_entry(TunableEntry{"fx", 1, "gain_db", "db", "", "Amp", 1.0, -60.0, 12.0, "output_gain", true, "macro"}, w3);
  EXPECT_EQ(out, R"({"node_id":"fx","dsp_node":1,"op":"gain_db","arg":"db","label":"","module":"Amp","current_value":1.0,"min":-60.0,"max":12.0,"kind":"output_gain","bindable":true,"control_class":"macro"})");
}

}  // namespace
