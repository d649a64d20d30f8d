// The top-level derivation: per dsp_graph node of the spec its module names,
// per-op controls, rack ports, macro bindings, modulation routes, power
// toggles and signal links; then the voice settings.

#include "kivel/control_surface/surface.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "derive_common.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/value_text.hpp"
#include "kivel/node_graph/flow_levels.hpp"
#include "kivel/node_graph/routes.hpp"

namespace kivel::control_surface {

namespace detail {

std::optional<std::string> unit_text(std::string_view arg_name) {
    const std::uint8_t byte = dsp_ir::arg_display_unit(arg_name);
    if (byte >= static_cast<std::uint8_t>(dsp_ir::DisplayUnit::plain)) return std::nullopt;
    const auto unit = static_cast<dsp_ir::DisplayUnit>(byte);
    // A time held in milliseconds ("grain_size_ms") is shown as the milliseconds it holds.
    if (unit == dsp_ir::DisplayUnit::seconds && arg_name.ends_with("_ms")) return "ms";
    const auto key = dsp_ir::display_unit_key(unit);
    return key ? std::optional<std::string>(*key) : std::nullopt;
}

std::int64_t round_to_int(double value) {
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    // 2^63 is the first double past the range; -2^63 is in it.
    if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(r);
}

WireIndex::WireIndex(const NodeGraph& graph) {
    for (const node_graph::Node& node : graph.nodes)
        for (const auto& [key, state] : node.args)
            if (state.wire) node_by_wire_.emplace(*state.wire, std::pair<NodeId, std::string_view>{node.id, key.name()});
    for (const node_graph::Edge& edge : graph.edges)
        if (const auto& wire = edge.amount.wire()) edge_target_by_wire_.emplace(*wire, edge.to);
    for (const node_graph::Rack& rack : graph.racks)
        for (const node_graph::Node& node : rack.body.nodes)
            for (const auto& [key, state] : node.args)
                if (state.wire) rack_by_wire_.emplace(*state.wire, rack.id);
}

std::optional<NodeId> WireIndex::resolve(const std::vector<spec::ParamTarget>& targets) const {
    for (const spec::ParamTarget& target : targets) {
        if (const auto it = node_by_wire_.find(target.param); it != node_by_wire_.end()) return it->second.first;
        for (const auto* by_wire : {&edge_target_by_wire_, &rack_by_wire_}) {
            const auto it = by_wire->find(target.param);
            if (it != by_wire->end()) return it->second;
        }
    }
    return std::nullopt;
}

std::optional<std::pair<NodeId, std::string_view>> WireIndex::resolve_arg(
    const std::vector<spec::ParamTarget>& targets) const {
    for (const spec::ParamTarget& target : targets) {
        if (const auto it = node_by_wire_.find(target.param); it != node_by_wire_.end()) return it->second;
        if (edge_target_by_wire_.contains(target.param) || rack_by_wire_.contains(target.param)) return std::nullopt;
    }
    return std::nullopt;
}

BoundArgs bound_node_args(const spec::KivelSpec& spec, const NodeGraph& graph) {
    BoundArgs bound;
    const WireIndex index(graph);
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        const auto arg = index.resolve_arg(binding.targets);
        if (arg) bound.try_emplace({arg->first.value, arg->second}, &binding);
    }
    return bound;
}

NodeIndex::NodeIndex(const NodeGraph& graph) {
    by_id_.reserve(graph.nodes.size());
    for (const node_graph::Node& node : graph.nodes) by_id_.emplace(node.id.value, &node);
}

const node_graph::Node* NodeIndex::find(NodeId id) const {
    const auto it = by_id_.find(id.value);
    return it != by_id_.end() ? it->second : nullptr;
}

}  // namespace detail

