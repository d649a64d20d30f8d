#pragma once
// The faceplate view: for each frame it collects the sample dialog's answer, brings the host's
// parameter names up to date, takes the snapshot, shows a newer status message, styles the GUI
// from the spec's theme, lets the face draw and then handles the face's actions in order.
// Only here does the editor talk to the plug-in.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivel/design/faceplate_host.hpp"
#include "kivel/design/view_action.hpp"
#include "kivel/faceplate/sample_dialog.hpp"
#include "kivel/gui/context.hpp"

namespace kivel::faceplate {

using design::FaceMode;
using design::ViewAction;

struct NodeRef {
    std::string node;
    std::uint32_t dsp_node = 0;
    bool operator==(const NodeRef&) const = default;
};

struct SampleTarget {
    std::string node;
    std::vector<std::uint32_t> dsp_path;
    bool operator==(const SampleTarget&) const = default;
};

struct StatusToast {
    std::string text;
    double expires_at = 0.0;  // monotonic seconds
    bool is_error = false;
};

// How long a status stays on screen.
inline constexpr double kStatusSeconds = 3.0;

struct FaceplateViewState {
    explicit FaceplateViewState(std::shared_ptr<design::FaceplateHost> h) : host(std::move(h)) {}

    SampleDialogSlot sample_dialog;
    std::string save_name;
    std::string preset_label;
    std::string preset_query;
    std::optional<NodeRef> rail_selection;
    std::optional<NodeRef> module_tab_selection;
    std::optional<NodeRef> routing_detail;
    std::optional<SampleTarget> sample_target;
    std::optional<StatusToast> status;
    std::uint64_t last_status_seq = 0;
    FaceMode mode = FaceMode::sound;
    std::shared_ptr<design::FaceplateHost> host;
};

// Draws the face into the current area and returns the actions its controls appended.
using ShowFace = std::function<std::vector<ViewAction>(gui::GuiContext&, const design::FaceSnapshot&,
                                                       float available_width, const FaceplateViewState&)>;

// What the view runs with: the face, the clock and the file chooser (each replaceable in tests).
struct ViewServices {
    ShowFace show_face;
    std::function<double()> now;
    SampleChooser chooser;
};

// The face that stands in until the face builder draws one: the spec's name and the status line.
[[nodiscard]] std::vector<ViewAction> stand_in_face(gui::GuiContext& context, const design::FaceSnapshot& snapshot,
                                                    float available_width, const FaceplateViewState& state);
// The stand-in face, the monotonic clock and the desktop's file chooser.
[[nodiscard]] ViewServices default_view_services();

// What a frame is drawn from, taken before it: the dialog's answer handled (a picked file goes
// to the plug-in first), the host's parameter names brought up to date, the snapshot, and a
// newer status message taken into the state. `answered`: the dialog ended since the last call.
struct ViewInputs {
    design::FaceSnapshot snapshot;
    bool answered = false;
};
[[nodiscard]] ViewInputs take_view_inputs(FaceplateViewState& state, design::FaceplateHost& host,
                                          const ViewServices& services);

// One frame of the view, inside the current ImGui window, from inputs taken for it. A frame
// whose actions changed something asks the context for the next frame, which shows it.
void faceplate_view(FaceplateViewState& state, gui::GuiContext& context, design::FaceplateHost& host,
                    const ViewServices& services, const design::FaceSnapshot& snapshot);
// The same with the inputs taken at the start of the frame.
void faceplate_view(FaceplateViewState& state, gui::GuiContext& context, design::FaceplateHost& host,
                    const ViewServices& services);

// The status toast's fixed window name (distinct from every widget of the face).
inline constexpr const char* kToastWindow = "##kivel-status-toast";
// How far the toast's bottom edge sits above the panel's bottom margin, points: the face's
// status strip (22) and a gap.
inline constexpr float kToastLiftPoints = 26.0f;

}  // namespace kivel::faceplate
