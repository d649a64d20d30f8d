// The faceplate host over a session whose engine builds the spec's real control bridge: the
// per-frame sync and snapshot, and the editor's actions with what the user sees of each.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>

#include <fmt/format.h>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell_state/presets.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/items.hpp"
#include "kivel/observability/observability.hpp"
#include "kivel/observability/telemetry.hpp"
#include "kivel/spec/macro_binding.hpp"
#include "kivel/spec/starting.hpp"
#include "swap_fixture.hpp"

namespace kivel::daw_shell {
namespace {

namespace fs = std::filesystem;
namespace face = design::face;
using daw_shell_state::testing::effect_spec;
using daw_shell_state::testing::fake;
using daw_shell_state::testing::make_handles;

// Stands in for the host's side of the editor. Each call is recorded as text or as a tag in the
// order it came, so a test can compare a whole sequence with one equality. Of the three update
// calls, just the names map is kept for a closer look.
class RecordingContext final : public EditorHostContext {
public:
    void begin_gesture(wire::HostSlot s) override { gestures.push_back(fmt::format("begin {}", s.name())); }
    // fmt prints a float in the shortest form that reads back as the same float: 0.25f becomes
    // "set macro_01 0.25". The tests rely on this for exact text matches, and last_sent relies on
    // it to recover the exact value.
    void set_normalized(wire::HostSlot s, float v) override { gestures.push_back(fmt::format("set {} {}", s.name(), v)); }
    void end_gesture(wire::HostSlot s) override { gestures.push_back(fmt::format("end {}", s.name())); }
    void update_param_names(std::map<std::string, std::string> n) override {
        updates.push_back("names");
        names = std::move(n);
    }
    void update_active_params(std::vector<std::string>) override { updates.push_back("active"); }
    void update_param_modules(std::map<std::string, std::string>) override { updates.push_back("modules"); }
    std::vector<std::string> gestures;
    std::vector<std::string> updates;
    std::map<std::string, std::string> names;
};

// The param name macro_01__t0 is the link to the graph: it reaches an argument whose wire has that
// same name, as in the dsp of ABoundKnobsGestureIsOneUndoStep. The default graph of instrument()
// holds a plain 500 for its cutoff, with no wire.
constexpr std::string_view kCutoffBinding =
    R"([{"slot":"macro_01","label":"Cutoff","targets":[{"node_id":"fx","param":"macro_01__t0","min":100,"max":900}]}])";

// An effect spec becomes an instrument by having a synth configuration, here a default one; the
// snapshot's is_instrument and the .ksy preset ending go with it. The default graph has a single
// lowpass as node 1, which is why many tests address node 1 and its q.
spec::KivelSpec instrument(std::string_view name = "Pad", std::string_view bindings = "[]",
                           std::string_view dsp = R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],"edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1})") {
    spec::KivelSpec s = effect_spec(name, bindings, dsp);
    s.synth = spec::SynthConfig{};
    return s;
}

// A temporary HOME for the preset folder, restored afterwards.
class TempHome {
public:
    TempHome() {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char templ[] = "/tmp/kivel-face-XXXXXX";
        const char* made = ::mkdtemp(templ);
        path_ = made ? made : "/tmp";
        // The old value is copied into a string before setenv runs, because the pointer getenv
        // returns may no longer be valid once the environment changes.
        if (const char* old = std::getenv("HOME")) old_ = old;
        ::setenv("HOME", path_.c_str(), 1);
    }
    ~TempHome() {
        if (old_) ::setenv("HOME", old_->c_str(), 1);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const std::string& path() const { return path_; }

private:
    std::string path_;
    std::optional<std::string> old_;
};

// An editor host over a session, without a window. Engine, parameters, live spec, pending values
// and history are the session's own objects, so what a test changes through session is what the
// host works on, and the other way round. The remaining handles are fresh cells. host is declared
// last and so destroyed first, while the session and context it uses still exist.
struct Face {
    explicit Face(spec::KivelSpec first) : session(make_handles(first)) {
        FaceplateHandles h;
        h.external_buses = {dsp_exec::ExternalBus::create()};
        h.params = session.params;
        h.engine = session.engine;
        h.host_transport = runtime::EngineShared::create();
        h.engine_context = std::make_shared<EngineContextCell>();
        h.live = session.live;
        // A fixed reading in place of a running meter; the snapshot test expects exactly this 0.25
        // back as output_peak.
        h.peak_meter = std::make_shared<std::atomic<float>>(0.25f);
        h.live_tap = daw_shell_state::new_live_tap();
        h.pending_slot_values = session.pending_slot_values;
        h.history = session.history;
        h.instance_id = std::make_shared<InstanceIdCell>();
        h.node_meters = std::make_shared<dsp_exec::NodeMeterBank>();
        h.mod_values = std::make_shared<dsp_exec::ModValueBank>();
        host = make_faceplate_host(h, context);
    }
    // Returns a copy of the spec as it is now. A copy taken before an action does not follow later
    // commits, which is what lets tests compare before with after.
    spec::KivelSpec live() const { return daw_shell_state::snapshot_session(*session.live); }
    void dispatch(design::FaceAction action) { host->dispatch(std::move(action)); }
    // Empty until an action or set_status has put up a line, so a test can tell "nothing shown"
    // from an old message. Each call takes a full snapshot, and a snapshot also moves the meters'
    // decay on.
    std::optional<design::StatusLine> status() { return host->snapshot().status; }

