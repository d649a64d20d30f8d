// The texts an AI model reads from a synth's and an effect host's bridge: every tool they name
// is a tool that exists, and every input property says what it is.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "fakes.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/tools.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
using namespace kivel::mcp_bridge::testing;
namespace fb = kivel::frontier_builder;

namespace {

struct Instance {
  std::shared_ptr<FakeSession> session;
  fb::ToolRegistry tools;
  json::Value listing;
  explicit Instance(bool synth)
      : session(std::make_shared<FakeSession>(spec_with_ops("Pad", synth, {"oscillator"}))),
        tools(build_session_toolset("abcd0123", fb::new_shared_spec_store(), session, std::make_shared<FakeTap>())),
        listing(tool_listing_entries(tools, tools.definitions(), synth)) {}
  std::string call(std::string_view name, std::string_view args) {
    return json::to_text(dispatch_tool_call(tools, session->is_synth(), name, json::parse(args).value()));
  }
};

void strings_of(const json::Value& v, std::vector<std::string>& out) {
  if (const std::string* s = v.if_string()) out.push_back(*s);
  if (const json::Array* a = v.if_array()) {
    for (const json::Value& e : *a) strings_of(e, out);
  }
  if (const json::Object* o = v.if_object()) {
    for (const json::Member& m : *o) strings_of(m.value, out);
  }
}

// The messages of a check's answer: its words for fix-hint kinds and rules are a vocabulary of
// their own, not texts that name tools.
void messages_of(const json::Value& v, std::string_view key, std::vector<std::string>& out) {
  static const std::set<std::string_view> kText = {"message", "errors", "warnings", "error", "note"};
  if (const std::string* s = v.if_string()) {
    if (kText.contains(key)) out.push_back(*s);
  }
  if (const json::Array* a = v.if_array()) {
    for (const json::Value& e : *a) messages_of(e, key, out);
  }
  if (const json::Object* o = v.if_object()) {
    for (const json::Member& m : *o) messages_of(m.value, m.key, out);
  }
}

// Every text of both instances: the listing, the workflow guide, the op and exemplar listings,
// each op's detail, the fixed notes of sync_live and apply_to_live and the checks' messages on
// a graph with no output.
std::vector<std::string> published_texts(Instance& synth, Instance& effect) {
  std::vector<std::string> texts;
  for (Instance* i : {&synth, &effect}) {
    strings_of(i->listing, texts);
    for (const char* tool : {"get_workflow", "list_node_ops", "list_dsp_ops", "list_exemplars", "sync_live"}) {
      texts.push_back(i->call(tool, "{}"));
    }
    texts.push_back(i->call("apply_to_live", R"({"spec_id":"spec_01"})"));
    for (const char* check : {"validate_spec", "compile_check", "graph_validate"}) {
      messages_of(json::parse(i->call(check, R"({"spec_id":"spec_01"})")).value(), "", texts);
    }
  }
  for (const dsp_ir::OpSpec& op : dsp_ir::op_catalog()) {
    texts.push_back(synth.call("describe_dsp_op", R"({"op":")" + std::string(op.name) + "\"}"));
  }
  return texts;
}

bool word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }

// The snake_case words of a text ([a-z][a-z0-9]*(_[a-z0-9]+)+), each a whole run of word
// characters: part of a longer identifier (`graph.nodes`, a path) is not a word of its own.
std::vector<std::string> snake_case_words(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const bool after_word = i > 0 && (word_char(text[i - 1]) || (text[i - 1] >= 'A' && text[i - 1] <= 'Z'));
    if (!word_char(text[i]) || after_word) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && word_char(text[end])) ++end;
    const std::string_view run = text.substr(i, end - i);
    const bool shaped = run.front() >= 'a' && run.front() <= 'z' && run.find('_') != std::string_view::npos &&
                        run.back() != '_' && run.find("__") == std::string_view::npos &&
                        (end == text.size() || !(text[end] >= 'A' && text[end] <= 'Z'));
    if (shaped) out.emplace_back(run);
    i = end;
  }
  return out;
}

TEST(PublishedTexts, EveryToolNamedIsATool) {
  Instance synth(true);
  Instance effect(false);
  // The broker's own tools join every listing.
  std::set<std::string> tools = {"list_instances", "listen_audio", "kivel_status"};
  for (Instance* i : {&synth, &effect}) {
    for (const json::Value& e : *i->listing.if_array()) tools.insert(*e.if_object()->find("name")->if_string());
  }
  // A name is taken for a tool's when it is snake_case and opens with a tool verb: the first
  // word of a tool that exists, or another verb a tool name would start with.
  std::set<std::string> verbs = {"propose", "create", "add", "remove", "delete", "make", "run", "fetch", "update",
                                 "edit", "show", "export", "search", "find", "play", "swap", "publish", "connect"};
  for (const std::string& t : tools) verbs.insert(t.substr(0, t.find('_')));
  verbs.erase("kivel");
  // The spec's node types, which the checks name.
  const std::set<std::string> not_tools = {"graph_input", "graph_output"};
  std::set<std::string> unknown;
  std::size_t mentions = 0;
  for (const std::string& text : published_texts(synth, effect)) {
    for (const std::string& name : snake_case_words(text)) {
      if (!verbs.contains(name.substr(0, name.find('_')))) continue;
      ++mentions;
      if (!tools.contains(name) && !not_tools.contains(name)) unknown.insert(name);
    }
  }
  EXPECT_GT(mentions, 100u);
  EXPECT_EQ(unknown, std::set<std::string>{});
}

// Each property of an input schema, nested ones (list items, the branches of a one-of) too,
// with its path.
void properties_of(const json::Value& schema, const std::string& path,
                   std::vector<std::pair<std::string, const json::Value*>>& out) {
  if (const json::Array* a = schema.if_array()) {
    for (const json::Value& e : *a) properties_of(e, path, out);
    return;
  }
  const json::Object* o = schema.if_object();
  if (o == nullptr) return;
  for (const json::Member& m : *o) {
    if (m.key == "properties" && m.value.if_object() != nullptr) {
      for (const json::Member& p : *m.value.if_object()) {
        out.emplace_back(path + "." + p.key, &p.value);
        properties_of(p.value, path + "." + p.key, out);
      }
    } else if (m.key == "items" || m.key == "oneOf" || m.key == "anyOf" || m.key == "allOf") {
      properties_of(m.value, path, out);
    }
  }
}

TEST(PublishedTexts, EveryInputPropertyIsDescribed) {
  std::size_t properties = 0;
  for (const bool synth : {true, false}) {
    Instance instance(synth);
    for (const json::Value& e : *instance.listing.if_array()) {
      const json::Object& tool = *e.if_object();
      std::vector<std::pair<std::string, const json::Value*>> found;
      properties_of(*tool.find("inputSchema"), *tool.find("name")->if_string(), found);
      for (const auto& [path, p] : found) {
        ++properties;
        const json::Value* d = p->if_object() != nullptr ? p->if_object()->find("description") : nullptr;
        EXPECT_TRUE(d != nullptr && d->if_string() != nullptr && !d->if_string()->empty()) << path;
      }
    }
  }
  EXPECT_GT(properties, 400u);
}

}  // namespace
