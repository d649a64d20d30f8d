#pragma once
// The "Kivel Probe" plug-in: a pass-through insert that keeps the newest 4096 samples of what
// flows through it (mixed to mono) in its live tap and registers that tap with the bridge of its
// own library, so that a client reads the audio at that point of the host's chain through the
// probe tools. It has no host parameters and no editor; its one persisted field is the bridge id,
// so a client's id survives a project reload.
//
// Threads: construction, initialize and the persisted-state calls run on the host's main thread;
// process runs on the audio thread and there only copies and tries the ring's lock (a block is
// dropped from the ring when a reader holds it); the bridge thread reads the tap.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/clap/plugin.hpp"
#include "kivel/daw_shell_state/live_tap.hpp"
#include "kivel/mcp_bridge/instances.hpp"

namespace kivel::probe_shell {

inline constexpr const char* kProbePluginId = "dev.kivel.probe";
inline constexpr const char* kProbeName = "Kivel Probe";
inline constexpr const char* kInstanceIdKey = "kivel_probe_instance_id";
inline constexpr const char* kLogTarget = "kivel_probe_shell";
// A restored id longer than this, or holding a control character, is not a bridge id.
inline constexpr std::size_t kMaxRestoredIdBytes = 64;

[[nodiscard]] clap::PluginInfo probe_plugin_info();
std::vector<clap::PluginDefinition> probe_plugin_definitions();

// "kivel-probe:{id}": the tap's label once registered.
[[nodiscard]] std::string probe_tap_label(std::string_view id);

// The persisted state: the bridge id in a text cell of its own, empty until the first
// registration, stored as a JSON string under kInstanceIdKey.
class ProbeParams {
public:
    [[nodiscard]] std::map<std::string, std::string> serialize_fields() const;
    // A field that is not a JSON string, or not a plausible id, leaves the cell as it was.
    void deserialize_fields(const std::map<std::string, std::string>& fields);
    [[nodiscard]] std::string instance_id() const;
    void set_instance_id(std::string id);

private:
    mutable std::mutex mutex_;
    std::string id_;
};

class ProbePlugin final : public clap::Plugin {
public:
    // Registers in the process registry of this library; a test may hand another.
    ProbePlugin();
    explicit ProbePlugin(mcp_bridge::InstanceRegistry& registry);
    ~ProbePlugin() override;

    std::vector<clap::ParamRow> param_map() override { return {}; }
    std::map<std::string, std::string> serialize_fields() override { return params_->serialize_fields(); }
    void deserialize_fields(const std::map<std::string, std::string>& fields) override {
        params_->deserialize_fields(fields);
    }
    // Sets the tap's rate; the first call also starts the bridge server and registers. Never fails.
    bool initialize(const clap::AudioLayout& layout, const clap::BufferConfig& config, clap::InitContext& ctx) override;
    clap::ClapProcessStatus process(const clap::ProcessBlock& block) override;

    [[nodiscard]] const std::optional<std::string>& registration() const noexcept { return registration_; }
    [[nodiscard]] ProbeParams& params() noexcept { return *params_; }
    [[nodiscard]] const std::shared_ptr<daw_shell_state::LiveTapState>& tap() const noexcept { return tap_; }

private:
    mcp_bridge::InstanceRegistry& registry_;
    std::optional<std::string> registration_;
    std::shared_ptr<ProbeParams> params_ = std::make_shared<ProbeParams>();
    std::shared_ptr<daw_shell_state::LiveTapState> tap_ = daw_shell_state::new_live_tap();
};

}  // namespace kivel::probe_shell
