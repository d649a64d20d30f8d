/*
 * Opens the plug-in's editor window and redraws it from a host timer. spawn builds the pieces in
 * order, faceplate host, X11 window, frame timer and style, then hands them to the window object.
 * From there on_timer does the work: it pumps events, takes a snapshot of the view's inputs, asks
 * the frame gate whether a frame is due and passes the snapshot to faceplate_frame. A failed open
 * ends as a line on stderr and a null window, a failed frame as an error line in place of the
 * face.
 */
#include "kivel/faceplate/editor.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>
#include <imgui.h>

#include "kivel/clap/plugin.hpp"
#include "kivel/faceplate/frame_gate.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/gui/x11_window.hpp"
#include "kivel/observability/observability.hpp"

namespace kivel::faceplate {

namespace {

// The face and the error line both open their panel with these flags. NoSavedSettings keeps the
// panel's position out of ImGui's settings file.
constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;

void print_failure(std::string_view reason) {
    const std::string line = open_failure_line(reason);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// Every frame of every editor window: the guard's panic event is logged once per window.
class FaceplateWindow final : public clap::EditorWindow {
public:
    FaceplateWindow(std::unique_ptr<gui::X11Window> window, FaceplateViewState state, ViewServices services,
                    clap::ClapId timer)
        : window_(std::move(window)), state_(std::move(state)), services_(std::move(services)), timer_(timer) {}

    bool show() override {
        window_->show();
        return true;
    }
    bool hide() override {
        window_->hide();
        return true;
    }
    void on_timer(clap::ClapId id) override {
        if (id != timer_) return;
        // After an assertion the GUI context is retired for good: the window shows nothing further.
        if (window_->context().retired()) return;
        window_->pump_events();
        // Without a clock the time stays at 0.0, so after the first look a new one needs input, a
        // repaint request or an expired toast.
        const double now = services_.now ? services_.now() : 0.0;
        // The negated test counts a toast as run out at the exact moment of expires_at, and the
        // tick then looks again without waiting.
        const bool toast_ran_out = state_.status && !(now < state_.status->expires_at);
        bool asked = window_->input_pending() || window_->context().take_repaint() || toast_ran_out;
        // Without input the plug-in is looked at no faster than the live readings' rate: the
        // snapshot is most of an idle tick's cost.
        if (!asked && now >= looked_at_ && now - looked_at_ < 1.0 / kLiveReadingsHz) {
            window_->refresh();
            return;
        }
        // Left alone on the throttled path above: moving it forward there as well would keep
        // pushing the next look back while the window is idle.
        looked_at_ = now;
        // The frame's own share of the host, for as long as the frame runs.
        const std::shared_ptr<design::FaceplateHost> host = state_.host;
        // Stays empty with no host or after a failed frame. The gate then gets a default snapshot,
        // and the frame draws the error line if there is one.
        std::optional<ViewInputs> inputs;
        if (host && !failure_) inputs = take_view_inputs(state_, *host, services_);
        asked = asked || (inputs && inputs->answered);
        if (!gate_.due(inputs ? inputs->snapshot : design::FaceSnapshot{}, asked, now)) {
            window_->refresh();
            return;
        }
        auto result = window_->frame([&] {
            if (failure_) {
                show_error_line();
                return;
            }
            if (inputs) faceplate_frame(window_->context(), state_, services_, inputs->snapshot);
        });
        // The snapshot is moved out here, so this has to come after the frame, whose lambda reads
        // the same object by reference.
        gate_.shown(inputs ? std::move(inputs->snapshot) : design::FaceSnapshot{}, now);
        // Testing failure_ keeps the first error: if drawing the error line fails as well, nothing
        // is reported again.
        if (!result && !failure_) {
            failure_ = result.error();
            observability::report_panic(fmt::format("faceplate frame failed: {}", result.error()),
                                        std::source_location::current());
            window_->context().request_repaint();  // the error line replaces the face
        }
    }
    void on_fd(int, clap::ClapPosixFdFlags) override { window_->pump_events(); }

private:
    void show_error_line() {
        gui::GuiContext& ctx = window_->context();
        // Position and size apply to the next window begun, so both are set before the
        // WindowScope.
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        gui::WindowScope panel("##kivel-faceplate", kPanelFlags);
        const std::string line = fmt::format("The editor stopped after an internal error: {}", *failure_);
        ImGui::TextUnformatted(line.data(), line.data() + line.size());
        // Has to follow the text directly, because GetItemRectMin and GetItemRectMax report the
        // rectangle of the last item drawn.
        ctx.record_item(gui::ItemRecord{gui::WidgetId::named("editor-error"), line, gui::Role::label,
                                        {gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())}, {}, {}});
    }

    std::unique_ptr<gui::X11Window> window_;
    FaceplateViewState state_;
    ViewServices services_;
    clap::ClapId timer_;
    FrameGate gate_;
    // The start value lies so far back that the first tick passes the rate test whatever the clock
    // reads.
    double looked_at_ = -1e300;  // when the last snapshot was taken
    // Once set it stays set: snapshots are no longer taken and frames show this text.
    std::optional<std::string> failure_;
};

}  // namespace

std::string open_failure_line(std::string_view reason) {
    return fmt::format(
        "[kivel-faceplate] the editor failed to open ({}); the likely cause is a GPU context that could not be "
        "initialised under a sandboxed host; the plug-in stays loaded for audio and MCP",
        reason);
}

namespace {

// The panel and its scroll area around `body`.
void in_faceplate_panel(gui::GuiContext& context, const std::function<void()>& body) {
    const float margin = context.points(kPanelMargin);
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    // The panel's fill is the style's panel colour, which the faceplate style sets to the
    // palette's background.
    gui::StyleVarScope padding(ImGuiStyleVar_WindowPadding, gui::Vec2{margin, margin});
    gui::StyleVarScope border(ImGuiStyleVar_WindowBorderSize, 0.0f);
    gui::StyleVarScope rounding(ImGuiStyleVar_WindowRounding, 0.0f);
    gui::WindowScope panel("##kivel-faceplate", kPanelFlags);
    // Pushed after the panel has begun, so the panel keeps its margin and the zero padding reaches
    // the scroll child. The scopes unwind in reverse order, which closes the child before the
    // panel and then restores the styles.
    gui::StyleVarScope inner(ImGuiStyleVar_WindowPadding, gui::Vec2{0, 0});
    gui::ChildScope scroll(gui::WidgetId::named("faceplate-scroll"), {0, 0}, false, ImGuiWindowFlags_NoBackground);
    body();
}

}  // namespace

void faceplate_frame(gui::GuiContext& context, FaceplateViewState& state, const ViewServices& services) {
    in_faceplate_panel(context, [&] {
        if (state.host) faceplate_view(state, context, *state.host, services);
    });
}

void faceplate_frame(gui::GuiContext& context, FaceplateViewState& state, const ViewServices& services,
                     const design::FaceSnapshot& snapshot) {
    in_faceplate_panel(context, [&] {
        if (state.host) faceplate_view(state, context, *state.host, services, snapshot);
    });
}

FaceplateEditor::FaceplateEditor(std::shared_ptr<FaceplateHostFactory> factory, ViewServices services)
    : factory_(std::move(factory)), services_(std::move(services)) {
    // A dialog worker still running when the library goes is stopped and joined first.
    static const char tag = 0;
    // The address of the static tag is the key. It is the same for every FaceplateEditor, so
    // building several editors still asks for one hook.
    clap::register_shutdown_hook_once(&tag, [] { stop_sample_dialogs(); });
}

FaceplateEditor::~FaceplateEditor() = default;

clap::EditorSize FaceplateEditor::size() const {
    return {static_cast<std::uint32_t>(kEditorWidth), static_cast<std::uint32_t>(kEditorHeight)};
}

double FaceplateEditor::system_scale() const { return gui::x11_display_scale().value_or(1.0f); }

void FaceplateEditor::spawn_refused(std::string_view reason) { print_failure(reason); }

std::unique_ptr<clap::EditorWindow> FaceplateEditor::spawn(const clap::ParentWindow& parent,
                                                           clap::EditorContext& context, clap::GuiHost& gui) {
    const auto fail = [](std::string_view reason) -> std::unique_ptr<clap::EditorWindow> {
        print_failure(reason);
        return nullptr;
    };
    if (!factory_ || !*factory_) return fail("the plug-in gave no editor host");
    std::shared_ptr<design::FaceplateHost> host;
    try {
        host = (*factory_)(context);
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    if (!host) return fail("the plug-in gave no editor host");
    auto window = gui::X11Window::open(parent.x11, {kEditorWidth, kEditorHeight}, kEditorTitle);
    if (!window) return fail(gui::window_open_error_text(window.error()));
    const auto timer = gui.register_timer(kFramePeriodMs);
    // Returning here destroys the local window and releases this function's hold on the host.
    if (!timer) return fail("the host refused the editor's frame timer");
    // Without the host's watch of the connection, each frame drains it.
    gui.register_fd((*window)->connection_fd(), clap::kClapPosixFdRead | clap::kClapPosixFdError);
    // The context is reached through the window, so the style goes on before the window is moved
    // away below. services_ is copied there, not moved, which leaves this editor able to spawn
    // again.
    apply_faceplate_style((*window)->context(), widgets::WidgetPalette::defaults());
    return make_faceplate_window(std::move(*window), FaceplateViewState(std::move(host)), services_, *timer);
}

// FaceplateWindow is private to this file, so other code builds one through here. The timer must
// be the id the host passes to on_timer, or ticks are ignored and nothing is drawn.
std::unique_ptr<clap::EditorWindow> make_faceplate_window(std::unique_ptr<gui::X11Window> window,
                                                          FaceplateViewState state, ViewServices services,
                                                          clap::ClapId timer) {
    return std::make_unique<FaceplateWindow>(std::move(window), std::move(state), std::move(services), timer);
}

std::unique_ptr<clap::Editor> box_faceplate_editor(std::shared_ptr<FaceplateHostFactory> factory) {
    return std::make_unique<FaceplateEditor>(std::move(factory));
}

}  // namespace kivel::faceplate
