/*
 * Builds the JSON input schemas of the sound tools: live audio reading, test renders, DSP op and
 * wavetable lookup, exemplars, references and comparison. A body function starts an object schema
 * and adds its members in order through `nullable` or `plain`, which fetch descriptions from
 * `sound_texts` by record and field name. A `TypeInfo` constant ties a body function to its type
 * name, and the public functions at the end hand that constant to `input_schema`. The `Generator`
 * is passed down from there into the value schemas of the members.
 */
#include "kivel/frontier_builder/sound_input_schemas.hpp"

#include <string>

#include "kivel/audio_probe/stimulus_schema.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/schema/tool_input.hpp"
#include "sound_tool_texts.hpp"

namespace kivel::frontier_builder {
namespace {

using schema::Generator;
using schema::TypeInfo;

// Joins both names with a dot: "CompareInput" and "bins" give "CompareInput.bins". The result has
// to equal a key of the text table byte for byte, or the lookup yields an empty description.
std::string key(std::string_view record, std::string_view field) {
  std::string k(record);
  k += '.';
  k += field;
  return k;
}

// A member of an optional type: never required, "default": null.
void nullable(json::Value& body, std::string_view record, std::string_view field, json::Value s,
              bool with_default = true) {
  // The description and the default go onto `s` before it is moved into `body` at the end; `s`
  // must not be used after that move.
  schema::add_schema_description(s, sound_texts::text(key(record, field)));
  if (with_default) schema::add_schema_default(s, json::Value());
  schema::add_optional_property(body, field, with_default, false, std::move(s));
}

// A member of a plain type: required unless the record fills it in.
void plain(json::Value& body, std::string_view record, std::string_view field, json::Value s, bool filled = false) {
  // Writes no "default" here, even when `filled` is true. A member that should publish a non-null
  // default needs its steps written out, as `octave` in `render_notes_body` does.
  schema::add_schema_description(s, sound_texts::text(key(record, field)));
  schema::add_required_property(body, field, filled, false, std::move(s));
}

// JSON Schema bounds are inclusive and apply to numbers alone, so a nullable schema passed through
// here still admits null. With 8 and 256, the values 8 and 256 pass while 7 and 257 do not.
json::Value ranged(json::Value s, double lo, double hi) {
  schema::set(s, "minimum", json::Value(lo));
  schema::set(s, "maximum", json::Value(hi));
  return s;
}

json::Value opt_string(Generator& g) { return value_schema<std::optional<std::string>>(g); }
json::Value opt_uint(Generator& g) { return value_schema<std::optional<std::uint64_t>>(g); }
// Bounds shared by the live reading and the two render tools. The reference and compare bodies
// call `opt_uint` for their `bins` instead, so their schemas carry no 8 to 256 range.
json::Value probe_bins(Generator& g) { return ranged(opt_uint(g), 8.0, 256.0); }

// Passes an empty record description, where `render_signal_body` looks one up. Its first two
// members are nullable and `format` is filled in by the record, so an empty object satisfies the
// schema.
json::Value read_audio_output_body(Generator& g) {
  constexpr std::string_view r = "ReadAudioOutputInput";
  json::Value body = schema::object_schema({}, true);
  // The shared `window_ms` text in schema_texts.cpp names the same 10 to 5000 range in words;
  // change the two together.
  nullable(body, r, "window_ms", ranged(value_schema<std::optional<std::uint32_t>>(g), 10.0, 5000.0));
  nullable(body, r, "bins", probe_bins(g));
  plain(body, r, "format", value_schema<AudioFormat>(g), true);
  return body;
}

json::Value render_signal_body(Generator& g) {
  constexpr std::string_view r = "RenderSignalInput";
  json::Value body = schema::object_schema(sound_texts::text(r), true);
  // The one required member: `plain` is called without `filled`, and the stimulus schema is not
  // wrapped as optional. The members after it may be left out.
  plain(body, r, "stimulus", guarded_type_schema(g, audio_probe::kAudioStimulusSchema));
  nullable(body, r, "spec_id", opt_string(g));
  nullable(body, r, "bins", probe_bins(g));
  plain(body, r, "format", value_schema<AudioFormat>(g), true);
  return body;
}

// No member is required, unlike in `render_signal_body`: the stimulus and the clip preset are both
// nullable, so the schema alone does not say which of them supplies the notes.
json::Value render_notes_body(Generator& g) {
  constexpr std::string_view r = "RenderNotesInput";
  json::Value body = schema::object_schema(sound_texts::text(r), true);
  // `optional_schema` lets null stand in for the MIDI stimulus, which matches the null default
  // that `nullable` writes.
  nullable(body, r, "stimulus", schema::optional_schema(guarded_type_schema(g, audio_probe::kMidiStimulusSchema)));
  nullable(body, r, "clip_preset", opt_string(g));
  // Built by hand because its default is 0: `nullable` would publish null and `plain` would
  // publish no default. The type is a plain int32, so null is not a valid octave here, whereas
  // `compare_body` takes an optional one. The `true` in the last call marks it as filled in by the
  // record, hence not required.
  json::Value octave = value_schema<std::int32_t>(g);
  schema::add_schema_description(octave, sound_texts::text(key(r, "octave")));
  schema::add_schema_default(octave, json::Value(std::int64_t{0}));
  schema::add_required_property(body, "octave", true, false, std::move(octave));
  nullable(body, r, "spec_id", opt_string(g));
  nullable(body, r, "bins", probe_bins(g));
  plain(body, r, "format", value_schema<AudioFormat>(g), true);
  return body;
}

json::Value describe_dsp_op_body(Generator& g) {
  constexpr std::string_view r = "DescribeDspOpInput";
  json::Value body = schema::object_schema(sound_texts::text(r), true);
  plain(body, r, "op", value_schema<std::string>(g));
  return body;
}

json::Value inspect_wavetable_body(Generator& g) {
  constexpr std::string_view r = "InspectWavetableInput";
  json::Value body = schema::object_schema(sound_texts::text(r), true);
  plain(body, r, "name", value_schema<std::string>(g));
  nullable(body, r, "frames", opt_uint(g));
  // The closing `false` leaves out "default": null although the value may still be null; `frames`
  // above keeps its null default.
  nullable(body, r, "format", value_schema<std::optional<InspectWavetableFormat>>(g), false);
  return body;
}

json::Value list_exemplars_body(Generator& g) {
  constexpr std::string_view r = "ListExemplarsInput";
  json::Value body = schema::object_schema(sound_texts::text(r), true);
  nullable(body, r, "query", opt_string(g));
  nullable(body, r, "family", value_schema<std::optional<ExemplarFamily>>(g));
  return body;
}

json::Value get_exemplar_body(Generator& g) {
  constexpr std::string_view r = "GetExemplarInput";
  json::Value body = schema::object_schema(sound_texts::text(r), true);
  plain(body, r, "name", value_schema<std::string>(g));
  return body;
}

// Only `name` is required; a null or absent `draft_name` or `spec_id` fits the schema.
json::Value open_exemplar_body(Generator& g) {
  constexpr std::string_view r = "OpenExemplarInput";
  json::Value body = schema::object_schema({}, true);
  plain(body, r, "name", value_schema<std::string>(g));
  nullable(body, r, "draft_name", opt_string(g));
  nullable(body, r, "spec_id", opt_string(g));
  return body;
}

// `path` and `wav_b64` are both nullable, so the schema accepts either, both or neither; a rule
// about choosing between them cannot be read from it.
json::Value load_reference_body(Generator& g) {
  constexpr std::string_view r = "LoadReferenceInput";
  json::Value body = schema::object_schema({}, false);
  nullable(body, r, "path", opt_string(g));
  nullable(body, r, "wav_b64", opt_string(g));
  nullable(body, r, "name", opt_string(g));
  nullable(body, r, "bins", opt_uint(g));
  return body;
}

json::Value analyze_reference_body(Generator& g) {
  constexpr std::string_view r = "AnalyzeReferenceInput";
  json::Value body = schema::object_schema({}, false);
  nullable(body, r, "name", opt_string(g));
  // `format` uses the `AudioFormat` type as in the render tools, while `compare_body` publishes
  // its `format` as a nullable string.
  plain(body, r, "format", value_schema<AudioFormat>(g), true);
  nullable(body, r, "bins", opt_uint(g));
  return body;
}

json::Value delete_reference_body(Generator& g) {
  constexpr std::string_view r = "DeleteReferenceInput";
  json::Value body = schema::object_schema({}, false);
  plain(body, r, "name", value_schema<std::string>(g));
  return body;
}

// Has no required member. Its `stimulus` is published merely as an object or null with no default,
// so the accepted shapes have to be learned from the description text.
json::Value compare_body(Generator& g) {
  constexpr std::string_view r = "CompareInput";
  json::Value body = schema::object_schema({}, false);
  nullable(body, r, "name", opt_string(g));
  nullable(body, r, "spec_id", opt_string(g));
  // The two stimulus shapes are published whole by render_test_notes and render_test_signal; here
  // the text points to them rather than listing both again.
  nullable(body, r, "stimulus", json::make_object({{"type", json::make_array({json::Value("object"), json::Value("null")})}}),
           false);
  nullable(body, r, "clip_preset", opt_string(g));
  nullable(body, r, "octave", value_schema<std::optional<std::int32_t>>(g));
  nullable(body, r, "format", opt_string(g));
  nullable(body, r, "bins", opt_uint(g));
  return body;
}

}  // namespace

// Here and below, the constant stores the address of the body function, so the schema is built
// when that function is called. The type name is written again as `r` inside the body, where it
// forms the text keys: renaming it in one place leaves the other unchanged.
const TypeInfo kReadAudioOutputInputType{"ReadAudioOutputInput",
                                         "kivel_frontier_builder::tools::probe::ReadAudioOutputInput",
                                         TypeInfo::Kind::named, &read_audio_output_body};
const TypeInfo kRenderSignalInputType{"RenderSignalInput", "kivel_frontier_builder::tools::probe::RenderSignalInput",
                                      TypeInfo::Kind::named, &render_signal_body};
const TypeInfo kRenderNotesInputType{"RenderNotesInput", "kivel_frontier_builder::tools::probe::RenderNotesInput",
                                     TypeInfo::Kind::named, &render_notes_body};
const TypeInfo kDescribeDspOpInputType{"DescribeDspOpInput",
                                       "kivel_frontier_builder::tools::discovery::DescribeDspOpInput",
                                       TypeInfo::Kind::named, &describe_dsp_op_body};
const TypeInfo kInspectWavetableInputType{"InspectWavetableInput",
                                          "kivel_frontier_builder::tools::discovery::InspectWavetableInput",
                                          TypeInfo::Kind::named, &inspect_wavetable_body};
const TypeInfo kListExemplarsInputType{"ListExemplarsInput",
                                       "kivel_frontier_builder::tools::exemplars::ListExemplarsInput",
                                       TypeInfo::Kind::named, &list_exemplars_body};
const TypeInfo kGetExemplarInputType{"GetExemplarInput", "kivel_frontier_builder::tools::exemplars::GetExemplarInput",
                                     TypeInfo::Kind::named, &get_exemplar_body};
const TypeInfo kOpenExemplarInputType{"OpenExemplarInput",
                                      "kivel_frontier_builder::tools::exemplars::OpenExemplarInput",
                                      TypeInfo::Kind::named, &open_exemplar_body};
const TypeInfo kLoadReferenceInputType{"LoadReferenceInput",
                                       "kivel_frontier_builder::tools::reference::LoadReferenceInput",
                                       TypeInfo::Kind::named, &load_reference_body};
const TypeInfo kAnalyzeReferenceInputType{"AnalyzeReferenceInput",
                                          "kivel_frontier_builder::tools::reference::AnalyzeReferenceInput",
                                          TypeInfo::Kind::named, &analyze_reference_body};
const TypeInfo kDeleteReferenceInputType{"DeleteReferenceInput",
                                         "kivel_frontier_builder::tools::reference::DeleteReferenceInput",
                                         TypeInfo::Kind::named, &delete_reference_body};
const TypeInfo kCompareInputType{"CompareInput", "kivel_frontier_builder::tools::reference::CompareInput",
                                 TypeInfo::Kind::named, &compare_body};

// These functions return a schema by value, so a caller may change its result without affecting
// the `TypeInfo` constants.
json::Value read_audio_output_input_schema() { return input_schema(kReadAudioOutputInputType); }
json::Value render_signal_input_schema() { return input_schema(kRenderSignalInputType); }
json::Value render_notes_input_schema() { return input_schema(kRenderNotesInputType); }
json::Value describe_dsp_op_input_schema() { return input_schema(kDescribeDspOpInputType); }
json::Value inspect_wavetable_input_schema() { return input_schema(kInspectWavetableInputType); }
json::Value list_exemplars_input_schema() { return input_schema(kListExemplarsInputType); }
json::Value get_exemplar_input_schema() { return input_schema(kGetExemplarInputType); }
json::Value open_exemplar_input_schema() { return input_schema(kOpenExemplarInputType); }
json::Value load_reference_input_schema() { return input_schema(kLoadReferenceInputType); }
json::Value analyze_reference_input_schema() { return input_schema(kAnalyzeReferenceInputType); }
json::Value delete_reference_input_schema() { return input_schema(kDeleteReferenceInputType); }
json::Value compare_input_schema() { return input_schema(kCompareInputType); }

}  // namespace kivel::frontier_builder
