#pragma once
// The live spec of an instance behind a short lock, and the routing snapshot the audio thread
// reads once per block without one: the routes from host slots into the control bridge they
// were built for (the snapshot holds that bridge, so a tick never writes old routes into a new
// bridge), whether the spec binds `mix` itself, and whether it is an instrument.
//
// Threads: the spec lock is taken by the applying, editor and bridge threads, never by the
// audio thread; snapshots are published by the applying thread and freed by it (Published).

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "kivel/daw_shell_state/params.hpp"
#include "kivel/daw_shell_state/published.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::daw_shell_state {

struct RoutingSnapshot {
    SlotRoutes routes;
    bool wet_only = false;
    bool is_synth = false;
    std::shared_ptr<runtime::ControlBridge> bridge;
    // Unique per snapshot (never 0): the tick knows when it meets a new one.
    std::uint64_t generation = 0;
};

// The snapshot of a spec against a bridge (dead-knob lines for targets it does not know).
std::unique_ptr<RoutingSnapshot> routing_snapshot_of(const spec::KivelSpec& spec,
                                                     std::shared_ptr<runtime::ControlBridge> bridge);

class LiveState {
public:
    LiveState(spec::KivelSpec spec, std::unique_ptr<RoutingSnapshot> routing);

    [[nodiscard]] spec::KivelSpec snapshot() const;
    // Stores the snapshot, then replaces the spec under the lock.
    void publish(spec::KivelSpec spec, std::unique_ptr<RoutingSnapshot> routing);
    [[nodiscard]] Published<RoutingSnapshot>::Guard routing() const { return routing_.read(); }
    // Runs `fn` on the live spec under the lock.
    void with_spec(const std::function<void(const spec::KivelSpec&)>& fn) const;
    // The same with the spec's revision, which every publish advances: what a reader derived
    // from one revision holds until the next.
    void with_spec_revision(const std::function<void(const spec::KivelSpec&, std::uint64_t revision)>& fn) const;
    [[nodiscard]] std::size_t retired_snapshots() const { return routing_.retired(); }
    // Called after every publish, on the publishing thread, outside the spec lock (the plug-in's
    // host parameter names follow the spec from there). None by default.
    void set_publish_listener(std::function<void()> listener);

private:
    mutable std::mutex mutex_;
    spec::KivelSpec spec_;
    std::uint64_t revision_ = 1;
    std::mutex listener_mutex_;
    std::function<void()> listener_;
    Published<RoutingSnapshot> routing_;
};

std::shared_ptr<LiveState> new_live_state(spec::KivelSpec spec, std::shared_ptr<runtime::ControlBridge> bridge);
void publish_live_spec(LiveState& live, spec::KivelSpec spec, std::shared_ptr<runtime::ControlBridge> bridge);
// Lock-free; the snapshot stays valid while the guard lives.
[[nodiscard]] inline Published<RoutingSnapshot>::Guard load_routing_snapshot(const LiveState& live) { return live.routing(); }
[[nodiscard]] inline spec::KivelSpec snapshot_session(const LiveState& live) { return live.snapshot(); }
// A source of clones of the live spec, holding the state alive.
std::function<spec::KivelSpec()> session_spec_source(std::shared_ptr<LiveState> live);

// One control tick over the current snapshot (audio thread): its routes into its own bridge.
// The routes run at control points only, kControlInterval ticks apart, and only while a ramp
// moves or after a slot value, queued value or snapshot changed; between them, and while
// nothing moves, only the bridge ticks (gliding, or holding its targets).
void run_control_tick(SynthParams& params, const RoutingSnapshot& snapshot);
// `ticks` of them in a row, as one call (a block that no engine renders still ticks each frame).
void run_control_ticks(SynthParams& params, const RoutingSnapshot& snapshot, std::size_t ticks);

}  // namespace kivel::daw_shell_state
