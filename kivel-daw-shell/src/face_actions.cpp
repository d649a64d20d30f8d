// The editor's actions. Each edit starts from a fresh copy of the live spec and commits through
// the session, so two actions of one frame compose. Only presets and samples report to the
// user; every other action takes effect or silently changes nothing. A payload number that is
// not finite makes its action do nothing (a clamped NaN would reach the spec, be written as null
// and lose the session at restore), except where a rule maps it: a NaN modulation amount is 0
// and a NaN voice mode is poly.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include <fmt/format.h>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell_state/presets.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/observability/observability.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/wavetable/catalogue.hpp"

namespace kivel::daw_shell {

namespace {

using daw_shell_state::LiveSessionHandles;
using dsp_ir::StructArg;
using dsp_ir::StructArgKind;
using node_graph::NodeGraph;
using node_graph::NodeId;

// Longest drawn shape the editor may send.
constexpr std::size_t kMaxContentPoints = 65536;

// One line to the process's standard error, written whole.
void error_line(const std::string& text) {
    // The newline is joined on first so that text and line end go out in one fwrite call; the
    // flush then pushes them out at once.
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// False for NaN and for both infinities. Float payloads widen to double without loss, so one
// overload serves them too.
bool finite(double v) { return std::isfinite(v); }

// Null when the id is unknown or the node carries no DSP graph. The result points into the given
// spec, so it is good only while that spec stays in place and must not be used once the spec has
// been moved into commit.
NodeGraph* graph_of(spec::KivelSpec& spec, const std::string& node_id) {
    spec::NodeSpec* node = spec.graph.node_by_id(spec::SpecNodeId(node_id));
    return node && node->dsp ? &*node->dsp : nullptr;
}

// A top-level node of the graph (nodes inside racks are not found).
node_graph::Node* top_node(NodeGraph& graph, std::uint32_t id) { return graph.node_mut(NodeId{id}); }

// The graph a face action names and the top-level node at the head of its path.
struct PathTarget {
    // The graph can be set while the node is null, when the path is empty or its first id is not
    // found. A non-null node implies a non-null graph, which is why callers test only the node.
    NodeGraph* graph = nullptr;
    node_graph::Node* node = nullptr;
};

// Only the first id of the path is looked up; later ids are ignored. Both pointers reach into the
// spec passed in.
PathTarget path_target(spec::KivelSpec& spec, const std::string& node_id, const std::vector<std::uint32_t>& path) {
    PathTarget t;
    t.graph = graph_of(spec, node_id);
    if (t.graph && !path.empty()) t.node = top_node(*t.graph, path.front());
    return t;
}

// Null in two cases: the argument is not set on the node, or it holds another type than T. The
// pointer refers to the node's own storage, so copy the value before replacing that argument.
template <class T>
const T* struct_value(const node_graph::Node& node, std::string_view name) {
    const StructArg* arg = node.find_struct(name);
    return arg ? std::get_if<T>(&arg->value) : nullptr;
}

// Sets a struct argument; true when the node's value changed.
bool set_changed(NodeGraph& graph, node_graph::Node& node, std::string_view name, StructArg value) {
    // An equal value returns false so that callers skip the commit. An argument that is not set
    // goes on to set_struct_arg, since there is nothing to compare with.
    if (const StructArg* current = node.find_struct(name); current && *current == value) return false;
    return graph.set_struct_arg(node.id, name, std::move(value));
}

}  // namespace

// The visitor behind dispatch, with one call operator for each action type. It holds only the host
// reference, so whatever must last from one action to the next, such as an open gesture, lives in
// the host.
struct ShellFaceplateHost::Actions {
    ShellFaceplateHost& host;

    // Returned by value, so an edit that is given up halfway leaves the session untouched: the
    // handler just returns and the copy is dropped.
    spec::KivelSpec copy() const { return daw_shell_state::snapshot_session(*host.handles_.live); }
    // Takes the spec by value and callers move theirs in, so pointers from graph_of or path_target
    // are finished with by then. The result of applying is dropped, so a refusal is not shown to
    // the user.
    void commit(spec::KivelSpec spec) const {
        LiveSessionHandles handles = host.session_handles();
        (void)daw_shell_state::apply_spec_thunk(std::move(spec), handles);
    }

