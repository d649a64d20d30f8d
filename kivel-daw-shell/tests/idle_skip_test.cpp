// Silent blocks skipped: every exemplar, as its document has it and as an apply through the
// session leaves it (every tunable argument bound to a host slot), renders the same samples
// whether the engine slot may skip the blocks an idle engine would render as exact zeros or not,
// through a run of skipped blocks in which its controls move and a note arriving right after it;
// through the plug-in, a silent Soul Pad and applied FM Bell and Soul Pad (their master inserts at
// rest) flag their blocks constant, a note ends that, and a host value their insert hears, moved
// while they skip, from the audio thread or another, plays as without skips.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kivel/clap/abi.hpp"
#include "kivel/clap/state.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/clap/plugin.hpp"
#include "kivel/daw_shell/synth_plugin.hpp"
#include "kivel/daw_shell_state/params.hpp"
#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/dsp_exec/external.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/runtime/engine_slot.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/test_support/same_bits.hpp"

namespace {

using namespace kivel;

constexpr std::size_t kBlock = 256;
constexpr float kRate = 48000.0f;
// Long enough for a released note's tails (the insert's and the DC blocker's) to reach rest
// under flushed denormals; an effect, which never skips, waits less.
constexpr std::size_t kSilentBlocks = 1000;
constexpr std::size_t kEffectBlocks = 200;
// Skipped blocks before the second note (more than a resting insert takes in arrears at once);
// the controls move halfway through them.
constexpr std::size_t kSkipRun = 100;

struct Render {
    std::vector<float> left, right;
    std::size_t ticks = 0;
    std::size_t skipped = 0;
    std::optional<std::size_t> first_skip;
    std::size_t again = 0;
};

// A note (or, for an effect, a burst of input) at block 0, released at block 40; silence until
// block `again`, where a second note or burst starts, released 40 blocks later; 200 blocks more.
// kSkipRun / 2 blocks before `again`, every control glides to another value. Without `again`,
// the second note comes kSkipRun blocks after the first skip, or after kSilentBlocks (an
// effect's burst after kEffectBlocks) when none comes by then.
Render render(const spec::KivelSpec& spec, bool may_skip, std::optional<std::size_t> again_at) {
    Render out;
    runtime::EngineContext context;
    context.sample_rate = kRate;
    context.set_max_block(kBlock);
    context.external_buses.push_back(dsp_exec::ExternalBus::create());
    context.meter_bank = std::make_shared<dsp_exec::NodeMeterBank>();
    context.mod_bank = std::make_shared<dsp_exec::ModValueBank>();
    auto built = runtime_synth::build_engine(spec, context, runtime::EngineShared::create());
    EXPECT_TRUE(built) << (built ? "" : built.error().message());
    if (!built) return out;
    const bool instrument = built->engine->accepts_midi();
    const std::shared_ptr<runtime::ControlBridge> bridge = built->bridge;
    runtime::EngineSlot slot(std::move(built->engine), kRate, kBlock);
    // Counts the ticks whether they come one by one or as a run; each glides the bridge, as the
    // plug-in's control tick does.
    struct Counter {
        runtime::ControlBridge* bridge;
        std::size_t ticks = 0;
        void operator()() {
            ++ticks;
            if (bridge) bridge->tick();
        }
        void operator()(std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) (*this)();
        }
    } counter{bridge.get()};
    const runtime::TickFn tick = runtime::TickFn::of_repeating(counter);
    std::vector<float> in_l(kBlock), in_r(kBlock), l(kBlock), r(kBlock);
    std::size_t again = again_at.value_or(instrument ? kSilentBlocks : kEffectBlocks);
    for (std::size_t b = 0; b < again + 240; ++b) {
        const bool first = b == 0 || b == again;
        const bool released = b == 40 || b == again + 40;
        const bool sounding = b < 40 || (b >= again && b < again + 40);
        if (instrument && first) slot.current().note_on(b == 0 ? 60 : 67, 0.8f);
        if (instrument && released) slot.current().note_off(b < again ? 60 : 67);
        if (bridge && b + kSkipRun / 2 == again) {
            for (std::size_t i = 0; i < bridge->size(); ++i) {
                const auto [lo, hi] = bridge->range(i);
                bridge->set_target(i, std::isfinite(lo) && std::isfinite(hi) ? lo + 0.3f * (hi - lo) : bridge->value(i) * 0.5f);
            }
        }
        for (std::size_t i = 0; i < kBlock; ++i) {
            const float x = !instrument && sounding ? 0.5f * std::sin(0.05f * static_cast<float>(b * kBlock + i)) : 0.0f;
            in_l[i] = x;
            in_r[i] = 0.5f * x;
        }
        const bool skipped = may_skip && slot.skip_silent_stereo(in_l.data(), in_r.data(), l.data(), r.data(), kBlock, tick);
        if (!skipped) slot.process_stereo(in_l.data(), in_r.data(), l.data(), r.data(), kBlock, tick);
        if (skipped) {
            ++out.skipped;
            if (!out.first_skip) {
                out.first_skip = b;
                if (!again_at) again = b + kSkipRun;
            }
        }
        out.left.insert(out.left.end(), l.begin(), l.end());
        out.right.insert(out.right.end(), r.begin(), r.end());
    }
    out.ticks = counter.ticks;
    out.again = again;
    return out;
}

