#pragma once
// Networks of audio units and the combinators that build them.
//
// A Net has N global inputs and M global outputs and holds units as nodes. Each node input and
// each global output has at most one source: a global input or an output of another node (never
// of the node itself); an unconnected one reads silence. commit() orders the nodes and reports a
// cycle; an uncommitted net outputs silence. A Net is itself an audio unit.
//
// The combinators take ownership of their operands and flatten operands that are networks, so a
// long chain is one flat network rather than a nest of them:
//   series(a, b)  outputs of a feed the inputs of b     in: a's        out: b's
//   stack(a, b)   a beside b                           in: a's + b's  out: a's + b's
//   branch(a, b)  the same inputs feed a and b         in: a's (= b's) out: a's + b's (fan-out)
//   bus(a, b)     the same inputs; outputs are summed  in: a's (= b's) out: a's (= b's)

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

using NodeId = std::uint32_t;
inline constexpr std::size_t kMaxNodes = 65536;

struct NetError {
  enum class Kind : std::uint8_t {
    NullUnit,
    TooManyNodes,
    TooManyChannels,
    UnknownNode,
    PortOutOfRange,
    SelfConnection,
    CountMismatch,
    Cycle,
  };
  Kind kind;
  std::string_view message() const;
  friend bool operator==(const NetError&, const NetError&) = default;
};

