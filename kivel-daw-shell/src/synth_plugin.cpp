#include "kivel/daw_shell/synth_plugin.hpp"

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/face/face.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <set>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

#include "kivel/control_surface/host_labels.hpp"
#include "kivel/daw_shell/library_threads.hpp"
#include "kivel/daw_shell/live_adapters.hpp"
#include "kivel/daw_shell_state/live_tap.hpp"
#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/swap_engine.hpp"
#include "kivel/frontier_builder/diagnostics_tools.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"
#include "kivel/observability/telemetry.hpp"
#include "kivel/mcp_bridge/instances.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/platform/secure.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/starting.hpp"

namespace kivel::daw_shell {

namespace {

using daw_shell_state::HostSlot;
using daw_shell_state::kSlotCount;
using observability::Level;

// Sample rates outside this range are taken as its nearest end; NaN as 48 kHz.
float clamp_rate(double rate) {
    if (!(rate == rate)) return 48000.0f;
    return static_cast<float>(std::clamp(rate, 1.0, 768000.0));
}

// The names the host shows, every slot given: a slot the spec no longer labels goes back to its
// own name instead of keeping the last spec's label.
std::map<std::string, std::string> every_slot_name(std::map<std::string, std::string> names) {
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        if (const auto slot = HostSlot::from_index(static_cast<std::uint8_t>(i))) names.try_emplace(std::string(slot->name()), "");
    }
    return names;
}

clap::FloatParamSpec slot_param_spec(daw_shell_state::SynthParams& params, std::size_t index) {
    daw_shell_state::SlotParam& slot = params.slot_param(index);
    clap::FloatParamSpec s;
    s.name = std::string(slot.name());
    s.min = 0.0f;
    s.max = 1.0f;
    s.default_value = slot.default_value();
    // The bank ramps the values the engine hears; the framework's own ramp is not used.
    s.ramp_ms = 0.0f;
    s.value_to_text = [&slot](float v) { return slot.value_to_text(v); };
    s.text_to_value = [&slot](std::string_view text) { return slot.text_to_value(text); };
    return s;
}

}  // namespace

float slot_gain(float v) noexcept { return std::pow(10.0f, (48.0f * v - 24.0f) / 20.0f); }

namespace {

// The output stage's slots: bypass, input gain, output gain, mix, width (the first five of the bank).
constexpr std::size_t kStageSlots = 5;
enum StageSlot : std::size_t { kBypass = 0, kInputGain = 1, kOutputGain = 2, kMix = 3, kWidth = 4 };

// One output-stage slot's 10 ms linear ramp, stepped once per output sample: the bank's own ramps
// follow the control ticks, which run ahead of the output stage by a whole piece.
struct StageRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::uint32_t remaining = 0;
    bool started = false;

    void snap(float v) {
        started = true;
        current = target = v;
        remaining = 0;
    }
    // The slot's values over one piece toward `v`, which holds for the whole piece; true when
    // they are all one value (the ramp at rest), so that the caller maps one value, not n.
    bool fill(float* out, std::uint32_t n, float v, std::uint32_t ramp_samples) {
        if (!started) snap(v);
        if (v != target) {
            target = v;
            remaining = ramp_samples;
            step = (target - current) / static_cast<float>(ramp_samples);
        }
        const bool moving = remaining > 0;
        std::uint32_t i = 0;
        for (; i < n && remaining > 0; ++i) out[i] = current = --remaining == 0 ? target : current + step;
        std::fill(out + i, out + n, current);
        return !moving;
    }
};

}  // namespace

namespace {

std::atomic<bool> g_allow_unchanged{true};
std::atomic<bool> g_allow_silent_skips{true};
std::atomic<std::uint64_t> g_unchanged_blocks{0};
std::atomic<void (*)(void*)> g_after_host_copy{nullptr};
std::atomic<void*> g_after_host_copy_arg{nullptr};

bool all_plus_zero(const float* x, std::uint32_t n) noexcept {
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < n; ++i) bits |= std::bit_cast<std::uint32_t>(x[i]);
    return bits == 0;
}

// Which side-chain buses the block writes (one bit each), and whether every sample it writes
// them from is +0 (a bus past the 64th counts as not zero).
struct InputScan {
    std::uint64_t written = 0;
    bool zero = true;
};
InputScan scan_inputs(const clap::ProcessBlock& block, std::size_t buses) noexcept {
    InputScan scan;
    for (std::size_t i = 0; i < block.inputs.size() && i < buses; ++i) {
        const clap::AudioBus& bus = block.inputs[i];
        if (bus.channels == nullptr) continue;
        std::uint32_t used = 0;
        if (bus.channel_count >= 2 && bus.channels[0] && bus.channels[1]) {
            used = 2;
        } else if (bus.channel_count == 1 && bus.channels[0]) {
            used = 1;
        }
        if (used == 0) continue;
        if (i >= 64) {
            scan.zero = false;
            continue;
        }
        scan.written |= std::uint64_t{1} << i;
        for (std::uint32_t c = 0; c < used && scan.zero; ++c) scan.zero = all_plus_zero(bus.channels[c], block.frames);
    }
    return scan;
}

struct ControlTicks {
    daw_shell_state::SynthParams& params;
    const daw_shell_state::RoutingSnapshot& routing;
    void operator()() const { daw_shell_state::run_control_tick(params, routing); }
    void operator()(std::size_t n) const { daw_shell_state::run_control_ticks(params, routing, n); }
};

}  // namespace

namespace detail {
void allow_unchanged_blocks(bool allow) noexcept { g_allow_unchanged.store(allow, std::memory_order_relaxed); }
std::uint64_t unchanged_blocks() noexcept { return g_unchanged_blocks.load(std::memory_order_relaxed); }
void allow_silent_skips(bool allow) noexcept { g_allow_silent_skips.store(allow, std::memory_order_relaxed); }
void set_after_host_copy_hook(void (*hook)(void*), void* arg) noexcept {
    g_after_host_copy_arg.store(arg, std::memory_order_relaxed);
    g_after_host_copy.store(hook, std::memory_order_release);
}
}  // namespace detail

