/*
 * Runs one frame of the faceplate. First it takes in what arrived since the last frame: the file
 * dialog's answer, the host's snapshot and any new status message. Then it styles ImGui, lets the
 * face service draw from the snapshot, and carries out the actions that the face returned, either
 * on the host or on the view state. A toast is drawn last, so messages raised anywhere earlier in
 * the frame can appear in it. The view state carries the selections, the pending sample target and
 * the toast from frame to frame.
 */
#include "kivel/faceplate/view.hpp"

#include <chrono>

#include <imgui.h>
#include <imgui_internal.h>

#include "kivel/faceplate/style.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

namespace view = design::view;

namespace {

// Merges several lambdas into one visitor for std::visit. The using line puts all their call
// operators in one overload set, and the braces at the call sites rely on C++20 deducing the
// template arguments of an aggregate.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};

// Replaces whatever toast is up, so the newest message wins. The expiry is an absolute time and
// must come from the same clock that the drawing step later compares it with.
void set_status(FaceplateViewState& state, double now, std::string text, bool is_error) {
    state.status = StatusToast{std::move(text), now + kStatusSeconds, is_error};
}

void draw_toast(gui::GuiContext& context, const StatusToast& toast) {
    const gui::Color fill = toast.is_error ? gui::Color{64, 20, 20, 230} : gui::Color{18, 56, 30, 220};
    const gui::Color text = toast.is_error ? gui::Color{255, 204, 204, 255} : gui::Color{184, 255, 206, 255};
    const ImGuiStyle& style = ImGui::GetStyle();
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float offset = context.points(12.0f);
    // Above the face's status strip, which runs along the panel's bottom margin.
    const float lift = context.points(kToastLiftPoints);
    // The pivot (1, 1) makes this the window's bottom right corner, so a longer message grows up
    // and to the left instead of off the screen. With a 12 pixel offset and no lift, an 800 by 600
    // display puts that corner at (788, 588).
    ImGui::SetNextWindowPos(ImVec2(display.x - offset, display.y - offset - lift), ImGuiCond_Always, ImVec2(1.0f, 1.0f));
    // The toolkit's popup frame: its own margins, whatever the panel around the face pushed.
    const ImVec2 margin = ImGuiStyle().WindowPadding;
    // These scopes must open before the window does, since ImGui reads the background, border,
    // rounding and padding when the window begins.
    gui::StyleColorScope bg(ImGuiCol_WindowBg, fill);
    gui::StyleColorScope border(ImGuiCol_Border, text);
    gui::StyleColorScope label(ImGuiCol_Text, text);
    gui::StyleVarScope size(ImGuiStyleVar_WindowBorderSize, context.points(1.0f));
    gui::StyleVarScope rounding(ImGuiStyleVar_WindowRounding, style.PopupRounding);
    gui::StyleVarScope padding(ImGuiStyleVar_WindowPadding, gui::Vec2{context.points(margin.x), context.points(margin.y)});
    // The window sizes itself to the text and takes no input, so clicks pass through to the face
    // beneath it.
    gui::WindowScope window(kToastWindow, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                              ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                                              ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove |
                                              ImGuiWindowFlags_NoInputs);
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());  // the foreground layer
    // Passing both ends prints the message as it is, with no format parsing, so a percent sign in
    // it stays a percent sign.
    ImGui::TextUnformatted(toast.text.data(), toast.text.data() + toast.text.size());
    context.record_item(gui::ItemRecord{gui::WidgetId::named(kToastWindow), toast.text, gui::Role::label,
                                        {gui::vec(ImGui::GetWindowPos()),
                                         gui::vec(ImGui::GetWindowPos()) + gui::vec(ImGui::GetWindowSize())},
                                        {},
                                        toast.is_error ? "error" : "info"});
}

}  // namespace

// A minimal face: a title, then the snapshot's status line if there is one. It ignores the width
// and the view state and returns no actions.
std::vector<ViewAction> stand_in_face(gui::GuiContext& context, const design::FaceSnapshot& snapshot, float,
                                      const FaceplateViewState&) {
    const std::string title = snapshot.spec_name.empty() ? std::string("Kivel") : snapshot.spec_name;
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    // The item rectangle is that of the last widget submitted, so the title has to be recorded
    // before the status line is drawn.
    context.record_item(gui::ItemRecord{gui::WidgetId::named("face-title"), title, gui::Role::label,
                                        {gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())}, {}, {}});
    if (snapshot.status) {
        const std::string& line = snapshot.status->text;
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
    }
    return {};
}

// The clock is monotonic and counts seconds from an arbitrary start. That suits toast expiry,
// which depends on differences and must not jump when the system time is changed.
ViewServices default_view_services() {
    return {stand_in_face,
            [] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
            },
            pick_wav_file};
}

