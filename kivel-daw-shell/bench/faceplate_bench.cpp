// The editor's per-frame work on a large instrument (64 nodes, four moving wavetable
// oscillators, eight bound macros, 100 user presets, diagnostics on): one snapshot plus one
// host-parameter sync against the three costly parts run alone (control surface, 128-band
// spectrum, preset listing). And a control move on an argument no slot drives, through the
// editor's dispatch, against the commit of the edited spec it makes.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/presets.hpp"
#include "kivel/observability/observability.hpp"
#include "open_synth.hpp"
#include "session_fixture.hpp"

namespace {

using namespace kivel;
namespace fs = std::filesystem;

// Four oscillators whose cycle moves with the morph position, then 60 lowpass filters in a chain.
spec::KivelSpec large_synth() {
    std::string nodes;
    for (int i = 1; i <= 4; ++i) {
        // The raw string needs the delimiter j because the formula itself holds a closing
        // parenthesis followed by a quote, which would end a plain raw string early. Each
        // oscillator ends in a comma, since the filters follow in the same array.
        nodes += fmt::format(
            R"j({{"id":{},"op":"oscillator","args":{{"freq_hz":220}},"struct_params":{{"source":{{"wavetable":{{"formula":"sin(tau*phase*(1+pos*{}))"}}}}}}}},)j",
            i, i);
    }
    // The chain's first edge stands here by itself because filter 5 takes oscillator 1, while each
    // later filter takes the one before it.
    std::string edges = R"({"from":{"node":1},"to":5,"inlet":"audio"})";
    for (int i = 5; i <= 64; ++i) {
        // Cutoffs rise by 50 Hz a node, from 450 Hz at node 5 to 3400 Hz at node 64. The last node
        // drops the comma, which JSON does not allow before the closing bracket.
        nodes += fmt::format(R"({{"id":{},"op":"lowpass_hz","args":{{"cutoff_hz":{},"q":0.7}}}}{})", i, 200 + 50 * i,
                             i == 64 ? "" : ",");
        if (i > 5) edges += fmt::format(R"(,{{"from":{{"node":{}}},"to":{},"inlet":"audio"}})", i - 1, i);
    }
    std::string bindings = "[";
    for (int b = 0; b < 8; ++b) {
        // Slots run from macro_01 to macro_08. The zero is literal text, so the pattern holds for
        // numbers of one digit only.
        bindings += fmt::format(
            R"({}{{"slot":"macro_0{}","label":"Cut {}","targets":[{{"node_id":"fx","param":"macro_0{}__t0","min":100,"max":9000}}]}})",
            b ? "," : "", b + 1, b + 1, b + 1);
    }
    bindings += "]";
    spec::KivelSpec s = daw_shell_state::testing::effect_spec(
        "Large", bindings, fmt::format(R"({{"nodes":[{}],"edges":[{}],"output":64}})", nodes, edges));
    s.synth = spec::SynthConfig{};
    return s;
}

// One plug-in instance with its face host, living under a scratch home folder. large_frame() uses
// the plug-in unchecked, so call it only after open() has returned true.
struct Shell {
    std::unique_ptr<clap::TestHost> host;
    std::unique_ptr<clap::TestInstance> instance;
    // Not owned: it comes from open_synth, which also fills host and instance, and is null when
    // that fails.
    daw_shell::SynthPlugin* plugin = nullptr;
    std::shared_ptr<daw_shell::ShellFaceplateHost> face;
    // Empty until the folder exists, which is how the destructor knows whether there is one to
    // remove.
    std::string home;