    // Where the slot's knob stands: a value queued for the host, else the bank's.
    float slot_now(wire::HostSlot slot) const {
        // The queued value is asked for first because the bank may still hold the older position,
        // which would give an undo step the wrong start.
        const auto queued = host.handles_.params->overrides().get(slot);
        return queued ? *queued : static_cast<float>(host.handles_.params->slot_value(slot.index()));
    }

    // Both values are slot positions, the same scale set_normalized takes. Callers that start from
    // a parameter value convert it with position_of first.
    void record(wire::HostSlot slot, float before, float after) const {
        LiveSessionHandles handles = host.session_handles();
        daw_shell_state::Session::record_slot_value(handles, slot, before, after);
    }

    // A completed gesture (press to release) is one undo step of the slot's value.
    void gesture(const std::string& slot_name, int step, float value) const {
        // Steps are 0 for press, 1 for move and 2 for release. For example, a press at 0.3, moves
        // to 0.4 and 0.7 and then a release send every move to the host but record one undo step,
        // from 0.3 to 0.7.
        const auto slot = wire::HostSlot::from_name(slot_name);
        // Leaves before any state changes when the name is no host slot or there is no host
        // context, so the calls below can use the context unchecked.
        if (!slot || !host.context_) return;
        if (step == 0) {
            // The start is read before the gesture moves anything. A second press without a
            // release replaces the entry: the start is read anew and the last value is empty
            // again.
            host.open_gestures_.insert_or_assign(slot->index(), ShellFaceplateHost::OpenGesture{slot_now(*slot), {}});
            host.context_->begin_gesture(*slot);
        }
        if (step == 1) {
            host.context_->set_normalized(*slot, value);
            // The host has already received the value. Without an open entry the parameter still
            // moves, but nothing is remembered for undo.
            if (const auto it = host.open_gestures_.find(slot->index()); it != host.open_gestures_.end())
                it->second.last = value;
        }
        if (step == 2) {
            // The host is told first, even when no entry is open here, so its own gesture is
            // closed in either case.
            host.context_->end_gesture(*slot);
            const auto it = host.open_gestures_.find(slot->index());
            if (it == host.open_gestures_.end()) return;
            // Copied out because erasing the entry invalidates the iterator, and the values are
            // still needed for the record.
            const ShellFaceplateHost::OpenGesture done = it->second;
            host.open_gestures_.erase(it);
            // A press and release with no move in between has no last value and so leaves no undo
            // step.
            if (done.last) record(*slot, done.start, *done.last);
        }
    }

    // A whole gesture at once (a typed or dropped value on a bound control), one undo step.
    void whole_gesture(wire::HostSlot slot, float position) const {
        // With no host context a bound control cannot move at all; callers return after this call
        // and do not fall back to editing the spec.
        if (!host.context_) return;
        // Must be read before set_normalized, or the undo step could start at the new position.
        const float before = slot_now(slot);
        host.context_->begin_gesture(slot);
        host.context_->set_normalized(slot, position);
        host.context_->end_gesture(slot);
        record(slot, before, position);
    }

    // The value is ignored for press and release; only the move step reads it.
    void operator()(const design::face::BeginParamGesture& a) const { gesture(a.slot, 0, 0.0f); }
    void operator()(const design::face::SetParamNormalized& a) const {
        // A dropped value does not end the gesture. The entry stays open and keeps the last finite
        // value for the release.
        if (finite(a.value)) gesture(a.slot, 1, a.value);
    }
    void operator()(const design::face::EndParamGesture& a) const { gesture(a.slot, 2, 0.0f); }

    void operator()(const design::face::SavePreset& a) const {
        LiveSessionHandles handles = host.session_handles();
        // The save returns the name it used, and the success message shows that one; the failure
        // message shows the name as the action sent it.
        auto saved = daw_shell_state::save_session_preset(daw_shell_state::user_preset_dir(), handles, a.name);
        if (saved) {
            host.set_status(false, fmt::format("Saved preset {}.", saved->name));
        } else if (saved.error().kind == daw_shell_state::PresetError::Kind::EmptyName) {
            // A missing name is a prompt to the user, so unlike the failures below it writes no
            // line to standard error.
            host.set_error_status("Enter a preset name before saving.");
        } else {
            const std::string text = saved.error().message();
            host.set_status(true, fmt::format("Save failed for {}: {}", a.name, text));
            error_line(fmt::format("kivel save preset failed: {}", text));
        }
    }

