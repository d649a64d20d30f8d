/*
 * Runs the synth-config and faceplate tools against an in-memory spec store and compares both the
 * answer text and the spec left in the store. A small fixture inserts one spec, calls a tool with
 * JSON text and hands back copies of the stored spec. Calls within a test build on each other,
 * since values not given are kept from earlier calls, so their order matters. The last tests cover
 * the listing of nameable modules and two JSON writers directly, without a store.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "fixtures.hpp"
#include "kivel/frontier_builder/config_tools.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/starting.hpp"

namespace {

using namespace kivel::frontier_builder;
using kivel::json::Value;
namespace spec = kivel::spec;

Value parse(const std::string& text) { return *kivel::json::parse(text); }

kivel::wire::SlotWire macro_01() { return kivel::wire::SlotWire{*kivel::wire::HostSlot::from_exact_name("macro_01"), 0}; }

// A graph that fails to read is recorded as a test failure and replaced by an empty one.
// `EXPECT_TRUE` is used because the `ASSERT_` macros return without a value and cannot stand in a
// function that returns a graph.
kivel::node_graph::NodeGraph graph_of(std::string_view text) {
  auto g = kivel::node_graph::graph_from_json_text(text);
  EXPECT_TRUE(g) << text;
  return g ? std::move(*g) : kivel::node_graph::NodeGraph{};
}

// osc 1 → lowpass 2 → vca 3, with an lfo 4 on the cutoff; a rack 10 holding node 11.
constexpr std::string_view kGraph =
    R"({"nodes":[{"id":1,"op":"oscillator"},{"id":2,"op":"lowpass_hz"},{"id":3,"op":"vca"},)"
    R"({"id":4,"op":"lfo"}],"edges":[{"from":{"node":1},"to":2,"inlet":"audio"},)"
    R"({"from":{"node":2},"to":3,"inlet":"audio"},{"from":{"node":4},"to":2,"inlet":{"param":"cutoff_hz"}}],)"
    R"("output":3,"racks":[{"id":10,"name":"Grit","body":{"nodes":[{"id":11,"op":"saturate"}],"edges":[],"output":11}}]})";

// `store` is declared before `id`, so it exists by the time the constructor body inserts the spec
// and keeps the id it was given.
struct Store {
  SharedSpecStore store = new_shared_spec_store();
  std::string id;
  explicit Store(spec::KivelSpec s) { id = (*store->lock())->insert(std::move(s)); }
  // Returns a copy, so a snapshot taken before a call stays unchanged when the tool edits the
  // stored spec.
  spec::KivelSpec stored() const { return *(*store->lock())->get(id); }
  // Any outcome other than ok gets the prefix "ERR ", which lets one string comparison cover both
  // the kind and the text.
  std::string call(Tool& tool, const std::string& args) const {
    ToolOutcome o = tool.call(parse(args));
    return (o.kind == ToolOutcome::Kind::ok ? "" : "ERR ") + o.text;
  }
};

// The family starts as unknown, so the synth test can see the tool change it to synth.
spec::KivelSpec effect_spec() { return spec::spec_from_dsp_graph("New Kivel", spec::KivelFamily::unknown, graph_of(kGraph)); }

TEST(SetSynthConfig, DefaultsClampsAndKeptMembers) {
  Store st(effect_spec());
  auto tool = make_set_synth_config_tool(st.store);
  EXPECT_EQ(tool->scope(), ToolScope::synth);
  EXPECT_EQ(tool->definition().name, "set_synth_config");
  // With nothing but the id given, the tool still creates the synth section and fills it with
  // defaults: poly, 8 voices, x2, no glide.
  const std::string first = st.call(*tool, R"({"spec_id":")" + st.id + R"("})");
  EXPECT_NE(first.find(R"("synth":{"glide_s":0.0,"legato":false,"mode":"poly","oversample":"x2","phase_mode":"continuous","voices":8})"),
            std::string::npos)
      << first;
  // `rfind` with position 0 can match only at the start, so this checks that the answer begins
  // with `diagnostics`.
  EXPECT_EQ(first.rfind(R"({"diagnostics":[)", 0), 0u) << first;
  spec::KivelSpec s = st.stored();
  EXPECT_EQ(s.identity.family, spec::KivelFamily::synth);
  ASSERT_TRUE(s.synth);
  EXPECT_EQ(*s.synth, spec::SynthConfig{});

  // Each value stored otherwise than asked is named in the answer's notes.
  const struct {
    const char* args;
    std::uint32_t voice_count;
    double glide;
    const char* notes;
  } clamps[] = {
      {R"("voice_count":0)", 1, 0.0, R"("notes":["`voice_count` 0 is outside 1..32 voices: stored as 1"])"},
      {R"("voice_count":1000000000)", 32, 0.0,
       R"("notes":["`voice_count` 1000000000 is outside 1..32 voices: stored as 32"])"},
      {R"("glide_s":-1)", 32, 0.0, R"("notes":["`glide_s` -1 is outside 0..5 s: stored as 0"])"},
      {R"("glide_s":12,"voice_count":33)", 32, 5.0,
       R"("notes":["`voice_count` 33 is outside 1..32 voices: stored as 32","`glide_s` 12 is outside 0..5 s: stored as 5"])"}};
  for (const auto& c : clamps) {
    const std::string answer = st.call(*tool, R"({"spec_id":")" + st.id + R"(",)" + c.args + "}");
    EXPECT_NE(answer.find(c.notes), std::string::npos) << answer;
    EXPECT_EQ(st.stored().synth->voice_count, c.voice_count) << c.args;
    EXPECT_EQ(st.stored().synth->glide_s, c.glide) << c.args;
  }
  // In mono the answer reports one voice while the store keeps the requested 12. No note is given,
  // as 12 is within 1..32 and is stored as asked. The closing brace in the search text keeps
  // `"voices":1` from matching 12.
  const std::string mono = st.call(*tool, R"({"spec_id":")" + st.id + R"(","mode":"mono","voice_count":12})");
  EXPECT_NE(mono.find(R"("voices":1})"), std::string::npos) << mono;
  EXPECT_EQ(mono.find("notes"), std::string::npos) << mono;
  EXPECT_EQ(st.stored().synth->voice_count, 12u);
  // The id is written out here, so this relies on the first spec inserted into a new store being
  // called `spec_01`.
  st.call(*tool, R"(["spec_01",null,null,0.5])");
  EXPECT_EQ(st.stored().synth->mode, spec::SynthMode::mono);  // kept from the call before
  EXPECT_EQ(st.stored().synth->glide_s, 0.5);
}

TEST(SetSynthConfig, RefusalsLeaveTheStoreAlone) {
  Store st(effect_spec());
  auto tool = make_set_synth_config_tool(st.store);
  const spec::KivelSpec before = st.stored();
  EXPECT_EQ(st.call(*tool, "null"), "ERR set_synth_config: invalid input — invalid type: null, expected struct SetSynthConfigInput");
  EXPECT_EQ(st.call(*tool, R"({"spec_id":"spec_01","voices":4})").rfind("ERR set_synth_config: invalid input — unknown field `voices`", 0), 0u);
  EXPECT_EQ(st.call(*tool, R"({"spec_id":"spec_01","mode":"duo"})").rfind("ERR set_synth_config: invalid input — unknown variant", 0), 0u);
  // The input is well-formed and the id is not in the store, so the refusal comes without the
  // "invalid input" prefix of the reader.
  EXPECT_EQ(st.call(*tool, R"({"spec_id":"spec_09"})"), R"(ERR unknown spec_id "spec_09")");
  EXPECT_EQ(st.stored(), before);
}

TEST(SetFaceplate, VisualThemeTitleAndNames) {
  Store st(effect_spec());
  auto tool = make_set_faceplate_tool(st.store);
  EXPECT_EQ(tool->scope(), ToolScope::any);
  const std::string bare = st.call(*tool, R"({"spec_id":")" + st.id + R"("})");
  // Searching up to `"warnings"` shows that the note ends there, with no list of ignored names
  // added.
  EXPECT_NE(bare.find(R"("note":"faceplate set: title/theme/names applied","warnings")"), std::string::npos) << bare;
  spec::KivelSpec s = st.stored();
  ASSERT_TRUE(s.visual);
  EXPECT_EQ(s.visual->theme, spec::ThemeSpec::default_theme());
  EXPECT_EQ(s.visual->title, "New Kivel");

  // The title is trimmed at both ends and written to the identity as well as the visual. An empty
  // colour keeps the stored one.
  st.call(*tool, R"({"spec_id":")" + st.id + R"(","title":"  Acid Bass \t","theme":{"accent_hex":"#ff0000","panel_hex":""}})");
  s = st.stored();
  EXPECT_EQ(s.identity.name, "Acid Bass");
  EXPECT_EQ(s.visual->title, "Acid Bass");
  EXPECT_EQ(s.visual->theme.accent_hex, "#ff0000");
  EXPECT_EQ(s.visual->theme.panel_hex, spec::ThemeSpec::default_theme().panel_hex);
  // A title of blanks is empty once trimmed and leaves the name as it was.
  st.call(*tool, R"({"spec_id":")" + st.id + R"(","title":"   "})");
  EXPECT_EQ(st.stored().identity.name, "Acid Bass");

  // Names: applied to top-level modules only; unknown ones listed in input order.
  const std::string named = st.call(
      *tool, R"({"spec_id":")" + st.id +
                 R"(","names":[{"node":"fx","module":1,"name":" Sub Osc "},{"node":"voice","module":99,"name":"x"},)"
                 R"({"node":"master","module":1,"name":"y"},{"node":"fx","module":11,"name":"z"},)"
                 R"({"node":"fx","module":10,"name":"r"},{"node":"fx","module":2,"name":"  "}]})");
  // Rack 10 and node 11 inside it count as unknown, because neither is a top-level module. Module
  // 2 is not listed: it exists, and its blank name is a request to clear. The quotes are escaped
  // since the list sits inside a JSON string.
  EXPECT_NE(named.find(R"(; ignored name for unknown module(s) [\"voice#99\", \"master#1\", \"fx#11\", \"fx#10\"]")"),
            std::string::npos)
      << named;
  s = st.stored();
  const auto& graph = *s.graph.nodes[1].dsp;
  EXPECT_EQ(graph.node(kivel::node_graph::NodeId{1})->name, " Sub Osc ");  // stored as given
  EXPECT_FALSE(graph.node(kivel::node_graph::NodeId{2})->name);            // blank clears
  EXPECT_NE(named.find(R"({"label":" Sub Osc ","module":1,"node":"fx"})"), std::string::npos) << named;
  EXPECT_NE(named.find(R"({"label":"Lowpass","module":2,"node":"fx"})"), std::string::npos) << named;
}

TEST(SetFaceplate, ABadThemeRefusesTheWholeCall) {
  Store st(effect_spec());
  auto tool = make_set_faceplate_tool(st.store);
  const spec::KivelSpec before = st.stored();
  // The title in this call is valid, yet it must not be stored: the input is refused as a whole
  // before anything is applied.
  EXPECT_EQ(st.call(*tool, R"({"spec_id":")" + st.id + R"(","title":"New","theme":"dark"})"),
            R"(ERR set_faceplate: invalid input — invalid type: string "dark", expected struct ThemeSpec)");
  EXPECT_EQ(st.stored(), before);
}

TEST(NameableModules, OncePerModuleWithoutHostBindings) {
  spec::KivelSpec s = effect_spec();
  // A host binding on the cutoff adds a macro control that names no module.
  s.controls.bindings.push_back(kivel::frontier_builder::testing::binding("Cutoff", "fx", "cutoff_hz", macro_01(), 1000.0));
  const std::vector<NameableModule> modules = collect_nameable_modules(s);
  std::set<std::pair<std::string, std::uint32_t>> seen;
  for (const NameableModule& m : modules) {
    // `emplace` reports false for a pair already in the set, so a module listed twice fails here.
    EXPECT_TRUE(seen.emplace(m.node, m.module).second) << m.node << "#" << m.module;
    EXPECT_FALSE(m.label.empty());
  }
  // Must stop the test when the list is empty, because `front()` on an empty vector is undefined.
  ASSERT_FALSE(modules.empty());
  EXPECT_EQ(modules.front().node, "fx");
  EXPECT_TRUE(collect_nameable_modules(spec::spec_from_dsp_graph("e", spec::KivelFamily::unknown, graph_of(R"({"nodes":[],"edges":[]})")))
                  .empty());
}

TEST(ConfigWriters, SynthViewAndSlotWire) {
  SynthView v;
  // JSON has no way to write NaN, so the writer is expected to give null.
  v.glide_s = std::numeric_limits<double>::quiet_NaN();
  v.voices = 4;
  EXPECT_EQ(kivel::json::to_text(serialize_synth_config_value(v)),
            R"({"glide_s":null,"legato":false,"mode":"poly","oversample":"x2","phase_mode":"continuous","voices":4})");
  EXPECT_EQ(kivel::json::to_text(host_slot_to_json_string(macro_01())), R"("macro_01__t0")");
}

}  // namespace