using test_support::same_bits;

float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
    float p = 0.0f;
    for (std::size_t i = from; i < to && i < x.size(); ++i) p = std::max(p, std::fabs(x[i]));
    return p;
}

const clap::ClapPluginEntry kEntry{
    clap::kClapVersion, [](const char* path) { return clap::detail::entry_init(path, &daw_shell::synth_plugin_definitions); },
    [] { clap::detail::entry_deinit(); }, [](const char* id) { return clap::detail::entry_get_factory(id); }};

daw_shell::SynthPlugin& synth_of(clap::TestInstance& inst) {
    return dynamic_cast<daw_shell::SynthPlugin&>(clap::Wrapper::from(inst.clap())->plugin());
}

// A synth instance in the in-process host, to apply sounds through its session as an AI
// client's apply_to_live does.
struct Applier {
    std::unique_ptr<clap::TestHost> host;
    std::unique_ptr<clap::TestInstance> inst;  // goes before the host

    Applier() {
        auto opened = clap::TestHost::open_entry(&kEntry, "in-process");
        EXPECT_TRUE(opened);
        if (!opened) return;
        host = std::move(*opened);
        auto created = host->create(daw_shell::kPluginId);
        EXPECT_TRUE(created);
        if (!created) return;
        inst = std::move(*created);
        EXPECT_TRUE(inst->activate(kRate, 1, kBlock));
    }
    ~Applier() {
        if (inst) inst->destroy();
    }
    Applier(const Applier&) = delete;
    Applier& operator=(const Applier&) = delete;

    // The live spec after applying the exemplar's.
    std::optional<spec::KivelSpec> apply(const frontier_builder::Exemplar& exemplar) {
        auto spec = frontier_builder::decode_exemplar_spec(exemplar);
        EXPECT_TRUE(spec);
        if (!spec || !inst) return std::nullopt;
        daw_shell::SynthPlugin& plugin = synth_of(*inst);
        const auto applied = daw_shell_state::apply_spec_thunk(std::move(*spec), plugin.handles());
        EXPECT_TRUE(applied) << (applied ? "" : applied.error().message());
        if (!applied) return std::nullopt;
        return daw_shell_state::snapshot_session(*plugin.handles().live);
    }
};

// How many of a spec's node arguments are bound to host slots.
std::size_t bound_args(const spec::KivelSpec& spec) {
    std::size_t n = 0;
    for (const spec::NodeSpec& node : spec.graph.nodes) {
        if (!node.dsp) continue;
        for (const auto& graph_node : node.dsp->nodes) {
            for (const auto& [key, arg] : graph_node.args) n += arg.wire ? 1 : 0;
        }
    }
    return n;
}

// The slot bound to argument `arg` of the first `op` node of the spec's master insert.
std::optional<daw_shell_state::HostSlot> insert_slot(const spec::KivelSpec& spec, std::string_view op, std::string_view arg) {
    for (const spec::NodeSpec& node : spec.graph.nodes) {
        if (node.synth_role != spec::SynthRole::fx || !node.dsp) continue;
        for (const auto& n : node.dsp->nodes) {
            if (n.op.name() != op) continue;
            const auto state = n.arg_wire(arg);
            if (state && state->wire) return state->wire->slot;
        }
    }
    return std::nullopt;
}