class Net final : public UnitImpl<Net> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000100;

  // Where a node input or a global output takes its signal from.
  struct Source {
    enum class Kind : std::uint8_t { None, Global, Node };
    Kind kind = Kind::None;
    NodeId node = 0;
    std::uint32_t channel = 0;
    static Source none() { return {}; }
    static Source global(std::uint32_t channel) { return {Kind::Global, 0, channel}; }
    static Source of_node(NodeId node, std::uint32_t channel) { return {Kind::Node, node, channel}; }
  };

  // Counts above kMaxChannels are clamped to it.
  Net(std::size_t inputs, std::size_t outputs);
  Net(const Net& other);
  Net& operator=(const Net&) = delete;

  // A network holding one unit, its inputs and outputs wired through in order.
  static std::expected<std::unique_ptr<Net>, NetError> wrap(UnitPtr unit);

  std::expected<NodeId, NetError> push(UnitPtr unit);
  std::expected<void, NetError> connect(NodeId source, std::size_t output, NodeId target, std::size_t input);
  std::expected<void, NetError> connect_input(std::size_t global_input, NodeId target, std::size_t input);
  std::expected<void, NetError> connect_output(NodeId source, std::size_t output, std::size_t global_output);
  // Global input g feeding global output o directly.
  std::expected<void, NetError> connect_through(std::size_t global_input, std::size_t global_output);
  // Orders the nodes; fails with Cycle when the connections form a loop. Runs off the audio thread.
  std::expected<void, NetError> commit();
  bool committed() const { return committed_; }

  std::size_t size() const { return nodes_.size(); }
  AudioUnit* node(NodeId id);
  const AudioUnit* node(NodeId id) const;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;
  void prepare(double sample_rate) override;
  std::uint64_t hash_and_prepare(std::uint64_t hash, double sample_rate) override;
  std::string display() const override;
  // Idle skipping over the nodes: each answers for itself in order; a node that must run is
  // processed on a passed-over block with the nodes it reads, the others are left alone (or
  // give their known outputs to a running reader). The network rests when every node does.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t size) override;
  void rest_clocks(RestClocks& clocks) override;
  void rest_process(std::size_t size, BufferRef input, BufferMut output, bool heard) override;

  // Embeds a unit (flattening a network) with its inputs taken from `inputs`; returns the
  // sources of its outputs. Used by the combinators.
  std::expected<std::vector<Source>, NetError> embed(UnitPtr unit, std::span<const Source> inputs);
  void set_output_sources(std::span<const Source> sources);

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  enum class Routing : std::uint8_t { Gather, FromGlobal, FromNode };
  struct Node {
    UnitPtr unit;
    std::vector<Source> sources;
    Routing routing = Routing::Gather;
    NodeId routed_from = 0;
    // The node's buffers live in the network's shared storage, laid out by each commit: offsets
    // (not pointers) so that moving a node into another network or copying one keeps them valid.
    std::uint32_t out_channels = 1;  // max(outputs, 1)
    std::uint32_t in_channels = 0;   // the sources' count under Gather routing, else 0
    std::size_t input_at = 0;        // floats into blocks_
    std::size_t output_at = 0;
    std::size_t tick_at = 0;         // floats into ticks_: the inputs, then the outputs
    std::size_t held_at = 0;         // into rest_held_: one value per output channel
  };
  // What a passed-over block does with a node, as the last rest_plan decided: leave it (its
  // clocks moved on), leave it and write its known outputs for a running reader, or run it with
  // its outputs heard or not.

  // One step of the block path: order_[begin, begin + count). A step of more than one node is a
  // run of fixed SVFs of one precision in series, each feeding only the next; they run fused.
  struct Step {
    std::uint32_t begin = 0;
    std::uint32_t count = 1;
    std::uint8_t precision = 0;  // 0: single node, 4: Svf<float>, 8: Svf<double>, 1: direct Sum
    // The first node's record as the block path reads it, bound after each commit and copy: a
    // step then reads its own record rather than the order, the node, its buffers and its
    // source's in turn. The buffers' storage stays put while the network is committed.
    Routing routing = Routing::Gather;
    NodeId node = 0;
    std::uint32_t inputs = 0;       // the node's source count
    std::uint32_t out_channels = 0;  // its output block's channels
    AudioUnit* unit = nullptr;
    float* output = nullptr;
    const float* from = nullptr;  // FromNode: the source node's output block
  };
  // Longest run handed to one fused call; the filter pointers are gathered on the stack.
  static constexpr std::size_t kMaxFused = 64;

  std::expected<void, NetError> check_node(NodeId id) const;
  void decide_routing(Node& node) const;
  void plan_steps();
  void bind_steps();
  // One zeroed block for every node's audio buffers and one for their frame values.
  void lay_out_storage();
  float* input_of(Node& n) { return reinterpret_cast<float*>(blocks_.data()) + n.input_at; }
  float* output_of(Node& n) { return reinterpret_cast<float*>(blocks_.data()) + n.output_at; }
  const float* output_of(const Node& n) const { return reinterpret_cast<const float*>(blocks_.data()) + n.output_at; }
  template <class T>
  void run_fused(const Step& step, std::size_t size, BufferRef in);
  // A Sum whose inputs are all connected adds its sources' buffers in place of gathering them.
  void run_sum(Node& node, std::size_t size, BufferRef input);
  // `size` samples of one source into `dst`: a global input, a node's output, or silence.
  void copy_source(const Source& s, std::size_t size, BufferRef input, float* dst);
  // What a step's first node reads, gathered into its input block when its routing asks.
  BufferRef step_input(const Step& step, std::size_t size, BufferRef input);
  // One step of a pass: a sum, a fused run, or `unit_step(in, out)` for a lone unit.
  template <class UnitStep>
  void run_step(const Step& step, std::size_t size, BufferRef input, UnitStep&& unit_step);

  std::vector<Node> nodes_;
  std::vector<Source> output_sources_;
  std::vector<NodeId> order_;
  std::vector<Step> steps_;
  std::vector<F32x8> blocks_;
  std::vector<float> ticks_;
  // The rest analysis, sized by each commit so that rest_plan allocates nothing: per node its
  // action and whether a running node reads it, per output channel its held value, and room
  // for the values at one node's inputs.
  std::vector<RestAction> rest_actions_;
  std::vector<std::uint8_t> rest_heard_;
  std::vector<Held> rest_held_;
  std::vector<Held> rest_in_;
  bool committed_ = true;
};

using NetPtr = std::unique_ptr<Net>;
using NetResult = std::expected<NetPtr, NetError>;

// An operand of a combinator: a unit, or the result of an earlier combinator (whose failure is
// passed on), so chains read as series(series(a, b), c).
class Part {
 public:
  template <class U>
  Part(std::unique_ptr<U> unit) : value_(UnitPtr(std::move(unit))) {}
  Part(NetResult result);
  std::expected<UnitPtr, NetError> take() { return std::move(value_); }

 private:
  std::expected<UnitPtr, NetError> value_;
};

NetResult series(Part a, Part b);
NetResult stack(Part a, Part b);
NetResult branch(Part a, Part b);
// Both parts receive the same input; outputs side by side, first part first (same as branch).
NetResult fan_out(Part a, Part b);
NetResult bus(Part a, Part b);

}  // namespace kivel::audio_node