    daw_shell_state::LiveSessionHandles session;
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
    std::shared_ptr<ShellFaceplateHost> host;
};

// The graph node and the dsp node must both exist, as neither lookup is checked. Nodes inside a
// rack's body are found by their id too, such as node 12 in
// ControlValuesMoveTheHostParameterOrTheSpec. The result points into s: with a temporary such as
// f.live() it lasts to the end of the full expression, so longer uses need a local spec.
const node_graph::Node& node_of(const spec::KivelSpec& s, std::uint32_t id, const char* graph = "fx") {
    return *s.graph.node_by_id(spec::SpecNodeId(graph))->dsp->find_node(node_graph::NodeId{id});
}

// ---- sync ----

TEST(FaceplateSync, NamesOnTheFirstSyncAndWhenLabelsChange) {
    Face f(effect_spec("Fx", kCutoffBinding));
    // The spec as a commit completes it (automatic bindings included).
    daw_shell_state::LiveSessionHandles handles = f.host->session_handles();
    // Committing the spec the face already has completes it first. Without this step the edit
    // further down would be the first commit, and the bindings it adds would change names and
    // slots in the middle of the test.
    ASSERT_TRUE(daw_shell_state::apply_spec_thunk(f.live(), handles));
    f.host->sync_host_params();
    EXPECT_EQ(f.context->updates, (std::vector<std::string>{"names", "active", "modules"}));
    EXPECT_EQ(f.context->names.at("macro_01"), "Cutoff");
    f.host->sync_host_params();
    EXPECT_EQ(f.context->updates.size(), 3u);

    // An edit that changes no label, module or visible slot pushes nothing.
    f.dispatch(face::SetNodeEnabled{"fx", 1, false});
    // Shows that the edit really reached the live spec; otherwise the unchanged count after the
    // next sync would prove nothing.
    ASSERT_FALSE(node_of(f.live(), 1).enabled);
    f.host->sync_host_params();
    EXPECT_EQ(f.context->updates.size(), 3u);

    // The label is changed on a copy and committed through the handles, since the live spec is not
    // edited in place.
    spec::KivelSpec relabelled = f.live();
    for (auto& b : relabelled.controls.bindings) {
        if (b.slot.name() == "macro_01") b.label = "Tone";
    }
    ASSERT_TRUE(daw_shell_state::apply_spec_thunk(relabelled, handles));
    f.host->sync_host_params();
    // One changed label sends names, active slots and modules again together, so the count goes
    // from 3 to 6.
    EXPECT_EQ(f.context->updates.size(), 6u);
    EXPECT_EQ(f.context->names.at("macro_01"), "Tone");
}

// Each queued number leaves as a begin, set, end triple and also lands in the slot itself. The
// text value for macro_02 yields no gesture but is still removed, so the queue ends up empty and
// nothing is tried again on the next frame.
TEST(FaceplateSync, PendingNumbersGoOutAsGesturesOnce) {
    Face f(effect_spec("Fx", kCutoffBinding));
    f.session.pending_slot_values->replace(
        {{"macro_01", json::Value(0.25)}, {"mix", json::Value(0.5)}, {"macro_02", json::Value("text")}});
    f.host->sync_host_params();
    EXPECT_EQ(f.context->gestures, (std::vector<std::string>{"begin macro_01", "set macro_01 0.25", "end macro_01",
                                                              "begin mix", "set mix 0.5", "end mix"}));
    EXPECT_TRUE(f.session.pending_slot_values->copy().empty());
    EXPECT_EQ(f.session.params->slot_value(wire::HostSlot::from_name("macro_01")->index()), 0.25);
    // A value the audio thread already handed to the host is not sent again.
    f.session.pending_slot_values->replace({{"macro_01", json::Value(0.75)}});
    // Queueing a value also arms an override for its slot, which is why take succeeds here. Taking
    // it plays the audio thread's part; the sync then finds no override for macro_01, sends no
    // gesture and still drops the queued 0.75.
    ASSERT_TRUE(f.session.params->overrides().take(*wire::HostSlot::from_name("macro_01")));
    f.context->gestures.clear();
    f.host->sync_host_params();
    EXPECT_TRUE(f.context->gestures.empty());
    EXPECT_TRUE(f.session.pending_slot_values->copy().empty());
}

// The spec a commit makes of the instance's starting sound (automatic bindings included).
spec::KivelSpec committed_starter() {
    spec::KivelSpec s = spec::default_synth_spec("New Synth");
    (void)spec::automate_all(s);
    spec::automate_mod_depths(s);
    return s;
}

// New starts from the sound the instance opens with. Every bound slot's rest position reaches
// the host once, as a gesture of the editor's sync; none waits in a cell for the audio thread,
// and a value queued before New never reaches the host.
TEST(FaceplateSync, NewPatchSendsTheNewSoundsKnobsOnceAfterTheFrame) {
    Face f(effect_spec("Fx", kCutoffBinding));
    // Both values are queued before New. If New left them in place, the sync below would send 0.9
    // and 0.4 along with the new sound's positions and the comparison with expected would fail.
    f.session.pending_slot_values->insert({{"macro_01", json::Value(0.9)}, {"mix", json::Value(0.4)}});
    f.dispatch(face::NewPatch{});
    const spec::KivelSpec live = f.live();
    EXPECT_EQ(live, committed_starter());
    // With no bindings the loop below would run zero times and the test would pass without
    // checking a position.
    ASSERT_FALSE(live.controls.bindings.empty());
    std::vector<std::string> expected;
    // Rest positions are taken against an empty spec, so that no slot of the new sound is left out
    // for matching an earlier one. The map's order is also the order in which the gestures must
    // arrive.
    for (const auto& [name, position] : spec::slot_rest_positions(live, spec::KivelSpec{})) {
        EXPECT_FALSE(f.session.params->overrides().get(*wire::HostSlot::from_name(name))) << name;
        expected.push_back(fmt::format("begin {}", name));
        // The context receives floats, so the expected text has to be made from a float as well. A
        // third prints as 0.3333333333333333 from a double but as 0.33333334 from a float.
        expected.push_back(fmt::format("set {} {}", name, static_cast<float>(position)));
        expected.push_back(fmt::format("end {}", name));
    }
    EXPECT_TRUE(f.context->gestures.empty());  // nothing inside the action
    f.host->sync_host_params();
    EXPECT_EQ(f.context->gestures, expected);
    f.context->gestures.clear();
    f.host->sync_host_params();
    EXPECT_TRUE(f.context->gestures.empty());
}

TEST(FaceplateSync, NewThenUndoThenRedo) {
    Face f(instrument("Pad", kCutoffBinding));
    // An edit before New makes the state to return to differ from the one the face opened with, so
    // Undo has to restore the latest sound and not the first.
    f.dispatch(face::SetControlValue{"fx", "q", 2.0, 1});
    const spec::KivelSpec before = f.live();
    f.dispatch(face::NewPatch{});
    const spec::KivelSpec fresh = f.live();
    EXPECT_EQ(fresh, committed_starter());
    f.dispatch(face::Undo{});
    EXPECT_EQ(f.live(), before);
    f.dispatch(face::Redo{});
    EXPECT_EQ(f.live(), fresh);
}

// ---- undo of knob gestures ----

// Position of a bound control's slot as the host last heard it from the editor.
float last_sent(const RecordingContext& context, std::string_view slot) {
    // Positions lie between 0 and 1, so -1 means that the slot was never sent. The loop does not
    // stop at the first match, so the latest value wins. The space at the end of the prefix keeps
    // a slot from matching a longer name that begins with it.
    float value = -1.0f;
    const std::string prefix = fmt::format("set {} ", slot);
    for (const std::string& g : context.gestures)
        if (g.starts_with(prefix)) value = std::stof(g.substr(prefix.size()));
    return value;
}

TEST(FaceActions, ABoundKnobsGestureIsOneUndoStep) {
    const std::string dsp =
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":{"wire":"macro_01__t0","baked":500},"q":0.7}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1})";
    Face f(instrument("Pad", kCutoffBinding, dsp));
    // The position is read before the gesture starts; Undo has to bring back this exact float, not
    // one worked out again from the baked 500.
    const float start = static_cast<float>(f.session.params->slot_value(wire::HostSlot::from_name("macro_01")->index()));
    const std::size_t steps = f.session.history->undo_size();
    const spec::KivelSpec spec = f.live();
    f.dispatch(face::BeginParamGesture{"macro_01"});
    f.dispatch(face::SetParamNormalized{"macro_01", 0.6f});
    f.dispatch(face::SetParamNormalized{"macro_01", 0.8f});
    f.dispatch(face::EndParamGesture{"macro_01"});
    // Two moves inside one gesture, 0.6 and then 0.8, add a single step. The step is closed by the
    // end of the gesture, not by each value.
    EXPECT_EQ(f.session.history->undo_size(), steps + 1);
    // A press and release that moves nothing is no step.
    f.dispatch(face::BeginParamGesture{"macro_01"});
    f.dispatch(face::EndParamGesture{"macro_01"});
    EXPECT_EQ(f.session.history->undo_size(), steps + 1);

    f.dispatch(face::Undo{});
    // Moving a bound knob changes the slot and leaves the spec alone, so the spec is the same
    // before, after Undo and after Redo. What the step holds is the slot's position.
    EXPECT_EQ(f.live(), spec);
    // Cleared so that last_sent can find only what the undo sends. The undone position goes out
    // with the sync, not from within the Undo action.
    f.context->gestures.clear();
    f.host->sync_host_params();
    EXPECT_EQ(last_sent(*f.context, "macro_01"), start);
    f.dispatch(face::Redo{});
    f.host->sync_host_params();
    // Redo goes to the end of the gesture, 0.8, and not to the 0.6 it passed on the way.
    EXPECT_EQ(last_sent(*f.context, "macro_01"), 0.8f);
    EXPECT_EQ(f.live(), spec);
}

// The envelope picture draws the envelope that plays: its bound attack, sustain and release
// follow the editor's knob, the host's automation and undo, not the spec's baked numbers.
TEST(FaceSnapshot, TheEnvelopePictureFollowsItsBoundKnobs) {
    Face f(spec::default_synth_spec("New Synth"));
    f.dispatch(face::NewPatch{});
    f.host->sync_host_params();
    const auto envelope = [&] {
        // The loop's range is a member of the temporary snapshot, which keeps the whole snapshot
        // alive for the loop. The result is returned by value because the snapshot is gone
        // afterwards. A fresh snapshot per call is what makes the picture current.
        for (const auto& c : f.host->snapshot().surface.controls)
            if (const auto* adsr = c.kind.get<control_surface::ControlKind::Adsr>()) return *adsr;
        ADD_FAILURE() << "no envelope";
        return control_surface::ControlKind::Adsr{};
    };
    const auto bound = [&](std::string_view arg) {
        for (const auto& view : f.host->snapshot().bound_controls)
            if (view.target.arg == arg) return view;
        ADD_FAILURE() << "no knob bound to " << arg;
        return design::BoundControlView{};
    };
    // Writes the slot directly, as host automation would, without an action and so without an undo
    // step. position_of turns a value in the argument's own unit, such as 2.1 seconds, into the
    // slot's position.
    const auto host_sets = [&](std::string_view arg, double value) {
        const design::BoundControlView view = bound(arg);
        const auto slot = wire::HostSlot::from_name(view.slot);
        ASSERT_TRUE(slot);
        f.session.params->slot_param(slot->index()).set_value(static_cast<float>(view.target.position_of(value)));
    };
    const control_surface::ControlKind::Adsr before = envelope();
    // The attack has to start well away from 2.0 seconds, or the check after the gesture would
    // hold even if the picture never moved.
    ASSERT_GT(std::fabs(before.attack_s - 2.0), 0.5);

    const design::BoundControlView attack = bound("attack_s");
    f.dispatch(face::BeginParamGesture{attack.slot});
    f.dispatch(face::SetParamNormalized{attack.slot, static_cast<float>(attack.target.position_of(2.0))});
    f.dispatch(face::EndParamGesture{attack.slot});
    // The value went from seconds to a float position and back, so it is compared with a small
    // tolerance instead of for equality.
    EXPECT_NEAR(envelope().attack_s, 2.0, 1e-5);

    host_sets("sustain", 0.84);
    host_sets("release_s", 2.1);
    const control_surface::ControlKind::Adsr moved = envelope();
    EXPECT_NEAR(moved.sustain, 0.84, 1e-5);
    EXPECT_NEAR(moved.release_s, 2.1, 1e-5);
    // Decay was touched by neither the knob nor the host, so it shows that the moves reached their
    // own stages alone.
    EXPECT_NEAR(moved.decay_s, before.decay_s, 1e-5);

    // Undo takes the knob's step back; the host's values are no steps and stay.
    f.dispatch(face::Undo{});
    f.host->sync_host_params();
    const control_surface::ControlKind::Adsr undone = envelope();
    EXPECT_NEAR(undone.attack_s, before.attack_s, 1e-5);
    EXPECT_NEAR(undone.sustain, 0.84, 1e-5);
}

// The global page's output section reads and turns the output gain the host sees.
TEST(FaceSnapshot, OutputGainIsTheHostsOutputGain) {
    Face f(instrument());
    const auto slot = *wire::HostSlot::from_name("output_gain_db");
    // The position and the text fit a straight scale from -24 to +24 dB: 0.75 of 48 dB is 36, less
    // 24 gives +12.0. The other way, -6 dB is 18 above the bottom, and 18 / 48 is 0.375.
    f.session.params->slot_param(slot.index()).set_value(0.75f);
    const design::FaceSnapshot face = f.host->snapshot();
    ASSERT_TRUE(face.output_gain);
    EXPECT_EQ(face.output_gain->slot, "output_gain_db");
    EXPECT_EQ(face.output_gain->label, "Output gain");
    EXPECT_EQ(face.output_gain->value, 0.75f);
    EXPECT_EQ(face.output_gain->display, "+12.0 dB");
    EXPECT_NEAR(face.output_gain->target.position_of(-6.0), 0.375, 1e-9);
}

// The first edit binds every knob of the starter; a drag of WIDTH and a typed DETUNE are two
// steps, undone newest first.
TEST(FaceActions, DragWidthTypeDetuneUndoTwice) {
    Face f(spec::default_synth_spec("New Synth"));
    f.dispatch(face::NewPatch{});
    f.host->sync_host_params();
    const design::FaceSnapshot face = f.host->snapshot();
    // Looks for slot controls, not plain knobs: a knob turns into one when a commit binds it. That
    // is why New is dispatched and the snapshot taken before this is called. The slot names stay
    // valid for the rest of the test, as no later step changes the bindings.
    const auto slot_of = [&](std::string_view label) {
        for (const auto& c : face.surface.controls)
            if (const auto* m = c.kind.get<control_surface::ControlKind::MacroSlot>(); m && c.label == label) return m->slot;
        ADD_FAILURE() << label;
        return std::string();
    };
    const std::string width = slot_of("Width");
    const std::string detune = slot_of("Detune");
    const auto slot_value = [&](const std::string& name) {
        return static_cast<float>(f.session.params->slot_value(wire::HostSlot::from_name(name)->index()));
    };
    const float width_start = slot_value(width);
    const float detune_start = slot_value(detune);

    f.dispatch(face::BeginParamGesture{width});
    // Two values within one gesture stand for a drag; undo has to step over both at once and
    // return to width_start.
    f.dispatch(face::SetParamNormalized{width, width_start + 0.1f});
    f.dispatch(face::SetParamNormalized{width, width_start + 0.2f});
    f.dispatch(face::EndParamGesture{width});
    const spec::KivelSpec live = f.live();
    const spec::ParamTarget* target = nullptr;
    // target points into the local copy live, which therefore has to outlive its use below.
    for (const auto& b : live.controls.bindings)
        if (b.slot.name() == detune) target = &b.targets.front();
    ASSERT_NE(target, nullptr);
    const auto typed = static_cast<float>(target->position_of(7.5));
    f.dispatch(face::BeginParamGesture{detune});
    f.dispatch(face::SetParamNormalized{detune, typed});
    f.dispatch(face::EndParamGesture{detune});
    // The slot has the typed position as soon as the action is done, without a sync in between.
    // After an undo the sync is needed first, because the old position is queued.
    EXPECT_EQ(slot_value(detune), typed);

    f.dispatch(face::Undo{});
    f.host->sync_host_params();
    EXPECT_EQ(slot_value(detune), detune_start);
    // The first undo takes back just the typed value. The same float sum as in the drag is formed
    // here, so exact equality holds.
    EXPECT_EQ(slot_value(width), width_start + 0.2f);
    f.dispatch(face::Undo{});
    f.host->sync_host_params();
    EXPECT_EQ(slot_value(width), width_start);
    // The host must hear the restored positions too; otherwise its own parameters would stay at
    // the undone values while the editor shows the old ones.
    EXPECT_EQ(last_sent(*f.context, width), width_start);
    EXPECT_EQ(last_sent(*f.context, detune), detune_start);
}

// ---- the face over the session ----

// Each item of one drawn frame of the face by its label (the first of a label), after a frame
// that settles the layout.
struct DrawnFace {
    // Members are initialised in the order they are declared, so host copies the pointer before
    // state takes it by move. With host declared after state it would be left with an empty
    // pointer.
    explicit DrawnFace(std::shared_ptr<ShellFaceplateHost> h) : host(h), state(std::move(h)) {}
    std::map<std::string, gui::Rect> frame() {
        std::map<std::string, gui::Rect> rects;
        for (int i = 0; i < 2; ++i) {
            EXPECT_TRUE(harness.frame([&] { faceplate::faceplate_frame(harness.context(), state, services); }));
        }
        // The records are those of the second frame. try_emplace keeps the first rectangle when a
        // label occurs again, and items without a label are skipped because they could not be told
        // apart.
        for (const gui::ItemRecord& item : harness.context().items())
            if (!item.label.empty()) rects.try_emplace(item.label, item.rect);
        return rects;
    }
    gui::Harness harness = *gui::Harness::create(1.0f, {faceplate::kEditorWidth, faceplate::kEditorHeight});
    std::shared_ptr<ShellFaceplateHost> host;
    faceplate::FaceplateViewState state;
    // The constant 0.0 keeps this service from differing between frames, so two drawings differ by
    // the session's state alone.
    faceplate::ViewServices services{faceplate::face::show_face, [] { return 0.0; }, {}};
};

// The first edit binds every knob of the sound to a slot; no control moves for it.
TEST(FaceOverTheSession, OneEditLeavesEveryControlWhereItWas) {
    Face f(spec::default_synth_spec("New Synth"));
    DrawnFace drawn(f.host);
    const auto before = drawn.frame();
    const design::FaceSnapshot face = f.host->snapshot();
    const control_surface::SurfaceControl* width = nullptr;
    // Before the first commit Width is still a plain knob with a spec address. The pointer refers
    // into face, so that snapshot has to stay in a local variable.
    for (const auto& c : face.surface.controls)
        if (c.label == "Width" && c.kind.get<control_surface::ControlKind::Knob>()) width = &c;
    ASSERT_NE(width, nullptr);
    f.dispatch(face::SetControlValue{width->spec_node, "width", 0.3, width->dsp_node});
    // Confirms that the single edit did bind slots. Without bindings the two drawings would match
    // for a reason the test is not about.
    ASSERT_FALSE(f.live().controls.bindings.empty());
    const auto after = drawn.frame();
    std::size_t compared = 0;
    for (const auto& [label, rect] : before) {
        const auto it = after.find(label);
        // An item that is missing from the second drawing is passed over instead of failing the
        // test; the count below keeps this from hollowing out the comparison.
        if (it == after.end()) continue;
        ++compared;
        // Edges are compared without tolerance: even a shift by a fraction of a point counts as a
        // moved control.
        EXPECT_EQ(it->second.min.x, rect.min.x) << label;
        EXPECT_EQ(it->second.min.y, rect.min.y) << label;
        EXPECT_EQ(it->second.max.x, rect.max.x) << label;
        EXPECT_EQ(it->second.max.y, rect.max.y) << label;
    }
    EXPECT_GT(compared, 20u);
    EXPECT_TRUE(after.contains("WIDTH") || after.contains("Width"));
}

// The Sound page opens on the voice's first source, whatever sorts before it.
TEST(FaceOverTheSession, TheSoundPageOpensOnTheFirstSource) {
    const struct {
        const char* exemplar;  // none: the starting sound
        const char* module;
    } cases[] = {{nullptr, "Oscillator"},
                 {"Soul Pad", "Oscillator 1"},
                 {"FM Bell", "Oscillator 1"},
                 {"Supersaw Lead", "Oscillator 1"},
                 {"Reese Bass", "Oscillator 1"}};
    for (const auto& c : cases) {
        // The starting sound is the default and is replaced when the case names an exemplar. A
        // missing or undecodable exemplar ends the test there, before a face is built from it.
        spec::KivelSpec first = spec::default_synth_spec("New Synth");
        if (c.exemplar) {
            const auto found = frontier_builder::find_exemplar(c.exemplar);
            ASSERT_TRUE(found) << c.exemplar;
            auto decoded = frontier_builder::decode_exemplar_spec(**found);
            ASSERT_TRUE(decoded) << c.exemplar;
            first = std::move(*decoded);
        }
        Face f(first);
        daw_shell_state::LiveSessionHandles handles = f.host->session_handles();
        // The commit completes the spec with its automatic bindings before the first frame, so the
        // page is checked in the state a bound sound has.
        ASSERT_TRUE(daw_shell_state::apply_spec_thunk(f.live(), handles));
        DrawnFace drawn(f.host);
        const auto items = drawn.frame();
        const std::string name = c.exemplar ? c.exemplar : "starter";
        EXPECT_TRUE(items.contains(fmt::format("shelf:{}", c.module))) << name;
    }
}

// ---- snapshot ----

TEST(FaceplateSnapshot, StatusSequenceTelemetryTransportAndFace) {
    Face f(instrument("Pad", kCutoffBinding));
    f.host->set_status(false, "Same");
    const auto first = f.status();
    f.host->set_status(false, "Same");
    const auto second = f.status();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(second->text, "Same");
    // The same text twice still gets a higher sequence number; the text alone could not show that
    // a message was put up again.
    EXPECT_GT(second->seq, first->seq);

    // This switch holds for the whole process, not for one face. The test sets it before it relies
    // on it and turns it on again after the part that needs it off, so that later tests start with
    // it on.
    observability::set_diagnostics_enabled(true);
    design::FaceSnapshot s = f.host->snapshot();
    EXPECT_EQ(s.spec_name, "Pad");
    EXPECT_TRUE(s.is_instrument);
    EXPECT_TRUE(s.has_face);
    EXPECT_FALSE(s.instance_id);
    EXPECT_FALSE(s.telemetry);  // no instance id
    EXPECT_FALSE(s.tempo_bpm);
    EXPECT_FALSE(s.beat_position);
    EXPECT_EQ(s.output_peak, 0.25f);
    // The scope and spectrum have their full length although no audio has run, so a reader of the
    // snapshot need not handle shorter ones.
    EXPECT_EQ(s.scope.size(), 512u);
    EXPECT_EQ(s.spectrum.size(), 128u);
    EXPECT_EQ(s.input_peaks, std::vector<float>{0.0f});
    EXPECT_EQ(s.bound_controls.size(), 1u);

    // The registration is kept in a variable so that it lives through the snapshots below.
    // Telemetry shows up once the instance id set on the next line equals the name registered
    // here.
    auto registration = observability::register_telemetry("face-test", "synth");
    f.host->handles().instance_id->set("face-test");
    f.host->handles().host_transport->publish(true, 128.0, 4.0, std::nullopt, std::nullopt);
    s = f.host->snapshot();
    EXPECT_EQ(s.instance_id, std::optional<std::string>("face-test"));
    ASSERT_TRUE(s.telemetry);
    EXPECT_EQ(s.telemetry->voices, 0u);  // no reading yet
    EXPECT_EQ(s.tempo_bpm, std::optional<double>(128.0));
    EXPECT_EQ(s.beat_position, std::optional<double>(4.0));
    EXPECT_TRUE(s.playing);

    // With diagnostics off the telemetry is gone although its registration and the instance id are
    // still there, while the scope is still delivered.
    observability::set_diagnostics_enabled(false);
    s = f.host->snapshot();
    EXPECT_FALSE(s.diagnostics);
    EXPECT_FALSE(s.telemetry);
    EXPECT_EQ(s.scope.size(), 512u);
    observability::set_diagnostics_enabled(true);

    // No visual, no targeted binding, no control: nothing to draw.
    Face empty(effect_spec("Bare", R"([{"slot":"macro_02","label":"Idle","targets":[]}])",
                           R"({"nodes":[],"edges":[]})"));
    const design::FaceSnapshot bare = empty.host->snapshot();
    EXPECT_TRUE(bare.surface.controls.empty());
    EXPECT_FALSE(bare.has_face);
}

// The cell gets one reading, and each snapshot after the first shows 0.72 of the one before: 1,
// 0.72, then 0.72 times 0.72, which is 0.5184. Taking a snapshot therefore changes state, and an
// extra call in between would shift these numbers.
TEST(FaceplateSnapshot, MetersDecayFromFrameToFrame) {
    Face f(effect_spec());
    auto cell = f.host->handles().node_meters->cell_for({"fx", 1});
    cell->publish(1.0f, 0);
    std::vector<float> peaks;
    for (int i = 0; i < 3; ++i) {
        const auto meters = f.host->snapshot().node_meters;
        ASSERT_EQ(meters.size(), 1u);
        peaks.push_back(meters[0].peak);
    }
    EXPECT_EQ(peaks[0], 1.0f);
    EXPECT_NEAR(peaks[1], 0.72f, 1e-6);
    EXPECT_NEAR(peaks[2], 0.5184f, 1e-6);
    // Face creates both banks but never enables them, so the host must have done it by now.
    EXPECT_TRUE(f.host->handles().node_meters->enabled());
    EXPECT_TRUE(f.host->handles().mod_values->enabled());
}

TEST(FaceplateSnapshot, PresetsNewestFirst) {
    // Must come before the first preset action, because the preset folder is found through HOME.
    // Declared before the face, it also outlives it.
    TempHome home;
    Face f(instrument());
    f.dispatch(face::SavePreset{"Older"});
    f.dispatch(face::SavePreset{"Newer"});
    const fs::path folder = daw_shell_state::user_preset_dir();
    const auto now = fs::file_time_type::clock::now();
    // The times are set by hand because two saves in quick succession could get equal ones. With
    // an hour between them the order is certain.
    fs::last_write_time(folder / "Older.ksy", now - std::chrono::hours(2));
    fs::last_write_time(folder / "Newer.ksy", now - std::chrono::hours(1));
    EXPECT_EQ(f.host->snapshot().presets, (std::vector<std::string>{"Newer", "Older"}));
}

TEST(FaceActions, ASavedPresetReadsInJq) {
    TempHome home;
    Face f(instrument("Warm Pad"));
    f.dispatch(face::SavePreset{"Warm"});
    const std::string path = (fs::path(daw_shell_state::user_preset_dir()) / "Warm.ksy").string();
    // jq -e exits with an error status when its last result is false or null, so the exit code
    // covers both the file being valid JSON and the two conditions. The test needs jq on the path.
    const std::string command =
        fmt::format("jq -e '.kivel.identity.name == \"Warm Pad\" and (.kivel.synth | type == \"object\")' '{}' >/dev/null", path);
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

// ---- actions ----

struct StatusCase {
    const char* name;
    // Runs after the temporary home and the face under test exist, and before standard error is
    // captured; null when a case needs no set-up.
    std::function<void(Face&, const std::string& home)> prepare;
    design::FaceAction action;
    std::optional<std::string> status;  // the exact text, or its start when `prefix`
    bool error = true;
    std::string stderr_line;  // empty: nothing written
    // Applies to the status and the standard error text alike, for messages that end in a path or
    // a system error and so cannot be given whole.
    bool prefix = false;
};

TEST(FaceActions, PresetOutcomesReachTheStatusLineAndStandardError) {
    // The file is written by a second face, so the face under test gets neither a status nor an
    // undo step from the set-up.
    const auto save_live_as = [](spec::KivelSpec spec, const std::string& name) {
        Face other(std::move(spec));
        other.dispatch(face::SavePreset{name});
    };
    // A few expectations show a rule. " My/Pad " is saved as My_Pad: outer spaces are cut and the
    // slash is replaced, so a name cannot lead into another folder. An existing name is
    // overwritten without complaint. A refused blank name puts up a status but writes nothing to
    // standard error.
    const std::vector<StatusCase> cases = {
        {"blank save", nullptr, face::SavePreset{"   "}, "Enter a preset name before saving.", true, ""},
        {"save", nullptr, face::SavePreset{" My/Pad "}, "Saved preset My_Pad.", false, ""},
        {"save over an existing name", [](Face& f, const std::string&) { f.dispatch(face::SavePreset{"Lead"}); },
         face::SavePreset{"Lead"}, "Saved preset Lead.", false, ""},
        {"save into a folder that cannot be made",
         [](Face&, const std::string& home) {
             // The parent folder is made, and then a plain file takes the place of the preset
             // folder itself, so creating that folder has to fail.
             fs::create_directories(fs::path(home) / "Documents/Vornel");
             std::ofstream(fs::path(home) / "Documents/Vornel/Presets") << "a file";
         },
         face::SavePreset{"Lead"}, "Save failed for Lead: ", true, "kivel save preset failed: ", true},
        {"blank load", nullptr, face::LoadPreset{""}, "Pick a preset to load.", true, ""},
        {"effect preset into the instrument",
         [&](Face&, const std::string&) {
             // An effect document under the instrument's file name.
             save_live_as(effect_spec("Verb"), "Verb");
             const fs::path folder = daw_shell_state::user_preset_dir();
             // Effects are saved with the ending .kfx, while an instrument's load looks for .ksy.
             // Renaming the file gets it past the lookup, so the check of the document's kind is
             // what refuses it.
             fs::rename(folder / "Verb.kfx", folder / "Verb.ksy");
         },
         face::LoadPreset{"Verb"},
         "Preset Verb is effect; this instrument expects synth (.ksy).", true,
         "kivel: Preset Verb is effect; this instrument expects synth (.ksy).; not loading"},
        {"missing preset", nullptr, face::LoadPreset{"Gone"}, "Load failed for Gone: ", true,
         "kivel: load preset Gone failed: ", true},
        {"corrupt preset",
         [](Face&, const std::string&) {
             fs::create_directories(daw_shell_state::user_preset_dir());
             std::ofstream(fs::path(daw_shell_state::user_preset_dir()) / "Bad.ksy") << "{not json";
         },
         face::LoadPreset{"Bad"}, "Load failed for Bad: corrupt preset: ", true, "kivel: load preset Bad failed: ", true},
        {"preset that does not compile",
         [&](Face&, const std::string&) { save_live_as(instrument("broken"), "Broken"); }, face::LoadPreset{"Broken"},
         fmt::format("Preset Broken failed to compile: {}", runtime::RuntimeCompileError::missing_io().message()), true,
         fmt::format("kivel: preset Broken did not compile: {}", runtime::RuntimeCompileError::missing_io().message())},
        {"load", [&](Face&, const std::string&) { save_live_as(instrument("Other"), "Other"); },
         face::LoadPreset{"Other"}, "Loaded preset Other.", false, ""},
    };
    for (const StatusCase& c : cases) {
        // Each case gets a home of its own, so presets left by one case cannot satisfy or break
        // the next.
        TempHome home;
        Face f(instrument());
        if (c.prepare) c.prepare(f, home.path());
        // Read after prepare has run, so the comparison at the end covers the action alone.
        const std::string before = f.live().identity.name;
        ::testing::internal::CaptureStderr();
        f.dispatch(c.action);
        const std::string err = ::testing::internal::GetCapturedStderr();
        const auto status = f.status();
        ASSERT_TRUE(status) << c.name;
        if (c.prefix) {
            EXPECT_TRUE(status->text.starts_with(*c.status)) << c.name << ": " << status->text;
            EXPECT_TRUE(err.starts_with(c.stderr_line)) << c.name << ": " << err;
        } else {
            EXPECT_EQ(status->text, *c.status) << c.name;
            EXPECT_EQ(err, c.stderr_line.empty() ? "" : c.stderr_line + "\n") << c.name;
        }
        if (!c.stderr_line.empty()) {
            // The prefix cases compare just the start of the text; one newline in all proves that
            // the report is a single line with nothing after it.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name;
        }
        EXPECT_EQ(status->error, c.error) << c.name;
        // A failed action must leave the sound that was playing. A successful load may change the
        // name, so this is checked for errors only.
        if (c.error) {
            EXPECT_EQ(f.live().identity.name, before) << c.name;
        }
    }
}

// A preset whose fx graph holds two edges of one lfo into one cutoff, loaded through the editor,
// plays and binds as one route of their summed depth does, and committing it again is no edit.
TEST(FaceActions, APresetWithTwoEdgesOfOneRouteLoadsAsOneRoute) {
    TempHome home;
    // Writes the document straight to disk instead of through a face. Going through a commit would
    // already join the two edges, and the load would have nothing left to prove.
    const auto write_preset = [](const std::string& name, std::initializer_list<double> amounts) {
        daw_shell_state::KivelSessionStateV1 document;
        document.kivel = instrument("Sweep", "[]", daw_shell_state::testing::sweep_dsp({}));
        node_graph::NodeGraph& g = *document.kivel.graph.node_by_id(spec::SpecNodeId("fx"))->dsp;
        // Each amount becomes its own edge from node 0 to the cutoff of node 1, so two amounts
        // give two parallel edges of one route.
        for (const double amount : amounts)
            g.edges.push_back(node_graph::Edge{node_graph::Source::from(node_graph::NodeId{0}), node_graph::NodeId{1},
                                               node_graph::Inlet::named("cutoff_hz"), node_graph::ModAmount::fixed_raw(amount)});
        const auto text = daw_shell_state::session_to_json(document);
        ASSERT_TRUE(text);
        fs::create_directories(daw_shell_state::user_preset_dir());
        std::ofstream(fs::path(daw_shell_state::user_preset_dir()) / (name + ".ksy")) << *text;
    };
    write_preset("Two", {0.09, 0.11});
    write_preset("One", {0.2});
    Face two(instrument());
    two.dispatch(face::LoadPreset{"Two"});
    ASSERT_TRUE(two.status());
    EXPECT_EQ(two.status()->text, "Loaded preset Two.");
    Face one(instrument());
    one.dispatch(face::LoadPreset{"One"});
    EXPECT_EQ(one.status()->text, "Loaded preset One.");

    const spec::KivelSpec live = two.live();
    // The whole specs are compared, bindings included: 0.09 and 0.11 must end as the single depth
    // of 0.2 that the other file holds directly.
    EXPECT_EQ(live, one.live());
    const auto routes = daw_shell_state::testing::sweep_routes(live);
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].stored(), 0.2);
    // The load's commit has bound the depth to a slot, so the recommit below starts from a
    // completed spec and has nothing to add.
    ASSERT_TRUE(routes[0].wire());
    const std::size_t steps = two.session.history->undo_size();
    daw_shell_state::LiveSessionHandles handles = two.host->session_handles();
    ASSERT_TRUE(daw_shell_state::apply_spec_thunk(live, handles));
    EXPECT_EQ(two.live(), live);
    // An equal history size shows that a commit without a change adds no undo step. Otherwise the
    // user would have to undo once with no effect.
    EXPECT_EQ(two.session.history->undo_size(), steps);
}

TEST(FaceActions, MissingPresetNamesTheFullPath) {
    TempHome home;
    Face f(instrument());
    ::testing::internal::CaptureStderr();
    f.dispatch(face::LoadPreset{"Gone"});
    ::testing::internal::GetCapturedStderr();
    const std::string path = (fs::path(daw_shell_state::user_preset_dir()) / "Gone.ksy").string();
    // The full path in the message tells the user which folder was searched, not just which name
    // was asked for.
    EXPECT_NE(f.status()->text.find(path), std::string::npos) << f.status()->text;
}

TEST(FaceActions, SynthParametersAreBoundedAndNaNChangesNothing) {
    struct Case {
        const char* field;
        double value;
        std::function<void(const spec::SynthConfig&)> check;
    };
    // Voice counts are rounded and then held between 1 and 32: 7.5 gives 8, 40 gives 32, and both
    // 0 and -3 give 1. Glide stops at 5 seconds. Mode and legato are switches that turn at 0.5, so
    // 0.49 is still poly.
    const std::vector<Case> cases = {
        {"voice_count", 0, [](const spec::SynthConfig& s) { EXPECT_EQ(s.voice_count, 1u); }},
        {"voice_count", 40, [](const spec::SynthConfig& s) { EXPECT_EQ(s.voice_count, 32u); }},
        {"voice_count", 7.5, [](const spec::SynthConfig& s) { EXPECT_EQ(s.voice_count, 8u); }},
        {"voice_count", -3, [](const spec::SynthConfig& s) { EXPECT_EQ(s.voice_count, 1u); }},
        {"glide_s", 9, [](const spec::SynthConfig& s) { EXPECT_EQ(s.glide_s, 5.0); }},
        {"mode", 0.5, [](const spec::SynthConfig& s) { EXPECT_EQ(s.mode, spec::SynthMode::mono); }},
        {"mode", 0.49, [](const spec::SynthConfig& s) { EXPECT_EQ(s.mode, spec::SynthMode::poly); }},
        {"legato", 0.5, [](const spec::SynthConfig& s) { EXPECT_TRUE(s.legato); }},
    };
    for (const Case& c : cases) {
        // A new face for each case starts with an empty history, so a size of 1 means that this
        // one edit became one step.
        Face f(instrument());
        f.dispatch(face::SetSynthParam{c.field, c.value});
        c.check(*f.live().synth);
        EXPECT_EQ(f.session.history->undo_size(), 1u) << c.field << " " << c.value;
    }
    // A NaN mode is poly; a NaN elsewhere, or a field the configuration lacks, commits nothing.
    spec::KivelSpec mono = instrument();
    // Starting from mono makes the effect of NaN visible, since poly would look the same as no
    // change at all.
    mono.synth->mode = spec::SynthMode::mono;
    Face f(mono);
    f.dispatch(face::SetSynthParam{"mode", std::nan("")});
    EXPECT_EQ(f.live().synth->mode, spec::SynthMode::poly);
    // Counts the engine builds so far. An unchanged count is stronger than an unchanged spec: the
    // ignored edits did not even cause a build.
    const int builds = fake(f.session).builds;
    for (const char* field : {"glide_s", "voice_count", "legato"}) f.dispatch(face::SetSynthParam{field, std::nan("")});
    f.dispatch(face::SetSynthParam{"detune", 1.0});
    EXPECT_EQ(fake(f.session).builds, builds);
    Face effect(effect_spec());
    effect.dispatch(face::SetSynthParam{"voice_count", 4});
    // Setting a voice count must not give an effect a synth configuration, because having one is
    // what makes a spec an instrument.
    EXPECT_FALSE(effect.live().synth);
}

TEST(FaceActions, GesturesReachTheContextForKnownSlotsOnly) {
    Face f(instrument());
    f.dispatch(face::BeginParamGesture{" macro_03 "});
    f.dispatch(face::SetParamNormalized{"macro_03", 1.5f});
    f.dispatch(face::SetParamNormalized{"macro_03", std::nanf("")});
    f.dispatch(face::EndParamGesture{"macro_03"});
    f.dispatch(face::BeginParamGesture{"macro_999"});
    f.dispatch(face::SetParamNormalized{"nope", 0.5f});
    // The slot name is trimmed, so " macro_03 " is known. 1.5 passes on as it is, without being
    // held to 1, while NaN and the unknown slots macro_999 and nope leave no trace.
    EXPECT_EQ(f.context->gestures, (std::vector<std::string>{"begin macro_03", "set macro_03 1.5", "end macro_03"}));
}

TEST(FaceActions, ControlValuesMoveTheHostParameterOrTheSpec) {
    // macro_01 drives the cutoff through a log curve; q is free; the rack's lfo sits one level in.
    const std::string dsp =
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":{"wire":"macro_01__t0","baked":500},"q":0.7}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1,)"
        R"("racks":[{"id":9,"body":{"nodes":[{"id":12,"op":"lfo","args":{"rate_hz":2}}],"edges":[]},"ports":[]}]})";
    const std::string bindings =
        R"([{"slot":"macro_01","label":"Cutoff","targets":[{"node_id":"fx","param":"macro_01__t0","min":100,"max":10000,"curve":{"type":"log"}}]}])";
    Face f(instrument("Pad", bindings, dsp));
    const spec::KivelSpec before = f.live();
    f.dispatch(face::SetControlValue{"fx", "cutoff_hz", 1000.0, 1});
    ASSERT_EQ(f.context->gestures.size(), 3u);
    // On the log curve from 100 to 10000, 1000 lies one decade up out of two, hence 0.5. On a
    // straight scale it would be about 0.09.
    const double position = before.controls.bindings[0].targets[0].position_of(1000.0);
    EXPECT_NEAR(position, 0.5, 1e-9);
    EXPECT_EQ(f.context->gestures[1], fmt::format("set macro_01 {}", static_cast<float>(position)));
    // The value went to the slot; the spec still has its baked 500, so turning a bound control is
    // no spec edit.
    EXPECT_EQ(f.live(), before);

    // q has no wire in this graph, so the same action that moved a slot above now changes the spec
    // itself.
    f.dispatch(face::SetControlValue{"fx", "q", 2.0, 1});
    EXPECT_EQ(node_of(f.live(), 1).arg_value("q"), std::optional<double>(2.0));
    f.dispatch(face::SetControlValue{"fx", "rate_hz", 5.0, 12});
    EXPECT_EQ(node_of(f.live(), 12).arg_value("rate_hz"), std::optional<double>(5.0));
    // None of the next three actions may add a step: direction 1 on this lfo, a NaN value, and a
    // graph node that does not exist.
    const std::size_t undo = f.session.history->undo_size();
    f.dispatch(face::SetNodeDirection{"fx", 12, 1});
    f.dispatch(face::SetControlValue{"fx", "q", std::nan(""), 1});
    f.dispatch(face::SetControlValue{"nowhere", "q", 1.0, 1});
    EXPECT_EQ(f.session.history->undo_size(), undo);
    EXPECT_FALSE(node_of(f.live(), 12).find_struct("direction"));
}

TEST(FaceActions, ModulatorEdits) {
    const std::string dsp =
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}},{"id":2,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},)"
        R"({"id":3,"op":"oscillator","args":{"freq_hz":220}}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":{"param":"cutoff_hz"},"amount":0.5}],"output":2})";
    Face f(instrument("Pad", "[]", dsp));
    const auto amount = [&] {
        return f.live().graph.node_by_id(spec::SpecNodeId("fx"))->dsp->mod_amount(
            node_graph::Source::from(node_graph::NodeId{1}), node_graph::NodeId{2}, "cutoff_hz");
    };
    f.dispatch(face::SetModAmount{"fx", "cutoff_hz", 3.0, 1, 2});
    // The requested 3.0 is held to 1.0.
    EXPECT_EQ(amount()->depth(), 1.0);
    // The commit bound the depth to a slot: the next edit moves the slot, a NaN as 0.
    ASSERT_TRUE(amount()->wire());
    f.dispatch(face::SetModAmount{"fx", "cutoff_hz", std::nan(""), 1, 2});
    // The spec's depth is still 1.0 because the edit went to the slot. The three gesture calls
    // counted next are where the new value shows.
    EXPECT_EQ(amount()->depth(), 1.0);
    ASSERT_EQ(f.context->gestures.size(), 3u);
    EXPECT_TRUE(f.context->gestures[1].starts_with("set depth_")) << f.context->gestures[1];

    // A bound amount shows and takes the value it plays: through its slot while a binding
    // holds the slot, else as the baked depth, and the wire stays.
    const std::string bound_dsp =
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}},{"id":2,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],)"
        R"("edges":[{"from":"graph_input","to":2,"inlet":"audio"},)"
        R"({"from":{"node":1},"to":2,"inlet":{"param":"cutoff_hz"},"amount":{"baked":0.8,"wire":"depth_02__t0"}}],"output":2})";
    const std::string depth_binding =
        R"([{"slot":"depth_02","label":"Depth","targets":[{"node_id":"fx","param":"depth_02__t0","min":0,"max":1}]}])";
    for (const bool slot_bound : {true, false}) {
        Face b(instrument("Pad", slot_bound ? depth_binding : "[]", bound_dsp));
        // The slot is set to the same 0.8 as the baked depth, so the snapshot's first check
        // expects one number in both rounds, whether it is read from the slot or from the spec.
        b.session.params->slot_param(wire::HostSlot::from_name("depth_02")->index()).set_value(0.8f);
        const auto routes = b.host->snapshot().surface.mod_routes;
        ASSERT_EQ(routes.size(), 1u);
        EXPECT_NEAR(routes[0].amount, 0.8, 1e-6);
        const spec::KivelSpec before = b.live();
        b.dispatch(face::SetModAmount{"fx", "cutoff_hz", 0.25, 1, 2});
        const auto after = b.live().graph.node_by_id(spec::SpecNodeId("fx"))->dsp->mod_amount(
            node_graph::Source::from(node_graph::NodeId{1}), node_graph::NodeId{2}, "cutoff_hz");
        ASSERT_TRUE(after && after->wire());
        // With a binding the value leaves as a gesture and the spec stays equal. Without one there
        // is no slot to move, so the depth itself becomes 0.25 and no gesture is sent.
        if (slot_bound) {
            EXPECT_EQ(b.context->gestures, (std::vector<std::string>{"begin depth_02", "set depth_02 0.25", "end depth_02"}));
            EXPECT_EQ(b.live(), before);
        } else {
            EXPECT_TRUE(b.context->gestures.empty());
            EXPECT_EQ(after->depth(), 0.25);
        }
    }


    // Returns an empty list when the node has no content, which is how the refused edits below are
    // recognised. live is a local because arg points into it.
    const auto content = [&]() -> std::vector<dsp_ir::CurvePoint> {
        const spec::KivelSpec live = f.live();
        const auto* arg = node_of(live, 1).find_struct("content");
        if (!arg) return {};
        const auto& c = std::get<dsp_ir::WavetableContent>(arg->value);
        return std::get<dsp_ir::WavetableContent::Points>(c.value).points;
    };
    // A shape needs at least two points, so this single one is refused. The next attempt has two,
    // but one of them is NaN, and nothing is stored. The third has an empty node path.
    f.dispatch(face::SetContentPoints{"fx", {1}, {{0.5, 0.5, 0.0}}});
    EXPECT_TRUE(content().empty());
    f.dispatch(face::SetContentPoints{"fx", {1}, {{-1.0, 2.0, 3.0}, {0.5, std::nan(""), 0.0}}});
    EXPECT_TRUE(content().empty());
    f.dispatch(face::SetContentPoints{"fx", {}, {{0, 0, 0}, {1, 1, 0}}});
    EXPECT_TRUE(content().empty());
    f.dispatch(face::SetContentPoints{"fx", {1}, {{-1.0, 2.0, 3.0}, {0.5, 0.25, -4.0}}});
    // Points out of range are held to it, not refused: -1, 2, 3 becomes 0, 1, 1, and a curve of -4
    // becomes -1. The first two numbers run from 0 to 1, the third from -1 to 1.
    EXPECT_EQ(content(), (std::vector<dsp_ir::CurvePoint>{{0.0, 1.0, 1.0}, {0.5, 0.25, -1.0}}));
    f.dispatch(face::SetContentPoints{"fx", {2}, {{0, 0, 0}, {1, 1, 0}}});  // not a modulator
    EXPECT_FALSE(node_of(f.live(), 2).find_struct("content"));

    // Sync, direction, wavetable, source.
    f.dispatch(face::SetArgSync{"fx", "rate_hz", 1, dsp_ir::NoteDivision::Eighth});
    EXPECT_EQ(std::get<dsp_ir::SyncMode>(node_of(f.live(), 1).find_struct("sync")->value),
              dsp_ir::SyncMode::locked(dsp_ir::NoteDivision::Eighth));
    f.dispatch(face::SetArgSync{"fx", "rate_hz", 1, std::nullopt});
    // Without a division the argument is removed and not stored as "off", so the node looks as it
    // did before syncing.
    EXPECT_FALSE(node_of(f.live(), 1).find_struct("sync"));
    f.dispatch(face::SetNodeDirection{"fx", 1, 2});
    EXPECT_EQ(std::get<dsp_ir::Direction>(node_of(f.live(), 1).find_struct("direction")->value), dsp_ir::Direction::PingPong);
    f.dispatch(face::SetNodeDirection{"fx", 1, 0});
    // Direction 0 is the default and is likewise expressed by having no argument, so a reader of
    // the node has to take its absence as the normal direction.
    EXPECT_FALSE(node_of(f.live(), 1).find_struct("direction"));
    f.dispatch(face::SetFactoryWavetable{"fx", "juno_pwm", 1});
    const spec::KivelSpec with_table = f.live();
    // The wavetable sits in the same content argument that held the drawn points, so it has
    // replaced them. with_table is kept as a local since table refers into it.
    const auto& table = std::get<dsp_ir::WavetableContent>(node_of(with_table, 1).find_struct("content")->value);
    EXPECT_EQ(std::get<dsp_ir::WavetableContent::Table>(table.value).preset, wavetable::preset_by_name("juno_pwm"));
    // An unknown table name, direction number 7 and a Redo with nothing to redo are all ignored:
    // the undo history keeps its size.
    const std::size_t undo = f.session.history->undo_size();
    f.dispatch(face::SetFactoryWavetable{"fx", "no_such_table", 1});
    f.dispatch(face::SetNodeDirection{"fx", 1, 7});
    f.dispatch(face::Redo{});
    EXPECT_EQ(f.session.history->undo_size(), undo);
    dsp_ir::OscSource saw;
    saw.value = dsp_ir::OscSource::Analog{dsp_ir::BuiltinCycle::Saw};
    f.dispatch(face::SetOscSource{saw, "fx", 3});
    EXPECT_EQ(std::get<dsp_ir::OscSource>(node_of(f.live(), 3).find_struct("source")->value), saw);

    // Undo steps back; with an empty stack nothing happens and nothing is shown.
    f.dispatch(face::Undo{});
    EXPECT_FALSE(node_of(f.live(), 3).find_struct("source"));
    Face fresh(instrument());
    fresh.dispatch(face::Undo{});
    EXPECT_FALSE(fresh.status());
    // Opening a face commits nothing by itself: the spec is still exactly the one passed in,
    // without automatic bindings.
    EXPECT_EQ(fresh.live(), instrument());
}

