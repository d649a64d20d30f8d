// The read-only graph tools: the op listing with inlets and signal, the voice
// graph with its racks collapsed, and the buildability check.

#include <cstdint>
#include <utility>

#include "graph_texts.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/helpers.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/op_signal.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/node_graph/leaf_view.hpp"
#include "kivel/node_graph/validate.hpp"

namespace kivel::frontier_builder {

namespace {

ToolDefinition view_definition(std::string_view name, const schema::TypeInfo& input) {
  return {std::string(name), std::string(graph_texts::description(name)), input_schema(input)};
}

void write_strings(json::TextWriter& w, const std::vector<std::string>& list) {
  w.begin_array();
  for (const std::string& s : list) w.string(s);
  w.end_array();
}

void write_node_op(json::TextWriter& w, const dsp_ir::OpSpec& op) {
  w.begin_object();
  w.key("op");
  w.string(op.name);
  w.key("is_source");
  // An op with no inputs starts a signal rather than processing one, which is all that is_source
  // means here.
  w.boolean(op.inputs == 0);
  w.key("inlets");
  write_strings(w, inlet_names(node_graph::op_inlets(op.name)));
  w.key("signal");
  write_op_signal(describe_op_signal(op), w);
  w.key("doc");
  w.string(op.description);
  w.end_object();
}

// The name and ports keys are left out when the rack has none, so a reader must treat a missing
// key as empty. The members are bare ids taken from the body's own node list; the nodes themselves
// are not written out.
void write_rack_view(json::TextWriter& w, const node_graph::Rack& rack) {
  w.begin_object();
  w.key("id");
  w.u64(rack.id.value);
  if (rack.name) {
    w.key("name");
    w.string(*rack.name);
  }
  if (!rack.ports.empty()) {
    w.key("ports");
    w.begin_array();
    for (const node_graph::ControlPort& p : rack.ports) node_graph::write_json(w, p);
    w.end_array();
  }
  w.key("members");
  w.begin_array();
  for (const node_graph::Node& n : rack.body.nodes) w.u64(n.id.value);
  w.end_array();
  w.end_object();
}

// An edge as graph_inspect shows it: the graph input is named "input", the word graph_connect's
// `from` takes, so an edge read here can be wired again as it reads.
void write_view_edge(json::TextWriter& w, const node_graph::Edge& e) {
  w.begin_object();
  w.key("from");
  // An edge whose source holds no node comes from the graph's own input.
  if (e.from.node) {
    node_graph::write_json(w, e.from);
  } else {
    w.string("input");
  }
  w.key("to");
  w.u64(e.to.value);
  w.key("inlet");
  node_graph::write_json(w, e.inlet);
  w.key("amount");
  node_graph::write_json(w, e.amount);
  w.end_object();
}

void write_diagnostics(json::TextWriter& w, const std::vector<node_graph::Diagnostic>& list) {
  w.begin_array();
  for (const node_graph::Diagnostic& d : list) node_graph::write_diagnostic(w, d);
  w.end_array();
}

class ListNodeOpsTool final : public Tool {
public:
  ToolDefinition definition() const override { return view_definition("list_node_ops", kNoInputType); }
  ToolOutcome call(const json::Value& arguments) override {
    // The tool takes no input, yet its arguments still go through the parser, so a record the
    // parser refuses becomes a tool error instead of being ignored.
    auto input = parse_no_input(prepared_arguments("list_node_ops", arguments), "list_node_ops");
    if (!input) return ToolOutcome::err(std::move(input.error()));
    return ToolOutcome::ok(list_node_ops_text());
  }
};

// An embedded sample as graph_inspect names it without its audio: every object holding a
// "pcm16" payload (a sample argument, or the sample inside an oscillator's source) has the
// payload replaced by the frame count it encodes; rate, loop and root pitch stay.
void drop_sample_data(json::Value& v) {
  // The walk edits the tree in place and goes through arrays and objects at any depth, since a
  // sample may sit inside a struct argument's nested source. Scalars fall through both branches
  // unchanged.
  if (json::Array* a = v.if_array()) {
    for (json::Value& e : *a) drop_sample_data(e);
    return;
  }
  json::Object* o = v.if_object();
  if (o == nullptr) return;
  // The payload must be a string and have a rate beside it; an object that merely has a pcm16 key
  // of another shape is walked like the rest.
  if (const json::Value* pcm = o->find("pcm16"); pcm != nullptr && pcm->is_string() && o->contains("rate")) {
    const std::string& text = *pcm->if_string();
    // Four base64 characters carry three bytes, and each closing '=' takes one byte away. A text
    // of 12 characters ending in one '=' gives 12 / 4 * 3 = 9, less 1 is 8 bytes, and so 4 frames
    // of 16 bits.
    std::size_t pad = 0;
    while (pad < text.size() && pad < 2 && text[text.size() - 1 - pad] == '=') ++pad;
    const std::uint64_t whole = text.size() / 4 * 3;
    // The guard matters for malformed text: a lone "=" has no whole group but one pad, and the
    // unsigned subtraction would wrap to a huge count.
    const std::uint64_t bytes = whole >= pad ? whole - pad : 0;
    // The count has to be finished before this point, because `text` refers to the string that the
    // erase destroys.
    o->erase("pcm16");
    o->insert("frames", json::Value(bytes / 2));
    return;
  }
  for (json::Member& m : *o) drop_sample_data(m.value);
}

// graph_inspect and graph_validate: the voice graph of a stored spec, read
// under the store's lock and written once the lock is released.
template <class Input>
class VoiceGraphView final : public Tool {
public:
  using Parse = ParsedInput<Input> (*)(json::Value, std::string_view);
  using Reader = std::string (*)(const NodeGraph&, const Input&);
  VoiceGraphView(std::string_view name, const schema::TypeInfo& type, Parse parse, Reader reader, SharedSpecStore store)
      : name_(name), type_(type), parse_(parse), reader_(reader), store_(std::move(store)) {}
  ToolDefinition definition() const override { return view_definition(name_, type_); }
  ToolOutcome call(const json::Value& arguments) override {
    auto input = parse_(prepared_arguments(name_, arguments), name_);
    if (!input) return ToolOutcome::err(std::move(input.error()));
    // The lambda returns a copy of the graph, so the reader can write long JSON without holding up
    // other users of the store. The result is nested: the outer expected fails when the spec can't
    // be read, the inner one when the target can't be resolved.
    auto graph = with_spec(store_, input->spec_id,
                           [target = input->target](const spec::KivelSpec& s) -> std::expected<NodeGraph, std::string> {
                             auto g = target_graph_or_empty(s, target);
                             if (!g) return std::unexpected(std::move(g.error()));
                             // The first dereference unwraps the expected and the second follows
                             // the pointer to the graph inside the locked spec. That pointer must
                             // not leave the lambda, so the graph is copied here.
                             return **g;
                           });
    // The outer error has to be ruled out before the inner expected may be looked at.
    if (!graph) return ToolOutcome::err(std::move(graph.error()));
    if (!*graph) return ToolOutcome::err(std::move(graph->error()));
    return ToolOutcome::ok(reader_(**graph, *input));
  }

private:
  std::string_view name_;
  const schema::TypeInfo& type_;
  Parse parse_;
  Reader reader_;
  SharedSpecStore store_;
};

std::string inspect_text(const NodeGraph& graph, const GraphInspectInput& input) {
  return graph_view_text(graph, input.sample_data);
}
// The input is unused because its target was already resolved when the graph was fetched.
std::string check_text(const NodeGraph& graph, const GraphViewInput&) { return graph_check_report_text(graph); }

}  // namespace

// The ops come out in catalogue order, and the text depends on no spec, which is why its tool
// needs no store.
std::string list_node_ops_text() {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("ops");
  w.begin_array();
  for (const dsp_ir::OpSpec& op : dsp_ir::op_catalog()) write_node_op(w, op);
  w.end_array();
  w.end_object();
  return out;
}

// Writes the nodes, edges and output of the top level, with racks reduced to their id, name, ports
// and member ids. With sample_data false, embedded audio is replaced by frame counts, which keeps
// the answer small.
std::string graph_view_text(const NodeGraph& graph, bool sample_data) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("nodes");
  w.begin_array();
  for (const node_graph::Node& n : graph.nodes) {
    // The full form is streamed straight to the writer. The reduced form needs a JSON tree first,
    // since the payload can only be cut out of a tree; the graph itself is not changed.
    if (sample_data) {
      node_graph::write_json(w, n);
      continue;
    }
    json::Value node = node_graph::to_json(n);
    drop_sample_data(node);
    w.value(node);
  }
  w.end_array();
  w.key("edges");
  w.begin_array();
  for (const node_graph::Edge& e : graph.edges) write_view_edge(w, e);
  w.end_array();
  w.key("output");
  // The output key is present even when no output is set, as null, while the racks key below is
  // dropped when there are no racks.
  if (graph.output) {
    w.u64(graph.output->value);
  } else {
    w.null();
  }
  if (!graph.racks.empty()) {
    w.key("racks");
    w.begin_array();
    for (const node_graph::Rack& r : graph.racks) write_rack_view(w, r);
    w.end_array();
  }
  w.end_object();
  return out;
}

