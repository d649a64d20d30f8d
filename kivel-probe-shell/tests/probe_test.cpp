// The probe plug-in: the built kivel_probe_shell.clap through the project's CLAP host (descriptor,
// layouts, exports, beside the synth library), the same plug-in in process where a test reaches
// the plug-in object (pass-through, ring, rate, persisted id, bridge listing), and Debian's
// qtractor scanner as an independent host.

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/clap/state.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "kivel/platform/socket.hpp"
#include "kivel/probe_shell/probe_plugin.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/skip.hpp"

namespace {

namespace fs = std::filesystem;
using kivel::clap::TestHost;
using kivel::clap::TestInstance;
using kivel::probe_shell::kProbePluginId;
using kivel::probe_shell::ProbePlugin;


// Exercises the probe plug-in at two levels. Tests on the InProcess fixture run the wrapper inside
// this binary, so probe_of can reach the plug-in object, its tap and its registration; most
// ProbeLibrary tests load the built library and watch it from outside, as a host or as a bridge
// client over a loopback socket. Activation is the step that registers an instance and brings up
// the bridge server, and destroying the instance, then unloading the library, takes both away
// again. The registry and the descriptor folder outlive a single test, so the tests look for their
// own id or compare against an earlier listing.
const kivel::clap::ClapPluginEntry kInProcessEntry{
    kivel::clap::kClapVersion,
    [](const char* path) {
        // Lambdas without captures convert to the plain function pointers the entry struct holds;
        // one that captured anything would not compile here.
        return kivel::clap::detail::entry_init(path, &kivel::probe_shell::probe_plugin_definitions);
    },
    [] { kivel::clap::detail::entry_deinit(); },
    [](const char* id) { return kivel::clap::detail::entry_get_factory(id); }};

struct InProcess : ::testing::Test {
    // gtest builds a new fixture object for each test, so each test opens its own host. A failed
    // open leaves null, which TearDown checks before unloading.
    std::unique_ptr<TestHost> host = [] {
        auto h = TestHost::open_entry(&kInProcessEntry, "in-process");
        return h ? std::move(*h) : nullptr;
    }();
    // Runs after the test body has returned and its locals are gone, so an instance handle left
    // behind by a failed ASSERT is released before the entry is unloaded.
    void TearDown() override {
        if (host) host->unload();
    }
    // A failed create is recorded as a test failure and returned as null, so callers still have to
    // ASSERT the pointer before they use it.
    std::unique_ptr<TestInstance> make() {
        auto inst = host->create(kProbePluginId);
        EXPECT_TRUE(inst) << (inst ? "" : inst.error().message());
        return inst ? std::move(*inst) : nullptr;
    }
    std::unique_ptr<TestInstance> activated(double rate = 48000.0) {
        auto inst = make();
        if (inst) {
            EXPECT_TRUE(inst->activate(rate, 1, 4096));
            EXPECT_TRUE(inst->start_processing());
        }
        return inst;
    }
};

// The reference form of dynamic_cast throws std::bad_cast if the wrapper holds another plug-in
// type, rather than yielding a null pointer. The result is borrowed from the instance and must not
// be used after destroy().
ProbePlugin& probe_of(TestInstance& inst) {
    return dynamic_cast<ProbePlugin&>(kivel::clap::Wrapper::from(inst.clap())->plugin());
}

// Samples no arithmetic would keep: quiet noise, a NaN with a payload, negative zero, a
// subnormal and infinities.
std::vector<float> awkward_signal(std::size_t n, unsigned seed) {
    // The seed fixes the noise, so runs repeat exactly, and two seeds give two different channels,
    // which lets a test notice swapped channels.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x) v = d(rng);
    std::uint32_t nan_bits = 0x7FC01234u;
    // The bits are copied rather than assigned from a computed value, so the payload arrives
    // intact. Indices 1 to 5 are overwritten, so n must be at least 6.
    std::memcpy(&x[1], &nan_bits, sizeof(float));
    x[2] = -0.0f;
    x[3] = std::numeric_limits<float>::denorm_min();
    x[4] = std::numeric_limits<float>::infinity();
    x[5] = -std::numeric_limits<float>::infinity();
    return x;
}

// Compares bytes because float equality would reject a NaN that was kept and accept 0.0 in place
// of -0.0. Only a's length is known here, so b must point to at least that many floats.
bool same_bits(const std::vector<float>& a, const float* b) { return std::memcmp(a.data(), b, a.size() * sizeof(float)) == 0; }

// One block straight through the ABI on the host's audio thread; `aliased` hands the plug-in the
// input buffers as its outputs too.
void process_raw(TestInstance& inst, std::vector<std::vector<float>>& in, std::vector<std::vector<float>>& out,
                 bool aliased, kivel::clap::ClapProcessStatus* status = nullptr) {
    // The ABI takes an array of channel pointers per port. These vectors own those arrays and so
    // have to live until process has returned.
    std::vector<float*> in_ptrs, out_ptrs;
    for (auto& ch : in) in_ptrs.push_back(ch.data());
    for (auto& ch : out) out_ptrs.push_back(ch.data());
    kivel::clap::ClapAudioBuffer in_buf{in_ptrs.data(), nullptr, static_cast<std::uint32_t>(in_ptrs.size()), 0, 0};
    // When aliased, the plug-in writes into `in` and `out` stays untouched, so the caller must
    // look for the result in `in`. The channel count comes from the inputs in both cases, so `out`
    // needs as many channels as `in`.
    kivel::clap::ClapAudioBuffer out_buf{aliased ? in_ptrs.data() : out_ptrs.data(), nullptr,
                                         static_cast<std::uint32_t>(in_ptrs.size()), 0, 0};
    // Value initialisation leaves the fields not set below null, among them the transport, which
    // in CLAP stands for a free-running host.
    kivel::clap::ClapProcess proc{};
    // In CLAP, -1 says that no steady sample counter is available.
    proc.steady_time = -1;
    // The first channel sets the block length for all of them, so `in` must not be empty and its
    // channels, like those of `out`, must be equally long.
    proc.frames_count = static_cast<std::uint32_t>(in[0].size());
    proc.audio_inputs = &in_buf;
    proc.audio_outputs = &out_buf;
    proc.audio_inputs_count = 1;
    proc.audio_outputs_count = 1;
    const kivel::clap::EventList events;
    proc.in_events = events.input();
    const kivel::clap::ClapPlugin* p = inst.clap();
    // Starts as an error, so a call that never happened cannot pass for a successful one.
    kivel::clap::ClapProcessStatus s = kivel::clap::kClapProcessError;
    // The lambda captures locals by reference and s is read right after this call, so the work has
    // to be finished when on_audio_thread returns.
    inst.on_audio_thread([&] {
        // The ban applies to the calling thread, so it has to be set inside the lambda. It is
        // lifted within the check itself, before gtest would allocate memory for a failure
        // message.
        kivel::test_support::forbid_heap_on_this_thread();
        s = p->process(p, &proc);
        EXPECT_EQ(kivel::test_support::allow_heap_on_this_thread(), 0) << "the audio thread touched the heap";
    });
    if (status) *status = s;
}

// The count is kept beside the metadata so that a test can tell a missing id (0) from one
// registered twice (2); with several matches, meta holds the last.
struct Listed {
    std::size_t count = 0;
    kivel::mcp_bridge::InstanceMeta meta;
};
Listed listed(const std::string& id) {
    Listed out;
    auto list = kivel::mcp_bridge::instance_registry().list_instances();
    // A registry that cannot be listed fails the test here and then reads as a count of 0.
    EXPECT_TRUE(list);
    if (!list) return out;
    for (const auto& m : *list) {
        if (m.id != id) continue;
        ++out.count;
        out.meta = m;
    }
    return out;
}

// Failures come back as bracketed markers instead of an empty string, because an empty id is a
// valid result before registration. A comparison in the calling test then fails with the reason in
// its message.
std::string saved_id(TestInstance& inst) {
    const auto saved = inst.save_state();
    if (!saved) return "<no state>";
    auto doc = kivel::clap::read_state_document(*saved);
    if (!doc) return "<bad state>";
    const auto field = doc->fields.find(kivel::probe_shell::kInstanceIdKey);
    if (field == doc->fields.end()) return "<no field>";
    // A field holds raw JSON text, not a decoded value, so the id needs a second parse: the text
    // "abcd0123" with its quotes becomes abcd0123 without them.
    auto value = kivel::json::parse(field->second);
    if (!value || !value->if_string()) return "<not a JSON string: " + field->second + ">";
    return *value->if_string();
}

// A state document carrying the given field text.
std::string state_with_field(const std::string& field_text) {
    // The text goes in unquoted and unchecked, so a caller who wants a JSON string must supply the
    // quotes, and a test can plant text that is not JSON at all.
    kivel::clap::StateDocument doc;
    doc.version = "0.2.6";
    doc.fields[kivel::probe_shell::kInstanceIdKey] = field_text;
    return kivel::clap::write_state_document(doc);
}

// Uppercase digits are refused too: "c0ffee00" passes, "C0FFEE00" does not.
bool is_hex8(const std::string& id) {
    return id.size() == 8 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ProbeLibrary, DescriptorLayoutsAndOnlyTheEntryExported) {
    auto host = TestHost::load(KIVEL_PROBE_SHELL_CLAP);
    ASSERT_TRUE(host) << host.error().message();
    ASSERT_EQ((*host)->plugin_count(), 1u);
    const auto* d = (*host)->descriptor(0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->id, "dev.kivel.probe");
    EXPECT_STREQ(d->name, "Kivel Probe");
    EXPECT_STREQ(d->vendor, "Kivel");
    EXPECT_STREQ(d->url, "https://kivel.dev");
    EXPECT_STREQ(d->manual_url, "");
    EXPECT_STREQ(d->support_url, "");
    EXPECT_STREQ(d->version, "0.2.6");
    EXPECT_STREQ(d->description,
                 "Passive audio probe \u2014 registers with the local MCP bridge so an agent can read what's flowing "
                 "through this insert point.");
    std::vector<std::string> features;
    // The feature list is a C array ended by a null pointer, and the pointer to the array is
    // checked as well.
    for (const char* const* f = d->features; f && *f; ++f) features.emplace_back(*f);
    EXPECT_EQ(features, (std::vector<std::string>{"analyzer", "utility", "stereo", "mono"}));

    auto inst = (*host)->create(kProbePluginId);
    ASSERT_TRUE(inst);
    TestInstance& probe = **inst;
    EXPECT_EQ(probe.params_count(), 0u);
    EXPECT_TRUE(probe.note_ports(true).empty());
    const auto configs = probe.audio_ports_configs();
    ASSERT_EQ(configs.size(), 2u);
    // Indexed by configuration id: 0 is stereo with two channels, 1 is mono with one.
    const std::uint32_t channels[] = {2, 1};
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(configs[i].id, i);
        EXPECT_STREQ(configs[i].name, i == 0 ? "Stereo" : "Mono");
        EXPECT_EQ(configs[i].input_port_count, 1u);
        EXPECT_EQ(configs[i].output_port_count, 1u);
        EXPECT_TRUE(configs[i].has_main_input && configs[i].has_main_output);
        EXPECT_EQ(configs[i].main_input_channel_count, channels[i]);
        EXPECT_EQ(configs[i].main_output_channel_count, channels[i]);
        EXPECT_STREQ(configs[i].main_output_port_type, i == 0 ? "stereo" : "mono");
    }
    // The default layout is stereo, one main port each way with the framework's names.
    for (bool input : {true, false}) {
        const auto ports = probe.audio_ports(input);
        ASSERT_EQ(ports.size(), 1u);
        EXPECT_EQ(ports[0].channel_count, 2u);
        EXPECT_EQ(ports[0].flags & kivel::clap::kClapAudioPortIsMain, kivel::clap::kClapAudioPortIsMain);
        EXPECT_STREQ(ports[0].name, input ? "Main Input" : "Main Output");
    }
    // Only ids 0 and 1 exist, so 2 is the first one out of range.
    EXPECT_FALSE(probe.select_audio_ports_config(2));
    ASSERT_TRUE(probe.select_audio_ports_config(1));
    EXPECT_EQ(probe.audio_ports(true)[0].channel_count, 1u);
    EXPECT_EQ(probe.audio_ports(false)[0].channel_count, 1u);
    // No layout change while active.
    ASSERT_TRUE(probe.activate(48000.0, 1, 512));
    // The selection is refused and the port count read next must still be the mono one, so a
    // refusal may not change the layout halfway.
    EXPECT_FALSE(probe.select_audio_ports_config(0));
    EXPECT_EQ(probe.audio_ports(false)[0].channel_count, 1u);
    probe.destroy();
    (*host)->unload();