struct SynthPlugin::Parts {
    std::shared_ptr<runtime::EngineShared> transport;
    std::vector<runtime::ExternalBusPtr> buses;
    std::shared_ptr<dsp_exec::NodeMeterBank> node_meters = std::make_shared<dsp_exec::NodeMeterBank>();
    std::shared_ptr<dsp_exec::ModValueBank> mod_values = std::make_shared<dsp_exec::ModValueBank>();
    std::shared_ptr<EngineContextCell> engine_context = std::make_shared<EngineContextCell>();
    std::shared_ptr<std::atomic<float>> peak_meter = std::make_shared<std::atomic<float>>(0.0f);
    std::shared_ptr<runtime::EngineSwap> swap;
    std::vector<std::unique_ptr<clap::FloatParam>> host_params;
    std::vector<float> in_l, in_r, out_l, out_r;
    // The output stage's slot values, one per sample of the piece in progress (the two gains as
    // factors).
    std::array<std::vector<float>, kStageSlots> stage;
    std::array<StageRamp, kStageSlots> stage_ramps{};
    // Frames at the start of each stage list that hold its ramp's resting value (as a factor for
    // the gains), written by an earlier piece: a piece no longer than that, with the ramp still
    // at rest toward the same target, finds its list ready.
    std::array<std::uint32_t, kStageSlots> stage_rest{};
    std::uint32_t stage_ramp_samples = 480;
    runtime::StereoWidth width{48000.0f};
    runtime::DryDelay dry;
    std::vector<runtime::DryDelay> channel_dry;
    std::shared_ptr<InstanceIdCell> instance_id = std::make_shared<InstanceIdCell>();
    // The live spec's publish listener reaches the plug-in through this while it lives.
    struct InfoLink {
        std::mutex mutex;
        SynthPlugin* plugin = nullptr;
    };
    std::shared_ptr<InfoLink> info_link = std::make_shared<InfoLink>();
    bool registered = false;
    mcp_bridge::InstanceRegistration registration;
    std::shared_ptr<daw_shell_state::LiveTapState> tap = daw_shell_state::new_live_tap();
    observability::TelemetryHandle telemetry;
    std::shared_ptr<observability::TelemetryCell> cell;
    // The engine slot's reset count as last handed to the telemetry cell.
    std::uint64_t engine_resets = 0;
    // The cell the audio thread writes. A cell it may still hold when the instance takes another
    // id is kept alive here, never freed under it.
    std::atomic<observability::TelemetryCell*> cell_now{nullptr};
    std::vector<std::shared_ptr<observability::TelemetryCell>> retired_cells;
    std::uint32_t latency = 0;
    float sample_rate = 48000.0f;
    std::uint32_t host_max = 512;
    bool active = false;
    // Each slot's host value as the last pass over the slots copied it, or as a queued value
    // sent to the host left it (audio thread): a value that moved since came from the host (an
    // event, the editor) after whatever a commit queued for the slot.
    std::array<float, kSlotCount> host_seen{};
    bool host_seen_valid = false;
    // Steps with every change of a host parameter's value or modulation (any thread).
    std::atomic<std::uint32_t> host_changes{0};
    // host_changes as read right before the last pass over the slots.
    std::uint32_t host_changes_seen = 0;
    // Set by a whole host block of one piece that was skipped silent, took in +0 side-chain
    // input (so the buses in `idle_written` hold n zeros) and sent the queued values, with its
    // frames and the override count read before that send: the next block, finding the same,
    // can play the same zeros (process_unchanged).
    bool idle_ready = false;
    std::uint32_t idle_frames = 0;
    std::uint64_t idle_written = 0;
    std::uint32_t idle_override_sets = 0;
};

std::expected<std::unique_ptr<SynthPlugin>, runtime::RuntimeCompileError> SynthPlugin::create() {
    spec::KivelSpec starter = spec::default_synth_spec("New Synth");
    // The engine slot starts the reaper.
    stop_library_threads_at_unload();
    auto parts = std::make_unique<Parts>();
    parts->transport = runtime::EngineShared::create();
    parts->buses.push_back(dsp_exec::ExternalBus::create());
    runtime::EngineContext context;
    context.external_buses = parts->buses;
    context.meter_bank = parts->node_meters;
    context.mod_bank = parts->mod_values;
    parts->engine_context->context = context;
    auto swap = runtime_synth::new_engine_swap(starter, context, parts->transport);
    if (!swap) return std::unexpected(swap.error());
    parts->swap = std::shared_ptr<runtime::EngineSwap>(std::move(*swap));
    parts->in_l.assign(2048, 0.0f);
    parts->in_r.assign(2048, 0.0f);
    parts->out_l.assign(2048, 0.0f);
    parts->out_r.assign(2048, 0.0f);
    for (auto& values : parts->stage) values.assign(2048, 0.0f);
    return std::make_unique<SynthPlugin>(std::move(parts));
}

SynthPlugin::SynthPlugin(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {
    spec::KivelSpec starter = spec::default_synth_spec("New Synth");
    handles_.engine = std::make_shared<daw_shell_state::SwapEngine>(parts_->swap);
    handles_.live = daw_shell_state::new_live_state(std::move(starter), parts_->swap->control_bridge());
    handles_.params = std::make_shared<daw_shell_state::SynthParams>();
    handles_.pending_slot_values = std::make_shared<daw_shell_state::PendingSlotValues>(handles_.params);
    handles_.history = std::make_shared<daw_shell_state::SessionHistory>();
    parts_->host_params.reserve(kSlotCount);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        parts_->host_params.push_back(std::make_unique<clap::FloatParam>(slot_param_spec(*handles_.params, i)));
        parts_->host_params.back()->count_changes_in(&parts_->host_changes);
    }
    // Whoever changes the spec (an apply from the bridge or the editor, a state load), the host's
    // parameter names and modules follow it.
    parts_->info_link->plugin = this;
    handles_.live->set_publish_listener([link = std::weak_ptr<Parts::InfoLink>(parts_->info_link)] {
        const auto held = link.lock();
        if (!held) return;
        std::lock_guard lock(held->mutex);
        if (held->plugin != nullptr) held->plugin->sync_host_info();
    });
}

SynthPlugin::~SynthPlugin() {
    // A bridge apply may still be building for this instance: its tables stop at the next frame.
    handles_.engine->stop_builds();
    // The live state may outlive the instance (a bridge call holding it): its listener lets go.
    handles_.live->set_publish_listener({});
    std::lock_guard lock(parts_->info_link->mutex);
    parts_->info_link->plugin = nullptr;
}

std::optional<std::string> SynthPlugin::instance_id() const { return parts_->instance_id->get(); }

float SynthPlugin::peak_meter() const { return parts_->peak_meter->load(std::memory_order_relaxed); }

FaceplateHandles SynthPlugin::faceplate_handles() const {
    const Parts& p = *parts_;
    return {p.buses,          handles_.params,  handles_.engine,
            p.transport,      p.engine_context, handles_.live,
            p.peak_meter,     p.tap,            handles_.pending_slot_values,
            handles_.history, p.instance_id,    p.node_meters,
            p.mod_values};
}

namespace {

// The window's context over the framework's: a slot's gestures go to its host parameter.
class ClapEditorHostContext final : public EditorHostContext {
public:
    ClapEditorHostContext(clap::EditorContext& context, std::vector<clap::FloatParam*> params)
        : context_(context), params_(std::move(params)) {}

