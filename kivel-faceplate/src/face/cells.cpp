// The cells the pages place, at the sizes the pages lay out. The widgets inside them (the host
// control's knob, fader or toggle, a module's control cells and power switch, the modulation
// region's tabs and output, the rail entry) come with their own items; until then each cell
// holds its place empty.
#include "kivel/faceplate/face/cells.hpp"

#include "kivel/faceplate/face/panels.hpp"

namespace kivel::faceplate::face {

design::PrimitivePtr host_control_cell(const FaceFrame& frame, const design::BoundControlView& control,
                                       float cell_height) {
    return face_panel_frame(control.label, spacer(), control.display, frame.px(70.0f), cell_height);
}

design::PrimitivePtr module_panel(const FaceFrame& frame, const ControlGroup& group, float width) {
    Shelf shelf;
    const auto& controls = frame.snapshot.surface.controls;
    if (!group.empty() && group.front() < controls.size()) shelf.title = controls[group.front()].module;
    shelf.items = module_control_cells(frame, group);
    shelf.row_width = width;
    shelf.toned_border = true;
    return power_panel(std::move(shelf), frame.scale);
}

std::vector<design::PrimitivePtr> module_control_cells(const FaceFrame&, const ControlGroup&) { return {}; }

design::PrimitivePtr modulation_region(const FaceFrame&) { return spacer(); }

design::PrimitivePtr rail_entry_item(const FaceFrame& frame, const RailEntry&) {
    return spacer(frame.px(146.0f), frame.px(42.0f));
}

}  // namespace kivel::faceplate::face
