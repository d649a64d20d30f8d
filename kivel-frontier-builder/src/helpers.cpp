/*
 * Copies values out of graph, spec, op and wavetable structures into owned strings and plain
 * records, and splits or lowercases text. The functions share no state, and the lists keep the
 * order of their input. Only wavetable_summaries builds on another function here, mapping each
 * preset through wavetable_summary.
 */
#include "kivel/frontier_builder/helpers.hpp"

#include <utility>

#include "kivel/json/unicode.hpp"
#include "kivel/wavetable/catalogue.hpp"

namespace kivel::frontier_builder {

// A word is a run of letters and digits; any other character, or invalid UTF-8, ends it. "don't
// stop_808" gives "don", "t", "stop", "808". Case and duplicates are kept.
std::vector<std::string> collect_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const json::Utf8Char c = json::decode_utf8(text, i);
    const bool letter = c.valid && (c.code < 0x80 ? (c.code >= 'a' && c.code <= 'z') || (c.code >= 'A' && c.code <= 'Z') ||
                                                        (c.code >= '0' && c.code <= '9')
                                                  : json::is_alphanumeric(c.code));
    if (letter) {
      word.append(text.substr(i, c.length));
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      // A moved-from string has unspecified contents, so it is emptied before the next word is
      // appended.
      word.clear();
    }
    // Invalid input also advances by c.length, so the loop ends only if decode_utf8 reports a
    // nonzero length for it.
    i += c.length;
  }
  // A word that reaches the end of the text has no separator after it to flush it.
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::string lowercase_text(std::string_view text) { return json::to_lower_full(text); }

std::vector<std::string> lowercase_texts(std::span<const std::string> texts) {
  std::vector<std::string> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(json::to_lower_full(t));
  return out;
}

std::vector<std::string> inlet_names(std::span<const node_graph::Inlet> inlets) {
  std::vector<std::string> out;
  out.reserve(inlets.size());
  // An inlet that is not audio must have param set, since it is dereferenced unchecked.
  for (const node_graph::Inlet& i : inlets) out.push_back(i.is_audio() ? std::string("audio") : *i.param);
  return out;
}

std::vector<std::string> diagnostic_messages(std::span<const node_graph::Diagnostic> diagnostics) {
  std::vector<std::string> out;
  out.reserve(diagnostics.size());
  for (const node_graph::Diagnostic& d : diagnostics) out.push_back(d.message);
  return out;
}

std::vector<TargetSummary> collect_slot_wire_strings(std::span<const spec::ParamTarget> targets) {
  std::vector<TargetSummary> out;
  out.reserve(targets.size());
  for (const spec::ParamTarget& t : targets) out.push_back({t.node_id.value, t.param.to_wire_string(), t.min, t.max});
  return out;
}

// Consumes the map and leaves it empty. Labels come out in key order: {a: 1, b: 3} yields just b
// with 3.
std::vector<RepeatedLabel> repeated_labels(std::map<std::string, std::uint64_t>&& counts) {
  std::vector<RepeatedLabel> out;
  for (auto& [label, count] : counts) {
    if (count > 1) out.push_back({label, count});
  }
  counts.clear();
  return out;
}

std::vector<OpArgDescription> collect_op_arg_docs(std::span<const dsp_ir::ArgSpec> args) {
  std::vector<OpArgDescription> out;
  out.reserve(args.size());
  for (const dsp_ir::ArgSpec& a : args) {
    OpArgDescription d;
    d.name = std::string(a.name);
    d.doc = std::string(a.doc);
    switch (a.kind.tag) {
      case dsp_ir::ArgKind::Tag::float_: d.kind = OpArgDescription::Kind::float_; break;
      case dsp_ir::ArgKind::Tag::int_: d.kind = OpArgDescription::Kind::int_; break;
      case dsp_ir::ArgKind::Tag::enum_: d.kind = OpArgDescription::Kind::enum_; break;
    }
    // Bounds and allowed words are copied whatever the tag, so readers must go by kind, as
    // write_op_arg_description does.
    d.min = a.kind.min;
    d.max = a.kind.max;
    for (std::string_view word : a.kind.allowed) d.allowed.emplace_back(word);
    out.push_back(std::move(d));
  }
  return out;
}

WavetableCatalogueEntry wavetable_summary(const wavetable::WavetablePreset& p) {
  return {std::string(p.name), std::string(wavetable::category_label(p.category)), std::string(p.character),
          p.recipe.is_moving()};
}

std::vector<WavetableCatalogueEntry> wavetable_summaries() {
  std::vector<WavetableCatalogueEntry> out;
  const auto presets = wavetable::presets();
  out.reserve(presets.size());
  for (const wavetable::WavetablePreset& p : presets) out.push_back(wavetable_summary(p));
  return out;
}

}  // namespace kivel::frontier_builder
