// The built kivel_daw_shell.clap through the project's CLAP host (descriptor, ports, parameters,
// sound, state), the same plug-in in process where a test reaches the plug-in object, and
// Debian's qtractor scanner as an independent host.

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kivel/clap/params.hpp"
#include "kivel/clap/state.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/platform/spawn.hpp"
#include "kivel/daw_shell/faceplate_host.hpp"
#include "kivel/daw_shell/starter_spec.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/json/value.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/skip.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "kivel/control_surface/host_labels.hpp"
#include "kivel/runtime/engine_swap.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/instances.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/mcp_bridge/tools.hpp"
#include "kivel/audio_probe/analysis.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/platform/socket.hpp"
#include "frame_watch.hpp"
#include "session_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using kivel::clap::EventList;
using kivel::clap::TestHost;
using kivel::clap::TestInstance;
using kivel::daw_shell::kPluginId;

std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    return out;
}

std::unique_ptr<TestHost> load_library() {
    auto host = TestHost::load(KIVEL_DAW_SHELL_CLAP);
    if (!host) {
        ADD_FAILURE() << host.error().message();
        return nullptr;
    }
    return std::move(*host);
}

const kivel::clap::ClapPluginEntry kInProcessEntry{
    kivel::clap::kClapVersion,
    [](const char* path) { return kivel::clap::detail::entry_init(path, &kivel::daw_shell::synth_plugin_definitions); },
    [] { kivel::clap::detail::entry_deinit(); },
    [](const char* id) { return kivel::clap::detail::entry_get_factory(id); }};

std::unique_ptr<TestHost> open_in_process() {
    auto host = TestHost::open_entry(&kInProcessEntry, "in-process");
    return host ? std::move(*host) : nullptr;
}

kivel::daw_shell::SynthPlugin& plugin_of(TestInstance& instance) {
    return dynamic_cast<kivel::daw_shell::SynthPlugin&>(kivel::clap::Wrapper::from(instance.clap())->plugin());
}

std::unique_ptr<TestInstance> make(TestHost& host, double rate = 48000.0, std::uint32_t max_frames = 512) {
    auto instance = host.create(kPluginId);
    if (!instance) {
        ADD_FAILURE() << instance.error().message();
        return nullptr;
    }
    EXPECT_TRUE((*instance)->activate(rate, 1, max_frames));
    EXPECT_TRUE((*instance)->start_processing());
    return std::move(*instance);
}

// Blocks of `block` frames; `events` go into the first one. Returns the left and right channels.
struct Render {
    std::vector<float> left, right;
};
Render render(TestInstance& instance, std::size_t frames, const EventList& events = {}, std::uint32_t block = 512) {
    Render out;
    bool first = true;
    for (std::size_t done = 0; done < frames; done += block) {
        auto result = instance.process(block, first ? events : EventList{});
        first = false;
        if (result.outputs.empty() || result.outputs[0].size() < 2) {
            ADD_FAILURE() << "no main output";
            return out;
        }
        out.left.insert(out.left.end(), result.outputs[0][0].begin(), result.outputs[0][0].end());
        out.right.insert(out.right.end(), result.outputs[0][1].begin(), result.outputs[0][1].end());
    }
    return out;
}

double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = std::numeric_limits<std::size_t>::max()) {
    to = std::min(to, x.size());
    if (to <= from) return 0.0;
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i) s += static_cast<double>(x[i]) * x[i];
    return std::sqrt(s / static_cast<double>(to - from));
}

// The power-weighted mean frequency between lo and hi (0.25 Hz steps) of a Hann-windowed DFT:
// the pitch of a tone whose unison copies are detuned symmetrically around it.
double pitch_hz(const std::vector<float>& x, std::size_t from, std::size_t count, double rate, double lo, double hi) {
    double total = 0.0, weighted = 0.0;
    for (double hz = lo; hz <= hi; hz += 0.25) {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < count; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(count));
            const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate;
            re += w * x[from + i] * std::cos(ph);
            im -= w * x[from + i] * std::sin(ph);
        }
        const double power = re * re + im * im;
        total += power;
        weighted += power * hz;
    }
    return total > 0.0 ? weighted / total : 0.0;
}

// An info rescan as the framework sends it, VALUES with it (Qtractor 0.9.31 drops its curves on
// INFO alone).
constexpr std::uint32_t kInfoRescan = kivel::clap::kClapParamRescanInfo | kivel::clap::kClapParamRescanValues;

// The timers the host holds for the editor window, apart from the framework's idle timer.
std::size_t editor_timers(TestInstance& instance) {
    std::size_t n = 0;
    for (const auto& t : instance.host().timers()) n += t.period_ms != kivel::clap::kIdleTimerMs ? 1u : 0u;
    return n;
}

std::optional<kivel::clap::ParamInfo> find_param(TestInstance& instance, std::string_view id) {
    const auto want = kivel::clap::clap_param_id(id);
    for (std::uint32_t i = 0; i < instance.params_count(); ++i) {
        auto info = instance.param_info(i);
        if (info && info->id == want) return info;
    }
    return std::nullopt;
}

TEST(DawShellPlugin, DescriptorPortsAndOnlyTheEntryExported) {
    auto host = load_library();
    ASSERT_TRUE(host);
    ASSERT_EQ(host->plugin_count(), 1u);
    const auto* d = host->descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, kPluginId);
    EXPECT_STREQ(d->name, "Kivel Synth");
    EXPECT_STREQ(d->vendor, "Kivel");
    EXPECT_STREQ(d->version, "0.2.6");
    EXPECT_STREQ(d->description, "AI-assisted kivel graph host (prototype)");
    std::vector<std::string> features;
    for (const char* const* f = d->features; f && *f; ++f) features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"instrument", "synthesizer", "stereo"}));

    auto instance = host->create(kPluginId);
    ASSERT_TRUE(instance);
    const auto outs = (*instance)->audio_ports(false);
    const auto ins = (*instance)->audio_ports(true);
    ASSERT_EQ(outs.size(), 1u);
    EXPECT_EQ(outs[0].channel_count, 2u);
    ASSERT_EQ(ins.size(), 1u);
    EXPECT_EQ(ins[0].channel_count, 2u);
    EXPECT_EQ(ins[0].flags & kivel::clap::kClapAudioPortIsMain, 0u);
    const auto notes = (*instance)->note_ports(true);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_STREQ(notes[0].name, "Note Input");
    EXPECT_EQ(notes[0].supported_dialects, kivel::clap::kClapNoteDialectClap | kivel::clap::kClapNoteDialectMidi);
    EXPECT_EQ(notes[0].preferred_dialect, kivel::clap::kClapNoteDialectClap);
    EXPECT_TRUE((*instance)->note_ports(false).empty());
    (*instance)->destroy();

    // nm: the library defines exactly one dynamic symbol, clap_entry.
    const std::string cmd = std::string("nm -D --defined-only ") + KIVEL_DAW_SHELL_CLAP + " | awk '{print $3}'";
    const std::string symbols = run(cmd);
    EXPECT_EQ(symbols, "clap_entry\n");
    // FFTW is linked in, so no other plug-in shares its planner.
    EXPECT_EQ(run(std::string("ldd ") + KIVEL_DAW_SHELL_CLAP).find("fftw"), std::string::npos);
}

TEST(DawShellPlugin, ParametersFollowTheSpecAndShowTheirTexts) {
    auto host = load_library();
    ASSERT_TRUE(host);
    auto instance = host->create(kPluginId);
    ASSERT_TRUE(instance);
    TestInstance& inst = **instance;
    EXPECT_EQ(inst.params_count(), 213u);
    ASSERT_TRUE(inst.activate(48000.0, 1, 512));
    // The construction spec binds nothing: every slot stays listed, all but the five output-stage
    // slots as unused.
    EXPECT_EQ(inst.params_count(), 213u);
    for (std::uint32_t i = 0; i < inst.params_count(); ++i) {
        EXPECT_EQ(inst.param_info(i)->module, i < 5 ? "" : "Unused") << i;
    }
    const auto gain = find_param(inst, "output_gain_db");
    ASSERT_TRUE(gain);
    EXPECT_EQ(inst.value_to_text(gain->id, 0.5), "+0.0 dB");
    const auto mix = find_param(inst, "mix");
    ASSERT_TRUE(mix);
    EXPECT_EQ(inst.value_to_text(mix->id, 0.5), "50%");
    inst.destroy();
}

TEST(DawShellPlugin, NoteSixtyNineSoundsAt440AndDecaysAfterRelease) {
    auto host = load_library();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    EventList on;
    on.note_on(0, 69, 0.9);
    const Render held = render(*inst, 48000, on);
    ASSERT_EQ(held.left.size(), 48128u);
    EXPECT_GT(rms(held.left, 4800), 0.02);
    const double hz = pitch_hz(held.left, 8192, 32768, 48000.0, 400.0, 480.0);
    EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);
    EventList off;
    off.note_off(0, 69);
    const Render released = render(*inst, 48000, off);
    EXPECT_LT(rms(released.left, 38400), 1e-4);
    inst->destroy();
}

TEST(DawShellPlugin, OutputStageGainsAndBypass) {
    auto host = load_library();
    ASSERT_TRUE(host);
    const auto level = [&](double gain, double bypass) {
        auto inst = make(*host);
        if (!inst) return -1.0;
        EventList ev;
        ev.param_value(0, kivel::clap::clap_param_id("output_gain_db"), gain);
        ev.param_value(0, kivel::clap::clap_param_id("bypass"), bypass);
        ev.note_on(0, 60, 0.8);
        const Render r = render(*inst, 24576, ev);
        inst->destroy();
        return rms(r.left, 4800);
    };
    const double unity = level(0.5, 0.0);
    ASSERT_GT(unity, 0.01);
    EXPECT_NEAR(level(0.0, 0.0) / unity, 0.0631, 0.0631 * 0.02);
    // Clipping bends samples above 1.5 in the slot, not here: the boost is measured on a quiet note.
    EXPECT_EQ(level(0.5, 1.0), 0.0);
    const double boosted = level(1.0, 0.0);
    EXPECT_NEAR(boosted / unity, 15.849, 15.849 * 0.02);
}

TEST(DawShellPlugin, BlocksPastTheRenderLimitPlayInPieces) {
    auto host = load_library();
    ASSERT_TRUE(host);
    auto inst = make(*host, 48000.0, 40000);
    ASSERT_TRUE(inst);
    EventList on;
    on.note_on(0, 69, 0.9);
    const auto result = inst->process(40000, on);
    ASSERT_FALSE(result.outputs.empty());
    const auto& left = result.outputs[0][0];
    // Every piece sounds: the note acts at the first piece and plays on through the others.
    EXPECT_GT(rms(left, 1000, 16384), 0.02);
    EXPECT_GT(rms(left, 16384, 32768), 0.02);
    EXPECT_GT(rms(left, 32768, 40000), 0.02);
    inst->destroy();
}

TEST(DawShellPlugin, NoteOnAndOffInOneBlockLeavesTheNoteReleased) {
    auto host = load_library();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    EventList ev;
    ev.note_on(0, 64, 1.0);
    ev.note_off(100, 64);
    const Render r = render(*inst, 48000, ev);
    EXPECT_LT(rms(r.left, 38400), 1e-4);
    inst->destroy();
}

TEST(DawShellPlugin, StateRoundTripsIntoANewInstance) {
    auto host = load_library();
    ASSERT_TRUE(host);
    auto a = make(*host);
    ASSERT_TRUE(a);
    EventList ev;
    ev.param_value(0, kivel::clap::clap_param_id("width"), 0.25);
    render(*a, 512, ev);
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);
    EXPECT_NE(saved->find("kivel_session_v1"), std::string::npos);
    a->destroy();  // its id is free again for the restore

    // The restore completes the spec's slot bindings, so a second round trip is the fixed point:
    // B and C hold equal documents, values and id, and the id is A's.
    const auto restore = [&](const std::string& state) -> std::unique_ptr<TestInstance> {
        auto instance = host->create(kPluginId);
        if (!instance || !(*instance)->load_state(state) || !(*instance)->activate(48000.0, 1, 512)) return nullptr;
        return std::move(*instance);
    };
    auto b = restore(*saved);
    ASSERT_TRUE(b);
    const auto b_state = b->save_state();
    ASSERT_TRUE(b_state);
    EXPECT_DOUBLE_EQ(b->param_value(kivel::clap::clap_param_id("width")).value_or(-1), 0.25);
    // Truncated state is refused and changes nothing.
    EXPECT_FALSE(b->load_state(b_state->substr(0, b_state->size() / 2)));
    EXPECT_TRUE(b->save_state() == b_state);
    b->destroy();
    auto c = restore(*b_state);
    ASSERT_TRUE(c);
    const auto c_state = c->save_state();
    EXPECT_TRUE(c_state == b_state);
    c->destroy();
    const auto session_of = [](const std::string& state) {
        auto doc = kivel::clap::read_state_document(state);
        std::string bytes;
        if (doc) bytes = kivel::daw_shell_state::read_byte_array(doc->fields["kivel_session_v1"]).value_or("");
        return kivel::daw_shell_state::session_from_json(bytes);
    };
    const auto a_doc = session_of(*saved);
    const auto b_doc = session_of(*b_state);
    ASSERT_TRUE(a_doc);
    ASSERT_TRUE(b_doc);
    EXPECT_FALSE(a_doc->instance_id.empty());
    EXPECT_EQ(b_doc->instance_id, a_doc->instance_id);
    EXPECT_EQ(b_doc->kivel.identity.name, "New Synth");
}

TEST(DawShellPlugin, BadHostCallsAnswerValues) {
    auto host = load_library();
    ASSERT_TRUE(host);
    for (const std::uint32_t max_frames : {0u, 0xFFFFFFFFu}) {
        auto instance = host->create(kPluginId);
        ASSERT_TRUE(instance);
        (*instance)->activate(48000.0, 1, max_frames);
        (*instance)->start_processing();
        EXPECT_EQ((*instance)->process(64).status, kivel::clap::kClapProcessContinue);
        (*instance)->destroy();
    }
    auto nan_rate = host->create(kPluginId);
    ASSERT_TRUE(nan_rate);
    (*nan_rate)->activate(std::numeric_limits<double>::quiet_NaN(), 1, 512);
    (*nan_rate)->start_processing();
    EXPECT_EQ((*nan_rate)->process(64).status, kivel::clap::kClapProcessContinue);
    (*nan_rate)->destroy();
    kivel::clap::HostOptions null_host;
    null_host.null_functions = true;
    auto bare = host->create(kPluginId, null_host);
    ASSERT_TRUE(bare);
    EXPECT_TRUE((*bare)->activate(44100.0, 1, 256));
    (*bare)->destroy();
}

TEST(DawShellPlugin, FirstActivationPersistsAFreshIdAndASecondRegistersNothing) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    auto& plugin = plugin_of(*inst);
    const auto id = plugin.instance_id();
    ASSERT_TRUE(id);
    const auto doc = kivel::daw_shell_state::session_from_json(plugin.handles().params->session_blob()->copy());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->instance_id, *id);
    // The bridge lists the instance under that id while it lives.
    const auto listed = [&] {
        auto list = kivel::mcp_bridge::instance_registry().list_instances();
        std::size_t hits = 0;
        if (list) {
            for (const auto& meta : *list) hits += meta.id == *id ? 1u : 0u;
        }
        return hits;
    };
    EXPECT_EQ(listed(), 1u);
    inst->stop_processing();
    inst->deactivate();
    ASSERT_TRUE(inst->activate(44100.0, 1, 256));
    EXPECT_EQ(plugin.instance_id(), id);
    EXPECT_EQ(listed(), 1u);

    // A load into a new instance keeps the saved id.
    const auto saved = inst->save_state();
    ASSERT_TRUE(saved);
    inst->destroy();
    auto b = host->create(kPluginId);
    ASSERT_TRUE(b);
    ASSERT_TRUE((*b)->load_state(*saved));
    ASSERT_TRUE((*b)->activate(48000.0, 1, 512));
    EXPECT_EQ(plugin_of(**b).instance_id(), id);
    (*b)->destroy();
    EXPECT_EQ(listed(), 0u);
}

