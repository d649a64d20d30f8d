#pragma once
// Session test and benchmark helpers: specs read from JSON text, and an instance engine whose builds are the
// real control bridge of the spec beside a silent engine, failing on demand.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kivel/daw_shell_state/session.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/spec/spec_json.hpp"

namespace kivel::daw_shell_state::testing {

// An effect: in -> fx -> out, fx holding `dsp` (a lowpass at 500 Hz unless given).
inline spec::KivelSpec effect_spec(std::string_view name = "Fx", std::string_view bindings = "[]",
                                   std::string_view dsp = R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":500,"q":0.7}}],"edges":[{"from":"graph_input","to":1,"inlet":"audio"}],"output":1})") {
    const std::string text = fmt::format(
        R"({{"schema_version":1,"identity":{{"name":"{}"}},"graph":{{"nodes":[{{"id":"in","type":"graph_input"}},)"
        R"({{"id":"fx","type":"dsp_graph","dsp":{}}},{{"id":"out","type":"graph_output"}}],)"
        R"("connections":[{{"from_node":"in","from_output":0,"to_node":"fx","to_input":0}},)"
        R"({{"from_node":"fx","from_output":0,"to_node":"out","to_input":0}}]}},"controls":{{"bindings":{}}}}})",
        name, dsp, bindings);
    // A fixture that does not read is reported and gives the empty spec, which every check
    // then tells apart.
    auto value = json::parse(text);
    if (!value) {
        std::fprintf(stderr, "fixture does not parse: %s\n", value.error().message().c_str());
        return {};
    }
    auto spec = json::read_as<spec::KivelSpec>(std::move(*value));
    if (!spec) {
        std::fprintf(stderr, "fixture does not read: %s\n", spec.error().message().c_str());
        return {};
    }
    return std::move(*spec);
}

class SilentEngine : public runtime::Engine {
public:
    void process_mono(const float*, float* output, std::size_t frames) override { std::fill_n(output, frames, 0.0f); }
    void process_stereo(const float*, const float*, float* l, float* r, std::size_t frames) override {
        std::fill_n(l, frames, 0.0f);
        std::fill_n(r, frames, 0.0f);
    }
    std::uint32_t latency_samples() const override { return 0; }
    std::shared_ptr<runtime::EngineTaps> taps() const override { return nullptr; }
};

// Builds fail for a spec named "broken", or for every spec while `fail_all` is set.
class FakeEngine : public InstanceEngine {
public:
    explicit FakeEngine(const spec::KivelSpec& first) : bridge_(runtime::build_control_bridge(first, 48000.0f)) {}
    runtime::RuntimeCompiled<BuiltEngine> build(const spec::KivelSpec& spec) override {
        if (fail_all || spec.identity.name == "broken") return std::unexpected(runtime::RuntimeCompileError::missing_io());
        if (during_build) during_build(spec);
        ++builds;
        return BuiltEngine{std::make_unique<SilentEngine>(), runtime::build_control_bridge(spec, 48000.0f)};
    }
    void install(BuiltEngine built) override {
        std::lock_guard lock(mutex_);
        bridge_ = std::move(built.bridge);
    }
    std::shared_ptr<runtime::ControlBridge> control_bridge() const override {
        std::lock_guard lock(mutex_);
        return bridge_;
    }
    std::atomic<bool> fail_all{false};
    std::atomic<int> builds{0};
    // Runs inside every build that succeeds (set it before the builds start).
    std::function<void(const spec::KivelSpec&)> during_build;

private:
    mutable std::mutex mutex_;
    std::shared_ptr<runtime::ControlBridge> bridge_;
};

inline LiveSessionHandles make_handles(const spec::KivelSpec& first) {
    auto params = std::make_shared<SynthParams>();
    auto engine = std::make_shared<FakeEngine>(first);
    auto live = new_live_state(first, engine->control_bridge());
    return {engine, live, std::make_shared<PendingSlotValues>(params), params, std::make_shared<SessionHistory>()};
}

inline FakeEngine& fake(const LiveSessionHandles& h) { return static_cast<FakeEngine&>(*h.engine); }

// Session events while alive.
class EventLog {
public:
    EventLog() {
        set_session_event_sink([this](observability::Level level, const std::string& message) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(level, message);
        });
    }
    ~EventLog() { set_session_event_sink({}); }
    std::vector<std::pair<observability::Level, std::string>> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<observability::Level, std::string>> events_;
};

}  // namespace kivel::daw_shell_state::testing
