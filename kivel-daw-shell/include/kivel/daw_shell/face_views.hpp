#pragma once
// The two lists of the editor's snapshot that come from the live spec alone: the modulator
// previews (rate, drawn shape, range, start phase), so the faceplate can animate each without
// running the engine, and the host-slot bindings shown as knobs and switches with their values.
// Pure: they read the spec, the slot values and the transport and change nothing.
//
// Threads: the GUI thread, inside the snapshot, with the live state's lock held by the caller;
// slot values and the transport are read lock-free.

#include <optional>
#include <variant>
#include <vector>

#include "kivel/daw_shell_state/params.hpp"
#include "kivel/design/faceplate_host.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::daw_shell {

// What a graph says about the tempo lock of a slot wire: nothing (no node of it is driven by
// the wire), free running, or locked at a division.
struct NotHere {
    bool operator==(const NotHere&) const = default;
};
struct FreeRunning {
    bool operator==(const FreeRunning&) const = default;
};
using SyncedDivision = std::variant<NotHere, FreeRunning, dsp_ir::NoteDivision>;

// The first top-level node whose first tempo-syncable argument is wired to `w` decides.
[[nodiscard]] SyncedDivision find_synced_division(const node_graph::NodeGraph& graph, const wire::SlotWire& w);

// Top-level modulators with a drawable shape, graph nodes in list order and nodes in list order.
[[nodiscard]] std::vector<design::ModRatePreview> modulation_rate_preview(const spec::KivelSpec& spec,
                                                                          const daw_shell_state::SynthParams& params,
                                                                          const runtime::EngineShared& transport);

// One view per binding with a target, depth slots aside, in binding order.
[[nodiscard]] std::vector<design::BoundControlView> bound_control_views(const spec::KivelSpec& spec,
                                                                        const daw_shell_state::SynthParams& params);

// The output gain slot as the host shows it: its value, its host text and its host name.
[[nodiscard]] design::BoundControlView output_gain_view(daw_shell_state::SynthParams& params);

}  // namespace kivel::daw_shell