TEST(DawShellPlugin, QueuedSlotValueActsThenReachesTheHost) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    // Two instances play the same notes; only one gets the queued value.
    auto queued = make(*host);
    auto plain = make(*host);
    ASSERT_TRUE(queued && plain);
    EventList on;
    on.note_on(0, 60, 0.5);
    render(*queued, 8192, on);
    render(*plain, 8192, on);

    plugin_of(*queued).handles().pending_slot_values->insert({{"output_gain_db", kivel::json::Value(2.0)}});
    auto boosted = queued->process(512);
    plain->process(512);
    auto next = queued->process(512);
    auto reference = plain->process(512);
    ASSERT_FALSE(next.outputs.empty() || reference.outputs.empty());
    // Acts as the top of the range once its 10 ms glide is over.
    EXPECT_NEAR(rms(next.outputs[0][0]) / rms(reference.outputs[0][0]), 15.849, 15.849 * 0.01);
    int gestures = 0;
    bool value_sent = false;
    for (const auto* events : {&boosted.out_events, &next.out_events}) {
        for (const auto& e : *events) {
            if (e.header.type == kivel::clap::kClapEventParamGestureBegin || e.header.type == kivel::clap::kClapEventParamGestureEnd) ++gestures;
            if (e.header.type == kivel::clap::kClapEventParamValue &&
                e.param_value.param_id == kivel::clap::clap_param_id("output_gain_db")) {
                value_sent = e.param_value.value == 1.0;
            }
        }
    }
    EXPECT_EQ(gestures, 2);
    EXPECT_TRUE(value_sent);
    EXPECT_DOUBLE_EQ(queued->param_value(kivel::clap::clap_param_id("output_gain_db")).value_or(-1), 1.0);
    // Host automation of that slot is followed afterwards.
    EventList down;
    down.param_value(0, kivel::clap::clap_param_id("output_gain_db"), 0.5);
    render(*queued, 4096, down);
    render(*plain, 4096);
    const Render after = render(*queued, 4096);
    const Render after_plain = render(*plain, 4096);
    EXPECT_NEAR(rms(after.left) / rms(after_plain.left), 1.0, 0.01);
    queued->destroy();
    plain->destroy();
}

// A host value for a slot that arrives in the block after a commit queued one for it is the later
// change: it wins from its time on, the queued value never reaches the host, and what plays, what
// the host was told and what a save stores agree. At the block's start or inside it alike.
TEST(DawShellPlugin, AHostValueInTheBlockOfAQueuedOneWins) {
    const auto gain = kivel::clap::clap_param_id("output_gain_db");
    for (const std::uint32_t at : {0u, 256u}) {
        SCOPED_TRACE("host value at frame " + std::to_string(at));
        auto host = open_in_process();
        ASSERT_TRUE(host);
        auto inst = make(*host);
        ASSERT_TRUE(inst);
        render(*inst, 1024);
        plugin_of(*inst).handles().pending_slot_values->insert({{"output_gain_db", kivel::json::Value(0.8)}});
        EventList lane;
        lane.param_value(at, gain, 0.3);
        std::vector<kivel::clap::ProcessResult> blocks{inst->process(512, lane), inst->process(512), inst->process(512)};
        for (const auto& block : blocks) {
            for (const auto& e : block.out_events) {
                const bool gesture = e.header.type == kivel::clap::kClapEventParamGestureBegin ||
                                     e.header.type == kivel::clap::kClapEventParamGestureEnd;
                EXPECT_FALSE(gesture && e.param_value.param_id == gain);
                EXPECT_FALSE(e.header.type == kivel::clap::kClapEventParamValue && e.param_value.param_id == gain)
                    << e.param_value.value;
            }
        }
        EXPECT_NEAR(inst->param_value(gain).value_or(-1.0), 0.3, 1e-6);
        EXPECT_FALSE(plugin_of(*inst).handles().params->overrides().get(*kivel::wire::HostSlot::from_name("output_gain_db")));
        const auto saved = inst->save_state();
        ASSERT_TRUE(saved);
        const auto doc = kivel::clap::read_state_document(*saved);
        ASSERT_TRUE(doc);
        EXPECT_NEAR(doc->params.at("output_gain_db"), 0.3, 1e-6);
        inst->destroy();
    }
}

TEST(DawShellPlugin, AnEditorsHostSyncsThroughTheFramework) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto instance = make(*host);
    ASSERT_TRUE(instance);
    kivel::daw_shell::SynthPlugin& plugin = plugin_of(*instance);
    auto face = kivel::daw_shell::make_faceplate_host(plugin.faceplate_handles(), plugin.editor_host_context());
    instance->host().clear_calls();

    // The activation already told the host the spec's names: a sync that changes nothing asks for
    // nothing, and never for a restart.
    face->sync_host_params();
    face->sync_host_params();
    EXPECT_TRUE(instance->host().rescans().empty());
    EXPECT_EQ(instance->host().count("request_restart"), 0u);

    // While stopped, queued numbers go out through a flush as begin, value and end.
    instance->stop_processing();
    plugin.handles().pending_slot_values->replace(
        {{"macro_01", kivel::json::Value(0.25)}, {"mix", kivel::json::Value(0.5)}, {"macro_02", kivel::json::Value("x")}});
    face->sync_host_params();
    EXPECT_GE(instance->host().count("request_flush"), 1u);
    const auto events = instance->flush({});
    ASSERT_EQ(events.size(), 6u);
    const std::uint16_t kinds[] = {kivel::clap::kClapEventParamGestureBegin, kivel::clap::kClapEventParamValue,
                                   kivel::clap::kClapEventParamGestureEnd};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(events[i].header.type, kinds[i % 3]);
        EXPECT_EQ(events[i].gesture.param_id, kivel::clap::clap_param_id(i < 3 ? "macro_01" : "mix"));
    }
    EXPECT_EQ(events[1].param_value.value, 0.25);
    EXPECT_EQ(instance->param_value(kivel::clap::clap_param_id("mix")), std::optional<double>(0.5));
    EXPECT_TRUE(plugin.handles().pending_slot_values->copy().empty());
    EXPECT_TRUE(instance->flush({}).empty());

    const kivel::design::FaceSnapshot snapshot = face->snapshot();
    EXPECT_EQ(snapshot.spec_name, "New Synth");
    EXPECT_EQ(snapshot.instance_id, plugin.instance_id());
    EXPECT_TRUE(snapshot.is_instrument);
    EXPECT_TRUE(snapshot.has_face);
    instance->destroy();
}

TEST(DawShellPlugin, AudioThreadMakesNoHeapCallThroughAppliesAndCrossfades) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    auto& plugin = plugin_of(*inst);
    // Ten seconds of blocks with notes and parameter changes, their events made beforehand; the
    // blocks go straight to the plug-in so that only its own heap calls are counted.
    constexpr int kBlocks = 940;
    std::vector<EventList> events(kBlocks);
    for (int block = 0; block < kBlocks; ++block) {
        if (block % 20 == 0) events[block].note_on(0, static_cast<std::int16_t>(48 + block % 24), 0.7);
        if (block % 7 == 0) events[block].param_value(3, kivel::clap::clap_param_id("output_gain_db"), (block % 3) / 2.0);
        if (block % 20 == 10) events[block].note_off(5, static_cast<std::int16_t>(48 + (block - 10) % 24));
    }
    std::vector<float> left(512), right(512);
    float* channels[2] = {left.data(), right.data()};
    kivel::clap::ClapAudioBuffer out{channels, nullptr, 2, 0, 0};
    kivel::clap::ClapOutputEvents sink{nullptr, [](const kivel::clap::ClapOutputEvents*, const kivel::clap::ClapEventHeader*) { return true; }};
    const kivel::clap::ClapPlugin* clap = inst->clap();
    render(*inst, 2048);  // first blocks outside the guard
    std::atomic<bool> stop{false};
    std::thread applier([&] {
        auto starter = kivel::daw_shell::starter_synth_spec();
        auto construction = kivel::daw_shell_state::snapshot_session(*plugin.handles().live);
        for (int i = 0; i < 8 && !stop; ++i) {
            (void)kivel::daw_shell_state::apply_spec_thunk(i % 2 ? construction : *starter, plugin.handles());
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
    });
    int hits = -1;
    inst->on_audio_thread([&] {
        kivel::test_support::forbid_heap_on_this_thread();
        for (int block = 0; block < kBlocks; ++block) {
            kivel::clap::ClapProcess proc{-1, 512, nullptr, nullptr, &out, 0, 1, events[block].input(), &sink};
            (void)clap->process(clap, &proc);
        }
        hits = kivel::test_support::allow_heap_on_this_thread();
    });
    stop = true;
    applier.join();
    EXPECT_EQ(hits, 0);
    inst->destroy();
}

// Side-chain source through a one-argument gain: ext_in -> gain_db.
kivel::spec::KivelSpec side_chain_spec() {
    return kivel::daw_shell_state::testing::effect_spec(
        "Key", "[]",
        R"({"nodes":[{"id":1,"op":"ext_in","args":{"bus":0}},{"id":2,"op":"gain_db","args":{"gain_db":0}}],"edges":[{"from":{"node":1},"to":2,"inlet":"audio"}],"output":2})");
}

// A first instance with the side-chain spec applied (automate-all binds its gain to one slot),
// its live spec and its state saved after `values` went in as host parameter events.
struct BoundSideChain {
    std::unique_ptr<TestInstance> instance;
    kivel::spec::KivelSpec live;
    std::string saved;
};
BoundSideChain bind_side_chain(TestHost& host, const EventList& values = {}) {
    BoundSideChain b;
    b.instance = make(host);
    if (!b.instance) return b;
    EXPECT_TRUE(kivel::daw_shell_state::apply_spec_thunk(side_chain_spec(), plugin_of(*b.instance).handles()));
    b.live = kivel::daw_shell_state::snapshot_session(*plugin_of(*b.instance).handles().live);
    EXPECT_EQ(b.live.controls.bindings.size(), 1u);
    if (values.size() > 0) b.instance->process(64, values);
    b.saved = b.instance->save_state().value_or("");
    EXPECT_FALSE(b.saved.empty());
    return b;
}

// The session document of `spec` as the persisted field holds it.
std::string session_bytes(kivel::spec::KivelSpec spec) {
    kivel::daw_shell_state::KivelSessionStateV1 doc;
    doc.kivel = std::move(spec);
    return kivel::daw_shell_state::session_to_json(doc).value_or("");
}

TEST(DawShellPlugin, SideChainInputReachesExtIn) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(side_chain_spec(), plugin_of(*inst).handles()));
    std::vector<float> tone(512);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 1000.0 * static_cast<double>(i) / 48000.0));
    kivel::clap::ProcessResult last;
    for (int block = 0; block < 8; ++block) last = inst->process(512, {}, {{tone, tone}});
    ASSERT_FALSE(last.outputs.empty());
    EXPECT_NEAR(rms(last.outputs[0][0]), 0.5 / std::sqrt(2.0), 0.02);
    // Without a side-chain signal the same spec is silent.
    for (int block = 0; block < 8; ++block) last = inst->process(512, {}, {{std::vector<float>(512), std::vector<float>(512)}});
    EXPECT_LT(rms(last.outputs[0][0]), 1e-4);
    inst->destroy();
}

TEST(DawShellPlugin, RestoredLabelledMacroKeepsItsIndexAndTakesItsLabel) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto first = bind_side_chain(*host);
    ASSERT_TRUE(first.instance && first.live.controls.bindings.size() == 1);
    const auto& live = first.live;
    const std::string saved = first.saved;
    first.instance->destroy();

    auto restored = host->create(kPluginId);
    ASSERT_TRUE(restored);
    ASSERT_TRUE((*restored)->load_state(saved));
    ASSERT_TRUE((*restored)->activate(48000.0, 1, 512));
    ASSERT_EQ((*restored)->params_count(), 213u);
    const auto& binding = live.controls.bindings[0];
    const auto info = (*restored)->param_info(binding.slot.index());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->id, kivel::clap::clap_param_id(binding.slot.name()));
    EXPECT_EQ(info->name, binding.label);
    const auto modules = kivel::control_surface::binding_module_names(live);
    ASSERT_TRUE(modules.contains(std::string(binding.slot.name())));
    EXPECT_EQ(info->module, modules.at(std::string(binding.slot.name())));
    (*restored)->destroy();
}

TEST(DawShellPlugin, NoiseEffectAtDefaultSlotsIsTheEngineOutput) {
    const auto noise = kivel::daw_shell_state::testing::effect_spec(
        "Noise", "[]", R"({"nodes":[{"id":1,"op":"noise"}],"edges":[],"output":1})");
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto created = host->create(kPluginId);
    ASSERT_TRUE(created);
    auto inst = std::move(*created);
    plugin_of(*inst).handles().params->session_blob()->replace(session_bytes(noise));
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    ASSERT_TRUE(inst->start_processing());
    EXPECT_EQ(inst->params_count(), 213u);

    // The same spec alone in an engine of its own, rendered block for block.
    kivel::runtime::EngineContext context;
    auto swap = kivel::runtime_synth::new_engine_swap(noise, context, kivel::runtime::EngineShared::create());
    ASSERT_TRUE(swap);
    std::vector<float> zeros(512), l(512), r(512);
    double worst = 0.0, level = 0.0;
    for (int block = 0; block < 16; ++block) {
        const auto out = inst->process(512);
        {
            auto access = (*swap)->lock_slot();
            access->process_stereo(zeros.data(), zeros.data(), l.data(), r.data(), 512, kivel::runtime::TickFn::none());
        }
        if (block < 2) continue;  // the crossfade from the construction engine
        for (std::size_t i = 0; i < 512; ++i) {
            worst = std::max({worst, std::fabs(static_cast<double>(out.outputs[0][0][i] - l[i])),
                              std::fabs(static_cast<double>(out.outputs[0][1][i] - r[i]))});
        }
        level = std::max(level, rms(l));
    }
    EXPECT_GT(level, 0.05);
    EXPECT_LT(worst, 1e-5);
    inst->destroy();
}

TEST(DawShellPlugin, StateLoadWhileProcessingRunsClean) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(side_chain_spec(), plugin_of(*inst).handles()));
    const auto effect_state = inst->save_state();
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin_of(*inst).handles()));
    const auto synth_state = inst->save_state();
    ASSERT_TRUE(effect_state && synth_state);
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        for (int block = 0; !stop; ++block) {
            EventList ev;
            if (block % 8 == 0) ev.note_on(0, 60, 0.8);
            if (block % 8 == 4) ev.note_off(0, 60);
            inst->process(256, ev);
        }
    });
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(inst->load_state(i % 2 ? *synth_state : *effect_state));
    stop = true;
    audio.join();
    EXPECT_TRUE(std::isfinite(plugin_of(*inst).peak_meter()));
    inst->destroy();
}

