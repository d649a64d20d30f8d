// set_synth_config and set_faceplate: their edit steps, result writers and tool objects.

#include <set>
#include <utility>

#include <fmt/format.h>

#include "../config_texts.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/frontier_builder/config_tools.hpp"
#include "kivel/json/error.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"

namespace kivel::frontier_builder {
namespace {

using json::Value;

// Changes the synth settings and the faceplate of a stored spec. Each tool object parses its
// arguments and then gives edit_spec a step function, which alters the spec and returns the JSON
// answer; a parse error returns before the store is used. Both steps take the current block or a
// default, overlay just the fields that were given and write the whole block back. The serializers
// below turn the results into JSON, and the store handle is the sole state a tool object holds.
class SetSynthConfigTool final : public Tool {
public:
  explicit SetSynthConfigTool(SharedSpecStore store) : store_(std::move(store)) {}
  ToolDefinition definition() const override {
    return {"set_synth_config", std::string(config_texts::text("set_synth_config")), set_synth_config_input_schema()};
  }
  ToolOutcome call(const Value& arguments) override {
    auto input = parse_set_synth_config_input(arguments, "set_synth_config");
    if (!input) return ToolOutcome::err(std::move(input.error()));
    return edit_spec(store_, input->spec_id, [&](spec::KivelSpec& s) { return set_synth_config_step(s, *input); });
  }
  // SetFaceplateTool has no such override and keeps the scope that the base class gives.
  ToolScope scope() const override { return ToolScope::synth; }

private:
  SharedSpecStore store_;
};

class SetFaceplateTool final : public Tool {
public:
  explicit SetFaceplateTool(SharedSpecStore store) : store_(std::move(store)) {}
  ToolDefinition definition() const override {
    return {"set_faceplate", std::string(config_texts::text("set_faceplate")), set_faceplate_input_schema()};
  }
  ToolOutcome call(const Value& arguments) override {
    auto input = parse_set_faceplate_input(arguments, "set_faceplate");
    if (!input) return ToolOutcome::err(std::move(input.error()));
    return edit_spec(store_, input->spec_id, [&](spec::KivelSpec& s) { return set_faceplate_step(s, *input); });
  }

private:
  SharedSpecStore store_;
};

}  // namespace

Value serialize_synth_config_value(const SynthView& v) {
  json::Object o;
  json::put_member_str(o, "mode", spec::name_of(v.mode));
  json::put_member_u32(o, "voices", v.voices);
  json::put_member_f64(o, "glide_s", v.glide_s);  // a non-finite value prints as null
  json::put_member_bool(o, "legato", v.legato);
  json::put_member_str(o, "phase_mode", spec::name_of(v.phase_mode));
  json::put_member_str(o, "oversample", spec::name_of(v.oversample));
  return Value(std::move(o));
}

Value synth_config_result_to_value(const SynthView& view) {
  json::Object o;
  json::put_member(o, "synth", serialize_synth_config_value(view));
  return Value(std::move(o));
}

Value serialize_nameable_module(const NameableModule& m) {
  json::Object o;
  json::put_member_str(o, "node", m.node);
  json::put_member_u32(o, "module", m.module);
  json::put_member_str(o, "label", m.label);
  return Value(std::move(o));
}

Value serialize_set_faceplate_result(const FaceplateResult& r) {
  json::Object o;
  json::put_member_str(o, "note", r.note);
  json::put_member(o, "nameable_modules", json::list_to_value(r.nameable_modules, &serialize_nameable_module));
  return Value(std::move(o));
}

// Lists each module once, in the order of its first control: three knobs on one module give one
// entry, labelled with the heading found on the first.
std::vector<NameableModule> collect_nameable_modules(const spec::KivelSpec& spec) {
  const control_surface::ControlSurface surface = control_surface::derive_control_surface(spec);
  std::vector<NameableModule> out;
  // The keys are views into the surface's strings, so the surface must outlive this set.
  std::set<std::pair<std::string_view, std::uint32_t>> seen;
  for (const control_surface::SurfaceControl& c : surface.controls) {
    // Tested before the module is marked as seen. A macro slot therefore cannot hide a later
    // ordinary control of the same module, and a module that has macro slots alone is not listed.
    if (c.kind.get<control_surface::ControlKind::MacroSlot>() != nullptr) continue;
    if (!seen.emplace(c.spec_node, c.dsp_node).second) continue;
    out.push_back(NameableModule{c.spec_node, c.module, c.dsp_node});
  }
  return out;
}

Value host_slot_to_json_string(const wire::SlotWire& wire) { return Value(wire.to_wire_string()); }

EditResult set_synth_config_step(spec::KivelSpec& s, const SetSynthConfigInput& in) {
  // Edits go to a copy, and fields that were not given keep their stored values, or the defaults
  // if the spec had no synth block.
  spec::SynthConfig config = s.synth.value_or(spec::SynthConfig{});
  // A value stored otherwise than asked is said so in the answer, never changed in silence.
  json::Array notes;
  const auto clamped = [&notes](std::string_view field, auto asked, std::string_view range, auto limit, auto stored) {
    const std::string within = fmt::format(fmt::runtime(range), limit);
    notes.push_back(Value(fmt::format(fmt::runtime(config_texts::kClampedNote), field, asked, within, stored)));
  };
  if (in.mode) config.mode = *in.mode;
  if (in.voice_count) {
    config.set_voice_count(*in.voice_count);
    // The setter may store another value than it was given, so the result is compared with the
    // request afterwards.
    if (config.voice_count != *in.voice_count)
      clamped("voice_count", *in.voice_count, config_texts::kVoiceCountRange, spec::MAX_VOICES, config.voice_count);
  }
  if (in.glide_s) {
    config.set_glide_s(*in.glide_s);
    // A NaN request compares unequal to everything, so it gets a note as well.
    if (!(config.glide_s == *in.glide_s))
      clamped("glide_s", *in.glide_s, config_texts::kGlideRange, spec::kMaxGlideS, config.glide_s);
  }
  if (in.legato) config.legato = *in.legato;
  if (in.phase_mode) config.phase_mode = *in.phase_mode;
  if (in.oversample) config.oversample = *in.oversample;
  // Runs even when no optional field was given, so such a call still creates the block and marks
  // the spec as a synth.
  s.synth = config;
  s.identity.family = spec::KivelFamily::synth;
  // The answer shows effective_voices(), while a voice_count note quotes the stored number.
  Value answer = synth_config_result_to_value(SynthView{config.mode, config.effective_voices(), config.glide_s,
                                                        config.legato, config.phase_mode, config.oversample});
  // The key is added just when a value was adjusted, so its absence means that each given value
  // was stored as asked.
  if (!notes.empty()) answer.if_object()->insert("notes", Value(std::move(notes)));
  return answer;
}

EditResult set_faceplate_step(spec::KivelSpec& s, const SetFaceplateInput& in) {
  spec::VisualSpec visual = s.visual.value_or(spec::VisualSpec::with_title(s.identity.name));
  if (in.theme) {
    // An empty colour means no change, so a theme may carry one colour and leave the other two
    // alone.
    if (!in.theme->accent_hex.empty()) visual.theme.accent_hex = in.theme->accent_hex;
    if (!in.theme->panel_hex.empty()) visual.theme.panel_hex = in.theme->panel_hex;
    if (!in.theme->background_hex.empty()) visual.theme.background_hex = in.theme->background_hex;
  }
  if (in.title) {
    const std::string_view trimmed = json::trim_unicode_space(*in.title);
    // A title of nothing but spaces is ignored. Otherwise the trimmed text becomes both the spec's
    // name and the faceplate title: "  Lead  " is stored as "Lead" in both.
    if (!trimmed.empty()) {
      s.identity.name = std::string(trimmed);
      visual.title = std::string(trimmed);
    }
  }
  // Has to follow the title handling, so that a stored visual block without a title picks up the
  // name just set.
  if (visual.title.empty()) visual.title = s.identity.name;
  s.visual = std::move(visual);

  std::vector<std::string> ignored;
  for (const NameEntry& e : in.names) {
    bool applied = false;
    for (spec::NodeSpec& n : s.graph.nodes) {
      if (n.id.value != e.node) continue;
      // The first spec node of that id decides; a module inside a rack is not found.
      if (n.dsp) applied = n.dsp->rename_node(node_graph::NodeId{e.module}, e.name);
      break;
    }
    // An unmatched name does not fail the call: node osc with module 4 is recorded as osc#4 and
    // listed in the note, while the other changes stand.
    if (!applied) ignored.push_back(e.node + "#" + std::to_string(e.module));
  }

  FaceplateResult result;
  // Collected after the renames, so the surface is derived from the edited spec.
  result.nameable_modules = collect_nameable_modules(s);
  result.note = "faceplate set: title/theme/names applied";
  if (!ignored.empty()) {
    result.note += "; ignored name for unknown module(s) [";
    for (std::size_t i = 0; i < ignored.size(); ++i) {
      if (i > 0) result.note += ", ";
      result.note += json::debug_quote(ignored[i]);
    }
    result.note += "]";
  }
  return serialize_set_faceplate_result(result);
}

std::unique_ptr<Tool> make_set_synth_config_tool(SharedSpecStore store) {
  return std::make_unique<SetSynthConfigTool>(std::move(store));
}
std::unique_ptr<Tool> make_set_faceplate_tool(SharedSpecStore store) {
  return std::make_unique<SetFaceplateTool>(std::move(store));
}

}  // namespace kivel::frontier_builder
