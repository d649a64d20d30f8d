#include "kivel/daw_shell_state/session.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

#include <fmt/format.h>

#include "kivel/spec/macro_binding.hpp"

namespace kivel::daw_shell_state {

namespace {

constexpr std::string_view kTarget = "kivel_daw_shell_state::session";

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}
SessionEventSink& sink() {
    static SessionEventSink s;
    return s;
}

void log(observability::Level level, const std::string& message) {
    observability::log_event(level, kTarget, message, {{"message", message}});
    std::lock_guard lock(sink_mutex());
    if (sink()) sink()(level, message);
}

json::Value number_or_null(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }

// The persisted document's bridge id: the one the holder says it wrote, else read from the
// bytes (empty when there are none or they do not read).
std::string persisted_instance_id(const SessionBlob& blob) {
    if (auto known = blob.known_instance_id()) return *known;
    const std::string bytes = blob.copy();
    if (bytes.empty()) return {};
    auto document = session_from_json(bytes);
    return document ? std::move(document->instance_id) : std::string();
}

// Writes the document only when its text reads back: a value the writer cannot keep (a NaN
// written as null) would otherwise lose the session at restore.
std::expected<void, std::string> store(SessionBlob& blob, const KivelSessionStateV1& document) {
    auto text = session_to_json(document);
    if (!text) return std::unexpected(text.error().message());
    if (auto back = session_from_json(*text); !back) return std::unexpected(back.error().message());
    blob.replace(std::move(*text), document.instance_id);
    return {};
}

}  // namespace