namespace {

// Appended to the label of a modulation knob whose module shows that label already.
constexpr std::string_view kModulatedKnobSuffix = " Mod";

using dsp_ir::OpCategory;
using node_graph::Node;
using node_graph::Rack;

std::string op_title(std::string_view op_name) {
    return std::string(dsp_ir::op_display_name(op_name).value_or(op_name));
}

// An envelope is named after what its first decisive edge modulates.
std::map<std::uint32_t, std::string_view> envelope_titles(const NodeGraph& graph) {
    std::map<std::uint32_t, std::string_view> titles;
    const detail::NodeIndex nodes(graph);
    for (const node_graph::Edge& edge : graph.edges) {
        if (!edge.from.node || edge.inlet.is_audio()) continue;
        const Node* source = nodes.find(*edge.from.node);
        if (!source || source->op->category != OpCategory::envelope || titles.contains(source->id.value)) continue;
        const Node* target = nodes.find(edge.to);
        const dsp_ir::ArgSpec* arg = target ? target->op->arg(*edge.inlet.param) : nullptr;
        if (!arg) continue;
        switch (arg->role) {
            case dsp_ir::ArgRole::gain: titles.emplace(source->id.value, "Amp Env"); break;
            case dsp_ir::ArgRole::cutoff: titles.emplace(source->id.value, "Filter Env"); break;
            case dsp_ir::ArgRole::frequency: titles.emplace(source->id.value, "Pitch Env"); break;
            default: break;
        }
    }
    return titles;
}

std::string module_title(const Node& node, const std::map<std::uint32_t, std::string_view>& envelopes) {
    switch (node.op->category) {
        case OpCategory::filter:
        case OpCategory::effect: return op_title(node.op.name());
        case OpCategory::envelope: {
            const auto it = envelopes.find(node.id.value);
            return std::string(it != envelopes.end() ? it->second : "Envelope");
        }
        // A utility is named after its op ("Scale", "Ext In"): a "Settings" box tells the user nothing.
        case OpCategory::utility: return op_title(node.op.name());
        case OpCategory::oscillator: return "Oscillator";
        case OpCategory::noise: return "Noise";
        case OpCategory::modulator: return "Modulator";
        case OpCategory::amp: return "Amp";
    }
    return "Settings";
}

std::uint8_t category_or_utility(std::uint8_t category) { return category == dsp_ir::kUnknownByte ? 7 : category; }

std::uint32_t layer_of(const LayerMap& layers, NodeId id) {
    const auto it = layers.find(id);
    return it != layers.end() ? it->second : 0;
}

// Rack ports whose first target names a node of the body: a knob on the rack.
void add_rack_ports(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                    const LayerMap& layers, std::vector<SurfaceControl>& controls) {
    for (const Rack& rack : graph.racks) {
        for (const node_graph::ControlPort& port : rack.ports) {
            if (port.targets.empty()) continue;
            bool wired = false;
            for (const node_graph::PortTarget& target : port.targets) {
                const Node* node = rack.body.node(target.node);
                if (node && node->arg_is_wired(target.arg.value)) wired = true;
            }
            if (wired) continue;
            const node_graph::PortTarget& first = port.targets.front();
            const Node* node = rack.body.node(first.node);
            if (!node) continue;
            const std::string_view arg_name = first.arg.value;
            std::string label = port.label ? *port.label
                                           : std::string(dsp_ir::arg_label(node->op.name(), arg_name).value_or(arg_name));
            const dsp_ir::ArgSpec* spec = node->op->arg(arg_name);
            const auto range = spec ? spec->kind.range() : std::nullopt;
            const auto [min, max] = range.value_or(std::pair{0.0, 1.0});
            const bool integer = spec && spec->kind.tag == dsp_ir::ArgKind::Tag::int_;
            ControlKind kind = integer ? ControlKind{ControlKind::IntKnob{port.name.value, detail::unit_text(arg_name),
                                                                          detail::round_to_int(port.default_value),
                                                                          detail::round_to_int(min),
                                                                          detail::round_to_int(max)}}
                                       : ControlKind{ControlKind::Knob{std::nullopt, port.name.value,
                                                                       detail::unit_text(arg_name), port.default_value,
                                                                       port.default_value, min, max}};
            controls.push_back(
                detail::make_control_for(spec_node, graph.node(rack.id), modules, layers, rack.id, std::move(label), std::move(kind)));
        }
    }
}

// A binding whose wire drives a tempo-syncable argument of its node shows
// there, as the slot of that argument's control.
bool shown_as_syncable(const Node& node, const spec::ControlBinding& binding) {
    for (const spec::ParamTarget& target : binding.targets) {
        const dsp_ir::ArgSpec* spec = node.op->arg(target.arg);
        if (!spec || spec->sync_role == dsp_ir::SyncRole::none) continue;
        for (const auto& [key, state] : node.args)
            if (state.wire == target.param) return true;
    }
    return false;
}

// Bindings the knob pass did not place (edge amounts, rack bodies, arguments without a knob)
// follow the per-op controls.
void add_macro_bindings(std::string_view spec_node, const spec::KivelSpec& spec, const NodeGraph& graph,
                        const ModuleNameMap& modules, const LayerMap& layers, const std::set<const spec::ControlBinding*>& placed,
                        std::vector<SurfaceControl>& controls) {
    const detail::WireIndex index(graph);
    const detail::NodeIndex nodes(graph);
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        if (binding.targets.empty() || placed.contains(&binding)) continue;
        const auto id = index.resolve(binding.targets);
        if (!id) continue;
        const Node* node = nodes.find(*id);
        if (node && shown_as_syncable(*node, binding)) continue;
        ControlKind kind{ControlKind::MacroSlot{std::string(binding.slot.name())}};
        controls.push_back(detail::make_control_for(spec_node, node, modules, layers, *id, binding.label, std::move(kind)));
    }
}

