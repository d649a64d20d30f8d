#pragma once
// The host parameter bank: the 213 host slots as float parameters (ids, names, defaults, value
// texts and typed-text reading through the published display policies), a 10 ms linear ramp per
// slot, a lock-free override cell per slot for values a commit has queued, the session blob
// holder, and the control tick that maps slot values through a spec's routes into the control
// bridge. No plug-in API type appears here: the plug-in maps the bank onto its host.
//
// Threads: parameter values are written by the host's threads (atomics); ramps, the sample clock
// and the tick belong to the audio thread; display policies are published by the applying
// thread and read lock-free by text queries; override cells are written under the session's
// pending-map lock and read lock-free by the audio thread.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/control_surface/host_value.hpp"
#include "kivel/daw_shell_state/session_blob.hpp"
#include "kivel/json/value.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/spec/stream_mapping.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::daw_shell_state {

using wire::HostSlot;
using wire::kSlotCount;

class SynthParams;

// One slot's host parameter: range 0..1 (plain equals normalised), no steps, no unit, no flags.
class SlotParam {
public:
    [[nodiscard]] HostSlot slot() const { return slot_; }
    [[nodiscard]] std::string_view id() const { return slot_.name(); }
    [[nodiscard]] std::string_view name() const { return slot_.label(); }
    [[nodiscard]] float default_value() const { return slot_.default_value(); }
    [[nodiscard]] float value() const { return value_.load(std::memory_order_relaxed); }
    // The host's (or a restored state's) value, clamped to 0..1; NaN is refused.
    void set_value(float v);
    // The audio thread's copy of the host's value: as set_value for a value that moved (a
    // value that stands where it stood changes nothing), but no write that the bank's written
    // flag reports (that flag guards this copy).
    void copy_host_value(float v);

    [[nodiscard]] std::string value_to_text(float v) const;
    [[nodiscard]] std::optional<float> text_to_value(std::string_view text) const;

private:
    friend class SynthParams;
    HostSlot slot_ = *HostSlot::from_index(0);
    std::atomic<float> value_{0.0f};
    const control_surface::HostValuePolicies* display_ = nullptr;
    std::atomic<bool>* changed_ = nullptr;  // the bank's: some slot value or override moved
    std::atomic<bool>* written_ = nullptr;  // the bank's: set_value was called
    // The ramp, audio thread only: it moves toward `target_` by `step_` once per sample of the
    // bank's clock, however often it is read.
    bool started_ = false;
    float current_ = 0.0f;
    float target_ = 0.0f;
    float step_ = 0.0f;
    std::uint32_t remaining_ = 0;
    std::uint64_t last_tick_ = 0;
};

// The slot values a commit queued for the host, as the audio thread reads them. A cell holds
// NaN when nothing is queued for its slot.
class SlotOverrides {
public:
    explicit SlotOverrides(std::atomic<bool>* changed = nullptr);
    void set(HostSlot slot, float value);
    // set calls so far: one load tells that no value was queued since it was last read.
    [[nodiscard]] std::uint32_t sets() const { return sets_.load(std::memory_order_acquire); }
    void clear(HostSlot slot);
    // The queued value, leaving the cell empty: of two threads taking one cell, one gets it, so
    // a value reaches the host once.
    std::optional<float> take(HostSlot slot);
    void clear_all();
    [[nodiscard]] std::optional<float> get(HostSlot slot) const {
        const float v = cells_[slot.index()].load(std::memory_order_acquire);
        if (v != v) return std::nullopt;  // NaN: nothing queued
        return v;
    }

private:
    std::array<std::atomic<float>, kSlotCount> cells_;
    std::atomic<bool>* changed_;
    std::atomic<std::uint32_t> sets_{0};
};

// The editor context's three gesture calls for one parameter (by slot).
class ParamGestures {
public:
    virtual ~ParamGestures() = default;
    virtual void begin_gesture(HostSlot slot) = 0;
    virtual void set_normalized(HostSlot slot, float value) = 0;
    virtual void end_gesture(HostSlot slot) = 0;
};

struct ParamRow {
    std::string_view id;
    SlotParam* param;
    std::string_view group;  // always empty
};

// One resolved target of a binding, as the tick uses it.
struct SlotRoute {
    spec::ParamTarget target;
    std::size_t arg_index = 0;
    HostSlot slot = *HostSlot::from_index(0);
    spec::StreamMapping mapping;
};

// A spec's routes in binding then target order, and the same laid out for the control tick:
// one slot read per run of routes on one slot, the log curves' mappings of a control point in
// one loop over plain arrays, the other curves through value_at.
class SlotRoutes {
public:
    SlotRoutes() = default;
    explicit SlotRoutes(std::vector<SlotRoute> routes);