TEST(IdleSkip, EveryExemplarRendersTheSameWithSkippedBlocks) {
    Applier applier;
    std::size_t skipping = 0;
    for (const bool applied : {false, true}) {
        for (const auto& exemplar : frontier_builder::exemplars()) {
            SCOPED_TRACE(std::string(exemplar.name) + (applied ? ", applied" : ", as its document has it"));
            std::optional<spec::KivelSpec> spec;
            if (applied) {
                spec = applier.apply(exemplar);
            } else if (auto decoded = frontier_builder::decode_exemplar_spec(exemplar)) {
                spec = std::move(*decoded);
            }
            ASSERT_TRUE(spec);
            // The apply binds every tunable argument.
            if (applied) {
                EXPECT_GT(bound_args(*spec), 2u);
            }
            const Render with_skip = render(*spec, true, std::nullopt);
            const std::size_t again = with_skip.again;
            const Render without = render(*spec, false, again);
            EXPECT_TRUE(same_bits(with_skip.left, without.left));
            EXPECT_TRUE(same_bits(with_skip.right, without.right));
            EXPECT_EQ(with_skip.ticks, without.ticks);
            const bool instrument = exemplar.family == frontier_builder::ExemplarFamily::synth;
            // Effects render every block.
            EXPECT_EQ(with_skip.skipped > 0, instrument);
            if (with_skip.skipped == 0) continue;
            ++skipping;
            // The skip began only after the first note had died away, ran until the second note, and
            // that note sounds (quietly where every bound level glided to 30 % of its range).
            EXPECT_GT(*with_skip.first_skip, 40u);
            EXPECT_EQ(with_skip.skipped, kSkipRun);
            EXPECT_GT(peak(with_skip.left, again * kBlock, (again + 40) * kBlock), applied ? 1e-6f : 1e-3f);
        }
    }
    // Every instrument, with a master insert or without, in both forms.
    EXPECT_EQ(skipping, 18u);
}

// One block straight through the plug-in's process with the host's buffers, so the test sees
// the constant_mask the plug-in writes.
struct DirectBlock {
    std::vector<float> in_l = std::vector<float>(kBlock, 0.0f), in_r = std::vector<float>(kBlock, 0.0f);
    std::vector<float> out_l = std::vector<float>(kBlock, 1.0f), out_r = std::vector<float>(kBlock, 1.0f);
    float* in_ptrs[2] = {in_l.data(), in_r.data()};
    float* out_ptrs[2] = {out_l.data(), out_r.data()};
    clap::ClapAudioBuffer in{in_ptrs, nullptr, 2, 0, 0};
    clap::ClapAudioBuffer out{out_ptrs, nullptr, 2, 0, 0};
    clap::ClapOutputEvents out_events{nullptr, [](const clap::ClapOutputEvents*, const clap::ClapEventHeader*) { return true; }};

    void run(clap::TestInstance& inst, const clap::EventList& events) {
        clap::ClapProcess process{};
        process.steady_time = -1;
        process.frames_count = kBlock;
        process.audio_inputs = &in;
        process.audio_inputs_count = 1;
        process.audio_outputs = &out;
        process.audio_outputs_count = 1;
        process.in_events = events.input();
        process.out_events = &out_events;
        // A host may leave anything in the field; the plug-in answers it.
        out.constant_mask = 0xF0;
        inst.on_audio_thread([&] { inst.clap()->process(inst.clap(), &process); });
    }
    [[nodiscard]] bool zeros() const { return peak(out_l, 0, kBlock) == 0.0f && peak(out_r, 0, kBlock) == 0.0f; }
};

// A host's saved state holding the exemplar's session, as the plug-in's state load reads it: as
// its document has it, or as a project saves it after an apply through the session.
std::string state_of(std::string_view exemplar, bool applied = false) {
    const auto found = frontier_builder::find_exemplar(exemplar);
    EXPECT_TRUE(found);
    if (!found) return {};
    if (applied) {
        Applier applier;
        if (!applier.apply(**found)) return {};
        const auto saved = applier.inst->save_state();
        EXPECT_TRUE(saved);
        return saved.value_or(std::string());
    }
    clap::StateDocument doc;
    std::string field;
    daw_shell_state::write_byte_array((*found)->document, field);
    doc.fields.emplace(std::string(daw_shell_state::kSessionFieldKey), std::move(field));
    return clap::write_state_document(doc);
}

