#pragma once
// Sessions over the instance engine itself (a real engine swap that every commit compiles into),
// and renders through it with the control tick that the audio thread runs.

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kivel/daw_shell_state/swap_engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell_state::testing {

// The fx graph of an lfo (node 0, 3 Hz) sweeping an allpass's cutoff (node 1, 800 Hz) through
// one route edge per amount given, in order.
inline std::string sweep_dsp(std::initializer_list<double> amounts) {
    std::string edges = R"({"from":"graph_input","to":1,"inlet":"audio","amount":1})";
    for (const double amount : amounts)
        edges += fmt::format(R"(,{{"from":{{"node":0}},"to":1,"inlet":{{"param":"cutoff_hz"}},"amount":{}}})", amount);
    return fmt::format(
        R"({{"nodes":[{{"id":0,"op":"lfo","args":{{"rate_hz":3}}}},{{"id":1,"op":"allpass_hz","args":{{"cutoff_hz":800,"q":0.7}}}}],)"
        R"("edges":[{}],"output":1}})",
        edges);
}

// The amounts of the lfo's edges into the allpass's cutoff in the fx graph of a sweep.
inline std::vector<node_graph::ModAmount> sweep_routes(const spec::KivelSpec& s) {
    std::vector<node_graph::ModAmount> out;
    const spec::NodeSpec* fx = s.graph.node_by_id(spec::SpecNodeId("fx"));
    if (!fx || !fx->dsp) return out;
    for (const node_graph::Edge& e : fx->dsp->edges)
        if (e.from == node_graph::Source::from(node_graph::NodeId{0}) && e.to == node_graph::NodeId{1} &&
            e.inlet.is_param("cutoff_hz"))
            out.push_back(e.amount);
    return out;
}

inline LiveSessionHandles swap_handles(const spec::KivelSpec& first) {
    auto swap = runtime_synth::new_engine_swap(first, runtime::EngineContext(), runtime::EngineShared::create());
    EXPECT_TRUE(swap);
    auto engine = std::make_shared<SwapEngine>(std::shared_ptr<runtime::EngineSwap>(std::move(*swap)));
    auto params = std::make_shared<SynthParams>();
    return {engine, new_live_state(first, engine->control_bridge()), std::make_shared<PendingSlotValues>(params), params,
            std::make_shared<SessionHistory>()};
}

// The left output of one block of `frames` for a sine at both inputs.
inline std::vector<float> render_left(LiveSessionHandles& h, std::size_t frames) {
    std::vector<float> in(frames), left(frames), right(frames);
    for (std::size_t i = 0; i < frames; ++i) in[i] = static_cast<float>(0.5 * std::sin(0.05 * static_cast<double>(i)));
    const auto routing = load_routing_snapshot(*h.live);
    struct Tick {
        SynthParams* params;
        const RoutingSnapshot* routing;
        void operator()() const { run_control_tick(*params, *routing); }
    } tick{h.params.get(), &*routing};
    auto& swap = *static_cast<SwapEngine&>(*h.engine).swap();
    {
        auto slot = swap.lock_slot();
        slot->process_stereo(in.data(), in.data(), left.data(), right.data(), frames, runtime::TickFn::of(tick));
    }
    return left;
}

inline double rms_of(const std::vector<float>& x) {
    double sum = 0.0;
    for (float s : x) sum += static_cast<double>(s) * s;
    return x.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(x.size()));
}

// The largest difference of two renders sample by sample (infinity when their lengths differ).
inline double max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    double most = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::fmax(most, std::fabs(static_cast<double>(a[i]) - b[i]));
    return most;
}

}  // namespace kivel::daw_shell_state::testing