TEST(FaceActions, EnumChoicesAndOpSwaps) {
    const std::string dsp =
        R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}},)"
        R"({"id":2,"op":"autotune","struct_params":{"key":"c","scale":"major"}}],)"
        R"("edges":[{"from":"graph_input","to":1,"inlet":"audio"},{"from":{"node":1},"to":2,"inlet":"audio"}],"output":2})";
    Face f(instrument("Pad", "[]", dsp));
    f.dispatch(face::SetEnumArg{"fx", "scale", "natural_minor", 2});
    EXPECT_EQ(std::get<dsp_ir::StructArg::Enum>(node_of(f.live(), 2).find_struct("scale")->value).text, "natural_minor");
    // The four edits that follow have to leave the history as it is. Choosing the value already
    // set counts as no edit, so it does not use up an undo step.
    const std::size_t undo = f.session.history->undo_size();
    f.dispatch(face::SetEnumArg{"fx", "scale", "dorian", 2});       // not a choice
    f.dispatch(face::SetEnumArg{"fx", "scale", "natural_minor", 2});  // already so
    f.dispatch(face::SetEnumArg{"fx", "q", "major", 1});              // not an enum
    f.dispatch(face::SwapOp{"fx", "autotune", 1});                    // not a variant of the filter
    EXPECT_EQ(f.session.history->undo_size(), undo);
    const auto variants = dsp_ir::swap_candidates("lowpass_hz");
    ASSERT_TRUE(variants && variants->size() > 1);
    // The list of variants may contain the current op itself, so the first entry that differs is
    // picked; swapping an op for itself would show nothing.
    const std::string other((*variants)[0] == "lowpass_hz" ? (*variants)[1] : (*variants)[0]);
    f.dispatch(face::SwapOp{"fx", other, 1});
    EXPECT_EQ(node_of(f.live(), 1).op.name(), other);

    // A drawn shape past the bound is refused whole.
    Face lfo(instrument("Pad", "[]", R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":2}}],"edges":[]})"));
    // 65537 points are one more than 2 to the power of 16. Each point is valid on its own, so the
    // count is the sole reason to refuse, and the list is not cut down to fit.
    lfo.dispatch(face::SetContentPoints{"fx", {1}, std::vector<dsp_ir::CurvePoint>(65537, dsp_ir::CurvePoint{0.5, 0.5, 0.0})});
    EXPECT_FALSE(node_of(lfo.live(), 1).find_struct("content"));
}

