/*
 * Ties host slots to graph arguments and modulation amounts, and reads the tied values back as
 * knob positions. Plans, given by the caller or gathered from a spec's unwired arguments, are
 * bound on a copy: each target is wired in the graph and described by a ParamTarget in the binding
 * list. These two records must agree on slot and target index, because reading a value back
 * searches the graph for exactly that pair. Modulation depths take their own group of slots and
 * are written straight into the spec, after all of them have been planned.
 */
#include "kivel/spec/macro_binding.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

#include <fmt/format.h>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/leaf_view.hpp"
#include "kivel/node_graph/routes.hpp"

namespace kivel::spec {

using node_graph::Node;
using node_graph::NodeId;

namespace {

constexpr std::uint8_t kMacroGroup = 1;
constexpr std::uint8_t kDepthGroup = 4;

// Reads the row at the slot's own index, so the table must stay in slot index order;
// automate_mod_depths relies on the same order.
bool in_group(HostSlot slot, std::uint8_t group) { return wire::SLOTS[slot.index()].group == group; }

// Sets the kind alone. The caller fills in the fields that message() prints for that kind, such as
// op and arg for Setting.
BindError make(BindError::Kind kind) {
    BindError e;
    e.kind = kind;
    return e;
}

BindError graph_error(const SpecNodeId& node, std::string detail) {
    BindError e = make(BindError::Kind::Graph);
    e.node_id = node.value;
    e.detail = std::move(detail);
    return e;
}

// Widens [min, max] to hold `rest`, keeping the range's direction; NaN ends
// count as absent and a NaN rest changes nothing.
void widen(double& min, double& max, double rest) {
    if (std::isnan(rest)) return;
    // Written as a negation so that a NaN end counts as an upward range. For a falling range 1..0
    // and a rest of 1.5, up is false and hi is 1, so min becomes 1.5 and the range still falls,
    // 1.5..0.
    const bool up = !(min > max);
    // fmin and fmax pass over a single NaN end: with min NaN, max 1 and rest 0.5, both lo and hi
    // are 1 and min becomes 0.5. With both ends NaN neither comparison holds and the range stays
    // as it is.
    double lo = std::fmin(min, max);
    double hi = std::fmax(min, max);
    if (rest < lo) {
        (up ? min : max) = rest;
    } else if (rest > hi) {
        (up ? max : min) = rest;
    }
}

// The walk over the macro rows for fresh slots: one per call, each search
// going on from the row after the last one examined.
class FreshSlots {
public:
    explicit FreshSlots(const KivelSpec& spec) {
        for (const ControlBinding& b : spec.controls.bindings) used_[b.slot.index()] = true;
    }
    // Keeps a slot that a plan named or took over from being handed out again by a later search.
    void claim(HostSlot slot) { used_[slot.index()] = true; }
    // The row counter moves on before the row is judged, so all searches together pass over the
    // table once. After the last row each further call gives nothing.
    std::optional<HostSlot> next() {
        while (row_ < wire::kSlotCount) {
            const wire::SlotRow& row = wire::SLOTS[row_++];
            if (row.group != kMacroGroup || used_[row.slot.index()]) continue;
            used_[row.slot.index()] = true;
            return row.slot;
        }
        return std::nullopt;
    }

private:
    std::array<bool, wire::kSlotCount> used_{};
    std::size_t row_ = 0;
};

// The slot of a plan without a named slot and with the automatic flag clear:
// that of the one existing binding carrying its label, when exactly one does.
std::optional<HostSlot> label_takeover(const KivelSpec& spec, const std::string& label) {
    std::optional<HostSlot> found;
    for (const ControlBinding& b : spec.controls.bindings) {
        if (b.label != label) continue;
        // A second binding with this label makes the choice ambiguous, so the plan falls back to a
        // fresh slot.
        if (found) return std::nullopt;
        found = b.slot;
    }
    return found;
}

// Makes both halves of one tie: it wires the argument in the graph and returns the matching
// ParamTarget for the binding. The checks run before the wiring, and the caller works on a copy,
// so an error may simply end the call.
std::expected<ParamTarget, BindError> bind_target(KivelSpec& spec, const MacroTarget& target, HostSlot slot,
                                                  std::uint8_t index) {
    NodeSpec* node = spec.graph.node_by_id(target.node_id);
    if (!node) {
        BindError e = make(BindError::Kind::NodeNotFound);
        e.node_id = target.node_id.value;
        return std::unexpected(e);
    }
    if (node->type != NodeType::dsp_graph) {
        BindError e = make(BindError::Kind::NotDspGraph);
        e.node_id = target.node_id.value;
        return std::unexpected(e);
    }
    if (!node->dsp) return std::unexpected(graph_error(target.node_id, "dsp_graph node has no `dsp` graph"));
    NodeGraph& graph = *node->dsp;
    const Node* leaf = graph.find_node(target.dsp_node);
    if (!leaf) return std::unexpected(graph_error(target.node_id, fmt::format("graph node {} not found", target.dsp_node)));
    const dsp_ir::ArgSpec* spec_arg = leaf->op->arg(target.arg);
    // An argument the catalog does not list is not refused here; it must still have a played value
    // and be accepted by wire_arg below.
    if (spec_arg && !spec_arg->bindable()) {
        BindError e = make(BindError::Kind::Setting);
        e.op = std::string(leaf->op.name());
        e.arg = target.arg;
        return std::unexpected(e);
    }
    // The value the argument plays now is read before the wire is made, since it becomes the
    // knob's rest and must lie inside the target's range.
    const std::optional<double> rest = leaf->arg_played(target.arg);
    if (!rest) {
        BindError e = make(BindError::Kind::NoStatic);
        e.node_id = target.node_id.value;
        e.dsp_node = target.dsp_node;
        e.arg = target.arg;
        return std::unexpected(e);
    }
    if (!graph.wire_arg(target.dsp_node, target.arg, slot, index))
        return std::unexpected(
            graph_error(target.node_id, fmt::format("graph node {} arg {} not found", target.dsp_node, target.arg)));
    ParamTarget out;
    out.node_id = target.node_id;
    out.param = SlotWire{slot, index};
    out.min = target.min;
    out.max = target.max;
    // Without this, a rest outside the planned range could not be reached by the knob, and
    // position_of would answer a position at one end. A plan of 0..1 on an argument resting at 1.5
    // becomes 0..1.5.
    widen(out.min, out.max, *rest);
    out.curve = target.curve;
    out.arg = target.arg;
    return out;
}

// Works directly on the spec it is given and can return halfway with wires already made, so it
// must run on a copy, as bind_macro_plans does.
std::expected<void, BindError> bind_in_place(KivelSpec& spec, std::span<const MacroPlan> plans, bool automatic) {
    // All named slots are cleared before any wiring. Done inside the main loop, a second plan
    // naming the same slot would strip the wires the first had just made.
    for (const MacroPlan& plan : plans)
        if (plan.slot) spec.unbind_slot(*plan.slot);
    FreshSlots fresh(spec);
    // Target indices handed out so far per slot, so two plans of this call
    // ending on one slot never share a wire.
    std::array<std::size_t, wire::kSlotCount> next_index{};
    // New bindings are kept apart until the end, so the label search sees only the bindings that
    // were there before the call.
    std::vector<ControlBinding> added;
    added.reserve(plans.size());
    for (const MacroPlan& plan : plans) {
        std::optional<HostSlot> slot = plan.slot;
        // Only a plan made by hand may take over a slot by label: one labelled "Cutoff" reuses the
        // slot of the single binding with that label, so the control stays where it was.
        if (!slot && !automatic && !spec.controls.bindings.empty()) {
            slot = label_takeover(spec, plan.label);
            if (slot) spec.unbind_slot(*slot);
        }
        if (!slot) slot = fresh.next();
        if (!slot) return std::unexpected(make(BindError::Kind::OutOfSlots));
        fresh.claim(*slot);
        ControlBinding binding;
        binding.slot = *slot;
        binding.label = plan.label;
        binding.origin = automatic ? BindingOrigin::auto_ : BindingOrigin::authored;
        binding.targets.reserve(plan.targets.size());
        for (const MacroTarget& target : plan.targets) {
            std::size_t& n = next_index[slot->index()];
            // Stops before the index leaves 0..255, which keeps the cast to eight bits below
            // exact.
            if (n >= kMaxSlotTargets) {
                BindError e = make(BindError::Kind::TooManyTargets);
                e.slot = std::string(slot->name());
                return std::unexpected(e);
            }
            auto bound = bind_target(spec, target, *slot, static_cast<std::uint8_t>(n));
            if (!bound) return std::unexpected(bound.error());
            // Counted per slot rather than per plan, and by reference, so a later plan on this
            // slot goes on from the next index.
            ++n;
            binding.targets.push_back(std::move(*bound));
        }
        added.push_back(std::move(binding));
    }
    // Untouched bindings keep their order and come first; the new ones follow in plan order. An
    // old binding whose slot is bound anew is dropped, not merged.
    std::vector<ControlBinding> rebuilt;
    rebuilt.reserve(spec.controls.bindings.size() + added.size());
    for (ControlBinding& b : spec.controls.bindings) {
        // Bindings that drive nothing are cleared out here, even when no plan concerns their slot.
        if (b.targets.empty()) continue;
        const bool replaced =
            std::any_of(added.begin(), added.end(), [&](const ControlBinding& n) { return n.slot == b.slot; });
        if (!replaced) rebuilt.push_back(std::move(b));
    }
    for (ControlBinding& b : added) rebuilt.push_back(std::move(b));
    spec.controls.bindings = std::move(rebuilt);
    spec.ensure_visual();
    return {};
}

std::string arg_label_or_name(std::string_view op, std::string_view arg) {
    if (auto label = dsp_ir::arg_label(op, arg)) return std::string(*label);
    return std::string(arg);
}

bool in_rack_body(const NodeGraph& graph, NodeId id) {
    return std::any_of(graph.racks.begin(), graph.racks.end(),
                       [&](const node_graph::Rack& r) { return r.body.has_node(id); });
}

// Collects plans in two passes, first single arguments outside the racks, then one plan for each
// rack port, which may drive several arguments. Each target starts with the argument's full range
// and a linear curve; bind_target widens that range if the present value lies outside it.
void gather_plans(const NodeSpec& node, const NodeGraph& graph, std::vector<MacroPlan>& plans) {
    for (const node_graph::BindableArg& entry : node_graph::bindable_args(graph)) {
        // Arguments inside a rack are reached through its ports in the second pass; a plan of
        // their own here would give them two knobs.
        if (!entry.arg.bindable || in_rack_body(graph, entry.node)) continue;
        // An argument that is already wired keeps its knob.
        if (const Node* n = graph.find_node(entry.node); n && n->arg_is_wired(entry.arg.arg)) continue;
        // A lane on an argument whose op then runs another design would change the sound the
        // spec was heard with even at rest: such an argument stays bindable by hand only.
        if (dsp_ir::bound_arg_changes_design(entry.arg.op, entry.arg.arg)) continue;
        MacroPlan plan;
        plan.label = arg_label_or_name(entry.arg.op, entry.arg.arg);
        plan.targets.push_back(MacroTarget{node.id, entry.node, std::string(entry.arg.arg), entry.arg.min,
                                           entry.arg.max, TargetCurve::linear()});
        plans.push_back(std::move(plan));
    }
    // One lane per argument: a target that an earlier port (or this one) has planned is not
    // planned again, since wiring it anew would leave the first lane reading nothing.
    std::set<std::pair<NodeId, std::string_view>> planned;
    for (const node_graph::Rack& rack : graph.racks) {
        for (const node_graph::ControlPort& port : rack.ports) {
            // One wired target is enough to pass over the whole port, so a port that is partly
            // bound is left as it is.
            const bool wired = std::any_of(port.targets.begin(), port.targets.end(), [&](const node_graph::PortTarget& t) {
                const Node* n = rack.body.node(t.node);
                return n && n->arg_is_wired(t.arg.value);
            });
            if (wired) continue;
            MacroPlan plan;
            std::string first_label;
            for (const node_graph::PortTarget& t : port.targets) {
                const Node* n = rack.body.node(t.node);
                if (!n) continue;
                const dsp_ir::ArgSpec* arg = n->op->arg(t.arg.value);
                if (!arg || !arg->bindable() || arg->kind.tag == dsp_ir::ArgKind::Tag::enum_) continue;
                if (dsp_ir::bound_arg_changes_design(n->op.name(), t.arg.value)) continue;
                // The set borrows the argument's text from the graph, which is not changed while
                // plans are gathered. It spans all racks, so the first port to reach an argument
                // keeps it.
                if (!planned.emplace(t.node, t.arg.value).second) continue;
                if (plan.targets.empty()) first_label = arg_label_or_name(n->op.name(), t.arg.value);
                plan.targets.push_back(
                    MacroTarget{node.id, t.node, t.arg.value, arg->kind.min, arg->kind.max, TargetCurve::linear()});
            }
            // automate_all sorts by the first target of each plan, so a plan without targets must
            // not get through.
            if (plan.targets.empty()) continue;
            plan.label = port.label ? *port.label : first_label;
            plans.push_back(std::move(plan));
        }
    }
}

// The wired argument value for (slot, target) among a graph's own nodes.
std::optional<double> wired_arg_value(const NodeGraph& graph, const std::string& arg, const SlotWire& wire) {
    // Both slot and target index must match, on an argument of that name; the first node that has
    // it gives the value.
    for (const Node& n : graph.nodes)
        if (auto state = n.arg_wire(arg); state && *state->wire == wire) return state->value;
    return std::nullopt;
}

}  // namespace

std::string BindError::message() const {
    switch (kind) {
        case Kind::NodeNotFound: return fmt::format("node {} not found in spec", node_id);
        case Kind::NotDspGraph: return fmt::format("node {} is not a dsp_graph", node_id);
        case Kind::Graph: return fmt::format("node {} graph binding: {}", node_id, detail);
        case Kind::NoStatic:
            return fmt::format(
                "node {} graph node {} has no baked static for arg {} (and the catalog declares no default) — set "
                "the param before bind_macro so the knob's rest position is defined",
                node_id, dsp_node, arg);
        case Kind::Setting:
            return fmt::format(
                "{} arg {} is a construction-time Setting — it only takes static values, a knob cannot drive it "
                "(list_tunable_args flags bindable args; use graph_set_param for this one)",
                op, arg);
        case Kind::OutOfSlots: return "out of macro slots (auto-assignment exhausted)";
        case Kind::TooManyTargets:
            return fmt::format("slot {} would drive more than 256 targets (target indices run from 0 to 255)", slot);
    }
    // Reached only by a kind outside the enumerators, since each case returns.
    return "out of macro slots (auto-assignment exhausted)";
}

// Returns copied names and ids instead of a view, because unbind_slot removes wires while going
// through the result.
std::vector<std::pair<NodeId, std::string>> args_wired_to_slot(const NodeGraph& graph, HostSlot slot) {
    std::vector<std::pair<NodeId, std::string>> out;
    const auto collect = [&](const NodeGraph& g) {
        for (const Node& n : g.nodes)
            for (const auto& [key, state] : n.args)
                if (state.wire && state.wire->slot == slot) out.emplace_back(n.id, std::string(key.name()));
    };
    collect(graph);
    for (const node_graph::Rack& r : graph.racks) collect(r.body);
    return out;
}

// Takes the slot's argument wires out of every graph, rack bodies included, but leaves the binding
// list alone; bind_in_place replaces the binding itself later.
void KivelSpec::unbind_slot(HostSlot slot) {
    for (NodeSpec& node : graph.nodes) {
        if (node.dsp)
            for (const auto& [id, arg] : args_wired_to_slot(*node.dsp, slot)) node.dsp->unwire_arg(id, arg);
        // Erased from every node, whether or not it has a graph or a wire on this slot.
        node.params.erase("bind_defaults");
    }
}

std::expected<void, BindError> bind_macro_plans(KivelSpec& spec, std::span<const MacroPlan> plans, bool automatic) {
    // With nothing to bind the spec is left wholly untouched: no empty bindings are cleared and no
    // visual is ensured.
    if (plans.empty()) return {};
    // Bound on a copy, so that a failing target leaves no half-wired graph.
    KivelSpec work = spec;
    auto done = bind_in_place(work, plans, automatic);
    if (!done) return done;
    // The whole spec is replaced, so a caller must not go on using references to its nodes or
    // bindings after a successful call.
    spec = std::move(work);
    return {};
}

AutomateReport automate_all(KivelSpec& spec) {
    AutomateReport report;
    for (const ControlBinding& b : spec.controls.bindings)
        if (in_group(b.slot, kMacroGroup)) ++report.kept;
    std::vector<MacroPlan> plans;
    for (const NodeSpec& node : spec.graph.nodes)
        if (node.type == NodeType::dsp_graph && node.dsp) gather_plans(node, *node.dsp, plans);
    // Fixes who gets a slot when there are too few: order goes by spec node, graph node and
    // argument of the first target, not by the order of gathering. Equal keys keep that order.
    std::stable_sort(plans.begin(), plans.end(), [](const MacroPlan& a, const MacroPlan& b) {
        const MacroTarget& x = a.targets.front();
        const MacroTarget& y = b.targets.front();
        if (x.node_id.value != y.node_id.value) return x.node_id.value < y.node_id.value;
        if (x.dsp_node != y.dsp_node) return x.dsp_node < y.dsp_node;
        return x.arg < y.arg;
    });
    if (plans.empty()) return report;
    std::array<bool, wire::kSlotCount> used{};
    for (const ControlBinding& b : spec.controls.bindings) used[b.slot.index()] = true;
    // Counts by the same rule as FreshSlots, macro rows that no binding holds, so the plans passed
    // on below do not run out of slots.
    std::size_t free = 0;
    for (const wire::SlotRow& row : wire::SLOTS)
        if (row.group == kMacroGroup && !used[row.slot.index()]) ++free;
    // With 3 free slots and 5 plans, the first 3 in sorted order are bound and the last 2 are
    // reported as left over.
    const std::size_t n = std::min(free, plans.size());
    for (std::size_t i = n; i < plans.size(); ++i) {
        const MacroTarget& t = plans[i].targets.front();
        report.left.push_back(AutomateLeftover{t.node_id, t.arg, plans[i].label, t.dsp_node});
    }
    if (n == 0) return report;
    // Binding ends in ensure_visual, so a visual that was there is saved and put back unchanged;
    // where there was none, the result of that call stays.
    const std::optional<VisualSpec> visual = spec.visual;
    // If any plan fails, `bound` is not set and the spec keeps none of the plans, since they are
    // bound on a copy.
    if (bind_macro_plans(spec, std::span(plans).first(n), true)) report.bound = static_cast<std::uint32_t>(n);
    if (visual) spec.visual = visual;
    return report;
}

// Gives each eligible modulation route its own depth slot, or changes nothing if the slots do not
// suffice. The result counts the unbound routes passed over because they share source, target and
// inlet with another.
std::size_t automate_mod_depths(KivelSpec& spec) {
    struct Plan {
        std::size_t node;  // position in the spec's node list
        std::string inlet;
        std::string label;
        NodeId source;
        NodeId target;
        double depth = 0.0;
        HostSlot slot;
    };
    std::array<bool, wire::kSlotCount> used{};
    for (const ControlBinding& b : spec.controls.bindings) used[b.slot.index()] = true;
    std::size_t row = 0;
    std::vector<Plan> plans;
    std::size_t parallel = 0;
    bool exhausted = false;
    for (std::size_t i = 0; i < spec.graph.nodes.size(); ++i) {
        const NodeSpec& node = spec.graph.nodes[i];
        if (node.type != NodeType::dsp_graph || !node.dsp) continue;
        const std::vector<node_graph::ModRoute> routes = node_graph::param_mod_routes(*node.dsp);
        // The keys borrow the inlet names from `routes`, which must stay alive and unchanged as
        // long as the map.
        std::map<std::tuple<std::uint32_t, std::uint32_t, std::string_view>, std::size_t> edges_of;
        for (const node_graph::ModRoute& route : routes) ++edges_of[{route.source.value, route.target.value, route.param}];
        for (const node_graph::ModRoute& route : routes) {
            if (route.amount.is_bound()) continue;
            if (node_graph::is_terminus_gain_wire(*node.dsp, route.source, route.target, route.param)) continue;
            // set_mod_amount names an edge by source, target and inlet, which cannot tell parallel
            // edges apart. Three such unbound edges add 3 to the count.
            if (edges_of[{route.source.value, route.target.value, route.param}] > 1) {
                ++parallel;
                continue;
            }
            // The walk goes on after the slots have run out, so that the count of parallel routes
            // is complete.
            if (exhausted) continue;
            std::optional<HostSlot> slot;
            // The row counter steps once more after a hit, before the loop ends, so the next route
            // starts behind the slot just taken.
            for (; row < wire::kSlotCount && !slot; ++row)
                if (wire::SLOTS[row].group == kDepthGroup && !used[row]) slot = wire::SLOTS[row].slot;
            // All or nothing: too few depth slots leaves the spec as it is.
            if (!slot) {
                exhausted = true;
                continue;
            }
            used[slot->index()] = true;
            const double depth = route.amount.depth();
            plans.push_back(Plan{i, route.param, arg_label_or_name(route.target_op, route.param) + " Depth",
                                 route.source, route.target, std::isnan(depth) ? 0.0 : depth, *slot});
        }
    }
    // Up to here the spec has only been read, so leaving now needs nothing undone.
    if (exhausted) return parallel;
    for (Plan& plan : plans) {
        NodeSpec& node = spec.graph.nodes[plan.node];
        if (!node.dsp) continue;
        // Index 0 is enough because a depth slot drives a single route; the SlotWire below must
        // carry the same index for target_value to find the amount.
        const auto amount = node_graph::ModAmount::new_bound(plan.slot, 0, plan.depth);
        // The binding is added only once the graph has taken the amount, so a refused route leaves
        // no knob without an effect.
        if (!node.dsp->set_mod_amount(node_graph::Source::from(plan.source), plan.target, plan.inlet, amount)) continue;
        ControlBinding binding;
        binding.slot = plan.slot;
        binding.label = std::move(plan.label);
        binding.origin = BindingOrigin::auto_;
        ParamTarget target;
        target.node_id = node.id;
        target.param = SlotWire{plan.slot, 0};
        // The range runs through zero, so the knob can also turn the modulation's sign around.
        target.min = -1.0;
        target.max = 1.0;
        target.arg = std::move(plan.inlet);
        binding.targets.push_back(std::move(target));
        spec.controls.bindings.push_back(std::move(binding));
    }
    return parallel;
}

// Finds the stored value behind a target: argument wires first, then modulation amounts, each in
// the node's own graph before its racks. It gives nothing if the node, its graph or the wire is
// absent.
std::optional<double> KivelSpec::target_value(const ParamTarget& target) const {
    const NodeSpec* node = graph.node_by_id(target.node_id);
    if (!node || !node->dsp) return std::nullopt;
    const NodeGraph& g = *node->dsp;
    if (auto v = wired_arg_value(g, target.arg, target.param)) return v;
    // Rack bodies too, as binding reaches them: else a rack port's knob would
    // rest at mid-range and an apply would move its arguments.
    for (const node_graph::Rack& r : g.racks)
        if (auto v = wired_arg_value(r.body, target.arg, target.param)) return v;
    // Depth targets have no argument wire; their value sits on the edge and is found by slot and
    // index alone.
    if (auto v = g.edge_amount_for_slot(target.param.slot, target.param.target)) return v;
    for (const node_graph::Rack& r : g.racks)
        if (auto v = r.body.edge_amount_for_slot(target.param.slot, target.param.target)) return v;
    return std::nullopt;
}

// Lists the knobs that have to move when `next` takes the place of `previous`. The first target of
// a binding speaks for the whole slot, and bindings without targets are passed over.
std::vector<std::pair<std::string, double>> slot_rest_positions(const KivelSpec& next, const KivelSpec& previous) {
    struct Record {
        const ParamTarget* target;
        double value;
    };
    std::array<std::optional<Record>, wire::kSlotCount> before;
    for (const ControlBinding& b : previous.controls.bindings) {
        if (b.targets.empty()) continue;
        if (auto v = previous.target_value(b.targets.front())) before[b.slot.index()] = Record{&b.targets.front(), *v};
    }
    std::vector<std::pair<std::string, double>> out;
    for (const ControlBinding& b : next.controls.bindings) {
        if (b.targets.empty()) continue;
        const ParamTarget& t = b.targets.front();
        const auto v = next.target_value(t);
        if (!v) continue;
        const auto& prior = before[b.slot.index()];
        // The values must be exactly equal for the slot to be left out; a NaN value never is, so
        // its slot is listed each time.
        if (prior && prior->target->node_id == t.node_id && prior->target->arg == t.arg && prior->value == *v) continue;
        // Turns the value back into a knob position through the target's curve: 2.5 on a linear
        // 0..10 target gives about 0.25.
        out.emplace_back(std::string(b.slot.name()), t.position_of(*v));
    }
    return out;
}

}  // namespace kivel::spec