std::string label_of_node(const ModuleNameMap& modules, NodeId id, std::string_view op_name) {
    const auto it = modules.find(id);
    if (it != modules.end()) return it->second;
    return op_title(op_name);
}

// Where a knob made for a route on `arg` of module `target` goes among the controls: in its
// argument's place in the op's catalogue order, before the module's first argument that comes
// later or its first control of a later pass (rates, switches, pickers); after the module's last
// control when there is none; at the end for a module without controls. A modulated argument so
// stands where it would stand unmodulated.
std::optional<std::size_t> catalogue_rank(std::string_view op_name, std::string_view arg) {
    const auto op = dsp_ir::Op::from_name(op_name);
    if (!op) return std::nullopt;
    const dsp_ir::ArgSpec* found = op->spec().arg(arg);
    if (found == nullptr) return std::nullopt;
    return static_cast<std::size_t>(found - op->spec().args.data());
}

// `module` lists the indices of the target module's controls, ascending.
std::size_t route_knob_place(const std::vector<SurfaceControl>& controls, std::span<const std::size_t> module,
                             NodeId target, std::string_view target_op, std::string_view arg,
                             const detail::BoundArgs& bound) {
    const auto rank = [&](std::string_view name) { return catalogue_rank(target_op, name); };
    const auto own = rank(arg);
    std::optional<std::size_t> after_last;
    for (const std::size_t i : module) {
        const SurfaceControl& c = controls[i];
        after_last = i + 1;
        std::optional<std::string_view> name;
        if (const auto* k = c.kind.get<ControlKind::Knob>()) name = k->arg;
        else if (const auto* n = c.kind.get<ControlKind::IntKnob>()) name = n->arg;
        else if (const auto* m = c.kind.get<ControlKind::MacroSlot>()) {
            // The bindings of the target's arguments, in key order; the last that matches names it.
            for (auto b = bound.lower_bound({target.value, std::string_view()});
                 b != bound.end() && b->first.first == target.value; ++b) {
                if (b->second->slot.name() == m->slot) name = b->first.second;
            }
        } else if (c.kind.get<ControlKind::SyncableArg>() || c.kind.get<ControlKind::DirectionSelect>() ||
                   c.kind.get<ControlKind::EnumChoice>() || c.kind.get<ControlKind::OpType>() ||
                   c.kind.get<ControlKind::BusKey>() || c.kind.get<ControlKind::Sample>()) {
            return i;
        }
        if (!name || !own) continue;
        if (const auto r = rank(*name); r && *r > *own) return i;
    }
    return after_last.value_or(controls.size());
}

