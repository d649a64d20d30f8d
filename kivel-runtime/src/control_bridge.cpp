#include "kivel/runtime/control_bridge.hpp"

#include <cmath>
#include <utility>

namespace kivel::runtime {

float bridge_coefficient(float sample_rate) {
  const float r = (std::isnan(sample_rate) || sample_rate < 1.0f) ? 1.0f : sample_rate;
  return 1.0f - std::exp((-1.0f / r) / 0.01f);
}

ControlBridge::ControlBridge(const std::vector<Entry>& entries, float sample_rate)
    : size_(entries.size()),
      targets_(std::make_unique<std::atomic<float>[]>(entries.size())),
      values_(std::make_unique<float[]>(entries.size())),
      seen_(std::make_unique<float[]>(entries.size())),
      fallbacks_(std::make_unique<float[]>(entries.size())),
      from_(std::make_unique<float[]>(entries.size())),
      slope_(std::make_unique<float[]>(entries.size())),
      end_(std::make_unique<float[]>(entries.size())) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fallbacks_[i] = std::isfinite(entries[i].fallback) ? entries[i].fallback : 0.0f;
    const float v = std::isfinite(entries[i].value) ? entries[i].value : fallbacks_[i];
    targets_[i].store(v, std::memory_order_relaxed);
    values_[i] = v;
    seen_[i] = v;
    index_[entries[i].node_id].emplace(entries[i].wire, i);
  }
  set_sample_rate(sample_rate);
}

std::optional<std::size_t> ControlBridge::index_of(std::string_view node_id, const SlotWire& wire) const {
  const auto node = index_.find(node_id);
  if (node == index_.end()) return std::nullopt;
  const auto it = node->second.find(wire);
  if (it == node->second.end()) return std::nullopt;
  return it->second;
}

void ControlBridge::tick() {
  if (changed_.load(std::memory_order_relaxed) && changed_.exchange(false, std::memory_order_acquire)) {
    for (std::size_t i = 0; i < size_; ++i) seen_[i] = targets_[i].load(std::memory_order_relaxed);
    // An entry whose target is no longer its glide's end was set since: it holds that value.
    if (gliding_) {
      for (std::size_t i = 0; i < size_; ++i) {
        if (seen_[i] == end_[i]) continue;
        from_[i] = end_[i] = seen_[i];
        slope_[i] = 0.0f;
      }
    }
  }
  if (gliding_ && glide_step_ >= glide_ticks_) {
    gliding_ = false;
    for (std::size_t i = 0; i < size_; ++i) seen_[i] = end_[i];
  }
  const float c = coefficient_.load(std::memory_order_relaxed);
  float* __restrict values = values_.get();
  if (gliding_) {
    const float step = static_cast<float>(glide_step_++);
    const float* __restrict from = from_.get();
    const float* __restrict slope = slope_.get();
    for (std::size_t i = 0; i < size_; ++i) {
      const float target = from[i] + slope[i] * step;
      values[i] = (target - values[i]) * c + values[i];
    }
    return;
  }
  const float* __restrict targets = seen_.get();
  for (std::size_t i = 0; i < size_; ++i) values[i] = (targets[i] - values[i]) * c + values[i];
}

void ControlBridge::settle() {
  changed_.store(false, std::memory_order_relaxed);
  gliding_ = false;
  for (std::size_t i = 0; i < size_; ++i) {
    seen_[i] = targets_[i].load(std::memory_order_relaxed);
    values_[i] = seen_[i];
  }
}

void ControlBridge::begin_glide(std::uint32_t ticks) {
  // Where each entry stands now, also in the middle of a run.
  if (gliding_) {
    const float step = static_cast<float>(glide_step_);
    const bool over = glide_step_ >= glide_ticks_;
    for (std::size_t i = 0; i < size_; ++i) seen_[i] = over ? end_[i] : from_[i] + slope_[i] * step;
  }
  gliding_ = ticks > 0;
  glide_ticks_ = ticks;
  glide_inverse_ = ticks > 0 ? 1.0f / static_cast<float>(ticks) : 0.0f;
  glide_step_ = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    from_[i] = end_[i] = seen_[i];
    slope_[i] = 0.0f;
  }
}

void ControlBridge::set_sample_rate(float sample_rate) {
  coefficient_.store(bridge_coefficient(sample_rate), std::memory_order_relaxed);
}

namespace {

// The first argument wired to `wire`: the graph's own nodes, then rack bodies, arguments by name.
const node_graph::ArgState* wired_arg(const node_graph::NodeGraph& graph, const SlotWire& wire,
                                      const dsp_ir::ArgSpec** spec) {
  auto wired_in = [&](const std::vector<node_graph::Node>& nodes) -> const node_graph::ArgState* {
    for (const node_graph::Node& n : nodes) {
      for (const auto& [key, state] : n.args) {
        if (state.wire && *state.wire == wire) {
          *spec = key.spec;
          return &state;
        }
      }
    }
    return nullptr;
  };
  if (const auto* state = wired_in(graph.nodes)) return state;
  for (const node_graph::Rack& rack : graph.racks) {
    if (const auto* state = wired_in(rack.body.nodes)) return state;
  }
  return nullptr;
}

// The number the spec holds for (node, wire): the node's params, then the first argument wired
// to it, then a wired edge depth; else 0.
double start_value(const spec::KivelSpec& spec, const spec::SpecNodeId& id, const SlotWire& wire,
                   const std::string& wire_text) {
  const spec::NodeSpec* node = spec.graph.node_by_id(id);
  if (node == nullptr) return 0.0;
  if (const json::Value* p = node->params.find(wire_text); p != nullptr && p->is_number()) return p->as_f64();
  if (!node->dsp) return 0.0;
  const node_graph::NodeGraph& graph = *node->dsp;
  const dsp_ir::ArgSpec* arg = nullptr;
  if (const auto* state = wired_arg(graph, wire, &arg)) return state->value;
  if (auto depth = graph.edge_amount_for_slot(wire.slot, wire.target)) return *depth;
  return 0.0;
}

// What a non-finite target becomes: the catalogue default of the first argument wired to the
// entry, else its start value, else 0.
float fallback_value(const spec::KivelSpec& spec, const spec::SpecNodeId& id, const SlotWire& wire, double start) {
  const spec::NodeSpec* node = spec.graph.node_by_id(id);
  const dsp_ir::ArgSpec* arg = nullptr;
  if (node != nullptr && node->dsp && wired_arg(*node->dsp, wire, &arg) && arg != nullptr && arg->default_value &&
      std::isfinite(static_cast<float>(*arg->default_value))) {
    return static_cast<float>(*arg->default_value);
  }
  const float v = static_cast<float>(start);
  return std::isfinite(v) ? v : 0.0f;
}

}  // namespace

std::shared_ptr<ControlBridge> build_control_bridge(const spec::KivelSpec& spec, float sample_rate) {
  // Ordered by (node id, wire text), each compared byte by byte; the first target of a key wins.
  std::map<std::pair<std::string, std::string>, SlotWire> keys;
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets) {
      keys.try_emplace({target.node_id.value, target.param.to_wire_string()}, target.param);
    }
  }
  std::vector<ControlBridge::Entry> entries;
  entries.reserve(keys.size());
  for (const auto& [key, wire] : keys) {
    const spec::SpecNodeId id(key.first);
    const double v = start_value(spec, id, wire, key.second);
    entries.push_back({key.first, wire, static_cast<float>(v), fallback_value(spec, id, wire, v)});
  }
  return std::make_shared<ControlBridge>(entries, sample_rate);
}

}  // namespace kivel::runtime