// Collects the frame's inputs and updates the view state on the way. The returned flag is set when
// the dialog was answered in any way, including cancel and failure, and stays unset while it is
// idle or pending.
ViewInputs take_view_inputs(FaceplateViewState& state, design::FaceplateHost& host, const ViewServices& services) {
    // Without a clock service the time reads as 0.
    const auto now = [&] { return services.now ? services.now() : 0.0; };
    ViewInputs inputs;

    // 1. The dialog's answer; a picked file goes to the plug-in before this frame's snapshot.
    SampleDialogPoll polled = poll_sample_dialog(state.sample_dialog);
    std::visit(Overloaded{
                   [](const dialog::Idle&) {},
                   [](const dialog::Pending&) {},
                   [&](dialog::Picked& picked) {
                       // Takes the target and clears it in one step, so one answer cannot load
                       // into the same target twice.
                       std::optional<SampleTarget> target = std::exchange(state.sample_target, std::nullopt);
                       if (target) {
                           host.dispatch(design::face::LoadSample{target->node, target->dsp_path, std::move(picked.path)});
                       } else {
                           set_status(state, now(), "Sample load target lost.", true);
                       }
                       inputs.answered = true;
                   },
                   [&](const dialog::Canceled&) {
                       // Cancelling is a normal outcome: the target is dropped and no toast is
                       // raised.
                       state.sample_target.reset();
                       inputs.answered = true;
                   },
                   [&](const dialog::PickFailed&) {
                       state.sample_target.reset();
                       set_status(state, now(), "Sample file pick failed.", true);
                       inputs.answered = true;
                   },
               },
               polled);

    // 2-4. Parameter names, the snapshot, a newer status message.
    host.sync_host_params();
    inputs.snapshot = host.snapshot();
    const design::FaceSnapshot& snapshot = inputs.snapshot;
    // The same status can be present in many snapshots, so a toast is raised when the sequence
    // number grows. After number 4 was shown, another 4 does nothing and a 5 is shown. This runs
    // after the dialog step, so a new host message replaces a dialog error from the same call.
    if (snapshot.status && snapshot.status->seq > state.last_status_seq) {
        state.last_status_seq = snapshot.status->seq;
        set_status(state, now(), snapshot.status->text, snapshot.status->error);
    }
    return inputs;
}

// Gathers the inputs and draws in one call. The overload below draws from a snapshot the caller
// already has, and does not poll the dialog or look for new status messages.
void faceplate_view(FaceplateViewState& state, gui::GuiContext& context, design::FaceplateHost& host,
                    const ViewServices& services) {
    const ViewInputs inputs = take_view_inputs(state, host, services);
    faceplate_view(state, context, host, services, inputs.snapshot);
}

void faceplate_view(FaceplateViewState& state, gui::GuiContext& context, design::FaceplateHost& host,
                    const ViewServices& services, const design::FaceSnapshot& snapshot) {
    const auto now = [&] { return services.now ? services.now() : 0.0; };

    // 5. The theme's palette on ImGui's standard widgets.
    const widgets::Theme theme = widgets::Theme::from_visual(snapshot.visual);
    apply_faceplate_style(context, widgets::WidgetPalette::from_theme(theme));

    // 6. The face.
    std::vector<ViewAction> actions;
    // With no face service the action list stays empty, but the style and the toast are still
    // handled.
    if (services.show_face) {
        actions = services.show_face(context, snapshot, ImGui::GetContentRegionAvail().x, state);
    }

    // 7. The actions, in the order they were appended; the next frame shows what they did.
    if (!actions.empty()) context.request_repaint();
    // The actions are visited by mutable reference, so the handlers can move strings out of them;
    // the list is local and is not read again.
    for (ViewAction& action : actions) {
        std::visit(Overloaded{
                       [&](design::FaceAction& a) { host.dispatch(std::move(a)); },
                       [&](view::SelectRailNode& a) { state.rail_selection = NodeRef{std::move(a.node), a.dsp_node}; },
                       [&](view::ToggleRoutingDetail& a) {
                           const NodeRef ref{std::move(a.node), a.dsp_node};
                           if (state.routing_detail == ref) {
                               state.routing_detail.reset();
                           } else {
                               state.routing_detail = ref;
                               state.rail_selection = ref;
                           }
                       },
                       [&](const view::CloseRoutingDetail&) { state.routing_detail.reset(); },
                       [&](const view::SelectMode& a) {
                           state.mode = a.mode;
                           // The detail belongs to the routing mode, so switching to another mode
                           // closes it, and returning later starts without one.
                           if (a.mode != FaceMode::routing) state.routing_detail.reset();
                       },
                       [&](view::SelectModuleTab& a) {
                           state.module_tab_selection = NodeRef{std::move(a.node), a.dsp_node};
                       },
                       [&](view::SetSaveName& a) { state.save_name = std::move(a.text); },
                       [&](view::SetPresetLabel& a) { state.preset_label = std::move(a.text); },
                       [&](view::SetPresetQuery& a) { state.preset_query = std::move(a.text); },
                       [&](view::OpenSampleDialog& a) {
                           // The target is stored after the dialog has really started. If one is
                           // already open, this request is dropped and the earlier target is kept,
                           // so the coming answer still goes to the node that opened the dialog.
                           SampleDialogStart started = spawn_sample_dialog(state.sample_dialog, services.chooser);
                           std::visit(Overloaded{
                                          [&](const dialog::Started&) {
                                              state.sample_target = SampleTarget{std::move(a.node), std::move(a.dsp_path)};
                                              context.request_repaint();
                                          },
                                          [](const dialog::AlreadyOpen&) {},
                                          [&](dialog::Failed& f) {
                                              // No answer will follow a failed start, so no target
                                              // may be left waiting.
                                              state.sample_target.reset();
                                              set_status(state, now(), std::move(f.message), true);
                                              context.request_repaint();
                                          },
                                      },
                                      started);
                       },
                   },
                   action);
    }

    // 8. The toast, while it lasts.
    if (state.status) {
        // Checked after the actions, so a failed dialog start shows its message in the same frame.
        // A toast ends as soon as the time reaches its expiry.
        if (now() < state.status->expires_at) {
            draw_toast(context, *state.status);
        } else {
            state.status.reset();
        }
    }
}

}  // namespace kivel::faceplate
