/*
 * Turns a graph spec into a RuntimeChain and runs that chain over audio. compile_graph_spec checks
 * the spec, orders its nodes with topo_order, gives every node but the graph_output one buffer,
 * and creates the runtime nodes in that order, each holding the indices of the buffers it uses.
 * Processing then walks the nodes once per slice, so a node reads what its source wrote moments
 * earlier. Latency is worked out separately from the spec by spec_latency_samples, which also
 * copes with graphs that would not compile.
 */
#include "kivel/runtime/graph_compiler.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "kivel/node_graph/latency.hpp"

namespace kivel::runtime {

using spec::NodeType;

// Caches raw pointers into the buffers' storage, so it must run again after a buffer is added,
// resized or replaced. Moving the vectors keeps their storage and with it these pointers; copying
// them does not.
void RuntimeChain::bind_buffers() {
  buffer_ptrs_.clear();
  buffer_ptrs_.reserve(buffers.size());
  for (auto& b : buffers) buffer_ptrs_.push_back(b.data());
}

// Runs the whole chain on one slice before starting the next, since the buffers hold at most
// max_block frames. With max_block 512, a call for 1200 frames runs slices of 512, 512 and 176.
void RuntimeChain::process(const float* input, float* output, std::size_t frames) {
  // At least 1, so that done advances on each pass and the loop ends.
  const std::size_t cap = std::max<std::size_t>(max_block, 1);
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(cap, frames - done);
    for (auto& node : nodes) node->process(buffer_ptrs_.data(), input + done, output + done, n);
    done += n;
  }
}

void RuntimeChain::process_frame(const float* input, float* output) {
  for (auto& node : nodes) node->process(buffer_ptrs_.data(), input, output, 1);
}

// Kahn's algorithm: a node is emitted once all its incoming edges have been used up. Ties follow
// spec order and then connection order, so the same spec gives the same result on each run.
RuntimeCompiled<std::vector<std::string>> topo_order(const std::vector<spec::NodeSpec>& nodes,
                                                      const std::vector<spec::ConnectionSpec>& connections) {
  std::unordered_map<std::string_view, std::size_t> slot;
  // A repeated id adds no entry, so the indices stay dense from 0. The views point into nodes,
  // which must outlive this walk; the result holds its own strings.
  for (const spec::NodeSpec& n : nodes) slot.try_emplace(n.id.value, slot.size());
  std::vector<std::size_t> in_degree(slot.size(), 0);
  std::vector<std::vector<std::size_t>> successors(slot.size());
  std::vector<std::string_view> names(slot.size());
  for (const auto& [name, i] : slot) names[i] = name;
  for (const spec::ConnectionSpec& c : connections) {
    const auto from = slot.find(c.from_node.value);
    const auto to = slot.find(c.to_node.value);
    if (from == slot.end() || to == slot.end()) {
      return std::unexpected(
          RuntimeCompileError::unknown_endpoint(fmt::format("{} -> {}", c.from_node.value, c.to_node.value)));
    }
    // A repeated connection is listed and counted twice, so the two decrements below still bring
    // the degree to 0 exactly once.
    successors[from->second].push_back(to->second);
    ++in_degree[to->second];
  }
  std::deque<std::size_t> queue;
  // Nodes in spec order, so the start of the walk does not depend on the map.
  std::vector<bool> queued(slot.size(), false);
  for (const spec::NodeSpec& n : nodes) {
    const std::size_t i = slot.at(n.id.value);
    if (in_degree[i] == 0 && !queued[i]) {
      queued[i] = true;
      queue.push_back(i);
    }
  }
  std::vector<std::string> order;
  order.reserve(slot.size());
  while (!queue.empty()) {
    const std::size_t i = queue.front();
    queue.pop_front();
    order.emplace_back(names[i]);
    for (const std::size_t s : successors[i]) {
      if (--in_degree[s] == 0) queue.push_back(s);
    }
  }
  // Nodes on a cycle, or fed by one, never reach in-degree 0. With in -> a, a -> b and b -> a,
  // only `in` is emitted: 1 of 3, hence the error.
  if (order.size() < slot.size()) return std::unexpected(RuntimeCompileError::cycle());
  return order;
}

RuntimeCompiled<std::size_t> resolve_source_buffer(const BufferMap& buffers, const spec::SpecNodeId& from_node,
                                                   std::uint32_t from_output) {
  // Output 0 goes by the bare node id; output 2 of `osc` is looked up as `osc:2`.
  // compile_graph_spec enters bare ids only.
  const std::string key = from_output == 0 ? from_node.value : fmt::format("{}:{}", from_node.value, from_output);
  if (const auto it = buffers.find(key); it != buffers.end()) return it->second;
  return std::unexpected(RuntimeCompileError::unknown_endpoint(
      fmt::format("missing output buffer for {}:{}", from_node.value, from_output)));
}

