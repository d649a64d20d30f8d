#pragma once
// When the editor's timer tick builds a frame. The face is rebuilt only when something it shows
// changed: the snapshot's face (spec, controls, slots, presets, status), its live readings
// (meters, scope, spectrum, transport, modulation values, telemetry) at most 30 times a second,
// input, a repaint the last frame asked for (an animation, an action's result), a dialog's
// answer or a status toast that ran out. GUI thread only.

#include <optional>

#include "kivel/design/faceplate_host.hpp"

namespace kivel::faceplate {

// The live readings' fastest rate, per second.
inline constexpr double kLiveReadingsHz = 30.0;

// The two parts of a snapshot: what changes on edits, and what the engine updates while it runs.
[[nodiscard]] bool same_face(const design::FaceSnapshot& a, const design::FaceSnapshot& b);
[[nodiscard]] bool same_live_readings(const design::FaceSnapshot& a, const design::FaceSnapshot& b);

class FrameGate {
public:
    // Whether a frame is due for `next` at `now` (monotonic seconds); `asked`: input came, the
    // last frame asked for another, or the view has news of its own.
    [[nodiscard]] bool due(const design::FaceSnapshot& next, bool asked, double now) const;
    // The frame built from `snapshot` at `now`.
    void shown(design::FaceSnapshot snapshot, double now);

private:
    std::optional<design::FaceSnapshot> shown_;
    double shown_at_ = 0.0;
};

}  // namespace kivel::faceplate
