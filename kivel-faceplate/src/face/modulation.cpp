/*
 * Works out two things for a modulation strip: whether its source tabs fit beside the fixed parts,
 * and where an LFO stands in its cycle. The phase is a live node value when the snapshot has one;
 * otherwise it is derived from the host's beat position, the synced period and the offset, then
 * shaped by the direction. Nothing is kept between calls.
 */
#include "kivel/faceplate/face/modulation.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/faceplate/face/control_cells.hpp"

namespace kivel::faceplate::face {

namespace {

using control_surface::ControlKind;

// The fractional part, moved into 0..1 when negative.
double wrapped(double x) {
    double p = x - std::trunc(x);
    if (p < 0.0) p += 1.0;
    return p;
}

}  // namespace

// Gaps lie between tabs, so three tabs need three widths and two gaps, and no tabs need nothing. A
// width below the fixed parts makes the room negative, and then even an empty strip scrolls.
ModStripFit mod_strip_fit(std::size_t count, float width) {
    ModStripFit fit;
    const auto n = static_cast<float>(count);
    fit.need = n * kSourceTabWidth + (count > 0 ? n - 1.0f : 0.0f) * kSourceTabGap;
    fit.room = width - kOutputRegionWidth - 12.0f - 32.0f - kModLabelWidth - 8.0f;
    fit.scrolls = fit.need > fit.room;
    return fit;
}

std::optional<float> lfo_phase(const design::FaceSnapshot& snapshot, faceplate_topology::ModuleKeyRef node,
                               double offset_degrees) {
    if (auto own = live_node_value(snapshot.mod_values, node.node_id, node.dsp_node)) return own;

    std::optional<double> period;
    bool rate_seen = false;
    std::uint8_t direction = 0;
    bool direction_seen = false;
    // The first rate and the first direction of the node hold. If that first rate is not synced,
    // the period stays empty whatever follows.
    for (const auto& control : snapshot.surface.controls) {
        if (control.dsp_node != node.dsp_node || control.spec_node != node.node_id) continue;
        if (const auto* rate = control.kind.get<ControlKind::SyncableArg>(); rate != nullptr && !rate_seen) {
            rate_seen = true;
            // The floor keeps a period of zero beats out of the division below.
            if (const auto* synced = std::get_if<ControlKind::Synced>(&rate->rate))
                period = std::max(synced->beats, 0.001);
        }
        if (const auto* dir = control.kind.get<ControlKind::DirectionSelect>(); dir != nullptr && !direction_seen) {
            direction_seen = true;
            direction = dir->direction;
        }
    }
    // A host that reports no position has none to read a phase from.
    if (!period || !snapshot.playing || !snapshot.beat_position) return std::nullopt;

    const double p = wrapped(*snapshot.beat_position / *period);
    // With p at 0.75 and an offset of 180 degrees the sum 1.25 leaves 0.25; a negative offset can
    // leave q below zero, which the next step lifts by one.
    float q = static_cast<float>(p + offset_degrees / 360.0 - std::trunc(p + offset_degrees / 360.0));
    if (q < 0.0f) q += 1.0f;
    // Other directions rise and fall within one cycle: q of 0.25 gives 0.5, 0.5 gives 1 and 0.75
    // gives 0.5 again.
    switch (direction) {
        case 0: return q;
        case 1: return 1.0f - q;
        default: return 1.0f - std::fabs(2.0f * q - 1.0f);
    }
}

}  // namespace kivel::faceplate::face
