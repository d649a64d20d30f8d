#pragma once
// How each host slot's normalized value (0..1) reads as text in the host, and
// how typed text reads back. A slot's policy comes from the binding that uses
// it, else from the slot itself. The plug-in rebuilds the policy map whenever
// it applies a spec and publishes it through HostValuePolicies; the text
// callbacks look their slot up in the current map at every call, so they run
// on whatever thread the host asks from without locking (never the audio
// thread: they allocate the text).

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

#include "kivel/control_surface/bound_values.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::control_surface {

struct HostValueDisplay {
    struct Plain {
        bool operator==(const Plain&) const = default;
    };
    struct NormalizedPercent {
        bool operator==(const NormalizedPercent&) const = default;
    };
    struct Toggle {
        bool operator==(const Toggle&) const = default;
    };
    struct Gain {
        bool operator==(const Gain&) const = default;
    };
    struct Width {
        bool operator==(const Width&) const = default;
    };
    struct LabelOnly {
        std::string label;
        bool operator==(const LabelOnly&) const = default;
    };
    // The value of the target at the position, in the target argument's unit; within `plays`,
    // where the spec gives what the target drives, as the engine holds it.
    struct FirstTarget {
        spec::ParamTarget target;
        std::optional<PlayRange> plays;
        bool operator==(const FirstTarget&) const = default;
    };
    using Value = std::variant<Plain, NormalizedPercent, Toggle, Gain, Width, LabelOnly, FirstTarget>;
    Value value;

    // The policy of a slot that no binding uses.
    static HostValueDisplay slot_default(wire::HostSlot slot);

    bool operator==(const HostValueDisplay&) const = default;
};

struct HostSlotHash {
    std::size_t operator()(wire::HostSlot slot) const noexcept { return slot.index(); }
};
using HostValueDisplayMap = std::unordered_map<wire::HostSlot, HostValueDisplay, HostSlotHash>;

HostValueDisplay host_value_display_policy(const spec::ControlBinding& binding);
// The same, its first target's value shown as it plays in `spec`.
HostValueDisplay host_value_display_policy(const spec::KivelSpec& spec, const spec::ControlBinding& binding);
// Every slot's policy, values shown as they play; of two bindings of one slot the later wins.
HostValueDisplayMap host_value_display_map(const spec::KivelSpec& spec);
HostValueDisplay host_value_display_lookup(const HostValueDisplayMap& map, wire::HostSlot slot);

std::string host_value_text(const HostValueDisplay& policy, float normalized);
// None for an empty text, a label-only slot, a text that does not read or
// that names no finite number; the host then keeps the parameter's value.
std::optional<float> parse_host_value(const HostValueDisplay& policy, std::string_view text);
std::string binding_value_text(const spec::ControlBinding& binding, float normalized);
std::string binding_value_text(const spec::KivelSpec& spec, const spec::ControlBinding& binding, float normalized);

// The published policy map: replaced whole when a spec is applied, read
// without locking by the text callbacks.
class HostValuePolicies {
public:
    HostValuePolicies();
    explicit HostValuePolicies(HostValueDisplayMap map);

    std::shared_ptr<const HostValueDisplayMap> current() const;
    void publish(HostValueDisplayMap map);

private:
    std::atomic<std::shared_ptr<const HostValueDisplayMap>> current_;
};

struct HostSlotTextCallbacks {
    std::function<std::string(float)> value_to_text;
    std::function<std::optional<float>(std::string_view)> text_to_value;
};

// Both callbacks keep the holder alive and look the slot's policy up at each call.
HostSlotTextCallbacks host_slot_text_callbacks(wire::HostSlot slot, std::shared_ptr<const HostValuePolicies> policies);

}  // namespace kivel::control_surface
