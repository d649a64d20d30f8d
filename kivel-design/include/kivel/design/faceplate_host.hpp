#pragma once
// What the faceplate editor reads and sends. The editor never touches an instance itself: each
// frame it hands its queued actions to a FaceplateHost, lets it bring the host parameters up to
// date, then draws from one FaceSnapshot that owns all its data. The plug-in implements the
// interface (the editor sits below it, so the editor owns the records); nothing here draws.
//
// Threads: all three operations are called on the host's GUI thread, in the order dispatch (once
// per queued action), sync_host_params, snapshot.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::design {

using dsp_ir::CurvePoint;
using dsp_ir::NoteDivision;

// The one-line message under the faceplate's header. `seq` grows strictly over the messages of
// one host, so a repeated text still shows again.
struct StatusLine {
    std::string text;
    std::uint64_t seq = 0;
    bool error = false;  // drawn in the error colour
    bool operator==(const StatusLine&) const = default;
};

// The instance's audio health, from its telemetry entry. The four "newest" values are 0 while
// the entry has no reading yet.
struct TelemetryReadout {
    float cpu_pct = 0.0f;         // newest reading
    float peak = 0.0f;            // newest reading
    float dc = 0.0f;              // newest reading
    std::uint32_t voices = 0;     // newest reading
    std::uint64_t recent_xruns = 0;  // sum over the kept readings
    float max_cpu_pct = 0.0f;     // maximum over the kept readings
    bool active = false;          // reported within the last 5 seconds
    bool operator==(const TelemetryReadout&) const = default;
};

// A host-slot binding shown as a knob or switch: the slot, its current value and the text of
// that value, and the binding's first target.
struct BoundControlView {
    std::string slot;     // the slot's wire name, e.g. "macro_01"
    std::string label;    // the binding's label
    std::string display;  // `value` as the binding's host-value display writes it
    float value = 0.0f;   // normalised 0..1
    float default_value = 0.0f;
    std::uint8_t kind = 0;  // the slot table's kind column
    spec::BindingOrigin origin = spec::BindingOrigin::authored;
    spec::ParamTarget target;
    bool operator==(const BoundControlView&) const = default;
};

// A modulator node the faceplate animates without running the engine.
struct ModRatePreview {
    std::string node_id;              // the spec's graph node holding the modulator
    std::vector<std::uint32_t> path;  // one element: the modulator's id in that node's graph
    std::vector<CurvePoint> points;   // the drawn shape; empty unless the content is "points"
    double rate_hz = 1.0;
    double low = 0.0;
    double high = 1.0;
    double phase = 0.0;
    bool operator==(const ModRatePreview&) const = default;
};

// Everything one editor frame needs, built fresh per frame; nothing in it refers back to the
// instance.
struct FaceSnapshot {
    std::string spec_name;
    bool is_instrument = false;
    std::optional<spec::VisualSpec> visual;
    control_surface::ControlSurface surface;
    std::vector<BoundControlView> bound_controls;
    // The plug-in's output gain as the host shows it (slot "output_gain_db"): the level the whole
    // sound leaves at, which the global page's output section controls.
    std::optional<BoundControlView> output_gain;
    std::vector<ModRatePreview> mod_rates;
    // Bound controls, a visual record or a surface control exist.
    bool has_face = false;
    std::optional<double> tempo_bpm;      // when the host reported one for the last block
    std::optional<double> beat_position;  // when reported
    bool playing = false;
    float output_peak = 0.0f;
    std::vector<float> scope;     // the newest 512 output samples, oldest first
    std::vector<float> spectrum;  // 128 band levels, 0..1, of the last 4096 output samples
    std::vector<float> input_peaks;  // per external input bus
    std::vector<dsp_exec::MeterReading> node_meters;
    std::vector<dsp_exec::ModValueReading> mod_values;
    std::vector<std::string> presets;  // instrument presets of the user library, newest first
    std::optional<std::string> instance_id;
    bool diagnostics = false;
    std::optional<TelemetryReadout> telemetry;
    std::optional<StatusLine> status;
};