TEST(FaceActions, SlotSyncLocksTheNodesTheSlotDrives) {
    const std::string dsp =
        R"({"nodes":[{"id":1,"op":"lfo","args":{"rate_hz":{"wire":"macro_01__t0","baked":2}}},)"
        R"({"id":2,"op":"lfo","args":{"rate_hz":{"wire":"macro_02__t0","baked":2}}},{"id":3,"op":"lfo","args":{"rate_hz":1}}],"edges":[]})";
    const std::string bindings =
        R"([{"slot":"macro_01","label":"A","targets":[{"node_id":"fx","param":"macro_01__t0","min":0.1,"max":10}]},)"
        R"({"slot":"macro_02","label":"B","targets":[{"node_id":"fx","param":"macro_02__t0","min":0.1,"max":10}]}])";
    Face f(instrument("Pad", bindings, dsp));
    // The slot leads to its nodes through the wire: macro_01 drives macro_01__t0, which is the
    // rate of node 1. Node 2 hangs on macro_02 and node 3 on neither, so both must stay unlocked.
    f.dispatch(face::SetSlotSync{"macro_01", dsp_ir::NoteDivision::Quarter});
    EXPECT_TRUE(node_of(f.live(), 1).find_struct("sync"));
    EXPECT_FALSE(node_of(f.live(), 2).find_struct("sync"));
    EXPECT_FALSE(node_of(f.live(), 3).find_struct("sync"));
    f.dispatch(face::SetSlotSync{"macro_01", std::nullopt});
    EXPECT_FALSE(node_of(f.live(), 1).find_struct("sync"));
}

