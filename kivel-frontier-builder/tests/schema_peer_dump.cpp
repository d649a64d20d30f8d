// Writes the published tool schemas and value-type schemas with a corpus of
// argument values, each with our readers' verdict, for the ajv peer check
// (kivel-schema's ajv_peer.js): ajv must judge every value as the readers do. Our own
// validator is held to the same verdicts before anything is written.
//
// The corpus holds the object forms only. The readers also take forms that
// the schemas do not announce, so those are left out: the array form of a
// record (["spec_01"]), the single-key object form of a word ({"master": null})
// and a float with an integer value where an integer is expected (3.0).
// Entries marked lenient are the readers' documented differences from the
// schemas (a node id as a digit string, `params` as JSON text, a negative id
// that the bare integer schema admits, a `voice_count` of 33 that the schema's
// 1–32 refuses while the tool clamps it, a compare `stimulus` that the schema
// takes as any object and leaves to render_test_notes' and render_test_signal's
// schemas): there the schema's verdict is the opposite of the reader's, and both
// are checked.
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/frontier_builder/discovery_inputs.hpp"
#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/schema/validator.hpp"
#include "kivel/spec/spec_json.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;

namespace {

struct Entry {
  const char* schema;
  const char* document;
  bool lenient = false;
};

constexpr Entry kCorpus[] = {
    {"SpecIdInput", R"({"spec_id":"spec_01"})"},
    {"SpecIdInput", R"({"spec_id":""})"},
    {"SpecIdInput", R"({})"},
    {"SpecIdInput", R"({"spec_id":1})"},
    {"SpecIdInput", R"({"spec_id":null})"},
    {"SpecIdInput", R"({"spec_id":"a","extra":1})"},
    {"SpecIdInput", R"({"zz":1})"},
    {"SpecIdInput", R"(null)"},
    {"SpecIdInput", R"("spec_01")"},
    {"NoInput", R"({})"},
    {"NoInput", R"({"x":1})"},
    {"NoInput", R"(null)"},
    {"NoInput", R"(3)"},
    {"NoInput", R"("all")"},
    {"GraphTarget", R"("voice")"},
    {"GraphTarget", R"("master")"},
    {"GraphTarget", R"("Voice")"},
    {"GraphTarget", R"("")"},
    {"GraphTarget", R"(null)"},
    {"GraphTarget", R"(1)"},
    {"GraphTarget", R"(["voice"])"},
    {"AudioFormat", R"("summary")"},
    {"AudioFormat", R"("spectrogram")"},
    {"AudioFormat", R"("wav")"},
    {"AudioFormat", R"("flac")"},
    {"AudioFormat", R"("pcm")"},
    {"AudioFormat", R"("ogg")"},
    {"AudioFormat", R"(null)"},
    {"InspectWavetableFormat", R"("summary")"},
    {"InspectWavetableFormat", R"("panel")"},
    {"InspectWavetableFormat", R"("full")"},
    {"InspectWavetableFormat", R"(true)"},
    {"ExemplarFamily", R"("synth")"},
    {"ExemplarFamily", R"("fx")"},
    {"ExemplarFamily", R"("FX")"},
    {"ExemplarFamily", R"(0)"},
    {"PortTargetInput", R"({"node":3,"arg":"cutoff_hz"})"},
    {"PortTargetInput", R"({"arg":"","node":0})"},
    {"PortTargetInput", R"({"node":3})"},
    {"PortTargetInput", R"({"arg":"q"})"},
    {"PortTargetInput", R"({"node":"3","arg":"q"})", true},
    {"PortTargetInput", R"({"node":1.5,"arg":"q"})"},
    {"PortTargetInput", R"({"node":3,"arg":"q","x":1})"},
    {"PortTargetInput", R"({"node":3,"arg":null})"},
    {"PortTargetInput", R"("n3")"},
    {"PortTargetInput list", R"([])"},
    {"PortTargetInput list", R"([{"node":1,"arg":"a"},{"node":2,"arg":"b"}])"},
    {"PortTargetInput list", R"([{"node":1}])"},
    {"PortTargetInput list", R"({"node":1,"arg":"a"})"},
    {"PortTargetInput list", R"(null)"},
    {"optional PortTargetInput list", R"(null)"},
    {"optional PortTargetInput list", R"([{"node":1,"arg":"a"}])"},
    {"optional PortTargetInput list", R"([{"node":1,"arg":"a","z":0}])"},
    {"optional PortTargetInput list", R"(7)"},
    {"SynthMode", R"("mono")"},
    {"SynthMode", R"("poly")"},
    {"SynthMode", R"("stereo")"},
    {"SynthMode", R"(null)"},
    {"PhaseMode", R"("continuous")"},
    {"PhaseMode", R"("retrigger")"},
    {"PhaseMode", R"("Retrigger")"},
    {"Oversample", R"("off")"},
    {"Oversample", R"("x4")"},
    {"Oversample", R"("x8")"},
    {"Oversample", R"(2)"},
    {"ThemeSpec", R"({})"},
    {"ThemeSpec", R"({"accent_hex":"#2e8c7b","panel_hex":"#f2efe9","background_hex":"#e9e6e0"})"},
    {"ThemeSpec", R"({"accent_hex":"#fff","glow":true})"},
    {"ThemeSpec", R"({"accent_hex":1})"},
    {"ThemeSpec", R"({"panel_hex":null})"},
    {"ThemeSpec", R"("dark")"},
    {"MacroPlan", R"({"label":"Tone","targets":[]})"},
    {"MacroPlan", R"({"label":"Tone","slot":"macro_01","targets":[]})"},
    {"MacroPlan", R"({"label":"Tone","slot":null,"targets":[]})"},
    {"MacroPlan", R"({"label":"Tone","slot":"macro_01","targets":[{"node_id":"fx","dsp_node":3,"arg":"cutoff_hz","min":200,"max":8000.5}]})"},
    {"MacroPlan", R"({"label":"Tone","targets":[{"node_id":"fx","dsp_node":3,"arg":"cutoff_hz","min":0,"max":1,"curve":{"type":"log"}}]})"},
    {"MacroPlan", R"({"label":"Tone","targets":[{"node_id":"fx","dsp_node":3,"arg":"cutoff_hz","max":1}]})"},
    {"MacroPlan", R"({"label":"Tone","targets":[{"node_id":"fx","dsp_node":"3","arg":"cutoff_hz","min":0,"max":1}]})"},
    {"MacroPlan", R"({"label":"Tone","slot":"not_a_slot","targets":[]})"},
    {"MacroPlan", R"({"targets":[]})"},
    {"MacroPlan", R"({"label":"Tone"})"},
    {"MacroPlan", R"({"label":"Tone","targets":[],"note":"kept aside"})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine"})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","params":{"freq_hz":220},"rack_id":null,"target":"master"})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","params":null,"rack_id":3})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","params":"{\"freq_hz\":1}"})", true},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","rack_id":"3"})", true},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","rack_id":-3})", true},
    {"AddNodeInput", R"({"spec_id":"s"})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","params":[1]})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","target":"Voice"})"},
    {"AddNodeInput", R"({"spec_id":"s","op":"sine","extra":1})"},
    {"ConnectInput", R"({"spec_id":"s","from":"input","to":2,"inlet":"audio"})"},
    {"ConnectInput", R"({"spec_id":"s","from":1,"to":2,"inlet":"cutoff_hz","amount":-0.5})"},
    {"ConnectInput", R"({"spec_id":"s","from":1,"to":2,"inlet":"q","amount":null})"},
    {"ConnectInput", R"({"spec_id":"s","from":1,"to":"2","inlet":"q"})", true},
    {"ConnectInput", R"({"spec_id":"s","from":1,"to":2})"},
    {"ConnectInput", R"({"spec_id":"s","from":1,"to":2,"inlet":"q","amount":"1"})"},
    {"ConnectInput", R"({"spec_id":"s","from":1,"to":2,"inlet":1})"},
    {"DisconnectInput", R"({"spec_id":"s","to":2,"inlet":"audio"})"},
    {"DisconnectInput", R"({"spec_id":"s","to":2,"inlet":"audio","amount":1})"},
    {"GraphInspectInput", R"({"spec_id":"s"})"},
    {"GraphInspectInput", R"({"spec_id":"s","target":"master","sample_data":false})"},
    {"GraphInspectInput", R"({"spec_id":"s","sample_data":"no"})"},
    {"GraphInspectInput", R"({"spec_id":"s","samples":false})"},
    {"NodeIdInput", R"({"spec_id":"s","node_id":4})"},
    {"NodeIdInput", R"({"spec_id":"s","node_id":4,"target":"master"})"},
    {"NodeIdInput", R"({"spec_id":"s","node_id":"4"})", true},
    {"NodeIdInput", R"({"spec_id":"s","node_id":-4})", true},
    {"NodeIdInput", R"({"spec_id":"s","node_id":4.5})"},
    {"NodeIdInput", R"({"spec_id":"s","node_id":4,"target":null})"},
    {"NodeIdInput", R"({"spec_id":"s","node_id":4,"rack_id":2})"},
    {"ImportSampleInput", R"({"spec_id":"s","node_id":1,"path":"/a.wav","no_loop":true,"loop_start":0,"loop_end":9})"},
    {"ImportSampleInput", R"({"spec_id":"s","node_id":1,"wav_base64":null,"root_hz":261.6})"},
    {"ImportSampleInput", R"({"spec_id":"s","node_id":1,"no_loop":null})"},
    {"ImportSampleInput", R"({"spec_id":"s","node_id":1,"loop_start":-1})"},
    {"SetEnabledInput", R"({"spec_id":"s","node_id":1,"enabled":false})"},
    {"SetEnabledInput", R"({"spec_id":"s","node_id":1,"enabled":"no"})"},
    {"SetParamInput", R"({"spec_id":"s","node_id":1,"arg":"q","value":0.7})"},
    {"SetParamInput", R"({"spec_id":"s","node_id":1,"arg":"q"})"},
    {"SwapOpInput", R"({"spec_id":"s","node_id":1,"op":"saw"})"},
    {"SwapOpInput", R"({"spec_id":"s","node_id":1,"op":null})"},
    {"SetSourceInput", R"({"spec_id":"s","node_id":1,"source":{"analog":{"shape":"saw"}}})"},
    {"SetSourceInput", R"({"spec_id":"s","node_id":1,"source":null})"},
    {"SetSourceInput", R"({"spec_id":"s","node_id":1})"},
    {"SetModAmountInput", R"({"spec_id":"s","from":"input","to":2,"param":"q","amount":2.5})"},
    {"SetModAmountInput", R"({"spec_id":"s","from":"input","to":2,"param":"q"})"},
    {"CreateRackInput", R"({"spec_id":"s","nodes":[1,2],"name":"Amp"})"},
    {"CreateRackInput", R"({"spec_id":"s","nodes":[],"name":null,"target":"voice"})"},
    {"CreateRackInput", R"({"spec_id":"s","nodes":["1"]})", true},
    {"CreateRackInput", R"({"spec_id":"s","nodes":3})"},
    {"CreateRackInput", R"({"spec_id":"s","name":"x"})"},
    {"UnwrapRackInput", R"({"spec_id":"s","rack_id":9})"},
    {"UnwrapRackInput", R"({"spec_id":"s","rack_id":null})"},
    {"PublishPortInput", R"({"spec_id":"s","rack_id":9,"port":"tone","label":"Tone","targets":[{"node":2,"arg":"q"}]})"},
    {"PublishPortInput", R"({"spec_id":"s","rack_id":9,"port":"tone","targets":[]})"},
    {"PublishPortInput", R"({"spec_id":"s","rack_id":9,"port":"tone","targets":[{"node":2}]})"},
    {"PublishPortInput", R"({"spec_id":"s","rack_id":9,"port":"tone"})"},
    {"UnpublishPortInput", R"({"spec_id":"s","rack_id":9,"port":"tone"})"},
    {"UnpublishPortInput", R"({"spec_id":"s","rack_id":9,"port":7})"},
    {"RackMembersInput", R"({"spec_id":"s","rack_id":9,"nodes":[3]})"},
    {"RackMembersInput", R"({"spec_id":"s","rack_id":9,"nodes":[3],"targets":[]})"},
    {"SetSynthConfigInput", R"({"spec_id":"s"})"},
    {"SetSynthConfigInput", R"({"spec_id":"s","mode":"mono","voice_count":1,"glide_s":0.05,"legato":true})"},
    {"SetSynthConfigInput", R"({"spec_id":"s","mode":null,"phase_mode":"retrigger","oversample":"x4"})"},
    {"SetSynthConfigInput", R"({"spec_id":"s","voice_count":16,"glide_s":5})"},
    {"SetSynthConfigInput", R"({"spec_id":"s","voice_count":33})", true},
    {"SetSynthConfigInput", R"({"spec_id":"s","glide_s":6})", true},
    {"SetSynthConfigInput", R"({"spec_id":"s","voices":4})"},
    {"SetSynthConfigInput", R"({"spec_id":"s","mode":"duo"})"},
    {"SetSynthConfigInput", R"({"spec_id":"s","legato":1})"},
    {"SetSynthConfigInput", R"({"mode":"poly"})"},
    {"SetFaceplateInput", R"({"spec_id":"s"})"},
    {"SetFaceplateInput", R"({"spec_id":"s","title":"Acid Bass","theme":{"accent_hex":"#ff0000"}})"},
    {"SetFaceplateInput", R"({"spec_id":"s","names":[{"node":"voice","module":2,"name":"Amp Env"}],"title":null})"},
    {"SetFaceplateInput", R"({"spec_id":"s","names":null,"theme":null})"},
    {"SetFaceplateInput", R"({"spec_id":"s","theme":"dark"})"},
    {"SetFaceplateInput", R"({"spec_id":"s","names":[{"node":"voice","name":"x"}]})"},
    {"SetFaceplateInput", R"({"spec_id":"s","names":[{"node":"voice","module":1,"name":"x","extra":1}]})"},
    {"SetFaceplateInput", R"({"spec_id":"s","names":"voice"})"},
    {"SetFaceplateInput", R"({"spec_id":"s","layout":1})"},
    {"BindMacroInput", R"({"spec_id":"s","macros":[]})"},
    {"BindMacroInput", R"({"spec_id":"s"})"},
    {"BindMacroInput", R"({"spec_id":"s","macros":null})"},
    {"UnbindMacroInput", R"({"spec_id":"s","slots":["macro_03","no_such_slot"]})"},
    {"UnbindMacroInput", R"({"spec_id":"s","slots":[3]})"},
    {"UnbindMacroInput", R"({"spec_id":"s","slot":[]})"},
    {"ReadAudioOutputInput", R"({})"},
    {"ReadAudioOutputInput", R"({"window_ms":200,"bins":32,"format":"spectrogram"})"},
    {"ReadAudioOutputInput", R"({"window_ms":null,"bins":null})"},
    {"ReadAudioOutputInput", R"({"format":"mp3"})"},
    {"ReadAudioOutputInput", R"({"window_ms":-1})"},
    {"ReadAudioOutputInput", R"({"window":200})"},
    {"RenderSignalInput", R"({"stimulus":{"kind":"log_chirp","from_hz":20,"to_hz":20000,"duration_ms":2000}})"},
    {"RenderSignalInput", R"({"stimulus":{"kind":"sine_tone","freq_hz":440,"duration_ms":500},"spec_id":"spec_02","format":"wav"})"},
    {"RenderSignalInput", R"({"spec_id":"spec_02"})"},
    {"RenderSignalInput", R"({"stimulus":{"kind":"single_note","pitch":60}})"},
    {"RenderNotesInput", R"({"clip_preset":"melody","octave":-1,"format":"flac"})"},
    {"RenderNotesInput", R"({"stimulus":{"kind":"retrigger","pitch":48,"count":4,"note_ms":120}})"},
    {"RenderNotesInput", R"({"stimulus":null,"spec_id":null})"},
    {"RenderNotesInput", R"({"octave":1.5})"},
    {"RenderNotesInput", R"({"stimulus":{"kind":"impulse"}})"},
    {"DescribeDspOpInput", R"({"op":"lowpass_hz"})"},
    {"DescribeDspOpInput", R"({})"},
    {"DescribeDspOpInput", R"({"op":"pass","x":1})"},
    {"InspectWavetableInput", R"({"name":"saw","frames":9,"format":"panel"})"},
    // The nullable format keeps its two-word "enum", so the schema refuses the null the reader takes.
    {"InspectWavetableInput", R"({"name":"saw","frames":null,"format":null})", true},
    {"InspectWavetableInput", R"({"name":"saw","frames":-1})"},
    {"InspectWavetableInput", R"({"name":"saw","format":"Panel"})"},
    {"LoadReferenceInput", R"({"path":"/home/u/kick.wav","name":"kick"})"},
    {"LoadReferenceInput", R"({"wav_b64":"UklGRg==","bins":128,"note":"kept"})"},
    {"LoadReferenceInput", R"({"path":7})"},
    {"AnalyzeReferenceInput", R"({"name":"current","format":"spectrogram"})"},
    {"AnalyzeReferenceInput", R"({"format":"ogg"})"},
    {"DeleteReferenceInput", R"({"name":"kick"})"},
    {"DeleteReferenceInput", R"({})"},
    {"CompareInput", R"({})"},
    {"CompareInput", R"({"name":"current","stimulus":{"kind":"chord","pitches":[60,64,67],"duration_ms":800},"format":"spectrogram","octave":null})"},
    {"CompareInput", R"({"stimulus":{"kind":"white_noise","duration_ms":500},"format":"anything"})"},
    {"CompareInput", R"({"stimulus":{"kind":"nope"}})", true},
    {"CompareInput", R"({"octave":"1"})"},
};

