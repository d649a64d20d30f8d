#include "kivel/daw_shell_state/params.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace kivel::daw_shell_state {

namespace {
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }
}  // namespace

void SlotParam::set_value(float v) {
    if (std::isnan(v)) return;
    value_.store(clamp01(v), std::memory_order_relaxed);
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
    return catch_up(params_[slot.index()]);
}

float SynthParams::catch_up(SlotParam& p) {
    const float host = p.value();
    if (p.remaining_ == 0 && host == p.target_ && p.started_) {
        p.last_tick_ = clock_;
        return p.current_;
    }
    if (!p.started_) {
        p.started_ = true;
        p.current_ = p.target_ = host;
        p.last_tick_ = clock_;
        return p.current_;
    }
    std::uint64_t elapsed = clock_ - p.last_tick_;
    p.last_tick_ = clock_;
    if (host != p.target_) {
        // A new value starts a fresh ramp from where the old one stands; this read takes its
        // first step.
        p.target_ = host;
        p.remaining_ = ramp_samples_;
        p.step_ = (p.target_ - p.current_) / static_cast<float>(ramp_samples_);
        // The ramp starts now: this read takes its first step, however long the slot was
        // left unread before.
        elapsed = 1;
    }
    if (p.remaining_ > 0 && elapsed > 0) {
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(elapsed, p.remaining_));
        p.remaining_ -= k;
        p.current_ = p.remaining_ == 0 ? p.target_ : p.current_ + p.step_ * static_cast<float>(k);
    }
    return p.current_;
}

SynthParams::Reading SynthParams::read_slot(HostSlot slot, std::uint64_t ahead) {
    if (auto queued = overrides_.get(slot)) {
        const double v = clamp01(*queued);
        return {v, v, false};
    }
    SlotParam& p = params_[slot.index()];
    const double now = catch_up(p);
    // The catch-up a read `ahead` samples later would make.
    if (p.remaining_ == 0) return {now, now, false};
    if (ahead >= p.remaining_) return {now, p.target_, false};
    return {now, p.current_ + p.step_ * static_cast<float>(ahead), true};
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

void build_slot_routes(std::vector<SlotRoute>& routes, const spec::KivelSpec& spec, const runtime::ControlBridge& bridge) {
    routes.clear();
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        for (const spec::ParamTarget& target : binding.targets) {
            if (auto index = bridge.index_of(target.node_id.value, target.param)) {
                SlotRoute route;
                route.target = target;
                route.mapping = spec::StreamMapping(target);
                route.arg_index = *index;
                route.slot = binding.slot;
                routes.push_back(std::move(route));
                continue;
            }
            fmt::print(stderr,
                       "kivel: binding {} target ({}, {}) has no ControlBridge slot — dead knob (slot wire never "
                       "matched a bound param)\n",
                       binding.label, target.node_id.value, target.param.to_wire_string());
        }
    }
}

bool run_control_tick(SynthParams& params, const std::vector<SlotRoute>& routes, runtime::ControlBridge& bridge) {
    params.advance_clock();
    bridge.begin_glide(kControlInterval);
    std::optional<HostSlot> previous;
    SynthParams::Reading slot;
    bool moving = false;
    for (const SlotRoute& route : routes) {
        if (route.slot != previous) {
            slot = params.read_slot(route.slot, kControlInterval);
            slot.now = std::clamp(slot.now, 0.0, 1.0);
            slot.ahead = std::clamp(slot.ahead, 0.0, 1.0);
            moving = moving || slot.moving;
            previous = route.slot;
        }
        if (route.arg_index >= bridge.size()) continue;
        // A slot where the last control point looked ahead to, or at rest, maps once or not at
        // all.
        const auto map = [&route](double position) { return static_cast<float>(route.mapping(route.target, position)); };
        const float now = slot.now == route.end_position ? route.end_value : map(slot.now);
        const float end = slot.ahead == slot.now ? now : map(slot.ahead);
        bridge.glide(route.arg_index, now, end);
        route.end_position = slot.ahead;
        route.end_value = end;
    }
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