// Largest total of dsp_graph latencies along any path that ends at the graph_output. Sources of
// 100 and 40 samples feeding a node of 10 give 110. The depth-first walk keeps its own stack, so a
// long chain does not deepen the call stack. Without a graph_input or graph_output the answer is
// 0.
std::uint32_t spec_latency_samples(const std::vector<spec::NodeSpec>& nodes,
                                   const std::vector<spec::ConnectionSpec>& connections, float sample_rate) {
  const auto output = std::find_if(nodes.begin(), nodes.end(),
                                   [](const spec::NodeSpec& n) { return n.type == NodeType::graph_output; });
  const bool has_input = std::any_of(nodes.begin(), nodes.end(),
                                     [](const spec::NodeSpec& n) { return n.type == NodeType::graph_input; });
  if (output == nodes.end() || !has_input) return 0;
  const float rate = std::max(sample_rate, 1.0f);
  std::unordered_map<std::string_view, const spec::NodeSpec*> by_id;
  for (const spec::NodeSpec& n : nodes) by_id.try_emplace(n.id.value, &n);
  std::unordered_map<std::string_view, std::vector<std::string_view>> incoming;
  for (const spec::ConnectionSpec& c : connections) incoming[c.to_node.value].push_back(c.from_node.value);

  std::unordered_map<std::string_view, std::uint32_t> memo;
  std::unordered_set<std::string_view> visiting;
  auto own_latency = [&](std::string_view id) -> std::uint32_t {
    const auto it = by_id.find(id);
    if (it == by_id.end() || it->second->type != NodeType::dsp_graph || !it->second->dsp) return 0;
    return node_graph::latency_samples(*it->second->dsp, rate);
  };
  static const std::vector<std::string_view> kNone;
  auto sources_of = [&](std::string_view id) -> const std::vector<std::string_view>& {
    const auto it = incoming.find(id);
    return it == incoming.end() ? kNone : it->second;
  };

  // One frame per node under visit: the sources still to look at and the largest seen so far.
  struct Frame {
    std::string_view id;
    std::size_t next = 0;
    std::uint32_t input = 0;
  };
  std::vector<Frame> stack;
  std::uint32_t result = 0;
  // Returns a value when one is known at once, otherwise pushes a frame and returns nothing. A
  // node still under visit means a cycle; it counts as 0, which lets the walk end.
  auto enter = [&](std::string_view id) -> std::optional<std::uint32_t> {
    if (const auto m = memo.find(id); m != memo.end()) return m->second;
    if (visiting.contains(id)) return 0u;
    visiting.insert(id);
    stack.push_back(Frame{id});
    return std::nullopt;
  };
  if (auto done = enter(output->id.value)) return *done;
  while (!stack.empty()) {
    Frame& top = stack.back();
    const auto& sources = sources_of(top.id);
    if (top.next < sources.size()) {
      const std::string_view src = sources[top.next++];
      // A push inside enter can move the stack's storage and leave top dangling. That is why next
      // is advanced beforehand, and why top is used afterwards only when a value came back,
      // meaning nothing was pushed.
      if (auto v = enter(src)) top.input = std::max(top.input, *v);
      continue;
    }
    // Copied because pop_back destroys the frame.
    const Frame finished = top;
    stack.pop_back();
    visiting.erase(finished.id);
    // Summed in 64 bits so that an overflow is clamped to the 32-bit maximum instead of wrapping.
    const std::uint64_t sum = std::uint64_t(finished.input) + own_latency(finished.id);
    const auto value = static_cast<std::uint32_t>(std::min<std::uint64_t>(sum, std::numeric_limits<std::uint32_t>::max()));
    memo[finished.id] = value;
    if (stack.empty()) {
      result = value;
    } else {
      stack.back().input = std::max(stack.back().input, value);
    }
  }
  return result;
}

