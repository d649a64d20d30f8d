// The cells the pages place, at the sizes the pages lay out. The control cells, module panels and
// the modulation band come from the cell builders.
#include "kivel/faceplate/face/cells.hpp"

#include "kivel/faceplate/face/cell_items.hpp"
#include "kivel/faceplate/face/panels.hpp"

namespace kivel::faceplate::face {

design::PrimitivePtr host_control_cell(const FaceFrame& frame, const design::BoundControlView& control, float) {
    return host_control_cell(control, CellInputs::of(frame.snapshot, frame.scale));
}

design::PrimitivePtr module_panel(const FaceFrame& frame, const ControlGroup& group, float width) {
    return module_panel(frame.snapshot, frame.topology.nodes, group, width, frame.scale);
}

std::vector<design::PrimitivePtr> module_control_cells(const FaceFrame& frame, const ControlGroup& group) {
    return module_control_cells(group, CellInputs::of(frame.snapshot, frame.scale));
}

design::PrimitivePtr modulation_region(const FaceFrame& frame) {
    return build_modulation_strip(frame.snapshot, frame.source_focus, frame.modulation_groups, frame.meters,
                                  frame.width, frame.scale);
}

}  // namespace kivel::faceplate::face
