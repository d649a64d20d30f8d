// The bridge's view of an instance: the live session and live tap adapters over the real
// session state.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivel/daw_shell/live_adapters.hpp"
#include "kivel/daw_shell_state/presets.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/tools.hpp"
#include "swap_fixture.hpp"

namespace kivel::daw_shell {
namespace {

namespace fs = std::filesystem;
using daw_shell_state::testing::effect_spec;
using daw_shell_state::testing::make_handles;

// ShellLiveSession is built from a copy of the handles, yet the test reads the undo count from its
// own copy. It relies on both copies pointing at one history, so an edit made through the adapter
// shows up here.
TEST(ShellLiveSession, ForwardsToTheSession) {
    auto handles = make_handles(effect_spec("First"));
    ShellLiveSession session(handles);
    EXPECT_EQ(session.snapshot().identity.name, "First");
    EXPECT_FALSE(session.is_synth());
    EXPECT_EQ(session.preset_folder(), daw_shell_state::user_preset_dir());

    // is_synth() has to follow the live spec rather than a value taken at construction: only the
    // presence of a SynthConfig, even a default one, separates this spec from the effect it
    // replaces.
    spec::KivelSpec synth = effect_spec("Second");
    synth.synth = spec::SynthConfig{};
    ASSERT_TRUE(session.apply(synth));
    EXPECT_EQ(session.snapshot().identity.name, "Second");
    EXPECT_TRUE(session.is_synth());
    // One successful apply is one undo step; the spec the handles started with does not count as
    // an edit.
    EXPECT_EQ(handles.history->undo_size(), 1u);

    // A failed build leaves the live spec and reports the compile error's text.
    auto failed = session.apply(effect_spec("broken"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), runtime::RuntimeCompileError::missing_io().message());
    EXPECT_EQ(session.snapshot().identity.name, "Second");
}

TEST(ShellLiveSession, SavesPresets) {
    // mkdtemp fills in the X characters in place and returns the same pointer, so this must be a
    // writable array that outlives every use of made.
    char templ[] = "/tmp/kivel-shell-XXXXXX";
    const char* made = ::mkdtemp(templ);
    ASSERT_NE(made, nullptr);
    // The Presets folder is not created here, so the first save also covers save_preset making the
    // folder it is given.
    const std::string folder = std::string(made) + "/Presets";
    spec::KivelSpec synth = effect_spec("Pad");
    synth.synth = spec::SynthConfig{};
    ShellLiveSession session(make_handles(synth));

    // The name exercises both clean-up steps: outer spaces are trimmed and the colon becomes an
    // underscore, giving "Warm Pad_ A". The reply carries that cleaned name, not the one asked
    // for.
    auto saved = session.save_preset(folder, " Warm Pad: A ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(saved->path, folder + "/Warm Pad_ A.ksy");
    EXPECT_EQ(saved->name, "Warm Pad_ A");
    EXPECT_TRUE(saved->instrument);
    EXPECT_FALSE(saved->replaced);
    // The already cleaned name passes through unchanged and lands on the same file as the first
    // save, so this one reports a replacement.
    EXPECT_TRUE(session.save_preset(folder, "Warm Pad_ A")->replaced);
    // Emptiness is judged after trimming, so a name made only of spaces is refused.
    EXPECT_EQ(session.save_preset(folder, "  ").error(), "preset name is empty");
    std::error_code ec;
    // The error_code overload keeps a failed clean-up from throwing out of the test.
    fs::remove_all(made, ec);
}

TEST(ShellLiveTap, ReadsTheInstanceTap) {
    auto state = daw_shell_state::new_live_tap();
    const ShellLiveTap tap(state);
    // These are the values a tap gives before anything has been written to it.
    EXPECT_EQ(tap.sample_rate(), 48000.0f);
    EXPECT_EQ(tap.label(), "unknown");
    // A request is capped at the ring's 4096 samples, and a ring with no writes reads as silence,
    // so asking for 5000 yields 4096 zeros rather than a short or empty result.
    EXPECT_EQ(tap.latest_samples(5000), std::vector<float>(4096, 0.0f));

    const std::vector<float> block{0.5f, -0.25f};
    // The writes go through state while the reads go through tap, which shows that the adapter
    // reads the shared state on each call instead of keeping a copy.
    state->ring().write(block);
    state->ring().set_sample_rate(44100.0f);
    state->set_label(daw_shell_state::live_tap_label("x1"));
    // The newest samples come back oldest first, in the order they were written.
    EXPECT_EQ(tap.latest_samples(2), block);
    EXPECT_TRUE(tap.latest_samples(0).empty());
    EXPECT_EQ(tap.sample_rate(), 44100.0f);
    EXPECT_EQ(tap.label(), "kivel-shell:x1");
}

// ---- parallel routes made through the bridge's tools ----

// An lfo (0) and an allpass (1) inside rack 2, behind the ports, the lfo's feeds into them and the
// body edges given.
std::string racked_sweep(std::string_view ports, std::string_view feeds, std::string_view body_edges = "") {
    // Doubled braces are literal JSON braces to fmt, and the three single pairs take feeds,
    // body_edges and ports in that order. The two edge fragments follow an existing edge, so when
    // not empty they must start with a comma; ports fills its list alone and must not.
    return fmt::format(
        R"({{"nodes":[{{"id":0,"op":"lfo","args":{{"rate_hz":3}}}}],"edges":[{{"from":"graph_input","to":2,"inlet":"audio"}}{}],)"
        R"("output":2,"racks":[{{"id":2,"body":{{"nodes":[{{"id":1,"op":"allpass_hz","args":{{"cutoff_hz":800,"q":0.7}}}}],)"
        R"("edges":[{{"from":"graph_input","to":1,"inlet":"audio"}}{}],"output":1}},"ports":[{}]}}]}})",
        feeds, body_edges, ports);
}

// A tool call's reply; an answer that refuses or carries errors fails the test.
std::string call_ok(const frontier_builder::ToolRegistry& tools, std::string_view name, std::string_view args) {
    // The arguments must be valid JSON, since the parse result is unwrapped without a check.
    const std::string reply = json::to_text(mcp_bridge::dispatch_tool_call(tools, false, name, json::parse(args).value()));
    EXPECT_NE(reply.find(R"("ok":true)"), std::string::npos) << name << ": " << reply;
    // The whole reply text is searched, so a refusal nested inside an otherwise successful answer
    // is caught too.
    EXPECT_EQ(reply.find(R"("ok":false)"), std::string::npos) << name << ": " << reply;
    // The pattern ends in an opening quote, so an empty errors list passes and one that starts
    // with a message fails.
    EXPECT_EQ(reply.find(R"("errors":[")"), std::string::npos) << name << ": " << reply;
    return reply;
}

// Every way the tools make two edges of one source into one parameter, applied live: the edges
// come together as one route of their summed depth that plays as one such route does, keeps its
// one depth knob, and applying it again is no edit.
TEST(ShellLiveSession, ToolsThatBringTwoFeedsToOneTargetApplyOneRoute) {
    const std::string flat = daw_shell_state::testing::sweep_dsp({});
    using Call = std::pair<std::string, std::string>;  // a tool and its arguments
    // This must run first in the flat cases: the later calls address the new rack as id 2, the
    // next id after the lfo (0) and the allpass (1).
    const Call rack{"graph_create_rack", R"({"spec_id":"spec_01","nodes":[1]})"};
    const auto publish = [](std::string_view port, std::string_view targets) {
        return Call{"graph_publish_port",
                    fmt::format(R"({{"spec_id":"spec_01","rack_id":2,"port":"{}","label":"{}","targets":[{}]}})", port,
                                port == "a" ? "A" : "B", targets)};
    };
    const auto connect = [](std::string_view port, double amount) {
        return Call{"graph_connect",
                    fmt::format(R"({{"spec_id":"spec_01","from":0,"to":2,"inlet":"{}","amount":{}}})", port, amount)};
    };
    const std::string cutoff = R"({"node":1,"arg":"cutoff_hz"})";
    const Call unwrap{"graph_unwrap_rack", R"({"spec_id":"spec_01","rack_id":2})"};
    const Call move_out{"graph_move_out_of_rack", R"({"spec_id":"spec_01","rack_id":2,"nodes":[1]})"};
    struct Case {
        const char* name;
        std::string first_dsp;
        std::vector<Call> calls;
        double depth;  // of the one route that plays
    };
    // Depths add per edge that reaches the cutoff: 0.09 + 0.11 gives 0.2. The two duplicate-target
    // cases differ on purpose. Publishing a port with the same target twice keeps it once, so 0.1
    // stays 0.1, while a saved port that already lists it twice feeds it twice, so 0.1 becomes
    // 0.2.
    const Case cases[] = {
        {"two ports on one cutoff, unwrapped", flat,
         {rack, publish("a", cutoff), publish("b", cutoff), connect("a", 0.09), connect("b", 0.11), unwrap}, 0.2},
        {"two ports on one cutoff, moved out of the rack", flat,
         {rack, publish("a", cutoff), publish("b", cutoff), connect("a", 0.09), connect("b", 0.11), move_out}, 0.2},
        {"a published port names its target twice", flat,
         {rack, publish("a", cutoff + "," + cutoff), connect("a", 0.1), unwrap}, 0.1},
        {"a saved port lists its target twice",
         racked_sweep(R"({"name":"a","targets":[{"node":1,"arg":"cutoff_hz"},{"node":1,"arg":"cutoff_hz"}]})",
                      R"(,{"from":{"node":0},"to":2,"inlet":{"param":"a"},"amount":0.1})"),
         {unwrap}, 0.2},
        {"a direct edge beside a port fed by the same lfo",
         racked_sweep(R"({"name":"a","targets":[{"node":1,"arg":"cutoff_hz"}]})",
                      R"(,{"from":{"node":0},"to":2,"inlet":{"param":"a"},"amount":0.09})",
                      R"(,{"from":{"node":0},"to":1,"inlet":{"param":"cutoff_hz"},"amount":0.11})"),
         {unwrap}, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const spec::KivelSpec first = effect_spec("Sweep", "[]", c.first_dsp);
        auto handles = daw_shell_state::testing::swap_handles(first);
        auto session = std::make_shared<ShellLiveSession>(handles);
        // A fresh store for each case makes the synced spec spec_01 every time, the id written
        // into all the calls.
        const auto tools = mcp_bridge::build_session_toolset("abcd0123", frontier_builder::new_shared_spec_store(), session, nullptr);
        call_ok(tools, "sync_live", "{}");
        for (const auto& [tool, args] : c.calls) call_ok(tools, tool, args);
        EXPECT_NE(call_ok(tools, "graph_validate", R"({"spec_id":"spec_01"})").find(R"("diagnostics":[])"), std::string::npos);
        call_ok(tools, "apply_to_live", R"({"spec_id":"spec_01"})");

        const spec::KivelSpec live = session->snapshot();
        const auto routes = daw_shell_state::testing::sweep_routes(live);
        EXPECT_EQ(routes.size(), 1u);
        // The size check above does not stop the test, so this guard keeps routes[0] from being
        // read when the list is empty.
        if (routes.size() == 1) {
            EXPECT_EQ(routes[0].stored(), c.depth);
            EXPECT_TRUE(routes[0].wire());
        }
        // Each control must still resolve to a value in the live spec; a knob left pointing at an
        // edge that was merged away would fail here.
        for (const spec::ControlBinding& b : live.controls.bindings)
            for (const spec::ParamTarget& t : b.targets) EXPECT_TRUE(live.target_value(t)) << b.slot.name();

        // What one route of that depth plays, applied to an instance that started the same way.
        auto reference = daw_shell_state::testing::swap_handles(first);
        // The reference begins from the same first spec and then swaps, so both instances have
        // been through a spec change before they are rendered and compared.
        ASSERT_TRUE(daw_shell_state::apply_spec_thunk(effect_spec("Sweep", "[]", daw_shell_state::testing::sweep_dsp({c.depth})), reference));
        const std::vector<float> played = daw_shell_state::testing::render_left(handles, 8192);
        // Two silent renders would match perfectly, so the level is checked before the difference.
        EXPECT_GT(daw_shell_state::testing::rms_of(played), 0.05);
        EXPECT_LE(daw_shell_state::testing::max_difference(played, daw_shell_state::testing::render_left(reference, 8192)), 1e-6);

        // Counted after the first apply, so neither applying the stored spec again nor applying
        // the live snapshot to itself may add an undo step. This holds only if the merged form is
        // stable, with nothing left to combine on a second pass.
        const std::size_t steps = handles.history->undo_size();
        call_ok(tools, "apply_to_live", R"({"spec_id":"spec_01"})");
        ASSERT_TRUE(session->apply(session->snapshot()));
        EXPECT_EQ(session->snapshot(), live);
        EXPECT_EQ(handles.history->undo_size(), steps);
    }
}

}  // namespace
}  // namespace kivel::daw_shell