RuntimeCompiled<RuntimeChain> compile_graph_spec(const spec::KivelSpec& spec, const EngineContext& context,
                                                 std::shared_ptr<ControlBridge> bridge,
                                                 std::shared_ptr<EngineShared> transport,
                                                 std::shared_ptr<EngineTaps> taps, ChainChannel channel,
                                                 std::optional<CompiledDspNode>* compiled_node) {
  const auto& nodes = spec.graph.nodes;
  const auto& connections = spec.graph.connections;
  // Checked first, so that an oversized spec is refused before the work below.
  if (nodes.size() > kMaxOuterNodes) {
    return std::unexpected(RuntimeCompileError::too_many_outer_nodes(nodes.size(), kMaxOuterNodes));
  }
  {
    std::set<std::string_view> seen;
    for (const spec::NodeSpec& n : nodes) {
      if (!seen.insert(n.id.value).second) return std::unexpected(RuntimeCompileError::duplicate_node_id(n.id));
    }
  }
  const auto count_type = [&](NodeType::Value t) {
    return std::count_if(nodes.begin(), nodes.end(), [t](const spec::NodeSpec& n) { return n.type == t; });
  };
  // Two inputs or two outputs are refused with this same error as none.
  if (nodes.empty() || count_type(NodeType::graph_input) != 1 || count_type(NodeType::graph_output) != 1) {
    return std::unexpected(RuntimeCompileError::missing_io());
  }
  // Taken over only where it can stand for the one graph there is.
  std::optional<CompiledDspNode> reused;
  // A prebuilt node is taken only if it has a net and the spec has exactly one dsp_graph, since
  // its net can be moved into one place only. The caller's optional is then empty, even if a later
  // step fails.
  if (compiled_node && *compiled_node && (*compiled_node)->net && count_type(NodeType::dsp_graph) == 1) {
    reused = std::move(*compiled_node);
    compiled_node->reset();
  }
  std::unordered_map<std::string_view, std::vector<const spec::ConnectionSpec*>> incoming;
  for (const spec::ConnectionSpec& c : connections) incoming[c.to_node.value].push_back(&c);
  const auto incoming_of = [&](const spec::NodeSpec& n) -> std::size_t {
    const auto it = incoming.find(n.id.value);
    return it == incoming.end() ? 0 : it->second.size();
  };
  for (const spec::NodeSpec& n : nodes) {
    // Exactly one edge into each node but the input is what makes incoming.at(...).front() valid
    // further down.
    const std::size_t want = n.type == NodeType::graph_input ? 0 : 1;
    if (const std::size_t have = incoming_of(n); have != want) {
      return std::unexpected(RuntimeCompileError::fan_in(n.id, have));
    }
  }
  auto order = topo_order(nodes, connections);
  if (!order) return std::unexpected(order.error());

  BufferMap buffer_of;
  std::unordered_map<std::string_view, const spec::NodeSpec*> by_id;
  for (const spec::NodeSpec& n : nodes) by_id.try_emplace(n.id.value, &n);
  for (const std::string& id : *order) {
    // Indices follow the topological order: in -> fx -> out gives in 0 and fx 1. The graph_output
    // writes to the caller's output, so a connection that starts from it finds no buffer and
    // fails.
    if (by_id.at(id)->type != NodeType::graph_output) buffer_of.emplace(id, buffer_of.size());
  }

  RuntimeChain chain;
  chain.order = *order;
  chain.nodes.reserve(order->size());
  const std::size_t output_channel = channel == ChainChannel::right ? 1 : 0;
  for (const std::string& id : *order) {
    const spec::NodeSpec& n = *by_id.at(id);
    switch (n.type) {
      case NodeType::graph_input:
        chain.nodes.push_back(std::make_unique<GraphInputNode>(buffer_of.at(id)));
        break;
      case NodeType::graph_output: {
        const spec::ConnectionSpec& in = *incoming.at(n.id.value).front();
        auto source = resolve_source_buffer(buffer_of, in.from_node, in.from_output);
        if (!source) return std::unexpected(source.error());
        chain.nodes.push_back(std::make_unique<GraphOutputNode>(*source));
        break;
      }
      case NodeType::dsp_graph: {
        const spec::ConnectionSpec& in = *incoming.at(n.id.value).front();
        auto source = resolve_source_buffer(buffer_of, in.from_node, in.from_output);
        if (!source) return std::unexpected(source.error());
        auto compiled = reused ? RuntimeCompiled<CompiledDspNode>(std::move(*reused)) : compile_dsp_node(n, bridge, context);
        if (!compiled) return std::unexpected(compiled.error());
        auto dsp = std::make_unique<DspGraphNode>(std::move(compiled->net), std::move(compiled->controls), *source,
                                                  buffer_of.at(id), bridge, transport, std::move(compiled->host),
                                                  output_channel);
        // Must come before the set_sample_rate loop below, which then skips preparing a net
        // already readied at this rate.
        dsp->mark_prepared(compiled->prepared_rate);
        chain.nodes.push_back(std::move(dsp));
        break;
      }
    }
  }
  chain.taps = taps ? std::move(taps) : EngineTaps::create();
  chain.latency = spec_latency_samples(nodes, connections, context.sample_rate);
  chain.max_block = context.max_block();
  chain.sample_rate = context.sample_rate;
  chain.buffers.assign(buffer_of.size(), std::vector<float>(chain.max_block, 0.0f));
  chain.bind_buffers();
  for (auto& node : chain.nodes) node->set_sample_rate(chain.sample_rate, chain.max_block);
  // Moved last, because the nodes created above take their own copies of it.
  chain.bridge = std::move(bridge);
  return chain;
}

RuntimeCompiled<RuntimeChain> compile_graph_chain(const spec::KivelSpec& spec, const EngineContext& context) {
  return compile_graph_spec(spec, context, build_control_bridge(spec, context.sample_rate), EngineShared::create());
}

}  // namespace kivel::runtime