    // nm lists the dynamic symbols the library defines and awk keeps the name column, so one more
    // exported symbol would add a line and break the exact comparison below.
    const std::string symbols = kivel::test_support::run_command(std::string("nm -D --defined-only ") + KIVEL_PROBE_SHELL_CLAP + " | awk '{print $3}'");
    EXPECT_EQ(symbols, "clap_entry\n");
    // ldd also prints indirect dependencies, so the library must not pull in fftw through another
    // one either.
    EXPECT_EQ(kivel::test_support::run_command(std::string("ldd ") + KIVEL_PROBE_SHELL_CLAP).find("fftw"), std::string::npos);
}

TEST_F(InProcess, StereoAndMonoPassThroughBitExactAndTheRingHoldsTheMean) {
    for (bool mono : {false, true}) {
        for (bool aliased : {false, true}) {
            SCOPED_TRACE(testing::Message() << (mono ? "mono" : "stereo") << (aliased ? " aliased" : " apart"));
            auto inst = make();
            ASSERT_TRUE(inst);
            if (mono) {
                // The layout has to be chosen before activate, since an active instance refuses
                // the change.
                ASSERT_TRUE(inst->select_audio_ports_config(1));
            }
            ASSERT_TRUE(inst->activate(48000.0, 1, 4096));
            ASSERT_TRUE(inst->start_processing());
            const std::size_t n = 1000;
            std::vector<std::vector<float>> in{awkward_signal(n, 1)};
            if (!mono) in.push_back(awkward_signal(n, 2));
            // Copied before processing, because in the aliased runs the plug-in writes to the very
            // buffers that hold the input.
            const auto expected = in;
            // 9.0 lies outside the range of the noise, so a sample the plug-in failed to write
            // cannot match by chance.
            std::vector<std::vector<float>> out(in.size(), std::vector<float>(n, 9.0f));
            kivel::clap::ClapProcessStatus status{};
            process_raw(*inst, in, out, aliased, &status);
            EXPECT_EQ(status, kivel::clap::kClapProcessContinue);
            for (std::size_t c = 0; c < in.size(); ++c) {
                EXPECT_TRUE(same_bits(expected[c], aliased ? in[c].data() : out[c].data())) << "channel " << c;
                // In the aliased runs this looks at the same buffer as the line above; with
                // separate buffers it proves that the inputs were only read.
                EXPECT_TRUE(same_bits(expected[c], in[c].data())) << "input " << c << " changed";
            }
            const auto ring = probe_of(*inst).tap()->read_scope(n);
            ASSERT_EQ(ring.size(), n);
            // Skips the specially planted samples at the front: the NaN at index 1 would never
            // compare equal, even to itself.
            for (std::size_t i = 6; i < n; ++i) {
                // The comparison is exact, so the mean is formed with the same float steps
                // expected of the tap: add first, then multiply by 0.5.
                const float want = mono ? expected[0][i] : (expected[0][i] + expected[1][i]) * 0.5f;
                ASSERT_EQ(ring[i], want) << i;
            }
            inst->destroy();
        }
    }
}

