// The session: commits with automate-all, history, load, snapshot and persist, and a tick on
// another thread while specs are committed.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cmath>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kivel/daw_shell_state/session.hpp"
#include "kivel/spec/macro_binding.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell_state {
namespace {

using testing::effect_spec;
using testing::fake;
using testing::make_handles;

spec::KivelSpec numbered(int n) {
    spec::KivelSpec s = effect_spec();
    s.identity.description = std::to_string(n);
    return s;
}

std::string stored(const LiveSessionHandles& h) { return h.params->session_blob()->copy(); }

void set_bank(LiveSessionHandles& h, HostSlot slot, float v) { h.params->slot_param(slot.index()).set_value(v); }

// A spec as a session saves it after a commit: its arguments bound to slots.
spec::KivelSpec saved_spec(std::string_view name) {
    spec::KivelSpec s = effect_spec(name);
    spec::automate_all(s);
    spec::automate_mod_depths(s);
    return s;
}

TEST(Session, CommitCompletesInstallsQueuesAndPersists) {
    auto h = make_handles(effect_spec());
    ASSERT_TRUE(apply_spec_thunk(effect_spec("Next"), h));
    const spec::KivelSpec live = snapshot_session(*h.live);
    // automate-all bound both lowpass arguments; their knobs rest where the spec's values are.
    ASSERT_EQ(live.controls.bindings.size(), 2u);
    const auto pending = h.pending_slot_values->copy();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_DOUBLE_EQ(pending.at("macro_01").as_f64(), live.controls.bindings[0].targets[0].position_of(500));
    EXPECT_EQ(testing::fake(h).builds, 1);
    auto doc = session_from_json(stored(h));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->kivel, live);
    // The queued positions are what the document stores, not the host's old values.
    EXPECT_EQ(doc->slot_values.at("macro_01").as_f64(),
              static_cast<double>(static_cast<float>(pending.at("macro_01").as_f64())));
    EXPECT_EQ(h.history->undo_size(), 1u);
    // The routing snapshot drives the installed bridge.
    EXPECT_EQ(load_routing_snapshot(*h.live)->bridge, h.engine->control_bridge());
    EXPECT_EQ(load_routing_snapshot(*h.live)->routes.size(), 2u);
}

TEST(Session, HistoryKeepsSixtyFourSpecs) {
    auto h = make_handles(numbered(0));
    spec::KivelSpec before_last;
    for (int i = 1; i <= 70; ++i) {
        if (i == 70) before_last = snapshot_session(*h.live);
        ASSERT_TRUE(Session::apply_spec(h, numbered(i), true));
    }
    const SpecHistory stacks = h.history->copy();
    ASSERT_EQ(stacks.undo.size(), 64u);
    EXPECT_EQ(std::get<SpecStep>(stacks.undo.back()).spec, before_last);
    EXPECT_EQ(std::get<SpecStep>(stacks.undo.front()).spec.identity.description, "6");

    // Undo then redo returns to the same live spec; a new commit empties redo, an equal one not.
    const spec::KivelSpec last = snapshot_session(*h.live);
    EXPECT_TRUE(Session::undo(h));
    EXPECT_EQ(snapshot_session(*h.live), before_last);
    EXPECT_TRUE(Session::redo(h));
    EXPECT_EQ(snapshot_session(*h.live), last);
    EXPECT_TRUE(Session::undo(h));
    EXPECT_EQ(h.history->redo_size(), 1u);
    ASSERT_TRUE(Session::apply_spec(h, snapshot_session(*h.live), true));
    EXPECT_EQ(h.history->redo_size(), 1u);
    EXPECT_EQ(h.history->undo_size(), 63u);
    ASSERT_TRUE(Session::apply_spec(h, numbered(99), true));
    EXPECT_EQ(h.history->redo_size(), 0u);

    auto empty = make_handles(numbered(0));
    EXPECT_FALSE(Session::undo(empty));
    EXPECT_FALSE(Session::redo(empty));
}

