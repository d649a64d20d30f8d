/*
 * Pairs the live spec, kept under a lock, with an immutable routing snapshot derived from it, and
 * drives the control ticks from that snapshot. A publish builds the snapshot from the new spec and
 * its bridge, then swaps in the routing first and the spec second. The tick functions take no lock
 * here: they see only the snapshot they are given and the shared parameter bank.
 */
#include "kivel/daw_shell_state/live_state.hpp"

#include <algorithm>
#include <atomic>

namespace kivel::daw_shell_state {

std::unique_ptr<RoutingSnapshot> routing_snapshot_of(const spec::KivelSpec& spec,
                                                     std::shared_ptr<runtime::ControlBridge> bridge) {
    auto snapshot = std::make_unique<RoutingSnapshot>();
    if (bridge) build_slot_routes(snapshot->routes, spec, *bridge);
    snapshot->wet_only = std::any_of(spec.controls.bindings.begin(), spec.controls.bindings.end(),
                                     [](const spec::ControlBinding& b) { return b.slot.name() == "mix" && !b.targets.empty(); });
    snapshot->is_synth = spec.synth.has_value();
    // Moved last, since the routes above are built through the bridge.
    snapshot->bridge = std::move(bridge);
    static std::atomic<std::uint64_t> generations{0};
    // Numbers start at 1 and rise across all instances in the process, so two snapshots never
    // share one, even when their specs are equal.
    snapshot->generation = generations.fetch_add(1, std::memory_order_relaxed) + 1;
    return snapshot;
}

LiveState::LiveState(spec::KivelSpec spec, std::unique_ptr<RoutingSnapshot> routing)
    : spec_(std::move(spec)), routing_(std::move(routing)) {}

spec::KivelSpec LiveState::snapshot() const {
    std::lock_guard lock(mutex_);
    return spec_;
}

void LiveState::publish(spec::KivelSpec spec, std::unique_ptr<RoutingSnapshot> routing) {
    // Done before the spec lock is taken, so a wait for routing readers to drain does not hold up
    // snapshot(). For a moment the new routing stands beside the old spec.
    routing_.publish(std::move(routing));
    spec::KivelSpec old;
    {
        std::lock_guard lock(mutex_);
        // The replaced spec ends up in `old`, which outlives this scope, so it is destroyed after
        // the lock is released.
        std::swap(old, spec_);
        spec_ = std::move(spec);
        ++revision_;
    }
    std::function<void()> listener;
    {
        std::lock_guard lock(listener_mutex_);
        // Copied so that the call below runs with neither lock held; a listener may therefore read
        // the spec or replace itself.
        listener = listener_;
    }
    if (listener) listener();
}

void LiveState::set_publish_listener(std::function<void()> listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

// Spares the copy that snapshot() makes, but publishers wait until `fn` returns, and the reference
// is good only during the call.
void LiveState::with_spec(const std::function<void(const spec::KivelSpec&)>& fn) const {
    std::lock_guard lock(mutex_);
    fn(spec_);
}

void LiveState::with_spec_revision(const std::function<void(const spec::KivelSpec&, std::uint64_t)>& fn) const {
    std::lock_guard lock(mutex_);
    fn(spec_, revision_);
}

std::shared_ptr<LiveState> new_live_state(spec::KivelSpec spec, std::shared_ptr<runtime::ControlBridge> bridge) {
    // The routing must be built before the spec is moved from.
    auto routing = routing_snapshot_of(spec, std::move(bridge));
    return std::make_shared<LiveState>(std::move(spec), std::move(routing));
}

void publish_live_spec(LiveState& live, spec::KivelSpec spec, std::shared_ptr<runtime::ControlBridge> bridge) {
    auto routing = routing_snapshot_of(spec, std::move(bridge));
    live.publish(std::move(spec), std::move(routing));
}

std::function<spec::KivelSpec()> session_spec_source(std::shared_ptr<LiveState> live) {
    return [live = std::move(live)] { return live->snapshot(); };
}

void run_control_tick(SynthParams& params, const RoutingSnapshot& snapshot) {
    if (!snapshot.bridge) {
        params.advance_clock();
        return;
    }
    runtime::ControlBridge& bridge = *snapshot.bridge;
    // Control points only: between them the bridge glides, and a value that comes meanwhile
    // is taken at the next one.
    if (bridge.glide_left() > 0 || (params.passed_for(snapshot.generation) && !params.following())) {
        params.advance_clock();
        bridge.tick();
        return;
    }
    params.begin_pass();
    const bool moving = run_control_tick(params, snapshot.routes, bridge);
    params.end_pass(snapshot.generation, moving);
}

void run_control_ticks(SynthParams& params, const RoutingSnapshot& snapshot, std::size_t ticks) {
    if (!snapshot.bridge) {
        params.advance_clock(ticks);
        return;
    }
    // Once no glide runs, no pass is due and the bridge is at rest, a tick only moves the clock
    // and leaves that so: the rest of the ticks are one clock step (a value another thread sets
    // meanwhile is taken at the next block's first tick).
    const runtime::ControlBridge& bridge = *snapshot.bridge;
    std::size_t i = 0;
    for (; i < ticks; ++i) {
        // With 8 ticks and rest reached after 3, the loop stops at i = 3 and the clock below moves
        // by the other 5.
        if (bridge.glide_left() == 0 && params.passed_for(snapshot.generation) && !params.following() && bridge.at_rest()) break;
        run_control_tick(params, snapshot);
    }
    params.advance_clock(ticks - i);
}

}  // namespace kivel::daw_shell_state