TEST_F(InProcess, TheTapTakesTheActivationRateAtLeastOne) {
    // The second pair gives a rate below the floor: 0.5 must reach the tap as 1.0.
    for (const auto& [rate, want] : {std::pair{44100.0, 44100.0f}, std::pair{0.5, 1.0f}}) {
        auto inst = make();
        ASSERT_TRUE(inst);
        // Before activation the tap reports 48000, which differs from both expected rates, so the
        // later check can only pass if activate set the value.
        EXPECT_EQ(probe_of(*inst).tap()->sample_rate(), 48000.0f);
        ASSERT_TRUE(inst->activate(rate, 1, 512));
        EXPECT_EQ(probe_of(*inst).tap()->sample_rate(), want);
        inst->destroy();
    }
}

TEST_F(InProcess, ListedAsAMonitorOnlyAfterActivationAndGoneWithTheInstance) {
    auto inst = make();
    ASSERT_TRUE(inst);
    ProbePlugin& probe = probe_of(*inst);
    EXPECT_FALSE(probe.registration());
    EXPECT_EQ(probe.tap()->tap_label(), "unknown");
    auto list = kivel::mcp_bridge::instance_registry().list_instances();
    ASSERT_TRUE(list);
    // The registry is shared by the tests of this process, so this also relies on earlier tests
    // having destroyed their instances.
    for (const auto& m : *list) EXPECT_NE(m.name, "Kivel Probe");

    ASSERT_TRUE(inst->activate(48000.0, 1, 512));
    ASSERT_TRUE(probe.registration());
    // A copy, since it is still needed for the lookup after destroy(), when `probe` no longer
    // refers to a live object.
    const std::string id = *probe.registration();
    EXPECT_TRUE(is_hex8(id)) << id;
    const Listed l = listed(id);
    ASSERT_EQ(l.count, 1u);
    EXPECT_EQ(l.meta.name, "Kivel Probe");
    EXPECT_EQ(l.meta.family, kivel::mcp_bridge::InstanceFamily::monitor);
    EXPECT_EQ(l.meta.summary, "monitor: kivel-probe:" + id);
    EXPECT_EQ(probe.tap()->tap_label(), "kivel-probe:" + id);
    EXPECT_NE(kivel::mcp_bridge::process_bridge_server(), nullptr);

    // A second activation registers nothing more.
    inst->deactivate();
    // A different rate makes this a real reactivation, yet the id must stay and the entry must not
    // be doubled.
    ASSERT_TRUE(inst->activate(44100.0, 1, 512));
    EXPECT_EQ(probe.registration(), id);
    EXPECT_EQ(listed(id).count, 1u);
    inst->destroy();
    EXPECT_EQ(listed(id).count, 0u);
}

