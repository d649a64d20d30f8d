/*
 * Runs a graph of audio units as though it were a single unit. Edits such as push, connect and
 * embed change only nodes and sources and clear committed_; commit() then sorts the nodes, lays
 * out their buffers, groups them into steps and sets the flag. While the flag is clear, tick_frame
 * and process_block write zeros. Blocks travel through steps_ and blocks_, single frames through
 * order_ and ticks_, and rest_process relies on the actions and held values left by rest_plan. The
 * combinators at the end embed two operands into a new network and commit it.
 */
#include "kivel/audio_node/net.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"

namespace kivel::audio_node {

// The views refer to string literals, so they stay valid after the error object is gone. The
// switch has no default; a value outside the enumerators reaches the last return.
std::string_view NetError::message() const {
  switch (kind) {
    case Kind::NullUnit: return "network: the unit is missing";
    case Kind::TooManyNodes: return "network: too many nodes";
    case Kind::TooManyChannels: return "network: too many channels";
    case Kind::UnknownNode: return "network: no node with that id";
    case Kind::PortOutOfRange: return "network: input or output index out of range";
    case Kind::SelfConnection: return "network: a node cannot feed itself";
    case Kind::CountMismatch: return "network: input and output counts do not match";
    case Kind::Cycle: return "network: the connections form a cycle";
  }
  return "network: unknown error";
}

// Counts above kMaxChannels are cut down without an error, so callers that must reject them check
// first. `this->outputs()` gives the reduced count, whereas the parameter still holds the
// requested one. Outputs start unconnected and read as silence.
Net::Net(std::size_t inputs, std::size_t outputs)
    : UnitImpl(std::min(inputs, kMaxChannels), std::min(outputs, kMaxChannels)),
      output_sources_(this->outputs(), Source::none()) {}

// Units are cloned, so the copy runs on its own unit objects. The members of Net and the fields of
// Node are copied by hand in this constructor, so a new one has to be added here as well or the
// copy will lack its value.
Net::Net(const Net& other)
    : UnitImpl(other),
      output_sources_(other.output_sources_),
      order_(other.order_),
      steps_(other.steps_),
      blocks_(other.blocks_),
      ticks_(other.ticks_),
      rest_actions_(other.rest_actions_),
      rest_heard_(other.rest_heard_),
      rest_held_(other.rest_held_),
      rest_in_(other.rest_in_),
      committed_(other.committed_) {
  nodes_.reserve(other.nodes_.size());
  for (const Node& n : other.nodes_) {
    Node copy;
    copy.unit = n.unit->clone();
    copy.sources = n.sources;
    copy.routing = n.routing;
    copy.routed_from = n.routed_from;
    copy.out_channels = n.out_channels;
    copy.in_channels = n.in_channels;
    copy.input_at = n.input_at;
    copy.output_at = n.output_at;
    copy.tick_at = n.tick_at;
    copy.held_at = n.held_at;
    nodes_.push_back(std::move(copy));
  }
  // The copied steps still point into the other network's storage; an uncommitted network's
  // steps are bound again by its commit.
  if (committed_) bind_steps();
}

// A unit that is already a Net comes back as it is, without another layer and without a commit
// here. Any other unit becomes the only node of a new network with the same inputs and outputs,
// already committed.
std::expected<std::unique_ptr<Net>, NetError> Net::wrap(UnitPtr unit) {
  if (!unit) return std::unexpected(NetError{NetError::Kind::NullUnit});
  if (auto* net = dynamic_cast<Net*>(unit.get())) {
    // Ownership passes from `unit` to the returned pointer; without the release both would delete
    // the same object.
    unit.release();
    return std::unique_ptr<Net>(net);
  }
  // Checked before the network is built, because the constructor would shrink larger counts and
  // the network would no longer match the unit.
  if (unit->inputs() > kMaxChannels || unit->outputs() > kMaxChannels)
    return std::unexpected(NetError{NetError::Kind::TooManyChannels});
  auto net = std::make_unique<Net>(unit->inputs(), unit->outputs());
  std::vector<Source> in;
  for (std::uint32_t i = 0; i < net->inputs(); ++i) in.push_back(Source::global(i));
  auto outs = net->embed(std::move(unit), in);
  if (!outs) return std::unexpected(outs.error());
  net->set_output_sources(*outs);
  if (auto ok = net->commit(); !ok) return std::unexpected(ok.error());
  return net;
}

// The returned id is the node's index in nodes_. All its inputs start unconnected, and a failed
// call leaves the network and its committed state as they were.
std::expected<NodeId, NetError> Net::push(UnitPtr unit) {
  if (!unit) return std::unexpected(NetError{NetError::Kind::NullUnit});
  if (nodes_.size() >= kMaxNodes) return std::unexpected(NetError{NetError::Kind::TooManyNodes});
  if (unit->inputs() > kMaxChannels || unit->outputs() > kMaxChannels)
    return std::unexpected(NetError{NetError::Kind::TooManyChannels});
  Node n;
  n.sources.assign(unit->inputs(), Source::none());
  // A unit without outputs still gets one channel of output storage and one held value, so its
  // output offset refers to a real block.
  n.out_channels = static_cast<std::uint32_t>(std::max<std::size_t>(unit->outputs(), 1));
  n.unit = std::move(unit);
  nodes_.push_back(std::move(n));
  committed_ = false;
  return static_cast<NodeId>(nodes_.size() - 1);
}

std::expected<void, NetError> Net::check_node(NodeId id) const {
  if (id >= nodes_.size()) return std::unexpected(NetError{NetError::Kind::UnknownNode});
  return {};
}

// An input has one source, so connecting it again replaces the earlier one; mixing two signals
// takes a Sum node. An output may feed many inputs. Only a direct self-connection is refused here,
// while a loop through several nodes is found by commit().
std::expected<void, NetError> Net::connect(NodeId source, std::size_t output, NodeId target, std::size_t input) {
  if (auto ok = check_node(source); !ok) return ok;
  if (auto ok = check_node(target); !ok) return ok;
  if (source == target) return std::unexpected(NetError{NetError::Kind::SelfConnection});
  if (output >= nodes_[source].unit->outputs() || input >= nodes_[target].unit->inputs())
    return std::unexpected(NetError{NetError::Kind::PortOutOfRange});
  nodes_[target].sources[input] = Source::of_node(source, static_cast<std::uint32_t>(output));
  committed_ = false;
  return {};
}

std::expected<void, NetError> Net::connect_input(std::size_t global_input, NodeId target, std::size_t input) {
  if (auto ok = check_node(target); !ok) return ok;
  if (global_input >= inputs() || input >= nodes_[target].unit->inputs())
    return std::unexpected(NetError{NetError::Kind::PortOutOfRange});
  nodes_[target].sources[input] = Source::global(static_cast<std::uint32_t>(global_input));
  committed_ = false;
  return {};
}

std::expected<void, NetError> Net::connect_output(NodeId source, std::size_t output, std::size_t global_output) {
  if (auto ok = check_node(source); !ok) return ok;
  if (output >= nodes_[source].unit->outputs() || global_output >= outputs())
    return std::unexpected(NetError{NetError::Kind::PortOutOfRange});
  output_sources_[global_output] = Source::of_node(source, static_cast<std::uint32_t>(output));
  committed_ = false;
  return {};
}

// Sends a network input straight to an output with no node between them; the block path then
// copies the caller's input channel directly.
std::expected<void, NetError> Net::connect_through(std::size_t global_input, std::size_t global_output) {
  if (global_input >= inputs() || global_output >= outputs())
    return std::unexpected(NetError{NetError::Kind::PortOutOfRange});
  output_sources_[global_output] = Source::global(static_cast<std::uint32_t>(global_input));
  committed_ = false;
  return {};
}

// Sources {node 3 channel 0, node 3 channel 1} give FromNode with routed_from 3, even if node 3
// has more channels. The same two swapped, a mix of nodes, or a single unconnected input leaves
// Gather, which copies the inputs into the node's own block.
void Net::decide_routing(Node& node) const {
  // Read a source's buffer in place when the inputs are exactly its leading channels in order.
  const std::size_t n = node.sources.size();
  node.routing = Routing::Gather;
  // With no inputs both flags below would stay true and the node would become FromGlobal, making
  // step_input ask for channel 0 of an input that may have none.
  if (n == 0) return;
  bool all_global = true;
  bool all_node = true;
  for (std::size_t i = 0; i < n; ++i) {
    const Source& s = node.sources[i];
    if (s.kind != Source::Kind::Global || s.channel != i) all_global = false;
    if (s.kind != Source::Kind::Node || s.channel != i || s.node != node.sources[0].node) all_node = false;
  }
  if (all_global) {
    node.routing = Routing::FromGlobal;
  } else if (all_node) {
    node.routing = Routing::FromNode;
    node.routed_from = node.sources[0].node;
  }
}

// The new order is built in a local, so a cycle leaves order_, the storage and the steps untouched
// and only clears committed_. On success everything derived from the connections is rebuilt.
std::expected<void, NetError> Net::commit() {
  const std::size_t n = nodes_.size();
  // Each node's readers as one flat list (reader ids in node order per source), counted first.
  std::vector<std::uint32_t> pending(n, 0);
  std::vector<std::uint32_t> first(n + 1, 0);
  for (NodeId i = 0; i < n; ++i) {
    for (const Source& s : nodes_[i].sources) {
      if (s.kind != Source::Kind::Node) continue;
      // Counts connections, not distinct sources. A node that reads one source twice is counted
      // twice here and listed twice in `readers`, so the two tallies cancel out exactly in the
      // sort.
      ++pending[i];
      ++first[s.node + 1];
    }
  }
  // Turns the counts into start offsets. With three nodes where 1 and 2 both read node 0, the
  // counts {0, 2, 0, 0} become {0, 2, 2, 2}: node 0's readers occupy slots 0 and 1, and the other
  // ranges are empty.
  for (std::size_t i = 0; i < n; ++i) first[i + 1] += first[i];
  std::vector<NodeId> readers(first[n]);
  {
    // A moving write position per source. It is a separate copy because the sort below still needs
    // the original starts in `first`.
    std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
    for (NodeId i = 0; i < n; ++i) {
      for (const Source& s : nodes_[i].sources) {
        if (s.kind == Source::Kind::Node) readers[fill[s.node]++] = i;
      }
    }
  }
  // Kahn's algorithm, lowest id first among ready nodes, so insertion order is kept where free.
  // `ready` is the order itself: every node enters it once, in the order it is taken.
  std::vector<NodeId> order;
  order.reserve(n);
  for (NodeId i = 0; i < n; ++i)
    if (pending[i] == 0) order.push_back(i);
  // The list grows while it is walked, so the size has to be read again on each pass. A node is
  // appended when its last outstanding connection has been served, which places it after all its
  // sources.
  for (std::size_t head = 0; head < order.size(); ++head) {
    const NodeId i = order[head];
    for (std::uint32_t k = first[i]; k < first[i + 1]; ++k)
      if (--pending[readers[k]] == 0) order.push_back(readers[k]);
  }
  // Nodes on a cycle, and those fed by one, keep a pending count above zero and never enter the
  // list, so a short list means a cycle.
  if (order.size() != n) {
    committed_ = false;
    return std::unexpected(NetError{NetError::Kind::Cycle});
  }
  // The sequence from here matters: routing decides which nodes need an input block, the layout
  // needs those counts, and plan_steps needs both the new order_ and the final storage, since it
  // stores pointers into it.
  for (Node& node : nodes_) {
    decide_routing(node);
    // Nodes that read their source in place get no input block, which keeps blocks_ smaller.
    node.in_channels = static_cast<std::uint32_t>(node.routing == Routing::Gather ? node.sources.size() : 0);
  }
  lay_out_storage();
  order_ = std::move(order);
  plan_steps();
  committed_ = true;
  return {};
}

namespace {

// 4 for Svf<float>, 8 for Svf<double>, 0 for any other unit.
std::uint8_t svf_precision(const AudioUnit& unit) {
  if (dynamic_cast<const Svf<float>*>(&unit)) return 4;
  if (dynamic_cast<const Svf<double>*>(&unit)) return 8;
  return 0;
}

}  // namespace

// Splits order_ into consecutive steps. `precision` selects how a step runs: 4 or 8 for a fused
// run of float or double filters, 1 for a sum read directly from its sources, 0 for an ordinary
// call to the unit.
void Net::plan_steps() {
  // How many places read each node output 0; a fused run skips writing its inner outputs, so an
  // inner filter must feed the next one and nothing else.
  std::vector<std::size_t> readers(nodes_.size(), 0);
  auto count = [&](const Source& s) {
    if (s.kind != Source::Kind::Node) return;
    // Any channel counts: SVFs have one output, so a read of another channel is not an SVF's.
    ++readers[s.node];
  };
  for (const Node& n : nodes_)
    for (const Source& s : n.sources) count(s);
  for (const Source& s : output_sources_) count(s);

  steps_.clear();
  steps_.reserve(order_.size());
  for (std::size_t p = 0; p < order_.size();) {
    Step step;
    step.begin = static_cast<std::uint32_t>(p);
    step.precision = svf_precision(*nodes_[order_[p]].unit);
    std::size_t end = p + 1;
    if (step.precision != 0) {
      // Extends the run while the next node is the same filter type and the sole reader of the
      // previous one. In a chain A, B, C where B also feeds a network output, A has one reader and
      // B joins it, but B has two, so C starts a new step. B's output is still written because it
      // ends its run. kMaxFused bounds the run because run_fused keeps its filters in an array of
      // that size.
      while (end < order_.size() && end - p < kMaxFused) {
        const NodeId prev = order_[end - 1];
        const Node& next = nodes_[order_[end]];
        if (svf_precision(*next.unit) != step.precision || readers[prev] != 1 ||
            next.routing != Routing::FromNode || next.routed_from != prev)
          break;
        ++end;
      }
    }
    step.count = static_cast<std::uint32_t>(end - p);
    // A lone filter gains nothing from the series path and is processed as an ordinary unit.
    if (step.count == 1) step.precision = 0;
    const Node& first = nodes_[order_[p]];
    // A Sum whose inputs already lie together needs no copying, so just the Gather case is taken
    // over. Unconnected inputs rule it out because run_sum treats any source that is not a network
    // input as a node and would index nodes_ with a meaningless id.
    if (step.count == 1 && dynamic_cast<const Sum*>(first.unit.get()) && first.routing == Routing::Gather &&
        std::none_of(first.sources.begin(), first.sources.end(),
                     [](const Source& s) { return s.kind == Source::Kind::None; }))
      step.precision = 1;
    steps_.push_back(step);
    // `begin` and `count` refer to positions in order_, not to node ids. Starting the next step at
    // `end` puts each position into exactly one step.
    p = end;
  }
  bind_steps();
}

// Sizes are counted in vectors, while input_at and output_at are stored in floats, hence the
// factor kLanes. Replacing the arrays invalidates pointers held by steps, so bind_steps has to run
// afterwards.
void Net::lay_out_storage() {
  // Each node's input block, then its output block, so a node's buffers sit side by side.
  std::size_t vectors = 0;
  std::size_t ticks = 0;
  std::size_t held = 0;
  std::size_t widest = 0;
  for (Node& n : nodes_) {
    n.input_at = vectors * kLanes;
    vectors += std::size_t{n.in_channels} * kVectorsPerChannel;
    n.output_at = vectors * kLanes;
    vectors += std::size_t{n.out_channels} * kVectorsPerChannel;
    n.tick_at = ticks;
    // One frame per node, inputs first and then outputs; tick_frame depends on that layout.
    ticks += n.unit->inputs() + n.unit->outputs();
    n.held_at = held;
    held += n.out_channels;
    // rest_in_ is scratch space shared by all nodes during rest_plan, so it must fit the node with
    // the most inputs.
    widest = std::max(widest, n.unit->inputs());
  }
  blocks_.assign(vectors, F32x8{});
  ticks_.assign(ticks, 0.0f);
  // Plans from before the commit no longer match the nodes. With run_heard as the starting action,
  // a rest_process call made before the next rest_plan runs the nodes instead of skipping them.
  rest_actions_.assign(nodes_.size(), RestAction::run_heard);
  rest_heard_.assign(nodes_.size(), 0);
  rest_held_.assign(held, Held::any());
  rest_in_.assign(widest, Held::any());
}

// Caches raw pointers to units and blocks so that running a step needs fewer lookups. They go
// stale when the units or blocks_ are replaced, which is why both commit and the copy constructor
// end up here. For a fused run the fields describe the first node; run_fused looks up the last
// node's buffer itself.
void Net::bind_steps() {
  for (Step& step : steps_) {
    step.unit = nullptr;
    // A step that does not match the current order or nodes keeps a null unit instead of reading
    // out of bounds.
    if (step.begin >= order_.size() || order_[step.begin] >= nodes_.size()) continue;
    step.node = order_[step.begin];
    Node& n = nodes_[step.node];
    step.routing = n.routing;
    step.inputs = static_cast<std::uint32_t>(n.sources.size());
    step.unit = n.unit.get();
    step.output = output_of(n);
    step.out_channels = n.out_channels;
    step.from = n.routing == Routing::FromNode && n.routed_from < nodes_.size() ? output_of(nodes_[n.routed_from])
                                                                                  : nullptr;
  }
}

// The first half of the sources is the left operand and the second half the right one. With two
// output channels, y0 is source 0 plus source 2 and y1 is source 1 plus source 3. Every source
// must be connected, which plan_steps checks, and the gathering copy is avoided.
void Net::run_sum(Node& node, std::size_t size, BufferRef input) {
  auto source = [&](const Source& s) {
    return s.kind == Source::Kind::Global ? input.channel(s.channel)
                                          : output_of(nodes_[s.node]) + std::size_t{s.channel} * kMaxBlock;
  };
  // The same additions as Sum's own block path, read straight from the sources.
  const std::size_t channels = node.unit->outputs();
  for (std::size_t c = 0; c < channels; ++c) {
    const float* a = source(node.sources[c]);
    const float* b = source(node.sources[channels + c]);
    float* y = output_of(node) + c * kMaxBlock;
    for (std::size_t i = 0; i < size; ++i) y[i] = a[i] + b[i];
  }
}

// The static casts hold because plan_steps tested the type of each node in the run with
// dynamic_cast. `in` is the input of the first filter, and the inner nodes' own output blocks are
// left unwritten.
template <class T>
void Net::run_fused(const Step& step, std::size_t size, BufferRef in) {
  std::array<Svf<T>*, kMaxFused> filters;
  for (std::uint32_t k = 0; k < step.count; ++k)
    filters[k] = static_cast<Svf<T>*>(nodes_[order_[step.begin + k]].unit.get());
  // Each intermediate result lands in the last node's buffer, which no filter of the run reads.
  float* out = output_of(nodes_[order_[step.begin + step.count - 1]]);
  Svf<T>::process_series(std::span<Svf<T>* const>(filters.data(), step.count), size, in.channel(0), out);
}

// Null for an unknown id. The network keeps ownership, so the pointer must not be deleted and does
// not outlive the unit.
AudioUnit* Net::node(NodeId id) { return id < nodes_.size() ? nodes_[id].unit.get() : nullptr; }
const AudioUnit* Net::node(NodeId id) const { return id < nodes_.size() ? nodes_[id].unit.get() : nullptr; }

namespace {

// The walks over every node visit units scattered over the heap; asking for the unit a few nodes
// ahead overlaps its cache miss with the work on the current one.
template <class Nodes, class Visit>
void visit_units(Nodes& nodes, Visit visit) {
  constexpr std::size_t kAhead = 4;
  const std::size_t count = nodes.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The check keeps the look-ahead inside the vector: with 10 nodes, the visit to node 5
    // prefetches node 9 and later visits prefetch nothing.
    if (i + kAhead < count) __builtin_prefetch(nodes[i + kAhead].unit.get());
    visit(*nodes[i].unit);
  }
}

}  // namespace