template <class T>
json::Value in_place() {
  schema::Generator g(schema::Settings::draft07_inline());
  return value_schema<T>(g);
}

template <class R>
bool reads(R r) {
  return r.has_value();
}

bool reader_verdict(std::string_view schema, const json::Value& v) {
  if (schema == "SpecIdInput") return reads(parse_spec_id_input(v, "validate_spec"));
  if (schema == "NoInput") return reads(parse_no_input(v, "list_dsp_ops"));
  if (schema == "GraphTarget") return reads(read_graph_target(v.clone()));
  if (schema == "AudioFormat") return reads(read_audio_format(v.clone()));
  if (schema == "InspectWavetableFormat") return reads(read_inspect_wavetable_format(v.clone()));
  if (schema == "ExemplarFamily") return reads(read_exemplar_family(v.clone()));
  if (schema == "PortTargetInput") return reads(json::read_as<PortTargetInput>(v.clone()));
  if (schema == "PortTargetInput list") return reads(json::read_as<std::vector<PortTargetInput>>(v.clone()));
  if (schema == "SynthMode") return reads(spec::read_synth_mode(v.clone()));
  if (schema == "PhaseMode") return reads(spec::read_phase_mode(v.clone()));
  if (schema == "Oversample") return reads(spec::read_oversample(v.clone()));
  if (schema == "ThemeSpec") return reads(json::read_as<spec::ThemeSpec>(v.clone()));
  if (schema == "MacroPlan") return reads(json::read_as<spec::MacroPlan>(v.clone()));
  if (schema == "AddNodeInput") return reads(parse_add_node_input(v, "graph_add_node"));
  if (schema == "ConnectInput") return reads(parse_connect_input(v, "graph_connect"));
  if (schema == "DisconnectInput") return reads(parse_disconnect_input(v, "graph_disconnect"));
  if (schema == "GraphInspectInput") return reads(parse_graph_inspect_input(v, "graph_inspect"));
  if (schema == "NodeIdInput") return reads(parse_node_id_input(v, "graph_remove_node"));
  if (schema == "ImportSampleInput") return reads(parse_import_sample_input(v, "import_sample"));
  if (schema == "SetEnabledInput") return reads(parse_set_enabled_input(v, "graph_set_enabled"));
  if (schema == "SetParamInput") return reads(parse_set_param_input(v, "graph_set_param"));
  if (schema == "SwapOpInput") return reads(parse_swap_op_input(v, "graph_swap_op"));
  if (schema == "SetSourceInput") return reads(parse_set_source_input(v, "graph_set_source"));
  if (schema == "SetModAmountInput") return reads(parse_set_mod_amount_input(v, "set_mod_amount"));
  if (schema == "CreateRackInput") return reads(parse_create_rack_input(v, "graph_create_rack"));
  if (schema == "UnwrapRackInput") return reads(parse_unwrap_rack_input(v, "graph_unwrap_rack"));
  if (schema == "PublishPortInput") return reads(parse_publish_port_input(v, "graph_publish_port"));
  if (schema == "UnpublishPortInput") return reads(parse_unpublish_port_input(v, "graph_unpublish_port"));
  if (schema == "SetSynthConfigInput") return reads(parse_set_synth_config_input(v, "set_synth_config"));
  if (schema == "SetFaceplateInput") return reads(parse_set_faceplate_input(v, "set_faceplate"));
  if (schema == "BindMacroInput") return reads(parse_bind_macro_input(v, "bind_macro"));
  if (schema == "UnbindMacroInput") return reads(parse_unbind_macro_input(v, "unbind_macro"));
  if (schema == "RackMembersInput") return reads(parse_rack_members_input(v, "graph_move_into_rack"));
  if (schema == "ReadAudioOutputInput") return reads(parse_read_audio_output_input(v, "read_audio_output"));
  if (schema == "RenderSignalInput") return reads(parse_render_signal_input(v, "render_test_signal"));
  if (schema == "RenderNotesInput") return reads(parse_render_notes_input(v, "render_test_notes"));
  if (schema == "DescribeDspOpInput") return reads(parse_describe_dsp_op_input(v, "describe_dsp_op"));
  if (schema == "InspectWavetableInput") return reads(parse_inspect_wavetable_input(v, "inspect_wavetable"));
  if (schema == "LoadReferenceInput") return reads(parse_load_reference_input(v, "load_reference"));
  if (schema == "AnalyzeReferenceInput") return reads(parse_analyze_reference_input(v, "analyze_reference"));
  if (schema == "DeleteReferenceInput") return reads(parse_delete_reference_input(v, "delete_reference"));
  if (schema == "CompareInput") return reads(parse_compare_input(v, "compare_to_reference"));
  if (schema == "optional PortTargetInput list") {
    return reads(json::read_as<std::optional<std::vector<PortTargetInput>>>(v.clone()));
  }
  return false;
}

}  // namespace

