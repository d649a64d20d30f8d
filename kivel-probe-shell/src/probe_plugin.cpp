#include "kivel/probe_shell/probe_plugin.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "kivel/daw_shell/library_threads.hpp"
#include "kivel/daw_shell/live_tap_adapter.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/value.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"

namespace kivel::probe_shell {

namespace {

using observability::Level;

// Ids come back from host projects: one that could not have been ours is dropped, so a crafted
// project cannot put a huge or line-breaking text into the listing and the tap's label.
bool plausible_id(std::string_view id) {
    if (id.size() > kMaxRestoredIdBytes) return false;
    return std::none_of(id.begin(), id.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

// Copies the host's input to its output channel by channel from port `first` on (aliased buffers
// are left as they are); an output without an input is silenced.
void pass_through(const clap::ProcessBlock& block, std::size_t first) noexcept {
    const std::uint32_t n = block.frames;
    for (std::size_t p = first; p < block.outputs.size(); ++p) {
        const clap::AudioBus& out = block.outputs[p];
        const clap::AudioBus* in = p < block.inputs.size() ? &block.inputs[p] : nullptr;
        for (std::uint32_t c = 0; c < out.channel_count; ++c) {
            float* dst = out.channels[c];
            if (dst == nullptr) continue;
            const float* src = in != nullptr && c < in->channel_count ? in->channels[c] : nullptr;
            if (src == nullptr) {
                std::fill_n(dst, n, 0.0f);
            } else if (src != dst) {
                std::memmove(dst, src, sizeof(float) * n);
            }
        }
    }
}

bool disjoint(const float* a, const float* b, std::size_t n) noexcept {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    const std::uintptr_t bytes = sizeof(float) * n;
    return x >= y ? x - y >= bytes : y - x >= bytes;
}

}  // namespace

std::string probe_tap_label(std::string_view id) { return fmt::format("kivel-probe:{}", id); }

std::map<std::string, std::string> ProbeParams::serialize_fields() const {
    std::string text;
    {
        std::lock_guard lock(mutex_);
        text = json::to_text(json::Value(id_));
    }
    return {{kInstanceIdKey, std::move(text)}};
}

void ProbeParams::deserialize_fields(const std::map<std::string, std::string>& fields) {
    const auto found = fields.find(kInstanceIdKey);
    if (found == fields.end()) return;
    auto value = json::parse(found->second);
    if (!value) return;
    const std::string* id = value->if_string();
    if (id == nullptr || !plausible_id(*id)) return;
    std::lock_guard lock(mutex_);
    id_ = *id;
}

std::string ProbeParams::instance_id() const {
    std::lock_guard lock(mutex_);
    return id_;
}

void ProbeParams::set_instance_id(std::string id) {
    std::lock_guard lock(mutex_);
    id_ = std::move(id);
}

ProbePlugin::ProbePlugin() : ProbePlugin(mcp_bridge::instance_registry()) {}

ProbePlugin::ProbePlugin(mcp_bridge::InstanceRegistry& registry) : registry_(registry) {}

ProbePlugin::~ProbePlugin() {
    if (registration_) registry_.unregister_instance(*registration_);
}

bool ProbePlugin::initialize(const clap::AudioLayout&, const clap::BufferConfig& config, clap::InitContext&) {
    tap_->ring().set_sample_rate(static_cast<float>(std::min(config.sample_rate, 1.0e9)));
    if (registration_) return true;

    daw_shell::stop_library_threads_at_unload();
    // Logging first, so that a start failure of the server is logged.
    observability::init_observability("probe");
    mcp_bridge::start_process_bridge_server(mcp_bridge::handle_request);
    std::optional<std::string> preferred;
    if (std::string persisted = params_->instance_id(); !persisted.empty()) preferred = std::move(persisted);
    auto id = registry_.register_named(std::make_shared<daw_shell::ShellLiveTap>(tap_), kProbeName, preferred);
    if (!id) {
        // The host keeps a working pass-through; the probe is just not listed.
        observability::log_event(Level::error, kLogTarget,
                                 fmt::format("bridge registration failed: {}", id.error().message()));
        return true;
    }
    params_->set_instance_id(*id);
    tap_->set_label(probe_tap_label(*id));
    observability::log_event(Level::info, kLogTarget, "probe instance registered",
                             {{"instance", *id}, {"reused_persisted_id", preferred && *preferred == *id}});
    registration_ = std::move(*id);
    return true;
}

clap::ClapProcessStatus ProbePlugin::process(const clap::ProcessBlock& block) {
    if (block.outputs.empty()) return clap::kClapProcessContinue;
    const clap::AudioBus& main = block.outputs[0];
    const std::uint32_t n = block.frames;
    // The usual stereo insert with separate buffers copies and captures in one pass.
    if (main.channel_count == 2 && !block.inputs.empty() && block.inputs[0].channel_count == 2) {
        const float* il = block.inputs[0].channels[0];
        const float* ir = block.inputs[0].channels[1];
        float* ol = main.channels[0];
        float* orr = main.channels[1];
        if (il != nullptr && ir != nullptr && ol != nullptr && orr != nullptr && disjoint(ol, orr, n) &&
            disjoint(ol, il, n) && disjoint(ol, ir, n) && disjoint(orr, il, n) && disjoint(orr, ir, n)) {
            tap_->ring().copy_and_write(il, ir, ol, orr, n);
            pass_through(block, 1);
            return clap::kClapProcessContinue;
        }
    }
    pass_through(block, 0);
    if (main.channel_count == 1 && main.channels[0] != nullptr) {
        tap_->ring().write({main.channels[0], n});
    } else if (main.channel_count == 2 && main.channels[0] != nullptr && main.channels[1] != nullptr) {
        tap_->ring().write({main.channels[0], n}, std::span<const float>(main.channels[1], n));
    }
    return clap::kClapProcessContinue;
}

clap::PluginInfo probe_plugin_info() {
    clap::PluginInfo info;
    info.id = kProbePluginId;
    info.name = kProbeName;
    info.vendor = "Kivel";
    info.version = "0.2.6";
    info.description =
        "Passive audio probe \u2014 registers with the local MCP bridge so an agent can read what's flowing through "
        "this insert point.";
    info.features = {"analyzer", "utility", "stereo", "mono"};
    info.audio_port_configs = {{"", {{"", 2, true}}, {{"", 2, true}}}, {"", {{"", 1, true}}, {{"", 1, true}}}};
    info.sample_accurate_automation = false;
    return info;
}

std::vector<clap::PluginDefinition> probe_plugin_definitions() {
    return {{probe_plugin_info(), []() -> std::unique_ptr<clap::Plugin> { return std::make_unique<ProbePlugin>(); }}};
}

}  // namespace kivel::probe_shell