// An active instance, given the state first when there is one, as a host restores a project.
std::unique_ptr<clap::TestInstance> start(clap::TestHost& host, const std::optional<std::string>& state) {
    auto inst = host.create(daw_shell::kPluginId);
    EXPECT_TRUE(inst) << inst.error().message();
    if (!inst) return nullptr;
    if (state) {
        EXPECT_TRUE((*inst)->load_state(*state));
    }
    EXPECT_TRUE((*inst)->activate(kRate, 1, kBlock));
    EXPECT_TRUE((*inst)->start_processing());
    return std::move(*inst);
}

TEST(IdleSkip, SilentBlocksAreFlaggedConstantAndANoteEndsThem) {
    auto host = clap::TestHost::open_entry(&kEntry, "in-process");
    ASSERT_TRUE(host) << host.error().message();
    struct Sound {
        const char* name;
        bool applied;
    };
    for (const Sound sound : {Sound{"starter", false}, Sound{"Soul Pad", false}, Sound{"FM Bell", true}, Sound{"Soul Pad", true}}) {
        SCOPED_TRACE(std::string(sound.name) + (sound.applied ? ", applied" : ""));
        const bool starter = std::string_view(sound.name) == "starter";
        auto inst = start(**host, starter ? std::nullopt : std::optional<std::string>(state_of(sound.name, sound.applied)));
        ASSERT_TRUE(inst);
        DirectBlock block;
        const clap::EventList none;

        // Nothing has played: once the activation's crossfade into the sound has passed (a few
        // blocks), its blocks are exact silence.
        for (int i = 0; i < 8 && block.out.constant_mask != 0b11u; ++i) block.run(*inst, none);
        EXPECT_EQ(block.out.constant_mask, 0b11u);
        EXPECT_TRUE(block.zeros());

        clap::EventList note;
        note.note_on(10, 60, 0.9);
        block.run(*inst, note);
        EXPECT_EQ(block.out.constant_mask, 0u);
        EXPECT_GT(peak(block.out_l, 0, kBlock), 1e-3f);

        clap::EventList release;
        release.note_off(0, 60);
        block.run(*inst, release);
        EXPECT_EQ(block.out.constant_mask, 0u);
        // After the release and the insert's tail die away (well within 10 s), the blocks are
        // flagged again, and every flagged block is exact silence.
        std::size_t blocks = 0;
        for (; blocks < 2000 && block.out.constant_mask == 0; ++blocks) block.run(*inst, none);
        EXPECT_EQ(block.out.constant_mask, 0b11u);
        EXPECT_TRUE(block.zeros());
        EXPECT_GT(blocks, 1u);
        for (int i = 0; i < 16; ++i) {
            block.run(*inst, none);
            EXPECT_EQ(block.out.constant_mask, 0b11u);
            EXPECT_TRUE(block.zeros());
        }
        block.run(*inst, note);
        EXPECT_EQ(block.out.constant_mask, 0u);
        EXPECT_GT(peak(block.out_l, 0, kBlock), 1e-3f);
        inst->destroy();
    }
}

