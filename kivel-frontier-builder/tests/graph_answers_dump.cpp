// Writes the answers of a run of graph edits, one JSON text per line, for the
// jq check that every object in them holds its members in sorted order.
#include <cstdio>
#include <string>

#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/spec/starting.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;

int main() {
  SharedSpecStore store = new_shared_spec_store();
  const std::string id = (*store->lock())->insert(spec::default_synth_spec("Keys"));
  auto run = [&](std::unique_ptr<Tool> tool, std::string args) {
    args.insert(1, R"("spec_id":")" + id + "\",");
    const ToolOutcome out = tool->call(json::parse(args).value());
    std::printf("%s\n", out.text.c_str());
  };
  run(make_graph_add_node_tool(store), R"({"op":"reverb","target":"master"})");
  run(make_graph_add_node_tool(store), R"({"op":"lowpass_hz","params":{"cutoff_hz":90000}})");
  run(make_graph_connect_tool(store), R"({"from":0,"to":4,"inlet":"audio"})");
  run(make_graph_connect_tool(store), R"({"from":2,"to":4,"inlet":"cutoff_hz","amount":0.5})");
  run(make_graph_set_output_tool(store), R"({"node_id":77})");
  run(make_graph_create_rack_tool(store), R"({"nodes":[4],"name":"Tone"})");
  return 0;
}
