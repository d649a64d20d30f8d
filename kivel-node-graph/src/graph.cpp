#include "kivel/node_graph/graph.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivel/json/echo.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::node_graph {

// ---------------------------------------------------------------- ModAmount

namespace {
double clamp_depth(double x) {
    if (std::isnan(x)) return 0.0;
    return std::clamp(x, -1.0, 1.0);
}
}  // namespace

ModAmount ModAmount::new_clamped(double depth) { return ModAmount(clamp_depth(depth), std::nullopt); }

ModAmount ModAmount::new_bound(HostSlot slot, std::uint8_t target, double baked) {
    return ModAmount(clamp_depth(baked), SlotWire{slot, target});
}

double ModAmount::depth() const { return clamp_depth(value_); }

// --------------------------------------------------------------------- Node

const ArgState* Node::find_arg(std::string_view arg) const {
    for (const auto& [key, state] : args)
        if (key.name() == arg) return &state;
    return nullptr;
}

const StructArg* Node::find_struct(std::string_view arg) const {
    for (const auto& [key, value] : struct_params)
        if (key.name() == arg) return &value;
    return nullptr;
}

std::optional<double> Node::arg_value(std::string_view arg) const {
    if (const ArgState* state = find_arg(arg)) return state->value;
    return std::nullopt;
}

std::optional<double> Node::arg_played(std::string_view arg) const {
    if (const ArgState* state = find_arg(arg)) return state->value;
    if (const ArgSpec* spec = op->arg(arg)) return spec->default_value;
    return std::nullopt;
}

std::optional<ArgState> Node::arg_wire(std::string_view arg) const {
    const ArgState* state = find_arg(arg);
    if (state && state->wire) return *state;
    return std::nullopt;
}

bool Node::arg_is_wired(std::string_view arg) const { return arg_wire(arg).has_value(); }

std::expected<Node, std::string> Node::from_wire(const NodeWire& wire) {
    const auto op = Op::from_name(wire.op);
    if (!op) return std::unexpected(fmt::format("unknown op {}", quoted(wire.op)));
    Node node{wire.id, *op, {}, {}, wire.name, wire.enabled};
    for (const auto& [name, state] : wire.args) {
        const ArgSpec* spec = op->spec().arg(name);
        if (!spec && op->name() == "scale" && name == "gain") spec = op->spec().arg("factor");
        if (!spec) return std::unexpected(fmt::format("op `{}` has no arg `{}`", op->name(), json::echo(name)));
        node.args.insert_or_assign(ArgKey{spec}, state);
    }
    for (const auto& [name, value] : wire.struct_params) {
        const StructArgSpec* spec = op->spec().struct_arg(name);
        if (!spec)
            return std::unexpected(fmt::format("op `{}` has no struct arg `{}`", op->name(), json::echo(name)));
        auto parsed = parse_struct_arg(*spec, value);
        if (!parsed)
            return std::unexpected(
                fmt::format("struct arg `{}` on `{}`: {}", json::echo(name), op->name(), parsed.error()));
        node.struct_params.insert_or_assign(StructKey{spec}, std::move(*parsed));
    }
    return node;
}

NodeWire NodeWire::from_node(const Node& node) {
    NodeWire wire{node.id, std::string(node.op.name()), {}, {}, node.name, node.enabled};
    for (const auto& [key, state] : node.args) wire.args.emplace(std::string(key.name()), state);
    for (const auto& [key, value] : node.struct_params)
        wire.struct_params.emplace(std::string(key.name()), value.to_json());
    return wire;
}

const ControlPort* Rack::port(std::string_view port_name) const {
    for (const ControlPort& p : ports)
        if (p.name.value == port_name) return &p;
    return nullptr;
}

// ------------------------------------------------------------------ queries

bool operator==(const NodeGraph& a, const NodeGraph& b) {
    return a.nodes == b.nodes && a.edges == b.edges && a.output == b.output && a.racks == b.racks &&
           a.next_id == b.next_id;
}

