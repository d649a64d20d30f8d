#pragma once
// The instance session: the one way an instance changes the spec it runs. A commit completes
// the spec with automatic slot bindings, builds its engine on the calling thread, queues the
// slot positions that reproduce the spec's values, installs the engine, records the previous
// spec for undo, republishes the live spec with its routing and writes the session document
// into the persisted field. Undo and redo step through a 64-step history of whole session steps
// (a spec with its slot values, which go back to the host as gestures) and of slot values that
// completed knob gestures set; a whole session document loads through the same commit.
//
// Threads: every operation runs on its calling thread (editor, bridge, host initialize).
// Commits, undo, redo and load_state of one instance are serialised by the history's commit
// lock, which the audio thread never takes; the audio thread only copies what it needs from
// the override cells and the routing snapshot.

#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/params.hpp"
#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/json/value.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime/engine_swap.hpp"
#include "kivel/runtime/error.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::daw_shell_state {

// A compiled engine and the bridge that feeds it, not yet playing.
using BuiltEngine = runtime::EngineBuild;

// The instance's engine as the session drives it: a build on the calling thread that changes
// nothing, then an install that swaps it in (the audio thread crossfades). SwapEngine
// (swap_engine.hpp) is the instance engine's; tests put their own behind it.
class InstanceEngine {
public:
    virtual ~InstanceEngine() = default;
    virtual runtime::RuntimeCompiled<BuiltEngine> build(const spec::KivelSpec& spec) = 0;
    virtual void install(BuiltEngine built) = 0;
    // The instance is going away: a build still running (a bridge apply's) ends early and fails,
    // and so does any later one. Any thread.
    virtual void stop_builds() {}
    [[nodiscard]] virtual std::shared_ptr<runtime::ControlBridge> control_bridge() const = 0;
};

// Host-slot values waiting to reach the host parameters: the ordered map behind its lock and,
// beside it, the bank's override cells that the audio thread reads.
class PendingSlotValues {
public:
    explicit PendingSlotValues(std::shared_ptr<SynthParams> params) : params_(std::move(params)) {}

    // Adds or replaces entries (a later one of a name wins).
    void insert(const std::vector<std::pair<std::string, json::Value>>& entries);
    // Replaces every entry with these, kept from the override cells: only the editor's sync
    // sends them, after its frame on the main thread, never the audio thread.
    void replace_for_editor(const std::vector<std::pair<std::string, json::Value>>& entries);
    void replace(std::map<std::string, json::Value> entries);
    [[nodiscard]] std::map<std::string, json::Value> copy() const;
    // The editor's sync: every entry the audio thread has not sent yet to the host as gestures,
    // then the map emptied. An empty map is left alone.
    void push_to_host(ParamGestures& gestures);
    // Drops every entry unsent.
    void clear();
    // Every entry that names a slot and a number, the map emptied: a load applies them itself.
    [[nodiscard]] std::vector<std::pair<HostSlot, float>> take();

private:
    void set_cell(const std::string& name, const json::Value& value);
    mutable std::mutex mutex_;
    std::map<std::string, json::Value> map_;
    std::set<std::string> editor_only_;  // names of map_ entries without an override cell
    std::shared_ptr<SynthParams> params_;
};

inline constexpr std::size_t kHistoryDepth = 64;

// A host slot's value before a completed knob gesture on it.
struct SlotValueStep {
    HostSlot slot;
    float value = 0.0f;
    bool operator==(const SlotValueStep&) const = default;
};
// A whole session step: a spec and the values of the slots it binds, as the session held them.
struct SpecStep {
    spec::KivelSpec spec;
    std::map<std::string, json::Value> slot_values;
    bool operator==(const SpecStep&) const = default;
};
// One undo step: the session before an edit (spec and slot values), or a slot's value before a
// gesture. The history lives in memory only; the session document has none.
using HistoryStep = std::variant<SpecStep, SlotValueStep>;

struct SpecHistory {
    std::deque<HistoryStep> undo;
    std::deque<HistoryStep> redo;
};

class SessionHistory {
public:
    [[nodiscard]] SpecHistory copy() const;
    [[nodiscard]] std::size_t undo_size() const;
    [[nodiscard]] std::size_t redo_size() const;

private:
    friend class Session;
    mutable std::mutex mutex_;
    SpecHistory stacks_;
    // Held for a whole commit or history step.
    std::mutex commit_;
};

