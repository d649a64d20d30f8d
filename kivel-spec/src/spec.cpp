/*
 * Gives the spec's enumerations their written names, parses node types, finds nodes by id,
 * compares curves and limits synth settings. Names come from the shared tables indexed by
 * enumerator value, so table order and enumerator order have to agree. The synth setters limit a
 * value before storing it, and effective_voices limits the count again on use because voice_count
 * can also be filled without its setter.
 */
#include "kivel/spec/spec.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/json/error.hpp"
#include "names.hpp"

namespace kivel::spec {

std::string SpecNodeId::debug() const { return "SpecNodeId(" + json::debug_quote(value) + ")"; }

std::string NodeTypeError::message() const {
    return "unknown node type " + json::debug_quote(text) + " (expected graph_input, graph_output, or dsp_graph)";
}

// Matches the whole text exactly, case included: "dsp_graph" is found at index 2 and becomes the
// enumerator with value 2.
std::expected<NodeType, NodeTypeError> NodeType::try_from(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kNodeTypeNames); ++i) {
        if (kNodeTypeNames[i] == text) return NodeType(static_cast<Value>(i));
    }
    return std::unexpected(NodeTypeError{std::string(text)});
}

std::string_view NodeType::into_string() const { return kNodeTypeNames[value_]; }

std::string_view name_of(KivelFamily v) { return kFamilyNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(SynthRole v) { return kSynthRoleNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(SynthMode v) { return kSynthModeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(PhaseMode v) { return kPhaseModeNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(Oversample v) { return kOversampleNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(BindingOrigin v) { return kBindingOriginNames[static_cast<std::size_t>(v)]; }

const NodeSpec* GraphSpec::node_by_id(const SpecNodeId& id) const {
    // With duplicate ids the first node wins. The pointer refers into nodes, so adding or removing
    // nodes can invalidate it.
    for (const NodeSpec& n : nodes) {
        if (n.id == id) return &n;
    }
    return nullptr;
}

NodeSpec* GraphSpec::node_by_id(const SpecNodeId& id) {
    // Casting const away is allowed because this overload runs on a non-const object.
    return const_cast<NodeSpec*>(static_cast<const GraphSpec&>(*this).node_by_id(id));
}

bool operator==(const TargetCurve& a, const TargetCurve& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
        case TargetCurve::Kind::linear:
        case TargetCurve::Kind::log: return true;
        case TargetCurve::Kind::exp: return a.tau == b.tau;
        case TargetCurve::Kind::stages: return a.points == b.points;
    }
    return false;
}

ThemeSpec ThemeSpec::default_theme() { return ThemeSpec{"#2e8c7b", "#f2efe9", "#e9e6e0"}; }

std::uint32_t SynthConfig::effective_voices() const {
    if (mode == SynthMode::mono) return 1;
    return std::clamp<std::uint32_t>(voice_count, 1, MAX_VOICES);
}

void SynthConfig::set_voice_count(std::uint32_t n) { voice_count = n == 0 ? 1 : std::min(n, MAX_VOICES); }

// NaN is tested first because std::clamp would return it unchanged; -1.0 becomes 0.0.
void SynthConfig::set_glide_s(double seconds) { glide_s = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, kMaxGlideS); }

}  // namespace kivel::spec