    void operator()(const design::face::LoadPreset& a) const {
        using Kind = daw_shell_state::PresetError::Kind;
        using daw_shell_state::PresetKind;
        // Reading the preset does not involve the session. Each failure in the block below returns
        // before load_state, so the current sound stays.
        auto document =
            daw_shell_state::load_preset(daw_shell_state::user_preset_dir(), PresetKind::instrument, a.name);
        if (!document) {
            const daw_shell_state::PresetError& e = document.error();
            if (e.kind == Kind::EmptyName) {
                host.set_error_status("Pick a preset to load.");
            } else if (e.kind == Kind::KindMismatch) {
                // Names both the kind found and the kind expected, with its extension. The text is
                // built once and serves the status and the error line.
                const std::string message =
                    fmt::format("Preset {} is {}; this instrument expects {} (.{}).", a.name,
                                daw_shell_state::preset_kind_word(e.found), daw_shell_state::preset_kind_word(e.expected),
                                daw_shell_state::preset_extension(e.expected));
                host.set_status(true, message);
                error_line(fmt::format("kivel: {}; not loading", message));
            } else {
                const std::string text = e.message();
                host.set_status(true, fmt::format("Load failed for {}: {}", a.name, text));
                error_line(fmt::format("kivel: load preset {} failed: {}", a.name, text));
            }
            return;
        }
        LiveSessionHandles handles = host.session_handles();
        // The document is moved in and must not be used afterwards. This is a second point of
        // failure: a preset that was read correctly can still be refused here, and it gets its own
        // message.
        auto loaded = daw_shell_state::Session::load_state(handles, std::move(*document));
        if (loaded) {
            host.set_status(false, fmt::format("Loaded preset {}.", a.name));
        } else {
            const std::string text = loaded.error().message();
            host.set_status(true, fmt::format("Preset {} failed to compile: {}", a.name, text));
            error_line(fmt::format("kivel: preset {} did not compile: {}", a.name, text));
        }
    }

    // The instance's own starting sound; its knob positions reach the host after the frame.
    void operator()(const design::face::NewPatch&) const {
        LiveSessionHandles handles = host.session_handles();
        (void)daw_shell_state::Session::start_new(handles, spec::default_synth_spec("New Synth"));
    }

    // Works on the observability switch alone, so no spec is copied or committed.
    void operator()(const design::face::SetDiagnostics& a) const { observability::set_diagnostics_enabled(a.enabled); }

    void operator()(const design::face::SetModAmount& a) const {
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        if (!graph) return;
        const node_graph::Source from = node_graph::Source::from(NodeId{a.from});
        // Empty when this source does not yet modulate the parameter. The old amount decides two
        // things below: whether a wire has to be respected, and whether anything changed.
        const auto before = graph->mod_amount(from, NodeId{a.to}, a.param);
        // Clamping also turns a NaN into 0, so this action needs no finite check of its own.
        node_graph::ModAmount amount = node_graph::ModAmount::new_clamped(a.amount);
        if (before && before->wire()) {
            // A bound amount lives in its slot: the host parameter moves and the spec stays. A
            // slot no binding holds keeps the wire and takes the new baked depth.
            if (const spec::ParamTarget* target = control_surface::target_of_wire(spec, *before->wire())) {
                // The depth is taken from the clamped amount and turned into a slot position
                // through the target's own mapping. Returning here keeps the spec out of it, and
                // whole_gesture records the undo step.
                whole_gesture(target->param.slot, static_cast<float>(target->position_of(amount.depth())));
                return;
            }
            // The wire has to be put back by hand: storing the plain clamped amount would cut the
            // route's tie to its slot.
            amount = node_graph::ModAmount::bound_raw(*before->wire(), amount.depth());
        }
        // A route that does not exist yet has no old amount and so passes this test, even at depth
        // 0.
        if (before && *before == amount) return;
        if (graph->set_mod_amount(from, NodeId{a.to}, a.param, amount)) commit(std::move(spec));
    }