// A host parameter a master insert hears (Soul Pad's width as its document binds it, and after
// an apply; applied FM Bell's DC blocker cutoff), moved while its silent blocks are skipped: by
// a host event on the audio thread, or set by another thread while a block plays (right after
// that block's pass over the slots, so it lands in the next one). Then a note. The samples are
// those of the same blocks played without skipping.
TEST(IdleSkip, AHostValueMovedWhileSkippingPlaysAsWithout) {
    struct Case {
        const char* sound;
        bool applied;
        const char* op;
        const char* arg;
    };
    for (const Case& c : {Case{"Soul Pad", false, "widener", "width"}, Case{"Soul Pad", true, "widener", "width"},
                          Case{"FM Bell", true, "dcblock_hz", "cutoff_hz"}}) {
        SCOPED_TRACE(std::string(c.sound) + (c.applied ? ", applied" : ""));
        const std::string pad = state_of(c.sound, c.applied);
        std::optional<daw_shell_state::HostSlot> bound;
        {
            const auto exemplar = frontier_builder::find_exemplar(c.sound);
            ASSERT_TRUE(exemplar);
            Applier applier;
            const auto decoded = frontier_builder::decode_exemplar_spec(**exemplar);
            ASSERT_TRUE(decoded);
            const auto spec = c.applied ? applier.apply(**exemplar) : std::optional(*decoded);
            ASSERT_TRUE(spec);
            bound = insert_slot(*spec, c.op, c.arg);
            ASSERT_TRUE(bound);
        }
        struct Played {
            std::vector<float> left, right;
            std::size_t constant = 0;
        };
        constexpr std::size_t kMove = 1000, kNote = 1040, kEnd = 1140;
        const auto play = [&](bool skips, bool other_thread) {
            daw_shell::detail::allow_silent_skips(skips);
            // The other thread's set lands inside a block that passes over the slots.
            daw_shell::detail::allow_unchanged_blocks(!other_thread);
            Played played;
            auto host = clap::TestHost::open_entry(&kEntry, "in-process");
            EXPECT_TRUE(host);
            if (!host) return played;
            auto inst = start(**host, pad);
            if (!inst) return played;
            daw_shell::SynthPlugin& plugin = synth_of(*inst);
            const auto width = bound;
            clap::FloatParam* param = plugin.param_map().at(width ? width->index() : 0).param;
            const auto info = inst->param_info(static_cast<std::uint32_t>(width ? width->index() : 0));
            EXPECT_TRUE(info);
            // A set on another thread, handed over from the audio thread's hook and waited for there.
            struct Handover {
                std::mutex mutex;
                std::condition_variable cv;
                bool asked = false, done = false, quit = false;
            } handover;
            std::thread setter([&] {
                std::unique_lock lock(handover.mutex);
                handover.cv.wait(lock, [&] { return handover.asked || handover.quit; });
                if (handover.quit) return;
                param->set_plain_value(0.05f);
                handover.done = true;
                handover.cv.notify_all();
            });
            DirectBlock block;
            const clap::EventList none;
            for (std::size_t b = 0; b < kEnd; ++b) {
                clap::EventList events;
                if (b == 0 || b == kNote) events.note_on(0, b == 0 ? 60 : 64, 0.9);
                if (b == 40 || b == kNote + 40) events.note_off(0, b == 40 ? 60 : 64);
                if (b == kMove && !other_thread) events.param_value(0, info ? info->id : 0, 0.05);
                if (b == kMove && other_thread) {
                    daw_shell::detail::set_after_host_copy_hook(
                        [](void* arg) {
                            auto* h = static_cast<Handover*>(arg);
                            std::unique_lock lock(h->mutex);
                            if (h->asked) return;
                            h->asked = true;
                            h->cv.notify_all();
                            h->cv.wait(lock, [&] { return h->done; });
                        },
                        &handover);
                }
                block.run(*inst, events);
                if (b == kMove) daw_shell::detail::set_after_host_copy_hook(nullptr, nullptr);
                played.left.insert(played.left.end(), block.out_l.begin(), block.out_l.end());
                played.right.insert(played.right.end(), block.out_r.begin(), block.out_r.end());
                if (b >= kMove - 200 && b < kNote) played.constant += block.out.constant_mask == 0b11u ? 1 : 0;
            }
            {
                std::lock_guard lock(handover.mutex);
                handover.quit = true;
            }
            handover.cv.notify_all();
            setter.join();
            EXPECT_EQ(handover.done, other_thread);
            EXPECT_FLOAT_EQ(plugin.handles().params->slot_param(width ? width->index() : 0).value(), 0.05f);
            inst->destroy();
            return played;
        };
        for (const bool other_thread : {false, true}) {
            SCOPED_TRACE(other_thread ? "set by another thread" : "a host event");
            const Played with = play(true, other_thread);
            const Played without = play(false, other_thread);
            daw_shell::detail::allow_silent_skips(true);
            daw_shell::detail::allow_unchanged_blocks(true);
            // The tail had died away: the blocks around the move were skipped.
            EXPECT_EQ(with.constant, kNote - (kMove - 200));
            EXPECT_EQ(without.constant, 0u);
            EXPECT_TRUE(same_bits(with.left, without.left));
            EXPECT_TRUE(same_bits(with.right, without.right));
            EXPECT_GT(peak(with.left, kNote * kBlock, kEnd * kBlock), 1e-3f);
        }
    }
}

