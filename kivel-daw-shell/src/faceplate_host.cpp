/*
 * Stands between an open editor and the running instance: snapshot gathers all that a frame draws,
 * and sync_host_params sends queued slot values and changed labels to the host. Both reach the
 * instance through the shared handles. Work that depends on the spec alone is redone only when the
 * spec's revision moves, and each of the two methods remembers its own last revision, so neither
 * makes the other skip a change. The status line has its own mutex, since it can be set apart from
 * the frame that copies it.
 */
#include "kivel/daw_shell/faceplate_host.hpp"

#include "kivel/control_surface/bound_values.hpp"
#include "kivel/control_surface/host_labels.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/daw_shell/face_views.hpp"
#include "kivel/daw_shell_state/presets.hpp"
#include "kivel/dsp_exec/external.hpp"
#include "kivel/observability/observability.hpp"
#include "kivel/observability/telemetry.hpp"

namespace kivel::daw_shell {

namespace {

// Gestures that go nowhere, for a host built without a context.
class NoGestures final : public daw_shell_state::ParamGestures {
public:
    void begin_gesture(wire::HostSlot) override {}
    void set_normalized(wire::HostSlot, float) override {}
    void end_gesture(wire::HostSlot) override {}
};

// Moves the values out of the map it is given, even out of a named one, so hand it only a map that
// is not needed afterwards. The keys of a standard map are const and are copied.
template <class Map>
std::map<std::string, std::string> ordered(Map&& map) {
    return {std::make_move_iterator(map.begin()), std::make_move_iterator(map.end())};
}

design::TelemetryReadout readout_of(const observability::TelemetrySnapshot& t) {
    design::TelemetryReadout r;
    // With no block recorded yet, these four fields keep their defaults, while the totals below
    // are copied either way.
    if (t.latest) {
        r.cpu_pct = t.latest->cpu_pct;
        r.peak = t.latest->peak;
        r.dc = t.latest->dc;
        r.voices = t.latest->voices;
    }
    r.recent_xruns = t.recent_xruns;
    r.max_cpu_pct = t.max_cpu_pct;
    r.active = t.active;
    return r;
}

}  // namespace

ShellFaceplateHost::ShellFaceplateHost(FaceplateHandles handles, std::shared_ptr<EditorHostContext> context)
    : handles_(std::move(handles)), context_(std::move(context)) {}

std::shared_ptr<ShellFaceplateHost> make_faceplate_host(const FaceplateHandles& handles,
                                                        std::shared_ptr<EditorHostContext> context) {
    return std::make_shared<ShellFaceplateHost>(handles, std::move(context));
}

daw_shell_state::LiveSessionHandles ShellFaceplateHost::session_handles() const {
    // The handles are matched by position, so their order here must follow the order in which
    // LiveSessionHandles takes them.
    return {handles_.engine, handles_.live, handles_.pending_slot_values, handles_.params, handles_.history};
}

void ShellFaceplateHost::set_status(bool error, std::string text) {
    // Every status gets a number of its own, so the same text set twice can still be told apart.
    // Relaxed order is enough because the mutex, not the counter, guards the line itself.
    const std::uint64_t seq = status_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::lock_guard lock(status_mutex_);
    status_ = design::StatusLine{std::move(text), seq, error};
}

// Queued values are pushed on every call; the labels pass two gates after that, first the spec's
// revision and then a fingerprint of the labels.
void ShellFaceplateHost::sync_host_params() {
    if (context_) {
        handles_.pending_slot_values->push_to_host(*context_);
    } else {
        NoGestures none;
        handles_.pending_slot_values->push_to_host(none);
    }

    // The names, displays and labels follow the spec alone: a revision synced once is done.
    std::vector<control_surface::HostSlotLabel> labels;
    // Stays true if the callback finds the revision already handled, which then ends the call
    // before any label work.
    bool synced = true;
    // The spec is used only inside the callback. The labels are carried out of it, so the calls
    // into the host run after it has returned.
    handles_.live->with_spec_revision([&](const spec::KivelSpec& spec, std::uint64_t revision) {
        if (revision == synced_revision_) return;
        synced = false;
        synced_revision_ = revision;
        handles_.params->publish_host_value_display(spec);
        labels = control_surface::derive_host_slot_labels(spec);
    });
    if (synced) return;

    // A new revision can leave every label as it was, after an edit to a fixed number for
    // instance. The fingerprint then matches and the host is not called, though the value display
    // above was published again.
    const std::uint64_t fp = control_surface::host_slot_labels_fingerprint(labels);
    // Stored before the updates, so the frames after one that pushed skip them.
    if (label_fingerprint_.exchange(fp, std::memory_order_acq_rel) == fp) return;
    if (!context_) return;
    context_->update_param_names(ordered(control_surface::host_slot_name_map(labels)));
    context_->update_active_params(control_surface::visible_host_slots(labels));
    context_->update_param_modules(ordered(control_surface::host_slot_module_map(labels)));
}

design::FaceSnapshot ShellFaceplateHost::snapshot() {
    design::FaceSnapshot s;
    // Everything taken from the spec is read in this one callback, so the controls, the surface
    // and the visual of a frame belong to the same revision.
    handles_.live->with_spec_revision([&](const spec::KivelSpec& spec, std::uint64_t revision) {
        s.bound_controls = bound_control_views(spec, *handles_.params);
        s.output_gain = output_gain_view(*handles_.params);
        s.mod_rates = modulation_rate_preview(spec, *handles_.params, *handles_.host_transport);
        // The surface follows the spec alone; the bound amounts and values below follow the slots.
        if (revision != surface_revision_) {
            surface_ = control_surface::derive_control_surface(spec);
            surface_revision_ = revision;
        }
        // A copy, on purpose: the two resolve calls below write the current slot values into
        // s.surface, and the cached surface_ must stay as derived from the spec for later frames.
        s.surface = surface_;
        const control_surface::SlotValue slot_value = [&](wire::HostSlot slot) {
            return handles_.params->slot_value(slot.index());
        };
        control_surface::resolve_bound_route_amounts(s.surface, spec, slot_value);
        control_surface::resolve_bound_control_values(s.surface, spec, slot_value);
        s.spec_name = spec.identity.name;
        s.is_instrument = spec.synth.has_value();
        s.visual = spec.visual;
    });

    s.output_peak = handles_.peak_meter->load(std::memory_order_relaxed);
    const daw_shell_state::ScopeRing& ring = handles_.live_tap->ring();
    s.scope = ring.read_view();
    s.spectrum = ring.analyze(128);

    const runtime::EngineShared& transport = *handles_.host_transport;
    const std::uint32_t flags = transport.flags();
    // Tempo and position are filled in only when the transport's flags say they are known;
    // otherwise the snapshot keeps its defaults.
    if (flags & runtime::EngineShared::kTempo) s.tempo_bpm = transport.tempo();
    if (flags & runtime::EngineShared::kPosition) s.beat_position = transport.position();
    s.playing = (flags & runtime::EngineShared::kPlaying) != 0;

    s.instance_id = handles_.instance_id->get();
    s.diagnostics = observability::diagnostics_enabled();
    if (s.diagnostics && s.instance_id) {
        if (const auto t = observability::lookup_telemetry(*s.instance_id)) s.telemetry = readout_of(*t);
    }
    {
        // Held just for the copy, so set_status on another thread waits no longer than that.
        std::lock_guard lock(status_mutex_);
        s.status = status_;
    }
    s.input_peaks = dsp_exec::external_bus_peaks(handles_.external_buses);
    // Once an editor has drawn, the engine keeps collecting meters and modulation values.
    handles_.node_meters->set_enabled(true);
    s.node_meters = handles_.node_meters->snapshot();
    handles_.mod_values->set_enabled(true);
    s.mod_values = handles_.mod_values->snapshot();
    s.presets = daw_shell_state::list_user_presets(daw_shell_state::user_preset_dir(),
                                                   daw_shell_state::PresetKind::instrument);
    // Has to come after the callback above, which fills all three. Any one of them is enough for a
    // face.
    s.has_face = !s.bound_controls.empty() || s.visual.has_value() || !s.surface.controls.empty();
    return s;
}

}  // namespace kivel::daw_shell