// This and the other visit_units walks go by node id rather than order_, so they also reach nodes
// that were pushed but not yet committed.
void Net::reset() {
  visit_units(nodes_, [](AudioUnit& u) { u.reset(); });
}
void Net::set_sample_rate(double sample_rate) {
  visit_units(nodes_, [sample_rate](AudioUnit& u) { u.set_sample_rate(sample_rate); });
}
// The node id is used up at this level and removed from the copy, so the unit receives the setting
// as meant for itself. A setting without a node, or with an unknown id, is ignored.
void Net::set(const Setting& setting) {
  if (!setting.node || *setting.node >= nodes_.size()) return;
  Setting inner = setting;
  inner.node.reset();
  nodes_[*setting.node].unit->set(inner);
}
// Each unit's result is the seed for the next, beginning with the network's own, so the final hash
// depends on the order of the nodes.
std::uint64_t Net::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = AudioUnit::ping(probe, hash);
  visit_units(nodes_, [&h, probe](AudioUnit& u) { h = u.ping(probe, h); });
  return h;
}
void Net::allocate() {
  visit_units(nodes_, [](AudioUnit& u) { u.allocate(); });
}
void Net::prepare(double sample_rate) {
  visit_units(nodes_, [sample_rate](AudioUnit& u) { u.prepare(sample_rate); });
}
// Combines the chained hash and the preparation in one walk, so each unit is visited once instead
// of twice.
std::uint64_t Net::hash_and_prepare(std::uint64_t hash, double sample_rate) {
  std::uint64_t h = AudioUnit::ping(false, hash);
  visit_units(nodes_, [&h, sample_rate](AudioUnit& u) { h = u.hash_and_prepare(h, sample_rate); });
  return h;
}

