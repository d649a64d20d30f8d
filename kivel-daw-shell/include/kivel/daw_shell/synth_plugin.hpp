#pragma once
// The "Kivel Synth" plug-in: one instance's engine, session and output stage behind the plug-in
// framework. The host parameters are the 213 host slots of the parameter bank; the persisted
// field carries the session document; every spec change goes through the session.
//
// Threads: construction, initialize, deactivate, state save and load run on the host's main
// thread; process runs on the audio thread and there takes only the engine's slot lock (and the
// framework's gesture queue for queued slot values), allocates nothing and logs nothing.

#include <chrono>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivel/clap/plugin.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/observability/telemetry.hpp"
#include "kivel/runtime/engine_swap.hpp"
#include "kivel/runtime/error.hpp"
#include "kivel/runtime/output_stage.hpp"

namespace kivel::daw_shell {

// Plug-in settings: the id's reverse-domain prefix and the project address.
inline constexpr const char* kPluginIdPrefix = "dev.kivel.";
inline constexpr const char* kProjectUrl = "https://kivel.dev";
inline constexpr const char* kPluginId = "dev.kivel.ai_synth";
inline constexpr const char* kLogTarget = "kivel_daw_shell";

// Longest piece one render call carries; longer host blocks run in pieces.
inline constexpr std::uint32_t kMaxWorkFrames = 16384;

[[nodiscard]] clap::PluginInfo synth_plugin_info();
std::vector<clap::PluginDefinition> synth_plugin_definitions();

// gain(v) = 10^((48 v − 24) / 20): −24 dB at 0, unity at 0.5, +24 dB at 1.
[[nodiscard]] float slot_gain(float v) noexcept;

class SynthPlugin final : public clap::Plugin {
public:
    // The construction spec compiled for 48 kHz and 512 frames, or its compile error.
    static std::expected<std::unique_ptr<SynthPlugin>, runtime::RuntimeCompileError> create();
    ~SynthPlugin() override;

    std::vector<clap::ParamRow> param_map() override;
    std::map<std::string, std::string> serialize_fields() override;
    void deserialize_fields(const std::map<std::string, std::string>& fields) override;
    double saved_param_value(std::string_view id, const clap::FloatParam& param) override;
    // A host's state: refused whole when its session field is there and does not read.
    std::expected<void, std::string> accept_state(const clap::StateDocument& doc) override;
    bool initialize(const clap::AudioLayout& layout, const clap::BufferConfig& config, clap::InitContext& ctx) override;
    void reset() override;
    void deactivate() override;
    clap::ClapProcessStatus process(const clap::ProcessBlock& block) override;
    void attach(clap::Wrapper& wrapper) override { wrapper_ = &wrapper; }
    // The faceplate: each window it opens gets a new FaceplateHost over clones of the handles.
    std::unique_ptr<clap::Editor> editor() override;

    // The session's handles (engine, live state, pending values, bank, history).
    [[nodiscard]] daw_shell_state::LiveSessionHandles& handles() { return handles_; }
    [[nodiscard]] std::optional<std::string> instance_id() const;
    // The latency last reported to the host, and the playing engine's.
    [[nodiscard]] std::uint32_t reported_latency() const;
    [[nodiscard]] std::uint32_t engine_latency() const;
    // The current engine's sounding voices.
    [[nodiscard]] std::size_t engine_voices() const;
    [[nodiscard]] float peak_meter() const;
    [[nodiscard]] float dc_meter() const { return dc_meter_.load(std::memory_order_relaxed); }

    // What an editor window shares with the instance, and the framework's editor context as the
    // window's host sees it (gestures on the slots' host parameters, name and group updates).
    [[nodiscard]] FaceplateHandles faceplate_handles() const;
    [[nodiscard]] std::shared_ptr<EditorHostContext> editor_host_context();