    [[nodiscard]] std::size_t size() const { return list_.size(); }
    [[nodiscard]] bool empty() const { return list_.empty(); }
    [[nodiscard]] const SlotRoute& operator[](std::size_t i) const { return list_[i]; }
    [[nodiscard]] const SlotRoute& at(std::size_t i) const { return list_.at(i); }
    [[nodiscard]] std::vector<SlotRoute>::const_iterator begin() const { return list_.begin(); }
    [[nodiscard]] std::vector<SlotRoute>::const_iterator end() const { return list_.end(); }

private:
    friend bool run_control_tick(SynthParams& params, const SlotRoutes& routes, runtime::ControlBridge& bridge);

    struct Run {
        HostSlot slot;
        std::uint32_t end;  // one past its last route
    };
    std::vector<SlotRoute> list_;
    std::vector<Run> runs_;
    // Per route: its bridge index, and its polynomial's min and log2(max / min) (0 and 0 for a
    // route through value_at, which are listed in `exact_`).
    std::vector<std::size_t> index_;
    std::vector<double> min_, log2_ratio_;
    std::vector<std::uint32_t> exact_;
    // Scratch of one control point (audio thread only): each route's slot position now and
    // where its ramp will stand, then their mappings.
    mutable std::vector<double> now_, ahead_;
    mutable std::vector<float> now_value_, end_value_;
    // Per exact route: the position the last control point looked ahead to and its mapping; the
    // next control point, finding the slot there, reuses it rather than call value_at again.
    mutable std::vector<double> end_position_;
    mutable std::vector<float> exact_end_value_;
};

// Ticks from one control point to the next: the routes map their slot values at control points
// only (0.67 ms apart at 48 kHz) and the bridge glides in straight lines between them.
inline constexpr std::uint32_t kControlInterval = 64;

class SynthParams {
public:
    SynthParams();
    SynthParams(const SynthParams&) = delete;
    SynthParams& operator=(const SynthParams&) = delete;

    // The 213 rows in slot order.
    [[nodiscard]] std::vector<ParamRow> param_map();
    [[nodiscard]] SlotParam& slot_param(std::size_t index) { return params_[index < kSlotCount ? index : 0]; }
    [[nodiscard]] const SlotParam& slot_param(std::size_t index) const { return params_[index < kSlotCount ? index : 0]; }
    [[nodiscard]] double slot_value(std::size_t index) const { return slot_param(index).value(); }
    // Whether set_value was called on any slot (by whoever) since the last take_written. A flag
    // that each write raises with a plain store, not a count, so that a write costs no
    // read-modify-write on a word every writer shares.
    [[nodiscard]] bool written() const { return written_.load(std::memory_order_acquire); }
    // Audio thread, right before a copy into every slot: lowers the flag, so that a write landing
    // during the copy or after it raises it again for the next look. One exchange per copy: a
    // write whose raise it takes is ordered before the copy, which then sets that slot over it.
    void take_written() { (void)written_.exchange(false, std::memory_order_acq_rel); }
    // The next tick passes over the routes, though no value moved.
    void mark_values_set() { changed_.store(true, std::memory_order_release); }

    // Audio thread: a queued value when one is set (the ramp is not moved), else the slot's ramp
    // caught up to the bank's clock.
    double smoothed_slot_value(HostSlot slot);
    // Audio thread: one sample of the clock that ramps follow.
    void advance_clock(std::uint64_t samples = 1) { clock_ += samples; }
    // Audio thread: smoothed_slot_value, then the value it will give `ahead` samples from now
    // if no new host value comes, and whether the ramp still moves then (a queued value does
    // not move).
    struct Reading {
        double now = 0.0;
        double ahead = 0.0;
        bool moving = false;
    };
    Reading read_slot(HostSlot slot, std::uint64_t ahead);
    // Audio thread: the tick over a published snapshot runs its routes again only when a slot
    // value or queued value changed or another snapshot came since its last full pass over
    // them (`passed_for` false), or, while a ramp moves (`following`), at the next control point.
    [[nodiscard]] bool passed_for(std::uint64_t generation) const {
        return generation == pass_generation_ && !changed_.load(std::memory_order_relaxed);
    }
    [[nodiscard]] bool following() const { return following_; }
    // Audio thread: starts a full pass (values set after this are seen by the next one).
    void begin_pass() { changed_.exchange(false, std::memory_order_acquire); }
    void end_pass(std::uint64_t generation, bool moving) {
        pass_generation_ = generation;
        following_ = moving;
    }
    // Ramps that start from now on last round(rate × 10 ms) samples (at least 1).
    void set_sample_rate(double sample_rate);

    void publish_host_value_display(const spec::KivelSpec& spec);
    [[nodiscard]] const std::shared_ptr<control_surface::HostValuePolicies>& display() const { return display_; }

