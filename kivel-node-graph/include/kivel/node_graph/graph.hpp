#pragma once
// The editable signal flow of one dsp_graph spec node: leaf nodes running
// catalogue ops, the edges carrying audio and modulation between them, racks
// grouping nodes behind published ports (one level deep), the output and the
// id counter. Everything is a plain owned value: copying a graph copies all.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/value.hpp"
#include "kivel/node_graph/ids.hpp"
#include "kivel/node_graph/struct_arg.hpp"
#include "kivel/wire/slot_wire.hpp"

namespace kivel::node_graph {

using dsp_ir::ArgSpec;
using dsp_ir::Op;
using dsp_ir::StructArgSpec;
using wire::HostSlot;
using wire::SlotWire;

// The stored value of one numeric argument; a wired argument follows its
// host slot live and keeps `value` as its baked number.
struct ArgState {
    double value = 0.0;
    std::optional<SlotWire> wire;
    friend bool operator==(const ArgState&, const ArgState&) = default;
};

// Depth of a modulation edge: a fixed number, or bound to a host slot with
// the depth stored in the spec as `baked`. Depths live in [-1, 1], but values
// read from JSON are kept as written and clamped only through depth().
class ModAmount {
public:
    ModAmount() = default;
    static ModAmount new_clamped(double depth);
    static ModAmount new_bound(HostSlot slot, std::uint8_t target, double baked);
    // As stored, without clamping (the JSON reader's form).
    static ModAmount fixed_raw(double depth) { return ModAmount(depth, std::nullopt); }
    static ModAmount bound_raw(SlotWire wire, double baked) { return ModAmount(baked, wire); }

    double depth() const;
    double stored() const { return value_; }
    const std::optional<SlotWire>& wire() const { return wire_; }
    bool is_bound() const { return wire_.has_value(); }
    friend bool operator==(const ModAmount&, const ModAmount&) = default;

private:
    ModAmount(double value, std::optional<SlotWire> wire) : value_(value), wire_(wire) {}
    double value_ = 1.0;
    std::optional<SlotWire> wire_;
};

struct Edge {
    Source from;
    NodeId to;
    Inlet inlet;
    ModAmount amount;
    friend bool operator==(const Edge&, const Edge&) = default;
};

// Map keys that refer to a catalogue argument and order by its name.
struct ArgKey {
    const ArgSpec* spec;
    std::string_view name() const { return spec->name; }
    friend bool operator<(ArgKey a, ArgKey b) { return a.name() < b.name(); }
    friend bool operator==(ArgKey a, ArgKey b) { return a.name() == b.name(); }
};
struct StructKey {
    const StructArgSpec* spec;
    std::string_view name() const { return spec->name; }
    friend bool operator<(StructKey a, StructKey b) { return a.name() < b.name(); }
    friend bool operator==(StructKey a, StructKey b) { return a.name() == b.name(); }
};

struct NodeWire;
using ArgMap = std::map<ArgKey, ArgState>;
using StructMap = std::map<StructKey, StructArg>;

struct Node {
    NodeId id;
    Op op;
    ArgMap args;
    StructMap struct_params;
    std::optional<std::string> name;
    bool enabled = true;

    std::optional<double> arg_value(std::string_view arg) const;
    // The number the node plays for `arg` when nothing routes into it: the stored number, else
    // the catalogue default (none for a required argument left unset, or a name the op lacks).
    std::optional<double> arg_played(std::string_view arg) const;
    // The state when present and wired.
    std::optional<ArgState> arg_wire(std::string_view arg) const;
    bool arg_is_wired(std::string_view arg) const;
    const ArgState* find_arg(std::string_view arg) const;
    const StructArg* find_struct(std::string_view arg) const;

    // Resolves the wire form's names against the catalogue; the error is the
    // text the graph reader reports.
    static std::expected<Node, std::string> from_wire(const NodeWire& wire);

    friend bool operator==(const Node&, const Node&) = default;
};

struct PortTarget {
    NodeId node;
    ArgName arg;
    friend bool operator==(const PortTarget&, const PortTarget&) = default;
};

struct ControlPort {
    PortName name;
    std::optional<std::string> label;
    std::vector<PortTarget> targets;
    double default_value = 0.0;
    friend bool operator==(const ControlPort&, const ControlPort&) = default;
};

struct Rack;

// Why add_node could not resolve its names, or the id space is used up.
struct AddNodeError {
    std::string text;
    const std::string& message() const { return text; }
    friend bool operator==(const AddNodeError&, const AddNodeError&) = default;
};

// The failure of swap_op.
struct SwapOpError {
    enum class Kind : std::uint8_t { no_node, no_variants, not_a_variant };
    Kind kind = Kind::no_node;
    NodeId node;
    std::string current_op;
    std::string requested_op;
    std::vector<std::string> candidates;
    std::string message() const;
    friend bool operator==(const SwapOpError&, const SwapOpError&) = default;
};

// What resolve_id found.
enum class IdKind : std::uint8_t { node, rack, nothing };

class NodeGraph {
public:
    std::vector<Node> nodes;
    std::vector<Edge> edges;
    std::optional<NodeId> output;
    std::vector<Rack> racks;
    std::optional<std::uint32_t> next_id;