    void begin_gesture(HostSlot slot) override { context_.begin_gesture(*params_[slot.index()]); }
    void set_normalized(HostSlot slot, float value) override {
        context_.set_normalized_value(*params_[slot.index()], value);
    }
    void end_gesture(HostSlot slot) override { context_.end_gesture(*params_[slot.index()]); }
    void update_param_names(std::map<std::string, std::string> names) override {
        context_.context_update_param_names(every_slot_name(std::move(names)));
    }
    void update_active_params(std::vector<std::string> visible) override {
        context_.context_update_active_params(visible);
    }
    void update_param_modules(std::map<std::string, std::string> modules) override {
        context_.context_update_param_modules(modules);
    }

private:
    clap::EditorContext& context_;
    std::vector<clap::FloatParam*> params_;  // one per slot, in slot order
};

}  // namespace

std::unique_ptr<clap::Editor> SynthPlugin::editor() {
    std::vector<clap::FloatParam*> params;
    params.reserve(kSlotCount);
    for (const auto& p : parts_->host_params) params.push_back(p.get());
    auto factory = std::make_shared<faceplate::FaceplateHostFactory>(
        [handles = faceplate_handles(), params = std::move(params)](clap::EditorContext& context) {
            return std::static_pointer_cast<design::FaceplateHost>(
                make_faceplate_host(handles, std::make_shared<ClapEditorHostContext>(context, params)));
        });
    // The editor draws the face built from each frame's snapshot.
    faceplate::ViewServices services = faceplate::default_view_services();
    services.show_face = faceplate::face::show_face;
    return std::make_unique<faceplate::FaceplateEditor>(std::move(factory), std::move(services));
}

std::shared_ptr<EditorHostContext> SynthPlugin::editor_host_context() {
    if (wrapper_ == nullptr) return nullptr;
    std::vector<clap::FloatParam*> params;
    params.reserve(kSlotCount);
    for (const auto& p : parts_->host_params) params.push_back(p.get());
    return std::make_shared<ClapEditorHostContext>(wrapper_->editor_context(), std::move(params));
}

std::uint32_t SynthPlugin::reported_latency() const { return parts_->latency; }
std::uint32_t SynthPlugin::engine_latency() const { return parts_->swap->latency_samples(); }
std::size_t SynthPlugin::engine_voices() const { return parts_->swap->active_voices(); }

std::vector<clap::ParamRow> SynthPlugin::param_map() {
    std::vector<clap::ParamRow> rows;
    rows.reserve(kSlotCount);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        rows.push_back({std::string(handles_.params->slot_param(i).id()), parts_->host_params[i].get(), ""});
    }
    return rows;
}

std::map<std::string, std::string> SynthPlugin::serialize_fields() {
    if (reset_requested_.exchange(false)) log_lifecycle(Level::info, "host reset");
    // What the host set is part of the session: the document saved holds the host's values. A
    // state loaded before the first activation waits in the field as it came (the live spec is
    // not it yet) and takes the host's values when it is restored.
    if (!restore_pending_) daw_shell_state::Session::record_host_values(handles_, host_slot_values(false));
    return handles_.params->serialize_fields();
}

double SynthPlugin::saved_param_value(std::string_view id, const clap::FloatParam& param) {
    // A value a commit queued plays already; the host hears of it at the next block.
    if (const auto slot = HostSlot::from_name(id)) {
        if (const auto queued = handles_.params->overrides().get(*slot)) return std::clamp(*queued, 0.0f, 1.0f);
    }
    return param.plain_value();
}

std::expected<void, std::string> SynthPlugin::accept_state(const clap::StateDocument& doc) {
    const std::string key(daw_shell_state::kSessionFieldKey);
    if (const auto field = doc.fields.find(key); field != doc.fields.end()) {
        const auto bytes = daw_shell_state::read_byte_array(field->second);
        if (!bytes) return std::unexpected(fmt::format("session field {}: not an array of byte values", key));
        if (!bytes->empty()) {
            auto read = daw_shell_state::session_from_json(*bytes);
            if (!read) return std::unexpected(fmt::format("session field {}: {}", key, read.error().message()));
            // An instance not yet set up for audio restores the state at its first activation,
            // which can no longer refuse it: the spec is built now, as compile_check builds it (a
            // fresh 48 kHz, 512-frame context), so that a state that cannot play is refused here
            // as an active instance refuses it.
            if (!parts_->registered) {
                auto built = runtime_synth::build_engine(read->kivel, runtime::EngineContext{}, runtime::EngineShared::create());
                if (!built) return std::unexpected(fmt::format("the session's spec does not build: {}", built.error().message()));
            }
        }
    }
    listed_.reset();
    for (const auto& [id, value] : doc.params) {
        if (const auto slot = HostSlot::from_name(id)) listed_.set(slot->index());
    }
    restore_pending_ = true;
    return {};
}

void SynthPlugin::deserialize_fields(const std::map<std::string, std::string>& fields) {
    previous_blob_ = handles_.params->session_blob()->copy();
    handles_.params->deserialize_fields(fields);
}

std::vector<std::pair<HostSlot, float>> SynthPlugin::host_slot_values(bool listed_only) const {
    std::vector<std::pair<HostSlot, float>> values;
    values.reserve(kSlotCount);
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const auto slot = HostSlot::from_index(static_cast<std::uint8_t>(i));
        if (!slot || (listed_only && !listed_.test(i))) continue;
        values.emplace_back(*slot, parts_->host_params[i]->plain_value());
    }
    return values;
}

void SynthPlugin::log_lifecycle(Level level, const char* message) {
    observability::log_event(level, kLogTarget, message, {{"instance", instance_id().value_or("")}, {"kind", "synth"}});
}

bool SynthPlugin::publish_labels() {
    std::vector<control_surface::HostSlotLabel> labels;
    handles_.live->with_spec([&](const spec::KivelSpec& spec) {
        handles_.params->publish_host_value_display(spec);
        labels = control_surface::derive_host_slot_labels(spec);
    });
    if (wrapper_ == nullptr) return false;
    const auto names = control_surface::host_slot_name_map(labels);
    const auto modules = control_surface::host_slot_module_map(labels);
    bool changed = wrapper_->set_param_display_names(every_slot_name({names.begin(), names.end()}));
    changed = wrapper_->set_active_params(control_surface::visible_host_slots(labels)) || changed;
    changed = wrapper_->set_param_modules(std::map<std::string, std::string>(modules.begin(), modules.end())) || changed;
    return changed;
}

void SynthPlugin::sync_host_info() {
    const bool changed = publish_labels();
    if (wrapper_ == nullptr) return;
    // The host's own initialize or state load is no edit: the host reads what it needs, and a
    // rescan or a dirty mark there is what hosts take for a user's change.
    if (std::this_thread::get_id() == initializing_.load()) return;
    if (changed) wrapper_->request_task(clap::WrapperTask::rescan_info);
    wrapper_->request_task(clap::WrapperTask::rescan_values);
    wrapper_->mark_state_dirty();
}

