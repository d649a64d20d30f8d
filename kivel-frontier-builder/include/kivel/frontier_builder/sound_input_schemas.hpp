#pragma once
// The published input schemas of the discovery, exemplar, probe and reference tools: each record's root
// schema as tool_input_schema (kivel-schema) publishes it, its nested types written in place.

#include "kivel/json/value.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::frontier_builder {

extern const schema::TypeInfo kReadAudioOutputInputType;
extern const schema::TypeInfo kRenderSignalInputType;
extern const schema::TypeInfo kRenderNotesInputType;
extern const schema::TypeInfo kDescribeDspOpInputType;
extern const schema::TypeInfo kInspectWavetableInputType;
extern const schema::TypeInfo kListExemplarsInputType;
extern const schema::TypeInfo kGetExemplarInputType;
extern const schema::TypeInfo kOpenExemplarInputType;
extern const schema::TypeInfo kLoadReferenceInputType;
extern const schema::TypeInfo kAnalyzeReferenceInputType;
extern const schema::TypeInfo kDeleteReferenceInputType;
extern const schema::TypeInfo kCompareInputType;

json::Value read_audio_output_input_schema();
json::Value render_signal_input_schema();
json::Value render_notes_input_schema();
json::Value describe_dsp_op_input_schema();
json::Value inspect_wavetable_input_schema();
json::Value list_exemplars_input_schema();
json::Value get_exemplar_input_schema();
json::Value open_exemplar_input_schema();
json::Value load_reference_input_schema();
json::Value analyze_reference_input_schema();
json::Value delete_reference_input_schema();
json::Value compare_input_schema();

}  // namespace kivel::frontier_builder