// Follows order_, so a node's sources already have their signals when it is asked. Unconnected
// inputs count as a constant zero, and an uncommitted network reports all outputs as unknown.
void Net::route(std::span<const Signal> input, std::span<Signal> output) const {
  if (!committed_) {
    std::fill(output.begin(), output.end(), Signal::unknown());
    return;
  }
  std::vector<std::vector<Signal>> signals(nodes_.size());
  auto source_signal = [&](const Source& s) {
    switch (s.kind) {
      case Source::Kind::Global: return input[s.channel];
      case Source::Kind::Node: return signals[s.node][s.channel];
      case Source::Kind::None: break;
    }
    return Signal::constant(0.0);
  };
  for (NodeId i : order_) {
    const Node& n = nodes_[i];
    std::vector<Signal> in;
    in.reserve(n.sources.size());
    for (const Source& s : n.sources) in.push_back(source_signal(s));
    signals[i].assign(n.unit->outputs(), Signal::unknown());
    n.unit->route(in, signals[i]);
  }
  for (std::size_t o = 0; o < outputs(); ++o) output[o] = source_signal(output_sources_[o]);
}

std::string Net::display() const {
  return "network: " + std::to_string(inputs()) + " in, " + std::to_string(outputs()) + " out, " +
         std::to_string(nodes_.size()) + " nodes";
}