// Actions. In the payloads `node_id` names a graph node of the live spec, `dsp_node` a node of
// its node graph, and `path` holds node ids of which only the first is used (an empty path makes
// its action do nothing). An absent division means free running.
namespace face {

struct BeginParamGesture {
    std::string slot;
};
struct SetParamNormalized {
    std::string slot;
    float value = 0.0f;
};
struct EndParamGesture {
    std::string slot;
};
struct SavePreset {
    std::string name;
};
struct LoadPreset {
    std::string name;
};
struct NewPatch {};
struct SetDiagnostics {
    bool enabled = false;
};
struct SetModAmount {
    std::string node_id;
    std::string param;
    double amount = 0.0;
    std::uint32_t from = 0;
    std::uint32_t to = 0;
};
struct SetSlotSync {
    std::string slot;
    std::optional<NoteDivision> division;
};
struct SetContentPoints {
    std::string node_id;
    std::vector<std::uint32_t> path;
    std::vector<CurvePoint> points;
};
struct SetSampleLoop {
    std::string node_id;
    std::vector<std::uint32_t> path;
    bool looping = false;
    float start = 0.0f;
    float end = 1.0f;
};
struct LoadSample {
    std::string node_id;
    std::vector<std::uint32_t> path;
    std::string file;
};
struct SetControlValue {
    std::string node_id;
    std::string arg;
    double value = 0.0;
    std::uint32_t dsp_node = 0;
};
struct SetArgSync {
    std::string node_id;
    std::string arg;
    std::uint32_t dsp_node = 0;
    std::optional<NoteDivision> division;
};
struct SetNodeEnabled {
    std::string node_id;
    std::uint32_t dsp_node = 0;
    bool enabled = true;
};
struct SetNodeDirection {
    std::string node_id;
    std::uint32_t dsp_node = 0;
    std::uint8_t direction = 0;  // 0 forward, 1 reverse, 2 ping-pong
};
struct SetEnumArg {
    std::string node_id;
    std::string arg;
    std::string choice;
    std::uint32_t dsp_node = 0;
};
struct SetSynthParam {
    std::string field;  // "mode", "legato", "glide_s" or "voice_count"
    double value = 0.0;
};
struct SwapOp {
    std::string node_id;
    std::string op;
    std::uint32_t dsp_node = 0;
};
struct SetFactoryWavetable {
    std::string node_id;
    std::string name;
    std::uint32_t dsp_node = 0;
};
struct SetOscSource {
    dsp_ir::OscSource source;
    std::string node_id;
    std::uint32_t dsp_node = 0;
};
struct Undo {};
struct Redo {};

}  // namespace face

using FaceAction =
    std::variant<face::BeginParamGesture, face::SetParamNormalized, face::EndParamGesture, face::SavePreset,
                 face::LoadPreset, face::NewPatch, face::SetDiagnostics, face::SetModAmount, face::SetSlotSync,
                 face::SetContentPoints, face::SetSampleLoop, face::LoadSample, face::SetControlValue,
                 face::SetArgSync, face::SetNodeEnabled, face::SetNodeDirection, face::SetEnumArg,
                 face::SetSynthParam, face::SwapOp, face::SetFactoryWavetable, face::SetOscSource, face::Undo,
                 face::Redo>;

// The editor's bridge to one instance, built when the editor window opens and dropped when it
// closes. None of the operations fails: outcomes the user should see go to the status line.
class FaceplateHost {
public:
    virtual ~FaceplateHost() = default;
    // Everything the frame draws from.
    [[nodiscard]] virtual FaceSnapshot snapshot() = 0;
    // One queued action.
    virtual void dispatch(FaceAction action) = 0;
    // Queued slot values to the host as gestures; the host's parameter names, visible slots and
    // groups again when the spec's labels changed.
    virtual void sync_host_params() = 0;
};

}  // namespace kivel::design