    // Sync for a whole slot: every node whose syncable argument is wired to one of the slot's
    // targets is locked or released together, in one commit.
    void operator()(const design::face::SetSlotSync& a) const {
        const auto slot = wire::HostSlot::from_name(a.slot);
        if (!slot) return;
        spec::KivelSpec spec = copy();
        const spec::ControlBinding* binding = nullptr;
        // The first binding that holds the slot is used. The pointer leads into the local copy,
        // whose list of bindings is not changed here.
        for (const spec::ControlBinding& b : spec.controls.bindings) {
            if (b.slot == *slot) {
                binding = &b;
                break;
            }
        }
        if (!binding) return;
        std::vector<wire::SlotWire> wires;
        for (const spec::ParamTarget& t : binding->targets) wires.push_back(t.param);
        bool changed = false;
        for (spec::NodeSpec& graph_node : spec.graph.nodes) {
            if (!graph_node.dsp) continue;
            NodeGraph& graph = *graph_node.dsp;
            for (node_graph::Node& node : graph.nodes) {
                if (!node.op->struct_arg("sync")) continue;
                // The first argument with a sync role stands for the node; its wire decides
                // whether the node belongs to this slot.
                const dsp_ir::ArgSpec* syncable = nullptr;
                for (const dsp_ir::ArgSpec& arg : node.op->args) {
                    if (arg.sync_role != dsp_ir::SyncRole::none) {
                        syncable = &arg;
                        break;
                    }
                }
                if (!syncable) continue;
                const auto wired = node.arg_wire(syncable->name);
                // A node is skipped when the argument has no wire or when its wire is not among
                // the binding's targets, so nodes driven by other slots keep their sync.
                if (!wired || std::find(wires.begin(), wires.end(), *wired->wire) == wires.end()) continue;
                const auto* current = struct_value<dsp_ir::SyncMode>(node, "sync");
                if (a.division) {
                    // The |= does not short-circuit, so later nodes are still written after the
                    // first one has changed.
                    changed |= set_changed(graph, node, "sync", StructArg{dsp_ir::SyncMode::locked(*a.division)});
                } else if (current && current->is_locked()) {
                    // Only a locked mode is cleared. A node that is already free is left alone and
                    // does not count as a change.
                    changed |= graph.clear_struct_arg(node.id, "sync");
                }
            }
        }
        // One commit after all the loops, so the nodes of a slot never reach the session half
        // switched.
        if (changed) commit(std::move(spec));
    }

    void operator()(const design::face::SetContentPoints& a) const {
        // A shape needs at least 2 points and may have up to 65536, both counts included.
        if (a.path.empty() || a.points.size() > kMaxContentPoints || a.points.size() < 2) return;
        std::vector<dsp_ir::CurvePoint> points;
        points.reserve(a.points.size());
        for (const dsp_ir::CurvePoint& p : a.points) {
            // One bad number rejects the whole shape. The test has to come before the clamp,
            // because std::clamp hands a NaN straight through.
            if (!finite(p.x) || !finite(p.y) || !finite(p.tension)) return;
            // For example, the point 1.2, -0.1 with tension 3 is stored as 1, 0 with tension 1.
            // The order of the points is kept as sent.
            points.push_back({std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0), std::clamp(p.tension, -1.0, 1.0)});
        }
        // Copied only after the payload has passed, so a rejected shape does not cost a snapshot.
        spec::KivelSpec spec = copy();
        const auto [graph, node] = path_target(spec, a.node_id, a.path);
        if (!node || node->op->category != dsp_ir::OpCategory::modulator) return;
        // The op has to be a modulator that takes points, a formula or content; any one of the
        // three is enough.
        const bool drawable = node->op->struct_arg_of_kind(StructArgKind::points) ||
                              node->op->struct_arg_of_kind(StructArgKind::formula) ||
                              node->op->struct_arg_of_kind(StructArgKind::content);
        if (!drawable) return;
        dsp_ir::WavetableContent content;
        content.value = dsp_ir::WavetableContent::Points{std::move(points)};
        (void)graph->set_struct_arg(node->id, "content", StructArg{std::move(content)});
        commit(std::move(spec));
    }

