#pragma once
// The face of the synth's editor, built anew every frame from the snapshot: the top row (title,
// family, MCP chip, header toolbar, mode tabs), the page the view's mode names (sound, routing,
// matrix, global) and the status row. Nothing of it survives the frame but the view's state and
// the toolkit's per-id memory. GUI thread only.

#include <expected>
#include <optional>
#include <vector>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/design/primitive.hpp"
#include "kivel/faceplate/face/error.hpp"
#include "kivel/faceplate/face/ordering.hpp"
#include "kivel/faceplate/view.hpp"

namespace kivel::faceplate::face {

// What every page of one frame shares, computed once when the face is built.
struct FaceFrame {
    const design::FaceSnapshot& snapshot;
    const FaceplateViewState& state;
    float width = 0.0f;  // the face's width, pixels
    float scale = 1.0f;  // pixels per point
    FaceTopology topology;
    std::vector<ControlGroup> modulation_groups;  // modulation-source controls by module
    std::optional<ModuleKeyRef> source_focus;     // the view's source, else the first one
    std::optional<ModuleKeyRef> module_focus;
    MeterLevels meters;

    [[nodiscard]] float px(float points) const { return points * scale; }
};

[[nodiscard]] FaceFrame face_frame(const design::FaceSnapshot& snapshot, const FaceplateViewState& state, float width,
                                   float scale);

// The whole face as one primitive. Pure: the same snapshot and state give the same tree. A
// broken invariant of the builder gives an error instead of a wrong face.
[[nodiscard]] std::expected<design::PrimitivePtr, FaceError> build_face(const design::FaceSnapshot& snapshot,
                                                                        const FaceplateViewState& state, float width,
                                                                        float scale = 1.0f);

// One frame of the face in the current window: the background over the region, the face at the
// given width and at least the region's height, and the actions its widgets appended. When the
// face cannot be built the frame shows and sends nothing, and the reason is logged once per
// distinct text.
[[nodiscard]] std::vector<ViewAction> show_face(gui::GuiContext& context, const design::FaceSnapshot& snapshot,
                                                float available_width, const FaceplateViewState& state);

// The snapshot's title: the visual title when it has one, else the spec's name.
[[nodiscard]] std::string face_title(const design::FaceSnapshot& snapshot);

}  // namespace kivel::faceplate::face