TEST_F(InProcess, SaveAndReloadKeepTheIdAndADuplicateGetsAFreshOne) {
    auto first = make();
    ASSERT_TRUE(first);
    EXPECT_EQ(saved_id(*first), "");  // stored as an empty JSON string before registration
    ASSERT_TRUE(first->activate(48000.0, 1, 512));
    const std::string id = *probe_of(*first).registration();
    EXPECT_EQ(saved_id(*first), id);
    // Saved after registration, so the state carries the real id and not the empty string.
    const auto project = first->save_state();
    ASSERT_TRUE(project);
    // Destroying the instance frees the id. Without this step the reopened instance would find it
    // taken and be given another.
    first->destroy();

    // Reopening the project: the same id again.
    auto reopened = make();
    ASSERT_TRUE(reopened);
    ASSERT_TRUE(reopened->load_state(*project));
    ASSERT_TRUE(reopened->activate(48000.0, 1, 512));
    EXPECT_EQ(probe_of(*reopened).registration(), id);
    EXPECT_EQ(saved_id(*reopened), id);

    // A duplicated track restores the same id while it is taken.
    auto duplicate = make();
    ASSERT_TRUE(duplicate);
    // `reopened` is still alive and holds the id, which is what makes this load a conflict and not
    // a second reopening.
    ASSERT_TRUE(duplicate->load_state(*project));
    ASSERT_TRUE(duplicate->activate(48000.0, 1, 512));
    const std::string fresh = *probe_of(*duplicate).registration();
    EXPECT_NE(fresh, id);
    EXPECT_TRUE(is_hex8(fresh)) << fresh;
    // The replacement is stored as well, so the duplicate's next save no longer carries the id of
    // the original.
    EXPECT_EQ(saved_id(*duplicate), fresh);
    EXPECT_EQ(listed(id).count, 1u);
    EXPECT_EQ(listed(fresh).count, 1u);

    // A state loaded after registration changes the stored id, not the live one.
    ASSERT_TRUE(duplicate->load_state(state_with_field(R"("abcd0123")")));
    EXPECT_EQ(saved_id(*duplicate), "abcd0123");
    EXPECT_EQ(probe_of(*duplicate).registration(), fresh);
    EXPECT_EQ(listed(fresh).count, 1u);
    duplicate->destroy();
    reopened->destroy();
}