// A completed knob gesture is one step beside the spec edits: undo puts the slot's value back
// as a queued value, redo restores the gesture's; neither touches the spec.
TEST(Session, SlotValueStepsUndoAndRedoBesideSpecEdits) {
    auto h = make_handles(numbered(0));
    const spec::KivelSpec first = snapshot_session(*h.live);
    ASSERT_TRUE(Session::apply_spec(h, numbered(1), true));
    const spec::KivelSpec live = snapshot_session(*h.live);
    ASSERT_FALSE(live.controls.bindings.empty());
    const HostSlot slot = live.controls.bindings[0].slot;
    const std::string name(slot.name());
    (void)h.pending_slot_values->take();
    h.params->slot_param(slot.index()).set_value(0.25f);
    Session::record_slot_value(h, slot, 0.25f, 0.25f);  // no move, no step
    EXPECT_EQ(h.history->undo_size(), 1u);
    Session::record_slot_value(h, slot, 0.25f, 0.75f);
    EXPECT_EQ(h.history->undo_size(), 2u);
    EXPECT_EQ(session_from_json(stored(h))->slot_values.at(name).as_f64(), 0.75);

    ASSERT_TRUE(Session::undo(h));
    EXPECT_EQ(snapshot_session(*h.live), live);
    EXPECT_EQ(h.pending_slot_values->copy().at(name).as_f64(), 0.75 - 0.5);
    EXPECT_EQ(h.params->overrides().get(slot), std::optional<float>(0.25f));
    EXPECT_EQ(session_from_json(stored(h))->slot_values.at(name).as_f64(), 0.25);
    (void)h.pending_slot_values->take();
    h.params->slot_param(slot.index()).set_value(0.25f);
    ASSERT_TRUE(Session::redo(h));
    EXPECT_EQ(h.pending_slot_values->copy().at(name).as_f64(), 0.75);
    // Back through the gesture to the spec before it.
    ASSERT_TRUE(Session::undo(h));
    ASSERT_TRUE(Session::undo(h));
    EXPECT_EQ(snapshot_session(*h.live).identity, first.identity);
    EXPECT_EQ(h.history->redo_size(), 2u);
}

// A new patch queues every bound slot's rest position for the editor alone: no override cell
// for the audio thread, and the editor's sync sends each once.
TEST(Session, NewPatchQueuesEverySlotForTheEditorOnly) {
    auto h = make_handles(numbered(0));
    ASSERT_TRUE(Session::apply_spec(h, numbered(1), true));
    const auto pending_before = h.pending_slot_values->copy();
    ASSERT_FALSE(pending_before.empty());
    h.pending_slot_values->clear();
    ASSERT_TRUE(Session::start_new(h, numbered(1)));  // the same bindings: a plain commit queues nothing
    const auto pending = h.pending_slot_values->copy();
    EXPECT_EQ(pending, pending_before);
    for (const auto& [name, value] : pending) EXPECT_FALSE(h.params->overrides().get(*HostSlot::from_name(name))) << name;
    struct Counting final : ParamGestures {
        std::size_t calls = 0;
        void begin_gesture(HostSlot) override { ++calls; }
        void set_normalized(HostSlot, float) override { ++calls; }
        void end_gesture(HostSlot) override { ++calls; }
    } gestures;
    h.pending_slot_values->push_to_host(gestures);
    EXPECT_EQ(gestures.calls, 3 * pending.size());
    EXPECT_TRUE(h.pending_slot_values->copy().empty());
}

TEST(Session, FailingHistoryStepIsLoggedAndDropped) {
    testing::EventLog log;
    auto h = make_handles(numbered(0));
    ASSERT_TRUE(Session::apply_spec(h, numbered(1), true));
    ASSERT_TRUE(Session::apply_spec(h, numbered(2), true));
    testing::fake(h).fail_all = true;
    EXPECT_FALSE(Session::undo(h));
    EXPECT_EQ(h.history->undo_size(), 1u);
    EXPECT_EQ(h.history->redo_size(), 0u);
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].first, observability::Level::error);
    EXPECT_EQ(log.events()[0].second, "history step failed to re-apply a previously-compiled spec: " +
                                          runtime::RuntimeCompileError::missing_io().message());
}

