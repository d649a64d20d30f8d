#include "kivel/faceplate_topology/face_topology.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace kivel::faceplate_topology {

namespace {

using control_surface::ControlSurface;
using control_surface::ModRoute;

// The frame's dsp nodes (every module and every link end) as dense numbers, with the links as
// successor and predecessor lists in link order. Walks mark what they reached with a stamp per
// walk, so starting a walk costs nothing and a frame stays linear in walks plus what they reach.
class FlowIndex {
 public:
  explicit FlowIndex(const ControlSurface& surface) {
    ids_.reserve(surface.controls.size() + 2 * surface.links.size());
    for (const auto& c : surface.controls) visible_[intern({c.spec_node, c.dsp_node})] = 1;
    for (const auto& link : surface.links) {
      const std::uint32_t from = intern({link.spec_node, link.from});
      const std::uint32_t to = intern({link.spec_node, link.to});
      successors_[from].push_back(to);
      predecessors_[to].push_back(from);
    }
  }

  [[nodiscard]] std::optional<std::uint32_t> find(ModuleKeyRef key) const {
    const auto it = ids_.find(key);
    if (it == ids_.end()) return std::nullopt;
    return it->second;
  }
  [[nodiscard]] bool visible(std::uint32_t id) const { return visible_[id] != 0; }
  [[nodiscard]] std::uint32_t dsp_node(std::uint32_t id) const { return dsp_[id]; }
  [[nodiscard]] const std::vector<std::uint32_t>& successors(std::uint32_t id) const { return successors_[id]; }
  [[nodiscard]] const std::vector<std::uint32_t>& predecessors(std::uint32_t id) const {
    return predecessors_[id];
  }

  // Starts a walk: nothing is marked reached.
  void begin_walk() {
    if (++walk_ == 0) {  // the stamps wrapped: clear them once
      std::fill(stamps_.begin(), stamps_.end(), 0);
      walk_ = 1;
    }
  }
  // Marks `id` reached in this walk; false when it already was.
  bool mark(std::uint32_t id) {
    if (stamps_[id] == walk_) return false;
    stamps_[id] = walk_;
    return true;
  }

  // The nearest visible nodes from `start` along `adjacency` (its successors or predecessors):
  // each once, in the order found. The start itself is not marked first, so a cycle back to a
  // visible start lists it.
  template <typename Adjacency>
  std::vector<std::uint32_t> reachable_visible_nodes(std::optional<std::uint32_t> start, Adjacency adjacency) {
    std::vector<std::uint32_t> found;
    if (!start) return found;
    begin_walk();
    std::vector<std::uint32_t> stack = adjacency(*start);
    while (!stack.empty()) {
      const std::uint32_t d = stack.back();
      stack.pop_back();
      if (!mark(d)) continue;
      if (visible(d)) {
        found.push_back(d);
      } else {
        const auto& next = adjacency(d);
        stack.insert(stack.end(), next.begin(), next.end());
      }
    }
    return found;
  }

 private:
  std::uint32_t intern(ModuleKeyRef key) {
    const auto [it, added] = ids_.try_emplace(key, static_cast<std::uint32_t>(dsp_.size()));
    if (added) {
      dsp_.push_back(key.dsp_node);
      visible_.push_back(0);
      successors_.emplace_back();
      predecessors_.emplace_back();
      stamps_.push_back(0);
    }
    return it->second;
  }

  std::unordered_map<ModuleKeyRef, std::uint32_t, ModuleKeyHash> ids_;
  std::vector<std::uint32_t> dsp_;
  std::vector<std::uint8_t> visible_;
  std::vector<std::vector<std::uint32_t>> successors_;
  std::vector<std::vector<std::uint32_t>> predecessors_;
  std::vector<std::uint32_t> stamps_;
  std::uint32_t walk_ = 0;
};

struct SourceItem {
  std::string_view arg;
  std::uint32_t target = 0;
  double amount = 0.0;
};

bool by_layer_then_order(const TopologyNode& a, const TopologyNode& b) {
  return a.layer != b.layer ? a.layer < b.layer : a.order < b.order;
}

struct ResolvedKey {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  std::string_view arg;
  friend bool operator==(const ResolvedKey&, const ResolvedKey&) = default;
};
struct ResolvedKeyHash {
  std::size_t operator()(const ResolvedKey& k) const noexcept {
    const std::size_t h = std::hash<std::string_view>{}(k.arg);
    return h ^ ((std::uint64_t{k.source} << 32 | k.target) * 0x9e3779b97f4a7c15ULL);
  }
};

}  // namespace