bool SynthPlugin::initialize(const clap::AudioLayout& layout, const clap::BufferConfig& config, clap::InitContext& ctx) {
    Parts& p = *parts_;
    if (reset_requested_.exchange(false)) log_lifecycle(Level::info, "host reset");
    // While a restore runs beside the audio thread, the positions its commit queues are not sent
    // to the host as gestures: the load applies them itself, as no edit.
    loading_.store(true, std::memory_order_release);
    initializing_.store(std::this_thread::get_id());
    struct LoadDone {
        std::atomic<bool>& flag;
        std::atomic<std::thread::id>& thread;
        ~LoadDone() {
            thread.store(std::thread::id());
            flag.store(false, std::memory_order_release);
        }
    } load_done{loading_, initializing_};
    // A second initialize without a deactivate is a state restore while the audio thread may be
    // running: it restores the session only and leaves the buffers and delays the audio uses.
    const bool restore_only = p.active;
    if (!restore_only) configure_audio(layout, config);
    SessionField field = read_session_field();
    const bool registered_now = !p.registered;
    if (registered_now) register_instance(field, config.max_frames);
    if (!restore_or_rebuild(field, registered_now, ctx.restoring())) return false;

    sync_host_info();
    if (registered_now) {
        const std::string id = instance_id().value_or("");
        if (!id.empty() && (!field.persisted_id || *field.persisted_id != id)) {
            daw_shell_state::Session::persist_instance_id(handles_, id);
        }
    }

    const std::uint32_t latency = p.swap->latency_samples();
    if (!restore_only) p.latency = latency;
    ctx.set_latency_samples(latency);
    // A restore runs beside the audio thread, whose bridge it leaves alone: the engine it swapped
    // in came with a bridge built for this rate.
    if (!restore_only) {
        if (auto bridge = p.swap->control_bridge()) bridge->set_sample_rate(p.sample_rate);
    }
    p.active = true;
    p.tap->set_active(true);
    return true;
}

void SynthPlugin::configure_audio(const clap::AudioLayout& layout, const clap::BufferConfig& config) {
    Parts& p = *parts_;
    const float rate = clamp_rate(config.sample_rate);
    const std::uint32_t frames = std::clamp<std::uint32_t>(config.max_frames, 1u, kMaxWorkFrames);
    for (auto* buffer : {&p.in_l, &p.in_r, &p.out_l, &p.out_r}) buffer->assign(frames, 0.0f);
    for (auto& values : p.stage) values.assign(frames, 0.0f);
    p.stage_ramps = {};
    p.stage_rest = {};
    p.idle_ready = false;
    p.stage_ramp_samples = static_cast<std::uint32_t>(std::max(1.0f, std::round(rate * 0.01f)));
    p.host_max = config.max_frames;
    p.sample_rate = rate;
    p.tap->ring().set_sample_rate(rate);
    p.width = runtime::StereoWidth(rate);
    p.dry.reset();
    p.channel_dry.assign(layout.main_output_channels.value_or(2) > 64 ? 64 : layout.main_output_channels.value_or(2),
                         runtime::DryDelay());
    handles_.params->set_sample_rate(rate);
    runtime::EngineContext context;
    context.external_buses = p.buses;
    context.meter_bank = p.node_meters;
    context.mod_bank = p.mod_values;
    context.sample_rate = rate;
    context.set_max_block(std::max<std::uint32_t>(std::min(config.max_frames, kMaxWorkFrames), 64u));
    {
        std::lock_guard lock(p.engine_context->mutex);
        p.engine_context->context = context;
    }
    p.swap->set_context(std::move(context));
}

SynthPlugin::SessionField SynthPlugin::read_session_field() const {
    SessionField field;
    const std::string bytes = handles_.params->session_blob()->copy();
    field.bytes = bytes.size();
    if (!bytes.empty()) {
        auto read = daw_shell_state::session_from_json(bytes);
        if (read) {
            field.document = std::move(*read);
        } else {
            field.parse_error = read.error().message();
        }
    }
    if (field.document && !field.document->instance_id.empty()) field.persisted_id = field.document->instance_id;
    return field;
}

void SynthPlugin::register_instance(const SessionField& field, std::uint32_t host_max_block) {
    Parts& p = *parts_;
    const bool restored_session = field.document.has_value();
    const bool restored_id_empty = field.document && field.document->instance_id.empty();
    // Logging first: the registration starts the bridge server, whose start failure is logged.
    observability::init_observability("synth");
    auto registered = mcp_bridge::register_live_instance(std::make_shared<ShellLiveSession>(handles_),
                                                         std::make_shared<ShellLiveTap>(p.tap), field.persisted_id);
    std::string id;
    if (registered) {
        id = *registered;
        p.registration = mcp_bridge::InstanceRegistration(id);
    } else {
        // The bridge is unreachable for this instance; it still gets an id for its session.
        observability::log_event(Level::error, kLogTarget, fmt::format("bridge registration failed: {}", registered.error().message()));
        id = field.persisted_id.value_or("kivel-" + platform::random_hex(6).value_or("instance"));
    }
    p.tap->set_label(daw_shell_state::live_tap_label(id));
    const bool reused = field.persisted_id && *field.persisted_id == id;
    // read_diagnostics answers from the process's telemetry (installing it again is harmless).
    frontier_builder::install_telemetry_lookup(&observability::lookup_telemetry);
    p.telemetry = observability::register_telemetry(id, "synth");
    p.cell = p.telemetry.cell();
    p.cell_now.store(p.cell.get(), std::memory_order_release);
    observability::log_event(Level::info, kLogTarget, "plugin instance initialized",
                             {{"instance", id},
                              {"kind", "synth"},
                              {"sample_rate", p.sample_rate},
                              {"max_block", host_max_block},
                              {"reused_persisted_id", reused},
                              {"restored_session", restored_session},
                              {"restored_id_empty", restored_id_empty},
                              {"blob_len", field.bytes}});
    if (restored_session && !reused) {
        observability::log_event(
            Level::warn, kLogTarget,
            "minted a fresh MCP id despite a restored session — stable id was not reused (device-change churn source)",
            {{"instance", id}, {"restored_id_empty", restored_id_empty}, {"blob_len", field.bytes}});
    }
    p.instance_id->set(id);
    p.registered = true;
}