struct LiveSessionHandles {
    std::shared_ptr<InstanceEngine> engine;
    std::shared_ptr<LiveState> live;
    std::shared_ptr<PendingSlotValues> pending_slot_values;
    std::shared_ptr<SynthParams> params;
    std::shared_ptr<SessionHistory> history;
};

class Session {
public:
    static std::expected<void, runtime::RuntimeCompileError> apply_spec(LiveSessionHandles& handles, spec::KivelSpec spec,
                                                                        bool record);
    // A recorded commit of a new patch: every bound slot of the new spec is queued at its rest
    // position for the editor's sync alone, so the host parameters take the new sound's values
    // as one gesture each after the frame, and the audio thread sends none of them.
    static std::expected<void, runtime::RuntimeCompileError> start_new(LiveSessionHandles& handles, spec::KivelSpec spec);
    // A completed gesture that moved `slot` from `before` to where the bank now holds it: one
    // undo step (the redo list is cleared), the session document persisted with the new value.
    static void record_slot_value(LiveSessionHandles& handles, HostSlot slot, float before, float after);
    // A preset the plug-in loads itself: a recorded commit, its saved slot values queued for the
    // host over the rest positions the commit queued, the document persisted.
    static std::expected<void, runtime::RuntimeCompileError> load_state(LiveSessionHandles& handles,
                                                                        KivelSessionStateV1 document);
    // A host's restore of its saved state: the same commit without automatic bindings (a load
    // binds nothing the saved session did not bind), then every queued value taken at once (rest
    // positions, the document's slot values, and over both the host's own value of each slot in
    // `host_values`) into the bank, the document persisted; the values for the host parameters,
    // set there as no edit. A spec that does not build changes nothing.
    static std::expected<std::vector<std::pair<HostSlot, float>>, runtime::RuntimeCompileError> restore_state(
        LiveSessionHandles& handles, KivelSessionStateV1 document, const std::vector<std::pair<HostSlot, float>>& host_values);
    // The host's values of the slots into the bank (a slot with a value queued keeps it) and the
    // session document, as a save needs them: no undo step.
    static void record_host_values(LiveSessionHandles& handles, const std::vector<std::pair<HostSlot, float>>& values);
    // The live spec built again for the engine's present configuration (a host's initialize),
    // installed, and republished with the routing of the bridge that then plays; a failed build
    // leaves the playing engine and republishes the spec against its bridge. No automation,
    // history or persist step: the spec does not change.
    static std::expected<void, runtime::RuntimeCompileError> rebuild(LiveSessionHandles& handles);
    static bool undo(LiveSessionHandles& handles);
    static bool redo(LiveSessionHandles& handles);

    static KivelSessionStateV1 snapshot_state(const SynthParams& params, const spec::KivelSpec& spec);
    // The values of the slots `spec` binds: a queued value where there is one, else the bank's.
    static std::map<std::string, json::Value> slot_values_of(const SynthParams& params, const spec::KivelSpec& spec);
    static void persist(const SynthParams& params, const spec::KivelSpec& spec);
    // The bridge id into the persisted document (the stored one, else a snapshot of the live
    // session), under the commit lock.
    static void persist_instance_id(LiveSessionHandles& handles, const std::string& instance_id);

private:
    enum class Queue : std::uint8_t { changed_slots, every_slot_for_editor };
    // An edit's spec is completed with automatic slot bindings; a saved one commits as saved.
    enum class Bindings : std::uint8_t { automate, as_saved };
    static std::expected<void, runtime::RuntimeCompileError> commit(LiveSessionHandles& handles, spec::KivelSpec spec,
                                                                    bool record, Queue queue = Queue::changed_slots,
                                                                    Bindings bindings = Bindings::automate);
    static void push_undo(LiveSessionHandles& handles, HistoryStep step);
    static bool step(LiveSessionHandles& handles, bool forward);
};

// The plug-in's apply entry for the editor and the bridge: a recorded commit.
std::expected<void, runtime::RuntimeCompileError> apply_spec_thunk(spec::KivelSpec spec, LiveSessionHandles& handles);

// Session events (target "kivel_daw_shell_state::session", one `message` field) also go here
// when a sink is set; tests watch them.
using SessionEventSink = std::function<void(observability::Level, const std::string&)>;
void set_session_event_sink(SessionEventSink sink);

}  // namespace kivel::daw_shell_state