TEST(Session, FailedCompileChangesNothing) {
    auto h = make_handles(numbered(0));
    ASSERT_TRUE(Session::apply_spec(h, numbered(1), true));
    h.params->slot_param(5).set_value(0.9f);
    const auto pending = h.pending_slot_values->copy();
    const SpecHistory history = h.history->copy();
    const std::string bytes = stored(h);
    const spec::KivelSpec live = snapshot_session(*h.live);
    auto r = Session::apply_spec(h, effect_spec("broken"), true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), runtime::RuntimeCompileError::missing_io());
    EXPECT_EQ(h.pending_slot_values->copy(), pending);
    EXPECT_EQ(h.history->copy().undo, history.undo);
    EXPECT_EQ(stored(h), bytes);
    EXPECT_EQ(snapshot_session(*h.live), live);
    EXPECT_FALSE(Session::load_state(h, KivelSessionStateV1{1, effect_spec("broken"), {{"macro_01", json::Value(0.1)}}, ""}));
    EXPECT_EQ(h.pending_slot_values->copy(), pending);
}

TEST(Session, FullMacroPoolIsWarnedWithItsCounts) {
    std::vector<std::string> rows;
    for (int i = 1; i <= 127; ++i)
        rows.push_back(fmt::format(R"({{"slot":"macro_{:02}","label":"m","targets":[{{"node_id":"gone","param":"macro_{:02}__t0","min":0,"max":1}}]}})", i, i));
    const std::string dsp =
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},{"id":2,"op":"lfo","args":{"rate_hz":2}}],"edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1})";
    testing::EventLog log;
    auto h = make_handles(effect_spec());
    ::testing::internal::CaptureStderr();  // the dead-knob lines of the "gone" targets
    ASSERT_TRUE(Session::apply_spec(h, effect_spec("Full", fmt::format("[{}]", fmt::join(rows, ",")), dsp), true));
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(log.events().size(), 1u);
    EXPECT_EQ(log.events()[0].first, observability::Level::warn);
    EXPECT_EQ(log.events()[0].second, "automate-all: macro pool full — 2 arg(s) left editable-only (bound 1, kept 127)");

    testing::EventLog quiet;
    ASSERT_TRUE(Session::apply_spec(h, effect_spec("Fits"), true));
    EXPECT_TRUE(quiet.events().empty());
}

TEST(Session, LoadStateQueuesItsSlotValuesAndKeepsTheInstanceId) {
    auto h = make_handles(effect_spec());
    Session::persist_instance_id(h, "inst-1");
    ASSERT_TRUE(Session::load_state(h, KivelSessionStateV1{1, effect_spec("Loaded"), {{"macro_01", json::Value(0.25)}}, "abc"}));
    // The saved position wins; the slot the load's automation bound anew keeps its rest position,
    // so the knob sits where the spec's value is.
    const auto queued = h.pending_slot_values->copy();
    ASSERT_TRUE(queued.contains("macro_01"));
    EXPECT_EQ(queued.at("macro_01"), json::Value(0.25));
    EXPECT_TRUE(queued.contains("macro_02"));
    auto doc = session_from_json(stored(h));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->instance_id, "inst-1");
    EXPECT_EQ(doc->kivel.identity.name, "Loaded");
}