void add_mod_routes(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                    const LayerMap& layers, const detail::BoundArgs& bound, ControlSurface& surface) {
    const std::vector<node_graph::ModRoute> routes = node_graph::param_mod_routes(graph);
    const detail::NodeIndex nodes(graph);
    // Summed per (target, inlet), in target then inlet order; the first route
    // of a pair supplies the value and range of a knob made for it.
    std::map<std::pair<NodeId, std::string_view>, std::pair<double, const node_graph::ModRoute*>> sums;
    for (const node_graph::ModRoute& route : routes) {
        const double amount = route.amount.is_bound() ? 0.0 : route.amount.depth();
        surface.mod_routes.push_back(ModRoute{std::string(spec_node), label_of_node(modules, route.source, route.source_op),
                                              label_of_node(modules, route.target, route.target_op), route.param,
                                              route.amount.depth(), route.source.value, route.target.value,
                                              route.amount.wire()});
        auto [it, fresh] = sums.try_emplace({route.target, route.param}, 0.0, &route);
        it->second.first += amount;
    }
    if (sums.empty()) return;
    // The knobs of this graph by (node, argument); controls of earlier graphs
    // carry other spec nodes, and a knob made below matches no later pair.
    std::map<std::pair<std::uint32_t, std::string>, std::size_t> knobs;
    for (std::size_t i = 0; i < surface.controls.size(); ++i) {
        const SurfaceControl& c = surface.controls[i];
        const auto* knob = c.kind.get<ControlKind::Knob>();
        if (knob && c.spec_node == spec_node) knobs.try_emplace({c.dsp_node, knob->arg}, i);
    }
    // New knobs are placed once the sums are on the existing ones, whose indices they would move;
    // two at one place go in catalogue order.
    struct Made {
        std::size_t place;
        std::size_t rank;
        SurfaceControl control;
    };
    std::vector<Made> made;
    // Each module's controls of this graph, so that placing a knob reads only its module's.
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> of_module;
    for (std::size_t i = 0; i < surface.controls.size(); ++i) {
        if (surface.controls[i].spec_node == spec_node) of_module[surface.controls[i].dsp_node].push_back(i);
    }
    for (const auto& [key, entry] : sums) {
        const auto& [target, inlet] = key;
        const auto [sum, route] = entry;
        const auto it = knobs.find({target.value, std::string(inlet)});
        if (it != knobs.end()) {
            surface.controls[it->second].kind.get<ControlKind::Knob>()->modulation = sum;
            continue;
        }
        if (!nodes.find(target)) continue;
        const auto module = of_module.find(target.value);
        const std::span<const std::size_t> listed =
            module == of_module.end() ? std::span<const std::size_t>() : std::span<const std::size_t>(module->second);
        std::string label(dsp_ir::arg_label(route->target_op, inlet).value_or(inlet));
        // A macro that drives the argument often carries its label already (a bound cutoff named
        // "Cutoff"): the modulation's knob takes a name of its own beside it.
        if (std::any_of(listed.begin(), listed.end(), [&](std::size_t i) { return surface.controls[i].label == label; }))
            label += kModulatedKnobSuffix;
        ControlKind kind{ControlKind::Knob{sum, std::string(inlet), detail::unit_text(inlet), route->value, route->value,
                                           route->min, route->max}};
        SurfaceControl control{std::move(kind), std::string(spec_node), label_of_node(modules, target, route->target_op),
                               std::move(label), target.value, layer_of(layers, target),
                               category_or_utility(dsp_ir::op_category(route->target_op))};
        made.push_back({route_knob_place(surface.controls, listed, target, route->target_op, inlet, bound),
                        catalogue_rank(route->target_op, inlet).value_or(SIZE_MAX), std::move(control)});
    }
    if (made.empty()) return;
    std::stable_sort(made.begin(), made.end(),
                     [](const Made& a, const Made& b) { return a.place != b.place ? a.place < b.place : a.rank < b.rank; });
    // One merge: the knobs of a place go right before the control that held it, in sorted order.
    std::vector<SurfaceControl> merged;
    merged.reserve(surface.controls.size() + made.size());
    auto next = made.begin();
    for (std::size_t i = 0; i <= surface.controls.size(); ++i) {
        for (; next != made.end() && next->place == i; ++next) merged.push_back(std::move(next->control));
        if (i < surface.controls.size()) merged.push_back(std::move(surface.controls[i]));
    }
    surface.controls = std::move(merged);
}