bool SynthPlugin::restore_or_rebuild(SessionField& field, bool registered_now, bool restoring) {
    // A host state waiting since its load is restored: the saved spec, its slot values and, over
    // them, the values the host's parameter list set. Any other initialize (an activation, again
    // after a deactivation) builds the live spec for this configuration and leaves every value
    // where it is. A restored spec that does not build refuses the host's load, leaving what ran
    // before, its session field included; at an activation the live spec plays on and the field
    // is written from it.
    bool recompile = true;
    if (field.parse_error) {
        observability::log_event(Level::error, kLogTarget, fmt::format("session blob deserialize failed: {}", *field.parse_error));
    }
    // The first initialize restores whatever the field holds, however it got there.
    const bool restore = (restore_pending_ || registered_now) && field.document.has_value();
    restore_pending_ = false;
    if (restore) {
        auto restored = daw_shell_state::Session::restore_state(handles_, std::move(*field.document), host_slot_values(true));
        listed_.reset();
        if (restored) {
            apply_restored_slot_values(*restored);
            recompile = false;
            if (!registered_now && field.persisted_id && *field.persisted_id != instance_id().value_or("")) {
                adopt_saved_id(*field.persisted_id);
            }
        } else if (restoring) {
            observability::log_event(Level::error, kLogTarget,
                                     fmt::format("state load refused: the session's spec does not build: {}", restored.error().message()));
            handles_.params->session_blob()->replace(std::move(previous_blob_));
            previous_blob_.clear();
            return false;
        } else {
            observability::log_event(Level::error, kLogTarget,
                                     fmt::format("recompile on init (restored session) failed: {}", restored.error().message()));
        }
    }
    previous_blob_.clear();
    if (recompile) {
        // Under the commit lock: a bridge edit arriving meanwhile lands before or after, whole.
        auto applied = daw_shell_state::Session::rebuild(handles_);
        if (!applied) {
            observability::log_event(Level::error, kLogTarget,
                                     fmt::format("recompile on init (starter spec) failed: {}", applied.error().message()));
        }
        // A field that did not read or build is written again from what plays.
        if (field.parse_error || restore) daw_shell_state::Session::record_host_values(handles_, host_slot_values(false));
    }
    return true;
}

void SynthPlugin::adopt_saved_id(const std::string& saved) {
    Parts& p = *parts_;
    const std::string current = instance_id().value_or("");
    const auto listed = mcp_bridge::instance_registry().list_instances();
    const bool held = !listed || std::any_of(listed->begin(), listed->end(),
                                             [&](const mcp_bridge::InstanceMeta& m) { return m.id == saved; });
    if (held) {
        observability::log_event(Level::warn, kLogTarget,
                                 "minted a fresh MCP id despite a restored session: the saved id is live in this process",
                                 {{"instance", current}, {"saved", saved}});
        daw_shell_state::Session::persist_instance_id(handles_, current);
        return;
    }
    auto registered = mcp_bridge::register_live_instance(std::make_shared<ShellLiveSession>(handles_),
                                                         std::make_shared<ShellLiveTap>(p.tap), saved);
    if (!registered) {
        observability::log_event(Level::error, kLogTarget,
                                 fmt::format("bridge registration failed: {}", registered.error().message()));
        return;
    }
    // The new entry first, then the old one goes: the instance is listed all along.
    p.registration = mcp_bridge::InstanceRegistration(*registered);
    p.tap->set_label(daw_shell_state::live_tap_label(*registered));
    p.retired_cells.push_back(p.cell);
    p.telemetry = observability::register_telemetry(*registered, "synth");
    p.cell = p.telemetry.cell();
    p.cell_now.store(p.cell.get(), std::memory_order_release);
    p.instance_id->set(*registered);
    observability::log_event(Level::info, kLogTarget, "plugin instance took back its saved id",
                             {{"instance", *registered}, {"replaced", current}});
}

void SynthPlugin::apply_restored_slot_values(const std::vector<std::pair<HostSlot, float>>& values) {
    // A load is no edit: the knob positions go to the host parameters as they are, never as
    // gestures, which a host records (and marks its project modified for), and with no rescan.
    for (const auto& [slot, value] : values) parts_->host_params[slot.index()]->set_plain_value(value);
}

void SynthPlugin::reset() { reset_requested_.store(true, std::memory_order_relaxed); }

void SynthPlugin::deactivate() {
    if (reset_requested_.exchange(false)) log_lifecycle(Level::info, "host reset");
    parts_->active = false;
    parts_->tap->set_active(false);
    log_lifecycle(Level::warn, "host DEACTIVATED this instance (render parked/unloaded)");
}

void SynthPlugin::copy_host_values() noexcept {
    Parts& p = *parts_;
    daw_shell_state::SynthParams& bank = *handles_.params;
    daw_shell_state::SlotOverrides& overrides = bank.overrides();
    // Lowered before the pass it guards: a bank write by another thread during or after the
    // pass raises it again, and the next block passes again.
    bank.take_written();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        clap::FloatParam& param = *p.host_params[i];
        // One read of the host's value serves the comparison, the bank and host_seen, so a set
        // landing meanwhile is either in all three or in none (and then moves the counter on).
        const float plain = param.plain_value();
        // The most recent change wins: a host value set after a commit queued one for its slot
        // is what plays from now on, and the queued value never reaches the host.
        if (p.host_seen_valid && plain != p.host_seen[i]) {
            const auto slot = HostSlot::from_index(i);
            if (slot && overrides.get(*slot)) (void)overrides.take(*slot);
        }
        bank.slot_param(i).copy_host_value(param.value_at(plain));
        p.host_seen[i] = plain;
    }
    p.host_seen_valid = true;
}

void SynthPlugin::push_queued_slot_values() noexcept {
    if (wrapper_ == nullptr) return;
    daw_shell_state::SlotOverrides& overrides = handles_.params->overrides();
    clap::EditorContext& editor = wrapper_->editor_context();
    for (std::size_t i = 0; i < kSlotCount; ++i) {
        const auto slot = HostSlot::from_index(i);
        if (!slot) continue;
        const auto queued = overrides.get(*slot);
        if (!queued) continue;
        // The bank holds the value before the cell empties, so a reader never sees neither.
        handles_.params->slot_param(i).set_value(*queued);
        // The editor's sync may have sent it meanwhile; whoever empties the cell sends it.
        const auto value = overrides.take(*slot);
        if (!value) continue;
        clap::FloatParam& param = *parts_->host_params[i];
        editor.begin_gesture(param);
        editor.set_normalized_value(param, *value);
        editor.end_gesture(param);
        // What this thread set is no host change; a host set landing after it still differs.
        parts_->host_seen[i] = param.from_normalized(*value);
    }
}