// A host's restore: every value at once into the bank, none left queued for the host, the host's
// own value of a slot over the document's, all of it in the persisted document; a document whose
// spec does not build changes nothing.
TEST(Session, RestoreStateTakesTheHostsValuesOverTheDocuments) {
    auto h = make_handles(effect_spec());
    const auto m1 = *HostSlot::from_name("macro_01");
    const auto m2 = *HostSlot::from_name("macro_02");
    auto values = Session::restore_state(h, KivelSessionStateV1{1, saved_spec("Loaded"), {{"macro_01", json::Value(0.25)}, {"macro_02", json::Value(0.75)}}, ""},
                                         {{m2, 0.4f}});
    ASSERT_TRUE(values);
    EXPECT_TRUE(h.pending_slot_values->copy().empty());
    EXPECT_FALSE(h.params->overrides().get(m1));
    const auto value_of = [&](HostSlot slot) {
        for (const auto& [s, v] : *values)
            if (s == slot) return v;
        return -1.0f;
    };
    EXPECT_FLOAT_EQ(value_of(m1), 0.25f);
    EXPECT_FLOAT_EQ(value_of(m2), 0.4f);
    EXPECT_FLOAT_EQ(h.params->slot_param(m2.index()).value(), 0.4f);
    auto doc = session_from_json(stored(h));
    ASSERT_TRUE(doc);
    EXPECT_FLOAT_EQ(static_cast<float>(doc->slot_values.at("macro_02").as_f64()), 0.4f);
    EXPECT_FLOAT_EQ(static_cast<float>(doc->slot_values.at("macro_01").as_f64()), 0.25f);

    const std::string bytes = stored(h);
    EXPECT_FALSE(Session::restore_state(h, KivelSessionStateV1{1, effect_spec("broken"), {}, ""}, {}));
    EXPECT_EQ(stored(h), bytes);
    EXPECT_EQ(snapshot_session(*h.live).identity.name, "Loaded");
}

// A restore binds nothing the saved session did not bind: a saved spec without bindings (the
// plug-in's starting sound) comes back without them, so the host's values of its slots move
// nothing; an edit's commit still binds.
TEST(Session, ARestoreBindsNothingTheSavedSessionDidNotBind) {
    auto h = make_handles(effect_spec());
    const auto m1 = *HostSlot::from_name("macro_01");
    ASSERT_TRUE(Session::restore_state(h, KivelSessionStateV1{1, effect_spec("Unbound"), {}, ""}, {{m1, 0.5f}}));
    EXPECT_TRUE(snapshot_session(*h.live).controls.bindings.empty());
    EXPECT_TRUE(session_from_json(stored(h))->kivel.controls.bindings.empty());
    ASSERT_TRUE(Session::load_state(h, KivelSessionStateV1{1, effect_spec("Preset"), {}, ""}));
    EXPECT_FALSE(snapshot_session(*h.live).controls.bindings.empty());
}

// A loaded document is what the session then saves, its slot values included (not the rest
// positions its commit queued, nor the values from before the load), and that save loaded into a
// new session saves the same again: an editor's load and a host's restore alike.
TEST(Session, ALoadSavesItsOwnValuesAndLoadedAgainSavesTheSame) {
    const auto m1 = *HostSlot::from_name("macro_01");
    for (const bool host_restore : {false, true}) {
        SCOPED_TRACE(host_restore ? "restore_state" : "load_state");
        const auto load = [&](LiveSessionHandles& h, KivelSessionStateV1 document) {
            if (host_restore) return Session::restore_state(h, std::move(document), {}).has_value();
            return Session::load_state(h, std::move(document)).has_value();
        };
        auto a = make_handles(effect_spec());
        set_bank(a, m1, 0.9f);
        // Near its rest position but not at it, as a knob the host set is.
        ASSERT_TRUE(load(a, KivelSessionStateV1{1, saved_spec("Loaded"), {{"macro_01", json::Value(0.454545)}}, ""}));
        auto first = session_from_json(stored(a));
        ASSERT_TRUE(first);
        ASSERT_TRUE(first->slot_values.contains("macro_01"));
        EXPECT_FLOAT_EQ(static_cast<float>(first->slot_values.at("macro_01").as_f64()), 0.454545f);

        auto b = make_handles(effect_spec());
        ASSERT_TRUE(load(b, *first));
        EXPECT_EQ(stored(b), stored(a));
        ASSERT_TRUE(load(b, *session_from_json(stored(b))));
        EXPECT_EQ(stored(b), stored(a));
    }
}

