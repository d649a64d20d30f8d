/*
 * Turns surface controls, bound host controls and live modulation readings into the captions, knob
 * states and levels that control cells show. Nothing here keeps state between calls: each function
 * works from its arguments alone. The knob builders pair a target, which says what a turn of the
 * knob writes to, with a position and, where there is one, a modulation depth and a live value.
 * They take live values from the reading lookups, which answer with an empty optional when nothing
 * matches, so a missing reading stays distinct from a reading of zero.
 */
#include "kivel/faceplate/face/control_cells.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/dsp_ir/value_text.hpp"

namespace kivel::faceplate::face {

namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;
using dsp_exec::ModTarget;
using dsp_exec::ModValueReading;

// In the order of the divisions, whole first.
constexpr std::array<std::string_view, dsp_ir::kNoteDivisionCount> kDivisionCaptions = {
    "1/1", "1/2", "1/2T", "1/4", "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32", "1/32T", "1/64",
};

}  // namespace

// Picks the text by unit key. An empty optional equals none of the keys and ends at the plain two
// decimals. Seconds below one are shown in milliseconds, so 0.25 gives "250 ms" and 1.5 gives
// "1.50 s".
std::string format_caption_value(double value, std::optional<std::string_view> unit) {
    if (unit == "s") {
        if (value < 1.0) return fmt::format("{:.0f} ms", value * 1000.0);
        return fmt::format("{:.2f} s", value);
    }
    if (unit == "hz") {
        // The host's text of a frequency, so that a caption and a host's automation lane read
        // alike; a value that is not finite keeps the caption's own spelling.
        if (std::isfinite(value)) return dsp_ir::format_value_with_unit(dsp_ir::DisplayUnit::hz, value);
        // Only values that are not finite get here: NaN fails the comparison and reads "nan Hz",
        // while positive infinity reads "inf kHz".
        return value >= 1000.0 ? fmt::format("{:.2f} kHz", value / 1000.0) : fmt::format("{:.0f} Hz", value);
    }
    if (unit == "db") return fmt::format("{:+.1f} dB", value);
    // Goes through seconds so both units share one switching point: 20 gives "20 ms" and 1500
    // gives "1.50 s".
    if (unit == "ms") return format_caption_value(value / 1000.0, "s");
    if (unit) {
        // A key the catalog does not know falls through to the bare number, without its unit.
        if (const auto other = dsp_ir::display_unit_of_key(*unit)) return dsp_ir::format_value_with_unit(*other, value);
    }
    return fmt::format("{:.2f}", value);
}

// Zero carries no sign: 3 gives "+3", 0 gives "0" and -2 gives "-2".
std::string format_signed_step(std::int64_t value) {
    return value > 0 ? fmt::format("+{}", value) : fmt::format("{}", value);
}

// Snaps the beats to the nearest division and uses its index in the caption table, so the table
// has to keep the order that note_division_index counts in.
std::string_view division_caption(double beats) {
    return kDivisionCaptions[dsp_ir::note_division_index(dsp_ir::note_division_nearest(beats))];
}

std::string target_wire_name(const spec::ParamTarget& target) {
    return target.arg.empty() ? target.param.to_wire_string() : target.arg;
}

// Node, scope and argument name must all match, because the same argument name can occur on
// several nodes. The first match wins.
std::optional<float> live_arg_value(const std::vector<ModValueReading>& live, std::string_view node_id,
                                    std::uint32_t dsp_node, std::string_view arg) {
    for (const auto& reading : live) {
        if (reading.target.kind == ModTarget::Kind::Arg && reading.node_id == dsp_node && reading.scope == node_id &&
            reading.target.name == arg)
            return reading.value;
    }
    return std::nullopt;
}

// Looks for a node's output reading rather than an argument's, so no name is compared.
std::optional<float> live_node_value(const std::vector<ModValueReading>& live, std::string_view node_id,
                                     std::uint32_t dsp_node) {
    for (const auto& reading : live) {
        if (reading.target.kind == ModTarget::Kind::Output && reading.node_id == dsp_node && reading.scope == node_id)
            return reading.value;
    }
    return std::nullopt;
}

// The base state that knob_state_for_host_control extends; modulation and live value are left as
// KnobControl sets them.
KnobControl plain_host_knob(const design::BoundControlView& control) {
    KnobControl knob;
    knob.target = knob_target::HostParam{control.slot, control.target, control.default_value};
    knob.position = control.value;
    knob.size = 40.0f;
    return knob;
}