    void operator()(const design::face::SetSampleLoop& a) const {
        // Start and end must be finite even when looping is off and they go unused.
        if (a.path.empty() || !finite(a.start) || !finite(a.end)) return;
        spec::KivelSpec spec = copy();
        const auto [graph, node] = path_target(spec, a.node_id, a.path);
        if (!node) return;
        const dsp_ir::StructArgSpec* arg = node->op->struct_arg_of_kind(StructArgKind::sample);
        if (!arg) return;
        // A loop needs a sample to sit on, so a node whose sample argument is not set is left
        // alone.
        const auto* current = struct_value<dsp_ir::SampleData>(*node, arg->name);
        if (!current) return;
        // The argument is replaced as a whole, so the loop is changed on a copy and the audio
        // travels along with it.
        dsp_ir::SampleData sample = *current;
        // Cleared first, so that switching looping off is simply the path that does not fill it
        // again.
        sample.loop_region.reset();
        if (a.looping) {
            const double frames = static_cast<double>(sample.frames());
            const auto at = [frames](float x) {
                // Turns a fraction of the sample into a frame number. With 48000 frames, 0.25
                // gives 12000 and 1.0 gives 48000, one past the last frame. The clamp keeps the
                // product from going negative, which the unsigned cast could not hold.
                return static_cast<std::uint64_t>(std::round(std::clamp(static_cast<double>(x), 0.0, 1.0) * frames));
            };
            // The helper above bounds each end separately and does not compare them; the pair goes
            // to clamp_to together with the frame count.
            sample.loop_region = dsp_ir::SampleLoop::clamp_to(at(a.start), at(a.end), sample.frames());
        }
        (void)graph->set_struct_arg(node->id, arg->name, StructArg{std::move(sample)});
        commit(std::move(spec));
    }

    void operator()(const design::face::LoadSample& a) const {
        if (a.file.empty() || a.path.empty()) return;
        // A client's path: a regular file only, opened without blocking, of bounded size, so a
        // FIFO or a huge file fails at once rather than freezing the GUI thread.
        auto decoded = audio_probe::load_client_wav_file(a.file, audio_probe::kMaxClientWavBytes,
                                                         audio_probe::kMaxEmbedSamples);
        if (!decoded) {
            // A refusal because of the embedding limit brings a complete message of its own, so it
            // is shown without the prefix used for other failures.
            if (const auto too_large = audio_probe::embed_cap_refusal(decoded.error())) {
                host.set_status(true, too_large->message());
            } else {
                host.set_status(true, fmt::format("Sample load failed: {}", decoded.error().message()));
            }
            return;
        }
        // Taken after the file has been read, so the edit starts from the session as it stands
        // now.
        spec::KivelSpec spec = copy();
        const auto [graph, node] = path_target(spec, a.node_id, a.path);
        if (!node) return;
        const dsp_ir::StructArgSpec* arg = node->op->struct_arg_of_kind(StructArgKind::sample);
        if (!arg) return;
        audio_probe::EmbedOptions options;
        // Root and loop detection suit an instrument sample, not an impulse response.
        options.analyze = arg->name == "sample";
        // Consumes the decoded audio. On failure nothing has been written to the session, since
        // the commit comes last.
        auto prepared = audio_probe::prepare_sample_for_embedding(std::move(*decoded), options);
        if (!prepared) {
            host.set_status(true, prepared.error().message());
            return;
        }
        // Copied into a string of its own because the node lives in the spec, which is moved away
        // by the commit before the final message needs the name.
        const std::string op_name(node->op.name());
        if (!graph->set_struct_arg(node->id, arg->name, StructArg{std::move(*prepared)})) {
            host.set_status(true, fmt::format("Node {} cannot take a sample", op_name));
            return;
        }
        commit(std::move(spec));
        // Reported after the commit, once the edit has been handed to the session.
        host.set_status(false, fmt::format("Loaded sample into {}", op_name));
    }

