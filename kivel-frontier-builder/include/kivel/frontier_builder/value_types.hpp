#pragma once
// The shared enums and records of the tool inputs that this layer owns, with
// their readers and schema bodies, and the fixed schemas of graph fields.
//
// Each enum reads in the word forms of the JSON engine: "master" or
// {"master": null}; an unknown word is "unknown variant `{word}`, expected
// {words}" and another kind "invalid type: {kind}, expected string or map".
// The schemas announce the plain word only.
//
// The spec's own enums and records (SynthMode, PhaseMode, Oversample,
// ThemeSpec, MacroPlan, MacroTarget) publish kivel-spec's schema bodies, so
// the spec schema and the tool schemas give them the same texts.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivel/frontier_builder/value_schema.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/node_graph/ids.hpp"
#include "kivel/schema/generator.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/spec/spec_schema.hpp"

namespace kivel::frontier_builder {

// Which inner graph of a spec a graph edit addresses.
enum class GraphTarget : std::uint8_t { voice, master };
// What a render or probe attaches beside its numeric summary.
enum class AudioFormat : std::uint8_t { summary, spectrogram, wav, flac, pcm };
enum class InspectWavetableFormat : std::uint8_t { summary, panel };
// Which product build an exemplar loads in.
enum class ExemplarFamily : std::uint8_t { synth, fx };

inline constexpr std::array<std::string_view, 2> kGraphTargetWords = {"voice", "master"};
inline constexpr std::array<std::string_view, 5> kAudioFormatWords = {"summary", "spectrogram", "wav", "flac", "pcm"};
inline constexpr std::array<std::string_view, 2> kInspectWavetableFormatWords = {"summary", "panel"};
inline constexpr std::array<std::string_view, 2> kExemplarFamilyWords = {"synth", "fx"};

// One published-port target: `arg` on the body leaf `node`. Closed.
struct PortTargetInput {
  node_graph::NodeId node;
  std::string arg;
  friend bool operator==(const PortTargetInput&, const PortTargetInput&) = default;
};
extern const json::Record<PortTargetInput> kPortTargetInputRecord;

json::Result<GraphTarget> read_graph_target(json::Value&& v);
json::Result<AudioFormat> read_audio_format(json::Value&& v);
json::Result<InspectWavetableFormat> read_inspect_wavetable_format(json::Value&& v);
json::Result<ExemplarFamily> read_exemplar_family(json::Value&& v);

// ---- schemas ----
extern const schema::TypeInfo kGraphTargetType;
extern const schema::TypeInfo kAudioFormatType;
extern const schema::TypeInfo kInspectWavetableFormatType;
extern const schema::TypeInfo kExemplarFamilyType;
extern const schema::TypeInfo kPortTargetInputType;

template <> struct SchemaType<GraphTarget> {
  static const schema::TypeInfo& info() { return kGraphTargetType; }
};
template <> struct SchemaType<AudioFormat> {
  static const schema::TypeInfo& info() { return kAudioFormatType; }
};
template <> struct SchemaType<InspectWavetableFormat> {
  static const schema::TypeInfo& info() { return kInspectWavetableFormatType; }
};
template <> struct SchemaType<ExemplarFamily> {
  static const schema::TypeInfo& info() { return kExemplarFamilyType; }
};
template <> struct SchemaType<PortTargetInput> {
  static const schema::TypeInfo& info() { return kPortTargetInputType; }
};

template <> struct SchemaType<spec::SynthMode> {
  static const schema::TypeInfo& info() { return spec::schema_types::kSynthMode; }
};
template <> struct SchemaType<spec::PhaseMode> {
  static const schema::TypeInfo& info() { return spec::schema_types::kPhaseMode; }
};
template <> struct SchemaType<spec::Oversample> {
  static const schema::TypeInfo& info() { return spec::schema_types::kOversample; }
};
template <> struct SchemaType<spec::ThemeSpec> {
  static const schema::TypeInfo& info() { return spec::schema_types::kThemeSpec; }
};
template <> struct SchemaType<spec::MacroPlan> {
  static const schema::TypeInfo& info() { return spec::schema_types::kMacroPlan; }
};
template <> struct SchemaType<spec::MacroTarget> {
  static const schema::TypeInfo& info() { return spec::schema_types::kMacroTarget; }
};

// Graph fields: fixed schemas, written in place of their type's own.
json::Value node_id_schema();      // {"type": "integer"}
json::Value opt_node_id_schema();  // {"type": ["integer", "null"]}
json::Value node_id_vec_schema();  // {"items": {"type": "integer"}, "type": "array"}
json::Value inlet_schema();        // {"type": "string"}
json::Value source_schema();       // integer or string, described

}  // namespace kivel::frontier_builder

#define KIVEL_FRONTIER_DECODER(T, reader)                                                                     \
  template <>                                                                                                  \
  struct kivel::json::Decoder<kivel::frontier_builder::T> {                                                    \
    static kivel::json::Result<kivel::frontier_builder::T> from_value(kivel::json::Value&& v) {                \
      return kivel::frontier_builder::reader(std::move(v));                                                    \
    }                                                                                                          \
  };
KIVEL_FRONTIER_DECODER(GraphTarget, read_graph_target)
KIVEL_FRONTIER_DECODER(AudioFormat, read_audio_format)
KIVEL_FRONTIER_DECODER(InspectWavetableFormat, read_inspect_wavetable_format)
KIVEL_FRONTIER_DECODER(ExemplarFamily, read_exemplar_family)
#undef KIVEL_FRONTIER_DECODER

template <>
struct kivel::json::Decoder<kivel::frontier_builder::PortTargetInput> {
  static kivel::json::Result<kivel::frontier_builder::PortTargetInput> from_value(kivel::json::Value&& v) {
    return kivel::json::read_record(kivel::frontier_builder::kPortTargetInputRecord, std::move(v));
  }
};
