// Commits through the instance engine itself: the session's bridge and routes meet the engine
// that plays, and the control tick runs inside its renders.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "swap_fixture.hpp"

namespace kivel::daw_shell_state {
namespace {

using testing::render_left;
using testing::rms_of;
using testing::swap_handles;


TEST(SwapEngine, CommitsPlayThroughTheInstanceEngine) {
    auto h = swap_handles(testing::effect_spec());
    ASSERT_TRUE(apply_spec_thunk(testing::effect_spec("Next"), h));
    const auto routing = load_routing_snapshot(*h.live);
    EXPECT_EQ(routing->bridge, h.engine->control_bridge());
    EXPECT_EQ(routing->routes.size(), 2u);  // cutoff and q, bound by automate-all
    const double rms = rms_of(render_left(h, 4096));
    EXPECT_TRUE(std::isfinite(rms));
    EXPECT_GT(rms, 0.05);

    // A spec the compiler refuses leaves the playing engine and its bridge in place.
    spec::KivelSpec broken = testing::effect_spec("Broken");
    broken.graph.nodes.pop_back();  // no graph output
    const auto bridge = h.engine->control_bridge();
    EXPECT_FALSE(apply_spec_thunk(broken, h));
    EXPECT_EQ(h.engine->control_bridge(), bridge);
    EXPECT_GT(rms_of(render_left(h, 1024)), 0.05);
}

// A session that has applied the plain effect (`before`), then loaded the sweep with these route
// amounts.
struct Sweep {
    LiveSessionHandles h;
    spec::KivelSpec before;
};
Sweep loaded_sweep(std::initializer_list<double> amounts) {
    Sweep out{swap_handles(testing::effect_spec()), {}};
    EXPECT_TRUE(apply_spec_thunk(testing::effect_spec(), out.h));
    out.before = snapshot_session(*out.h.live);
    KivelSessionStateV1 document;
    document.kivel = testing::effect_spec("Sweep", "[]", testing::sweep_dsp(amounts));
    document.instance_id = "i1";
    EXPECT_TRUE(Session::load_state(out.h, std::move(document)));
    return out;
}

// Committing the live spec again, many times over, is no edit: nothing is bound anew.
void expect_commits_are_no_edits(LiveSessionHandles& h) {
    const spec::KivelSpec live = snapshot_session(*h.live);
    const std::size_t steps = h.history->undo_size();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(Session::apply_spec(h, live, true));
    EXPECT_EQ(snapshot_session(*h.live), live);
    EXPECT_EQ(h.history->undo_size(), steps);
}

// Two edges of one lfo into one cutoff (0.09 and 0.11) load as one route of 0.2 with one depth
// knob, play what one 0.2 route plays, and stay as they are through commits, undo and redo.
TEST(SwapEngine, TwoEdgesOfOneRouteLoadAsOneAndKeepTheirDepth) {
    auto [h, before] = loaded_sweep({0.09, 0.11});
    const spec::KivelSpec after = snapshot_session(*h.live);
    const auto routes = testing::sweep_routes(after);
    EXPECT_EQ(routes.size(), 1u);
    if (routes.size() == 1) {
        EXPECT_EQ(routes[0].stored(), 0.2);
        EXPECT_EQ(routes[0].wire(), (wire::SlotWire{*HostSlot::from_name("depth_01"), 0}));
    }
    // Every binding drives something that reads it.
    for (const spec::ControlBinding& b : after.controls.bindings)
        for (const spec::ParamTarget& t : b.targets) EXPECT_TRUE(after.target_value(t)) << b.slot.name();

    auto one = loaded_sweep({0.2});
    const std::vector<float> played = render_left(h, 8192);
    EXPECT_GT(rms_of(played), 0.05);
    EXPECT_LE(testing::max_difference(played, render_left(one.h, 8192)), 1e-6);

    const std::size_t bindings = after.controls.bindings.size();
    expect_commits_are_no_edits(h);
    EXPECT_EQ(snapshot_session(*h.live).controls.bindings.size(), bindings);

    // The load is one step, undone and redone exactly.
    ASSERT_EQ(h.history->undo_size(), 2u);
    ASSERT_TRUE(Session::undo(h));
    EXPECT_EQ(snapshot_session(*h.live), before);
    ASSERT_TRUE(Session::redo(h));
    EXPECT_EQ(snapshot_session(*h.live), after);
    EXPECT_FALSE(Session::redo(h));
}

// Depths whose sum no single route holds (0.7 + 0.6) keep their two edges, which play as they
// did, and get no depth knob; the session says so.
TEST(SwapEngine, TwoEdgesPastOneDepthStayApartWithAWarning) {
    testing::EventLog events;
    auto h = loaded_sweep({0.7, 0.6}).h;
    const spec::KivelSpec after = snapshot_session(*h.live);
    EXPECT_EQ(testing::sweep_routes(after),
              (std::vector<node_graph::ModAmount>{node_graph::ModAmount::fixed_raw(0.7), node_graph::ModAmount::fixed_raw(0.6)}));
    for (const spec::ControlBinding& b : after.controls.bindings) EXPECT_NE(b.label, "Cutoff Depth");
    const auto logged = events.events();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const auto& e) {
        return e.first == observability::Level::warn &&
               e.second.starts_with("automate-all: 2 parallel mod route(s) left without a depth knob");
    }));
    expect_commits_are_no_edits(h);
}

}  // namespace
}  // namespace kivel::daw_shell_state