    [[nodiscard]] SlotOverrides& overrides() { return overrides_; }
    [[nodiscard]] const SlotOverrides& overrides() const { return overrides_; }
    [[nodiscard]] const std::shared_ptr<SessionBlob>& session_blob() const { return blob_; }

    [[nodiscard]] std::map<std::string, std::string> serialize_fields() const;
    void deserialize_fields(const std::map<std::string, std::string>& fields);

private:
    // The slot's ramp caught up to the clock, a new host value starting a fresh one: where it
    // then stands.
    struct Ramp {
        float current, target, step;
        std::uint32_t remaining;
    };
    Ramp catch_up(SlotParam& p);

    std::unique_ptr<SlotParam[]> params_;
    std::shared_ptr<SessionBlob> blob_;
    std::shared_ptr<control_surface::HostValuePolicies> display_;
    std::atomic<bool> changed_{true};
    std::atomic<bool> written_{true};
    SlotOverrides overrides_{&changed_};
    std::uint64_t pass_generation_ = 0;
    bool following_ = false;
    std::uint64_t clock_ = 0;
    std::uint32_t ramp_samples_ = 480;
};

// Inline: the control tick reads every routed slot at each control point.
inline SynthParams::Ramp SynthParams::catch_up(SlotParam& p) {
    const float host = p.value();
    // Worked on in registers and stored once: the control tick reads the ramp straight after.
    Ramp r{p.current_, p.target_, p.step_, p.remaining_};
    const std::uint64_t last_tick = p.last_tick_;
    p.last_tick_ = clock_;
    if (r.remaining == 0 && host == r.target && p.started_) return r;
    if (!p.started_) {
        p.started_ = true;
        p.current_ = p.target_ = host;
        return {host, host, r.step, r.remaining};
    }
    std::uint64_t elapsed = clock_ - last_tick;
    if (host != r.target) {
        // A new value starts a fresh ramp from where the old one stands; this read takes its
        // first step.
        r.target = host;
        r.remaining = ramp_samples_;
        r.step = (r.target - r.current) / static_cast<float>(ramp_samples_);
        // The ramp starts now: this read takes its first step, however long the slot was
        // left unread before.
        elapsed = 1;
    }
    if (r.remaining > 0 && elapsed > 0) {
        const auto k = static_cast<std::uint32_t>(std::min<std::uint64_t>(elapsed, r.remaining));
        r.remaining -= k;
        r.current = r.remaining == 0 ? r.target : r.current + r.step * static_cast<float>(k);
    }
    p.current_ = r.current;
    p.target_ = r.target;
    p.step_ = r.step;
    p.remaining_ = r.remaining;
    return r;
}

inline SynthParams::Reading SynthParams::read_slot(HostSlot slot, std::uint64_t ahead) {
    if (auto queued = overrides_.get(slot)) {
        const double v = std::clamp(*queued, 0.0f, 1.0f);
        return {v, v, false};
    }
    const Ramp r = catch_up(params_[slot.index()]);
    const double now = r.current;
    // The catch-up a read `ahead` samples later would make.
    if (r.remaining == 0) return {now, now, false};
    if (ahead >= r.remaining) return {now, r.target, false};
    return {now, r.current + r.step * static_cast<float>(ahead), true};
}

// The routes of a spec's bindings against a bridge, in binding then target order. A target
// the bridge does not know writes one line to standard error and gets no route.
void build_slot_routes(SlotRoutes& routes, const spec::KivelSpec& spec, const runtime::ControlBridge& bridge);

// One control tick with a control point (audio thread): one clock sample and a glide run of
// kControlInterval ticks in `bridge`; each run of routes of one slot reads the slot once, now
// and where its ramp will stand at the run's end, and each route glides its index in `bridge`
// (indices past its end are skipped) from the mapping of the one to that of the other; then one
// bridge tick. Allocates and locks nothing. True when some read slot still ramps after the run.
bool run_control_tick(SynthParams& params, const SlotRoutes& routes, runtime::ControlBridge& bridge);

// Sends each queued entry that names a slot and holds a number, in key order, as begin,
// set (clamped to 0..1) and end gestures. With `cells`, an entry whose override cell is
// already empty (the audio thread sent it) is skipped, and the cells sent are emptied.
void push_pending_slot_values(ParamGestures& gestures, const std::map<std::string, json::Value>& pending,
                              SlotOverrides* cells = nullptr);

// A queued entry's slot and value: a slot name (surrounding whitespace ignored) and a number,
// clamped to 0..1.
std::optional<std::pair<HostSlot, float>> pending_slot_entry(std::string_view name, const json::Value& value);

}  // namespace kivel::daw_shell_state