    bool open() {
        // mkdtemp writes the final name over the X's, so this must be a writable array; home keeps
        // a copy because the array ends with this call.
        char templ[] = "/tmp/kivel-face-bench-XXXXXX";
        const char* made = ::mkdtemp(templ);
        if (!made) return false;
        home = made;
        ::setenv("HOME", home.c_str(), 1);
        // Opened only once HOME points at the scratch folder, because the plug-in writes under the
        // home folder.
        plugin = daw_shell::bench::open_synth(host, instance);
        if (!plugin) return false;
        face = daw_shell::make_faceplate_host(plugin->faceplate_handles(), plugin->editor_host_context());
        return true;
    }
    // The large spec as the live one (not compiled: the frame's work only reads it), and 100
    // presets of growing age.
    void large_frame() {
        auto& handles = plugin->handles();
        daw_shell_state::publish_live_spec(*handles.live, large_synth(), nullptr);
        const std::string folder = daw_shell_state::user_preset_dir();
        auto saved = daw_shell_state::save_session_preset(folder, handles, "P000");
        if (!saved) return;
        const auto now = fs::file_time_type::clock::now();
        // P000 is the saved original, so 99 copies, P001 to P099, make up the hundred.
        for (int i = 1; i < 100; ++i) {
            const fs::path copy = fs::path(folder) / fmt::format("P{:03}.ksy", i);
            fs::copy_file(saved->path, copy, fs::copy_options::overwrite_existing);
            // Files copied in a burst would have nearly equal times. This sets them one second
            // apart, P001 at 1 s before now and P099 at 99 s.
            fs::last_write_time(copy, now - std::chrono::seconds(i));
        }
        observability::set_diagnostics_enabled(true);
    }
    // The face host was made from the plug-in's handles, so it is let go before the instance is
    // destroyed, and the folder goes last. It also runs after an open() that failed halfway, hence
    // the checks.
    ~Shell() {
        face.reset();
        if (instance) instance->destroy();
        // With an error code remove_all reports a failure instead of throwing, and an exception
        // leaving a destructor would end the program.
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }
};

void BM_FaceFrame(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    shell.large_frame();
    for (auto _ : state) {
        shell.face->sync_host_params();
        benchmark::DoNotOptimize(shell.face->snapshot());
    }
}
BENCHMARK(BM_FaceFrame)->Unit(benchmark::kMicrosecond);

void BM_FaceFrameParts(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    shell.large_frame();
    const spec::KivelSpec spec = large_synth();
    const auto& ring = shell.plugin->faceplate_handles().live_tap->ring();
    const std::string folder = daw_shell_state::user_preset_dir();
    // All three parts run in each iteration, so the reported time is their sum, to be set against
    // BM_FaceFrame.
    for (auto _ : state) {
        benchmark::DoNotOptimize(control_surface::derive_control_surface(spec));
        benchmark::DoNotOptimize(ring.analyze(128));
        benchmark::DoNotOptimize(daw_shell_state::list_user_presets(folder, daw_shell_state::PresetKind::instrument));
    }
}
BENCHMARK(BM_FaceFrameParts)->Unit(benchmark::kMicrosecond);

// The oscillator's phase is a construction setting, which no slot ever drives.
struct Unbound {
    // The address has two levels: the spec node's id, then the id of a node inside that spec
    // node's own dsp graph.
    std::string node_id;
    std::uint32_t dsp_node = 0;
};
// Returns the first match in graph order, or nothing when no node has such an argument; both
// callers then skip their benchmark.
std::optional<Unbound> unbound_phase(const spec::KivelSpec& spec) {
    for (const spec::NodeSpec& n : spec.graph.nodes) {
        if (!n.dsp) continue;
        for (const node_graph::Node& node : n.dsp->nodes) {
            const dsp_ir::ArgSpec* arg = node.op->arg("phase");
            if (arg && !arg->bindable()) return Unbound{n.id.value, node.id.value};
        }
    }
    return std::nullopt;
}

void BM_DispatchControlValue(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    const auto target = unbound_phase(daw_shell_state::snapshot_session(*shell.plugin->handles().live));
    if (!target) {
        state.SkipWithError("no unbound argument");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        // The value alternates 180, 90, 180 and so on, so no dispatch repeats the value of the one
        // before it.
        shell.face->dispatch(design::face::SetControlValue{target->node_id, "phase", n++ % 2 ? 90.0 : 180.0, target->dsp_node});
    }
}
BENCHMARK(BM_DispatchControlValue)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ApplyEditedSpec(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    auto& handles = shell.plugin->handles();
    const spec::KivelSpec base = daw_shell_state::snapshot_session(*handles.live);
    const auto target = unbound_phase(base);
    if (!target) {
        state.SkipWithError("no unbound argument");
        return;
    }
    // Both edits are made before the loop, so their cost is not timed. Index 0 holds 180 and index
    // 1 holds 90, the same order as in BM_DispatchControlValue.
    spec::KivelSpec edited[2] = {base, base};
    for (int i = 0; i < 2; ++i) {
        // The lookup and the dsp graph need no null check here, as unbound_phase found this very
        // node in base, which both entries copy.
        edited[i].graph.node_by_id(spec::SpecNodeId(target->node_id))
            ->dsp->set_arg(node_graph::NodeId{target->dsp_node}, "phase", i ? 90.0 : 180.0);
    }
    int n = 0;
    for (auto _ : state) (void)daw_shell_state::apply_spec_thunk(edited[n++ % 2], handles);
}
// The count of 40 matches BM_DispatchControlValue, so both benchmarks go through the same run of
// values.
BENCHMARK(BM_ApplyEditedSpec)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