TEST_F(InProcess, RestoredIdsThatCannotBeOursGiveAFreshId) {
    // 64 bytes is the longest id accepted; the table below also tries 65, so both sides of the
    // limit are covered.
    const std::string long_ok(64, 'a');
    const struct {
        std::string field;
        std::string want;  // empty: a fresh id
    } cases[] = {
        {R"("c0ffee00")", "c0ffee00"},
        {"\"" + long_ok + "\"", long_ok},
        {R"(c0ffee00)", ""},                      // not JSON
        {R"(12345678)", ""},                      // JSON, not a string
        {"\"" + std::string(65, 'a') + "\"", ""},  // over 64 bytes
        {R"("ab\ncd")", ""},                      // a control character
        {R"("ab\u007fcd")", ""},
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        auto inst = make();
        ASSERT_TRUE(inst);
        ASSERT_TRUE(inst->load_state(state_with_field(c.field)));
        ASSERT_TRUE(inst->activate(48000.0, 1, 512));
        // The fallback is not eight hex digits and matches no expected id, so a missing
        // registration fails either branch instead of dereferencing an empty optional.
        const std::string id = probe_of(*inst).registration().value_or("<none>");
        if (c.want.empty()) {
            EXPECT_TRUE(is_hex8(id)) << id;
        } else {
            EXPECT_EQ(id, c.want);
        }
        // Whatever was restored, the state must hold the id in use, so a rejected value is not
        // written out again.
        EXPECT_EQ(saved_id(*inst), id);
        inst->destroy();
    }
}