// While nothing moves the plug-in passes over its slots no more; a host value or modulation
// that comes after a run of idle blocks still reaches the bank the engine reads.
TEST(IdleSkip, HostValuesAfterIdleBlocksReachTheBank) {
    auto host = clap::TestHost::open_entry(&kEntry, "in-process");
    ASSERT_TRUE(host) << host.error().message();
    auto inst = start(**host, std::nullopt);
    ASSERT_TRUE(inst);
    daw_shell::SynthPlugin& plugin = synth_of(*inst);
    const auto info = inst->param_info(7);
    ASSERT_TRUE(info);
    const daw_shell_state::SlotParam& slot = plugin.handles().params->slot_param(7);
    DirectBlock block;
    const clap::EventList none;
    struct Case {
        const char* what;
        bool modulation;
        double amount;
        float expected;
    };
    for (const Case& c : {Case{"value", false, 0.25, 0.25f}, Case{"modulation", true, 0.5, 0.75f}}) {
        SCOPED_TRACE(c.what);
        for (int i = 0; i < 4; ++i) block.run(*inst, none);
        clap::EventList change;
        if (c.modulation) {
            change.param_mod(0, info->id, c.amount);
        } else {
            change.param_value(0, info->id, c.amount);
        }
        block.run(*inst, change);
        EXPECT_FLOAT_EQ(slot.value(), c.expected);
        block.run(*inst, none);
        EXPECT_FLOAT_EQ(slot.value(), c.expected);
    }
    inst->destroy();
}

// A host value the host's main thread sets while the audio thread renders a block (the
// editor's knob, a state load beside the audio) reaches the bank the engine reads, however the
// set falls against the block's pass over the slots.
TEST(IdleSkip, HostValuesSetDuringABlockReachTheBank) {
    auto host = clap::TestHost::open_entry(&kEntry, "in-process");
    ASSERT_TRUE(host) << host.error().message();
    auto inst = start(**host, std::nullopt);
    ASSERT_TRUE(inst);
    daw_shell::SynthPlugin& plugin = synth_of(*inst);
    clap::FloatParam* param = plugin.param_map().at(7).param;
    ASSERT_NE(param, nullptr);
    const daw_shell_state::SlotParam& slot = plugin.handles().params->slot_param(7);
    DirectBlock block;
    const clap::EventList none;
    for (int i = 0; i < 8; ++i) block.run(*inst, none);

    {
        SCOPED_TRACE("a set right after the block's pass over the slots");
        struct Landing {
            clap::FloatParam* param;
            float value;
            bool done = false;
        } landing{param, 0.375f};
        // The full path, which passes over the slots (an unchanged block does not).
        daw_shell::detail::allow_unchanged_blocks(false);
        daw_shell::detail::set_after_host_copy_hook(
            [](void* arg) {
                auto* l = static_cast<Landing*>(arg);
                if (l->done) return;
                l->done = true;
                l->param->set_plain_value(l->value);
            },
            &landing);
        block.run(*inst, none);
        daw_shell::detail::set_after_host_copy_hook(nullptr, nullptr);
        daw_shell::detail::allow_unchanged_blocks(true);
        EXPECT_TRUE(landing.done);
        for (int i = 0; i < 3; ++i) block.run(*inst, none);
        EXPECT_EQ(slot.value(), 0.375f);
    }

    {
        SCOPED_TRACE("sets from the main thread while another thread plays blocks");
        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> blocks{0};
        // A held chord, so that each block renders for a while after its pass over the slots.
        std::thread audio([&] {
            DirectBlock own;
            clap::EventList chord;
            for (const int key : {48, 55, 60, 64, 67}) chord.note_on(0, key, 0.8);
            own.run(*inst, chord);
            while (!stop.load(std::memory_order_acquire)) {
                own.run(*inst, none);
                blocks.fetch_add(1, std::memory_order_release);
            }
        });
        std::size_t lost = 0;
        constexpr std::size_t kSets = 4000;
        for (std::size_t k = 0; k < kSets; ++k) {
            const float value = static_cast<float>(k % 997 + 1) / 1000.0f;
            param->set_plain_value(value);
            // A block that began after the set has ended once two more have.
            const std::uint64_t seen = blocks.load(std::memory_order_acquire);
            while (blocks.load(std::memory_order_acquire) < seen + 2) std::this_thread::yield();
            if (slot.value() != value) ++lost;
        }
        stop.store(true, std::memory_order_release);
        audio.join();
        EXPECT_EQ(lost, 0u) << "of " << kSets << " sets";
    }
    inst->destroy();
}

