/*
 * Lets the bridge read, change and save an instance's session through the handles it shares with
 * the plug-in. Reads go to the live state, while edits and preset saves are handed to the session
 * functions with all the handles. Errors leave here as plain message text.
 */
#include "kivel/daw_shell/live_adapters.hpp"

#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/presets.hpp"

namespace kivel::daw_shell {

ShellLiveSession::ShellLiveSession(daw_shell_state::LiveSessionHandles handles)
    : handles_(std::move(handles)), preset_folder_(daw_shell_state::user_preset_dir()) {
    // A preset save killed before its rename leaves a temporary file; an instance's start clears old ones.
    daw_shell_state::remove_stale_preset_temps(preset_folder_);
}

spec::KivelSpec ShellLiveSession::snapshot() const {
    // Without a live state the answer is a default-constructed spec, and is_synth likewise says
    // false.
    if (!handles_.live) return {};
    return daw_shell_state::snapshot_session(*handles_.live);
}

bool ShellLiveSession::is_synth() const {
    bool synth = false;
    if (handles_.live) handles_.live->with_spec([&](const spec::KivelSpec& s) { synth = s.synth.has_value(); });
    return synth;
}

std::expected<void, std::string> ShellLiveSession::apply(spec::KivelSpec spec) {
    auto applied = daw_shell_state::apply_spec_thunk(std::move(spec), handles_);
    if (!applied) return std::unexpected(applied.error().message());
    return {};
}

std::expected<mcp_bridge::SavedPreset, std::string> ShellLiveSession::save_preset(const std::string& folder,
                                                                                  std::string_view name) {
    auto saved = daw_shell_state::save_session_preset(folder, handles_, name);
    if (!saved) return std::unexpected(saved.error().message());
    // The path and name are moved out of the result, which is not used again.
    return mcp_bridge::SavedPreset{std::move(saved->path), std::move(saved->name), saved->instrument, saved->replaced};
}

}  // namespace kivel::daw_shell
