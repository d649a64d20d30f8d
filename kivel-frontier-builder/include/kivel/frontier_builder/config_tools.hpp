#pragma once
// The tools that change what is not the signal graph: `set_synth_config` (the instrument's voice
// configuration; it turns the spec into an instrument) and `set_faceplate` (title, colour theme
// and per-module display names), with their edit steps and result writers, and the list of
// modules the faceplate can name.
//
// Both run their edit inside edit_spec, so a call stores the whole edited spec or nothing; both
// pass null arguments on to their reader, which refuses them.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wire/slot_wire.hpp"

namespace kivel::frontier_builder {

// What set_synth_config answers: the stored configuration with the effective voice count.
struct SynthView {
  spec::SynthMode mode = spec::SynthMode::poly;
  std::uint32_t voices = 0;
  double glide_s = 0.0;
  bool legato = false;
  spec::PhaseMode phase_mode = spec::PhaseMode::continuous;
  spec::Oversample oversample = spec::Oversample::x2;
};

struct NameableModule {
  std::string node;
  std::string label;
  std::uint32_t module = 0;
  friend bool operator==(const NameableModule&, const NameableModule&) = default;
};

struct FaceplateResult {
  std::string note;
  std::vector<NameableModule> nameable_modules;
};

// {glide_s, legato, mode, oversample, phase_mode, voices}; a non-finite glide is null.
[[nodiscard]] json::Value serialize_synth_config_value(const SynthView& view);
// {"synth": serialize_synth_config_value(view)}.
[[nodiscard]] json::Value synth_config_result_to_value(const SynthView& view);
[[nodiscard]] json::Value serialize_nameable_module(const NameableModule& module);
[[nodiscard]] json::Value serialize_set_faceplate_result(const FaceplateResult& result);

// One entry per (spec node, module) that has a control on the faceplate, in the order of the
// module's first control, with that control's module heading; host-binding controls name none.
[[nodiscard]] std::vector<NameableModule> collect_nameable_modules(const spec::KivelSpec& spec);

// "macro_01__t0": the slot's name, "__t" and the target index.
[[nodiscard]] json::Value host_slot_to_json_string(const wire::SlotWire& wire);

// The edit steps; neither refuses.
[[nodiscard]] EditResult set_synth_config_step(spec::KivelSpec& spec, const SetSynthConfigInput& input);
[[nodiscard]] EditResult set_faceplate_step(spec::KivelSpec& spec, const SetFaceplateInput& input);

[[nodiscard]] std::unique_ptr<Tool> make_set_synth_config_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_set_faceplate_tool(SharedSpecStore store);

}  // namespace kivel::frontier_builder
