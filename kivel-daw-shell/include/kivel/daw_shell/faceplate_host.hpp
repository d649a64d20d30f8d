#pragma once
// The plug-in's side of the editor: the shared state an opened editor window reaches (the
// instance's thirteen handles), the framework's editor context as the host sees it, and the
// FaceplateHost built from both. The host takes one snapshot per frame, keeps the DAW's
// parameter names current and carries out the editor's actions: gestures on host parameters,
// presets, samples, history and edits of the live spec committed through the session.
//
// Threads: every operation runs on the host's GUI thread; the audio thread, the bridge server
// and the host's initialize share the handles. Locks are taken one at a time, never nested, and
// none is held across a commit.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kivel/daw_shell_state/live_tap.hpp"
#include "kivel/daw_shell_state/params.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/design/faceplate_host.hpp"
#include "kivel/runtime/context.hpp"

namespace kivel::daw_shell {

// The bridge instance id in effect, absent before the instance has registered.
class InstanceIdCell {
public:
    [[nodiscard]] std::optional<std::string> get() const {
        std::lock_guard lock(mutex_);
        return id_;
    }
    void set(std::string id) {
        std::lock_guard lock(mutex_);
        id_ = std::move(id);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::string> id_;
};

// The engine context every compile of the instance uses, behind its lock.
struct EngineContextCell {
    std::mutex mutex;
    runtime::EngineContext context;
};

// What the plug-in shares with an editor window: each a handle on the instance's own object
// (the bus list is a copy of handles on the same buses).
struct FaceplateHandles {
    std::vector<runtime::ExternalBusPtr> external_buses;
    std::shared_ptr<daw_shell_state::SynthParams> params;
    std::shared_ptr<daw_shell_state::InstanceEngine> engine;
    std::shared_ptr<runtime::EngineShared> host_transport;
    std::shared_ptr<EngineContextCell> engine_context;  // held, never read by the host
    std::shared_ptr<daw_shell_state::LiveState> live;
    std::shared_ptr<std::atomic<float>> peak_meter;
    std::shared_ptr<daw_shell_state::LiveTapState> live_tap;
    std::shared_ptr<daw_shell_state::PendingSlotValues> pending_slot_values;
    std::shared_ptr<daw_shell_state::SessionHistory> history;
    std::shared_ptr<InstanceIdCell> instance_id;
    std::shared_ptr<dsp_exec::NodeMeterBank> node_meters;
    std::shared_ptr<dsp_exec::ModValueBank> mod_values;
};

// The framework's editor context: gestures on a slot's host parameter, and the updates of the
// host's parameter names, visible slots and groups, each followed by the rescan it needs.
class EditorHostContext : public daw_shell_state::ParamGestures {
public:
    virtual void update_param_names(std::map<std::string, std::string> names) = 0;
    virtual void update_active_params(std::vector<std::string> visible) = 0;
    virtual void update_param_modules(std::map<std::string, std::string> modules) = 0;
};

class ShellFaceplateHost final : public design::FaceplateHost {
public:
    // A null context sends nothing to the host.
    ShellFaceplateHost(FaceplateHandles handles, std::shared_ptr<EditorHostContext> context);

    [[nodiscard]] design::FaceSnapshot snapshot() override;
    void dispatch(design::FaceAction action) override;
    void sync_host_params() override;

    // Replaces the status line; the counter advances for every message.
    void set_status(bool error, std::string text);
    void set_error_status(std::string_view text) { set_status(true, std::string(text)); }

    [[nodiscard]] const FaceplateHandles& handles() const { return handles_; }
    // The session's five handles, made afresh for a commit, a preset load or a history step.
    [[nodiscard]] daw_shell_state::LiveSessionHandles session_handles() const;

private:
    struct Actions;
    friend struct Actions;

    // A knob gesture under way on a slot: the value it started from and the last one it set.
    struct OpenGesture {
        float start = 0.0f;
        std::optional<float> last;
    };

    FaceplateHandles handles_;
    std::shared_ptr<EditorHostContext> context_;
    // Main thread only (the editor's actions), by slot index.
    std::map<std::size_t, OpenGesture> open_gestures_;
    std::atomic<std::uint64_t> label_fingerprint_{~std::uint64_t{0}};
    // What the GUI thread derived from the live spec's revision of the same number (0: none).
    std::uint64_t synced_revision_ = 0;
    std::uint64_t surface_revision_ = 0;
    control_surface::ControlSurface surface_;
    std::mutex status_mutex_;
    std::optional<design::StatusLine> status_;
    std::atomic<std::uint64_t> status_counter_{0};
};

// Built when the editor window opens, from the plug-in's handles and the window's context.
[[nodiscard]] std::shared_ptr<ShellFaceplateHost> make_faceplate_host(const FaceplateHandles& handles,
                                                                      std::shared_ptr<EditorHostContext> context);

}  // namespace kivel::daw_shell
