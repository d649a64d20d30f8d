// Host value texts: the display policy of each slot, the text of a
// normalized value under it and the value a typed text means.

#include "kivel/control_surface/host_value.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/value_text.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::control_surface {

namespace {

using dsp_ir::DisplayUnit;

// Turns a slot's normalized position from 0 to 1 into the text a host shows, and typed text back
// into a position. host_value_display_policy chooses how a binding reads, host_value_display_map
// does so for a whole spec on top of per-slot defaults, and host_value_text and parse_host_value
// both visit the chosen policy. HostValuePolicies keeps the current map as an immutable snapshot
// that publish replaces as a whole. The callbacks load that snapshot on each call and use the
// slot's default where it has no entry.
float clamp_unit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }
// NaN fails both comparisons and would come back unchanged, so the callers pass values that
// read_finite has let through.
double clamp_between(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The unit of a target: its argument's, else that of its wire name, which
// names no argument and so reads as a plain number.
DisplayUnit target_unit(const spec::ParamTarget& target) {
    const std::string name = target.arg.empty() ? target.param.to_wire_string() : target.arg;
    const std::uint8_t unit = dsp_ir::arg_display_unit(name);
    // The unit arrives as a raw byte, so one above plain is turned into plain before the cast.
    return unit <= static_cast<std::uint8_t>(DisplayUnit::plain) ? static_cast<DisplayUnit>(unit) : DisplayUnit::plain;
}

// A typed value must be a finite number: the number reader takes "nan" and
// "inf", and no clamp would turn a NaN into a parameter value.
std::optional<double> read_finite(DisplayUnit unit, std::string_view text) {
    const auto v = dsp_ir::parse_value_with_unit(unit, text);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// A number, or a percentage of 1 with a trailing "%".
std::optional<float> read_fraction(std::string_view text) {
    const auto v = read_finite(DisplayUnit::percent, text);
    if (!v) return std::nullopt;
    // "50%" gives 0.5, and "150%" is held at 1 rather than refused.
    return static_cast<float>(clamp_between(*v, 0.0, 1.0));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<float> read_toggle(std::string_view text) {
    const std::string lower = ascii_lower(text);
    // The words are tried before the number reader, which then handles texts such as "60%": 0.6
    // lies above one half and gives 1.
    if (lower == "0" || lower == "no" || lower == "off" || lower == "false") return 0.0f;
    if (lower == "1" || lower == "on" || lower == "yes" || lower == "true") return 1.0f;
    const auto v = read_fraction(text);
    if (!v) return std::nullopt;
    // Exactly 0.5 is off, the same threshold host_value_text uses, so the two directions agree.
    return *v > 0.5f ? 1.0f : 0.0f;
}

// What the target plays at x: a value past what its argument reaches reads as the engine holds it.
double first_target_value(const HostValueDisplay::FirstTarget& p, float x) {
    const double v = p.target.value_at(static_cast<double>(x));
    return p.plays ? p.plays->plays(v) : v;
}

}  // namespace

HostValueDisplay HostValueDisplay::slot_default(wire::HostSlot slot) {
    const wire::SlotRow& row = slot.row();
    // The names are tested before the group, so a named slot keeps its own display whatever group
    // its row is in.
    if (row.name == "bypass") return {Toggle{}};
    if (row.name == "input_gain_db" || row.name == "output_gain_db") return {Gain{}};
    if (row.name == "mix") return {NormalizedPercent{}};
    if (row.name == "width") return {Width{}};
    if (row.group == 2) return {Toggle{}};
    return {Plain{}};
}

HostValueDisplay host_value_display_policy(const spec::ControlBinding& binding) {
    // A display asked for by the binding's surface goes before its targets; a display text other
    // than these two falls through to them.
    if (binding.surface) {
        if (binding.surface->display == "label_only") return {HostValueDisplay::LabelOnly{binding.label}};
        if (binding.surface->display == "normalized_percent") return {HostValueDisplay::NormalizedPercent{}};
    }
    // The first target speaks for a binding with several. No spec is at hand here, so the play
    // range stays empty and the value is shown unlimited; the overload taking a spec fills it in.
    if (!binding.targets.empty()) return {HostValueDisplay::FirstTarget{binding.targets.front(), std::nullopt}};
    return HostValueDisplay::slot_default(binding.slot);
}

HostValueDisplay host_value_display_policy(const spec::KivelSpec& spec, const spec::ControlBinding& binding) {
    HostValueDisplay policy = host_value_display_policy(binding);
    if (auto* first = std::get_if<HostValueDisplay::FirstTarget>(&policy.value))
        first->plays = target_play_range(spec, first->target);
    return policy;
}

HostValueDisplayMap host_value_display_map(const spec::KivelSpec& spec) {
    HostValueDisplayMap map;
    map.reserve(wire::kSlotCount);
    // Defaults go in first so that the bindings below overwrite them. If two bindings share a
    // slot, the later one decides the display.
    for (const wire::SlotRow& row : wire::SLOTS) map.insert_or_assign(row.slot, HostValueDisplay::slot_default(row.slot));
    for (const spec::ControlBinding& binding : spec.controls.bindings)
        map.insert_or_assign(binding.slot, host_value_display_policy(spec, binding));
    return map;
}

HostValueDisplay host_value_display_lookup(const HostValueDisplayMap& map, wire::HostSlot slot) {
    const auto it = map.find(slot);
    return it != map.end() ? it->second : HostValueDisplay::slot_default(slot);
}

std::string host_value_text(const HostValueDisplay& policy, float normalized) {
    const float x = clamp_unit(normalized);
    return std::visit(
        [x](const auto& p) -> std::string {
            using P = std::decay_t<decltype(p)>;
            // Gain spans 48 dB: 0 reads "-24.0 dB", 0.5 reads "+0.0 dB" and 1 reads "+24.0 dB".
            // Width doubles the position, so 0.5 reads as 1.00.
            if constexpr (std::is_same_v<P, HostValueDisplay::Plain>) return fmt::format("{:.2f}", x);
            else if constexpr (std::is_same_v<P, HostValueDisplay::NormalizedPercent>) return fmt::format("{:.0f}%", x * 100.0f);
            else if constexpr (std::is_same_v<P, HostValueDisplay::Toggle>) return x > 0.5f ? "On" : "Off";
            else if constexpr (std::is_same_v<P, HostValueDisplay::Gain>) return fmt::format("{:+.1f} dB", x * 48.0f - 24.0f);
            else if constexpr (std::is_same_v<P, HostValueDisplay::Width>) return fmt::format("{:.2f}\u00d7", x * 2.0f);
            else if constexpr (std::is_same_v<P, HostValueDisplay::LabelOnly>) return p.label;
            else return dsp_ir::format_value_with_unit(target_unit(p.target), first_target_value(p, x));
        },
        policy.value);
}

std::optional<float> parse_host_value(const HostValueDisplay& policy, std::string_view text) {
    const std::string_view t = json::trim_unicode_space(text);
    if (t.empty()) return std::nullopt;
    return std::visit(
        [t](const auto& p) -> std::optional<float> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, HostValueDisplay::LabelOnly>) {
                // The label is the same at every position, so no typed text can be traced back to
                // one.
                return std::nullopt;
            } else if constexpr (std::is_same_v<P, HostValueDisplay::Plain> ||
                                 std::is_same_v<P, HostValueDisplay::NormalizedPercent>) {
                return read_fraction(t);
            } else if constexpr (std::is_same_v<P, HostValueDisplay::Toggle>) {
                return read_toggle(t);
            } else if constexpr (std::is_same_v<P, HostValueDisplay::Gain>) {
                const auto v = read_finite(DisplayUnit::decibels, t);
                if (!v) return std::nullopt;
                // Inverse of the gain text: 6 dB gives 30 / 48 = 0.625, while 30 dB gives 1.125
                // and is held at 1.
                return static_cast<float>(clamp_between((*v + 24.0) / 48.0, 0.0, 1.0));
            } else if constexpr (std::is_same_v<P, HostValueDisplay::Width>) {
                const auto v = read_finite(DisplayUnit::multiplier, t);
                if (!v) return std::nullopt;
                // Inverse of the width text: 1.5 gives 0.75, and 3 is held at 1.
                return static_cast<float>(clamp_between(*v * 0.5, 0.0, 1.0));
            } else {
                const auto v = read_finite(target_unit(p.target), t);
                if (!v) return std::nullopt;
                // A target may run downwards, so its ends are sorted for the clamp: with min 1000
                // and max 200, a typed 1500 is held at 1000. The limit is the target's own span,
                // not the play range used for the text.
                const double lo = std::fmin(p.target.min, p.target.max);
                const double hi = std::fmax(p.target.min, p.target.max);
                return static_cast<float>(p.target.position_of(clamp_between(*v, lo, hi)));
            }
        },
        policy.value);
}