void set_session_event_sink(SessionEventSink s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

// ---- pending slot values ----

void PendingSlotValues::set_cell(const std::string& name, const json::Value& value) {
    if (auto entry = pending_slot_entry(name, value)) {
        params_->overrides().set(entry->first, entry->second);
    } else if (auto slot = HostSlot::from_name(name)) {
        params_->overrides().clear(*slot);
    }
}

void PendingSlotValues::insert(const std::vector<std::pair<std::string, json::Value>>& entries) {
    std::lock_guard lock(mutex_);
    for (const auto& [name, value] : entries) {
        map_.insert_or_assign(name, value);
        editor_only_.erase(name);
        set_cell(name, value);
    }
}

void PendingSlotValues::replace_for_editor(const std::vector<std::pair<std::string, json::Value>>& entries) {
    std::lock_guard lock(mutex_);
    map_.clear();
    editor_only_.clear();
    params_->overrides().clear_all();
    for (const auto& [name, value] : entries) {
        map_.insert_or_assign(name, value);
        editor_only_.insert(name);
    }
}

void PendingSlotValues::replace(std::map<std::string, json::Value> entries) {
    std::map<std::string, json::Value> old;
    {
        std::lock_guard lock(mutex_);
        old.swap(map_);
        map_ = std::move(entries);
        editor_only_.clear();
        params_->overrides().clear_all();
        for (const auto& [name, value] : map_) set_cell(name, value);
    }
}

std::map<std::string, json::Value> PendingSlotValues::copy() const {
    std::lock_guard lock(mutex_);
    return map_;
}

void PendingSlotValues::push_to_host(ParamGestures& gestures) {
    std::lock_guard lock(mutex_);
    if (map_.empty()) return;
    // The bank holds each value before its cell empties, as the audio thread's hand-over does,
    // so a persist in between never writes the old position.
    for (const auto& [name, value] : map_) {
        const auto entry = pending_slot_entry(name, value);
        if (entry && (editor_only_.contains(name) || params_->overrides().get(entry->first)))
            params_->slot_param(entry->first.index()).set_value(entry->second);
    }
    std::map<std::string, json::Value> celled;
    std::map<std::string, json::Value> editor;
    for (auto& [name, value] : map_) (editor_only_.contains(name) ? editor : celled).emplace(name, std::move(value));
    push_pending_slot_values(gestures, celled, &params_->overrides());
    push_pending_slot_values(gestures, editor, nullptr);
    map_.clear();
    editor_only_.clear();
    params_->overrides().clear_all();
}

void PendingSlotValues::clear() {
    std::lock_guard lock(mutex_);
    map_.clear();
    editor_only_.clear();
    params_->overrides().clear_all();
}

std::vector<std::pair<HostSlot, float>> PendingSlotValues::take() {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<HostSlot, float>> out;
    for (const auto& [name, value] : map_) {
        if (auto entry = pending_slot_entry(name, value)) out.push_back(*entry);
    }
    map_.clear();
    editor_only_.clear();
    params_->overrides().clear_all();
    return out;
}

// ---- history ----

SpecHistory SessionHistory::copy() const {
    std::lock_guard lock(mutex_);
    return stacks_;
}
std::size_t SessionHistory::undo_size() const {
    std::lock_guard lock(mutex_);
    return stacks_.undo.size();
}
std::size_t SessionHistory::redo_size() const {
    std::lock_guard lock(mutex_);
    return stacks_.redo.size();
}

// ---- session ----

std::expected<void, runtime::RuntimeCompileError> Session::apply_spec(LiveSessionHandles& handles, spec::KivelSpec spec,
                                                                     bool record) {
    std::lock_guard commit_lock(handles.history->commit_);
    return commit(handles, std::move(spec), record);
}

std::expected<void, runtime::RuntimeCompileError> Session::commit(LiveSessionHandles& handles, spec::KivelSpec spec,
                                                                 bool record, Queue queue, Bindings bindings) {
    spec::KivelSpec previous = snapshot_session(*handles.live);
    // What the step goes back to: the spec and its knobs as they stand before this commit.
    std::map<std::string, json::Value> previous_values = slot_values_of(*handles.params, previous);

    if (bindings == Bindings::automate) {
        const spec::AutomateReport report = spec::automate_all(spec);
        if (!report.left.empty())
            log(observability::Level::warn,
                fmt::format("automate-all: macro pool full — {} arg(s) left editable-only (bound {}, kept {})",
                            report.left.size(), report.bound, report.kept));
        if (const std::size_t parallel = spec::automate_mod_depths(spec); parallel > 0)
            log(observability::Level::warn,
                fmt::format("automate-all: {} parallel mod route(s) left without a depth knob — they play as "
                            "written, but one edge cannot hold their summed depth (a depth bound to a slot, or a "
                            "sum past -1..1)",
                            parallel));
    }

    auto built = handles.engine->build(spec);
    if (!built) return std::unexpected(std::move(built.error()));

    // A new patch moves every bound slot to its rest position, bound before or not.
    const auto positions =
        spec::slot_rest_positions(spec, queue == Queue::every_slot_for_editor ? spec::KivelSpec{} : previous);
    std::array<std::optional<float>, wire::kSlotCount> starts;
    std::vector<std::pair<std::string, json::Value>> entries;
    entries.reserve(positions.size());
    for (const auto& [name, position] : positions) {
        entries.emplace_back(name, number_or_null(position));
        const auto slot = HostSlot::from_name(name);
        if (slot && std::isfinite(position)) starts[slot->index()] = static_cast<float>(position);
    }
    if (queue == Queue::every_slot_for_editor) {
        handles.pending_slot_values->replace_for_editor(entries);
    } else if (!entries.empty()) {
        handles.pending_slot_values->insert(entries);
    }

    // The new bridge starts where the knobs are about to be (this commit's positions, then values
    // queued before), else where they are now, so that a moved knob does not glide from the
    // spec's baked value after every commit.
    auto routing = routing_snapshot_of(spec, built->bridge);
    if (routing->bridge) {
        SynthParams& params = *handles.params;
        for (const SlotRoute& route : routing->routes) {
            const auto queued = params.overrides().get(route.slot);
            const auto start = starts[route.slot.index()];
            const double v = start ? *start : queued ? *queued : params.slot_value(route.slot.index());
            routing->bridge->set_target(route.arg_index, static_cast<float>(route.target.value_at(v)));
        }
        routing->bridge->settle();
    }
    handles.engine->install(std::move(*built));

    if (record && !(spec == previous)) push_undo(handles, SpecStep{std::move(previous), std::move(previous_values)});

    handles.params->publish_host_value_display(spec);
    handles.live->publish(std::move(spec), std::move(routing));
    handles.live->with_spec([&](const spec::KivelSpec& live) { persist(*handles.params, live); });
    return {};
}

void Session::push_undo(LiveSessionHandles& handles, HistoryStep step) {
    std::lock_guard lock(handles.history->mutex_);
    SpecHistory& h = handles.history->stacks_;
    h.undo.push_back(std::move(step));
    while (h.undo.size() > kHistoryDepth) h.undo.pop_front();
    h.redo.clear();
}

std::expected<void, runtime::RuntimeCompileError> Session::start_new(LiveSessionHandles& handles, spec::KivelSpec spec) {
    std::lock_guard commit_lock(handles.history->commit_);
    return commit(handles, std::move(spec), true, Queue::every_slot_for_editor);
}

void Session::record_slot_value(LiveSessionHandles& handles, HostSlot slot, float before, float after) {
    if (!std::isfinite(before) || !std::isfinite(after) || before == after) return;
    std::lock_guard commit_lock(handles.history->commit_);
    push_undo(handles, SlotValueStep{slot, before});
    // The host parameter holds it already; the bank takes it now so the document says so.
    handles.params->slot_param(slot.index()).set_value(after);
    handles.live->with_spec([&](const spec::KivelSpec& live) { persist(*handles.params, live); });
}

bool Session::step(LiveSessionHandles& handles, bool forward) {
    std::lock_guard commit_lock(handles.history->commit_);
    HistoryStep popped;
    {
        std::lock_guard lock(handles.history->mutex_);
        auto& source = forward ? handles.history->stacks_.redo : handles.history->stacks_.undo;
        if (source.empty()) return false;
        popped = std::move(source.back());
        source.pop_back();
    }
    HistoryStep current;
    if (auto* slot_step = std::get_if<SlotValueStep>(&popped)) {
        // A knob's value goes back as a queued slot value, which reaches the host as a gesture.
        const auto queued = handles.params->overrides().get(slot_step->slot);
        current = SlotValueStep{slot_step->slot,
                                queued ? *queued : static_cast<float>(handles.params->slot_value(slot_step->slot.index()))};
        handles.pending_slot_values->insert({{std::string(slot_step->slot.name()), json::Value(slot_step->value)}});
        handles.live->with_spec([&](const spec::KivelSpec& live) { persist(*handles.params, live); });
    } else {
        spec::KivelSpec live = snapshot_session(*handles.live);
        std::map<std::string, json::Value> values = slot_values_of(*handles.params, live);
        current = SpecStep{std::move(live), std::move(values)};
        SpecStep& back = std::get<SpecStep>(popped);
        auto done = commit(handles, std::move(back.spec), false);
        if (!done) {
            log(observability::Level::error,
                fmt::format("history step failed to re-apply a previously-compiled spec: {}", done.error().message()));
            return false;
        }
        // The knobs go back with the spec, over the rest positions the commit queued, and reach
        // the host as gestures.
        std::vector<std::pair<std::string, json::Value>> knobs(std::make_move_iterator(back.slot_values.begin()),
                                                               std::make_move_iterator(back.slot_values.end()));
        handles.pending_slot_values->insert(knobs);
        handles.live->with_spec([&](const spec::KivelSpec& now) { persist(*handles.params, now); });
    }
    std::lock_guard lock(handles.history->mutex_);
    auto& target = forward ? handles.history->stacks_.undo : handles.history->stacks_.redo;
    target.push_back(std::move(current));
    return true;
}

std::expected<void, runtime::RuntimeCompileError> Session::rebuild(LiveSessionHandles& handles) {
    std::lock_guard commit_lock(handles.history->commit_);
    spec::KivelSpec spec = snapshot_session(*handles.live);
    auto built = handles.engine->build(spec);
    if (built) handles.engine->install(std::move(*built));
    publish_live_spec(*handles.live, std::move(spec), handles.engine->control_bridge());
    if (!built) return std::unexpected(std::move(built.error()));
    return {};
}

bool Session::undo(LiveSessionHandles& handles) { return step(handles, false); }
bool Session::redo(LiveSessionHandles& handles) { return step(handles, true); }

std::expected<void, runtime::RuntimeCompileError> Session::load_state(LiveSessionHandles& handles,
                                                                     KivelSessionStateV1 document) {
    std::lock_guard commit_lock(handles.history->commit_);
    auto done = commit(handles, std::move(document.kivel), true);
    if (!done) return done;
    // The saved knob positions, over the rest positions the commit queued for slots it bound anew
    // (a slot the document does not name keeps its rest position, so the spec sounds as saved).
    std::vector<std::pair<std::string, json::Value>> saved(std::make_move_iterator(document.slot_values.begin()),
                                                           std::make_move_iterator(document.slot_values.end()));
    handles.pending_slot_values->insert(saved);
    handles.live->with_spec([&](const spec::KivelSpec& live) { persist(*handles.params, live); });
    return {};
}

std::expected<std::vector<std::pair<HostSlot, float>>, runtime::RuntimeCompileError> Session::restore_state(
    LiveSessionHandles& handles, KivelSessionStateV1 document, const std::vector<std::pair<HostSlot, float>>& host_values) {
    std::lock_guard commit_lock(handles.history->commit_);
    // The saved spec as it was saved: a slot bound now would take the parameter list's value of a
    // slot the saved sound never read (an unbound starter's macros at 0.5 would move its envelope).
    auto done = commit(handles, std::move(document.kivel), true, Queue::changed_slots, Bindings::as_saved);
    if (!done) return std::unexpected(std::move(done.error()));
    std::vector<std::pair<std::string, json::Value>> saved(std::make_move_iterator(document.slot_values.begin()),
                                                           std::make_move_iterator(document.slot_values.end()));
    handles.pending_slot_values->insert(saved);
    // Nothing of it goes to the host as an edit: the values are the load's own, and where the
    // host's parameter list and the document disagree, the list (what the host last set) wins.
    std::vector<std::pair<HostSlot, float>> values = handles.pending_slot_values->take();
    for (auto& [slot, value] : values) {
        const auto listed = std::find_if(host_values.begin(), host_values.end(),
                                         [&](const auto& entry) { return entry.first == slot; });
        if (listed != host_values.end() && std::isfinite(listed->second)) value = std::clamp(listed->second, 0.0f, 1.0f);
        handles.params->slot_param(slot.index()).set_value(value);
    }
    handles.live->with_spec([&](const spec::KivelSpec& live) { persist(*handles.params, live); });
    return values;
}

void Session::record_host_values(LiveSessionHandles& handles, const std::vector<std::pair<HostSlot, float>>& values) {
    std::lock_guard commit_lock(handles.history->commit_);
    // A slot with a value queued keeps it: the host has not seen it yet, and it is where the knob
    // is about to be.
    for (const auto& [slot, value] : values) {
        if (!handles.params->overrides().get(slot)) handles.params->slot_param(slot.index()).set_value(value);
    }
    handles.live->with_spec([&](const spec::KivelSpec& live) { persist(*handles.params, live); });
}

KivelSessionStateV1 Session::snapshot_state(const SynthParams& params, const spec::KivelSpec& spec) {
    KivelSessionStateV1 document;
    document.schema_version = spec.schema_version;
    document.kivel = spec;
    document.instance_id = persisted_instance_id(*params.session_blob());
    document.slot_values = slot_values_of(params, spec);
    return document;
}

std::map<std::string, json::Value> Session::slot_values_of(const SynthParams& params, const spec::KivelSpec& spec) {
    std::map<std::string, json::Value> values;
    for (const spec::ControlBinding& binding : spec.controls.bindings) {
        if (binding.targets.empty()) continue;
        // A value a commit queued is where the knob is about to be: the host has not seen it yet.
        const auto queued = params.overrides().get(binding.slot);
        const float v = queued ? *queued : params.slot_param(binding.slot.index()).value();
        values.insert_or_assign(std::string(binding.slot.name()), number_or_null(static_cast<double>(v)));
    }
    return values;
}

void Session::persist(const SynthParams& params, const spec::KivelSpec& spec) {
    const KivelSessionStateV1 document = snapshot_state(params, spec);
    if (auto stored = store(*params.session_blob(), document); !stored)
        log(observability::Level::error, fmt::format("failed to serialise session for persist: {}", stored.error()));
}

void Session::persist_instance_id(LiveSessionHandles& handles, const std::string& instance_id) {
    // Under the commit lock: an edit arriving meanwhile is in the document either way, never
    // overwritten by an older copy of it.
    std::lock_guard commit_lock(handles.history->commit_);
    const SynthParams& params = *handles.params;
    const std::string bytes = params.session_blob()->copy();
    std::optional<KivelSessionStateV1> document;
    if (!bytes.empty())
        if (auto read = session_from_json(bytes)) document = std::move(*read);
    if (!document) document = snapshot_state(params, snapshot_session(*handles.live));
    document->instance_id = instance_id;
    if (auto stored = store(*params.session_blob(), *document); !stored)
        log(observability::Level::error, fmt::format("failed to persist instance id: {}", stored.error()));
}

std::expected<void, runtime::RuntimeCompileError> apply_spec_thunk(spec::KivelSpec spec, LiveSessionHandles& handles) {
    return Session::apply_spec(handles, std::move(spec), true);
}

}  // namespace kivel::daw_shell_state
