#pragma once
// The faceplate editor: the object the synth plug-in hands the framework for its gui. It holds
// only a factory of FaceplateHost objects; each open builds a fresh host and view state and
// embeds a 1200 × 576 point window in the host's. The host's 15 ms timer ticks; a tick builds a
// frame only when the face has something new to show (kivel/faceplate/frame_gate.hpp), and the
// window shows it only when its picture changed. Each frame runs under a guard: a failure ends it with ImGui's stacks balanced, logs the panic event
// once, and every later frame shows one error line instead of the face. An ImGui assertion (in a
// link with kivel_gui_assert_route) retires the window's GUI context instead: the panic event is
// logged once and the window draws nothing further; audio, parameters and the bridge go on.
//
// An open that fails (no display, a parent that is no X11 window, no GL context, no host timers)
// writes one line to standard error, frees what it built and leaves the plug-in running.

#include <functional>
#include <memory>
#include <string>

#include "kivel/clap/gui.hpp"
#include "kivel/design/faceplate_host.hpp"
#include "kivel/faceplate/view.hpp"

namespace kivel::gui {
class X11Window;
}

namespace kivel::faceplate {

inline constexpr float kEditorWidth = 1200.0f;
inline constexpr float kEditorHeight = 576.0f;
inline constexpr const char* kEditorTitle = "Kivel";
// The frame timer's period.
inline constexpr std::uint32_t kFramePeriodMs = 15;
// The central panel's inner margin, points.
inline constexpr float kPanelMargin = 12.0f;

using FaceplateHostFactory = std::function<std::shared_ptr<design::FaceplateHost>(clap::EditorContext&)>;

// The standard-error line of a failed open.
[[nodiscard]] std::string open_failure_line(std::string_view reason);

// One frame's panel and view inside the current GUI context (the window's whole area), from the
// inputs the view takes at its start or from a snapshot taken for the frame (take_view_inputs).
void faceplate_frame(gui::GuiContext& context, FaceplateViewState& state, const ViewServices& services);
void faceplate_frame(gui::GuiContext& context, FaceplateViewState& state, const ViewServices& services,
                     const design::FaceSnapshot& snapshot);

class FaceplateEditor final : public clap::Editor {
public:
    explicit FaceplateEditor(std::shared_ptr<FaceplateHostFactory> factory,
                             ViewServices services = default_view_services());
    ~FaceplateEditor() override;

    // 1200 × 576 points; the framework scales them to pixels by `system_scale`.
    [[nodiscard]] clap::EditorSize size() const override;
    // The display's Xft.dpi / 96 (1 when unset or without a display).
    [[nodiscard]] double system_scale() const override;
    std::unique_ptr<clap::EditorWindow> spawn(const clap::ParentWindow& parent, clap::EditorContext& context,
                                              clap::GuiHost& gui) override;
    void spawn_refused(std::string_view reason) override;

private:
    std::shared_ptr<FaceplateHostFactory> factory_;
    ViewServices services_;
};


// The window an open makes: frames of the view on `timer`, guarded.
[[nodiscard]] std::unique_ptr<clap::EditorWindow> make_faceplate_window(std::unique_ptr<gui::X11Window> window,
                                                                      FaceplateViewState state,
                                                                      ViewServices services, clap::ClapId timer);

// The plug-in's editor object over a host factory.
[[nodiscard]] std::unique_ptr<clap::Editor> box_faceplate_editor(std::shared_ptr<FaceplateHostFactory> factory);

}  // namespace kivel::faceplate
