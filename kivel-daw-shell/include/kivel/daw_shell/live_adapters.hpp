#pragma once
// The instance as the bridge sees it: its live session (snapshot, apply, preset save) and its
// live tap (newest output, rate, label, in live_tap_adapter.hpp), adapted from the session state
// the plug-in owns. The plug-in hands both over when it registers the instance.
//
// Threads: the bridge server calls these; each call takes only the locks of the session
// operation it forwards to.

#include <memory>
#include <string>

#include "kivel/daw_shell/live_tap_adapter.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/mcp_bridge/live_session.hpp"

namespace kivel::daw_shell {

class ShellLiveSession final : public mcp_bridge::LiveSession {
public:
    // The preset folder is found once, here, as the bridge builds the instance's tool set.
    explicit ShellLiveSession(daw_shell_state::LiveSessionHandles handles);

    [[nodiscard]] spec::KivelSpec snapshot() const override;
    [[nodiscard]] bool is_synth() const override;
    std::expected<void, std::string> apply(spec::KivelSpec spec) override;
    std::expected<mcp_bridge::SavedPreset, std::string> save_preset(const std::string& folder,
                                                                    std::string_view name) override;
    [[nodiscard]] std::string preset_folder() const override { return preset_folder_; }

private:
    daw_shell_state::LiveSessionHandles handles_;
    std::string preset_folder_;
};

}  // namespace kivel::daw_shell