TEST(DawShellPlugin, LatencyChangeAsksForARestart) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    const auto delayed = kivel::daw_shell_state::testing::effect_spec(
        "Look", "[]", R"({"nodes":[{"id":1,"op":"limiter","args":{"attack_s":0.005,"release_s":0.1}}],"edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1})");
    {
        auto alone = kivel::runtime_synth::new_engine_swap(delayed, kivel::runtime::EngineContext{}, kivel::runtime::EngineShared::create());
        ASSERT_TRUE(alone);
        ASSERT_GT((*alone)->latency_samples(), 0u);
    }
    inst->host().clear_calls();
    // Installed as built: the engine alone, without the session around it.
    auto& engine = *plugin_of(*inst).handles().engine;
    auto built = engine.build(delayed);
    ASSERT_TRUE(built);
    engine.install(std::move(*built));
    EXPECT_GT(plugin_of(*inst).engine_latency(), 0u);
    inst->process(512);
    EXPECT_EQ(plugin_of(*inst).reported_latency(), plugin_of(*inst).engine_latency());
    // Asked on the audio thread, it goes out from the host's main thread.
    EXPECT_EQ(inst->host().count("request_restart"), 0u);
    EXPECT_TRUE(inst->run_main_thread_callback());
    EXPECT_EQ(inst->host().count("request_restart"), 1u);
    inst->process(512);
    inst->run_main_thread_callback();
    EXPECT_EQ(inst->host().count("request_restart"), 1u);
    for (const auto& call : inst->host().calls()) {
        if (call.what == "request_restart") {
            EXPECT_TRUE(call.on_main_thread);
        }
    }
    inst->destroy();
}

TEST(DawShellStarter, StarterSpecIsStableAndPlaysEightVoices) {
    auto a = kivel::daw_shell::starter_synth_spec();
    auto b = kivel::daw_shell::starter_synth_spec();
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_TRUE(*a == *b);
    EXPECT_EQ(a->identity.name, "New Synth");
    ASSERT_TRUE(a->synth);
    EXPECT_EQ(a->synth->voice_count, 8u);
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    auto& plugin = plugin_of(*inst);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*a, plugin.handles()));
    EventList on;
    on.note_on(0, 57, 0.9);  // 220 Hz
    const Render r = render(*inst, 48000, on);
    EXPECT_GT(rms(r.left, 4800), 0.01);
    EXPECT_NEAR(pitch_hz(r.left, 8192, 32768, 48000.0, 200.0, 240.0), 220.0, 220.0 * 0.005);
    inst->destroy();
}

// The threads of this process by id, with their names.
std::map<std::string, std::string> process_threads() {
    std::map<std::string, std::string> threads;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        threads.emplace(task.path().filename().string(), name);
    }
    return threads;
}

// The names of the threads this process has beyond `before`, asked again until `done` holds of
// them or a generous deadline passes. A new thread names itself once it runs, and a joined one
// can still be listed for a moment while the kernel finishes its exit: both are waited for.
template <class Done>
std::map<std::string, std::string> threads_once(const std::map<std::string, std::string>& before, Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        std::map<std::string, std::string> added;
        for (const auto& [id, name] : process_threads())
            if (!before.contains(id)) added.emplace(id, name);
        if (done(added) || std::chrono::steady_clock::now() >= until) return added;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The host may unload the library after its last deinit: no thread the library started may run
// on in its code.
TEST(DawShellPlugin, TheLastDeinitStopsEveryThreadTheLibraryStarted) {
    // A wavetable sound's state, whose load makes its tables on helper threads.
    std::string pad_state;
    {
        auto local = open_in_process();
        ASSERT_TRUE(local);
        auto inst = make(*local);
        ASSERT_TRUE(inst);
        const auto pad = kivel::frontier_builder::find_exemplar("Soul Pad");
        ASSERT_TRUE(pad);
        const auto spec = kivel::frontier_builder::decode_exemplar_spec(**pad);
        ASSERT_TRUE(spec);
        ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*spec, plugin_of(*inst).handles()));
        const auto saved = inst->save_state();
        ASSERT_TRUE(saved);
        pad_state = *saved;
        inst->destroy();
    }
    const auto before = process_threads();
    // An instance that sounds a note and is destroyed.
    const auto play_once = [&](TestHost& host) {
        auto inst = make(host);
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->load_state(pad_state));
        EventList on;
        on.note_on(0, 69, 0.9);
        EXPECT_GT(rms(render(*inst, 9600, on).left), 0.01);
        inst->destroy();
    };
    auto host = load_library();
    ASSERT_TRUE(host);
    play_once(*host);
    // The engine reaper, the bridge server and the telemetry watcher run while the library is in
    // use.
    const char* const services[] = {"kivel-engine-re", "kivel-mcp-bridg", "kivel-telemetry"};
    const auto names = [](const std::map<std::string, std::string>& threads) {
        std::set<std::string> out;
        for (const auto& [id, name] : threads) out.insert(name);
        return out;
    };
    const std::set<std::string> started = names(threads_once(before, [&](const auto& threads) {
        const auto have = names(threads);
        return std::ranges::all_of(services, [&](const char* n) { return have.contains(n); });
    }));
    for (const char* name : services)
        EXPECT_TRUE(started.contains(name)) << name << " in " << ::testing::PrintToString(started);

    host->entry()->deinit();
    const auto left = threads_once(before, [](const auto& threads) { return threads.empty(); });
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    host->unload();
    // A library opened again starts afresh and plays.
    auto again = load_library();
    ASSERT_TRUE(again);
    play_once(*again);
}

TEST(DawShellPlugin, QtractorScannerFindsTheSynth) {
    const auto out = kivel::test_support::qtractor_scan(KIVEL_DAW_SHELL_CLAP);
    if (!out) KIVEL_SKIP() << "qtractor is not installed";
    EXPECT_NE(out->find("CLAP|Kivel Synth|0:2|1:0|213:0|"), std::string::npos) << *out;
    EXPECT_NE(out->find("rc=0"), std::string::npos) << *out;
}

}  // namespace

namespace {

// An exemplar opened as a draft into the instance's store: its spec_id (null when it did not open).
kivel::json::Value open_draft(TestInstance& instance, std::string_view exemplar) {
    const auto id = plugin_of(instance).instance_id();
    if (!id) {
        ADD_FAILURE() << "no instance id";
        return {};
    }
    auto handles = kivel::mcp_bridge::instance_registry().lookup(*id, kivel::mcp_bridge::next_touch());
    if (!handles || !*handles) {
        ADD_FAILURE() << "no registered instance " << *id;
        return {};
    }
    auto open = kivel::frontier_builder::make_open_exemplar_tool((*handles)->store);
    const auto opened = open->call(kivel::json::make_object({{"name", kivel::json::Value(std::string(exemplar))}}));
    const auto draft = kivel::json::parse(opened.text);
    if (opened.kind != kivel::frontier_builder::ToolOutcome::Kind::ok || !draft || !draft->if_object()) {
        ADD_FAILURE() << opened.text;
        return {};
    }
    return *draft->if_object()->find("spec_id");
}

// A draft applied live through the bridge.
void apply_draft(TestInstance& instance, const kivel::json::Value& spec_id) {
    const auto id = plugin_of(instance).instance_id();
    ASSERT_TRUE(id);
    const auto applied =
        kivel::mcp_bridge::call_instance_tool(*id, "apply_to_live", kivel::json::make_object({{"spec_id", spec_id}}));
    ASSERT_TRUE(applied);
    const std::string text = kivel::json::to_text(*applied);
    EXPECT_EQ(text.find("\"isError\":true"), std::string::npos) << text;
    EXPECT_EQ(text.find("\"ok\":false"), std::string::npos) << text;
}

void open_and_apply(TestInstance& instance, std::string_view exemplar) { apply_draft(instance, open_draft(instance, exemplar)); }

bool finite(const std::vector<float>& x) {
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

}  // namespace

// The synth plays the applied instrument; the applied effect runs live on the plug-in's input,
// which is the side chain of an instrument and silent here, so only its output's finiteness is
// heard.
TEST(DawShellPlugin, ExemplarsOpenedAndAppliedLivePlay) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto synth = make(*host);
    ASSERT_TRUE(synth);
    open_and_apply(*synth, "Juno Stab");
    EventList chord;
    for (std::int16_t key : {48, 52, 55}) chord.note_on(0, key, 0.9);
    const Render played = render(*synth, 24000, chord);
    EXPECT_TRUE(finite(played.left) && finite(played.right));
    EXPECT_GT(rms(played.left), 1e-3);
    synth->destroy();

    auto effect = make(*host);
    ASSERT_TRUE(effect);
    open_and_apply(*effect, "Grit");
    std::vector<float> tone(512);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.25f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 220.0 * static_cast<double>(i) / 48000.0));
    std::vector<float> left;
    for (int block = 0; block < 16; ++block) {
        const auto result = effect->process(512, {}, {{tone, tone}});
        ASSERT_FALSE(result.outputs.empty());
        left.insert(left.end(), result.outputs[0][0].begin(), result.outputs[0][0].end());
    }
    EXPECT_TRUE(finite(left));
    const auto live = kivel::daw_shell_state::snapshot_session(*plugin_of(*effect).handles().live);
    ASSERT_TRUE(live.visual.has_value());
    EXPECT_EQ(live.visual->title, "Grit");
    EXPECT_FALSE(live.synth.has_value());
    effect->destroy();
}

namespace {

struct Levels {
    double peak = -1.0;
    double rms = -1.0;
};

// The render's scalars from a bridge reply ({"ok":true,"result":{... "scalars":{...}}}).
Levels render_levels(const std::optional<kivel::json::Value>& reply) {
    Levels out;
    if (!reply || reply->if_object() == nullptr) return out;
    const kivel::json::Value* result = reply->if_object()->find("result");
    const kivel::json::Object* r = result ? result->if_object() : nullptr;
    const kivel::json::Value* scalars = r ? r->find("scalars") : nullptr;
    const kivel::json::Object* s = scalars ? scalars->if_object() : nullptr;
    if (s == nullptr) {
        ADD_FAILURE() << "no render in " << kivel::json::to_text(*reply);
        return out;
    }
    const kivel::json::Value* peak = s->find("peak");
    const kivel::json::Value* rms = s->find("rms");
    if (peak != nullptr) out.peak = peak->as_f64();
    if (rms != nullptr) out.rms = rms->as_f64();
    return out;
}

}  // namespace

// The candidate a model hears through the probe tools is the sound the instance plays once it is
// applied: every exemplar, rendered from the store and then live after apply_to_live (the synth
// accepts the effect exemplars too, and runs them on its input).
TEST(DawShellPlugin, AnAppliedExemplarRendersAsItsCandidate) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto synth = make(*host);
    ASSERT_TRUE(synth);
    const auto id = plugin_of(*synth).instance_id();
    ASSERT_TRUE(id);
    const auto parse_object = [](std::string_view text) { return kivel::json::parse(text).value_or(kivel::json::Value()); };
    const kivel::json::Value notes = parse_object(
        R"({"kind":"chord","pitches":[48,55,60,64],"velocity":100,"duration_ms":1500,"release_ms":800})");
    const kivel::json::Value noise = parse_object(R"({"kind":"white_noise","duration_ms":2000,"level_db":-6})");
    for (const auto& exemplar : kivel::frontier_builder::exemplars()) {
        SCOPED_TRACE(std::string(exemplar.name));
        const bool instrument = exemplar.family == kivel::frontier_builder::ExemplarFamily::synth;
        const kivel::json::Value spec_id = open_draft(*synth, exemplar.name);
        // The effect render tools answer on an instance that plays an effect.
        if (!instrument && plugin_of(*synth).handles().live->snapshot().synth) apply_draft(*synth, spec_id);
        const auto render = [&](bool candidate) {
            kivel::json::Object arguments;
            arguments.insert("stimulus", instrument ? notes : noise);
            if (candidate) arguments.insert("spec_id", spec_id);
            return render_levels(kivel::mcp_bridge::call_instance_tool(
                *id, instrument ? "render_test_notes" : "render_test_signal", kivel::json::Value(std::move(arguments))));
        };
        const Levels candidate = render(true);
        apply_draft(*synth, spec_id);
        const Levels live = render(false);
        ASSERT_GT(candidate.rms, 1e-4);
        EXPECT_NEAR(20.0 * std::log10(live.rms / candidate.rms), 0.0, 0.1) << candidate.rms << " live " << live.rms;
        EXPECT_NEAR(live.peak / candidate.peak, 1.0, 0.01) << candidate.peak << " live " << live.peak;
    }
    synth->destroy();
}

// FM Bell's strike peaks lower live than as its candidate on a long A3, and no value differs: the
// apply binds every argument to a host slot, the slot readers change the voice network, and the
// control-rate envelopes (evaluated on a 2 ms grid whose steps jitter by a sequence drawn from the
// network) start their attack up to one step apart. So the two renders begin within one step of
// each other and agree once the strike has passed.
TEST(DawShellPlugin, FmBellAppliedDiffersFromItsCandidateOnlyInTheStrike) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto synth = make(*host);
    ASSERT_TRUE(synth);
    const auto id = plugin_of(*synth).instance_id();
    ASSERT_TRUE(id);
    const kivel::json::Value spec_id = open_draft(*synth, "FM Bell");
    const auto render = [&](bool candidate) {
        kivel::json::Object arguments;
        arguments.insert("stimulus", kivel::json::parse(R"({"kind":"single_note","pitch":57,"duration_ms":4000})").value());
        arguments.insert("format", kivel::json::Value("pcm"));
        if (candidate) arguments.insert("spec_id", spec_id);
        const auto reply = kivel::mcp_bridge::call_instance_tool(*id, "render_test_notes", kivel::json::Value(std::move(arguments)));
        std::vector<float> samples;
        const kivel::json::Value* result = reply && reply->if_object() ? reply->if_object()->find("result") : nullptr;
        const kivel::json::Value* pcm = result && result->if_object() ? result->if_object()->find("pcm_f32_b64") : nullptr;
        const auto bytes = kivel::json::base64_decode(pcm && pcm->if_string() ? *pcm->if_string() : std::string("!"));
        if (!bytes) {
            ADD_FAILURE() << "no pcm in " << (reply ? kivel::json::to_text(*reply).substr(0, 300) : std::string("no reply"));
            return samples;
        }
        samples.resize(bytes->size() / sizeof(float));
        std::memcpy(samples.data(), bytes->data(), samples.size() * sizeof(float));
        return samples;
    };
    const std::vector<float> candidate = render(true);
    apply_draft(*synth, spec_id);
    const std::vector<float> live = render(false);
    ASSERT_EQ(candidate.size(), live.size());
    ASSERT_GT(candidate.size(), 48000u * 4);
    const auto onset = [](const std::vector<float>& x) {
        return static_cast<std::ptrdiff_t>(std::find_if(x.begin(), x.end(), [](float v) { return std::fabs(v) > 1e-4f; }) - x.begin());
    };
    EXPECT_LE(std::abs(onset(live) - onset(candidate)), 120) << onset(candidate) << " live " << onset(live);  // 2.5 ms
    const auto window_rms = [](const std::vector<float>& x, std::size_t from, std::size_t n) {
        double e = 0.0;
        for (std::size_t i = from; i < from + n; ++i) e += static_cast<double>(x[i]) * x[i];
        return std::sqrt(e / static_cast<double>(n));
    };
    // From 100 ms on, 100 ms at a time, while the bell still sounds.
    std::size_t compared = 0;
    for (std::size_t from = 4800; from + 4800 <= candidate.size(); from += 4800) {
        const double c = window_rms(candidate, from, 4800), l = window_rms(live, from, 4800);
        if (c < 1e-3) continue;
        ++compared;
        EXPECT_NEAR(20.0 * std::log10(l / c), 0.0, 0.05) << "at " << from;
    }
    EXPECT_GE(compared, 20u);
    EXPECT_NEAR(20.0 * std::log10(window_rms(live, 0, live.size()) / window_rms(candidate, 0, candidate.size())), 0.0, 0.02);
    synth->destroy();
}

// ---- the editor through the test host, under the suite's X server ----

#include "kivel/clap/parent_window.hpp"