// A block in which nothing changed since the last silent one is played the short way. The
// samples, the constant flags and the DC meter come out the same with and without it, through
// each way a run of such blocks ends: a note, a host value late in the block, side-chain input
// audio, a modulation.
TEST(IdleSkip, UnchangedBlocksPlayTheSameAsFullOnes) {
    enum class Phase { note, release, value, input, modulation, wait };
    const std::vector<Phase> phases = {Phase::note,  Phase::release, Phase::wait,       Phase::note,
                                       Phase::release, Phase::wait, Phase::value,      Phase::note,
                                       Phase::release, Phase::wait, Phase::value,      Phase::wait,
                                       Phase::input, Phase::wait,    Phase::modulation, Phase::wait,
                                       Phase::note,  Phase::release, Phase::wait};
    struct Played {
        std::vector<float> left, right, dc;
        std::vector<std::uint64_t> masks;
        std::uint64_t short_blocks = 0;
    };
    // The first render waits for a run of constant blocks; the second plays the same counts.
    std::vector<std::size_t> waits;
    const auto render = [&](bool allow) {
        daw_shell::detail::allow_unchanged_blocks(allow);
        const std::uint64_t before = daw_shell::detail::unchanged_blocks();
        Played played;
        auto host = clap::TestHost::open_entry(&kEntry, "in-process");
        EXPECT_TRUE(host);
        if (!host) return played;
        auto inst = start(**host, std::nullopt);
        if (!inst) return played;
        daw_shell::SynthPlugin& plugin = synth_of(*inst);
        // The output gain, which a note right after it plays through.
        const auto info = inst->param_info(2);
        EXPECT_TRUE(info);
        double value = 0.3;
        DirectBlock block;
        const auto play = [&](const clap::EventList& events) {
            block.run(*inst, events);
            played.left.insert(played.left.end(), block.out_l.begin(), block.out_l.end());
            played.right.insert(played.right.end(), block.out_r.begin(), block.out_r.end());
            played.masks.push_back(block.out.constant_mask);
            played.dc.push_back(plugin.dc_meter());
        };
        const clap::EventList none;
        std::size_t wait = 0;
        for (const Phase phase : phases) {
            clap::EventList events;
            switch (phase) {
                case Phase::note: events.note_on(10, 60, 0.9); break;
                case Phase::release: events.note_off(0, 60); break;
                case Phase::value:
                    events.param_value(100, info ? info->id : 0, value);
                    value += 0.2;
                    break;
                case Phase::modulation: events.param_mod(0, info ? info->id : 0, 0.2); break;
                case Phase::input:
                    for (int b = 0; b < 4; ++b) {
                        for (std::size_t i = 0; i < kBlock; ++i) {
                            block.in_l[i] = 0.25f * std::sin(0.05f * static_cast<float>(b * kBlock + i));
                            block.in_r[i] = -block.in_l[i];
                        }
                        play(none);
                    }
                    std::fill(block.in_l.begin(), block.in_l.end(), 0.0f);
                    std::fill(block.in_r.begin(), block.in_r.end(), 0.0f);
                    continue;
                case Phase::wait:
                    if (allow) {
                        std::size_t run = 0, count = 0;
                        for (; count < 4000 && run < 32; ++count) {
                            play(none);
                            run = block.out.constant_mask == 0b11u ? run + 1 : 0;
                        }
                        waits.push_back(count);
                    } else {
                        for (std::size_t i = 0; wait < waits.size() && i < waits[wait]; ++i) play(none);
                        ++wait;
                    }
                    continue;
            }
            play(events);
        }
        inst->destroy();
        played.short_blocks = daw_shell::detail::unchanged_blocks() - before;
        return played;
    };
    const Played with = render(true);
    const Played without = render(false);
    daw_shell::detail::allow_unchanged_blocks(true);

    EXPECT_GT(with.short_blocks, 100u);
    EXPECT_EQ(without.short_blocks, 0u);
    ASSERT_EQ(with.left.size(), without.left.size());
    EXPECT_GT(peak(with.left, 0, with.left.size()), 1e-3f);
    const auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return i;
        }
        return a.size();
    };
    EXPECT_EQ(same_bits(with.left, without.left), with.left.size());
    EXPECT_EQ(same_bits(with.right, without.right), with.right.size());
    EXPECT_EQ(same_bits(with.dc, without.dc), with.dc.size());
    EXPECT_EQ(with.masks, without.masks);
}

}  // namespace