// `inputs` names the source for each input of the unit, and the result names where each of its
// outputs can be read. A Net is dissolved: its nodes move into this network, so the whole becomes
// one flat graph that is sorted and fused together. The given sources are stored unchanged and
// must refer to this network's own nodes and inputs.
std::expected<std::vector<Net::Source>, NetError> Net::embed(UnitPtr unit, std::span<const Source> inputs) {
  if (!unit) return std::unexpected(NetError{NetError::Kind::NullUnit});
  if (inputs.size() != unit->inputs()) return std::unexpected(NetError{NetError::Kind::CountMismatch});
  if (auto* inner = dynamic_cast<Net*>(unit.get())) {
    if (nodes_.size() + inner->nodes_.size() > kMaxNodes)
      return std::unexpected(NetError{NetError::Kind::TooManyNodes});
    // Taken before anything is appended. If this network has 5 nodes, the inner node 2 becomes
    // node 7, and inner connections shift by the same amount.
    const NodeId offset = static_cast<NodeId>(nodes_.size());
    // Room for the inner nodes at once, still growing geometrically over repeated embeds.
    const std::size_t need = nodes_.size() + inner->nodes_.size();
    // With 7 nodes, capacity 8 and 2 nodes to add, this reserves 16 rather than 9, so the
    // following embeds do not each move all nodes again.
    if (need > nodes_.capacity()) nodes_.reserve(std::max(need, 2 * nodes_.capacity()));
    auto remap = [&](const Source& s) {
      switch (s.kind) {
        case Source::Kind::Global: return inputs[s.channel];
        case Source::Kind::Node: return Source::of_node(s.node + offset, s.channel);
        case Source::Kind::None: break;
      }
      return Source::none();
    };
    for (Node& n : inner->nodes_) {
      for (Source& s : n.sources) s = remap(s);
      nodes_.push_back(std::move(n));
    }
    std::vector<Source> outs;
    outs.reserve(inner->output_sources_.size());
    // An inner output wired straight to an inner input yields the caller's own source, with no
    // node in between.
    for (const Source& s : inner->output_sources_) outs.push_back(remap(s));
    committed_ = false;
    return outs;
  }
  auto id = push(std::move(unit));
  if (!id) return std::unexpected(id.error());
  // push left the inputs unconnected; the count was compared above, so every input gets its
  // source.
  nodes_[*id].sources.assign(inputs.begin(), inputs.end());
  std::vector<Source> outs;
  for (std::uint32_t o = 0; o < nodes_[*id].unit->outputs(); ++o) outs.push_back(Source::of_node(*id, o));
  return outs;
}