namespace {

using kivel::clap::TestParentWindow;

bool near_rgb(std::uint32_t got, std::uint32_t want) {
    for (int shift : {16, 8, 0}) {
        if (std::abs(static_cast<int>((got >> shift) & 0xFF) - static_cast<int>((want >> shift) & 0xFF)) > 2) return false;
    }
    return true;
}

// A held note sounds: the audio side goes on whatever the editor did.
void expect_sound(TestInstance& inst) {
    EventList on;
    on.note_on(0, 69, 0.9);
    EXPECT_GT(rms(render(inst, 9600, on).left, 4800), 0.02);
}

TEST(DawShellEditor, EmbedsTheFaceplateAndReopensAfresh) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    auto parent = TestParentWindow::open(1400, 700);
    ASSERT_TRUE(parent);
    // In process: the library's static caches stay reachable after the test (a loaded library's
    // would be unmapped under them at unload, which the leak checker cannot tell from a leak).
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->has_gui());
    EXPECT_TRUE(inst->gui_is_api_supported(kivel::clap::kClapWindowApiX11, false));
    EXPECT_FALSE(inst->gui_is_api_supported(kivel::clap::kClapWindowApiX11, true));
    // The framework's own wake descriptor, watched from init to destroy.
    const auto wake = inst->host().fds();
    ASSERT_EQ(wake.size(), 1u);
    for (int round = 0; round < 2; ++round) {
        inst->host().clear_calls();
        ASSERT_TRUE(inst->gui_create());
        EXPECT_TRUE(inst->gui_set_scale(2.0));  // accepted, changes nothing
        const auto size = inst->gui_size();
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 1200u);  // the suite's server sets no Xft.dpi
        EXPECT_EQ(size->height, 576u);
        inst->set_parent_window(parent->id());
        ASSERT_TRUE(inst->gui_set_parent());
        ASSERT_TRUE(inst->gui_show());
        inst->run_main_loop(std::chrono::milliseconds(250));
        const auto kids = parent->children();
        ASSERT_EQ(kids.size(), 1u);
        EXPECT_EQ(kids[0].x, 0);
        EXPECT_EQ(kids[0].y, 0);
        EXPECT_EQ(kids[0].width, 1200u);
        EXPECT_EQ(kids[0].height, 576u);
        // Other tests' windows on the shared server may cover ours for a while: raise and redraw.
        std::optional<std::uint32_t> panel;
        for (int i = 0; i < 40 && !(panel && near_rgb(*panel, 0xE9E6E0)); ++i) {
            parent->raise();
            inst->run_main_loop(std::chrono::milliseconds(50));
            panel = parent->pixel(kids[0].id, 4, 4);
        }
        ASSERT_TRUE(panel);
        EXPECT_TRUE(near_rgb(*panel, 0xE9E6E0)) << std::hex << *panel;
        EXPECT_NE(editor_timers(*inst), 0u);
        // Each open starts a fresh view; its first frame's sync finds the names the host has.
        EXPECT_TRUE(inst->host().rescans().empty()) << "round " << round;
        EXPECT_EQ(inst->host().count("request_restart"), 0u);
        expect_sound(*inst);
        inst->gui_hide();
        inst->gui_destroy();
        EXPECT_TRUE(parent->children().empty());
        EXPECT_EQ(editor_timers(*inst), 0u);
        EXPECT_EQ(inst->host().fds(), wake);
    }
    inst->destroy();
}

// One request line to the process's bridge server over its socket, as the broker sends it; the
// reply line, or what went wrong.
std::string ask_bridge(std::string_view line) {
    auto* server = kivel::mcp_bridge::process_bridge_server();
    if (server == nullptr || !server->wait_until_settled(std::chrono::seconds(5))) return "no bridge server";
    const auto desc = kivel::json::parse(kivel::test_support::slurp(server->descriptor_path()));
    const kivel::json::Object* fields = desc ? desc->if_object() : nullptr;
    const kivel::json::Value* port = fields ? fields->find("port") : nullptr;
    const kivel::json::Value* token = fields ? fields->find("token") : nullptr;
    if (port == nullptr || token == nullptr || !port->is_uint() || !token->is_string()) return "no descriptor";
    auto socket = kivel::platform::connect_loopback(static_cast<std::uint16_t>(*port->if_uint()));
    if (!socket) return "connect failed";
    if (!kivel::platform::send_all(*socket, *token->if_string() + "\n" + std::string(line) + "\n")) return "send failed";
    return kivel::platform::receive_all(*socket).value_or("receive failed");
}

TEST(DawShellEditor, OpenFailuresWriteOneLineAndTheSoundGoesOn) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    const auto attempt = [&](kivel::clap::HostOptions options, unsigned long parent, bool unset_display) {
        auto created = host->create(kPluginId, std::move(options));
        EXPECT_TRUE(created);
        TestInstance& inst = **created;
        EXPECT_TRUE(inst.activate(48000.0, 1, 512));
        EXPECT_TRUE(inst.start_processing());
        EXPECT_TRUE(inst.gui_create());
        inst.set_parent_window(parent);
        const char* saved = std::getenv("DISPLAY");
        const std::string keep = saved ? saved : "";
        if (unset_display) ::unsetenv("DISPLAY");
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(inst.gui_set_parent());
        const std::string err = ::testing::internal::GetCapturedStderr();
        if (saved) ::setenv("DISPLAY", keep.c_str(), 1);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.rfind("[kivel-faceplate] the editor failed to open", 0), 0u) << err;
        EXPECT_NE(err.find("stays loaded for audio and MCP"), std::string::npos);
        EXPECT_EQ(editor_timers(inst), 0u);
        expect_sound(inst);
        // The bridge still lists the instance and answers its tools.
        const auto id = plugin_of(inst).instance_id();
        EXPECT_TRUE(id);
        if (id) {
            EXPECT_NE(ask_bridge(R"({"op":"list_instances"})").find("\"" + *id + "\""), std::string::npos);
            const std::string reply = ask_bridge(R"({"op":"call","instance":")" + *id + R"(","name":"get_workflow"})");
            EXPECT_EQ(reply.rfind(R"({"ok":true,"result":)", 0), 0u) << reply;
        }
        inst.gui_destroy();
        inst.destroy();
        return err;
    };
    kivel::clap::HostOptions no_timers;
    no_timers.timer_support = false;
    EXPECT_NE(attempt(no_timers, 1, false).find("timer"), std::string::npos);
    EXPECT_NE(attempt({}, 1, true).find("no X display"), std::string::npos);
    if (std::getenv("DISPLAY") != nullptr) {
        EXPECT_NE(attempt({}, 0x7ffffff, false).find("not a valid X11 window"), std::string::npos);
    }
}

TEST(DawShellEditor, TheLibraryExportsOnlyItsEntry) {
    // ImGui's assertions meet the library's own hidden __assert_fail, never glibc's.
    const std::string symbols = run("nm " + std::string(KIVEL_DAW_SHELL_CLAP) + " | grep ' __assert_fail$'");
    EXPECT_EQ(symbols.substr(symbols.find(' ')), " t __assert_fail\n") << symbols;
    const std::string out = run("nm -D --defined-only " + std::string(KIVEL_DAW_SHELL_CLAP));
    EXPECT_EQ(out.find("ImGui"), std::string::npos);
    EXPECT_EQ(out.find("stbtt"), std::string::npos);
    EXPECT_EQ(out.find("glfw"), std::string::npos);
    std::size_t lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_EQ(lines, 1u) << out;
    EXPECT_NE(out.find(" clap_entry"), std::string::npos);
}

}  // namespace

namespace {

// An X server of the test's own whose resources say Xft.dpi 144, for as long as it lives; DISPLAY
// points at it meanwhile.
class DpiServer {
public:
    DpiServer() {
        auto server = kivel::platform::ChildProcess::spawn(
            {"Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"},
            {.max_output = 64, .discard_stderr = true});
        if (!server) return;
        server_ = std::move(*server);
        for (int i = 0; i < 3000 && server_->output().find('\n') == std::string::npos; ++i) {
            if (!server_->poll() || !server_->running()) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const std::string out = server_->output();
        if (out.find('\n') == std::string::npos) return;
        const char* saved = std::getenv("DISPLAY");
        saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
        std::string display(1, ':');
        display.append(out, 0, out.find('\n'));
        ::setenv("DISPLAY", display.c_str(), 1);
        std::string name = "kivel-dpi-";
        name += std::to_string(::getpid());
        const fs::path resources = fs::temp_directory_path() / name;
        std::ofstream(resources) << "Xft.dpi:\t144\n";
        auto xrdb = kivel::platform::ChildProcess::spawn({"xrdb", "-merge", resources.string()});
        if (xrdb) {
            const auto status = xrdb->wait();
            ready_ = status && status->success();
        }
        fs::remove(resources);
    }
    ~DpiServer() {
        if (saved_) {
            ::setenv("DISPLAY", saved_->c_str(), 1);
        } else if (server_) {
            ::unsetenv("DISPLAY");
        }
    }
    [[nodiscard]] bool ready() const { return ready_; }

private:
    std::optional<kivel::platform::ChildProcess> server_;
    std::optional<std::string> saved_;
    bool ready_ = false;
};

TEST(DawShellEditor, TheSizeFollowsXftDpi) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    DpiServer server;
    ASSERT_TRUE(server.ready());
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->gui_create());
    const auto size = inst->gui_size();
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 1800u);
    EXPECT_EQ(size->height, 864u);
    auto parent = TestParentWindow::open(2000, 1000);
    ASSERT_TRUE(parent);
    inst->set_parent_window(parent->id());
    ASSERT_TRUE(inst->gui_set_parent());
    ASSERT_TRUE(inst->gui_show());
    inst->run_main_loop(std::chrono::milliseconds(100));
    const auto kids = parent->children();
    ASSERT_EQ(kids.size(), 1u);
    EXPECT_EQ(kids[0].width, 1800u);
    EXPECT_EQ(kids[0].height, 864u);
    inst->gui_destroy();
    parent.reset();
    inst->destroy();
}

}  // namespace

// ---- in a strict host: the parameter list and the editor as demanding DAWs see them ----

#include <imgui.h>
#include <imgui_internal.h>

#include "kivel/daw_shell/starter_spec.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/gui/x11_window.hpp"
#include "kivel/wire/host_slot.hpp"

namespace {

kivel::clap::HostOptions strict_host() {
    kivel::clap::HostOptions options;
    options.strict = true;
    return options;
}

std::unique_ptr<TestInstance> make_strict(TestHost& host) {
    auto instance = host.create(kPluginId, strict_host());
    if (!instance) {
        ADD_FAILURE() << instance.error().message();
        return nullptr;
    }
    return std::move(*instance);
}

std::size_t unused_count(const std::vector<kivel::clap::ParamInfo>& infos) {
    return static_cast<std::size_t>(std::count_if(infos.begin(), infos.end(), [](const auto& i) { return i.module == "Unused"; }));
}

// The host's saved values of a project: ids and values, sent as parameter events.
const std::pair<const char*, double> kProjectValues[] = {{"mix", 0.3}, {"width", 0.2}, {"macro_05", 0.7}, {"toggle_02", 1.0}};

// A host that loads state before or after activating sees 213 parameters in every state, at the
// same indices and ids; the names and modules follow the live spec through info rescans.
TEST(DawShellStrictHost, TheParameterListNeverMovesAndItsNamesFollowTheSpec) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    // A first instance binds the side-chain spec's gain and saves it with a project's values.
    EventList values;
    for (const auto& [id, value] : kProjectValues) values.param_value(0, kivel::clap::clap_param_id(id), value);
    auto first = bind_side_chain(*host, values);
    ASSERT_TRUE(first.instance && first.live.controls.bindings.size() == 1);
    const auto binding = first.live.controls.bindings[0];
    const auto module = kivel::control_surface::binding_module_names(first.live).at(std::string(binding.slot.name()));
    const std::string saved = first.saved;
    first.instance->destroy();

    for (const bool load_after_activate : {false, true}) {
        SCOPED_TRACE(load_after_activate ? "state after activate" : "state before activate");
        auto inst = make_strict(*host);
        ASSERT_TRUE(inst);
        EXPECT_EQ(inst->params_count(), 213u);
        if (!load_after_activate) {
            ASSERT_TRUE(inst->load_state(saved));
        }
        ASSERT_TRUE(inst->activate(48000.0, 1, 512));
        ASSERT_TRUE(inst->start_processing());
        if (load_after_activate) {
            ASSERT_TRUE(inst->load_state(saved));
            // The host's own load asks nothing of it, not even a callback: a host that loads a
            // state reads what it needs.
            EXPECT_FALSE(inst->run_main_thread_callback());
            EXPECT_TRUE(inst->host().rescans().empty());
            inst->read_params("state load");
        }
        EXPECT_EQ(inst->params_count(), 213u);
        const auto& known = inst->known_params();
        ASSERT_EQ(known.size(), 213u);
        for (std::size_t i = 0; i < known.size(); ++i) {
            ASSERT_EQ(known[i].id, kivel::clap::clap_param_id(kivel::wire::SLOTS[i].name)) << i;
        }
        EXPECT_EQ(known[binding.slot.index()].name, binding.label);
        EXPECT_EQ(known[binding.slot.index()].module, module);
        EXPECT_EQ(unused_count(known), 213u - 6u);
        for (const auto& [id, value] : kProjectValues) {
            EXPECT_NEAR(inst->param_value(kivel::clap::clap_param_id(id)).value_or(-1.0), value, 1e-6) << id;
        }

        // An apply from another thread (as the bridge's) unbinds the slot: after the host's
        // callback it shows its own name again, unused, at the same index.
        std::thread([&] {
            EXPECT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(),
                                                                 plugin_of(*inst).handles()));
        }).join();
        EXPECT_TRUE(inst->run_main_thread_callback());
        EXPECT_EQ(inst->params_count(), 213u);
        const auto now = kivel::daw_shell_state::snapshot_session(*plugin_of(*inst).handles().live);
        const auto labels = kivel::control_surface::derive_host_slot_labels(now);
        const auto names = kivel::control_surface::host_slot_name_map(labels);
        const auto visible = kivel::control_surface::visible_host_slots(labels);
        ASSERT_EQ(inst->known_params().size(), 213u);
        for (std::size_t i = 0; i < 213; ++i) {
            const std::string slot(kivel::wire::SLOTS[i].name);
            const auto named = names.find(slot);
            EXPECT_EQ(inst->known_params()[i].name, named != names.end() ? named->second : kivel::wire::SLOTS[i].label) << slot;
            const bool used = std::find(visible.begin(), visible.end(), slot) != visible.end();
            EXPECT_EQ(inst->known_params()[i].module == "Unused", !used) << slot;
        }
        EXPECT_NE(inst->known_params()[binding.slot.index()].name, binding.label);
        EXPECT_EQ(inst->host().count("request_restart"), 0u);
        EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
        inst->destroy();
    }
}

