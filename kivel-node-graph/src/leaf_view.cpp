/*
 * Derives descriptions of a graph's nodes: the state of their arguments, the DSP expression they
 * stand for, the rows a host can bind and the ops they can be swapped for. Edges are gathered by
 * target node, arg_states combines them with the op's specs and the stored values, and a LeafView
 * carries the result. Its to_expr builds an expression, from which the tunable rows are taken.
 * Views hold pointers to the graph and to argument specs, so the graph must outlive them.
 */
#include "kivel/node_graph/leaf_view.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "kivel/dsp_ir/expr_json.hpp"
#include "json_build.hpp"

namespace kivel::node_graph {

namespace {

// The edges into one node, in edge order.
using EdgesInto = std::vector<const Edge*>;
using EdgeSpan = std::span<const Edge* const>;

// Scans the whole edge list for one node, which suits single lookups. The pointers refer into
// graph.edges and break if that vector is changed.
EdgesInto edges_into(const NodeGraph& graph, NodeId id) {
    EdgesInto out;
    for (const Edge& e : graph.edges)
        if (e.to == id) out.push_back(&e);
    return out;
}

// The edges into every node, gathered in one pass, so that listing all the
// nodes of a graph stays linear in its edges.
std::unordered_map<std::uint32_t, EdgesInto> edges_by_target(const NodeGraph& graph) {
    std::unordered_map<std::uint32_t, EdgesInto> out;
    for (const Edge& e : graph.edges) out[e.to.value].push_back(&e);
    return out;
}

// Returns a reference in both cases, so a node without edges needs a list that outlives the call:
// the static empty one. Otherwise the result lives as long as the map.
const EdgesInto& edges_of(const std::unordered_map<std::uint32_t, EdgesInto>& by_target, NodeId id) {
    static const EdgesInto none;
    const auto it = by_target.find(id.value);
    return it == by_target.end() ? none : it->second;
}

// Gives one entry per argument in the op's order. An edge wins over a stored value: an argument
// that stores 440 and also has an edge is reported as fed, without the 440. With neither, the kind
// stays as LeafArgState starts out.
std::vector<LeafArgState> arg_states(const Node& node, EdgeSpan into) {
    std::vector<LeafArgState> out;
    out.reserve(node.op->args.size());
    for (const ArgSpec& spec : node.op->args) {
        LeafArgState state;
        state.spec = &spec;
        bool fed = false;
        bool raw = false;
        for (const Edge* e : into) {
            if (!e->inlet.is_param(spec.name)) continue;
            fed = true;
            // One edge from the graph input is enough to make the argument raw_input, even when
            // other nodes feed it too.
            raw = raw || e->from.is_graph_input();
        }
        if (fed) {
            state.kind = raw ? LeafArgState::Kind::raw_input : LeafArgState::Kind::wired;
        } else if (const ArgState* stored = node.find_arg(spec.name)) {
            if (stored->wire) {
                state.kind = LeafArgState::Kind::bound;
                state.wire = stored->wire;
            } else {
                state.kind = LeafArgState::Kind::number;
                state.value = stored->value;
            }
        }
        out.push_back(std::move(state));
    }
    return out;
}

}  // namespace

std::vector<LeafArgState> leaf_arg_states(const NodeGraph& graph, const Node& node) {
    return arg_states(node, edges_into(graph, node.id));
}

std::vector<LeafStructArg> leaf_struct_args(const Node& node) {
    std::vector<LeafStructArg> out;
    out.reserve(node.op->struct_args.size());
    for (const StructArgSpec& spec : node.op->struct_args) {
        LeafStructArg entry;
        entry.spec = &spec;
        if (const StructArg* value = node.find_struct(spec.name)) entry.value = *value;
        out.push_back(std::move(entry));
    }
    return out;
}

namespace {

LeafView view_in(const NodeGraph& graph, const Node& node, EdgeSpan into) {
    return LeafView{arg_states(node, into), leaf_struct_args(node), node.op, &graph, node.id};
}

}  // namespace

// Gives nullopt when the graph finds no node with this id.
std::optional<LeafView> LeafView::of(const NodeGraph& graph, NodeId id) {
    const Node* node = graph.node(id);
    if (!node) return std::nullopt;
    return view_in(graph, *node, edges_into(graph, id));
}

// The caller must pass the edges that end at this node. arg_states compares inlet names and not
// targets, so edges of another node would be counted as this one's.
LeafView LeafView::of(const NodeGraph& graph, const Node& node, std::span<const Edge* const> into) {
    return view_in(graph, node, into);
}

// Builds the expression by way of JSON, so the rules of the expression reader decide whether the
// node is valid, and its complaint comes back prefixed with the node's id and op.
std::expected<dsp_ir::DspExpr, std::string> LeafView::to_expr() const {
    ObjectBuilder object;
    object.add("op", json::Value(op.name()));
    for (const LeafArgState& arg : args) {
        const std::string name(arg.spec->name);
        switch (arg.kind) {
        case LeafArgState::Kind::number:
            // A non-finite number becomes null, which the reader refuses.
            object.add(name, json::Value(arg.value));
            break;
        // Carries the wire alone; the baked number does not enter the expression.
        case LeafArgState::Kind::bound:
            object.add(name, ObjectBuilder().add("bind", json::Value(arg.wire->to_wire_string())).done());
            break;
        case LeafArgState::Kind::wired:
        case LeafArgState::Kind::raw_input:
            // Placeholder for the signal the param's edges supply.
            object.add(name, ObjectBuilder().add("op", json::Value("pass")).done());
            break;
        // Left out of the object, so the reader decides what a missing argument means.
        case LeafArgState::Kind::absent:
            break;
        }
    }
    for (const LeafStructArg& s : struct_args)
        if (s.value) object.add(std::string(s.spec->name), s.value->to_json());
    auto expr = dsp_ir::dsp_expr_from_value(object.done());
    if (!expr) return std::unexpected(fmt::format("node {} ({}) → IR: {}", to_string(id), op.name(), expr.error().message()));
    return std::move(*expr);
}

// Lists audio first, then the arguments in spec order. An unknown op name gives an empty list, the
// same answer as an op without inputs or arguments.
std::vector<Inlet> op_inlets(std::string_view op_name) {
    std::vector<Inlet> out;
    const auto op = Op::from_name(op_name);
    if (!op) return out;
    if ((*op)->inputs > 0) out.push_back(Inlet::audio());
    for (const ArgSpec& spec : (*op)->args) out.push_back(Inlet::named(std::string(spec.name)));
    return out;
}

namespace {

// The node's own tunable rows: its expression's entries with an empty path.
std::vector<dsp_ir::TunableLeafArg> own_rows(const LeafView& view) {
    std::vector<dsp_ir::TunableLeafArg> rows;
    // A node that cannot be expressed yields no rows and no error. Rows with a path belong to
    // expressions nested inside this one, such as those in struct arguments.
    auto expr = view.to_expr();
    if (!expr) return rows;
    for (auto& row : dsp_ir::bindable_args(*expr))
        if (row.path.empty()) rows.push_back(std::move(row));
    return rows;
}

}  // namespace

// Nodes at the top level offer their own rows without restriction. Inside a rack body just the
// arguments that a port targets are listed, and racks nested within that body are not entered.
std::vector<BindableArg> bindable_args(const NodeGraph& graph) {
    std::vector<BindableArg> out;
    const auto by_target = edges_by_target(graph);
    for (const Node& node : graph.nodes)
        for (auto& row : own_rows(view_in(graph, node, edges_of(by_target, node.id))))
            out.push_back(BindableArg{node.id, std::move(row)});
    for (const Rack& rack : graph.racks) {
        const auto body_by_target = edges_by_target(rack.body);
        // Several ports may drive the same argument; the pair of node and argument lets it be
        // listed once per rack.
        std::set<std::pair<NodeId, std::string>> seen;
        for (const ControlPort& port : rack.ports) {
            for (const PortTarget& target : port.targets) {
                if (!seen.emplace(target.node, target.arg.value).second) continue;
                const Node* node = rack.body.node(target.node);
                // A target naming a node that the body lacks is skipped.
                if (!node) continue;
                for (auto& row : own_rows(view_in(rack.body, *node, edges_of(body_by_target, node->id))))
                    if (row.arg == target.arg.value) out.push_back(BindableArg{node->id, std::move(row)});
            }
        }
    }
    return out;
}

std::vector<SwapChoice> swap_candidate_entries(const NodeGraph& graph) {
    std::vector<SwapChoice> out;
    for (const Node& node : graph.nodes) {
        const auto candidates = dsp_ir::swap_candidates(node.op.name());
        // A list with fewer than two candidates leaves nothing to swap to.
        if (!candidates || candidates->size() < 2) continue;
        SwapChoice choice{node.id, std::string(node.op.name()), node.op->category, {}};
        for (const auto c : *candidates) choice.candidates.emplace_back(c);
        out.push_back(std::move(choice));
    }
    return out;
}

std::vector<InspectRecord> inspect_view(const NodeGraph& graph) {
    std::vector<InspectRecord> out;
    const auto by_target = edges_by_target(graph);
    for (const Node& node : graph.nodes) {
        const EdgesInto& into = edges_of(by_target, node.id);
        LeafView view = view_in(graph, node, into);
        std::vector<Source> audio;
        for (const Edge* e : into)
            if (e->inlet.is_audio()) audio.push_back(e->from);
        // view.args is copied, not moved, because own_rows(view) is evaluated later in this same
        // list and still needs the arguments to build the expression.
        InspectRecord record{node.id, std::string(node.op.name()), node.name, node.enabled, view.args,
                             std::move(audio), own_rows(view)};
        out.push_back(std::move(record));
    }
    return out;
}

GraphInspection inspect_graph(const NodeGraph& graph) { return {inspect_view(graph), swap_candidate_entries(graph)}; }

// Unknown ids are dropped, so the result can be shorter than nodes and positions need not match.
std::vector<LeafView> leaf_views(const NodeGraph& graph, std::span<const NodeId> nodes) {
    std::vector<LeafView> out;
    for (const NodeId id : nodes)
        if (auto view = LeafView::of(graph, id)) out.push_back(std::move(*view));
    return out;
}

// Covers this level alone: racks contribute their own id, but not those inside their bodies.
std::vector<NodeId> level_ids(const NodeGraph& graph) {
    std::vector<NodeId> out;
    out.reserve(graph.nodes.size() + graph.racks.size());
    for (const Node& n : graph.nodes) out.push_back(n.id);
    for (const Rack& r : graph.racks) out.push_back(r.id);
    return out;
}

// Reports an accumulating node when its signal goes somewhere, either along an edge or to the
// graph output. An edge from the graph input has an empty from.node and so matches no node.
std::vector<NodeId> dc_accumulating_nodes(const NodeGraph& graph) {
    std::vector<NodeId> out;
    for (const Node& n : graph.nodes) {
        if (n.op->dc != dsp_ir::DcClass::accumulates) continue;
        const bool feeds = std::any_of(graph.edges.begin(), graph.edges.end(),
                                       [&](const Edge& e) { return e.from.node == n.id; });
        if (feeds || graph.output == n.id) out.push_back(n.id);
    }
    return out;
}

std::vector<std::string> feedback_diagnostic_texts(const std::vector<GraphDiagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const GraphDiagnostic& d : diagnostics) {
        // Selects a range of enum values, so it relies on the declaration order of DiagnosticKind:
        // a kind inserted between the two bounds would be included.
        const auto k = static_cast<std::uint8_t>(d.kind);
        if (k >= static_cast<std::uint8_t>(DiagnosticKind::modulation_feedback) &&
            k <= static_cast<std::uint8_t>(DiagnosticKind::output_inside_loop))
            out.push_back(d.message());
    }
    return out;
}