    void operator()(const design::face::SetControlValue& a) const {
        if (!finite(a.value)) return;
        // Filled only when the argument is wired to a slot that some binding holds. It is a copy,
        // so nothing points into the live spec once the callback has returned.
        std::optional<spec::ParamTarget> target;
        host.handles_.live->with_spec([&](const spec::KivelSpec& live) {
            const spec::NodeSpec* graph_node = live.graph.node_by_id(spec::SpecNodeId(a.node_id));
            if (!graph_node || !graph_node->dsp) return;
            const node_graph::Node* node = graph_node->dsp->find_node(NodeId{a.dsp_node});
            if (!node) return;
            const auto wired = node->arg_wire(a.arg);
            if (!wired) return;
            for (const spec::ControlBinding& b : live.controls.bindings) {
                for (const spec::ParamTarget& t : b.targets) {
                    // The first matching target wins, and the return leaves both loops and the
                    // callback at once.
                    if (t.param == *wired->wire) {
                        target = t;
                        return;
                    }
                }
            }
        });
        if (target) {
            // The host parameter moves; the engine follows it and the spec stays as it is.
            whole_gesture(target->param.slot, static_cast<float>(target->position_of(a.value)));
            return;
        }
        // Reached for an argument without a wire, and also for a wired one whose slot no binding
        // holds.
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        if (!graph) return;
        // Kept for comparison: set_arg can succeed without altering the graph, and such an edit
        // should not be committed.
        const NodeGraph before = *graph;
        if (graph->set_arg(NodeId{a.dsp_node}, a.arg, a.value) && !(*graph == before)) commit(std::move(spec));
    }

    void operator()(const design::face::SetArgSync& a) const {
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        node_graph::Node* node = graph ? top_node(*graph, a.dsp_node) : nullptr;
        if (!node) return;
        const dsp_ir::ArgSpec* arg = node->op->arg(a.arg);
        const dsp_ir::StructArgSpec* sync = node->op->struct_arg_of_kind(StructArgKind::sync_mode);
        // Three things must hold: the argument exists, it has a sync role, and the op has a sync
        // mode to store the division in.
        if (!arg || arg->sync_role == dsp_ir::SyncRole::none || !sync) return;
        const auto* current = struct_value<dsp_ir::SyncMode>(*node, sync->name);
        bool changed = false;
        if (a.division) {
            changed = set_changed(*graph, *node, sync->name, StructArg{dsp_ir::SyncMode::locked(*a.division)});
        } else if (current && current->is_locked()) {
            // Without a division the lock is removed by clearing the argument, and only if there
            // is one, so a repeated release commits nothing.
            changed = graph->clear_struct_arg(node->id, sync->name);
        }
        if (changed) commit(std::move(spec));
    }

    void operator()(const design::face::SetNodeEnabled& a) const {
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        // The graph's answer decides: on false the copy is dropped and the session is not touched.
        if (graph && graph->set_enabled(NodeId{a.dsp_node}, a.enabled)) commit(std::move(spec));
    }

    void operator()(const design::face::SetNodeDirection& a) const {
        // Rejects larger numbers before the cast below, which would otherwise make a Direction
        // with no named value.
        if (a.direction > 2) return;
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        node_graph::Node* node = graph ? top_node(*graph, a.dsp_node) : nullptr;
        if (!node) return;
        const dsp_ir::StructArgSpec* arg = node->op->struct_arg_of_kind(StructArgKind::direction);
        if (!arg) return;
        const auto* stored = struct_value<dsp_ir::Direction>(*node, arg->name);
        const auto wanted = static_cast<dsp_ir::Direction>(a.direction);
        // An argument that is not set counts as Forward, so asking for Forward on an untouched
        // node does nothing.
        if ((stored ? *stored : dsp_ir::Direction::Forward) == wanted) return;
        // Forward is stored by clearing the argument, so that the default has one form and two
        // equal patches do not differ by an explicit Forward.
        const bool changed = wanted == dsp_ir::Direction::Forward
                                 ? graph->clear_struct_arg(node->id, arg->name)
                                 : set_changed(*graph, *node, arg->name, StructArg{wanted});
        if (changed) commit(std::move(spec));
    }

