#pragma once
// The editor view's action queue element: either one of the plug-in's FaceAction values, which
// the view hands to its FaceplateHost, or a change of the view's own state. The face's controls
// append them while the face is drawn; the view handles them, in order, after the face.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "kivel/design/faceplate_host.hpp"

namespace kivel::design {

// The face's mode tab.
enum class FaceMode : std::uint8_t { sound = 0, routing = 1, matrix = 2, global = 3 };

namespace view {

struct SelectRailNode {
    std::string node;
    std::uint32_t dsp_node = 0;
};
struct ToggleRoutingDetail {
    std::string node;
    std::uint32_t dsp_node = 0;
};
struct CloseRoutingDetail {};
struct SelectMode {
    FaceMode mode = FaceMode::sound;
};
struct SelectModuleTab {
    std::string node;
    std::uint32_t dsp_node = 0;
};
struct SetSaveName {
    std::string text;
};
struct SetPresetLabel {
    std::string text;
};
struct SetPresetQuery {
    std::string text;
};
struct OpenSampleDialog {
    std::string node;
    std::vector<std::uint32_t> dsp_path;
};

}  // namespace view

using ViewAction = std::variant<FaceAction, view::SelectRailNode, view::ToggleRoutingDetail, view::CloseRoutingDetail,
                                view::SelectMode, view::SelectModuleTab, view::SetSaveName, view::SetPresetLabel,
                                view::SetPresetQuery, view::OpenSampleDialog>;

}  // namespace kivel::design