std::vector<std::string> error_diagnostic_texts(const std::vector<GraphDiagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const GraphDiagnostic& d : diagnostics)
        if (!is_warning(d.kind)) out.push_back(d.message());
    return out;
}

// Covers start up to but not including end, with end cut to the size. For counts 0, 3, 0, 0 with
// start 1 and end 9 the result is 2 and 3.
std::vector<std::size_t> zero_count_indices(std::span<const std::size_t> counts, std::size_t start, std::size_t end) {
    std::vector<std::size_t> out;
    for (std::size_t i = start; i < std::min(end, counts.size()); ++i)
        if (counts[i] == 0) out.push_back(i);
    return out;
}

std::vector<float> pcm16_first_channel(std::span<const std::uint8_t> bytes, std::size_t frame_size) {
    std::vector<float> out;
    // Smaller frames cannot hold a 16-bit sample, and a size of 0 would divide by zero below.
    if (frame_size < 2) return out;
    out.reserve(bytes.size() / frame_size);
    // Steps by whole frames, so other channels are passed over and an incomplete frame at the end
    // is dropped.
    for (std::size_t at = 0; at + frame_size <= bytes.size(); at += frame_size) {
        // Low byte first: 0x00, 0x80 combine to 0x8000, which is -32768 as a signed value and
        // becomes -1.0. The largest sample, 32767, stays just below 1.0.
        const auto raw = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[at]) |
                                                   static_cast<std::uint16_t>(bytes[at + 1] << 8));
        out.push_back(static_cast<float>(raw) / 32768.0f);
    }
    return out;
}

}  // namespace kivel::node_graph