    // ---- queries (top level means this graph's own nodes) ----
    const Node* node(NodeId id) const;
    Node* node_mut(NodeId id);
    const Node* find_node(NodeId id) const;
    const Rack* rack(NodeId id) const;
    Rack* rack_mut(NodeId id);
    bool has_node(NodeId id) const { return node(id) != nullptr; }
    bool has_id(NodeId id) const;
    IdKind resolve_id(NodeId id) const;
    std::optional<NodeId> max_id() const;
    std::optional<ModAmount> mod_amount(const Source& from, NodeId to, std::string_view param) const;
    std::vector<Source> param_sources(NodeId to, std::string_view param) const;
    std::optional<double> edge_amount_for_slot(HostSlot slot, std::uint8_t target) const;
    std::optional<NodeId> edge_target_for_slot(HostSlot slot, std::uint8_t target) const;
    bool is_modulator(NodeId id) const;
    bool is_audio_source(NodeId id) const;
    // Sources of the edges into that node's inlet, in edge order.
    std::vector<Source> inlet_sources(NodeId id, const Inlet& inlet) const;
    std::vector<Source> audio_sources(NodeId id) const { return inlet_sources(id, Inlet::audio()); }

    // ---- id allocation; none once the 32-bit id space is used up ----
    std::optional<NodeId> fresh_id();
    std::optional<NodeId> claim_id();
    // Sets an unset counter to max_id + 1 without taking an id; false when
    // that does not fit in 32 bits.
    bool fix_next_id();

    // ---- editing ----
    // Resolves names against the catalogue; a name that does not resolve is
    // an error value, never a stop.
    std::expected<NodeId, AddNodeError> add_node(std::string_view op_name,
                                                 const std::map<std::string, double>& args,
                                                 const std::map<std::string, json::Value>& struct_params);
    std::optional<NodeId> push_node(Op op, const std::map<ArgKey, double>& args, StructMap struct_params);
    std::optional<NodeId> add_node_to_rack(NodeId rack, Op op, const std::map<ArgKey, double>& args,
                                           StructMap struct_params);

    void connect(const Source& from, NodeId to, const Inlet& inlet);
    void connect_with_amount(const Source& from, NodeId to, std::string_view param, ModAmount amount);
    bool set_mod_amount(const Source& from, NodeId to, std::string_view param, ModAmount amount);
    void disconnect(NodeId to, const Inlet& inlet);

    void remove_node(NodeId id);
    bool set_enabled(NodeId id, bool enabled);
    bool rename_node(NodeId id, std::optional<std::string> name);

    bool set_arg(NodeId id, std::string_view name, double value);
    std::optional<ArgState> wire_arg(NodeId id, std::string_view name, HostSlot slot, std::uint8_t target);
    std::optional<ArgState> unwire_arg(NodeId id, std::string_view name);
    bool set_struct_arg(NodeId id, std::string_view name, StructArg value);
    bool clear_struct_arg(NodeId id, std::string_view name);

    std::expected<void, SwapOpError> swap_op(NodeId id, std::string_view new_op);

    friend bool operator==(const NodeGraph&, const NodeGraph&);
};

struct Rack {
    NodeId id;
    std::optional<std::string> name;
    NodeGraph body;
    std::vector<ControlPort> ports;
    bool enabled = true;

    const ControlPort* port(std::string_view name) const;
    friend bool operator==(const Rack&, const Rack&) = default;
};

// ---- wire (JSON) form of a node ----

// Plain number or bound wire; the argument value as written in JSON.
struct NodeWire {
    NodeId id;
    std::string op;
    std::map<std::string, ArgState> args;
    std::map<std::string, json::Value> struct_params;
    std::optional<std::string> name;
    bool enabled = true;

    static NodeWire from_node(const Node& node);
    friend bool operator==(const NodeWire&, const NodeWire&) = default;
};


}  // namespace kivel::node_graph
