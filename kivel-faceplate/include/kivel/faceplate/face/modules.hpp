#pragma once
// What a module's panel holds, worked out before anything is placed: which integer controls
// share a column, whether the module sits in the graph's last layer, its subtitle and its power
// switch. GUI thread; pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/faceplate/face/ordering.hpp"

namespace kivel::faceplate::face {

// One cell of a module: a control alone, or two integer controls stacked in one column.
struct ModuleCellPlan {
    std::size_t first = 0;
    std::optional<std::size_t> partner;
    bool operator==(const ModuleCellPlan&) const = default;
};
// An integer control takes the first later unused integer of the group as its partner (other
// kinds in between are passed over); every other control stands alone. Indices outside
// `controls` are skipped.
[[nodiscard]] std::vector<ModuleCellPlan> module_cell_plan(const ControlGroup& group,
                                                           const std::vector<control_surface::SurfaceControl>& controls);

// Whether the module of `first` sits in the largest layer of `nodes` (a module not among them
// counts as layer 0; an empty list makes every module last).
[[nodiscard]] bool in_last_layer(const std::vector<TopologyNode>& nodes,
                                 const control_surface::SurfaceControl& first);

// The catalogue's display name of an op, empty for a name outside the catalogue: what a subtitle
// shows of a module's op.
[[nodiscard]] std::string op_subtitle(std::string_view op);

// The display name of the current op of the group's first variant ("Moog Ladder", never the op's
// own name), else its first oscillator's content name, else empty.
[[nodiscard]] std::string module_subtitle(const ControlGroup& group,
                                          const std::vector<control_surface::SurfaceControl>& controls);

// The group's first power switch.
[[nodiscard]] const control_surface::ControlKind::Power* module_power(
    const ControlGroup& group, const std::vector<control_surface::SurfaceControl>& controls);

}  // namespace kivel::faceplate::face