// One "Power" right before the first control of each node and rack. The controls are spread
// in place from the back, so a large graph's list is not copied out and back.
void add_power_toggles(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                       const LayerMap& layers, std::size_t first, std::vector<SurfaceControl>& controls) {
    const detail::NodeIndex nodes(graph);
    // Per control of this graph: the power state shown right before it, when it is its node's first.
    std::vector<std::optional<bool>> power(controls.size() - first);
    std::size_t toggles = 0;
    std::unordered_set<std::uint32_t> seen;
    seen.reserve(power.size());
    for (std::size_t i = first; i < controls.size(); ++i) {
        const std::uint32_t dsp_node = controls[i].dsp_node;
        if (!seen.insert(dsp_node).second) continue;
        const NodeId id{dsp_node};
        // A node before a rack of the same id, as resolve_id decides.
        if (const Node* node = nodes.find(id)) {
            power[i - first] = node->enabled;
        } else if (const Rack* rack = graph.rack(id)) {
            power[i - first] = rack->enabled;
        }
        if (power[i - first]) ++toggles;
    }
    if (toggles == 0) return;
    std::size_t to = controls.size() + toggles;
    controls.resize(to);
    for (std::size_t i = to - toggles; i-- > first && to > i + 1;) {
        controls[--to] = std::move(controls[i]);
        if (const auto enabled = power[i - first]) {
            const NodeId id{controls[to].dsp_node};
            controls[--to] = detail::make_control_for(spec_node, nodes.find(id), modules, layers, id, "Power",
                                                      ControlKind{ControlKind::Power{*enabled}});
        }
    }
}

void add_links(std::string_view spec_node, const NodeGraph& graph, std::vector<SignalLink>& links) {
    const detail::NodeIndex nodes(graph);
    for (const node_graph::Edge& edge : graph.edges) {
        if (!edge.from.node) continue;
        if (!edge.inlet.is_audio()) {
            const Node* target = nodes.find(edge.to);
            const dsp_ir::ArgSpec* arg = target ? target->op->arg(*edge.inlet.param) : nullptr;
            if (!arg || arg->role != dsp_ir::ArgRole::signal_inlet) continue;
        }
        links.push_back(SignalLink{std::string(spec_node), edge.from.node->value, edge.to.value});
    }
}

}  // namespace

ModuleNameMap build_module_name_map(const NodeGraph& graph) {
    const auto envelopes = envelope_titles(graph);
    std::vector<std::pair<NodeId, std::string>> bases;
    bases.reserve(graph.nodes.size() + graph.racks.size());
    for (const Node& node : graph.nodes)
        bases.emplace_back(node.id, node.name && !node.name->empty() ? *node.name : module_title(node, envelopes));
    for (const Rack& rack : graph.racks)
        bases.emplace_back(rack.id, rack.name && !rack.name->empty() ? *rack.name : std::string("Rack"));
    // Ordered maps throughout: ids and names come from the client, and no
    // choice of them makes a lookup slower.
    std::map<std::string_view, std::size_t> counts;
    for (const auto& [id, base] : bases) ++counts[base];
    std::map<std::string_view, std::size_t> numbered;
    ModuleNameMap names;
    for (const auto& [id, base] : bases) {
        std::string name = base;
        if (counts[base] > 1) {
            name += ' ';
            name += std::to_string(++numbered[base]);
        }
        names.insert_or_assign(id, std::move(name));
    }
    return names;
}