// Starts from the plain knob and adds modulation from the surface knob that drives the same
// argument of the same spec node. Without such a knob the plain state is returned unchanged.
KnobControl knob_state_for_host_control(const design::BoundControlView& control,
                                        const std::vector<SurfaceControl>& controls,
                                        const std::vector<ModValueReading>& live) {
    KnobControl knob = plain_host_knob(control);
    const spec::ParamTarget& target = control.target;
    const std::string wire = target_wire_name(target);
    for (const auto& candidate : controls) {
        const auto* number = candidate.kind.get<ControlKind::Knob>();
        if (number == nullptr || !number->modulation || candidate.spec_node != target.node_id.value ||
            number->arg != wire)
            continue;
        // Only the first argument with a depth counts, whether or not its range moves.
        if (!(number->min < number->max)) break;
        const double span = number->max - number->min;
        // The depth is a fraction of the argument's range, while the knob draws in positions of
        // the host parameter, whose mapping may be curved. Hence the difference of two mapped
        // points: with range 0 to 10, value 4 and depth 0.25, it is the position of 6.5 less the
        // position of 4.
        const auto depth = static_cast<float>(target.position_of(number->value + *number->modulation * span) -
                                              target.position_of(number->value));
        if (std::fabs(depth) > std::numeric_limits<float>::epsilon()) knob.modulation = depth;
        // The reading is a fraction of the range too: 0.5 on a range of 0 to 10 becomes the
        // position of 5.
        if (auto value = live_arg_value(live, candidate.spec_node, candidate.dsp_node, wire))
            knob.live = static_cast<float>(target.position_of(number->min + span * static_cast<double>(*value)));
        break;
    }
    return knob;
}

// An empty or reversed range gives 0 instead of dividing by zero. The result is not clamped: 15 on
// a range of 0 to 10 gives 1.5.
float range_position(double value, double min, double max) {
    return max > min ? static_cast<float>((value - min) / (max - min)) : 0.0f;
}

// Builds a knob that writes to a node argument directly. Depth and live value are passed on as
// they come, unlike in knob_state_for_host_control, which maps both through the host target. Only
// a range in hertz can be logarithmic.
KnobControl number_knob(const SurfaceControl& control, const ControlKind::Knob& number,
                        const std::vector<ModValueReading>& live) {
    KnobControl knob;
    const knob_target::NodeArg target{control.spec_node, control.dsp_node, number.arg, number.default_value,
                                      number.min, number.max,
                                      number.unit == "hz" && log_frequency_range(number.min, number.max)};
    knob.target = target;
    if (number.modulation) knob.modulation = static_cast<float>(*number.modulation);
    knob.live = live_arg_value(live, control.spec_node, control.dsp_node, number.arg);
    knob.position = node_arg_position(target, number.value);
    knob.size = 40.0f;
    return knob;
}

KnobControl free_rate_knob(const SurfaceControl& control, std::string_view arg, const ControlKind::Free& rate) {
    KnobControl knob;
    // A rate has no default of its own; a reset returns it to where it stands.
    const knob_target::NodeArg target{control.spec_node, control.dsp_node, std::string(arg), rate.value, rate.min,
                                      rate.max, rate.unit == "hz" && log_frequency_range(rate.min, rate.max)};
    knob.target = target;
    knob.position = node_arg_position(target, rate.value);
    knob.size = 40.0f;
    return knob;
}

// The pointer refers into the given vector, so it holds only while that vector lives and is not
// changed.
const design::BoundControlView* host_control_of(const std::vector<design::BoundControlView>& controls,
                                                std::string_view slot) {
    for (const auto& control : controls) {
        if (control.slot == slot) return &control;
    }
    return nullptr;
}

// Returns 0 both for a match at the front and for no match, and also for an empty list, so a
// caller must check the size before indexing with it.
std::uint64_t option_index(const std::vector<std::string>& options, std::string_view current) {
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == current) return i;
    }
    return 0;
}

double oscillator_position(const SurfaceControl& control, const ControlKind::Oscillator& osc,
                           const std::vector<ModValueReading>& live) {
    if (osc.frames.empty()) return osc.position;
    const auto value = live_arg_value(live, control.spec_node, control.dsp_node, "position");
    if (!value) return osc.position;
    // NaN is caught first because clamp would pass it through.
    return std::isnan(*value) ? 0.0 : std::clamp(static_cast<double>(*value), 0.0, 1.0);
}

// A bus past the end of the levels reads as silent.
float key_input_level(const std::vector<float>& levels, std::uint64_t bus) {
    return bus < levels.size() ? levels[bus] : 0.0f;
}

std::string key_input_caption(std::uint64_t bus, float level) {
    return level > 0.0001f ? fmt::format("bus {} · live", bus) : fmt::format("bus {} · no signal", bus);
}

// The square root lifts quiet signals: a level of 0.25 lights the lamp at 0.5. The absolute value
// keeps negative samples out of the root.
float key_lamp_brightness(float level) { return std::fmin(std::sqrt(std::fabs(level)), 1.0f); }

}  // namespace kivel::faceplate::face
