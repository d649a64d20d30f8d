// Every builder tool, the input record it reads, its parse entry (empty where
// the tool reads its input inside its own call) and what null arguments become.
// Made once from the tool input documentation.

#include "kivel/frontier_builder/tool_input.hpp"

namespace kivel::frontier_builder {

namespace {

// Keeps one constant table of tool names with their input handling and hands it out as a read-only
// view. Record and parser names are stored as text, so the compiler does not tie them to the real
// types and functions: renaming a parser means editing its row by hand. Searching is left to the
// caller, and rows are grouped by kind of input rather than sorted by name, so a binary search on
// the name would not work.
constexpr NullArguments kEmpty = NullArguments::empty_object;
constexpr NullArguments kRefused = NullArguments::refused;

// The size is spelled out and has to follow the rows: a 47th row would not compile, while removing
// one without lowering the number would leave a blank entry at the end. The null rule belongs to
// the tool, not to the record. Five tools read SpecIdInput, yet propose_spec refuses null
// arguments where the other four treat them as an empty object. The two rows with an empty parse
// entry, set_synth_config and set_faceplate, call their own parsers from call().
constexpr std::array<ToolInputEntry, 46> kToolInputs = {{
    {"validate_spec", "SpecIdInput", "parse_spec_id_input", kEmpty},
    {"compile_check", "SpecIdInput", "parse_spec_id_input", kEmpty},
    {"inspect_spec", "SpecIdInput", "parse_spec_id_input", kEmpty},
    {"list_tunable_args", "SpecIdInput", "parse_spec_id_input", kEmpty},
    {"graph_inspect", "GraphInspectInput", "parse_graph_inspect_input", kEmpty},
    {"graph_validate", "GraphViewInput", "parse_graph_view_input", kEmpty},
    {"propose_spec", "SpecIdInput", "parse_spec_id_input", kRefused},
    {"list_dsp_ops", "NoInput", "parse_no_input", kEmpty},
    {"list_wavetables", "NoInput", "parse_no_input", kEmpty},
    {"get_kivel_spec_template", "NoInput", "parse_no_input", kEmpty},
    {"list_node_ops", "NoInput", "parse_no_input", kEmpty},
    {"list_references", "NoInput", "parse_no_input", kEmpty},
    {"read_diagnostics", "NoInput", "parse_no_input", kEmpty},
    {"bind_macro", "BindMacroInput", "parse_bind_macro_input", kRefused},
    {"unbind_macro", "UnbindMacroInput", "parse_unbind_macro_input", kRefused},
    {"graph_remove_node", "NodeIdInput", "parse_node_id_input", kRefused},
    {"graph_set_output", "NodeIdInput", "parse_node_id_input", kRefused},
    {"graph_swap_op", "SwapOpInput", "parse_swap_op_input", kRefused},
    {"graph_add_node", "AddNodeInput", "parse_add_node_input", kRefused},
    {"graph_connect", "ConnectInput", "parse_connect_input", kRefused},
    {"graph_set_param", "SetParamInput", "parse_set_param_input", kRefused},
    {"graph_set_source", "SetSourceInput", "parse_set_source_input", kRefused},
    {"graph_create_rack", "CreateRackInput", "parse_create_rack_input", kRefused},
    {"graph_disconnect", "DisconnectInput", "parse_disconnect_input", kRefused},
    {"graph_set_enabled", "SetEnabledInput", "parse_set_enabled_input", kRefused},
    {"graph_unwrap_rack", "UnwrapRackInput", "parse_unwrap_rack_input", kRefused},
    {"graph_publish_port", "PublishPortInput", "parse_publish_port_input", kRefused},
    {"graph_move_into_rack", "RackMembersInput", "parse_rack_members_input", kRefused},
    {"graph_move_out_of_rack", "RackMembersInput", "parse_rack_members_input", kRefused},
    {"import_sample", "ImportSampleInput", "parse_import_sample_input", kRefused},
    {"set_mod_amount", "SetModAmountInput", "parse_set_mod_amount_input", kRefused},
    {"graph_unpublish_port", "UnpublishPortInput", "parse_unpublish_port_input", kRefused},
    {"render_test_notes", "RenderNotesInput", "parse_render_notes_input", kEmpty},
    {"render_test_signal", "RenderSignalInput", "parse_render_signal_input", kEmpty},
    {"read_audio_output", "ReadAudioOutputInput", "parse_read_audio_output_input", kEmpty},
    {"describe_dsp_op", "DescribeDspOpInput", "parse_describe_dsp_op_input", kEmpty},
    {"inspect_wavetable", "InspectWavetableInput", "parse_inspect_wavetable_input", kEmpty},
    {"get_exemplar", "GetExemplarInput", "parse_get_exemplar_input", kEmpty},
    {"open_exemplar", "OpenExemplarInput", "parse_open_exemplar_input", kEmpty},
    {"list_exemplars", "ListExemplarsInput", "parse_list_exemplars_input", kEmpty},
    {"compare_to_reference", "CompareInput", "parse_compare_input", kEmpty},
    {"load_reference", "LoadReferenceInput", "parse_load_reference_input", kEmpty},
    {"delete_reference", "DeleteReferenceInput", "parse_delete_reference_input", kEmpty},
    {"analyze_reference", "AnalyzeReferenceInput", "parse_analyze_reference_input", kEmpty},
    {"set_synth_config", "SetSynthConfigInput", "", kRefused},
    {"set_faceplate", "SetFaceplateInput", "", kRefused},
}};

}  // namespace

// The span points at a constant with static storage, so it stays valid for the whole run and
// callers may keep it without copying.
std::span<const ToolInputEntry> tool_inputs() noexcept { return kToolInputs; }

}  // namespace kivel::frontier_builder