std::optional<NodeId> binding_dsp_node(const NodeGraph& graph, const std::vector<spec::ParamTarget>& targets) {
    return detail::WireIndex(graph).resolve(targets);
}

SurfaceControl make_control(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                            const LayerMap& layers, NodeId dsp_node, std::string label, ControlKind kind) {
    return detail::make_control_for(spec_node, graph.node(dsp_node), modules, layers, dsp_node, std::move(label),
                                    std::move(kind));
}

SurfaceControl detail::make_control_for(std::string_view spec_node, const Node* node, const ModuleNameMap& modules,
                                        const LayerMap& layers, NodeId dsp_node, std::string label, ControlKind kind) {
    const auto module = modules.find(dsp_node);
    return SurfaceControl{std::move(kind),
                          std::string(spec_node),
                          module != modules.end() ? module->second : std::string("Settings"),
                          std::move(label),
                          dsp_node.value,
                          layer_of(layers, dsp_node),
                          node ? category_or_utility(dsp_ir::op_category(node->op.name())) : std::uint8_t{7}};
}

const spec::ParamTarget* target_of_wire(const spec::KivelSpec& spec, const node_graph::SlotWire& wire) {
    for (const spec::ControlBinding& b : spec.controls.bindings) {
        if (b.slot != wire.slot) continue;
        for (const spec::ParamTarget& t : b.targets) {
            if (t.param == wire) return &t;
        }
    }
    return nullptr;
}

void resolve_bound_route_amounts(ControlSurface& surface, const spec::KivelSpec& spec,
                                 const std::function<double(wire::HostSlot)>& slot_value) {
    for (ModRoute& route : surface.mod_routes) {
        if (!route.wire) continue;
        const spec::ParamTarget* target = target_of_wire(spec, *route.wire);
        if (!target) continue;
        const double v = target->value_at(slot_value(route.wire->slot));
        if (std::isfinite(v)) route.amount = std::clamp(v, -1.0, 1.0);
    }
}

ControlSurface derive_control_surface(const spec::KivelSpec& spec) {
    ControlSurface surface;
    for (const spec::NodeSpec& outer : spec.graph.nodes) {
        if (outer.type != spec::NodeType::dsp_graph || !outer.dsp) continue;
        const NodeGraph& graph = *outer.dsp;
        const std::string_view spec_node = outer.id.value;
        const ModuleNameMap modules = build_module_name_map(graph);
        const LayerMap layers = node_graph::flow_levels(graph);
        const std::size_t first = surface.controls.size();
        const detail::BoundArgs bound = detail::bound_node_args(spec, graph);
        std::set<const spec::ControlBinding*> placed;
        detail::derive_op_controls(spec_node, graph, modules, layers, bound, placed, surface.controls);
        add_rack_ports(spec_node, graph, modules, layers, surface.controls);
        add_macro_bindings(spec_node, spec, graph, modules, layers, placed, surface.controls);
        add_mod_routes(spec_node, graph, modules, layers, bound, surface);
        add_power_toggles(spec_node, graph, modules, layers, first, surface.controls);
        add_links(spec_node, graph, surface.links);
    }
    if (spec.synth)
        surface.voice = VoiceSettings{spec.synth->glide_s, spec.synth->voice_count, spec.synth->mode, spec.synth->legato};
    return surface;
}

}  // namespace kivel::control_surface
