// Commits through the instance engine itself: the session's bridge and routes meet the engine
// that plays, and the control tick runs inside its renders.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivel/daw_shell_state/swap_engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell_state {
namespace {

LiveSessionHandles swap_handles(const spec::KivelSpec& first) {
    auto swap = runtime_synth::new_engine_swap(first, runtime::EngineContext(), runtime::EngineShared::create());
    EXPECT_TRUE(swap);
    auto engine = std::make_shared<SwapEngine>(std::shared_ptr<runtime::EngineSwap>(std::move(*swap)));
    auto params = std::make_shared<SynthParams>();
    return {engine, new_live_state(first, engine->control_bridge()), std::make_shared<PendingSlotValues>(params), params,
            std::make_shared<SessionHistory>()};
}

double render_rms(LiveSessionHandles& h, std::size_t frames) {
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
    double sum = 0.0;
    for (float s : left) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(frames));
}

TEST(SwapEngine, CommitsPlayThroughTheInstanceEngine) {
    auto h = swap_handles(testing::effect_spec());
    ASSERT_TRUE(apply_spec_thunk(testing::effect_spec("Next"), h));
    const auto routing = load_routing_snapshot(*h.live);
    EXPECT_EQ(routing->bridge, h.engine->control_bridge());
    EXPECT_EQ(routing->routes.size(), 2u);  // cutoff and q, bound by automate-all
    const double rms = render_rms(h, 4096);
    EXPECT_TRUE(std::isfinite(rms));
    EXPECT_GT(rms, 0.05);

    // A spec the compiler refuses leaves the playing engine and its bridge in place.
    spec::KivelSpec broken = testing::effect_spec("Broken");
    broken.graph.nodes.pop_back();  // no graph output
    const auto bridge = h.engine->control_bridge();
    EXPECT_FALSE(apply_spec_thunk(broken, h));
    EXPECT_EQ(h.engine->control_bridge(), bridge);
    EXPECT_GT(render_rms(h, 1024), 0.05);
}

}  // namespace
}  // namespace kivel::daw_shell_state