// Opening, using and closing the editor never asks for a restart, with the starter sound and two
// exemplars; a latency change with the editor open does, and the host's restart closes it cleanly.
TEST(DawShellEditor, AStrictHostOpensUsesAndClosesTheEditorWithoutARestart) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    auto parent = TestParentWindow::open(1400, 700);
    ASSERT_TRUE(parent);
    auto host = open_in_process();
    ASSERT_TRUE(host);
    for (const std::string sound : {"", "Juno Stab", "Grit"}) {
        SCOPED_TRACE(sound.empty() ? "starter" : sound);
        auto inst = make_strict(*host);
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->activate(48000.0, 1, 512));
        ASSERT_TRUE(inst->start_processing());
        if (sound.empty()) {
            ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin_of(*inst).handles()));
        } else {
            open_and_apply(*inst, sound);
        }
        // An applied limiter brings its look-ahead: the restart for that latency is the apply's, taken
        // before the editor opens.
        inst->process(512);
        inst->run_main_loop(std::chrono::milliseconds(60));
        ASSERT_TRUE(inst->active());
        const auto restarts = inst->host().count("request_restart");
        ASSERT_TRUE(inst->gui_create());
        inst->set_parent_window(parent->id());
        ASSERT_TRUE(inst->gui_set_parent());
        ASSERT_TRUE(inst->gui_show());
        inst->run_main_loop(std::chrono::milliseconds(150));
        // A knob moved from outside reaches the host through the frames' sync.
        plugin_of(*inst).handles().pending_slot_values->insert({{"mix", kivel::json::Value(0.4)}});
        inst->process(512);
        inst->run_main_loop(std::chrono::milliseconds(100));
        EXPECT_EQ(inst->host().count("request_restart"), restarts);
        EXPECT_EQ(inst->params_count(), 213u);
        EXPECT_NE(editor_timers(*inst), 0u);
        inst->gui_hide();
        inst->gui_destroy();
        EXPECT_TRUE(parent->children().empty());
        if (sound != "Grit") expect_sound(*inst);
        EXPECT_EQ(inst->host().violations(), std::vector<std::string>{}) << inst->restarts();
        inst->destroy();
    }

    auto inst = make_strict(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    ASSERT_TRUE(inst->start_processing());
    ASSERT_TRUE(inst->gui_create());
    inst->set_parent_window(parent->id());
    ASSERT_TRUE(inst->gui_set_parent());
    ASSERT_TRUE(inst->gui_show());
    inst->run_main_loop(std::chrono::milliseconds(60));
    const auto delayed = kivel::daw_shell_state::testing::effect_spec(
        "Look", "[]", R"({"nodes":[{"id":1,"op":"limiter","args":{"attack_s":0.005,"release_s":0.1}}],"edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1})");
    // Installed as built, past the session, so that no commit persists it.
    auto& engine = *plugin_of(*inst).handles().engine;
    auto built = engine.build(delayed);
    ASSERT_TRUE(built);
    engine.install(std::move(*built));
    inst->process(512);
    inst->run_main_loop(std::chrono::milliseconds(60));
    EXPECT_EQ(inst->restarts(), 1);
    EXPECT_TRUE(parent->children().empty());
    EXPECT_EQ(editor_timers(*inst), 0u);
    EXPECT_TRUE(inst->active());
    EXPECT_EQ(inst->process(512).status, kivel::clap::kClapProcessContinue);
    // The reactivation restores the saved session, whose spec has no latency: the host is left
    // with the latency it had, which is all the strict host notes.
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{"restart asked for while the latency stayed the same"});
    inst->destroy();
}

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// What an asserting frame's skipped callers held stays allocated on purpose: not a leak to report.
using DeliberateLeaks = __lsan::ScopedDisabler;
#else
struct DeliberateLeaks {};
#endif

// One editor window of the plug-in's face, built as the editor builds it, with a face of the test's.
struct GuardedWindow {
    std::unique_ptr<kivel::clap::EditorWindow> window;
    kivel::gui::X11Window* x11 = nullptr;
    GuardedWindow(TestInstance& inst, unsigned long parent, kivel::faceplate::ShowFace face) {
        auto& plugin = plugin_of(inst);
        auto opened = kivel::gui::X11Window::open(parent, {kivel::faceplate::kEditorWidth, kivel::faceplate::kEditorHeight},
                                                  kivel::faceplate::kEditorTitle);
        if (!opened) return;
        x11 = opened->get();
        kivel::faceplate::ViewServices services = kivel::faceplate::default_view_services();
        if (face) services.show_face = std::move(face);
        window = kivel::faceplate::make_faceplate_window(
            std::move(*opened),
            kivel::faceplate::FaceplateViewState(kivel::daw_shell::make_faceplate_host(plugin.faceplate_handles(), plugin.editor_host_context())),
            std::move(services), 7);
    }
};

// Debian's ImGui keeps its assertions; one inside a frame and one while a window is destroyed
// retire that window's GUI context, and the process and the plug-in go on.
TEST(DawShellEditor, AnImGuiAssertionEndsNeitherTheHostNorTheSound) {
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    auto parent = TestParentWindow::open(1400, 700);
    ASSERT_TRUE(parent);
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);

    int faces = 0;
    bool assert_now = false;
    {
        [[maybe_unused]] DeliberateLeaks quiet;
        GuardedWindow frame(*inst, parent->id(), [&](kivel::gui::GuiContext& ctx, const kivel::design::FaceSnapshot&, float,
                                                     const kivel::faceplate::FaceplateViewState&) {
            ++faces;
            ctx.request_repaint();  // an animation: every tick builds a frame
            if (assert_now) ImGui::PopStyleVar(64);  // more than were pushed: ImGui asserts
            return std::vector<kivel::faceplate::ViewAction>{};
        });
        ASSERT_TRUE(frame.window);
        frame.window->show();
        frame.window->on_timer(7);
        EXPECT_EQ(faces, 1);
        EXPECT_FALSE(frame.x11->context().retired());
        assert_now = true;
        frame.window->on_timer(7);
        EXPECT_TRUE(frame.x11->context().retired());
        ASSERT_TRUE(frame.x11->context().retired_reason());
        EXPECT_NE(frame.x11->context().retired_reason()->find("Assertion"), std::string::npos);
        // Nothing further is drawn; the window still closes.
        frame.window->on_timer(7);
        EXPECT_EQ(faces, 2);
        frame.window.reset();
    }
    expect_sound(*inst);

    GuardedWindow destroyed(*inst, parent->id(), nullptr);
    ASSERT_TRUE(destroyed.window);
    destroyed.window->on_timer(7);
    EXPECT_FALSE(destroyed.x11->context().retired());
    // As when a host destroys the editor in the middle of a frame: the atlas is still locked.
    destroyed.x11->context().imgui()->IO.Fonts->Locked = true;
    destroyed.window.reset();
    expect_sound(*inst);
    EXPECT_TRUE(parent->children().empty());
    inst->destroy();
}

}  // namespace

// ---- held notes, automation, state loads and names in a DAW's hands ----

#include "kivel/faceplate/face/face.hpp"

namespace {

// An effect whose output is the side chain panned hard left, so width shows on the left channel.
kivel::spec::KivelSpec panned_side_chain_spec() {
    return kivel::daw_shell_state::testing::effect_spec(
        "Panned", "[]",
        R"({"nodes":[{"id":1,"op":"ext_in","args":{"bus":0}},{"id":2,"op":"pan","args":{"pan":-1}}],"edges":[{"from":{"node":1},"to":2,"inlet":"audio"}],"output":2})");
}

struct GlideCase {
    const char* slot;
    double from;
    double to;
    bool in_db;  // judged as a gain in dB, else as a plain amplitude factor
};

// A strict host's instance, active and processing.
std::unique_ptr<TestInstance> make_strict_active(TestHost& host, std::uint32_t max_frames = 512) {
    auto inst = make_strict(host);
    if (!inst) return nullptr;
    EXPECT_TRUE(inst->activate(48000.0, 1, max_frames));
    EXPECT_TRUE(inst->start_processing());
    return inst;
}

constexpr float kGlideIn = 0.5f;  // the side chain's level

// The slot's effect on sample `i`: the output's gain in dB, or the plain factor.
double glide_factor(const std::vector<float>& left, std::size_t i, const GlideCase& c) {
    const double f = static_cast<double>(left[i]) / kGlideIn;
    return c.in_db ? 20.0 * std::log10(std::max(std::fabs(f), 1e-9)) : f;
}

// The output steps from `c.from` to `c.to` at sample `s0`: it glides over the 10 ms ramp, with
// no sample-to-sample step larger than twice the ramp's (1 dB for a gain), and arrives within 15 ms.
void expect_glide(const std::vector<float>& left, std::size_t s0, const GlideCase& c) {
    constexpr std::size_t kRamp = 480;    // 10 ms at 48 kHz
    constexpr std::size_t kWithin = 720;  // 15 ms
    ASSERT_GT(s0, 0u);
    const double before = glide_factor(left, s0 - 1, c);
    const double after = glide_factor(left, left.size() - 1, c);
    ASSERT_GT(std::fabs(after - before), c.in_db ? 20.0 : 0.2);
    const double bound = c.in_db ? 1.0 : 2.0 * std::fabs(c.to - c.from) / static_cast<double>(kRamp) * 1.001;
    double worst = 0.0;
    std::size_t reached = left.size();
    for (std::size_t i = s0 > 64 ? s0 - 64 : 1; i < left.size(); ++i) {
        worst = std::max(worst, std::fabs(glide_factor(left, i, c) - glide_factor(left, i - 1, c)));
        if (i >= s0 && reached == left.size() && std::fabs(glide_factor(left, i, c) - after) <= 0.1 * std::fabs(after - before)) reached = i;
    }
    EXPECT_LE(worst, bound);
    EXPECT_LE(reached - s0, kWithin);
}

const GlideCase kGlideCases[] = {
    {"output_gain_db", 0.5, 1.0, true}, {"bypass", 0.0, 1.0, false}, {"mix", 1.0, 0.0, false}, {"width", 0.5, 1.0, false}};

// The side chain through `inst` in blocks of `block` frames, up to `frames`; `before(b)` runs
// before block b and returns the events that block takes.
std::vector<float> render_side_chain(TestInstance& inst, std::uint32_t block, std::size_t frames,
                                     const std::function<EventList(std::size_t)>& before) {
    const std::vector<float> dc(block, kGlideIn);
    std::vector<float> left;
    for (std::size_t b = 0; left.size() < frames; ++b) {
        const auto out = inst.process(block, before(b), {{dc, dc}});
        if (out.outputs.empty()) {
            ADD_FAILURE() << "no main output";
            break;
        }
        left.insert(left.end(), out.outputs[0][0].begin(), out.outputs[0][0].end());
    }
    return left;
}

// A host parameter event steps one output-stage slot at a sample inside a block: the stage glides
// over its 10 ms ramp whatever the block size, with no step at a block edge.
TEST(DawShellStrictHost, OutputStageSlotsGlideAcrossBlockEdges) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    for (const std::uint32_t block : {32u, 64u, 512u, 4096u}) {
        for (const GlideCase& c : kGlideCases) {
            SCOPED_TRACE(std::string(c.slot) + " in blocks of " + std::to_string(block));
            auto inst = make_strict_active(*host, 4096);
            ASSERT_TRUE(inst);
            ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(panned_side_chain_spec(), plugin_of(*inst).handles()));
            const std::size_t step_block = (9600 + block - 1) / block;
            const std::uint32_t at = block * 2 / 3 + 1 < block ? block * 2 / 3 + 1 : 0;
            const std::vector<float> left = render_side_chain(*inst, block, (step_block + 1) * block + 2400, [&](std::size_t b) {
                EventList ev;
                if (b == 0) ev.param_value(0, kivel::clap::clap_param_id(c.slot), c.from);
                if (b == step_block) ev.param_value(at, kivel::clap::clap_param_id(c.slot), c.to);
                return ev;
            });
            expect_glide(left, step_block * block + at, c);
            EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
            inst->destroy();
        }
    }
}

// A value that reaches the output stage queued, by a commit (undo, redo, rest positions, a preset)
// or by a state load while the stage plays, glides as a host event does; a value loaded before
// the first block is where the stage starts.
TEST(DawShellStrictHost, QueuedAndLoadedOutputStageValuesGlide) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    constexpr std::uint32_t kBlock = 256;
    constexpr std::size_t kStepBlock = 40;
    for (const GlideCase& c : kGlideCases) {
        SCOPED_TRACE(c.slot);
        const auto id = kivel::clap::clap_param_id(c.slot);
        // A state that holds `to`.
        auto source = make_strict_active(*host);
        ASSERT_TRUE(source);
        ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(panned_side_chain_spec(), plugin_of(*source).handles()));
        EventList set_to;
        set_to.param_value(0, id, c.to);
        render_side_chain(*source, kBlock, kBlock, [&](std::size_t) { return set_to; });
        const auto saved = source->save_state();
        ASSERT_TRUE(saved);
        source->destroy();

        for (const bool by_load : {false, true}) {
            SCOPED_TRACE(by_load ? "state load while playing" : "queued by a commit");
            auto inst = make_strict_active(*host);
            ASSERT_TRUE(inst);
            ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(panned_side_chain_spec(), plugin_of(*inst).handles()));
            const std::vector<float> left = render_side_chain(*inst, kBlock, (kStepBlock + 12) * kBlock, [&](std::size_t b) {
                EventList ev;
                if (b == 0) ev.param_value(0, id, c.from);
                if (b == kStepBlock) {
                    if (by_load) {
                        EXPECT_TRUE(inst->load_state(*saved));
                    } else {
                        plugin_of(*inst).handles().pending_slot_values->insert({{c.slot, kivel::json::Value(c.to)}});
                    }
                }
                return ev;
            });
            expect_glide(left, kStepBlock * kBlock, c);
            EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
            inst->destroy();
        }

        // Loaded before the first block: the stage starts at `to`. The engine fades its first
        // 8 ms in, so the stage is judged from 9 ms, where a glide from the default would still
        // lack a tenth of its way.
        auto fresh = make_strict(*host);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE(fresh->load_state(*saved));
        ASSERT_TRUE(fresh->activate(48000.0, 1, 512));
        ASSERT_TRUE(fresh->start_processing());
        const std::vector<float> left = render_side_chain(*fresh, kBlock, 4 * kBlock, [](std::size_t) { return EventList{}; });
        const double at_rest = glide_factor(left, left.size() - 1, c);
        double worst = 0.0;
        for (std::size_t i = 432; i < left.size(); ++i) worst = std::max(worst, std::fabs(glide_factor(left, i, c) - at_rest));
        EXPECT_LE(worst, c.in_db ? 0.01 : 1e-4);
        fresh->destroy();
    }
}

std::size_t all_zero_blocks(const std::vector<kivel::clap::ProcessResult>& blocks) {
    std::size_t zero = 0;
    for (const auto& b : blocks) {
        const auto& l = b.outputs[0][0];
        zero += std::all_of(l.begin(), l.end(), [](float v) { return v == 0.0f; }) ? 1u : 0u;
    }
    return zero;
}

// A state load while a note plays never silences a block: the audio thread renders the old
// engine until the loaded one swaps in, and the held note sounds on in it.
TEST(DawShellStrictHost, StateLoadsWhileANotePlaysSilenceNoBlock) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make_strict(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    ASSERT_TRUE(inst->start_processing());
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin_of(*inst).handles()));
    const auto saved = inst->save_state();
    ASSERT_TRUE(saved);
    EventList on;
    on.note_on(0, 57, 0.9);
    inst->process(256, on);
    for (int b = 0; b < 8; ++b) inst->process(256);
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> processed{0};
    std::vector<kivel::clap::ProcessResult> blocks;
    std::thread audio([&] {
        while (!stop) {
            blocks.push_back(inst->process(256));
            ++processed;
        }
    });
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(inst->load_state(*saved));
    // A few blocks after the last load, however slowly the audio thread runs.
    for (const std::size_t at = processed; processed < at + 4;) std::this_thread::yield();
    stop = true;
    audio.join();
    ASSERT_GT(blocks.size(), 4u);
    EXPECT_EQ(all_zero_blocks(blocks), 0u) << blocks.size() << " blocks";
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    inst->destroy();
}

double rms_db(const std::vector<float>& x, std::size_t from, std::size_t to) {
    return 20.0 * std::log10(std::max(rms(x, from, to), 1e-12));
}