TEST(FaceActions, TwoActionsOfOneFrameCompose) {
    Face f(instrument());
    // No frame or sync runs between the two edits. The second has to start from the spec the first
    // one committed; from an older copy it would put the voice count back while setting the glide.
    f.dispatch(face::SetSynthParam{"voice_count", 4});
    f.dispatch(face::SetSynthParam{"glide_s", 1.5});
    EXPECT_EQ(f.live().synth->voice_count, 4u);
    EXPECT_EQ(f.live().synth->glide_s, 1.5);
    f.dispatch(face::SetDiagnostics{false});
    EXPECT_FALSE(f.host->snapshot().diagnostics);
    // Switched on again because the setting holds for the whole process and other tests expect
    // telemetry.
    f.dispatch(face::SetDiagnostics{true});
    EXPECT_TRUE(f.host->snapshot().diagnostics);
}

// ---- samples ----

class Samples : public ::testing::Test {
protected:
    void SetUp() override {
        char templ[] = "/tmp/kivel-samples-XXXXXX";
        const char* made = ::mkdtemp(templ);
        // A fatal failure here makes the framework skip the test body, so no test runs without a
        // folder.
        ASSERT_NE(made, nullptr);
        dir_ = made;
    }
    void TearDown() override {
        // The error code form keeps a failed removal from throwing out of the clean-up; the result
        // is not checked.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A tone made by sox; false when sox is missing or fails.
    std::string sox(const std::string& name, const std::string& format) {
        // Writes one second of a 220 Hz sine at half level, so the number of frames equals the
        // sample rate. The path is returned in either case, and a failed run is recorded as a test
        // failure. The format options stand before the file name because sox applies them to the
        // file that follows.
        const std::string path = dir_ + "/" + name;
        const std::string command = fmt::format("sox -n {} '{}' synth 1 sine 220 vol 0.5 2>/dev/null", format, path);
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    std::string dir_;
};

// Three nodes for three outcomes: node 1 keeps its audio in the argument sample, node 2 in ir, and
// node 3 is a filter that has neither.
constexpr std::string_view kSamplerGraph =
    R"({"nodes":[{"id":1,"op":"sample","struct_params":{"sample":{"rate":48000,"pcm16":"AAAAAA=="}}},)"
    R"({"id":2,"op":"convolve","struct_params":{"ir":{"rate":48000,"pcm16":"AAAAAA=="}}},)"
    R"({"id":3,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],"edges":[{"from":{"node":1},"to":2,"inlet":"audio"}],"output":2})";

// The argument must exist, as the lookup is not checked. The data is returned by value, so passing
// a temporary spec is fine here, unlike keeping the reference from node_of.
dsp_ir::SampleData sample_of(const spec::KivelSpec& s, std::uint32_t node, const char* arg) {
    return std::get<dsp_ir::SampleData>(node_of(s, node).find_struct(arg)->value);
}

TEST_F(Samples, LoadsIntoTheNodesSampleArgument) {
    Face f(instrument("Pad", "[]", kSamplerGraph));
    const std::string tone = sox("tone.wav", "-r 44100 -b 24 -c 2");
    // Bytes 20 and 21 of a WAV file hold the format tag, low byte first. sox writes the extensible
    // tag 0xFFFE for 24-bit audio and the plain one for 16-bit, so this makes sure the loader
    // meets the less simple header.
    std::ifstream header(tone, std::ios::binary);
    char bytes[22] = {};
    header.read(bytes, sizeof bytes);
    EXPECT_EQ(static_cast<unsigned char>(bytes[20]) | (static_cast<unsigned char>(bytes[21]) << 8), 0xFFFE);  // extensible
    f.dispatch(face::LoadSample{"fx", {1}, tone});
    ASSERT_TRUE(f.status());
    EXPECT_EQ(f.status()->text, "Loaded sample into sample");
    EXPECT_FALSE(f.status()->error);
    const dsp_ir::SampleData loaded = sample_of(f.live(), 1, "sample");
    // One second at 44100 Hz gives 44100 frames. The two channels of the file do not double the
    // number.
    EXPECT_EQ(loaded.frames(), 44100u);
    EXPECT_EQ(loaded.rate, 44100.0);
    ASSERT_TRUE(loaded.root_hz);
    // The root is found by analysing the pitch of the tone, not read from the file, hence the
    // tolerance of 3 Hz.
    EXPECT_NEAR(*loaded.root_hz, 220.0, 3.0);

    // An impulse response is not analysed: no loop, no root.
    f.dispatch(face::LoadSample{"fx", {2}, sox("ir.wav", "-r 48000 -b 16 -c 1")});
    EXPECT_EQ(f.status()->text, "Loaded sample into convolve");
    EXPECT_FALSE(sample_of(f.live(), 2, "ir").loop_region);
    EXPECT_FALSE(sample_of(f.live(), 2, "ir").root_hz);

    // A node without a sample argument: nothing, and no new status.
    const auto seq = f.status()->seq;
    f.dispatch(face::LoadSample{"fx", {3}, tone});
    EXPECT_EQ(f.status()->seq, seq);
}

TEST_F(Samples, LoopRegionsFollowTheSamplesLength) {
    Face f(instrument("Pad", "[]", kSamplerGraph));
    spec::KivelSpec s = f.live();
    // A length of 1000 frames makes the fractions easy to follow in the loop checks.
    dsp_ir::SampleData thousand = dsp_ir::SampleData::make(48000.0, std::vector<float>(1000, 0.1f));
    ASSERT_TRUE(s.graph.node_by_id(spec::SpecNodeId("fx"))->dsp->set_struct_arg(node_graph::NodeId{1}, "sample",
                                                                               dsp_ir::StructArg{thousand}));
    daw_shell_state::LiveSessionHandles handles = f.host->session_handles();
    ASSERT_TRUE(daw_shell_state::apply_spec_thunk(s, handles));
    f.dispatch(face::SetSampleLoop{"fx", {1}, true, 0.25f, 2.0f});
    // The ends are fractions of the length: 0.25 of 1000 is frame 250, and 2.0 is held to the end,
    // frame 1000.
    EXPECT_EQ(sample_of(f.live(), 1, "sample").loop_region, (dsp_ir::SampleLoop{250, 1000}));
    // With NaN for one end the whole action is dropped; the valid 0.5 is not applied either, so
    // the earlier region stays.
    f.dispatch(face::SetSampleLoop{"fx", {1}, true, std::nanf(""), 0.5f});
    EXPECT_EQ(sample_of(f.live(), 1, "sample").loop_region, (dsp_ir::SampleLoop{250, 1000}));
    // Switching the loop off removes the region, and the two fractions are then of no account.
    f.dispatch(face::SetSampleLoop{"fx", {1}, false, 0.0f, 0.0f});
    EXPECT_FALSE(sample_of(f.live(), 1, "sample").loop_region);
}

TEST_F(Samples, UnreadableFilesFailAtOnce) {
    Face f(instrument("Pad", "[]", kSamplerGraph));
    const std::string fifo = dir_ + "/pipe.wav";
    // Opening a pipe for reading waits until someone writes to it, and nobody does here. The
    // loader has to check the kind of file first, or this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = dir_ + "/huge.wav";
    {
        std::ofstream out(huge, std::ios::binary);
        // Seeking past the end and writing one byte gives a file of 256 MiB plus 2 bytes without
        // writing its content; file systems with sparse files need hardly any space for it. The
        // enclosing block closes the stream, so the size is final before the load.
        out.seekp((std::streamoff{256} << 20) + 1);
        out.put('\0');
    }
    const std::string text = dir_ + "/notes.wav";
    std::ofstream(text) << "plain text";
    // More frames than a spec can embed: 500 s at 8 kHz.
    const std::string long_file = dir_ + "/long.wav";
    // 500 seconds at 8000 Hz are 4,000,000 frames. At two bytes each the file is about 8 MB, far
    // below the size limit for files, so the limit on frames is the one that answers.
    ASSERT_EQ(std::system(fmt::format("sox -n -r 8000 -b 16 -c 1 '{}' synth 500 sine 220 2>/dev/null", long_file).c_str()), 0);
    struct Case {
        std::string file;
        std::string status;
    };
    const std::vector<Case> cases = {
        {fifo, "Sample load failed: io: not a regular file"},
        {huge, fmt::format("Sample load failed: io: file is {} bytes, above the 256 MiB limit", (std::uint64_t{256} << 20) + 2)},
        {dir_ + "/missing.wav", "Sample load failed: "},
        {text, "Sample load failed: "},
        {long_file, audio_probe::SampleTooLarge::for_samples(4'000'000).message()},
        {"relative.wav", "Sample load failed: io: not an absolute path"},
    };
    const spec::KivelSpec before = f.live();
    for (const Case& c : cases) {
        f.dispatch(face::LoadSample{"fx", {1}, c.file});
        ASSERT_TRUE(f.status()) << c.file;
        // Compared by its start, since some messages go on with details from the system or the
        // decoder.
        EXPECT_TRUE(f.status()->text.starts_with(c.status)) << f.status()->text;
        EXPECT_TRUE(f.status()->error);
    }
    // Checked once after the loop: had one of the failed loads changed the sample or another part
    // of the spec, the difference would still be here.
    EXPECT_EQ(f.live(), before);
}

}  // namespace
}  // namespace kivel::daw_shell