TEST(ProbePlugin, APoisonedRegistryLeavesTheProbeUnregisteredButPassingAudio) {
    kivel::mcp_bridge::InstanceRegistry poisoned;
    try {
        // The exception leaves while the registry's lock is held, which poisons the registry for
        // later use. It is caught here, because only that after-effect matters.
        poisoned.with_lock_for_test([] { throw 1; });
    } catch (int) {
    }
    // The factory captures the registry by reference, so `poisoned` is declared before the wrapper
    // and therefore destroyed after it.
    kivel::clap::PluginDefinition def{kivel::probe_shell::probe_plugin_info(),
                                      [&] { return std::make_unique<ProbePlugin>(poisoned); }};
    kivel::clap::Wrapper wrapper(def, nullptr, nullptr);
    ASSERT_TRUE(wrapper.valid());
    auto& probe = dynamic_cast<ProbePlugin&>(wrapper.plugin());
    kivel::clap::InitContext ctx(wrapper);
    // Initialisation has to succeed even though registration cannot: without the bridge the probe
    // must still work as an insert.
    EXPECT_TRUE(probe.initialize({}, {48000.0, 1, 512}, ctx));
    EXPECT_FALSE(probe.registration());
    EXPECT_EQ(probe.params().instance_id(), "");
    EXPECT_EQ(probe.tap()->tap_label(), "unknown");

    // Chosen so that the means are exact in binary: (0.25 + 0.75) * 0.5 = 0.5 and (-0.5 + 0.5) *
    // 0.5 = 0.
    std::vector<float> l{0.25f, -0.5f}, r{0.75f, 0.5f}, ol(2), or_(2);
    float* in_ch[] = {l.data(), r.data()};
    float* out_ch[] = {ol.data(), or_.data()};
    const kivel::clap::AudioBus in{in_ch, 2}, out{out_ch, 2};
    kivel::clap::ProcessBlock block;
    block.frames = 2;
    block.inputs = {&in, 1};
    block.outputs = {&out, 1};
    EXPECT_EQ(probe.process(block), kivel::clap::kClapProcessContinue);
    EXPECT_EQ(ol, l);
    EXPECT_EQ(or_, r);
    EXPECT_EQ(probe.tap()->read_scope(2), (std::vector<float>{0.5f, 0.0f}));
}

// One exchange with a bridge through its descriptor file.
std::optional<kivel::json::Value> ask_bridge(const fs::path& descriptor, const kivel::mcp_bridge::BridgeRequest& request) {
    std::ifstream in(descriptor);
    // A file that cannot be opened gives empty text, which is not valid JSON, so it ends in
    // nullopt like a damaged one.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto d = kivel::json::parse(text);
    if (!d || !d->if_object()) return std::nullopt;
    const auto* port = d->if_object()->find("port");
    const auto* token = d->if_object()->find("token");
    if (!port || !token || !token->if_string()) return std::nullopt;
    auto socket = kivel::platform::connect_loopback(static_cast<std::uint16_t>(port->as_f64()));
    if (!socket) return std::nullopt;
    // The token goes first on a line of its own, followed by the request on the next.
    if (!kivel::platform::send_all(*socket, *token->if_string() + "\n" + kivel::mcp_bridge::write_request(request) + "\n")) {
        return std::nullopt;
    }
    // Closes only the sending half, which marks the end of the request while the socket can still
    // receive the reply.
    kivel::platform::shutdown_send(*socket);
    auto reply = kivel::platform::receive_all(*socket);
    if (!reply) return std::nullopt;
    auto value = kivel::json::parse(*reply);
    return value ? std::optional(std::move(*value)) : std::nullopt;
}

std::vector<fs::path> descriptors_of_this_process() {
    std::vector<fs::path> out;
    const char* home = std::getenv("HOME");
    const fs::path folder = fs::path(home ? home : "") / ".kivel" / "instances";
    // With an error code the iterator becomes an empty range when the folder does not exist, where
    // the other form would throw.
    std::error_code ec;
    // The dash belongs to the prefix: without it, process 12 would also claim the files of process
    // 123.
    const std::string prefix = std::to_string(::getpid()) + "-";
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(prefix) && name.ends_with(".json")) out.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the result the same from call to call.
    std::sort(out.begin(), out.end());
    return out;
}