// A held chord keeps its voices through applies and the editor's knob edits, and its level
// through the crossfades. The starter's envelope knobs are bound, so turning one moves its host
// parameter; the portamento dial edits the spec, so each turn swaps the engine.
TEST(DawShellStrictHost, AHeldChordSurvivesAppliesAndKnobEdits) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make_strict_active(*host);
    ASSERT_TRUE(inst);
    auto& plugin = plugin_of(*inst);
    const auto starter = kivel::daw_shell::starter_synth_spec();
    ASSERT_TRUE(starter);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*starter, plugin.handles()));
    auto face = kivel::daw_shell::make_faceplate_host(plugin.faceplate_handles(), plugin.editor_host_context());
    std::uint32_t envelope = 0;
    std::optional<kivel::wire::HostSlot> sustain_slot;
    const auto applied = kivel::daw_shell_state::snapshot_session(*plugin.handles().live);
    for (const auto& node : applied.graph.node_by_id(kivel::spec::SpecNodeId("fx"))->dsp->nodes) {
        if (node.op.name() != "adsr") continue;
        envelope = node.id.value;
        if (const auto wired = node.arg_wire("sustain")) sustain_slot = wired->wire->slot;
    }
    ASSERT_NE(envelope, 0u);
    ASSERT_TRUE(sustain_slot);
    const auto sustain_param = kivel::clap::clap_param_id(sustain_slot->name());
    const auto glide = [&] { return kivel::daw_shell_state::snapshot_session(*plugin.handles().live).synth->glide_s; };
    render(*inst, 4096);
    EventList chord;
    chord.note_on(0, 57, 0.9);
    chord.note_on(0, 64, 0.9);
    Render held = render(*inst, 9600, chord, 256);
    ASSERT_EQ(plugin.engine_voices(), 2u);
    const double level = rms_db(held.left, 7200, 9600);
    ASSERT_GT(level, -40.0);
    double sustain_before = 0.0;
    for (int round = 0; round < 20; ++round) {
        const int edit = round - 10;
        SCOPED_TRACE(round < 10 ? "apply " + std::to_string(round) : "knob edit " + std::to_string(edit));
        if (round < 10) {
            ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*starter, plugin.handles()));
        } else if (edit % 2 == 0) {
            sustain_before = inst->param_value(sustain_param).value_or(-1.0);
            face->dispatch(kivel::design::face::SetControlValue{"fx", "sustain", 0.5 + 0.04 * edit, envelope});
        } else {
            const double before = glide();
            face->dispatch(kivel::design::face::SetSynthParam{"glide_s", 0.01 * edit});
            ASSERT_NE(glide(), before) << "the dial changed no spec";
        }
        inst->run_main_thread_callback();
        const Render after = render(*inst, 4800, {}, 256);
        EXPECT_EQ(plugin.engine_voices(), 2u);
        double lowest = 0.0;
        for (std::size_t w = 0; w + 240 <= after.left.size(); w += 240) lowest = std::min(lowest, rms_db(after.left, w, w + 240) - level);
        EXPECT_GT(lowest, -20.0);
        if (round >= 10 && edit % 2 == 0) {
            EXPECT_NE(inst->param_value(sustain_param).value_or(-1.0), sustain_before) << "the knob moved no host parameter";
        }
    }
    // A note-off still releases the retriggered voices.
    EventList off;
    off.note_off(0, 57);
    off.note_off(0, 64);
    const Render released = render(*inst, 96000, off, 512);
    EXPECT_LT(rms(released.left, 90000), 1e-3);
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    face.reset();
    inst->destroy();
}

// One name per instance: the live spec's identity name in the listing and on the face; a
// deactivated instance stays listed, marked inactive, and its audio tools say so.
TEST(DawShellPlugin, OneNameAndADeactivatedInstanceListedAsInactive) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make(*host);
    ASSERT_TRUE(inst);
    open_and_apply(*inst, "Soul Pad");
    const auto id = plugin_of(*inst).instance_id();
    ASSERT_TRUE(id);
    const auto find = [&]() -> std::optional<kivel::mcp_bridge::InstanceMeta> {
        auto list = kivel::mcp_bridge::instance_registry().list_instances();
        if (!list) return std::nullopt;
        for (const auto& m : *list) {
            if (m.id == *id) return m;
        }
        return std::nullopt;
    };
    const auto live = kivel::daw_shell_state::snapshot_session(*plugin_of(*inst).handles().live);
    auto face = kivel::daw_shell::make_faceplate_host(plugin_of(*inst).faceplate_handles(), plugin_of(*inst).editor_host_context());
    const auto listed = find();
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->name, live.identity.name);
    EXPECT_EQ(kivel::faceplate::face::face_title(face->snapshot()), live.identity.name);
    EXPECT_TRUE(listed->active);

    const auto read_audio = [&] {
        const auto reply = kivel::mcp_bridge::call_instance_tool(*id, "read_audio_output", kivel::json::make_object({}));
        return reply ? kivel::json::to_text(*reply) : std::string("no reply");
    };
    EXPECT_EQ(read_audio().find("instance is not active"), std::string::npos);
    inst->deactivate();
    const auto parked = find();
    ASSERT_TRUE(parked);
    EXPECT_FALSE(parked->active);
    EXPECT_NE(parked->summary.find("(inactive)"), std::string::npos) << parked->summary;
    EXPECT_NE(kivel::json::to_text(kivel::mcp_bridge::to_value(*parked)).find("\"active\":false"), std::string::npos);
    EXPECT_NE(read_audio().find("instance is not active"), std::string::npos) << read_audio();
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    EXPECT_TRUE(find()->active);
    inst->destroy();
}

// A host that loads state after activating gets the saved bridge id back and no dirty mark; only
// a live holder of that id makes the instance keep its own.
TEST(DawShellStrictHost, AStateLoadAfterActivateKeepsTheSavedIdAndMarksNothing) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto bound = bind_side_chain(*host);
    ASSERT_TRUE(bound.instance);
    auto& first = bound.instance;
    const auto saved_id = plugin_of(*first).instance_id();
    const std::optional<std::string> saved = bound.saved;
    ASSERT_TRUE(saved_id);

    // The saved id is live in the first instance: the second keeps its own.
    auto twin = make_strict(*host);
    ASSERT_TRUE(twin);
    ASSERT_TRUE(twin->activate(48000.0, 1, 512));
    const auto own = plugin_of(*twin).instance_id();
    ASSERT_TRUE(twin->load_state(*saved));
    EXPECT_EQ(plugin_of(*twin).instance_id(), own);
    twin->destroy();
    first->destroy();

    auto inst = make_strict(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    ASSERT_TRUE(inst->start_processing());
    const auto minted = plugin_of(*inst).instance_id();
    ASSERT_NE(minted, saved_id);
    inst->host().clear_calls();
    ASSERT_TRUE(inst->load_state(*saved));
    EXPECT_EQ(plugin_of(*inst).instance_id(), saved_id);
    std::size_t listed_saved = 0, listed_minted = 0;
    const auto list = kivel::mcp_bridge::instance_registry().list_instances();
    ASSERT_TRUE(list);
    for (const auto& m : *list) {
        listed_saved += m.id == *saved_id ? 1u : 0u;
        listed_minted += m.id == *minted ? 1u : 0u;
    }
    EXPECT_EQ(listed_saved, 1u);
    EXPECT_EQ(listed_minted, 0u);
    // Nothing the host would record as an edit: no dirty mark, no parameter events.
    std::size_t events = 0;
    for (int b = 0; b < 8; ++b) events += inst->process(512).out_events.size();
    inst->stop_processing();
    events += inst->flush({}).size();
    EXPECT_EQ(events, 0u);
    EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    const auto session = kivel::daw_shell_state::session_from_json(plugin_of(*inst).handles().params->session_blob()->copy());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->instance_id, *saved_id);
    inst->destroy();
}

// ---- what the host set is part of the session; a state that does not read changes nothing ----

// The slot the live spec's envelope attack is wired to (the starter binds its envelope knobs).
std::optional<kivel::wire::HostSlot> attack_slot(TestInstance& inst) {
    const auto live = kivel::daw_shell_state::snapshot_session(*plugin_of(inst).handles().live);
    const auto* fx = live.graph.node_by_id(kivel::spec::SpecNodeId("fx"));
    if (fx == nullptr || !fx->dsp) return std::nullopt;
    for (const auto& node : fx->dsp->nodes) {
        if (node.op.name() != "adsr") continue;
        if (const auto wired = node.arg_wire("attack_s")) return wired->wire->slot;
    }
    return std::nullopt;
}

// A chord's level over its first 100 ms, from silence: it follows the attack time.
double chord_level(TestInstance& inst) {
    EventList on;
    on.note_on(0, 57, 0.9);
    on.note_on(0, 64, 0.9);
    const Render heard = render(inst, 4800, on, 256);
    EventList off;
    off.note_off(0, 57);
    off.note_off(0, 64);
    render(inst, 96000, off, 512);  // released to silence
    return rms(heard.left);
}

kivel::daw_shell_state::KivelSessionStateV1 session_of_state(const std::string& state) {
    auto doc = kivel::clap::read_state_document(state);
    std::string bytes;
    if (doc) bytes = kivel::daw_shell_state::read_byte_array(doc->fields[std::string(kivel::daw_shell_state::kSessionFieldKey)]).value_or("");
    auto session = kivel::daw_shell_state::session_from_json(bytes);
    return session ? std::move(*session) : kivel::daw_shell_state::KivelSessionStateV1{};
}

// The host sets Attack through its parameter events and saves: the saved session holds that value,
// a new instance loading the state comes up at it and sounds as the first one did, and loading
// the same state twice into a running instance gives one sound.
TEST(DawShellStrictHost, HostSetValuesArePartOfTheSession) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto a = make_strict_active(*host);
    ASSERT_TRUE(a);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin_of(*a).handles()));
    a->run_main_thread_callback();
    render(*a, 512);  // the apply's knob positions reach the host
    const auto attack = attack_slot(*a);
    ASSERT_TRUE(attack);
    const auto attack_id = kivel::clap::clap_param_id(attack->name());
    EventList set;
    set.param_value(0, attack_id, 0.3);
    render(*a, 2048, set);
    const double heard = chord_level(*a);
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);
    const auto saved_session = session_of_state(*saved);
    ASSERT_TRUE(saved_session.slot_values.contains(std::string(attack->name())));
    EXPECT_NEAR(saved_session.slot_values.at(std::string(attack->name())).as_f64(), 0.3, 1e-6);
    EXPECT_EQ(a->host().violations(), std::vector<std::string>{});
    a->destroy();

    auto b = make_strict(*host);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->load_state(*saved));
    ASSERT_TRUE(b->activate(48000.0, 1, 512));
    ASSERT_TRUE(b->start_processing());
    EXPECT_NEAR(b->param_value(attack_id).value_or(-1.0), 0.3, 1e-6);
    render(*b, 2048);
    EXPECT_NEAR(chord_level(*b), heard, heard * 0.05);

    // Twice into the running instance: one sound, the one saved, and no undo step of its own.
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load));
        ASSERT_TRUE(b->load_state(*saved));
        EXPECT_NEAR(b->param_value(attack_id).value_or(-1.0), 0.3, 1e-6);
        render(*b, 2048);
        EXPECT_NEAR(chord_level(*b), heard, heard * 0.05);
    }
    EXPECT_EQ(b->host().violations(), std::vector<std::string>{});
    b->destroy();
}

// An older state whose parameter list and session disagree on a slot: the list, what the host last
// set, wins.
TEST(DawShellStrictHost, TheParameterListWinsOverAnOlderSessionsSlotValue) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto a = make_strict_active(*host);
    ASSERT_TRUE(a);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin_of(*a).handles()));
    const auto attack = attack_slot(*a);
    ASSERT_TRUE(attack);
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);
    a->destroy();
    auto doc = kivel::clap::read_state_document(*saved);
    ASSERT_TRUE(doc);
    auto session = session_of_state(*saved);
    session.slot_values[std::string(attack->name())] = kivel::json::Value(0.9);
    doc->params[std::string(attack->name())] = 0.2;
    std::string field;
    kivel::daw_shell_state::write_byte_array(kivel::daw_shell_state::session_to_json(session).value_or(""), field);
    doc->fields[std::string(kivel::daw_shell_state::kSessionFieldKey)] = field;
    auto b = make_strict_active(*host);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->load_state(kivel::clap::write_state_document(*doc)));
    const auto attack_id = kivel::clap::clap_param_id(attack->name());
    EXPECT_NEAR(b->param_value(attack_id).value_or(-1.0), 0.2, 1e-6);
    const auto again = b->save_state();
    ASSERT_TRUE(again);
    EXPECT_NEAR(session_of_state(*again).slot_values.at(std::string(attack->name())).as_f64(), 0.2, 1e-6);
    b->destroy();
}

// An active strict instance playing FM Bell, applied through the bridge, its knobs sent to the host.
std::unique_ptr<TestInstance> fm_bell_instance(TestHost& host) {
    auto inst = make_strict_active(host);
    if (!inst) return nullptr;
    open_and_apply(*inst, "FM Bell");
    inst->run_main_thread_callback();
    render(*inst, 512);
    return inst;
}

// A state's parameter list and its session's slot values, slot by slot.
std::map<std::string, std::pair<double, double>> listed_and_saved(const std::string& state) {
    std::map<std::string, std::pair<double, double>> out;
    const auto doc = kivel::clap::read_state_document(state);
    if (!doc) return out;
    for (const auto& [name, value] : session_of_state(state).slot_values) {
        const auto listed = doc->params.find(name);
        out[name] = {listed == doc->params.end() ? -1.0 : listed->second, value.as_f64()};
    }
    return out;
}

// A bound knob the host set near, not at, its rest position (FM Bell's Strike at the 0.454545 its
// exemplar saves, beside a rest of 5/11): a save loaded into a new instance saves the same
// document, and the list and the session agree on every slot, however often it goes round.
TEST(DawShellStrictHost, ASaveLoadedIntoANewInstanceSavesTheSame) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto a = fm_bell_instance(*host);
    ASSERT_TRUE(a);
    EventList set;
    set.param_value(0, kivel::clap::clap_param_id("macro_01"), 0.454545);
    render(*a, 512, set);
    std::string state = a->save_state().value_or("");
    a->destroy();
    const auto first = listed_and_saved(state);
    ASSERT_TRUE(first.contains("macro_01") && first.contains("macro_02"));
    EXPECT_NEAR(first.at("macro_01").second, 0.454545, 1e-6);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        auto b = make_strict(*host);
        ASSERT_TRUE(b);
        ASSERT_TRUE(b->load_state(state));
        ASSERT_TRUE(b->activate(48000.0, 1, 512));
        ASSERT_TRUE(b->start_processing());
        render(*b, 512);
        const auto again = b->save_state();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, state);
        const auto values = listed_and_saved(*again);
        EXPECT_EQ(values, first);
        for (const auto& [name, pair] : values) EXPECT_EQ(pair.first, pair.second) << name;
        b->destroy();
    }
}

// A state loaded into an instance the host has not activated yet is what the instance saves until
// then: the sound waits for the activation, not the starting one.
TEST(DawShellStrictHost, AStateLoadedBeforeActivationSavesAsLoaded) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto a = fm_bell_instance(*host);
    ASSERT_TRUE(a);
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);
    a->destroy();
    auto b = make_strict(*host);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->load_state(*saved));
    const auto again = b->save_state();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *saved);
    EXPECT_EQ(session_of_state(*again).kivel.identity.name, session_of_state(*saved).kivel.identity.name);
    b->destroy();
}

