#pragma once
// The face's cells as items: one framed cell per control of the surface, the host slots' cells,
// the module panels with their paired integer columns, and the modulation band under the pages.
// Built anew every frame from the snapshot; every string a widget needs is copied into its
// state, so no item borrows the snapshot. Sizes handed to items are the layer's pixels: the
// fixed point sizes here times `scale`. GUI thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/design/primitive.hpp"
#include "kivel/faceplate/face/control_cells.hpp"
#include "kivel/faceplate/face/ordering.hpp"

namespace kivel::faceplate::face {

// What every cell of a frame reads, borrowed from the snapshot.
struct CellInputs {
    const std::vector<control_surface::SurfaceControl>& controls;
    const std::vector<design::BoundControlView>& hosts;
    const std::vector<float>& key_levels;
    const std::vector<dsp_exec::ModValueReading>& live;
    float scale = 1.0f;  // pixels per point

    [[nodiscard]] static CellInputs of(const design::FaceSnapshot& snapshot, float scale) {
        return {snapshot.surface.controls, snapshot.bound_controls, snapshot.input_peaks, snapshot.mod_values, scale};
    }
};

// The cell of one control, framed with its label; none for a power switch, an envelope, a
// modulation shape, a wave variant, a slot or rate whose host slot is not among the host
// controls.
[[nodiscard]] design::PrimitivePtr build_control_cell(const control_surface::SurfaceControl& control,
                                                      const CellInputs& inputs);
// A tempo-syncable rate: the division display while synced, else its knob; the sync switch
// under either. None for a free rate wired to a slot that has no host control.
[[nodiscard]] design::PrimitivePtr rate_cell(const control_surface::SurfaceControl& control,
                                             const control_surface::ControlKind::SyncableArg& rate,
                                             const CellInputs& inputs);
// The editable knob as an item, its diameter square.
[[nodiscard]] design::PrimitivePtr knob_item(KnobControl knob);

// A host slot drawn as a level fader (kind 1) or a toggle (kind 2).
struct FaderCellState {
    std::string slot;
    float position = 0.0f;
    float width = 30.0f;
    float height = 56.0f;
};
struct ToggleCellState {
    std::string slot;
    bool on = false;
    float width = 44.0f;
    float height = 24.0f;
};
[[nodiscard]] FaderCellState fader_state(const design::BoundControlView& host);
[[nodiscard]] ToggleCellState toggle_state(const design::BoundControlView& host);

// A module's power switch.
struct PowerSwitchState {
    std::string node_id;
    std::uint32_t dsp_node = 0;
    std::string label = "POWER";
    float size = 18.0f;
    bool enabled = true;
};

// The cell of one host control: the rate cell of a rate bound to its slot, else its fader,
// toggle or knob, framed 70 × 72 with its label and value text.
[[nodiscard]] design::PrimitivePtr host_control_cell(const design::BoundControlView& host, const CellInputs& inputs);

// An integer control's labelled stepper column; none for any other kind.
[[nodiscard]] design::PrimitivePtr integer_column(const control_surface::SurfaceControl& control);
// The cells of one module in control order, integer controls paired into columns.
[[nodiscard]] std::vector<design::PrimitivePtr> module_control_cells(const ControlGroup& group,
                                                                     const CellInputs& inputs);
// The module's POWER section `width` pixels wide: its cells, power switch, title and subtitle,
// toned as the output when it sits in the graph's last layer.
[[nodiscard]] design::PrimitivePtr module_panel(const design::FaceSnapshot& snapshot,
                                                const std::vector<TopologyNode>& nodes, const ControlGroup& group,
                                                float width, float scale);

// The band under the sound and matrix pages: the modulation sources' tabs and the focused
// source's detail beside the output region; the output region alone without sources. `width`
// is the face's, pixels.
[[nodiscard]] design::PrimitivePtr build_modulation_strip(const design::FaceSnapshot& snapshot,
                                                          const std::optional<ModuleKeyRef>& focus,
                                                          const std::vector<ControlGroup>& groups,
                                                          const MeterLevels& meters, float width, float scale);

}  // namespace kivel::faceplate::face
