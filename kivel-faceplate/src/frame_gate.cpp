/*
 * Decides whether a new snapshot is worth a frame, by comparing it with the one last shown.
 * Changes to the face itself are due at once, while changes that touch only live readings wait for
 * their turn at a limited rate. Asking doesn't record anything: the caller has to report each
 * painted snapshot through shown, or later questions are answered against an older one.
 */
#include "kivel/faceplate/frame_gate.hpp"

#include <algorithm>

namespace kivel::faceplate {

namespace {

// The four-iterator form of equal makes lists of different length unequal, and order counts too.
bool same_meters(const std::vector<dsp_exec::MeterReading>& a, const std::vector<dsp_exec::MeterReading>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.scope == y.scope && x.node_id == y.node_id && x.peak == y.peak && x.flags == y.flags;
    });
}

bool same_mod_values(const std::vector<dsp_exec::ModValueReading>& a, const std::vector<dsp_exec::ModValueReading>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) {
        return x.scope == y.scope && x.target == y.target && x.node_id == y.node_id && x.value == y.value;
    });
}

}  // namespace

bool same_face(const design::FaceSnapshot& a, const design::FaceSnapshot& b) {
    return a.spec_name == b.spec_name && a.is_instrument == b.is_instrument && a.visual == b.visual &&
           a.surface == b.surface && a.bound_controls == b.bound_controls && a.has_face == b.has_face &&
           a.presets == b.presets && a.instance_id == b.instance_id && a.diagnostics == b.diagnostics &&
           a.status == b.status;
}

bool same_live_readings(const design::FaceSnapshot& a, const design::FaceSnapshot& b) {
    return a.mod_rates == b.mod_rates && a.tempo_bpm == b.tempo_bpm && a.beat_position == b.beat_position &&
           a.playing == b.playing && a.output_peak == b.output_peak && a.scope == b.scope &&
           a.spectrum == b.spectrum && a.input_peaks == b.input_peaks && same_meters(a.node_meters, b.node_meters) &&
           same_mod_values(a.mod_values, b.mod_values) && a.telemetry == b.telemetry;
}

// A snapshot field compared by neither same_face nor same_live_readings can't make a frame due, so
// a new field belongs in one of them.
bool FrameGate::due(const design::FaceSnapshot& next, bool asked, double now) const {
    if (asked || !shown_ || !same_face(*shown_, next)) return true;
    // A clock that went backwards counts as time passed.
    const bool live_turn = !(now - shown_at_ < 1.0 / kLiveReadingsHz) || now < shown_at_;
    return live_turn && !same_live_readings(*shown_, next);
}

void FrameGate::shown(design::FaceSnapshot snapshot, double now) {
    shown_ = std::move(snapshot);
    shown_at_ = now;
}

}  // namespace kivel::faceplate