// A save made while a commit's slot value waits for the host stores that value in the parameter
// list too, so a load restores what played, not the value before the commit.
TEST(DawShellStrictHost, ASaveStoresAQueuedSlotValue) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto a = fm_bell_instance(*host);
    ASSERT_TRUE(a);
    const auto strike = kivel::clap::clap_param_id("macro_01");
    const auto gain = kivel::clap::clap_param_id("output_gain_db");
    const double strike_before = a->param_value(strike).value_or(-1.0);
    plugin_of(*a).handles().pending_slot_values->insert(
        {{"macro_01", kivel::json::Value(0.2)}, {"output_gain_db", kivel::json::Value(0.8)}});
    ASSERT_NE(strike_before, 0.2);
    const auto saved = a->save_state();
    ASSERT_TRUE(saved);
    // The host still hears of the values, once they play.
    render(*a, 512);
    EXPECT_NEAR(a->param_value(strike).value_or(-1.0), 0.2, 1e-6);
    EXPECT_EQ(*a->save_state(), *saved);
    a->destroy();

    const auto values = listed_and_saved(*saved);
    ASSERT_TRUE(values.contains("macro_01"));
    EXPECT_NEAR(values.at("macro_01").first, 0.2, 1e-6);
    EXPECT_NEAR(values.at("macro_01").second, 0.2, 1e-6);
    auto b = make_strict_active(*host);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->load_state(*saved));
    EXPECT_NEAR(b->param_value(strike).value_or(-1.0), 0.2, 1e-6);
    EXPECT_NEAR(b->param_value(gain).value_or(-1.0), 0.8, 1e-6);
    EXPECT_EQ(b->host().violations(), std::vector<std::string>{});
    b->destroy();
}

// A state whose session field is cut or damaged, whose whole text is cut, or whose spec does not
// build is refused; the instance plays on as before, and the next save equals the one before. A
// state without the field still loads.
TEST(DawShellStrictHost, AStateThatDoesNotReadIsRefusedAndChangesNothing) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make_strict_active(*host);
    ASSERT_TRUE(inst);
    ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin_of(*inst).handles()));
    inst->run_main_thread_callback();
    // Another sound in the state to load, so a load that went through would show.
    auto other = make_strict_active(*host);
    ASSERT_TRUE(other);
    EventList values;
    values.param_value(0, kivel::clap::clap_param_id("mix"), 0.25);
    render(*other, 512, values);
    const auto state = other->save_state();
    ASSERT_TRUE(state);
    other->destroy();
    const auto doc = kivel::clap::read_state_document(*state);
    ASSERT_TRUE(doc);
    const std::string key(kivel::daw_shell_state::kSessionFieldKey);
    const std::string field = doc->fields.at(key);
    const auto with_field = [&](std::string text) {
        auto changed = *doc;
        changed.fields[key] = std::move(text);
        return kivel::clap::write_state_document(changed);
    };
    std::string broken_spec;
    // A graph whose output names no node reads, and does not build.
    kivel::daw_shell_state::write_byte_array(
        session_bytes(kivel::daw_shell_state::testing::effect_spec(
            "Broken", "[]", R"({"nodes":[{"id":1,"op":"noise"}],"edges":[],"output":7})")),
        broken_spec);
    ASSERT_EQ(field.substr(0, 4), "[123");
    const std::pair<const char*, std::string> bad[] = {
        {"session field cut at half", with_field(field.substr(0, field.size() / 2))},
        {"session field's first byte damaged", with_field("[124" + field.substr(4))},
        {"session field not bytes", with_field("[x23" + field.substr(4))},
        {"state cut at half", state->substr(0, state->size() / 2)},
        {"spec that does not build", with_field(broken_spec)},
    };
    const double level = chord_level(*inst);
    const auto before = inst->save_state();
    ASSERT_TRUE(before);
    for (const auto& [what, text] : bad) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(inst->load_state(text));
        EXPECT_EQ(inst->save_state(), before);
        EXPECT_NEAR(chord_level(*inst), level, level * 0.05);
    }
    auto without = *doc;
    without.fields.erase(key);
    EXPECT_TRUE(inst->load_state(kivel::clap::write_state_document(without)));
    EXPECT_DOUBLE_EQ(inst->param_value(kivel::clap::clap_param_id("mix")).value_or(-1.0), 0.25);
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    inst->destroy();
}

// What the plug-in changes itself reaches the host from its callback, never from the bridge's
// thread, whatever the host's thread check answers there: an apply through the bridge while
// active tells the host the new names and values and marks its state dirty once; the host's own
// activation and state load ask nothing of it.
TEST(DawShellStrictHost, AnApplyThroughTheBridgeTellsTheHostFromItsCallback) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make_strict_active(*host);
    ASSERT_TRUE(inst);
    EXPECT_FALSE(inst->run_main_thread_callback());
    const auto saved = inst->save_state();
    ASSERT_TRUE(saved);
    std::thread([&] { open_and_apply(*inst, "Soul Pad"); }).join();
    EXPECT_TRUE(inst->host().rescans().empty());
    EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
    EXPECT_TRUE(inst->run_main_thread_callback());
    EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
    EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
    for (const auto& call : inst->host().calls()) {
        if (call.what == "rescan" || call.what == "mark_dirty") {
            EXPECT_EQ(call.thread, std::this_thread::get_id());
        }
    }
    expect_sound(*inst);

    inst->host().clear_calls();
    ASSERT_TRUE(inst->load_state(*saved));
    EXPECT_FALSE(inst->run_main_thread_callback());
    EXPECT_TRUE(inst->host().rescans().empty());
    EXPECT_EQ(inst->host().count("mark_dirty"), 0u);
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    inst->destroy();
}

// What the audio hears of a session step: the spec, the slot values the session saves, and the
// host's values of the slots the spec binds.
struct HeardStep {
    kivel::spec::KivelSpec spec;
    std::map<std::string, double> slot_values;
    std::map<std::string, double> host_values;
    bool operator==(const HeardStep&) const = default;
};
HeardStep heard_step(TestInstance& inst) {
    HeardStep step;
    step.spec = kivel::daw_shell_state::snapshot_session(*plugin_of(inst).handles().live);
    const auto saved = inst.save_state();
    for (const auto& [name, value] : session_of_state(saved.value_or("")).slot_values) step.slot_values[name] = value.as_f64();
    for (const auto& binding : step.spec.controls.bindings) {
        step.host_values[std::string(binding.slot.name())] = inst.param_value(kivel::clap::clap_param_id(binding.slot.name())).value_or(-1.0);
    }
    return step;
}

// Undo and redo give back whole steps after New, a preset load and an apply: the spec, its slot
// values and what the host sees of them, host-set values included.
TEST(DawShellStrictHost, UndoAndRedoRestoreWholeSessionSteps) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make_strict_active(*host);
    ASSERT_TRUE(inst);
    auto& plugin = plugin_of(*inst);
    auto face = kivel::daw_shell::make_faceplate_host(plugin.faceplate_handles(), plugin.editor_host_context());
    // The editor's frame and the host's blocks after each action: queued knobs reach the host.
    const auto settle = [&] {
        face->sync_host_params();
        render(*inst, 1024);
        inst->run_main_thread_callback();
    };
    const auto preset = [&] {
        kivel::daw_shell_state::KivelSessionStateV1 doc;
        doc.kivel = *kivel::daw_shell::starter_synth_spec();
        doc.kivel.identity.name = "Preset";
        doc.slot_values = {{"macro_02", kivel::json::Value(0.125)}};
        ASSERT_TRUE(kivel::daw_shell_state::Session::load_state(plugin.handles(), std::move(doc)));
    };
    const std::pair<const char*, std::function<void()>> edits[] = {
        {"New", [&] { face->dispatch(kivel::design::face::NewPatch{}); }},
        {"preset load", preset},
        {"apply", [&] { open_and_apply(*inst, "Soul Pad"); }},
    };
    for (const auto& [what, edit] : edits) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(kivel::daw_shell_state::apply_spec_thunk(*kivel::daw_shell::starter_synth_spec(), plugin.handles()));
        settle();
        // The host moves a bound knob away from its rest position.
        const auto attack = attack_slot(*inst);
        ASSERT_TRUE(attack);
        EventList set;
        set.param_value(0, kivel::clap::clap_param_id(attack->name()), 0.3);
        render(*inst, 512, set);
        const HeardStep before = heard_step(*inst);
        edit();
        settle();
        const HeardStep after = heard_step(*inst);
        ASSERT_FALSE(after == before);
        face->dispatch(kivel::design::face::Undo{});
        settle();
        EXPECT_EQ(heard_step(*inst).spec, before.spec);
        EXPECT_EQ(heard_step(*inst).slot_values, before.slot_values);
        EXPECT_EQ(heard_step(*inst).host_values, before.host_values);
        face->dispatch(kivel::design::face::Redo{});
        settle();
        EXPECT_EQ(heard_step(*inst).spec, after.spec);
        EXPECT_EQ(heard_step(*inst).slot_values, after.slot_values);
        EXPECT_EQ(heard_step(*inst).host_values, after.host_values);
    }
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    face.reset();
    inst->destroy();
}

// ---- saved is reopened, and every change reaches a host that never calls back ----

// What a musician hears of an instance: a held chord from silence, its level in windows that
// show its envelope (the first 25 ms, to 100 ms, to 250 ms, to 500 ms) and its spectral centroid
// once it sustains; then released to silence.
struct HeardChord {
    std::array<double, 4> window_db{};
    double centroid_hz = 0.0;
};
HeardChord hear_chord(TestInstance& inst) {
    render(inst, 9600);  // past the crossfade of a load or an apply
    EventList on;
    on.note_on(0, 57, 0.9);
    on.note_on(0, 64, 0.9);
    const Render heard = render(inst, 24064, on, 256);
    EventList off;
    off.note_off(0, 57);
    off.note_off(0, 64);
    render(inst, 96000, off, 512);
    HeardChord out;
    const std::size_t edges[] = {0, 1200, 4800, 12000, 24000};
    for (std::size_t w = 0; w < 4; ++w) out.window_db[w] = 20.0 * std::log10(std::max(rms(heard.left, edges[w], edges[w + 1]), 1e-9));
    const std::span<const float> sustain(heard.left.data() + 12000, 12000);
    out.centroid_hz = kivel::audio_probe::summarize_buffer(sustain, 48000.0f, "", 8, false).scalars.spectral_centroid_hz;
    return out;
}

std::vector<double> host_values(TestInstance& inst) {
    std::vector<double> values;
    for (const auto& slot : kivel::wire::SLOTS) values.push_back(inst.param_value(kivel::clap::clap_param_id(slot.name)).value_or(-1.0));
    return values;
}

// The dsp node of the live spec's voice that runs `op`.
std::uint32_t voice_node(TestInstance& inst, std::string_view op) {
    const auto live = kivel::daw_shell_state::snapshot_session(*plugin_of(inst).handles().live);
    const auto* fx = live.graph.node_by_id(kivel::spec::SpecNodeId("fx"));
    if (fx == nullptr || !fx->dsp) return 0;
    for (const auto& node : fx->dsp->nodes) {
        if (node.op.name() == op) return node.id.value;
    }
    return 0;
}

// Every way a sound is made, saved through the CLAP state and loaded into a new instance (after
// its activation, as Qtractor loads, and before it): the reopened instance plays the same held
// chord and lists the same 213 values. The starter, which the plug-in builds without bindings,
// was the one that reopened with another envelope.
TEST(DawShellStrictHost, WhatIsSavedReopensAsTheSameSound) {
    namespace face = kivel::design::face;
    auto host = open_in_process();
    ASSERT_TRUE(host);
    // Each way is a few editor actions or bridge calls, each followed by the editor's frames and
    // the host's blocks, as in a running editor: every queued knob reaches the host.
    using Step = std::function<void(TestInstance&, kivel::design::FaceplateHost&)>;
    const Step new_patch = [](TestInstance&, kivel::design::FaceplateHost& f) { f.dispatch(face::NewPatch{}); };
    const Step bell = [](TestInstance& inst, kivel::design::FaceplateHost&) { open_and_apply(inst, "FM Bell"); };
    const std::pair<const char*, std::vector<Step>> ways[] = {
        {"starter", {}},
        {"New", {new_patch}},
        {"knob",
         {new_patch,
          [](TestInstance& inst, kivel::design::FaceplateHost& f) {
              f.dispatch(face::SetControlValue{"fx", "attack_s", 0.08, voice_node(inst, "adsr")});
          }}},
        {"choice",
         {new_patch,
          [](TestInstance& inst, kivel::design::FaceplateHost& f) {
              const std::uint32_t osc = voice_node(inst, "oscillator");
              kivel::dsp_ir::OscSource square{kivel::dsp_ir::OscSource::Analog{kivel::dsp_ir::BuiltinCycle::Square}};
              f.dispatch(face::SetOscSource{square, "fx", osc});
              f.dispatch(face::SetControlValue{"fx", "unison", 5.0, osc});
          }}},
        {"apply", {bell}},
        {"preset",
         {bell, [](TestInstance&, kivel::design::FaceplateHost& f) { f.dispatch(face::SavePreset{"Reopened Bell"}); },
          new_patch, [](TestInstance&, kivel::design::FaceplateHost& f) { f.dispatch(face::LoadPreset{"Reopened Bell"}); }}},
    };
    for (const auto& [way, steps] : ways) {
        SCOPED_TRACE(way);
        auto a = make_strict_active(*host);
        ASSERT_TRUE(a);
        auto face = kivel::daw_shell::make_faceplate_host(plugin_of(*a).faceplate_handles(), plugin_of(*a).editor_host_context());
        for (const Step& step : steps) {
            step(*a, *face);
            for (int i = 0; i < 2; ++i) {
                face->sync_host_params();
                render(*a, 1024);
                a->run_main_thread_callback();
            }
        }
        const auto saved = a->save_state();
        ASSERT_TRUE(saved);
        const std::vector<double> values = host_values(*a);
        const HeardChord heard = hear_chord(*a);
        ASSERT_GT(heard.window_db[3], -40.0);
        EXPECT_EQ(a->host().violations(), std::vector<std::string>{});
        face.reset();
        a->destroy();

        for (const bool load_first : {false, true}) {
            SCOPED_TRACE(load_first ? "loaded before the activation" : "loaded after the activation");
            auto b = make_strict(*host);
            ASSERT_TRUE(b);
            if (load_first) {
                ASSERT_TRUE(b->load_state(*saved));
            }
            ASSERT_TRUE(b->activate(48000.0, 1, 512));
            ASSERT_TRUE(b->start_processing());
            if (!load_first) {
                ASSERT_TRUE(b->load_state(*saved));
            }
            const HeardChord again = hear_chord(*b);
            for (std::size_t w = 0; w < 4; ++w) EXPECT_NEAR(again.window_db[w], heard.window_db[w], 0.1) << "window " << w;
            EXPECT_NEAR(again.centroid_hz, heard.centroid_hz, heard.centroid_hz * 0.01);
            const std::vector<double> reopened = host_values(*b);
            for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(reopened[i], values[i], 1e-6) << kivel::wire::SLOTS[i].name;
            EXPECT_EQ(b->host().violations(), std::vector<std::string>{});
            b->destroy();
        }
    }
}

// A state whose spec does not build, loaded into an instance the host has not activated yet, is
// refused as an active instance refuses it, and changes nothing: the state loaded before it is
// what the activation restores and what the instance saves.
TEST(DawShellStrictHost, AnInactiveInstanceRefusesAStateThatDoesNotBuild) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto a = fm_bell_instance(*host);
    ASSERT_TRUE(a);
    const auto bell = a->save_state();
    ASSERT_TRUE(bell);
    a->destroy();
    auto doc = kivel::clap::read_state_document(*bell);
    ASSERT_TRUE(doc);
    std::string field;
    // A graph whose output names no node reads, and does not build.
    kivel::daw_shell_state::write_byte_array(
        session_bytes(kivel::daw_shell_state::testing::effect_spec(
            "My Broken Sound", "[]", R"({"nodes":[{"id":1,"op":"noise"}],"edges":[],"output":7})")),
        field);
    doc->fields[std::string(kivel::daw_shell_state::kSessionFieldKey)] = field;
    const std::string broken = kivel::clap::write_state_document(*doc);

    auto b = make_strict(*host);
    ASSERT_TRUE(b);
    ASSERT_TRUE(b->load_state(*bell));
    EXPECT_FALSE(b->load_state(broken));
    EXPECT_TRUE(b->save_state() == bell) << "the refused load changed what the instance saves";
    ASSERT_TRUE(b->activate(48000.0, 1, 512));
    ASSERT_TRUE(b->start_processing());
    EXPECT_EQ(kivel::daw_shell_state::snapshot_session(*plugin_of(*b).handles().live).identity.name, "FM Bell");
    EXPECT_EQ(session_of_state(b->save_state().value_or("")).kivel.identity.name, "FM Bell");
    // Active, it is refused the same way.
    EXPECT_FALSE(b->load_state(broken));
    EXPECT_EQ(session_of_state(b->save_state().value_or("")).kivel.identity.name, "FM Bell");
    EXPECT_EQ(b->host().violations(), std::vector<std::string>{});
    b->destroy();
}