// Only errors decide `ok`; a graph with warnings alone still reports true. The errors appear
// twice, as plain messages under `errors` and as full records under `diagnostics`, while warnings
// have only the record form.
std::string graph_check_report_text(const NodeGraph& graph) {
  auto [errors, warnings] = node_graph::partition_graph_diagnostics(node_graph::validate_graph(graph));
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(errors.empty());
  w.key("errors");
  write_strings(w, diagnostic_messages(errors));
  w.key("diagnostics");
  write_diagnostics(w, errors);
  w.key("warnings");
  write_diagnostics(w, warnings);
  w.end_object();
  return out;
}

std::unique_ptr<Tool> make_list_node_ops_tool() { return std::make_unique<ListNodeOpsTool>(); }
std::unique_ptr<Tool> make_graph_inspect_tool(SharedSpecStore store) {
  return std::make_unique<VoiceGraphView<GraphInspectInput>>("graph_inspect", kGraphInspectInputType,
                                                             &parse_graph_inspect_input, &inspect_text, std::move(store));
}
std::unique_ptr<Tool> make_graph_validate_tool(SharedSpecStore store) {
  return std::make_unique<VoiceGraphView<GraphViewInput>>("graph_validate", kGraphViewInputType, &parse_graph_view_input,
                                                          &check_text, std::move(store));
}

}  // namespace kivel::frontier_builder
