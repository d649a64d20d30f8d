#pragma once
// An instance's live tap as the bridge and the builder's probe tools read it (newest output, rate,
// label), adapted from the tap state the plug-in owns. Both plug-in libraries hand one over when
// they register an instance, so it sits in a target of its own that carries none of the synth.
//
// Threads: the bridge server calls these; each call takes only the tap's own short locks.

#include <memory>
#include <string>
#include <vector>

#include "kivel/daw_shell_state/live_tap.hpp"
#include "kivel/frontier_builder/tool.hpp"

namespace kivel::daw_shell {

class ShellLiveTap final : public frontier_builder::LiveTap {
public:
    explicit ShellLiveTap(std::shared_ptr<daw_shell_state::LiveTapState> state) : state_(std::move(state)) {}

    [[nodiscard]] std::vector<float> latest_samples(std::size_t max_samples) const override;
    [[nodiscard]] float sample_rate() const override;
    [[nodiscard]] std::string label() const override;
    [[nodiscard]] bool active() const override { return !state_ || state_->active(); }

private:
    std::shared_ptr<daw_shell_state::LiveTapState> state_;
};

}  // namespace kivel::daw_shell