// Outputs past the end of a short list become silent, and surplus sources are ignored.
void Net::set_output_sources(std::span<const Source> sources) {
  for (std::size_t o = 0; o < output_sources_.size(); ++o)
    output_sources_[o] = o < sources.size() ? sources[o] : Source::none();
  committed_ = false;
}

// Computes one sample per channel with no delay between nodes, since order_ puts sources before
// their readers. It uses ticks_ and leaves blocks_ alone.
void Net::tick_frame(const float* input, float* output) {
  if (!committed_) {
    std::fill_n(output, outputs(), 0.0f);
    return;
  }
  auto read = [&](const Source& s) {
    switch (s.kind) {
      case Source::Kind::Global: return input[s.channel];
      case Source::Kind::Node: {
        const Node& from = nodes_[s.node];
        // A node with two inputs and tick_at 10 keeps its inputs at 10 and 11 and its first output
        // at 12, which is 10 + 2 + 0.
        return ticks_[from.tick_at + from.sources.size() + s.channel];
      }
      case Source::Kind::None: break;
    }
    return 0.0f;
  };
  DenormalGuard denormals;
  for (NodeId i : order_) {
    Node& n = nodes_[i];
    const std::size_t ins = n.sources.size();
    float* frame = ticks_.data() + n.tick_at;
    for (std::size_t k = 0; k < ins; ++k) frame[k] = read(n.sources[k]);
    n.unit->tick(std::span<const float>(frame, ins), std::span<float>(frame + ins, n.unit->outputs()));
  }
  for (std::size_t o = 0; o < outputs(); ++o) output[o] = read(output_sources_[o]);
}

