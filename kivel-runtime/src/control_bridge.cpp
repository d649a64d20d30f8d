#include "kivel/runtime/control_bridge.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "kivel/audio_node/cpu_clones.hpp"

namespace kivel::runtime {

float bridge_coefficient(float sample_rate) {
  const float r = (std::isnan(sample_rate) || sample_rate < 1.0f) ? 1.0f : sample_rate;
  return 1.0f - std::exp((-1.0f / r) / 0.01f);
}

ControlBridge::ControlBridge(const std::vector<Entry>& entries, float sample_rate)
    : size_(entries.size()),
      targets_(std::make_unique<std::atomic<float>[]>(entries.size())),
      rows_(std::make_unique<float[]>(entries.size() * kAheadRows)),
      seen_(std::make_unique<float[]>(entries.size())),
      fallbacks_(std::make_unique<float[]>(entries.size())),
      ranges_(std::make_unique<float[]>(2 * entries.size())),
      from_(std::make_unique<float[]>(entries.size())),
      slope_(std::make_unique<float[]>(entries.size())),
      end_(std::make_unique<float[]>(entries.size())) {
  values_ = rows_.get();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    fallbacks_[i] = std::isfinite(entries[i].fallback) ? entries[i].fallback : 0.0f;
    ranges_[2 * i] = std::min(entries[i].lo, entries[i].hi);
    ranges_[2 * i + 1] = std::max(entries[i].lo, entries[i].hi);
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

namespace {

// One tick of every entry's one-pole toward its fixed target; true when some value moved. Built
// for AVX2 too (no FMA: the same numbers as the baseline).
KIVEL_AVX2_CLONES bool pole_toward(float* __restrict values, const float* __restrict targets, float c, std::size_t n) {
  unsigned moved = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const float v = values[i];
    const float next = (targets[i] - v) * c + v;
    // The bits, so that a zero turning to the other zero counts as a move too.
    moved |= std::bit_cast<std::uint32_t>(next) ^ std::bit_cast<std::uint32_t>(v);
    values[i] = next;
  }
  return moved != 0;
}

// The same toward targets on their lines, from + slope × step, for `ticks` ticks of steps
// `steps`: `now` holds the n values now (it may be one of the rows), rows[t] gets them after
// tick t. Entries stay in
// registers through all the ticks, in groups of G × 8 lanes stepped side by side, so that no
// tick waits for the last one's stores and G independent chains share each tick's latency.
template <std::size_t G>
[[gnu::always_inline]] inline std::size_t pole_group(const float* now, float* const* rows, std::size_t i, std::size_t n,
                                                     const float* from, const float* slope, const float* steps, float c,
                                                     std::uint32_t ticks) {
  // Eight lanes: one AVX2 register, two SSE ones on the baseline.
  using Lanes [[gnu::vector_size(32)]] = float;
  constexpr std::size_t kLanes = 8;
  for (; i + G * kLanes <= n; i += G * kLanes) {
    Lanes v[G], start[G], rise[G];
#pragma GCC unroll 4
    for (std::size_t g = 0; g < G; ++g) {
      std::memcpy(&v[g], now + i + g * kLanes, sizeof(Lanes));
      std::memcpy(&start[g], from + i + g * kLanes, sizeof(Lanes));
      std::memcpy(&rise[g], slope + i + g * kLanes, sizeof(Lanes));
    }
    for (std::uint32_t t = 0; t < ticks; ++t) {
#pragma GCC unroll 4
      for (std::size_t g = 0; g < G; ++g) {
        const Lanes target = start[g] + rise[g] * steps[t];
        v[g] = (target - v[g]) * c + v[g];
        std::memcpy(rows[t] + i + g * kLanes, &v[g], sizeof(Lanes));
      }
    }
  }
  return i;
}

KIVEL_AVX2_CLONES void pole_along(const float* now, float* const* rows, std::size_t n, const float* from,
                                  const float* slope, const float* steps, float c, std::uint32_t ticks) {
  std::size_t i = pole_group<4>(now, rows, 0, n, from, slope, steps, c, ticks);
  i = pole_group<1>(now, rows, i, n, from, slope, steps, c, ticks);
  for (; i < n; ++i) {
    float v = now[i];
    for (std::uint32_t t = 0; t < ticks; ++t) {
      const float target = from[i] + slope[i] * steps[t];
      v = (target - v) * c + v;
      rows[t][i] = v;
    }
  }
}

}  // namespace

void ControlBridge::tick_rows() {
  if (changed_.load(std::memory_order_relaxed) && changed_.exchange(false, std::memory_order_acquire)) {
    resting_ = false;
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
  ready_ = 0;
  if (gliding_) {
    // Into the rows after the first, whichever row holds the values now: each lane is read
    // before any row is written there.
    const std::uint32_t ticks = std::min(kAheadRows - 1, glide_ticks_ - glide_step_);
    float steps[kAheadRows];
    float* rows[kAheadRows];
    for (std::uint32_t t = 0; t < ticks; ++t) {
      steps[t] = static_cast<float>(glide_step_ + t);
      rows[t] = rows_.get() + static_cast<std::size_t>(t + 1) * size_;
    }
    pole_along(values_, rows, size_, from_.get(), slope_.get(), steps, c, ticks);
    ready_ = ticks - 1;
    ready_coefficient_ = c;
    values_ = rows[0];
    ++glide_step_;
    ++moves_;
    return;
  }
  // A tick that moved no value leaves the next one, with the same targets and coefficient,
  // nothing to do either: tick itself passes over that case.
  resting_ = !pole_toward(values_, seen_.get(), c, size_);
  resting_coefficient_ = c;
  if (!resting_) ++moves_;
}

void ControlBridge::settle() {
  ++moves_;
  changed_.store(false, std::memory_order_relaxed);
  gliding_ = false;
  resting_ = false;
  ready_ = 0;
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
  resting_ = false;
  ready_ = 0;
  glide_ticks_ = ticks;
  glide_inverse_ = ticks > 0 ? 1.0f / static_cast<float>(ticks) : 0.0f;
  glide_step_ = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    from_[i] = end_[i] = seen_[i];
    slope_[i] = 0.0f;
  }
}

void ControlBridge::glide(const std::size_t* index, const float* now, const float* end, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) glide(index[k], now[k], end[k]);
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
  // Ordered by (node id, wire text), each compared byte by byte; the first target of a key wins
  // its wire, and the key spans every value its targets reach.
  struct Key {
    SlotWire wire;
    double lo;
    double hi;
  };
  std::map<std::pair<std::string, std::string>, Key> keys;
  for (const spec::ControlBinding& binding : spec.controls.bindings) {
    for (const spec::ParamTarget& target : binding.targets) {
      const double lo = std::min(target.min, target.max);
      const double hi = std::max(target.min, target.max);
      const auto [it, fresh] = keys.try_emplace({target.node_id.value, target.param.to_wire_string()}, Key{target.param, lo, hi});
      if (!fresh) {
        it->second.lo = std::min(it->second.lo, lo);
        it->second.hi = std::max(it->second.hi, hi);
      }
    }
  }
  std::vector<ControlBridge::Entry> entries;
  entries.reserve(keys.size());
  constexpr double kMax = std::numeric_limits<float>::max();
  for (const auto& [key, k] : keys) {
    const spec::SpecNodeId id(key.first);
    const double v = start_value(spec, id, k.wire, key.second);
    // A span that is not finite (NaN or past float) bounds nothing.
    const bool finite = std::isfinite(k.lo) && std::isfinite(k.hi);
    entries.push_back({key.first, k.wire, static_cast<float>(v), fallback_value(spec, id, k.wire, v),
                       static_cast<float>(finite ? std::clamp(k.lo, -kMax, kMax) : -kMax),
                       static_cast<float>(finite ? std::clamp(k.hi, -kMax, kMax) : kMax)});
  }
  return std::make_shared<ControlBridge>(entries, sample_rate);
}

}  // namespace kivel::runtime