const Node* NodeGraph::node(NodeId id) const {
    for (const Node& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

Node* NodeGraph::node_mut(NodeId id) {
    for (Node& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

const Node* NodeGraph::find_node(NodeId id) const {
    if (const Node* n = node(id)) return n;
    for (const Rack& r : racks)
        if (const Node* n = r.body.node(id)) return n;
    return nullptr;
}

const Rack* NodeGraph::rack(NodeId id) const {
    for (const Rack& r : racks)
        if (r.id == id) return &r;
    return nullptr;
}

Rack* NodeGraph::rack_mut(NodeId id) {
    for (Rack& r : racks)
        if (r.id == id) return &r;
    return nullptr;
}

bool NodeGraph::has_id(NodeId id) const { return has_node(id) || rack(id) != nullptr; }

IdKind NodeGraph::resolve_id(NodeId id) const {
    if (has_node(id)) return IdKind::node;
    if (rack(id)) return IdKind::rack;
    return IdKind::nothing;
}

std::optional<NodeId> NodeGraph::max_id() const {
    std::optional<NodeId> best;
    auto consider = [&best](NodeId id) {
        if (!best || id > *best) best = id;
    };
    for (const Node& n : nodes) consider(n.id);
    for (const Rack& r : racks) {
        consider(r.id);
        if (const auto inner = r.body.max_id()) consider(*inner);
    }
    return best;
}

std::optional<ModAmount> NodeGraph::mod_amount(const Source& from, NodeId to, std::string_view param) const {
    for (const Edge& e : edges)
        if (e.from == from && e.to == to && e.inlet.is_param(param)) return e.amount;
    return std::nullopt;
}

std::vector<Source> NodeGraph::param_sources(NodeId to, std::string_view param) const {
    std::vector<Source> out;
    for (const Edge& e : edges)
        if (e.to == to && e.inlet.is_param(param)) out.push_back(e.from);
    return out;
}

std::vector<Source> NodeGraph::inlet_sources(NodeId id, const Inlet& inlet) const {
    std::vector<Source> out;
    out.reserve(4);
    for (const Edge& e : edges)
        if (e.to == id && e.inlet == inlet) out.push_back(e.from);
    return out;
}

namespace {
const Edge* edge_for_slot(const NodeGraph& g, HostSlot slot, std::uint8_t target) {
    const SlotWire wanted{slot, target};
    for (const Edge& e : g.edges)
        if (e.amount.wire() == wanted) return &e;
    return nullptr;
}
}  // namespace

std::optional<double> NodeGraph::edge_amount_for_slot(HostSlot slot, std::uint8_t target) const {
    if (const Edge* e = edge_for_slot(*this, slot, target)) return e->amount.stored();
    return std::nullopt;
}

std::optional<NodeId> NodeGraph::edge_target_for_slot(HostSlot slot, std::uint8_t target) const {
    if (const Edge* e = edge_for_slot(*this, slot, target)) return e->to;
    return std::nullopt;
}

bool NodeGraph::is_modulator(NodeId id) const {
    const Node* n = node(id);
    if (!n) return false;
    const auto c = n->op->category;
    return c == dsp_ir::OpCategory::envelope || c == dsp_ir::OpCategory::modulator;
}

bool NodeGraph::is_audio_source(NodeId id) const {
    const Node* n = node(id);
    if (!n) return false;
    const auto k = n->op->kind;
    return k == dsp_ir::OpKind::source || k == dsp_ir::OpKind::constant;
}

// ------------------------------------------------------------ id allocation

namespace {
constexpr std::uint32_t kMaxId = std::numeric_limits<std::uint32_t>::max();

// max_id + 1, or 0 for an empty graph; none when it would pass 32 bits.
std::optional<std::uint32_t> after_max(const NodeGraph& g) {
    const auto max = g.max_id();
    if (!max) return 0u;
    if (max->value == kMaxId) return std::nullopt;
    return max->value + 1;
}
}  // namespace

std::optional<NodeId> NodeGraph::fresh_id() {
    if (next_id) return claim_id();
    const auto id = after_max(*this);
    if (!id) return std::nullopt;
    return NodeId{*id};
}

bool NodeGraph::fix_next_id() {
    if (next_id) return true;
    const auto id = after_max(*this);
    if (!id) return false;
    next_id = *id;
    return true;
}

std::optional<NodeId> NodeGraph::claim_id() {
    if (!fix_next_id() || *next_id == kMaxId) return std::nullopt;
    const NodeId id{*next_id};
    *next_id += 1;
    return id;
}

// ------------------------------------------------------------------ editing

namespace {
constexpr std::string_view kIdsExhausted = "the graph has no node ids left (the 32-bit id space is used up)";
}

std::expected<NodeId, AddNodeError> NodeGraph::add_node(
    std::string_view op_name, const std::map<std::string, double>& args,
    const std::map<std::string, json::Value>& struct_params) {
    const auto op = Op::from_name(op_name);
    if (!op)
        return std::unexpected(AddNodeError{fmt::format(
            "add_node: {} is not a catalog op — resolve untrusted names with Op::new", quoted(op_name))});
    StructMap structs;
    for (const auto& [name, value] : struct_params) {
        const StructArgSpec* spec = op->spec().struct_arg(name);
        if (!spec)
            return std::unexpected(AddNodeError{
                fmt::format("add_node_full: op {} has no struct arg {}", quoted(op_name), quoted(name))});
        auto parsed = parse_struct_arg(*spec, value);
        if (!parsed)
            return std::unexpected(
                AddNodeError{fmt::format("add_node_full: struct arg {}: {}", quoted(name), parsed.error())});
        structs.insert_or_assign(StructKey{spec}, std::move(*parsed));
    }
    std::map<ArgKey, double> resolved;
    for (const auto& [name, value] : args) {
        const ArgSpec* spec = op->spec().arg(name);
        if (!spec)
            return std::unexpected(
                AddNodeError{fmt::format("op {} has no arg {}", op->debug(), quoted(name))});
        resolved.insert_or_assign(ArgKey{spec}, value);
    }
    const auto id = push_node(*op, resolved, std::move(structs));
    if (!id) return std::unexpected(AddNodeError{std::string(kIdsExhausted)});
    return *id;
}

namespace {
Node make_node(NodeId id, Op op, const std::map<ArgKey, double>& args, StructMap struct_params) {
    Node n{id, op, {}, std::move(struct_params), std::nullopt, true};
    for (const auto& [key, value] : args) n.args.insert_or_assign(key, ArgState{value, std::nullopt});
    return n;
}
}  // namespace

std::optional<NodeId> NodeGraph::push_node(Op op, const std::map<ArgKey, double>& args,
                                           StructMap struct_params) {
    const auto id = fresh_id();
    if (!id) return std::nullopt;
    nodes.push_back(make_node(*id, op, args, std::move(struct_params)));
    return id;
}

std::optional<NodeId> NodeGraph::add_node_to_rack(NodeId rack_id, Op op, const std::map<ArgKey, double>& args,
                                                  StructMap struct_params) {
    if (!rack(rack_id)) return std::nullopt;
    const auto id = claim_id();
    if (!id) return std::nullopt;
    rack_mut(rack_id)->body.nodes.push_back(make_node(*id, op, args, std::move(struct_params)));
    return id;
}

void NodeGraph::connect(const Source& from, NodeId to, const Inlet& inlet) {
    for (const Edge& e : edges)
        if (e.from == from && e.to == to && e.inlet == inlet) return;
    edges.push_back(Edge{from, to, inlet, ModAmount::new_clamped(1.0)});
}

void NodeGraph::connect_with_amount(const Source& from, NodeId to, std::string_view param, ModAmount amount) {
    if (set_mod_amount(from, to, param, amount)) return;
    edges.push_back(Edge{from, to, Inlet::named(std::string(param)), amount});
}

bool NodeGraph::set_mod_amount(const Source& from, NodeId to, std::string_view param, ModAmount amount) {
    for (Edge& e : edges) {
        if (e.from == from && e.to == to && e.inlet.is_param(param)) {
            e.amount = amount;
            return true;
        }
    }
    return false;
}

void NodeGraph::disconnect(NodeId to, const Inlet& inlet) {
    std::erase_if(edges, [&](const Edge& e) { return e.to == to && e.inlet == inlet; });
}

void NodeGraph::remove_node(NodeId id) {
    std::erase_if(nodes, [&](const Node& n) { return n.id == id; });
    std::erase_if(edges, [&](const Edge& e) { return e.to == id || e.from.node == id; });
    if (output == id) output.reset();
}

bool NodeGraph::set_enabled(NodeId id, bool enabled) {
    if (Node* n = node_mut(id)) {
        n->enabled = enabled;
        return true;
    }
    for (Rack& r : racks) {
        if (r.id == id) {
            r.enabled = enabled;
            return true;
        }
        if (Node* n = r.body.node_mut(id)) {
            n->enabled = enabled;
            return true;
        }
    }
    return false;
}

bool NodeGraph::rename_node(NodeId id, std::optional<std::string> name) {
    Node* n = node_mut(id);
    if (!n) return false;
    if (!name || json::trim_unicode_space(*name).empty())
        n->name.reset();
    else
        n->name = std::move(name);
    return true;
}

bool NodeGraph::set_arg(NodeId id, std::string_view name, double value) {
    if (Node* n = node_mut(id)) {
        if (const ArgSpec* spec = n->op->arg(name)) {
            auto it = n->args.find(ArgKey{spec});
            if (it != n->args.end() && it->second.wire)
                it->second.value = value;
            else
                n->args.insert_or_assign(ArgKey{spec}, ArgState{value, std::nullopt});
            return true;
        }
    } else if (Rack* r = rack_mut(id)) {
        for (ControlPort& port : r->ports) {
            if (port.name.value != name) continue;
            port.default_value = value;
            for (const PortTarget& t : port.targets) r->body.set_arg(t.node, t.arg.value, value);
            return true;
        }
    }
    for (Rack& r : racks)
        if (r.body.set_arg(id, name, value)) return true;
    return false;
}

std::optional<ArgState> NodeGraph::wire_arg(NodeId id, std::string_view name, HostSlot slot,
                                            std::uint8_t target) {
    if (Node* n = node_mut(id)) {
        if (const ArgSpec* spec = n->op->arg(name)) {
            if (const std::optional<double> keep = n->arg_played(name)) {
                ArgState state{*keep, SlotWire{slot, target}};
                n->args.insert_or_assign(ArgKey{spec}, state);
                return state;
            }
        }
    }
    for (Rack& r : racks)
        if (auto state = r.body.wire_arg(id, name, slot, target)) return state;
    return std::nullopt;
}

namespace {
Node* find_node_deep(NodeGraph& g, NodeId id) {
    if (Node* n = g.node_mut(id)) return n;
    for (Rack& r : g.racks)
        if (Node* n = find_node_deep(r.body, id)) return n;
    return nullptr;
}
}  // namespace

std::optional<ArgState> NodeGraph::unwire_arg(NodeId id, std::string_view name) {
    Node* n = find_node_deep(*this, id);
    if (!n) return std::nullopt;
    for (auto& [key, state] : n->args) {
        if (key.name() != name || !state.wire) continue;
        ArgState before = state;
        state.wire.reset();
        return before;
    }
    return std::nullopt;
}

bool NodeGraph::set_struct_arg(NodeId id, std::string_view name, StructArg value) {
    Node* n = node_mut(id);
    if (!n) return false;
    const StructArgSpec* spec = n->op->struct_arg(name);
    if (!spec || spec->kind != value.kind()) return false;
    n->struct_params.insert_or_assign(StructKey{spec}, std::move(value));
    return true;
}

bool NodeGraph::clear_struct_arg(NodeId id, std::string_view name) {
    Node* n = node_mut(id);
    if (!n) return false;
    const StructArgSpec* spec = n->op->struct_arg(name);
    if (!spec) return false;
    return n->struct_params.erase(StructKey{spec}) > 0;
}

std::string SwapOpError::message() const {
    switch (kind) {
    case Kind::no_node:
        return fmt::format("no node {}", node);
    case Kind::no_variants:
        return fmt::format("op {} has no interchangeable variants to swap to", quoted(current_op));
    case Kind::not_a_variant: {
        std::string list = "[";
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            if (i) list += ", ";
            list += quoted(candidates[i]);
        }
        list += "]";
        return fmt::format("{} is not a variant of {} — choose one of {}", quoted(requested_op),
                           quoted(current_op), list);
    }
    }
    return {};
}

std::expected<void, SwapOpError> NodeGraph::swap_op(NodeId id, std::string_view new_op) {
    Node* n = node_mut(id);
    if (!n) return std::unexpected(SwapOpError{SwapOpError::Kind::no_node, id, {}, {}, {}});
    if (n->op.name() == new_op) return {};
    const std::string current(n->op.name());
    const auto candidates = dsp_ir::swap_candidates(current);
    if (!candidates)
        return std::unexpected(SwapOpError{SwapOpError::Kind::no_variants, id, current, {}, {}});
    if (std::find(candidates->begin(), candidates->end(), new_op) == candidates->end()) {
        SwapOpError err{SwapOpError::Kind::not_a_variant, id, current, std::string(new_op), {}};
        for (const auto c : *candidates) err.candidates.emplace_back(c);
        return std::unexpected(std::move(err));
    }
    const auto op = Op::from_name(new_op);
    if (!op) return std::unexpected(SwapOpError{SwapOpError::Kind::no_variants, id, current, {}, {}});
    ArgMap args;
    for (const auto& [key, state] : n->args)
        if (const ArgSpec* spec = op->spec().arg(key.name())) args.emplace(ArgKey{spec}, state);
    StructMap structs;
    for (const auto& [key, value] : n->struct_params)
        if (const StructArgSpec* spec = op->spec().struct_arg(key.name()))
            structs.emplace(StructKey{spec}, value);
    n->op = *op;
    n->args = std::move(args);
    n->struct_params = std::move(structs);
    std::erase_if(edges, [&](const Edge& e) {
        return e.to == id && e.inlet.param && op->spec().arg(*e.inlet.param) == nullptr;
    });
    return {};
}

}  // namespace kivel::node_graph