// The host's values go into the document as a save needs them, as no undo step; a slot with a
// value queued keeps it.
TEST(Session, RecordHostValuesPersistsWithoutAnUndoStep) {
    auto h = make_handles(effect_spec());
    ASSERT_TRUE(apply_spec_thunk(effect_spec("Next"), h));
    const auto m1 = *HostSlot::from_name("macro_01");
    const auto m2 = *HostSlot::from_name("macro_02");
    const std::size_t undo = h.history->undo_size();
    h.params->overrides().clear(m1);
    const float queued = *h.params->overrides().get(m2);
    Session::record_host_values(h, {{m1, 0.125f}, {m2, 0.875f}});
    auto doc = session_from_json(stored(h));
    ASSERT_TRUE(doc);
    EXPECT_FLOAT_EQ(static_cast<float>(doc->slot_values.at("macro_01").as_f64()), 0.125f);
    EXPECT_FLOAT_EQ(static_cast<float>(doc->slot_values.at("macro_02").as_f64()), queued);
    EXPECT_EQ(h.history->undo_size(), undo);
}

TEST(Session, SnapshotStateValuesAndInstanceId) {
    SynthParams params;
    const auto spec = effect_spec(
        "Fx",
        R"([{"slot":"macro_02","label":"a","targets":[{"node_id":"fx","param":"macro_02__t0","min":0,"max":1}]},)"
        R"({"slot":"macro_02","label":"b","targets":[{"node_id":"fx","param":"macro_02__t1","min":0,"max":1}]},)"
        R"({"slot":"macro_03","label":"none","targets":[]}])");
    params.slot_param(HostSlot::from_name("macro_02")->index()).set_value(0.3f);
    KivelSessionStateV1 doc = Session::snapshot_state(params, spec);
    EXPECT_EQ(doc.instance_id, "");
    EXPECT_EQ(doc.slot_values.size(), 1u);
    const std::string text = *session_to_json(doc);
    EXPECT_NE(text.find(R"("slot_values":{"macro_02":0.30000001192092896})"), std::string::npos) << text;

    doc.instance_id = "x1";
    params.session_blob()->replace(*session_to_json(doc));  // as a restore leaves it: id unknown
    EXPECT_EQ(Session::snapshot_state(params, spec).instance_id, "x1");
    params.session_blob()->replace("not a document");
    EXPECT_EQ(Session::snapshot_state(params, spec).instance_id, "");
}

TEST(Session, PersistKeepsOldBytesWhenTheTextWouldNotReadBack) {
    testing::EventLog log;
    auto h = make_handles(effect_spec());
    ASSERT_TRUE(Session::apply_spec(h, effect_spec("Good"), true));
    const std::string bytes = stored(h);
    spec::KivelSpec nan = effect_spec("Nan");
    nan.graph.nodes[1].dsp->set_arg(node_graph::NodeId{1}, "q", std::nan(""));
    ASSERT_TRUE(Session::apply_spec(h, nan, true));
    EXPECT_EQ(stored(h), bytes);
    ASSERT_FALSE(log.events().empty());
    EXPECT_EQ(log.events().back().second.rfind("failed to serialise session for persist: ", 0), 0u) << log.events().back().second;
}

TEST(Session, NewBridgeStartsAtTheLiveKnobPositions) {
    auto h = make_handles(effect_spec());
    ASSERT_TRUE(Session::apply_spec(h, effect_spec("A"), true));
    // The editor hands the queued positions to the host, then the user moves the cutoff knob.
    struct Host : ParamGestures {
        SynthParams* params;
        void begin_gesture(HostSlot) override {}
        void set_normalized(HostSlot s, float v) override { params->slot_param(s.index()).set_value(v); }
        void end_gesture(HostSlot) override {}
    } host;
    host.params = h.params.get();
    h.pending_slot_values->push_to_host(host);
    h.params->slot_param(HostSlot::from_name("macro_01")->index()).set_value(0.9f);
    // An edit of another argument: the cutoff keeps its knob, and the new bridge starts there.
    spec::KivelSpec edited = snapshot_session(*h.live);
    edited.graph.nodes[1].dsp->set_arg(node_graph::NodeId{1}, "q", 2.0);
    ASSERT_TRUE(Session::apply_spec(h, edited, true));
    const auto routing = load_routing_snapshot(*h.live);
    const SlotRoute& cutoff = routing->routes.at(0);
    ASSERT_EQ(cutoff.slot.name(), "macro_01");
    EXPECT_FLOAT_EQ(routing->bridge->value(cutoff.arg_index), static_cast<float>(cutoff.target.value_at(0.9f)));
    EXPECT_EQ(h.pending_slot_values->copy().count("macro_01"), 0u);
}

