#pragma once
// Argument binding: how one argument of a leaf op becomes a constant, a live host-slot value or
// a modulation network, and the error type of the leaf factory.
//
// Everything here runs on the thread that compiles a spec. The networks it builds run on the
// audio thread and talk to the control side only through shared values.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/shared.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_exec/external.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/dsp_ir/expr.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_compile {

using audio_node::AudioUnit;
using audio_node::BufferMut;
using audio_node::BufferRef;
using audio_node::NetPtr;
using audio_node::SharedValue;
using audio_node::UnitImpl;
using audio_node::UnitPtr;

// One step of an error path: a child index or an argument name.
struct PathStep {
  std::variant<std::uint32_t, std::string> value;
  static PathStep index(std::uint32_t i) { return {i}; }
  static PathStep arg(std::string name) { return {std::move(name)}; }
  friend bool operator==(const PathStep&, const PathStep&) = default;
};
using ErrorPath = std::vector<PathStep>;
// The list of child indices a builder receives.
using LeafPath = std::span<const std::uint32_t>;

ErrorPath error_path(LeafPath path);
// "[Index(0), Arg(\"q\")]"; the empty path prints as "[]".
std::string format_path(const ErrorPath& path);

// The error of the leaf factory, its binders and the expression-tree compile.
struct DspCompileError {
  enum class Kind : std::uint8_t {
    ChainArity = 0,
    ParallelArity = 1,
    BusArity = 2,
    BranchArity = 3,
    FeedbackArity = 4,
    TooFewChildren = 5,
    NetComposition = 6,
    SlotNotRegistered = 7,
    NotBindable = 8,
    ModulatorMissing = 9,
    WrongLeafOp = 10,
    BadArgValue = 11,
    // A broken invariant of the build (catalogue and expression model disagree, a network
    // refused a connection the builder made by construction): reported instead of stopping.
    Internal = 12,
  };
  Kind kind = Kind::Internal;
  ErrorPath path;
  std::string op;      // op name (composition op name for TooFewChildren; expected op for WrongLeafOp)
  std::string arg;     // argument name
  std::string detail;  // slot wire, net message, found op, value error text, internal text
  std::uint32_t a = 0, b = 0, c = 0;  // stage index / outputs / inputs, minimum / count

  static DspCompileError slot_not_registered(LeafPath path, std::string_view op, std::string_view arg,
                                             std::string_view wire);
  static DspCompileError not_bindable(LeafPath path, std::string_view op, std::string_view arg);
  static DspCompileError modulator_missing(std::string_view op, std::string_view arg);
  static DspCompileError wrong_leaf_op(std::string_view expected, std::string_view found);
  static DspCompileError bad_arg_value(LeafPath path, std::string_view op, std::string_view arg,
                                       std::string_view detail);
  static DspCompileError net_composition(ErrorPath path, std::string_view message);
  static DspCompileError internal(std::string_view text);

  std::string message() const;
  friend bool operator==(const DspCompileError&, const DspCompileError&) = default;
};

template <class T>
using Compiled = std::expected<T, DspCompileError>;

// A library network failure, as the leaf factory reports it.
DspCompileError net_error(const audio_node::NetError& error, LeafPath path = {});
// Unwraps a combinator result into the leaf factory's error type.
Compiled<NetPtr> net_ok(audio_node::NetResult result, LeafPath path = {});

// What a per-sample kernel reads for one parameter.
struct ParamSource {
  std::variant<float, SharedValue> value;
  static ParamSource constant(float v) { return {v}; }
  static ParamSource live(SharedValue cell) { return {std::move(cell)}; }
  bool is_constant() const { return std::holds_alternative<float>(value); }
  // No input, one output: a constant node, or a reader of the shared value.
  NetPtr to_net() const;
  // The value now: the constant, or what the cell holds (for units that read their own sources).
  float current() const {
    const float* v = std::get_if<float>(&value);
    return v ? *v : std::get<SharedValue>(value).value();
  }
};

// One bound argument: a constant, a live shared value, or an owned modulation network.
class BoundArg {
 public:
  static BoundArg constant(float v) { return BoundArg(v); }
  static BoundArg live(SharedValue cell) { return BoundArg(std::move(cell)); }
  static BoundArg modulated(NetPtr net) { return BoundArg(std::move(net)); }

