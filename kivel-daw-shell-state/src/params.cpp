#include "kivel/daw_shell_state/params.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "kivel/audio_node/cpu_clones.hpp"

namespace kivel::daw_shell_state {

namespace {
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
}  // namespace

void SlotParam::set_value(float v) {
    if (std::isnan(v)) return;
    value_.store(clamp01(v), std::memory_order_relaxed);
    if (changed_ != nullptr) changed_->store(true, std::memory_order_release);
    if (written_ != nullptr) written_->store(true, std::memory_order_release);
}

void SlotParam::copy_host_value(float v) {
    if (std::isnan(v)) return;
    const float next = clamp01(v);
    // A value that stands where it stood is no change: the tick has nothing new to pass over.
    if (std::bit_cast<std::uint32_t>(value_.load(std::memory_order_relaxed)) == std::bit_cast<std::uint32_t>(next)) return;
    value_.store(next, std::memory_order_relaxed);
    if (changed_ != nullptr) changed_->store(true, std::memory_order_release);
}

std::string SlotParam::value_to_text(float v) const {
    if (display_ == nullptr) return control_surface::host_value_text(control_surface::HostValueDisplay::slot_default(slot_), v);
    const auto map = display_->current();
    return control_surface::host_value_text(control_surface::host_value_display_lookup(*map, slot_), v);
}

std::optional<float> SlotParam::text_to_value(std::string_view text) const {
    if (display_ == nullptr) return control_surface::parse_host_value(control_surface::HostValueDisplay::slot_default(slot_), text);
    const auto map = display_->current();
    return control_surface::parse_host_value(control_surface::host_value_display_lookup(*map, slot_), text);
}

SlotOverrides::SlotOverrides(std::atomic<bool>* changed) : changed_(changed) {
    for (auto& cell : cells_) cell.store(kNone, std::memory_order_relaxed);
}

void SlotOverrides::set(HostSlot slot, float value) {
    cells_[slot.index()].store(value, std::memory_order_release);
    sets_.fetch_add(1, std::memory_order_acq_rel);
    if (changed_ != nullptr) changed_->store(true, std::memory_order_release);
}
void SlotOverrides::clear(HostSlot slot) {
    cells_[slot.index()].store(kNone, std::memory_order_release);
    if (changed_ != nullptr) changed_->store(true, std::memory_order_release);
}
std::optional<float> SlotOverrides::take(HostSlot slot) {
    const float v = cells_[slot.index()].exchange(kNone, std::memory_order_acq_rel);
    if (v != v) return std::nullopt;
    if (changed_ != nullptr) changed_->store(true, std::memory_order_release);
    return v;
}
void SlotOverrides::clear_all() {
    for (auto& cell : cells_) cell.store(kNone, std::memory_order_release);
    if (changed_ != nullptr) changed_->store(true, std::memory_order_release);
}

SynthParams::SynthParams()
    : params_(std::make_unique<SlotParam[]>(kSlotCount)),
      blob_(std::make_shared<SessionBlob>()),
      display_(std::make_shared<control_surface::HostValuePolicies>()) {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        SlotParam& p = params_[i];
        p.slot_ = *HostSlot::from_index(static_cast<std::uint8_t>(i));
        p.value_.store(p.slot_.default_value(), std::memory_order_relaxed);
        p.display_ = display_.get();
        p.changed_ = &changed_;
        p.written_ = &written_;
    }
}

std::vector<ParamRow> SynthParams::param_map() {
    std::vector<ParamRow> rows;
    rows.reserve(kSlotCount);
    for (std::size_t i = 0; i < kSlotCount; ++i) rows.push_back(ParamRow{params_[i].id(), &params_[i], ""});
    return rows;
}

double SynthParams::smoothed_slot_value(HostSlot slot) {
    if (auto queued = overrides_.get(slot)) return clamp01(*queued);
    return catch_up(params_[slot.index()]).current;
}

void SynthParams::set_sample_rate(double sample_rate) {
    const double samples = std::round((std::isfinite(sample_rate) ? sample_rate : 0.0) * 0.01);
    ramp_samples_ = static_cast<std::uint32_t>(std::clamp(samples, 1.0, 1.0e7));
}

void SynthParams::publish_host_value_display(const spec::KivelSpec& spec) {
    display_->publish(control_surface::host_value_display_map(spec));
}

std::map<std::string, std::string> SynthParams::serialize_fields() const {
    return daw_shell_state::serialize_fields(*blob_);
}

void SynthParams::deserialize_fields(const std::map<std::string, std::string>& fields) {
    daw_shell_state::deserialize_fields(*blob_, fields);
}

SlotRoutes::SlotRoutes(std::vector<SlotRoute> routes) : list_(std::move(routes)) {
    const std::size_t n = list_.size();
    index_.reserve(n);
    min_.reserve(n);
    log2_ratio_.reserve(n);
    for (std::size_t k = 0; k < n; ++k) {
        const SlotRoute& route = list_[k];
        if (runs_.empty() || runs_.back().slot != route.slot) runs_.push_back({route.slot, 0});
        runs_.back().end = static_cast<std::uint32_t>(k + 1);
        index_.push_back(route.arg_index);
        const bool polynomial = route.mapping.polynomial();
        min_.push_back(polynomial ? route.target.min : 0.0);
        log2_ratio_.push_back(polynomial ? route.mapping.log2_ratio() : 0.0);
        if (!polynomial) exact_.push_back(static_cast<std::uint32_t>(k));
    }
    now_.resize(n);
    ahead_.resize(n);
    now_value_.resize(n);
    end_value_.resize(n);
    end_position_.assign(exact_.size(), std::numeric_limits<double>::quiet_NaN());
    exact_end_value_.assign(exact_.size(), 0.0f);
}

