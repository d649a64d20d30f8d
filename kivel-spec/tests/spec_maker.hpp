/*
 * Draws a KivelSpec on each call to spec(), which builds it top down from small private
 * generators. These share one random engine, so the order of calls decides the values, and an
 * added draw shifts those that follow. Node graphs come from a separate editor started with the
 * same seed. The results fit the types but not necessarily the schema: ids can be empty and
 * connections name nodes that may not exist.
 */
#pragma once
// Random specs for property tests: graphs grown by random edits, random
// bindings, curves and synth settings, texts with quotes, escapes and
// non-ASCII characters.

#include <random>
#include <string>
#include <vector>

#include "graph_editor.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec::testing {

class SpecMaker {
public:
    explicit SpecMaker(std::uint32_t seed) : rng_(seed), editor_(seed) {}

    KivelSpec spec() {
        KivelSpec s;
        // Gives 0 to 2, and 0 lies below the schema's minimum of 1.
        s.schema_version = static_cast<std::uint32_t>(pick(3));
        // Braced initialisers are evaluated left to right, so the draws keep a fixed order. The 8
        // matches the number of families in the schema and has to grow with it.
        s.identity = {text(), text(), static_cast<KivelFamily>(pick(8))};
        // The count is drawn once, in the loop's initialiser. Drawing it in the condition would
        // change the limit on each pass.
        for (std::size_t i = 0, n = pick(5); i < n; ++i) s.graph.nodes.push_back(node());
        for (std::size_t i = 0, n = pick(4); i < n; ++i) s.graph.connections.push_back(connection<ConnectionSpec>());
        for (std::size_t i = 0, n = pick(3); i < n; ++i)
            s.graph.control_connections.push_back(connection<ControlConnectionSpec>());
        for (std::size_t i = 0, n = pick(5); i < n; ++i) s.controls.bindings.push_back(binding());
        if (coin()) s.visual = VisualSpec{ThemeSpec{text(), text(), text()}, text()};
        s.safety = {u32(), u32(), static_cast<float>(number()), u32()};
        if (coin()) {
            SynthConfig c;
            c.mode = static_cast<SynthMode>(pick(2));
            c.voice_count = u32();
            c.glide_s = number();
            c.legato = coin();
            c.phase_mode = static_cast<PhaseMode>(pick(2));
            c.oversample = static_cast<Oversample>(pick(3));
            s.synth = c;
        }
        return s;
    }

private:
    // The distribution includes both ends, so pick(3) gives 0, 1 or 2. n must be at least 1,
    // because 0 - 1 wraps to the largest size_t.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }
    // Mixes small whole numbers, negative zero, large values and values near 1e-9. Negative zero
    // compares equal to 0.0, so a lost sign shows only in text or bits. NaN and infinity are left
    // out, as JSON cannot express them.
    double number() {
        switch (pick(4)) {
            case 0: return static_cast<double>(pick(5));
            case 1: return -0.0;
            case 2: return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            default: return std::uniform_real_distribution<double>(-1.0, 1.0)(rng_) * 1e-9;
        }
    }
    std::uint32_t u32() { return coin() ? static_cast<std::uint32_t>(pick(100)) : static_cast<std::uint32_t>(rng_()); }
    std::string text() {
        // Parts are appended whole, so the two-byte UTF-8 sequences are never split.
        static const char* const parts[] = {"", "fx", "in", "Tone", "a\"b", "\\", "\n\t", "\xC3\xA9t\xC3\xA9", "\x01", " "};
        std::string out;
        for (std::size_t i = 0, n = pick(3); i < n; ++i) out += parts[pick(std::size(parts))];
        return out;
    }
    json::Value free_value(int depth) {
        // Beyond depth 2 only the six scalar cases can be drawn, which ends the recursion.
        switch (pick(depth > 2 ? 6 : 8)) {
            case 0: return json::Value();
            case 1: return json::Value(coin());
            // A 32-bit draw shifted by 20 stays below 2^52: wider than 32 bits, yet exact as a
            // double.
            case 2: return json::Value(static_cast<std::uint64_t>(rng_()) << 20);
            case 3: return json::Value(-static_cast<std::int64_t>(pick(1000)) - 1);
            case 4: return json::Value(number());
            case 5: return json::Value(text());
            case 6: {
                json::Array a;
                for (std::size_t i = 0, n = pick(3); i < n; ++i) a.push_back(free_value(depth + 1));
                return json::Value(std::move(a));
            }
            default: return json::Value(free_object(depth + 1));
        }
    }
    json::Object free_object(int depth) {
        json::Object o;
        for (std::size_t i = 0, n = pick(4); i < n; ++i) o.insert(text(), free_value(depth));
        return o;
    }
    NodeSpec node() {
        NodeSpec n;
        n.id = SpecNodeId(text());
        n.type = static_cast<NodeType::Value>(pick(3));
        n.synth_role = static_cast<SynthRole>(pick(2));
        n.params = free_object(0);
        if (coin()) {
            NodeGraph g;
            // Zero steps still sets dsp, to a default graph, which is a different case from
            // leaving it unset.
            for (std::size_t i = 0, steps = pick(40); i < steps; ++i) editor_.step(g);
            n.dsp = std::move(g);
        }
        return n;
    }
    template <class C>
    C connection() {
        return C{SpecNodeId(text()), u32(), SpecNodeId(text()), u32()};
    }
    TargetCurve curve() {
        switch (pick(4)) {
            case 0: return TargetCurve::linear();
            case 1: return TargetCurve::log();
            case 2: return TargetCurve::exp(number());
            default: {
                std::vector<CurvePoint> points;
                for (std::size_t i = 0, n = pick(4); i < n; ++i) points.push_back({number(), number(), number()});
                return TargetCurve::stages(std::move(points));
            }
        }
    }
    // Dereferencing relies on from_index accepting each index below kSlotCount.
    HostSlot slot() { return *HostSlot::from_index(static_cast<std::uint8_t>(pick(wire::kSlotCount))); }
    ControlBinding binding() {
        ControlBinding b;
        b.slot = slot();
        b.label = text();
        if (coin()) {
            b.surface = ControlMeta{text(), text(), text(), std::nullopt};
            // The cast maps the upper half of the 32-bit range to negative priorities.
            if (coin()) b.surface->priority = static_cast<std::int32_t>(rng_());
        }
        b.origin = static_cast<BindingOrigin>(pick(2));
        // Both limits are drawn independently, so min may exceed max.
        for (std::size_t i = 0, n = pick(4); i < n; ++i)
            b.targets.push_back(ParamTarget{SpecNodeId(text()), SlotWire{slot(), static_cast<std::uint8_t>(pick(256))},
                                            number(), number(), curve(), text()});
        return b;
    }

    std::mt19937 rng_;
    node_graph::testing::Editor editor_;
};


}  // namespace kivel::spec::testing