  bool is_constant() const { return std::holds_alternative<float>(value_); }
  bool is_live() const { return std::holds_alternative<SharedValue>(value_); }
  bool is_modulated() const { return std::holds_alternative<NetPtr>(value_); }
  std::optional<float> constant_value() const;
  const SharedValue* live_value() const { return std::get_if<SharedValue>(&value_); }
  const audio_node::Net* network() const;

  // Constant node, live value node, or the network itself.
  NetPtr into_net() &&;
  // (source, driver): a modulated argument gets a fresh cell written every sample by a driver
  // network (one input, one output, silent output) that the consumer attaches to its network.
  std::pair<ParamSource, NetPtr> into_param_source() &&;

 private:
  explicit BoundArg(float v) : value_(v) {}
  explicit BoundArg(SharedValue cell) : value_(std::move(cell)) {}
  explicit BoundArg(NetPtr net) : value_(std::move(net)) {}
  std::variant<float, SharedValue, NetPtr> value_;
};

// The external input buses live with the execution layer; the resolver hands them out.
using dsp_exec::ExternalBus;
using dsp_exec::ExternalBusPtr;

// The compile environment as the leaf factory queries it. Every answer is a new handle the
// caller owns; no query changes the environment.
class LeafResolver {
 public:
  virtual ~LeafResolver() = default;
  virtual std::optional<SharedValue> resolve_slot(std::string_view wire) const = 0;
  virtual std::optional<SharedValue> host_position() const = 0;
  virtual std::optional<SharedValue> host_playing() const = 0;
  virtual std::optional<SharedValue> host_tempo() const = 0;
  virtual std::optional<SharedValue> voice_pitch() const = 0;
  virtual std::optional<SharedValue> voice_gate() const = 0;
  virtual std::optional<SharedValue> voice_velocity() const = 0;
  virtual ExternalBusPtr external_bus(std::uint64_t index) const = 0;
};

// The per-leaf binding record built by the network assembly.
struct BindingContext {
  // Modulation network of each modulated argument, by argument name; taken once.
  std::map<std::string, UnitPtr, std::less<>> param_units;
  // The live-value cell of a phasor, lfo or curve node when the compile has a live-value scope.
  std::optional<dsp_exec::ModHandle> live_cell;
  std::uint32_t oversample = 1;
  // Two-channel forms of gain_db, vca and bitcrush for an amplitude node on a stereo path.
  bool amplitude_switch = false;
};

// The host-slot cell on `wire` as argument `spec` reads it: held to the argument's catalogue range,
// a non-finite value read as its catalogue default (where it has none: the fallback the cell's
// owner gave it, else 0 or the range's end nearest it). The
// one place where a slot cell becomes an argument's value, so that a value written straight into
// the cell is bounded too and no kernel clamps a live value of its own.
std::optional<SharedValue> resolve_arg_slot(const LeafResolver& resolver, std::string_view wire,
                                            const dsp_ir::ArgSpec* spec);

Compiled<BoundArg> bind_leaf_arg(const dsp_ir::LeafArg& arg, const LeafResolver& resolver, BindingContext& ctx,
                                 std::string_view op, std::string_view arg_name, LeafPath path);
Compiled<NetPtr> leaf_arg_network(const dsp_ir::LeafArg& arg, const LeafResolver& resolver, BindingContext& ctx,
                                  std::string_view op, std::string_view arg_name, LeafPath path);
// The sidechain `key` of the compressors: a number or a modulation, never a slot.
Compiled<NetPtr> bind_key_arg(const dsp_ir::LeafArg& arg, const LeafResolver& resolver, BindingContext& ctx,
                              std::string_view op, LeafPath path);
// A construction-time setting of `oscillator` as a plain number.
Compiled<float> setting_number(const dsp_ir::LeafArg& arg, std::string_view arg_name, LeafPath path);

// Puts a driver in front of a one-input kernel network so the driver runs with it. With a
// driver the result processes its blocks one sample at a time, so that the kernel reads the
// modulation of every sample rather than the last value of a block.
Compiled<NetPtr> attach_param_driver_mono(NetPtr kernel, NetPtr driver);
// The same for a two-input kernel; the driver hears the first (left) input.
Compiled<NetPtr> attach_param_driver(NetPtr kernel, NetPtr driver);

}  // namespace kivel::dsp_compile