bool SynthPlugin::process_unchanged(const clap::ProcessBlock& block, std::uint64_t written) {
    Parts& p = *parts_;
    const std::uint32_t n = block.frames;
    // The last block was this one's kind: one piece, skipped silent, the same frames and the
    // same buses written with +0 (they hold the zeros this block would write). With no note, no
    // host value or modulation, no bank write, no queued value and no load since, everything a
    // block does comes out as it did then but the clocks, which move on.
    if (!p.idle_ready || n == 0 || n != p.idle_frames || written != p.idle_written || !block.notes.empty() ||
        block.offset != 0 || !block.last || !g_allow_unchanged.load(std::memory_order_relaxed)) {
        return false;
    }
    if (block.outputs.size() != 1 || block.outputs[0].channel_count == 0 || block.outputs[0].channels == nullptr) return false;
    if (loading_.load(std::memory_order_acquire)) return false;
    daw_shell_state::SynthParams& bank = *handles_.params;
    if (!p.host_seen_valid || p.host_changes.load(std::memory_order_acquire) != p.host_changes_seen ||
        bank.written() || bank.overrides().sets() != p.idle_override_sets) {
        return false;
    }
    // Every output-stage list at rest toward its target: fill_output_stage would do nothing.
    for (std::size_t k = 0; k < kStageSlots; ++k) {
        const StageRamp& ramp = p.stage_ramps[k];
        const auto queued = bank.overrides().get(*HostSlot::from_index(static_cast<std::uint8_t>(k)));
        const float target = queued ? std::clamp(*queued, 0.0f, 1.0f) : bank.slot_param(k).value();
        if (!ramp.started || ramp.remaining != 0 || target != ramp.target || p.stage_rest[k] < n) return false;
    }
    const auto snap = daw_shell_state::load_routing_snapshot(*handles_.live);
    if (snap.get() == nullptr || !snap->is_synth) return false;

    const auto start = std::chrono::steady_clock::now();
    const clap::AudioBus& main = block.outputs[0];
    float* l = main.channels[0];
    float* r = main.channel_count > 1 ? main.channels[1] : nullptr;
    ControlTicks tick{bank, *snap};
    {
        auto access = p.swap->lock_slot();
        // A new engine may have come without a crossfade: the full path tells the host.
        if (access->current().latency_samples() != p.latency) return false;
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif
        if (!skip_silent_engine(access.slot(), l, r, n, runtime::TickFn::of_repeating(tick))) return false;
    }
    for (std::uint32_t c = 2; c < main.channel_count; ++c) {
        if (main.channels[c]) std::fill_n(main.channels[c], n, 0.0f);
    }
    publish_transport(block);
    // The meters and the scope take the zeros as the full path gives them.
    PieceMeter zeros;
    zeros.add_zeros(l, r, n);
    publish_meters(zeros);
    write_scope(l, r, n);
    if (block.silent != nullptr) *block.silent = true;
    record_telemetry(start, n);
    g_unchanged_blocks.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void SynthPlugin::publish_transport(const clap::ProcessBlock& block) {
    if (block.transport == nullptr) return;
    const clap::ClapEventTransport& t = *block.transport;
    std::optional<double> tempo;
    if ((t.flags & clap::kClapTransportHasTempo) && std::isfinite(t.tempo) && t.tempo > 0.0) tempo = t.tempo;
    std::optional<double> beats;
    if (t.flags & clap::kClapTransportHasBeatsTimeline) {
        beats = static_cast<double>(t.song_pos_beats) / static_cast<double>(clap::kClapBeatTimeFactor);
    } else if (tempo && (t.flags & clap::kClapTransportHasSecondsTimeline)) {
        beats = static_cast<double>(t.song_pos_seconds) / static_cast<double>(clap::kClapSecTimeFactor) / 60.0 * *tempo;
    }
    if (beats && !std::isfinite(*beats)) beats.reset();
    std::optional<std::int32_t> num, den;
    if ((t.flags & clap::kClapTransportHasTimeSignature) && t.tsig_num > 0 && t.tsig_denom > 0) {
        num = t.tsig_num;
        den = t.tsig_denom;
    }
    parts_->transport->publish((t.flags & clap::kClapTransportIsPlaying) != 0, tempo, beats, num, den);
}

void SynthPlugin::record_telemetry(std::chrono::steady_clock::time_point start, std::uint32_t n) {
    Parts& p = *parts_;
    if (auto* cell = p.cell_now.load(std::memory_order_acquire)) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
        cell->record_block(static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0)), n, p.sample_rate,
                             p.peak_meter->load(std::memory_order_relaxed), dc_meter_.load(std::memory_order_relaxed),
                             static_cast<std::uint32_t>(p.swap->active_voices()));
        // The audio thread logs nothing: the watcher thread logs the resets it finds in the cell.
        const std::uint64_t resets = p.swap->engine_resets();
        if (resets != p.engine_resets) {
            cell->engine_resets.fetch_add(resets - p.engine_resets, std::memory_order_relaxed);
            p.engine_resets = resets;
        }
    }
}

clap::ClapProcessStatus SynthPlugin::process(const clap::ProcessBlock& block) {
    Parts& p = *parts_;
    const std::uint32_t n = block.frames;

    const InputScan inputs = scan_inputs(block, p.buses.size());
    if (inputs.zero && process_unchanged(block, inputs.written)) return clap::kClapProcessContinue;
    p.idle_ready = false;

    // Side-chain inputs into the external buses.
    for (std::size_t i = 0; i < block.inputs.size() && i < p.buses.size(); ++i) {
        const clap::AudioBus& bus = block.inputs[i];
        if (bus.channels == nullptr) continue;
        if (bus.channel_count >= 2 && bus.channels[0] && bus.channels[1]) {
            p.buses[i]->write_stereo({bus.channels[0], n}, {bus.channels[1], n});
        } else if (bus.channel_count == 1 && bus.channels[0]) {
            p.buses[i]->write_mono({bus.channels[0], n});
        }
    }

#if defined(__x86_64__) || defined(__i386__)
    // Flush denormals to zero so decaying filters and envelopes stay cheap.
    _mm_setcsr(_mm_getcsr() | 0x8040u);
#endif

    publish_transport(block);

    if (block.outputs.empty() || block.outputs[0].channel_count == 0 || block.outputs[0].channels == nullptr) {
        return clap::kClapProcessContinue;
    }
    if (n > p.host_max) return clap::kClapProcessContinue;
    const clap::AudioBus& main = block.outputs[0];
    for (std::uint32_t c = 0; c < main.channel_count; ++c) {
        if (main.channels[c]) std::fill_n(main.channels[c], n, 0.0f);
    }

    const auto start = std::chrono::steady_clock::now();
    // The per-slot passes run only when a value may have moved: with no host change since
    // host_seen was read and no bank write since the last pass, they would find and set nothing
    // new. The counter is read before the pass and that reading is what counts as seen: a set
    // landing during the pass or the render moves it past, so the next block passes again.
    const std::uint32_t changes = p.host_changes.load(std::memory_order_acquire);
    const bool host_still = p.host_seen_valid && changes == p.host_changes_seen;
    daw_shell_state::SynthParams& bank = *handles_.params;
    if (!host_still || bank.written()) {
        copy_host_values();
        p.host_changes_seen = changes;
    }
    if (auto hook = g_after_host_copy.load(std::memory_order_acquire)) hook(g_after_host_copy_arg.load(std::memory_order_relaxed));

    const std::uint32_t piece = static_cast<std::uint32_t>(p.out_l.size());
    // Only the main output is written; with more, some would not be known to be silent.
    bool silent = block.outputs.size() == 1;
    for (std::uint32_t offset = 0; offset < n; offset += piece) {
        silent = process_piece(block, offset, std::min(piece, n - offset), offset == 0) && silent;
    }
    if (block.silent != nullptr) *block.silent = silent;
    // Sent once the whole host block has played: a host value later in the block still wins.
    const std::uint32_t override_sets = bank.overrides().sets();
    const bool sends = block.last && !loading_.load(std::memory_order_acquire);
    if (sends) push_queued_slot_values();
    p.idle_ready = silent && sends && inputs.zero && block.offset == 0 && n <= piece;
    p.idle_frames = n;
    p.idle_written = inputs.written;
    p.idle_override_sets = override_sets;

    record_telemetry(start, n);
    return clap::kClapProcessContinue;
}

