// One 512-frame block of the construction synth with 8 held notes through the whole plug-in
// (events, control tick over 0, 32 and 192 routes, output stage, meters, telemetry) against the
// engine slot's render alone, an apply up to the first block that renders the new engine, and the
// audio thread's blocks while the main thread loads a state (the starter, and a spec holding a
// 10 MiB sample): the longest block against the median, whose goal is at most 2×, with the
// audio thread at real-time priority and paced as a host paces it; and the swap's block against
// a block of one engine.

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/daw_shell/starter_spec.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/starting.hpp"
#include "open_synth.hpp"
#include "session_fixture.hpp"

namespace {

using namespace kivel;

// The construction synth with `routes` targets over up to 32 macro slots, all on the voice's
// oscillator detune.
spec::KivelSpec routed_synth(int routes) {
    spec::KivelSpec s = spec::default_synth_spec("New Synth");
    const int slots = std::min(routes, 32);
    for (int b = 0; b < slots; ++b) {
        spec::ControlBinding binding;
        binding.slot = *wire::HostSlot::from_index(static_cast<std::uint8_t>(5 + b));
        binding.label = fmt::format("m{}", b);
        for (int t = b; t < routes; t += slots) {
            spec::ParamTarget target;
            target.node_id = spec::SpecNodeId("fx");
            target.param = wire::SlotWire{binding.slot, static_cast<std::uint8_t>(t / slots)};
            target.min = 0.0;
            target.max = 1.0;
            binding.targets.push_back(std::move(target));
        }
        s.controls.bindings.push_back(std::move(binding));
    }
    return s;
}

struct Shell {
    std::unique_ptr<clap::TestHost> host;
    std::unique_ptr<clap::TestInstance> instance;
    daw_shell::SynthPlugin* plugin = nullptr;
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);
    float* channels[2] = {left.data(), right.data()};
    clap::ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
    clap::ClapOutputEvents sink{nullptr, [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};

    bool open() {
        plugin = daw_shell::bench::open_synth(host, instance);
        return plugin != nullptr && instance->start_processing();
    }
    void block(const clap::EventList& events) {
        clap::ClapProcess proc{-1, 512, nullptr, nullptr, &out, 0, 1, events.input(), &sink};
        const clap::ClapPlugin* p = instance->clap();
        (void)p->process(p, &proc);
    }
    ~Shell() {
        if (instance) instance->destroy();
    }
};

clap::EventList eight_notes() {
    clap::EventList ev;
    for (int k = 0; k < 8; ++k) ev.note_on(0, static_cast<std::int16_t>(48 + 3 * k), 0.6);
    return ev;
}

void BM_ShellProcess(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    const int routes = static_cast<int>(state.range(0));
    auto& handles = shell.plugin->handles();
    // Installed as built, so the routes are exactly the bench's own.
    auto built = handles.engine->build(routed_synth(routes));
    if (!built) {
        state.SkipWithError("build failed");
        return;
    }
    const auto bridge = built->bridge;
    handles.engine->install(std::move(*built));
    daw_shell_state::publish_live_spec(*handles.live, routed_synth(routes), bridge);
    shell.block(eight_notes());
    const clap::EventList none;
    for (int i = 0; i < 8; ++i) shell.block(none);  // past the crossfade
    for (auto _ : state) {
        shell.block(none);
        benchmark::DoNotOptimize(shell.left[0]);
    }
    state.counters["routes"] = static_cast<double>(daw_shell_state::load_routing_snapshot(*handles.live)->routes.size());
}
BENCHMARK(BM_ShellProcess)->Arg(0)->Arg(32)->Arg(192);

void BM_EngineSlotAlone(benchmark::State& state) {
    auto swap = runtime_synth::new_engine_swap(routed_synth(0), runtime::EngineContext{}, runtime::EngineShared::create());
    if (!swap) {
        state.SkipWithError("build failed");
        return;
    }
    for (int k = 0; k < 8; ++k) (*swap)->note_on(static_cast<std::uint8_t>(48 + 3 * k), 0.6f);
    std::vector<float> zeros(512), l(512), r(512);
    for (auto _ : state) {
        auto access = (*swap)->lock_slot();
        access->process_stereo(zeros.data(), zeros.data(), l.data(), r.data(), 512, runtime::TickFn::none());
        benchmark::DoNotOptimize(l[0]);
    }
}
BENCHMARK(BM_EngineSlotAlone);

// From the committing apply to the end of the first block that renders the new engine: that
// block starts the crossfade, so the new sound is heard from its first sample on. With argument 1,
// where the time goes: an engine build of the same spec alone first (the compile), then the
// apply (the build and the session's work around it: automation, history, the published spec,
// the saved session) and the first block, timed apart (medians).
void BM_ApplyToAudible(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    const bool parts = state.range(0) == 1;
    const auto starter = daw_shell::starter_synth_spec();
    const auto construction = spec::default_synth_spec("New Synth");
    const clap::EventList none;
    std::vector<double> build_us, apply_us, block_us;
    const auto since = [](std::chrono::steady_clock::time_point t0) {
        return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    };
    int n = 0;
    for (auto _ : state) {
        const spec::KivelSpec& sound = n++ % 2 ? construction : *starter;
        if (!parts) {
            (void)daw_shell_state::apply_spec_thunk(sound, shell.plugin->handles());
            shell.block(none);
            continue;
        }
        auto t0 = std::chrono::steady_clock::now();
        (void)shell.plugin->handles().engine->build(sound);
        build_us.push_back(since(t0));
        t0 = std::chrono::steady_clock::now();
        (void)daw_shell_state::apply_spec_thunk(sound, shell.plugin->handles());
        apply_us.push_back(since(t0));
        t0 = std::chrono::steady_clock::now();
        shell.block(none);
        block_us.push_back(since(t0));
    }
    if (!parts) return;
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    state.counters["build_us"] = median(build_us);
    state.counters["apply_us"] = median(apply_us);
    state.counters["first_block_us"] = median(block_us);
}
BENCHMARK(BM_ApplyToAudible)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(200);

// A sampler whose sample holds 10 MiB of 32-bit frames.
spec::KivelSpec big_sample_spec() {
    spec::KivelSpec s = daw_shell_state::testing::effect_spec(
        "Big", "[]",
        R"({"nodes":[{"id":1,"op":"sample","struct_params":{"sample":{"rate":48000,"pcm16":"AAAAAA=="}}}],"edges":[],"output":1})");
    const auto data = dsp_ir::SampleData::make(48000.0, std::vector<float>(10u << 18, 0.1f));
    (void)s.graph.node_by_id(spec::SpecNodeId("fx"))->dsp->set_struct_arg(node_graph::NodeId{1}, "sample", dsp_ir::StructArg{data});
    return s;
}

// The audio thread as a DAW runs it: at real-time priority where the process may ask for it,
// one block per period.
bool make_real_time() {
    sched_param param{};
    param.sched_priority = 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

double thread_cpu_us() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// Times the audio thread was switched out so far (it waited, or another thread took its CPU).
long thread_switches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

struct BlockTimes {
    std::vector<double> wall_us, cpu_us;
    // Per block: whether the thread was switched out in it.
    std::vector<char> switched;
};

// The audio thread's blocks while `main` runs on this thread, and eight after it.
template <class Main>
void render_beside(Shell& shell, BlockTimes& times, std::atomic<bool>& real_time, Main main) {
    // A block every millisecond: well above one block's render, well below its 10.7 ms at 48 kHz.
    constexpr auto kPeriod = std::chrono::microseconds(1000);
    const clap::EventList none;
    std::atomic<bool> running{true};
    std::thread audio([&] {
        if (!make_real_time()) real_time = false;
        auto next = std::chrono::steady_clock::now();
        for (int after = 0; after < 8;) {
            const long s0 = thread_switches();
            const double c0 = thread_cpu_us();
            const auto t0 = std::chrono::steady_clock::now();
            shell.block(none);
            times.wall_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
            times.cpu_us.push_back(thread_cpu_us() - c0);
            times.switched.push_back(thread_switches() != s0 ? 1 : 0);
            if (!running.load()) ++after;
            next += kPeriod;
            std::this_thread::sleep_until(next);
        }
    });
    main();
    running = false;
    audio.join();
}

void report(benchmark::State& state, const std::string& prefix, std::vector<double> values) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    state.counters[prefix + "median_us"] = median;
    state.counters[prefix + "longest_us"] = values.back();
    state.counters[prefix + "longest_per_median"] = median > 0.0 ? values.back() / median : 0.0;
}

// The blocks' wall time (what the host waits for) and the audio thread's own CPU time in them
// (what the plug-in spends: on a shared or virtual machine the wall time also holds the time the
// thread was not running). `idle_` counters: the same blocks with the main thread asleep as long
// as a load takes, the machine's own spread; `running_` counters: the load's blocks in which the
// audio thread was not switched out.
void BM_StateLoadWhileRendering(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    const auto starter = daw_shell::starter_synth_spec();
    const spec::KivelSpec sound = state.range(0) == 0 ? *starter : big_sample_spec();
    if (!daw_shell_state::apply_spec_thunk(sound, shell.plugin->handles())) {
        state.SkipWithError("apply failed");
        return;
    }
    const auto saved = shell.instance->save_state();
    if (!saved) {
        state.SkipWithError("save failed");
        return;
    }
    shell.block(eight_notes());
    BlockTimes loads, idle;
    loads.wall_us.reserve(1 << 16);
    loads.cpu_us.reserve(1 << 16);
    idle.wall_us.reserve(1 << 16);
    idle.cpu_us.reserve(1 << 16);
    loads.switched.reserve(1 << 16);
    idle.switched.reserve(1 << 16);
    std::atomic<bool> real_time{true};
    std::chrono::steady_clock::duration load_time{};
    for (auto _ : state) {
        render_beside(shell, loads, real_time, [&] {
            const auto t0 = std::chrono::steady_clock::now();
            (void)shell.instance->load_state(*saved);
            load_time = std::chrono::steady_clock::now() - t0;
        });
        state.PauseTiming();
        render_beside(shell, idle, real_time, [&] { std::this_thread::sleep_for(load_time); });
        state.ResumeTiming();
    }
    state.counters["blocks"] = static_cast<double>(loads.wall_us.size());
    report(state, "", loads.wall_us);
    report(state, "cpu_", loads.cpu_us);
    report(state, "idle_cpu_", idle.cpu_us);
    // The blocks the audio thread ran through without being switched out: what the plug-in
    // itself makes of the load, apart from the machine taking the thread's CPU.
    std::vector<double> running_wall;
    for (std::size_t i = 0; i < loads.wall_us.size(); ++i) {
        if (!loads.switched[i]) running_wall.push_back(loads.wall_us[i]);
    }
    report(state, "running_", running_wall);
    state.counters["switched_blocks"] = static_cast<double>(loads.wall_us.size() - running_wall.size());
    state.counters["real_time"] = real_time ? 1.0 : 0.0;
}
BENCHMARK(BM_StateLoadWhileRendering)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The block in which a swap happens against a block of the new engine alone, both as the audio
// thread's CPU time, with the starter holding 8 notes: the plug-in's own cost of the swap (the
// crossfade renders both engines), apart from what other jobs of the machine do to the thread.
void BM_SwapBlock(benchmark::State& state) {
    Shell shell;
    if (!shell.open()) {
        state.SkipWithError("plug-in did not open");
        return;
    }
    auto& handles = shell.plugin->handles();
    const auto starter = daw_shell::starter_synth_spec();
    (void)daw_shell_state::apply_spec_thunk(*starter, handles);
    shell.block(eight_notes());
    const clap::EventList none;
    for (int i = 0; i < 20; ++i) shell.block(none);
    const spec::KivelSpec live = daw_shell_state::snapshot_session(*handles.live);
    std::vector<double> swap_us, steady_us;
    for (auto _ : state) {
        auto built = handles.engine->build(live);
        if (!built) {
            state.SkipWithError("build failed");
            return;
        }
        handles.engine->install(std::move(*built));
        double t0 = thread_cpu_us();
        shell.block(none);
        swap_us.push_back(thread_cpu_us() - t0);
        for (int i = 0; i < 3; ++i) shell.block(none);
        t0 = thread_cpu_us();
        shell.block(none);
        steady_us.push_back(thread_cpu_us() - t0);
    }
    std::sort(swap_us.begin(), swap_us.end());
    std::sort(steady_us.begin(), steady_us.end());
    const double steady = steady_us[steady_us.size() / 2];
    state.counters["steady_us"] = steady;
    state.counters["swap_us"] = swap_us[swap_us.size() / 2];
    state.counters["swap_per_steady"] = swap_us[swap_us.size() / 2] / steady;
}
BENCHMARK(BM_SwapBlock)->Iterations(100);

}  // namespace