// Waits for `count` descriptors of this process that are not in `before`.
std::vector<fs::path> fresh_descriptors(const std::vector<fs::path>& before, std::size_t count) {
    std::vector<fs::path> fresh;
    // Polls because the descriptor may appear some time after activate: 1500 rounds of 20 ms wait
    // about 30 s at most. On a timeout the shorter list is returned, so callers must check the
    // size.
    for (int i = 0; i < 1500; ++i) {
        // Each round starts over, otherwise a descriptor seen twice would be counted twice.
        fresh.clear();
        for (const auto& d : descriptors_of_this_process()) {
            if (std::find(before.begin(), before.end(), d) == before.end()) fresh.push_back(d);
        }
        if (fresh.size() >= count) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return fresh;
}

// Returns null both for a missing key and for a value that is not an object. The pointer refers
// into v, which has to outlive it.
const kivel::json::Value* member(const kivel::json::Value& v, std::string_view key) {
    return v.if_object() ? v.if_object()->find(key) : nullptr;
}

TEST(ProbeLibrary, ReadAudioOutputOverTheBridgeReportsTheSinesLevel) {
    // Taken before the library is loaded, so descriptors left by servers already running in this
    // process are not mistaken for the new one.
    const auto before = descriptors_of_this_process();
    auto lib = TestHost::load(KIVEL_PROBE_SHELL_CLAP);
    ASSERT_TRUE(lib) << lib.error().message();
    auto probe = (*lib)->create(kProbePluginId);
    ASSERT_TRUE(probe);
    ASSERT_TRUE((*probe)->activate(48000.0, 1, 512));
    ASSERT_TRUE((*probe)->start_processing());
    // A 440 Hz sine at half scale on both channels, 0.2 s of it.
    std::vector<float> tone(512);
    // t runs on across blocks, so the sine has no jump at their edges; 19 blocks of 512 are 9728
    // frames, about 0.203 s.
    for (std::size_t block = 0, t = 0; block < 19; ++block) {
        for (auto& x : tone) x = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(t++) / 48000.0));
        const auto out = (*probe)->process(512, {}, {{tone, tone}});
        ASSERT_EQ(out.outputs.at(0).at(0), tone);
    }

    const auto fresh = fresh_descriptors(before, 1);
    ASSERT_EQ(fresh.size(), 1u);
    using Request = kivel::mcp_bridge::BridgeRequest;
    auto listing = ask_bridge(fresh[0], {Request::ListInstances{}});
    ASSERT_TRUE(listing);
    const auto* entries = member(*listing, "result");
    // Exactly one entry is expected, since the loaded library keeps a registry of its own, apart
    // from the one linked into this test.
    ASSERT_TRUE(entries && entries->if_array() && entries->if_array()->size() == 1u) << kivel::json::to_text(*listing);
    const auto& entry = (*entries->if_array())[0];
    const std::string id = *member(entry, "id")->if_string();
    EXPECT_EQ(*member(entry, "name")->if_string(), "Kivel Probe");
    EXPECT_EQ(*member(entry, "family")->if_string(), "monitor");
    EXPECT_EQ(*member(entry, "summary")->if_string(), "monitor: kivel-probe:" + id);

    auto tools = ask_bridge(fresh[0], {Request::Tools{id}});
    ASSERT_TRUE(tools);
    bool offered = false;
    if (const auto* list = member(*tools, "result"); list && list->if_array()) {
        for (const auto& t : *list->if_array()) offered |= *member(t, "name")->if_string() == "read_audio_output";
    }
    EXPECT_TRUE(offered) << kivel::json::to_text(*tools);

    // 50 ms at 48 kHz is 2400 frames, exactly 22 periods of 440 Hz, so the RMS comes out near 0.5
    // / sqrt(2), about 0.354, wherever the window begins.
    auto read = ask_bridge(fresh[0], {Request::Call{id, "read_audio_output", *kivel::json::parse(R"({"window_ms":50})")}});
    ASSERT_TRUE(read);
    const auto* result = member(*read, "result");
    const auto* scalars = result ? member(*result, "scalars") : nullptr;
    ASSERT_TRUE(scalars && member(*scalars, "rms") && member(*scalars, "peak")) << kivel::json::to_text(*read);
    EXPECT_NEAR(member(*scalars, "peak")->as_f64(), 0.5, 0.01);
    EXPECT_NEAR(member(*scalars, "rms")->as_f64(), 0.5 / std::sqrt(2.0), 0.01);
    EXPECT_EQ(member(*result, "sample_rate")->as_f64(), 48000.0);
    EXPECT_EQ(*member(*result, "tap")->if_string(), "kivel-probe:" + id);

    (*probe)->destroy();
    (*lib)->unload();
    // Checked only after the unload, because the last deinit is what stops the server and removes
    // its file.
    EXPECT_FALSE(fs::exists(fresh[0]));
}