std::string binding_value_text(const spec::ControlBinding& binding, float normalized) {
    return host_value_text(host_value_display_policy(binding), normalized);
}

std::string binding_value_text(const spec::KivelSpec& spec, const spec::ControlBinding& binding, float normalized) {
    return host_value_text(host_value_display_policy(spec, binding), normalized);
}

// Starts from an empty map, so a reader before the first publish finds a map without entries and
// not a null pointer.
HostValuePolicies::HostValuePolicies() : HostValuePolicies(HostValueDisplayMap{}) {}

HostValuePolicies::HostValuePolicies(HostValueDisplayMap map)
    : current_(std::make_shared<const HostValueDisplayMap>(std::move(map))) {}

std::shared_ptr<const HostValueDisplayMap> HostValuePolicies::current() const {
    // Pairs with the release store in publish, so a reader sees a fully built map. The returned
    // pointer keeps that map alive even if another is published meanwhile.
    return current_.load(std::memory_order_acquire);
}

void HostValuePolicies::publish(HostValueDisplayMap map) {
    current_.store(std::make_shared<const HostValueDisplayMap>(std::move(map)), std::memory_order_release);
}

HostSlotTextCallbacks host_slot_text_callbacks(wire::HostSlot slot, std::shared_ptr<const HostValuePolicies> policies) {
    HostSlotTextCallbacks callbacks;
    // The capture shares ownership of the policies, so they live as long as the callback. Loading
    // the map on each call lets a later publish show without new callbacks.
    callbacks.value_to_text = [slot, policies](float normalized) {
        const auto map = policies ? policies->current() : nullptr;
        // Without a map this iterator belongs to no container, so the test of map in the next line
        // must come before the comparison with end().
        const auto it = map ? map->find(slot) : HostValueDisplayMap::const_iterator{};
        return map && it != map->end() ? host_value_text(it->second, normalized)
                                       : host_value_text(HostValueDisplay::slot_default(slot), normalized);
    };
    callbacks.text_to_value = [slot, policies](std::string_view text) {
        const auto map = policies ? policies->current() : nullptr;
        const auto it = map ? map->find(slot) : HostValueDisplayMap::const_iterator{};
        return map && it != map->end() ? parse_host_value(it->second, text)
                                       : parse_host_value(HostValueDisplay::slot_default(slot), text);
    };
    return callbacks;
}

}  // namespace kivel::control_surface
