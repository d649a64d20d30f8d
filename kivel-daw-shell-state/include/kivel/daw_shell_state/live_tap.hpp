#pragma once
// The live tap of an instance: its scope ring and a label naming the tap, shared by the plug-in,
// its audio processing, its editor and the bridge. The bridge and the probe tools read the newest
// output, the rate it was played at and the label; the plug-in adapts this state to the bridge's
// tap interface.
//
// Threads: the audio thread writes through ring().write only; reads come from the bridge and the
// editor (see ScopeRing). The label has its own short lock.

#include <cstdint>
#include <memory>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kivel/daw_shell_state/scope_ring.hpp"

namespace kivel::daw_shell_state {

class LiveTapState {
public:
    LiveTapState() = default;

    // The newest min(frames, 4096) mono samples, oldest first.
    [[nodiscard]] std::vector<float> read_scope(std::uint64_t frames) const;
    // 48000 until the host's rate is set.
    [[nodiscard]] float sample_rate() const noexcept { return ring_.sample_rate(); }
    // A copy of the current label: "unknown" until the plug-in names the tap after its bridge id.
    [[nodiscard]] std::string tap_label() const;
    void set_label(std::string label);
    // False while the host keeps the instance deactivated (removed, kept for undo): its audio
    // stands still. True from construction.
    [[nodiscard]] bool active() const noexcept { return active_.load(std::memory_order_relaxed); }
    void set_active(bool active) noexcept { active_.store(active, std::memory_order_relaxed); }

    [[nodiscard]] ScopeRing& ring() noexcept { return ring_; }
    [[nodiscard]] const ScopeRing& ring() const noexcept { return ring_; }

private:
    ScopeRing ring_;
    mutable std::mutex label_mutex_;
    std::string label_ = "unknown";
    std::atomic<bool> active_{true};
};

// The label a plug-in instance gives its tap.
[[nodiscard]] std::string live_tap_label(std::string_view instance_id);

// A new tap state: a fresh ring (transform planned, window filled, 48 kHz) and the label "unknown".
[[nodiscard]] std::unique_ptr<LiveTapState> build_scope_analyzer();
// The shared tap an instance keeps from its construction.
[[nodiscard]] std::shared_ptr<LiveTapState> new_live_tap();

}  // namespace kivel::daw_shell_state