// A second thread ticks through the live routing while specs with different binding counts
// are committed: every route it runs fits the bridge it drives (ASan sees any stale one).
TEST(Session, TickingThreadNeverMeetsAForeignBridge) {
    auto h = make_handles(effect_spec());
    std::atomic<bool> stop{false};
    std::atomic<int> foreign{0};
    std::atomic<long> ticks{0};
    std::thread audio([&] {
        while (!stop.load()) {
            const auto routing = load_routing_snapshot(*h.live);
            for (const SlotRoute& r : routing->routes)
                if (!routing->bridge || r.arg_index >= routing->bridge->size()) foreign.fetch_add(1);
            for (int i = 0; i < 64; ++i) run_control_tick(*h.params, *routing);
            ticks.fetch_add(64);
            // Like a host's audio thread, it waits for the next buffer between blocks.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    // The commits begin once the ticker runs, so that a loaded machine cannot leave it unstarted.
    while (ticks.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
        std::string nodes;
        const int count = 1 + i % 4;
        for (int n = 0; n < count; ++n)
            nodes += fmt::format(R"({}{{"id":{},"op":"lowpass_hz","args":{{"cutoff_hz":{},"q":0.7}}}})", n ? "," : "", n + 1, 200 + i);
        const std::string dsp = fmt::format(R"({{"nodes":[{}],"edges":[],"output":1}})", nodes);
        ASSERT_TRUE(Session::apply_spec(h, effect_spec("T", "[]", dsp), true));
    }
    stop = true;
    audio.join();
    EXPECT_EQ(foreign.load(), 0);
    EXPECT_GT(ticks.load(), 0);
    // Replaced snapshots are freed by the committing thread once the ticker has let go.
    EXPECT_LE(h.live->retired_snapshots(), Published<RoutingSnapshot>::kMaxRetired);
}

// Whether the thread `tid` of this process sleeps in the kernel (blocked on a lock, say).
bool thread_sleeps(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'S';
}

// A host's initialize rebuilds the live spec while a bridge edit may arrive: the edit waits for
// the rebuild, so the engine's bridge and the live routing end up the edit's. The rebuild goes on
// only once the edit has either finished (it was not held back: the rebuild then publishes the
// spec it started from, and the test fails) or sleeps, which on its way can only be the wait for
// the commit lock.
TEST(Session, AnEditDuringARebuildLandsAfterIt) {
    auto h = make_handles(effect_spec("A"));
    std::thread editor;
    std::atomic<bool> edited{false};
    std::atomic<bool> returned{false};
    std::atomic<pid_t> editor_tid{0};
    fake(h).during_build = [&](const spec::KivelSpec& s) {
        if (s.identity.name != "A" || editor.joinable()) return;
        editor = std::thread([&] {
            editor_tid = ::gettid();
            edited = Session::apply_spec(h, effect_spec("B"), true).has_value();
            returned = true;
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!returned && std::chrono::steady_clock::now() < until) {
            if (const pid_t tid = editor_tid; tid != 0 && thread_sleeps(tid)) break;
            std::this_thread::yield();
        }
    };
    ASSERT_TRUE(Session::rebuild(h));
    ASSERT_TRUE(editor.joinable());
    editor.join();
    EXPECT_TRUE(edited);
    EXPECT_EQ(snapshot_session(*h.live).identity.name, "B");
    EXPECT_EQ(load_routing_snapshot(*h.live)->bridge, h.engine->control_bridge());
    EXPECT_EQ(fake(h).builds.load(), 2);

    // A rebuild that fails keeps the engine and republishes the spec against its bridge.
    fake(h).during_build = nullptr;
    fake(h).fail_all = true;
    const auto bridge = h.engine->control_bridge();
    EXPECT_FALSE(Session::rebuild(h));
    EXPECT_EQ(h.engine->control_bridge(), bridge);
    EXPECT_EQ(load_routing_snapshot(*h.live)->bridge, bridge);
    EXPECT_EQ(snapshot_session(*h.live).identity.name, "B");
}

}  // namespace
}  // namespace kivel::daw_shell_state