// An active, processing instance under a strict host whose request_callback does nothing, as
// Qtractor 0.9.31's.
std::unique_ptr<TestInstance> make_never_calling_back(TestHost& host) {
    auto options = strict_host();
    options.ignores_callback_requests = true;
    auto created = host.create(kPluginId, options);
    if (!created) {
        ADD_FAILURE() << created.error().message();
        return nullptr;
    }
    auto inst = std::move(*created);
    if (!inst->activate(48000.0, 1, 512) || !inst->start_processing()) {
        ADD_FAILURE() << "the instance did not start";
        return nullptr;
    }
    return inst;
}

// A host whose request_callback does nothing (Qtractor 0.9.31's) still hears of the plug-in's own
// changes, from the idle timer: an apply that renames the parameters (one rescan with INFO and
// VALUES), an editor choice that moves no host value (a values rescan); each marks the state dirty
// once, on the host's main thread, outside its calls.
TEST(DawShellStrictHost, AHostThatNeverCallsBackHearsTheChangesFromTheIdleTimer) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto inst = make_never_calling_back(*host);
    ASSERT_TRUE(inst);
    const auto tick = [&] { return inst->advance_timers(kivel::clap::kIdleTimerMs); };
    EXPECT_EQ(tick(), 1u);
    EXPECT_TRUE(inst->host().rescans().empty());
    EXPECT_EQ(inst->host().count("mark_dirty"), 0u);

    std::thread([&] { open_and_apply(*inst, "FM Bell"); }).join();
    EXPECT_FALSE(inst->run_main_thread_callback());
    render(*inst, 1024);
    tick();
    EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kInfoRescan}));
    EXPECT_EQ(inst->host().count("mark_dirty"), 1u);

    inst->host().clear_calls();
    auto face = kivel::daw_shell::make_faceplate_host(plugin_of(*inst).faceplate_handles(), plugin_of(*inst).editor_host_context());
    const std::vector<double> before = host_values(*inst);
    kivel::dsp_ir::OscSource saw{kivel::dsp_ir::OscSource::Analog{kivel::dsp_ir::BuiltinCycle::Saw}};
    face->dispatch(kivel::design::face::SetOscSource{saw, "fx", voice_node(*inst, "oscillator")});
    face->sync_host_params();
    render(*inst, 1024);
    EXPECT_EQ(host_values(*inst), before);
    tick();
    EXPECT_EQ(inst->host().rescans(), (std::vector<std::uint32_t>{kivel::clap::kClapParamRescanValues}));
    EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
    for (const auto& call : inst->host().calls()) {
        if (call.what == "rescan" || call.what == "mark_dirty") {
            EXPECT_TRUE(call.on_main_thread);
        }
    }
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    face.reset();
    inst->destroy();
}

// A bridge tool's result on the instance, as the broker gets it (null when it failed).
kivel::json::Value bridge_result(TestInstance& inst, std::string_view tool, kivel::json::Object arguments) {
    const auto id = plugin_of(inst).instance_id();
    if (!id) return {};
    const auto reply = kivel::mcp_bridge::call_instance_tool(*id, tool, kivel::json::Value(std::move(arguments)));
    const kivel::json::Value* result = reply && reply->if_object() ? reply->if_object()->find("result") : nullptr;
    if (result == nullptr) {
        ADD_FAILURE() << tool << ": " << (reply ? kivel::json::to_text(*reply).substr(0, 300) : std::string("no reply"));
        return {};
    }
    return *result;
}

const kivel::json::Value* field(const kivel::json::Value& value, std::string_view key) {
    return value.if_object() ? value.if_object()->find(key) : nullptr;
}

// A change that no host parameter holds, through the bridge as an assistant makes it: the live
// voice's oscillator to a sine of `unison` voices, applied live.
void apply_unbound_change(TestInstance& inst, double unison) {
    const kivel::json::Value synced = bridge_result(inst, "sync_live", {});
    const kivel::json::Value* spec_id = field(synced, "spec_id");
    ASSERT_TRUE(spec_id);
    kivel::json::Object on_spec;
    on_spec.insert("spec_id", *spec_id);
    const kivel::json::Value view = bridge_result(inst, "graph_inspect", on_spec);
    const kivel::json::Value* nodes = field(view, "nodes");
    ASSERT_TRUE(nodes && nodes->if_array());
    const kivel::json::Value* osc = nullptr;
    for (const auto& node : *nodes->if_array()) {
        const kivel::json::Value* op = field(node, "op");
        if (op && op->if_string() && *op->if_string() == "oscillator") osc = field(node, "id");
    }
    ASSERT_TRUE(osc);
    kivel::json::Object source = on_spec;
    source.insert("node_id", *osc);
    source.insert("source", kivel::json::parse(R"({"analog":{"shape":"sine"}})").value());
    (void)bridge_result(inst, "graph_set_source", source);
    kivel::json::Object count = on_spec;
    count.insert("node_id", *osc);
    count.insert("arg", kivel::json::Value("unison"));
    count.insert("value", kivel::json::Value(unison));
    (void)bridge_result(inst, "graph_set_param", count);
    apply_draft(inst, *spec_id);
}

// Qtractor 0.9.31 drives every plug-in's timers from one clock that the close of any plug-in's
// editor stops, and never calls on_main_thread: after another maker's plug-in closed its editor,
// the synth's idle timer stands, and an apply through the bridge still reaches the host, from the
// wake descriptor the host watches: a change no host parameter holds (a values rescan) and a sound
// that renames the parameters (one rescan with INFO and VALUES), each with its dirty mark.
TEST(DawShellStrictHost, AfterAnotherPlugInsEditorClosedAnApplyStillReachesTheHost) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    auto plain_host = TestHost::open_entry(kivel::clap::plain_plugin_entry(), "plain");
    ASSERT_TRUE(plain_host);
    auto other = (*plain_host)->create(kivel::clap::kPlainPluginId);
    ASSERT_TRUE(other);
    auto inst = make_never_calling_back(*host);
    ASSERT_TRUE(inst);
    // The host's idle turn: its timers and its watch of descriptors.
    const auto idle = [&] {
        inst->advance_timers(kivel::clap::kIdleTimerMs);
        inst->dispatch_ready_fds();
    };
    // The first apply on the starter binds its slots, which moves host values: it goes first,
    // with the host's clock running.
    std::thread([&] { apply_unbound_change(*inst, 7.0); }).join();
    render(*inst, 1024);
    idle();
    EXPECT_EQ(inst->host().count("mark_dirty"), 1u);

    (*other)->set_parent_window(0x2a00007);
    ASSERT_TRUE((*other)->gui_create());
    ASSERT_TRUE((*other)->gui_set_parent());
    (*other)->gui_destroy();
    ASSERT_FALSE(kivel::clap::TimerClock::shared().running());
    EXPECT_EQ(inst->advance_timers(10 * kivel::clap::kIdleTimerMs), 0u);

    const std::pair<const char*, std::function<void()>> applies[] = {
        {"unbound", [&] { apply_unbound_change(*inst, 5.0); }},
        {"renaming", [&] { open_and_apply(*inst, "FM Bell"); }},
    };
    for (const auto& [what, apply] : applies) {
        SCOPED_TRACE(what);
        inst->host().clear_calls();
        const std::vector<double> before = host_values(*inst);
        std::thread(apply).join();
        render(*inst, 1024);
        idle();
        const bool renames = std::string_view(what) == "renaming";
        if (!renames) {
            EXPECT_EQ(host_values(*inst), before);
        }
        EXPECT_EQ(inst->host().rescans(),
                  (std::vector<std::uint32_t>{renames ? kInfoRescan : kivel::clap::kClapParamRescanValues}));
        EXPECT_EQ(inst->host().count("mark_dirty"), 1u);
        for (const auto& call : inst->host().calls()) {
            if (call.what == "rescan" || call.what == "mark_dirty") {
                EXPECT_TRUE(call.on_main_thread);
            }
        }
    }
    EXPECT_FALSE(kivel::clap::TimerClock::shared().running());
    EXPECT_EQ(inst->host().violations(), std::vector<std::string>{});
    inst->destroy();
}

}  // namespace

// ---- wavetable builds ----

namespace {

using kivel::dsp_compile::test::FrameWatch;

// Soul Pad with a recipe of its own in place of its catalogue table (the same square under a
// cosine window, swept a little differently each call), so that no earlier build of this process
// has its tables.
kivel::spec::KivelSpec unbuilt_pad() {
    static int made = 0;
    const auto pad = kivel::frontier_builder::find_exemplar("Soul Pad");
    EXPECT_TRUE(pad);
    auto value = kivel::frontier_builder::exemplar_spec_value(**pad);
    EXPECT_TRUE(value);
    std::string text = kivel::json::to_text(*value);
    const std::string table = R"("table":"pwm_slow_wide")";
    const std::size_t at = text.find(table);
    EXPECT_NE(at, std::string::npos);
    text.replace(at, table.size(),
                 fmt::format(R"("recipe":{{"base":{{"kind":"square"}},"shape":[{{"kind":"window","width":{{"from":1,"to":{}}},"shape":"cosine"}}]}})",
                             0.45 + 0.001 * made++));
    auto spec = kivel::json::read_as<kivel::spec::KivelSpec>(kivel::json::parse(text).value_or(kivel::json::Value()));
    EXPECT_TRUE(spec) << (spec ? "" : spec.error().message());
    return spec ? std::move(*spec) : kivel::spec::KivelSpec{};
}

// A saved state whose session runs `spec` instead, made without building it.
std::string state_running(const std::string& saved, const kivel::spec::KivelSpec& spec) {
    auto doc = kivel::clap::read_state_document(saved);
    EXPECT_TRUE(doc);
    if (!doc) return {};
    auto session = kivel::daw_shell_state::session_from_json(
        kivel::daw_shell_state::read_byte_array(doc->fields["kivel_session_v1"]).value_or(""));
    EXPECT_TRUE(session);
    if (!session) return {};
    session->kivel = spec;
    session->instance_id.clear();
    const auto bytes = kivel::daw_shell_state::session_to_json(*session);
    EXPECT_TRUE(bytes);
    std::string field;
    kivel::daw_shell_state::write_byte_array(bytes.value_or(""), field);
    doc->fields["kivel_session_v1"] = field;
    return kivel::clap::write_state_document(*doc);
}

// The first sample where two renders differ, or none.
std::optional<std::size_t> first_difference(const Render& a, const Render& b) {
    if (a.left.size() != b.left.size() || a.right.size() != b.right.size()) return 0;
    for (std::size_t i = 0; i < a.left.size(); ++i)
        if (std::bit_cast<std::uint32_t>(a.left[i]) != std::bit_cast<std::uint32_t>(b.left[i]) ||
            std::bit_cast<std::uint32_t>(a.right[i]) != std::bit_cast<std::uint32_t>(b.right[i]))
            return i;
    return std::nullopt;
}

}  // namespace

// A bounce made right after a project opens, as a DAW's export makes one (the state loads and the
// instance activates, then process() runs as fast as it returns, with no word that it is
// offline), is the sound itself: every table frame of a wavetable sound is in before the first
// block, so holding back each one that would be made later changes nothing, whichever order the
// host loads and activates in.
TEST(DawShellPlugin, ABounceRightAfterOpeningIsTheWholeWavetableSound) {
    auto host = open_in_process();
    ASSERT_TRUE(host);
    std::string starter;
    {
        auto inst = make(*host);
        ASSERT_TRUE(inst);
        starter = inst->save_state().value_or("");
        inst->destroy();
    }
    EventList chord;
    for (std::int16_t key : {48, 55, 60, 64}) chord.note_on(0, key, 0.8);
    for (const bool load_first : {true, false}) {
        SCOPED_TRACE(load_first ? "load, then activate" : "activate, then load");
        const std::string state = state_running(starter, unbuilt_pad());
        FrameWatch watch;
        bool loading = false;
        std::size_t later = 0;
        watch.hold = [&](const FrameWatch&) {
            if (loading) return FrameWatch::Hold::no;
            ++later;
            return FrameWatch::Hold::until_released;
        };
        const auto open = [&]() -> std::unique_ptr<TestInstance> {
            auto made = host->create(kPluginId);
            if (!made) return nullptr;
            auto& inst = *made;
            watch.with_lock([&] { loading = true; });
            const bool opened = load_first ? inst->load_state(state) && inst->activate(48000.0, 1, 512)
                                           : inst->activate(48000.0, 1, 512) && inst->load_state(state);
            watch.with_lock([&] { loading = false; });
            if (!opened || !inst->start_processing()) return nullptr;
            return std::move(inst);
        };
        auto bounced = open();
        ASSERT_TRUE(bounced);
        const Render first = render(*bounced, 4 * 48000, chord);
        watch.release();
        auto again = open();
        ASSERT_TRUE(again);
        const Render reference = render(*again, 4 * 48000, chord);
        EXPECT_GT(watch.made, 0u);  // the load made the tables: none was cached
        EXPECT_EQ(later, 0u);
        EXPECT_GT(rms(first.left), 0.01);
        const auto differ = first_difference(first, reference);
        EXPECT_FALSE(differ) << "from sample " << differ.value_or(0);
        bounced->destroy();
        again->destroy();
    }
}

// Unloading while a wavetable build runs on the bridge's thread: the instance's destroy stops an
// apply's build and the library's last deinit an offline render's, each at the build's next frame
// (none is made after the stop), and the deinit returns.
TEST(DawShellPlugin, UnloadingStopsABuildOnTheBridgesThreadAtItsNextFrame) {
    for (const std::string tool : {"apply_to_live", "render_test_notes"}) {
        SCOPED_TRACE(tool);
        auto host = open_in_process();
        ASSERT_TRUE(host);
        auto inst = make(*host);
        ASSERT_TRUE(inst);
        const auto id = plugin_of(*inst).instance_id();
        ASSERT_TRUE(id);
        std::string spec_id;
        {
            auto handles = kivel::mcp_bridge::instance_registry().lookup(*id, kivel::mcp_bridge::next_touch());
            ASSERT_TRUE(handles && *handles);
            auto store = (*handles)->store->lock();
            ASSERT_TRUE(store);
            spec_id = (**store).insert(unbuilt_pad());
        }
        const std::string arguments =
            tool == "apply_to_live" ? fmt::format(R"({{"spec_id":"{}"}})", spec_id)
                                    : fmt::format(R"({{"spec_id":"{}","stimulus":{{"kind":"chord","pitches":[60],"velocity":100,"duration_ms":500,"release_ms":100}}}})", spec_id);
        FrameWatch watch;
        watch.hold_after(3);
        std::string reply;
        std::thread client([&] {
            reply = ask_bridge(fmt::format(R"({{"op":"call","instance":"{}","name":"{}","arguments":{}}})", *id, tool, arguments));
        });
        watch.wait([](const FrameWatch& w) { return w.made == 3 && w.held > 0; });
        inst->destroy();
        host->unload();
        client.join();
        EXPECT_EQ(watch.made_after_stop, 0u);
        EXPECT_NE(reply.find("the table build was stopped"), std::string::npos) << reply;
    }
}