void SynthPlugin::fill_output_stage(std::uint32_t n) noexcept {
    Parts& p = *parts_;
    daw_shell_state::SynthParams& params = *handles_.params;
    if (n == 0) return;
    for (std::size_t k = 0; k < kStageSlots; ++k) {
        StageRamp& ramp = p.stage_ramps[k];
        float* out = p.stage[k].data();
        // A queued value (a commit's, a load's) is the target from the piece's first sample and
        // glides there as the bank's value does: only a stage that has not yet played starts at it.
        const auto queued = params.overrides().get(*HostSlot::from_index(static_cast<std::uint8_t>(k)));
        const float target = queued ? std::clamp(*queued, 0.0f, 1.0f) : params.slot_param(k).value();
        if (ramp.started && ramp.remaining == 0 && target == ramp.target && p.stage_rest[k] >= n) continue;
        const bool constant = ramp.fill(out, n, target, p.stage_ramp_samples);
        p.stage_rest[k] = constant ? n : 0;
        // The two gains are kept as factors: the power function runs per sample only while
        // the slot glides.
        if (k == kInputGain || k == kOutputGain) {
            if (constant) {
                std::fill_n(out, n, slot_gain(out[0]));
            } else {
                for (std::uint32_t i = 0; i < n; ++i) out[i] = slot_gain(out[i]);
            }
        }
    }
}

void SynthPlugin::write_scope(const float* l, const float* r, std::uint32_t n) {
    if (l && r) {
        parts_->tap->ring().write({l, n}, std::span<const float>(r, n));
    } else if (l) {
        parts_->tap->ring().write({l, n});
    }
}

void SynthPlugin::PieceMeter::add(const float* x, std::uint32_t frames) noexcept {
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float a = std::fabs(x[i]);
        if (a > peak) peak = a;
        sum += x[i];
    }
    count += frames;
}

void SynthPlugin::publish_meters(const PieceMeter& meter) noexcept {
    Parts& p = *parts_;
    const float pm = p.peak_meter->load(std::memory_order_relaxed);
    p.peak_meter->store(0.85f * pm + 0.15f * meter.peak, std::memory_order_relaxed);
    const float dm = dc_meter_.load(std::memory_order_relaxed);
    dc_meter_.store(meter.count > 0 ? 0.85f * dm + 0.15f * static_cast<float>(meter.sum / static_cast<double>(meter.count))
                                    : 0.85f * dm,
                    std::memory_order_relaxed);
}

void SynthPlugin::follow_engine_latency() {
    Parts& p = *parts_;
    const std::uint32_t lat = p.swap->latency_samples();
    if (lat == p.latency) return;
    p.latency = lat;
    p.dry.reset();
    for (auto& d : p.channel_dry) d.reset();
    // The host learns it at the restart's activation; the framework sends the request from
    // the host's main thread (some hosts ignore one made on their audio thread).
    if (wrapper_ != nullptr) {
        clap::InitContext ctx(*wrapper_);
        ctx.set_latency_samples(lat);
        wrapper_->request_task(clap::WrapperTask::request_restart);
    }
}

void SynthPlugin::play_piece_notes(const clap::ProcessBlock& block, std::uint32_t offset, std::uint32_t n, bool first) {
    Parts& p = *parts_;
    const std::uint32_t end = offset + n;
    const bool last = end >= block.frames;
    for (const clap::NoteEvent& e : block.notes) {
        // Each note acts at the start of the piece that holds it.
        if (!((first || e.time >= offset) && (last || e.time < end))) continue;
        using Kind = clap::NoteEvent::Kind;
        if (e.kind == Kind::note_on) {
            if (e.key >= 0 && e.key <= 127) p.swap->note_on(static_cast<std::uint8_t>(e.key), static_cast<float>(std::clamp(e.value, 0.0, 1.0)));
        } else if (e.kind == Kind::note_off || e.kind == Kind::choke) {
            if (e.key == -1) {
                for (int k = 0; k < 128; ++k) p.swap->note_off(static_cast<std::uint8_t>(k));
            } else if (e.key >= 0 && e.key <= 127) {
                p.swap->note_off(static_cast<std::uint8_t>(e.key));
            }
        } else if (e.kind == Kind::midi) {
            const std::uint8_t status = e.midi[0] & 0xF0u;
            const std::uint8_t key = e.midi[1] & 0x7Fu;
            if (status == 0x90 && e.midi[2] > 0) {
                p.swap->note_on(key, static_cast<float>(e.midi[2] & 0x7Fu) / 127.0f);
            } else if (status == 0x80 || status == 0x90) {
                p.swap->note_off(key);
            }
        }
    }
}

bool SynthPlugin::skip_silent_engine(runtime::EngineSlot& slot, float* left, float* right, std::uint32_t n,
                                     runtime::TickFn tick) {
    Parts& p = *parts_;
    if (!g_allow_silent_skips.load(std::memory_order_relaxed)) return false;
    // The synth's inputs are unused zeros.
    return slot.skip_silent_stereo(p.in_l.data(), p.in_r.data(), left ? left : p.out_l.data(), right ? right : p.out_r.data(),
                                   n, tick);
}