    void operator()(const design::face::SetEnumArg& a) const {
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        node_graph::Node* node = graph ? top_node(*graph, a.dsp_node) : nullptr;
        if (!node) return;
        const dsp_ir::StructArgSpec* arg = node->op->struct_arg(a.arg);
        // Only enum arguments pass; sync modes, samples and other kinds have their own actions.
        if (!arg || arg->kind != StructArgKind::enum_) return;
        // The choice text is parsed against the argument's own description, and a choice the
        // parser refuses ends the action without a commit.
        auto parsed = dsp_ir::parse_struct_value(*arg, json::Value(a.choice));
        if (!parsed) return;
        if (set_changed(*graph, *node, arg->name, std::move(*parsed))) commit(std::move(spec));
    }

    void operator()(const design::face::SetSynthParam& a) const {
        spec::KivelSpec spec = copy();
        // A spec without a synth section has no voice settings to change, and none is created
        // here.
        if (!spec.synth) return;
        spec::SynthConfig& synth = *spec.synth;
        if (a.field == "mode") {
            // Below one half, or not a number, is poly.
            synth.mode = a.value >= 0.5 ? spec::SynthMode::mono : spec::SynthMode::poly;
        } else if (a.field == "legato") {
            // The finite test is made field by field because the mode accepts NaN: comparing it
            // with 0.5 is false, which selects poly.
            if (!finite(a.value)) return;
            synth.legato = a.value >= 0.5;
        } else if (a.field == "glide_s") {
            if (!finite(a.value)) return;
            synth.set_glide_s(std::clamp(a.value, 0.0, spec::kMaxGlideS));
        } else if (a.field == "voice_count") {
            if (!finite(a.value)) return;
            // Rounded and bounded before the cast, as converting a double outside the range of a
            // 32-bit unsigned integer is undefined. So 7.6 becomes 8 and -3 becomes 0; the upper
            // bound is the largest such integer.
            const double n = std::clamp(std::round(a.value), 0.0, 4294967295.0);
            synth.set_voice_count(static_cast<std::uint32_t>(n));
        } else {
            // An unknown field name returns here and so never reaches the shared commit below.
            return;
        }
        commit(std::move(spec));
    }

    void operator()(const design::face::SwapOp& a) const {
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        if (graph && graph->swap_op(NodeId{a.dsp_node}, a.op)) commit(std::move(spec));
    }

    void operator()(const design::face::SetFactoryWavetable& a) const {
        // Looked up before the spec is copied, so an unknown name ends the action early.
        const wavetable::WavetablePreset* preset = wavetable::preset_by_name(a.name);
        if (!preset) return;
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        node_graph::Node* node = graph ? top_node(*graph, a.dsp_node) : nullptr;
        if (!node) return;
        const dsp_ir::StructArgSpec* arg = node->op->struct_arg_of_kind(StructArgKind::content);
        if (!arg) return;
        dsp_ir::WavetableContent content;
        // Table and Points are alternatives of the same value, so choosing a table replaces a
        // drawn shape held in this argument.
        content.value = dsp_ir::WavetableContent::Table{preset};
        if (set_changed(*graph, *node, arg->name, StructArg{std::move(content)})) commit(std::move(spec));
    }

    void operator()(const design::face::SetOscSource& a) const {
        spec::KivelSpec spec = copy();
        NodeGraph* graph = graph_of(spec, a.node_id);
        node_graph::Node* node = graph ? top_node(*graph, a.dsp_node) : nullptr;
        if (!node) return;
        // Found by kind and not by name, so ops may call their source argument what they like; an
        // op without one is left alone.
        const dsp_ir::StructArgSpec* arg = node->op->struct_arg_of_kind(StructArgKind::source);
        if (!arg) return;
        if (set_changed(*graph, *node, arg->name, StructArg{a.source})) commit(std::move(spec));
    }

    void operator()(const design::face::Undo&) const {
        // Works on the session's history directly, with no copy or commit. The result is dropped,
        // so the user sees no message either way.
        LiveSessionHandles handles = host.session_handles();
        (void)daw_shell_state::Session::undo(handles);
    }
    void operator()(const design::face::Redo&) const {
        LiveSessionHandles handles = host.session_handles();
        (void)daw_shell_state::Session::redo(handles);
    }
};

// std::visit picks the call operator by the action's type, so a new action type does not compile
// until Actions can take it. The handler's reference is valid only during this call.
void ShellFaceplateHost::dispatch(design::FaceAction action) { std::visit(Actions{*this}, action); }

}  // namespace kivel::daw_shell