    struct Parts;
    explicit SynthPlugin(std::unique_ptr<Parts> parts);

private:
    // The persisted field as the host restored it, read once per initialize.
    struct SessionField {
        std::optional<daw_shell_state::KivelSessionStateV1> document;
        std::optional<std::string> parse_error;
        std::optional<std::string> persisted_id;  // the document's bridge id, when it names one
        std::size_t bytes = 0;
    };
    // Initialize's parts: the buffers, delays and engine context for the host's audio setup; the
    // field; the first initialize's bridge registration, logging and telemetry; the restore of a
    // waiting host state or the live spec built again (false: a restore the host's load runs was
    // refused).
    void configure_audio(const clap::AudioLayout& layout, const clap::BufferConfig& config);
    [[nodiscard]] SessionField read_session_field() const;
    void register_instance(const SessionField& field, std::uint32_t host_max_block);
    bool restore_or_rebuild(SessionField& field, bool registered_now, bool restoring);
    // What the meters take from one piece: its largest magnitude, its sum and its sample count.
    struct PieceMeter {
        double sum = 0.0;
        float peak = 0.0f;
        std::size_t count = 0;
        void add(const float* x, std::uint32_t frames) noexcept;
        // What the meters make of zeros on the channels there are: no peak, no sum, the samples counted.
        void add_zeros(const float* l, const float* r, std::uint32_t frames) noexcept {
            count += (l ? frames : 0) + (r ? frames : 0);
        }
    };
    // The scope's view of a piece: both channels, or the first alone.
    void write_scope(const float* l, const float* r, std::uint32_t frames);
    // True when the piece played exact silence without a render (the engine skipped it).
    bool process_piece(const clap::ProcessBlock& block, std::uint32_t offset, std::uint32_t frames, bool first);
    // process_piece's paths: the engine's latency followed (the host told at its next
    // activation), the notes that act at the piece's start, the instrument's and the effect's
    // render with the output stage, and the meters' step.
    void follow_engine_latency();
    void play_piece_notes(const clap::ProcessBlock& block, std::uint32_t offset, std::uint32_t frames, bool first);
    bool render_synth_piece(const clap::AudioBus& main, std::uint32_t offset, std::uint32_t frames,
                            runtime::TickFn tick, PieceMeter& meter);
    void render_effect_piece(const clap::AudioBus& main, std::uint32_t offset, std::uint32_t frames,
                             runtime::TickFn tick, bool wet_only, PieceMeter& meter);
    // The one place a silent block is passed over: the engine slot skips the render when the
    // engine would play exact zeros, and the zeros go to `left` and `right` (either may be
    // null); false (nothing done) when it would not.
    bool skip_silent_engine(runtime::EngineSlot& slot, float* left, float* right, std::uint32_t frames,
                            runtime::TickFn tick);
    void publish_meters(const PieceMeter& meter) noexcept;
    // A block in which nothing can have changed since the last silent one, played as that
    // block's zeros with only the clocks moved on; false (nothing done) when it may differ.
    bool process_unchanged(const clap::ProcessBlock& block, std::uint64_t written);
    void publish_transport(const clap::ProcessBlock& block);
    void record_telemetry(std::chrono::steady_clock::time_point start, std::uint32_t frames);
    void push_queued_slot_values() noexcept;
    // The host's values into the bank the engine reads, dropping the queued values the host
    // moved since host_seen, which then holds what was copied.
    void copy_host_values() noexcept;
    // The output stage's slot values for the next `frames` samples, each ramp one step a sample.
    void fill_output_stage(std::uint32_t frames) noexcept;
    // Hands the framework the live spec's host names, visible slots and modules; true when they
    // changed. `sync_host_info` does so after every publish of the live spec; when the change is
    // the plug-in's own (an apply, a preset, New, undo), it also tells the host from its callback:
    // an info rescan when the names changed, a values rescan and one dirty mark.
    bool publish_labels();
    void sync_host_info();
    // A state loaded after the first activation: its saved bridge id is taken back unless another
    // live instance holds it.
    void adopt_saved_id(const std::string& saved);
    // The values a restore set in the bank, onto the host parameters as no edit.
    void apply_restored_slot_values(const std::vector<std::pair<daw_shell_state::HostSlot, float>>& values);
    // Every slot's host value, or those of the slots the last host state listed.
    [[nodiscard]] std::vector<std::pair<daw_shell_state::HostSlot, float>> host_slot_values(bool listed_only) const;
    void log_lifecycle(observability::Level level, const char* message);

    std::unique_ptr<Parts> parts_;
    daw_shell_state::LiveSessionHandles handles_;
    clap::Wrapper* wrapper_ = nullptr;
    std::atomic<float> dc_meter_{0.0f};
    std::atomic<bool> reset_requested_{false};
    std::atomic<bool> loading_{false};  // initialize is running
    // The thread running initialize (a host's call): what it publishes is no edit of the plug-in's.
    std::atomic<std::thread::id> initializing_{};
    // Main thread: a host state waiting for its restore at the next initialize, the slots its
    // parameter list set, and the session field the load replaced (put back when it is refused).
    bool restore_pending_ = false;
    std::bitset<daw_shell_state::kSlotCount> listed_;
    std::string previous_blob_;
};

namespace detail {
// Tests: whether process may play an unchanged block the short way (it may by default), and
// how many blocks it has played so, in every instance.
void allow_unchanged_blocks(bool allow) noexcept;
[[nodiscard]] std::uint64_t unchanged_blocks() noexcept;
// Tests: a call on the audio thread right after process has copied the host's values into the
// bank (every instance; nullptr for none), so a test can land a host set inside a block.
void set_after_host_copy_hook(void (*hook)(void*), void* arg) noexcept;
// Tests: whether the engine may skip the silent blocks it would render as exact zeros (it may by
// default), so that a test can hold the render without skips beside the one with them.
void allow_silent_skips(bool allow) noexcept;
}  // namespace detail

}  // namespace kivel::daw_shell