// Channels lie kMaxBlock floats apart however short the block is, so `size` must not exceed
// kMaxBlock or the copy would run into the next channel.
inline void Net::copy_source(const Source& s, std::size_t size, BufferRef input, float* dst) {
  switch (s.kind) {
    case Source::Kind::Global:
      std::memcpy(dst, input.channel(s.channel), size * sizeof(float));
      return;
    case Source::Kind::Node:
      std::memcpy(dst, output_of(nodes_[s.node]) + std::size_t{s.channel} * kMaxBlock, size * sizeof(float));
      return;
    case Source::Kind::None: break;
  }
  std::fill_n(dst, size, 0.0f);
}

// For the two direct routings the result is a view of the caller's input or the source node's
// output, with no copying. That works because decide_routing accepted only leading channels in
// their natural order. Gather fills the node's own block, writing zeros for unconnected inputs.
inline BufferRef Net::step_input(const Step& step, std::size_t size, BufferRef input) {
  switch (step.routing) {
    case Routing::FromGlobal: return BufferRef(input.channel(0), step.inputs);
    case Routing::FromNode: return BufferRef(step.from, step.inputs);
    case Routing::Gather: break;
  }
  Node& n = nodes_[step.node];
  float* gathered = input_of(n);
  for (std::size_t k = 0; k < n.sources.size(); ++k) copy_source(n.sources[k], size, input, gathered + k * kMaxBlock);
  return BufferRef(gathered, n.in_channels);
}

// Shared by process_block and rest_process. `unit_step` is how they differ: it decides which
// method an ordinary unit gets, while sums and fused runs behave the same in both.
template <class UnitStep>
inline void Net::run_step(const Step& step, std::size_t size, BufferRef input, UnitStep&& unit_step) {
  // Handled before step_input, which would otherwise gather copies that run_sum does not need.
  if (step.precision == 1) {
    run_sum(nodes_[step.node], size, input);
    return;
  }
  const BufferRef in = step_input(step, size, input);
  switch (step.precision) {
    case 4: run_fused<float>(step, size, in); break;
    case 8: run_fused<double>(step, size, in); break;
    default: unit_step(in, BufferMut(step.output, step.out_channels)); break;
  }
}

void Net::process_block(std::size_t size, BufferRef input, BufferMut output) {
  if (!committed_) {
    for (std::size_t c = 0; c < outputs(); ++c) std::fill_n(output.channel(c), size, 0.0f);
    return;
  }
  DenormalGuard denormals;
  for (const Step& step : steps_) {
    run_step(step, size, input, [&](BufferRef in, BufferMut out) { step.unit->process(size, in, out); });
  }
  // Copied after the last step, when all the node outputs of this block are complete.
  for (std::size_t o = 0; o < outputs(); ++o) copy_source(output_sources_[o], size, input, output.channel(o));
}

// Works in two passes. Forward, each node turns the held values of its inputs into those of its
// outputs and says whether it can rest. Backward, the nodes whose sound is still needed are marked
// and the final actions chosen. The plan stays in rest_actions_ and rest_held_ for rest_process,
// and the result is true only if all nodes rest.
bool Net::rest_plan(std::span<const Held> input, std::span<Held> output) {
  if (!committed_) {
    // Silence, and no node runs.
    std::fill(output.begin(), output.end(), Held::of(0.0f));
    return true;
  }
  const auto held = [&](const Source& s) {
    switch (s.kind) {
      case Source::Kind::Global: return s.channel < input.size() ? input[s.channel] : Held::of(0.0f);
      case Source::Kind::Node: return rest_held_[nodes_[s.node].held_at + s.channel];
      case Source::Kind::None: break;
    }
    return Held::of(0.0f);
  };
  bool rests = true;
  for (NodeId i : order_) {
    Node& n = nodes_[i];
    const std::size_t ins = n.unit->inputs();
    // Inputs past the sources read silence, as the block path pads them.
    for (std::size_t k = 0; k < ins; ++k) rest_in_[k] = k < n.sources.size() ? held(n.sources[k]) : Held::of(0.0f);
    Held* out = rest_held_.data() + n.held_at;
    // A channel past the unit's outputs is never written: it holds the buffer's +0.
    std::fill_n(out, n.out_channels, Held::of(0.0f));
    const bool still = n.unit->rest_plan(std::span<const Held>(rest_in_.data(), ins), std::span<Held>(out, n.unit->outputs()));
    // A provisional choice; the backward pass replaces it once it is known whether anything hears
    // the node.
    rest_actions_[i] = still ? RestAction::leave : RestAction::run_unheard;
    rests = rests && still;
  }
  for (std::size_t o = 0; o < output.size() && o < output_sources_.size(); ++o) output[o] = held(output_sources_[o]);
  // Backwards: a node that runs hears its sources, and so does an output nobody knows.
  std::fill(rest_heard_.begin(), rest_heard_.end(), 0);
  const auto hear = [&](const Source& s) {
    if (s.kind == Source::Kind::Node) rest_heard_[s.node] = 1;
  };
  // An output with a fixed value does not need its source, because rest_process writes that value
  // itself. Outputs beyond the caller's span count as unknown, so their sources are heard.
  for (std::size_t o = 0; o < output_sources_.size(); ++o) {
    if (o >= output.size() || !output[o].fixed()) hear(output_sources_[o]);
  }
  // In reverse order, all readers of a node have been settled before the node itself, so its heard
  // flag is final here. A node that does not run marks none of its sources.
  for (auto it = order_.rbegin(); it != order_.rend(); ++it) {
    const Node& n = nodes_[*it];
    const bool heard = rest_heard_[*it] != 0;
    RestAction& action = rest_actions_[*it];
    action = rest_action(action, heard, std::span<const Held>(rest_held_.data() + n.held_at, n.unit->outputs()));
    if (rest_runs(action)) {
      for (const Source& s : n.sources) hear(s);
    }
  }
  return rests;
}