void build_slot_routes(SlotRoutes& routes, const spec::KivelSpec& spec, const runtime::ControlBridge& bridge) {
    std::vector<SlotRoute> list;
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        for (const spec::ParamTarget& target : binding.targets) {
            if (auto index = bridge.index_of(target.node_id.value, target.param)) {
                SlotRoute route;
                route.target = target;
                route.mapping = spec::StreamMapping(target);
                route.arg_index = *index;
                route.slot = binding.slot;
                list.push_back(std::move(route));
                continue;
            }
            fmt::print(stderr,
                       "kivel: binding {} target ({}, {}) has no ControlBridge slot — dead knob (slot wire never "
                       "matched a bound param)\n",
                       binding.label, target.node_id.value, target.param.to_wire_string());
        }
    }
    routes = SlotRoutes(std::move(list));
}

namespace {

// The log curves' StreamMapping of n positions in one loop (lanes of four with AVX2, no FMA:
// the same numbers as one call at a time); a route without a polynomial has min 0 and gets 0.
KIVEL_AVX2_CLONES void map_polynomials(const double* __restrict min, const double* __restrict log2_ratio,
                                       const double* __restrict position, float* __restrict out, std::size_t n) {
    using spec::StreamMapping;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = StreamMapping::clamp01(position[k]) * log2_ratio[k];
        out[k] = static_cast<float>(min[k] * StreamMapping::exp2_polynomial(x));
    }
}

}  // namespace

bool run_control_tick(SynthParams& params, const SlotRoutes& routes, runtime::ControlBridge& bridge) {
    params.advance_clock();
    bridge.begin_glide(kControlInterval);
    bool moving = false;
    double* const now = routes.now_.data();
    double* const ahead = routes.ahead_.data();
    // Each run's reading at its first route, then copied along the runs of several; the
    // mappings clamp the positions to 0..1.
    std::uint32_t first = 0;
    for (const SlotRoutes::Run& run : routes.runs_) {
        const SynthParams::Reading slot = params.read_slot(run.slot, kControlInterval);
        now[first] = slot.now;
        ahead[first] = slot.ahead;
        moving = moving || slot.moving;
        first = run.end;
    }
    if (routes.runs_.size() < routes.size()) {
        first = 0;
        for (const SlotRoutes::Run& run : routes.runs_) {
            for (std::uint32_t k = first + 1; k < run.end; ++k) {
                now[k] = now[first];
                ahead[k] = ahead[first];
            }
            first = run.end;
        }
    }
    const std::size_t n = routes.size();
    float* const now_value = routes.now_value_.data();
    float* const end_value = routes.end_value_.data();
    map_polynomials(routes.min_.data(), routes.log2_ratio_.data(), now, now_value, n);
    map_polynomials(routes.min_.data(), routes.log2_ratio_.data(), ahead, end_value, n);
    // The others through value_at: a slot where the last control point looked ahead to, or at
    // rest, maps once or not at all.
    for (std::size_t j = 0; j < routes.exact_.size(); ++j) {
        const std::uint32_t e = routes.exact_[j];
        const SlotRoute& route = routes.list_[e];
        const auto map = [&route](double position) { return static_cast<float>(route.mapping(route.target, position)); };
        now_value[e] = now[e] == routes.end_position_[j] ? routes.exact_end_value_[j] : map(now[e]);
        end_value[e] = ahead[e] == now[e] ? now_value[e] : map(ahead[e]);
        routes.end_position_[j] = ahead[e];
        routes.exact_end_value_[j] = end_value[e];
    }
    bridge.glide(routes.index_.data(), now_value, end_value, n);
    bridge.tick();
    return moving;
}

std::optional<std::pair<HostSlot, float>> pending_slot_entry(std::string_view name, const json::Value& value) {
    if (!value.is_number()) return std::nullopt;
    const auto slot = HostSlot::from_name(name);
    if (!slot) return std::nullopt;
    const double v = value.as_f64();
    if (std::isnan(v)) return std::nullopt;
    return std::pair{*slot, static_cast<float>(std::clamp(v, 0.0, 1.0))};
}

void push_pending_slot_values(ParamGestures& gestures, const std::map<std::string, json::Value>& pending,
                              SlotOverrides* cells) {
    for (const auto& [name, value] : pending) {
        const auto entry = pending_slot_entry(name, value);
        if (!entry) continue;
        if (cells != nullptr && !cells->take(entry->first)) continue;
        gestures.begin_gesture(entry->first);
        gestures.set_normalized(entry->first, entry->second);
        gestures.end_gesture(entry->first);
    }
}

}  // namespace kivel::daw_shell_state