int main() {
  json::Object schemas;
  schemas.insert("SpecIdInput", spec_id_input_schema());
  schemas.insert("NoInput", no_input_schema());
  schemas.insert("GraphTarget", in_place<GraphTarget>());
  schemas.insert("AudioFormat", in_place<AudioFormat>());
  schemas.insert("InspectWavetableFormat", in_place<InspectWavetableFormat>());
  schemas.insert("ExemplarFamily", in_place<ExemplarFamily>());
  schemas.insert("PortTargetInput", in_place<PortTargetInput>());
  schemas.insert("PortTargetInput list", in_place<std::vector<PortTargetInput>>());
  schemas.insert("optional PortTargetInput list", in_place<std::optional<std::vector<PortTargetInput>>>());
  schemas.insert("SynthMode", in_place<spec::SynthMode>());
  schemas.insert("PhaseMode", in_place<spec::PhaseMode>());
  schemas.insert("Oversample", in_place<spec::Oversample>());
  schemas.insert("ThemeSpec", in_place<spec::ThemeSpec>());
  schemas.insert("MacroPlan", in_place<spec::MacroPlan>());
  for (const InputSchemaEntry& e : input_schema_entries()) {
    if (!schemas.contains(e.record)) schemas.insert(std::string(e.record), input_schema(*e.type));
  }

  std::map<std::string, schema::Validator, std::less<>> validators;
  for (const json::Member& m : schemas) {
    auto v = schema::Validator::compile(m.value);
    if (!v) {
      std::fprintf(stderr, "schema %s does not compile: %s\n", m.key.c_str(), v.error().message().c_str());
      return 1;
    }
    validators.emplace(m.key, std::move(*v));
  }

  json::Array cases;
  for (const Entry& e : kCorpus) {
    auto document = json::parse(e.document);
    if (!document || !schemas.contains(e.schema)) {
      std::fprintf(stderr, "bad corpus entry %s %s\n", e.schema, e.document);
      return 1;
    }
    // A lenient entry: the schema judges it the other way round from the reader.
    const bool valid = reader_verdict(e.schema, *document) != e.lenient;
    if (validators.find(e.schema)->second.is_valid(*document) != valid) {
      std::fprintf(stderr, "%s %s: our validator disagrees with the reader%s\n", e.schema, e.document,
                   e.lenient ? " (a leniency)" : "");
      return 1;
    }
    cases.push_back(json::make_object(
        {{"schema", e.schema}, {"document", std::move(*document)}, {"name", e.document}, {"valid", valid}}));
  }
  const std::string text =
      json::to_text(json::make_object({{"schemas", json::Value(std::move(schemas))}, {"corpus", json::Value(std::move(cases))}}));
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