// Tells the units about the skipped span without writing any buffer, as rest_process does for the
// nodes of a step it does not run.
void Net::rest_skip(std::size_t size) {
  for (NodeId i : order_) nodes_[i].unit->rest_skip(size);
}

void Net::rest_clocks(RestClocks& clocks) {
  for (NodeId i : order_) nodes_[i].unit->rest_clocks(clocks);
}

// Acts on the latest rest_plan, so the inputs must still match what that plan was given. `size` is
// limited to one block. The `heard` argument has no effect, because the plan holds a separate
// action for each node.
void Net::rest_process(std::size_t size, BufferRef input, BufferMut output, bool heard) {
  size = std::min(size, kMaxBlock);
  if (size == 0) return;
  // Without a commit, or with too few channels, the plan and the direct channel access below
  // cannot be used, so the ordinary path takes over.
  if (!committed_ || input.channels() < inputs() || output.channels() < outputs()) {
    process(size, input, output);
    return;
  }
  (void)heard;
  DenormalGuard denormals;
  for (const Step& step : steps_) {
    // A fused run or a direct sum runs whole when one of its nodes runs.
    bool run = false;
    // In a fused run of three filters where only the last must run, all three are processed, as
    // the last one's input exists nowhere else.
    for (std::uint32_t k = 0; k < step.count; ++k) run = run || rest_runs(rest_actions_[order_[step.begin + k]]);
    if (!run) {
      for (std::uint32_t k = 0; k < step.count; ++k) {
        const NodeId id = order_[step.begin + k];
        Node& n = nodes_[id];
        n.unit->rest_skip(size);
        // Only `fill` writes the held values into the node's block; with the other actions a
        // skipped node's block keeps its old contents.
        if (rest_actions_[id] != RestAction::fill) continue;
        fill_held(output_of(n), std::span<const Held>(rest_held_.data() + n.held_at, n.unit->outputs()), size);
      }
      continue;
    }
    run_step(step, size, input, [&](BufferRef in, BufferMut out) {
      step.unit->rest_process(size, in, out, rest_actions_[step.node] == RestAction::run_heard);
    });
  }
  for (std::size_t o = 0; o < outputs(); ++o) {
    const Source& s = output_sources_[o];
    if (s.kind == Source::Kind::Node) {
      const Held& h = rest_held_[nodes_[s.node].held_at + s.channel];
      // The source may have been skipped and its block may be out of date, so a fixed value is
      // written directly. For values that are not fixed, rest_plan has marked the source as heard.
      if (h.fixed()) {
        std::fill_n(output.channel(o), size, h.value);
        continue;
      }
    }
    copy_source(s, size, input, output.channel(o));
  }
}

// --- Combinators ---

Part::Part(NetResult result) {
  if (result) {
    value_ = UnitPtr(std::move(*result));
  } else {
    value_ = std::unexpected(result.error());
  }
}

namespace {

// A run of consecutive network inputs: globals(2, 3) gives inputs 2, 3 and 4.
std::vector<Net::Source> globals(std::size_t from, std::size_t count) {
  std::vector<Net::Source> s;
  s.reserve(count);
  for (std::size_t i = 0; i < count; ++i) s.push_back(Net::Source::global(static_cast<std::uint32_t>(from + i)));
  return s;
}

struct Operands {
  UnitPtr a;
  UnitPtr b;
};

// If both operands failed, the first one's error is reported. On success neither pointer is null,
// so the combinators can use them without another check.
std::expected<Operands, NetError> take_both(Part& pa, Part& pb) {
  auto a = pa.take();
  auto b = pb.take();
  if (!a) return std::unexpected(a.error());
  if (!b) return std::unexpected(b.error());
  if (!*a || !*b) return std::unexpected(NetError{NetError::Kind::NullUnit});
  return Operands{std::move(*a), std::move(*b)};
}

// A cycle inside an embedded network that was not committed before shows up here as an error, and
// the new network is then destroyed.
NetResult finish(NetPtr net, std::vector<Net::Source> outs) {
  net->set_output_sources(outs);
  if (auto ok = net->commit(); !ok) return std::unexpected(ok.error());
  return net;
}

}  // namespace

