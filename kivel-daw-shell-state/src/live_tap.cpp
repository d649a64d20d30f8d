#include "kivel/daw_shell_state/live_tap.hpp"

#include <fmt/format.h>

namespace kivel::daw_shell_state {

std::vector<float> LiveTapState::read_scope(std::uint64_t frames) const {
    return ring_.read_last(static_cast<std::size_t>(std::min<std::uint64_t>(frames, ScopeRing::kSize)));
}

std::string LiveTapState::tap_label() const {
    std::lock_guard lock(label_mutex_);
    return label_;
}

void LiveTapState::set_label(std::string label) {
    std::lock_guard lock(label_mutex_);
    label_ = std::move(label);
}

std::string live_tap_label(std::string_view instance_id) { return fmt::format("kivel-shell:{}", instance_id); }

std::unique_ptr<LiveTapState> build_scope_analyzer() { return std::make_unique<LiveTapState>(); }

std::shared_ptr<LiveTapState> new_live_tap() { return build_scope_analyzer(); }

}  // namespace kivel::daw_shell_state
