// Text writers that no member table covers: the tagged target curve and the
// tunables listing's voice entry.

#include "kivel/spec/spec_text.hpp"
#include "names.hpp"

namespace kivel::spec {

// The keys are written by hand, so a new point field must be added here to show up.
void write_json(json::TextWriter& w, const CurvePoint& point) {
    w.begin_object();
    w.key("x");
    w.f64(point.x);
    w.key("y");
    w.f64(point.y);
    w.key("tension");
    w.f64(point.tension);
    w.end_object();
}

void write_json(json::TextWriter& w, const TargetCurve& curve) {
    w.begin_object();
    w.key("type");
    // The kind indexes the name table directly, so the names must stand in the order of the enum's
    // values.
    w.string(kTargetCurveNames[static_cast<std::size_t>(curve.kind)]);
    // Kinds without data write the type alone, so a linear curve becomes {"type":"linear"}, as
    // curve_variant describes it.
    if (curve.kind == TargetCurve::Kind::exp) {
        w.key("tau");
        w.f64(curve.tau);
    } else if (curve.kind == TargetCurve::Kind::stages) {
        w.key("points");
        w.begin_array();
        for (const CurvePoint& p : curve.points) write_json(w, p);
        w.end_array();
    }
    w.end_object();
}

// Only these two config fields go into the entry.
void write_voice_entry(json::TextWriter& w, const SynthConfig& synth) {
    w.begin_object();
    w.key("voice_count");
    w.u64(synth.voice_count);
    w.key("glide_s");
    w.f64(synth.glide_s);
    w.end_object();
}

json::Value theme_spec_to_value(const ThemeSpec& theme) { return to_value(theme); }

}  // namespace kivel::spec