// Feeds the outputs of the first into the inputs of the second: 1 in, 2 out followed by 2 in, 1
// out gives 1 in, 1 out. Channel limits are tested before the Net exists, since its constructor
// would reduce the counts.
NetResult series(Part pa, Part pb) {
  auto ops = take_both(pa, pb);
  if (!ops) return std::unexpected(ops.error());
  if (ops->a->outputs() != ops->b->inputs()) return std::unexpected(NetError{NetError::Kind::CountMismatch});
  if (ops->a->inputs() > kMaxChannels || ops->b->outputs() > kMaxChannels)
    return std::unexpected(NetError{NetError::Kind::TooManyChannels});
  auto net = std::make_unique<Net>(ops->a->inputs(), ops->b->outputs());
  auto outs_a = net->embed(std::move(ops->a), globals(0, net->inputs()));
  if (!outs_a) return std::unexpected(outs_a.error());
  auto outs_b = net->embed(std::move(ops->b), *outs_a);
  if (!outs_b) return std::unexpected(outs_b.error());
  return finish(std::move(net), std::move(*outs_b));
}

// Places the operands side by side. With 1 in, 2 out and 2 in, 1 out the network has 3 inputs and
// 3 outputs; the second operand reads inputs 1 and 2 and supplies output 2.
NetResult stack(Part pa, Part pb) {
  auto ops = take_both(pa, pb);
  if (!ops) return std::unexpected(ops.error());
  // Read now, because embedding moves the operand away and its pointer can no longer be asked.
  const std::size_t ia = ops->a->inputs();
  const std::size_t ins = ia + ops->b->inputs();
  const std::size_t outs = ops->a->outputs() + ops->b->outputs();
  if (ins > kMaxChannels || outs > kMaxChannels) return std::unexpected(NetError{NetError::Kind::TooManyChannels});
  auto net = std::make_unique<Net>(ins, outs);
  auto outs_a = net->embed(std::move(ops->a), globals(0, ia));
  if (!outs_a) return std::unexpected(outs_a.error());
  auto outs_b = net->embed(std::move(ops->b), globals(ia, ins - ia));
  if (!outs_b) return std::unexpected(outs_b.error());
  outs_a->insert(outs_a->end(), outs_b->begin(), outs_b->end());
  return finish(std::move(net), std::move(*outs_a));
}

// Both operands read the same inputs and their outputs are joined, the first one's leading: 1 in,
// 2 out and 1 in, 1 out give 1 in, 3 out.
NetResult branch(Part pa, Part pb) {
  auto ops = take_both(pa, pb);
  if (!ops) return std::unexpected(ops.error());
  if (ops->a->inputs() != ops->b->inputs()) return std::unexpected(NetError{NetError::Kind::CountMismatch});
  const std::size_t outs = ops->a->outputs() + ops->b->outputs();
  if (ops->a->inputs() > kMaxChannels || outs > kMaxChannels)
    return std::unexpected(NetError{NetError::Kind::TooManyChannels});
  auto net = std::make_unique<Net>(ops->a->inputs(), outs);
  const auto in = globals(0, net->inputs());
  auto outs_a = net->embed(std::move(ops->a), in);
  if (!outs_a) return std::unexpected(outs_a.error());
  auto outs_b = net->embed(std::move(ops->b), in);
  if (!outs_b) return std::unexpected(outs_b.error());
  outs_a->insert(outs_a->end(), outs_b->begin(), outs_b->end());
  return finish(std::move(net), std::move(*outs_a));
}

NetResult fan_out(Part a, Part b) { return branch(std::move(a), std::move(b)); }

// Both operands read the same inputs and their outputs are added channel by channel, so the shapes
// must agree.
NetResult bus(Part pa, Part pb) {
  auto ops = take_both(pa, pb);
  if (!ops) return std::unexpected(ops.error());
  if (ops->a->inputs() != ops->b->inputs() || ops->a->outputs() != ops->b->outputs())
    return std::unexpected(NetError{NetError::Kind::CountMismatch});
  const std::size_t n = ops->a->outputs();
  // The limit applies to 2 * n because the Sum node takes the outputs of both operands as its
  // inputs.
  if (ops->a->inputs() > kMaxChannels || 2 * n > kMaxChannels)
    return std::unexpected(NetError{NetError::Kind::TooManyChannels});
  auto net = std::make_unique<Net>(ops->a->inputs(), n);
  const auto in = globals(0, net->inputs());
  auto outs_a = net->embed(std::move(ops->a), in);
  if (!outs_a) return std::unexpected(outs_a.error());
  auto outs_b = net->embed(std::move(ops->b), in);
  if (!outs_b) return std::unexpected(outs_b.error());
  // The order matters to Sum: for n = 2 it receives a0, a1, b0, b1 and adds a0 to b0 and a1 to b1.
  outs_a->insert(outs_a->end(), outs_b->begin(), outs_b->end());
  auto sum = net->embed(std::make_unique<Sum>(n), *outs_a);
  if (!sum) return std::unexpected(sum.error());
  return finish(std::move(net), std::move(*sum));
}

}  // namespace kivel::audio_node
