#pragma once
// Bound values as they play. A host slot drives an argument through a binding target: the slot's
// normalised value mapped through the target, which the engine then reads within the argument's
// catalogue range, a non-finite value as its catalogue default; a modulation depth within -1..1,
// a non-finite one as 0. Texts and pictures of a bound value show that value, not the spec's
// baked number nor a target value the engine never reaches.

#include <functional>
#include <optional>
#include <string_view>

#include "kivel/control_surface/surface.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::control_surface {

// Where a bound value plays: held to [lo, hi], a non-finite value read as `fallback` (none: the
// value has no stand-in and stays as it is).
struct PlayRange {
    double lo = 0.0;
    double hi = 0.0;
    std::optional<double> fallback;

    [[nodiscard]] double plays(double v) const;
    bool operator==(const PlayRange&) const = default;
};

// The range of what `target` drives in the spec: the catalogue range of the first argument wired
// to its wire in its spec node's graph (top-level nodes, then rack bodies), else -1..1 when an
// edge's depth is wired to it; none when the spec wires nothing to it.
[[nodiscard]] std::optional<PlayRange> target_play_range(const spec::KivelSpec& spec, const spec::ParamTarget& target);

using SlotValue = std::function<double(wire::HostSlot)>;

// The value argument `arg` of `node`, a node of spec node `spec_node`'s graph, plays while it is
// wired to a slot that a binding of the spec drives there, the slot at `slot_value`; none when no
// binding drives it (it then plays its baked number).
[[nodiscard]] std::optional<double> bound_arg_value(const spec::KivelSpec& spec, std::string_view spec_node,
                                                    const node_graph::Node& node, std::string_view arg,
                                                    const SlotValue& slot_value);

// The surface's pictures of bound arguments as they play: an envelope's times and level, an
// oscillator's morph position (the other drawn arguments, phases, are construction-time settings
// no slot drives). Controls of unbound arguments keep their baked values.
void resolve_bound_control_values(ControlSurface& surface, const spec::KivelSpec& spec, const SlotValue& slot_value);

}  // namespace kivel::control_surface