TEST(ProbeLibrary, BesideTheSynthInOneHostEachLibraryServesItsOwnRegistry) {
    const auto before = descriptors_of_this_process();
    auto synth_lib = TestHost::load(KIVEL_DAW_SHELL_CLAP);
    auto probe_lib = TestHost::load(KIVEL_PROBE_SHELL_CLAP);
    ASSERT_TRUE(synth_lib) << synth_lib.error().message();
    ASSERT_TRUE(probe_lib) << probe_lib.error().message();
    auto synth = (*synth_lib)->create("dev.kivel.ai_synth");
    auto probe = (*probe_lib)->create(kProbePluginId);
    ASSERT_TRUE(synth && probe);
    ASSERT_TRUE((*synth)->activate(48000.0, 1, 512));
    ASSERT_TRUE((*probe)->activate(48000.0, 1, 512));

    // Two descriptors besides any this test process had, each listing only its own library's entry.
    const auto fresh = fresh_descriptors(before, 2);
    // An exact count: fresh_descriptors may return more than asked for, and a third server would
    // be an error.
    ASSERT_EQ(fresh.size(), 2u);
    std::vector<std::string> families;
    for (const auto& d : fresh) {
        auto reply = ask_bridge(d, {kivel::mcp_bridge::BridgeRequest::ListInstances{}});
        ASSERT_TRUE(reply) << d;
        const auto* result = reply->if_object() ? reply->if_object()->find("result") : nullptr;
        ASSERT_TRUE(result && result->if_array()) << d;
        // Two entries here would mean that both libraries had registered in one shared registry.
        ASSERT_EQ(result->if_array()->size(), 1u) << d;
        const auto& entry = (*result->if_array())[0];
        const auto* family = entry.if_object() ? entry.if_object()->find("family") : nullptr;
        ASSERT_TRUE(family && family->if_string());
        families.push_back(*family->if_string());
        if (*family->if_string() == "monitor") {
            EXPECT_EQ(*entry.if_object()->find("name")->if_string(), "Kivel Probe");
            const std::string summary = *entry.if_object()->find("summary")->if_string();
            const std::string id = *entry.if_object()->find("id")->if_string();
            EXPECT_EQ(summary, "monitor: kivel-probe:" + id);
        }
    }
    // The descriptors come in file name order, which says nothing about which library wrote them,
    // so the families are sorted before comparing.
    std::sort(families.begin(), families.end());
    EXPECT_EQ(families, (std::vector<std::string>{"monitor", "synth"}));

    // Each library's last deinit stops its server, which takes its descriptor away.
    (*probe)->destroy();
    (*probe_lib)->unload();
    (*synth)->destroy();
    (*synth_lib)->unload();
    for (const auto& d : fresh) EXPECT_FALSE(fs::exists(d)) << d;
}

TEST(ProbeLibrary, EveryLastDeinitStopsTheServerAlsoAfterAReopen) {
    // The second round loads the library again after a full unload, to show that the server can
    // start anew and is stopped again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Taken anew each round, so the second round does not depend on what the first one left.
        const auto before = descriptors_of_this_process();
        auto lib = TestHost::load(KIVEL_PROBE_SHELL_CLAP);
        ASSERT_TRUE(lib) << lib.error().message();
        auto probe = (*lib)->create(kProbePluginId);
        ASSERT_TRUE(probe && (*probe)->activate(48000.0, 1, 512));
        const auto fresh = fresh_descriptors(before, 1);
        ASSERT_EQ(fresh.size(), 1u);
        (*probe)->destroy();
        (*lib)->unload();
        EXPECT_FALSE(fs::exists(fresh[0]));
    }
}

TEST(ProbeLibrary, QtractorScannerFindsTheProbe) {
    const auto out = kivel::test_support::qtractor_scan(KIVEL_PROBE_SHELL_CLAP);
    // The scanner is an optional tool, so an empty result skips the test instead of failing it.
    if (!out) KIVEL_SKIP() << "qtractor is not installed";
    // Searched for as a part of the output, so other lines the scanner prints do not matter.
    EXPECT_NE(out->find("CLAP|Kivel Probe|2:2|0:0|0:0|"), std::string::npos) << *out;
    EXPECT_NE(out->find("rc=0"), std::string::npos) << *out;
}

}  // namespace