FaceTopology layout_face_nodes(const ControlSurface& surface) {
  FaceTopology out;

  // Distinct modules in control order; the first control names the module.
  std::vector<TopologyNode> modules;
  {
    std::unordered_set<ModuleKeyRef, ModuleKeyHash> seen;
    seen.reserve(surface.controls.size());
    for (const auto& c : surface.controls) {
      if (!seen.insert({c.spec_node, c.dsp_node}).second) continue;
      modules.push_back({c.spec_node, c.module, modules.size(), c.dsp_node, c.layer, c.category});
    }
  }

  // Routes by their source module, in route order.
  std::unordered_map<ModuleKeyRef, std::vector<std::uint32_t>, ModuleKeyHash> routes_from;
  routes_from.reserve(surface.mod_routes.size());
  for (std::uint32_t i = 0; i < surface.mod_routes.size(); ++i) {
    const auto& r = surface.mod_routes[i];
    routes_from[{r.spec_node, r.from}].push_back(i);
  }

  std::vector<SourceItem> items;
  for (auto& module : modules) {
    if (!is_modulation_category(module.category)) {
      out.nodes.push_back(std::move(module));
      continue;
    }
    items.clear();
    if (const auto it = routes_from.find(module.key()); it != routes_from.end()) {
      for (const std::uint32_t i : it->second) {
        const auto& r = surface.mod_routes[i];
        items.push_back({r.inlet, r.to, r.amount});
      }
    }
    std::stable_sort(items.begin(), items.end(), [](const SourceItem& a, const SourceItem& b) {
      return a.target != b.target ? a.target < b.target : a.arg < b.arg;
    });
    const auto end = std::unique(items.begin(), items.end(), [](const SourceItem& a, const SourceItem& b) {
      return a.target == b.target && a.arg == b.arg;
    });
    if (end - items.begin() == 1) {
      const SourceItem only = items.front();
      out.attached_sources.push_back({std::move(module), std::string(only.arg), only.amount, only.target});
    } else {
      out.free_sources.push_back(std::move(module));
    }
  }
  std::stable_sort(out.nodes.begin(), out.nodes.end(), by_layer_then_order);

  FlowIndex index(surface);

  // Connections between visible modules, walking through the hidden dsp nodes; a loop back to
  // the start is walked through, never recorded, and each (spec node, from, to) once.
  {
    std::unordered_set<std::uint64_t> recorded;
    std::vector<std::uint32_t> stack;
    const auto walk_from = [&](const TopologyNode& module) {
      const auto start = index.find(module.key());
      if (!start) return;
      const std::uint32_t s = *start;
      index.begin_walk();
      stack.assign(index.successors(s).begin(), index.successors(s).end());
      while (!stack.empty()) {
        const std::uint32_t d = stack.back();
        stack.pop_back();
        if (!index.mark(d)) continue;
        if (d != s && index.visible(d)) {
          if (recorded.insert(std::uint64_t{s} << 32 | d).second) {
            out.internal_edges.push_back({module.node_id, module.dsp_node, index.dsp_node(d)});
          }
          continue;
        }
        const auto& next = index.successors(d);
        stack.insert(stack.end(), next.begin(), next.end());
      }
    };
    for (const auto& m : out.nodes) walk_from(m);
    for (const auto& m : out.free_sources) walk_from(m);
    for (const auto& a : out.attached_sources) walk_from(a.node);
  }

  out.routes = surface.mod_routes;

  // Routes whose ends are hidden dsp nodes move to the nearest visible modules: sources upstream,
  // targets downstream or, failing that, upstream. Self-links and repeats are dropped.
  {
    const auto successors = [&](std::uint32_t id) -> const std::vector<std::uint32_t>& {
      return index.successors(id);
    };
    const auto predecessors = [&](std::uint32_t id) -> const std::vector<std::uint32_t>& {
      return index.predecessors(id);
    };
    std::unordered_set<ResolvedKey, ResolvedKeyHash> produced;
    produced.reserve(surface.mod_routes.size());
    for (const auto& r : surface.mod_routes) {
      const auto from = index.find({r.spec_node, r.from});
      const auto to = index.find({r.spec_node, r.to});
      std::vector<std::uint32_t> sources =
          from && index.visible(*from) ? std::vector<std::uint32_t>{*from}
                                       : index.reachable_visible_nodes(from, predecessors);
      std::vector<std::uint32_t> targets;
      if (to && index.visible(*to)) {
        targets = {*to};
      } else {
        targets = index.reachable_visible_nodes(to, successors);
        if (targets.empty()) targets = index.reachable_visible_nodes(to, predecessors);
      }
      for (const std::uint32_t t : targets) {
        for (const std::uint32_t s : sources) {
          if (s == t) continue;
          if (!produced.insert({s, t, r.inlet}).second) continue;
          ModRoute copy = r;
          copy.from = index.dsp_node(s);
          copy.to = index.dsp_node(t);
          out.resolved_routes.push_back(std::move(copy));
        }
      }
    }
  }
  return out;
}

std::vector<const TopologyNode*> topology_node_order(const FaceTopology& topology) {
  std::vector<const TopologyNode*> all;
  all.reserve(topology.nodes.size() + topology.free_sources.size() + topology.attached_sources.size());
  for (const auto& n : topology.nodes) all.push_back(&n);
  for (const auto& n : topology.free_sources) all.push_back(&n);
  for (const auto& a : topology.attached_sources) all.push_back(&a.node);
  std::stable_sort(all.begin(), all.end(),
                   [](const TopologyNode* a, const TopologyNode* b) { return by_layer_then_order(*a, *b); });
  return all;
}

}  // namespace kivel::faceplate_topology
