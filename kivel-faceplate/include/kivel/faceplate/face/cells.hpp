#pragma once
// The cells the pages place: the macro cell of a host control, a module's panel and its cells,
// the modulation region under the sound and matrix pages and the titled boxes of the global page.

#include <string_view>

#include "kivel/design/primitive.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/faceplate/face/sound.hpp"

namespace kivel::faceplate::face {

// One macro: the host control's widget framed with its label and value text (70 wide).
[[nodiscard]] design::PrimitivePtr host_control_cell(const FaceFrame& frame, const design::BoundControlView& control,
                                                     float cell_height);
// A module's section: its cells on a shelf `width` pixels wide, with its power switch.
[[nodiscard]] design::PrimitivePtr module_panel(const FaceFrame& frame, const ControlGroup& group, float width);
// The cells of one module, in control order.
[[nodiscard]] std::vector<design::PrimitivePtr> module_control_cells(const FaceFrame& frame, const ControlGroup& group);
// The modulation region: the sources' tabs, the focused source's controls and the output.
[[nodiscard]] design::PrimitivePtr modulation_region(const FaceFrame& frame);

// A titled box of the global page: the title over the child in a card, `height` pixels high.
[[nodiscard]] design::PrimitivePtr titled_section(std::string_view title, float height, design::PrimitivePtr child);

}  // namespace kivel::faceplate::face