bool SynthPlugin::render_synth_piece(const clap::AudioBus& main, std::uint32_t offset, std::uint32_t n,
                                     runtime::TickFn tick, PieceMeter& meter) {
    Parts& p = *parts_;
    const float* bypass = p.stage[kBypass].data();
    const float* output_gain = p.stage[kOutputGain].data();
    float* l = main.channels[0] ? main.channels[0] + offset : nullptr;
    float* r = main.channel_count > 1 && main.channels[1] ? main.channels[1] + offset : nullptr;
    // An idle bank skips its render. With the bypass and the output gain at rest (1 - bypass
    // >= 0, a gain above 0), the stage would map its zeros to +0: they go straight into the
    // host's lists. While either glides, the stage maps the zeros as it maps a render.
    const bool stage_rests = p.stage_rest[kBypass] >= n && p.stage_rest[kOutputGain] >= n;
    bool skipped = false;
    {
        auto access = p.swap->lock_slot();
        const bool passed =
            skip_silent_engine(access.slot(), stage_rests ? l : nullptr, stage_rests ? r : nullptr, n, tick);
        skipped = passed && stage_rests;
        if (!passed) access->process_stereo(p.in_l.data(), p.in_r.data(), p.out_l.data(), p.out_r.data(), n, tick);
    }
    if (skipped) {
        meter.add_zeros(l, r, n);
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            const float b = bypass[i];
            const float g = output_gain[i];
            if (l) l[i] = p.out_l[i] * g * (1.0f - b);
            if (r) r[i] = (1.0f - b) * (g * p.out_r[i]);
        }
        if (l) meter.add(l, n);
        if (r) meter.add(r, n);
    }
    write_scope(l, r, n);
    return skipped;
}

void SynthPlugin::render_effect_piece(const clap::AudioBus& main, std::uint32_t offset, std::uint32_t n,
                                      runtime::TickFn tick, bool wet_only, PieceMeter& meter) {
    Parts& p = *parts_;
    const float* bypass = p.stage[kBypass].data();
    const float* input_gain = p.stage[kInputGain].data();
    const float* output_gain = p.stage[kOutputGain].data();
    const float* mix = p.stage[kMix].data();
    float* width = p.stage[kWidth].data();
    p.dry.set_delay(p.latency);
    for (auto& d : p.channel_dry) d.set_delay(p.latency);
    if (main.channel_count == 2 && main.channels[0] && main.channels[1]) {
        float* l = main.channels[0] + offset;
        float* r = main.channels[1] + offset;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float gi = input_gain[i];
            p.in_l[i] = l[i] * gi;
            p.in_r[i] = r[i] * gi;
        }
        {
            auto access = p.swap->lock_slot();
            access->process_stereo(p.in_l.data(), p.in_r.data(), p.out_l.data(), p.out_r.data(), n, tick);
        }
        for (std::uint32_t i = 0; i < n; ++i) {
            const float b = bypass[i];
            const float g = output_gain[i];
            const float m = mix[i];
            const auto d = p.dry.process_frame(l[i], r[i]);
            const float wl = g * p.out_l[i];
            const float wr = g * p.out_r[i];
            const float ml = wet_only ? wl : (1.0f - m) * d[0] + m * wl;
            const float mr = wet_only ? wr : (1.0f - m) * d[1] + m * wr;
            l[i] = (1.0f - b) * ml + b * d[0];
            r[i] = (1.0f - b) * mr + b * d[1];
            // Bypassed, the width is 1: the dry signal passes as it came.
            width[i] = 1.0f + (1.0f - b) * (2.0f * width[i] - 1.0f);
        }
        // The width list now holds what the loop made of it, not the slot's value.
        p.stage_rest[kWidth] = 0;
        p.width.process(l, r, n, width);
        meter.add(l, n);
        meter.add(r, n);
        write_scope(l, r, n);
        return;
    }
    // One channel, or each of three or more in turn through the same engine.
    for (std::uint32_t c = 0; c < main.channel_count; ++c) {
        if (main.channels[c] == nullptr) continue;
        float* x = main.channels[c] + offset;
        for (std::uint32_t i = 0; i < n; ++i) p.in_l[i] = x[i] * input_gain[i];
        {
            auto access = p.swap->lock_slot();
            access->process_mono(p.in_l.data(), p.out_l.data(), n, tick);
        }
        runtime::DryDelay* dry = main.channel_count == 1 ? &p.dry : (c < p.channel_dry.size() ? &p.channel_dry[c] : nullptr);
        for (std::uint32_t i = 0; i < n; ++i) {
            const float b = bypass[i];
            const float g = output_gain[i];
            const float m = mix[i];
            const float d = dry ? dry->process_frame(x[i], main.channel_count == 1 ? x[i] : 0.0f)[0] : x[i];
            const float wet = g * p.out_l[i];
            x[i] = b * d + (1.0f - b) * (wet_only ? wet : m * wet + (1.0f - m) * d);
        }
        meter.add(x, n);
        p.tap->ring().write({x, n});
    }
}

bool SynthPlugin::process_piece(const clap::ProcessBlock& block, std::uint32_t offset, std::uint32_t n, bool first) {
    follow_engine_latency();
    const auto snap = daw_shell_state::load_routing_snapshot(*handles_.live);
    if (snap.get() == nullptr) return false;
    const daw_shell_state::RoutingSnapshot& routing = *snap;
    ControlTicks tick{*handles_.params, routing};
    const runtime::TickFn tick_fn = runtime::TickFn::of_repeating(tick);
    fill_output_stage(n);
    PieceMeter meter;
    bool skipped = false;
    if (routing.is_synth) {
        play_piece_notes(block, offset, n, first);
        skipped = render_synth_piece(block.outputs[0], offset, n, tick_fn, meter);
    } else {
        render_effect_piece(block.outputs[0], offset, n, tick_fn, routing.wet_only, meter);
    }
    publish_meters(meter);
    return skipped;
}

clap::PluginInfo synth_plugin_info() {
    clap::PluginInfo info;
    info.id = std::string(kPluginIdPrefix) + "ai_synth";
    info.name = "Kivel Synth";
    info.vendor = "Kivel";
    info.url = kProjectUrl;
    info.version = "0.2.6";
    info.description = "AI-assisted kivel graph host (prototype)";
    info.features = {"instrument", "synthesizer", "stereo"};
    info.audio_inputs = {{"", 2, false}};
    info.audio_outputs = {{"", 2, true}};
    info.note_inputs = {{"Note Input", clap::kClapNoteDialectClap | clap::kClapNoteDialectMidi, clap::kClapNoteDialectClap}};
    info.sample_accurate_automation = true;
    // A restore compiles and swaps in beside the audio thread, which renders the old engine meanwhile.
    info.restore_beside_audio = true;
    return info;
}

std::vector<clap::PluginDefinition> synth_plugin_definitions() {
    return {{synth_plugin_info(), []() -> std::unique_ptr<clap::Plugin> {
                 auto made = SynthPlugin::create();
                 if (!made) {
                     observability::log_event(Level::error, kLogTarget, "init graph", {{"error", made.error().message()}});
                     return nullptr;
                 }
                 return std::move(*made);
             }}};
}

}  // namespace kivel::daw_shell
