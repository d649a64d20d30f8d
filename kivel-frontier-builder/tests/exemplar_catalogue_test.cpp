// The exemplar catalogue and its documents: the 22 records, the shape of every session document,
// the outline of Hall Reverb, lookup by name and the spec inside a document.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kivel/daw_shell_state/session_document.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/lint.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/validate/validate.hpp"

namespace kivel::frontier_builder {
namespace {

using spec::KivelSpec;

// Puts a "|" after every name, the last included, so one string comparison checks the names, their
// order and their number at once. An empty list gives an empty string.
std::string names_of(std::span<const Exemplar> list) {
  std::string s;
  for (const Exemplar& e : list) s += std::string(e.name) + "|";
  return s;
}

// The text without the white space between its tokens (strings kept as they are).
std::string compact(std::string_view text) {
  std::string out;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      out += c;
      // The character after a backslash is copied without being looked at, so an escaped quote
      // does not end the string. In "a\" b" the blank before b is kept, because the string ends
      // only at the last quote.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out += c;
    } else if (c != ' ' && c != '\r' && c != '\n' && c != '\t') {
      out += c;
    }
  }
  return out;
}

// Compares the published code text of each rule, so `rule` has to be spelled just as
// diagnostic_rule_code gives it; a text that names no rule counts 0.
std::size_t rule_count(const std::vector<node_graph::Diagnostic>& list, std::string_view rule) {
  std::size_t n = 0;
  for (const auto& d : list) n += node_graph::diagnostic_rule_code(d.rule) == rule ? 1 : 0;
  return n;
}

TEST(ExemplarCatalogue, HoldsTheNineInstrumentsAndThirteenEffectsInOrder) {
  const auto all = exemplars();
  // Stops the test on a wrong size, because the reads of rows 10, 12 and 15 further down need
  // those rows to exist.
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(names_of(all),
            "Soul Pad|Juno Stab|FM Bell|Pluck Bass|Supersaw Lead|Reese Bass|Grit|Wooly Fuzz|Ensemble|Echo|Quack|Sweep|"
            "Hall Reverb|Shimmer Reverb|Compressor|Sidechain Duck|Ping-Pong Delay|Tone Stack|Slapback Delay|"
            "Rich Ladder Bass|Acid Bass|Morph Acid Bass|");
  // One letter per row, s for the family word "synth" and f for anything else. The expected string
  // shows the layout counted from 0: rows 0 to 5 are instruments, 6 to 18 effects, 19 to 21
  // instruments again.
  std::string families;
  for (const Exemplar& e : all) families += exemplar_family_word(e.family) == "synth" ? 's' : 'f';
  EXPECT_EQ(families, "ssssss" "fffffffffffff" "sss");
  // Indexes count from 0 here: 15 is Sidechain Duck, 10 is Quack and 12 is Hall Reverb. Moving a
  // record in the catalogue breaks these three checks as well as the name list.
  EXPECT_EQ(all[15].tags[3], "ext_in");
  EXPECT_EQ(all[10].tags[0], "envelope-filter");
  EXPECT_TRUE(all[12].character.starts_with("Medium hall FDN reverb with built-in mix (room~20, time~2.5s)"));
}

// Every document is a whole session document with CR LF line ends, read as one by the session
// reader, valid under the spec schema, and written in the writer's own forms (nothing in it is
// skipped by the reader).
TEST(ExemplarCatalogue, EveryDocumentIsAValidSessionDocument) {
  // Raised before its first use, so rows count from 1 in this test: 1 to 6 are Soul Pad to Reese
  // Bass, 7 to 12 Grit to Sweep, 13 to 22 Hall Reverb to Morph Acid Bass.
  std::size_t row = 0;
  for (const Exemplar& e : exemplars()) {
    ++row;
    SCOPED_TRACE(std::string(e.name));
    const std::string_view text = e.document;
    ASSERT_FALSE(text.empty());
    EXPECT_LE(text.size(), 13u * 1024u);
    // Each LF needs a CR directly before it. The test of i > 0 comes first so that a document
    // beginning with LF fails the check instead of reading in front of the text.
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') {
        ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at byte " << i;
      }
    }
    auto document = daw_shell_state::session_from_json(text);
    ASSERT_TRUE(document.has_value()) << document.error().message();
    EXPECT_EQ(document->schema_version, 1u);
    EXPECT_EQ(document->instance_id, "");

    // The raw JSON value is taken before decoding, so the schema check sees the members as they
    // stand in the document, and the round trip below has something to be compared with.
    auto value = exemplar_spec_value(e);
    ASSERT_TRUE(value.has_value()) << value.error();
    auto checked = validate::validate_spec_document(*value);
    ASSERT_TRUE(checked.has_value()) << (checked ? "" : checked.error().texts.front());
    auto spec = decode_exemplar_spec(e);
    ASSERT_TRUE(spec.has_value()) << spec.error();
    // Two ways in have to agree: the spec decoded from the exemplar alone and the `kivel` part of
    // the session document read as a whole.
    EXPECT_EQ(*spec, document->kivel);
    // Encoding the decoded spec has to give back the value it came from; a member lost in decoding
    // would make the two differ.
    EXPECT_EQ(spec::to_value(*spec), *value);

    const bool instrument = e.family == ExemplarFamily::synth;
    EXPECT_EQ(spec->synth.has_value(), instrument);
    // A synth sound carries its own name; the first effects keep the effect default.
    EXPECT_EQ(spec->identity.name, row > 6 && row <= 12 ? "New Kivel" : std::string(e.name));
    ASSERT_TRUE(spec->visual.has_value());
    EXPECT_EQ(spec->visual->title, e.name);
    EXPECT_TRUE(spec->graph.control_connections.empty());

    // The node list and the connections: the master insert of rows 1 to 6 after the voice.
    std::string nodes;
    // Nodes are spelled out in stored order, so their order is tested along with their ids and
    // types.
    for (const auto& n : spec->graph.nodes) nodes += n.id.value + ":" + std::string(n.type.into_string()) + " ";
    std::string wires;
    for (const auto& c : spec->graph.connections) {
      // Reads as from_node.output>to_node.input: "fx.0>master.0 " is output 0 of fx into input 0
      // of master. The order of the connections counts too.
      wires += fmt::format("{}.{}>{}.{} ", c.from_node.value, c.from_output, c.to_node.value, c.to_input);
    }
    // The first six instruments pass fx through a second dsp_graph, master, before out_node. It is
    // stored after out_node, hence index 3 for its role. All later rows, the last three
    // instruments included, go from fx straight to out_node.
    if (row <= 6) {
      EXPECT_EQ(nodes, "in_node:graph_input fx:dsp_graph out_node:graph_output master:dsp_graph ");
      EXPECT_EQ(spec->graph.nodes[3].synth_role, spec::SynthRole::fx);
      EXPECT_EQ(wires, "in_node.0>fx.0 master.0>out_node.0 fx.0>master.0 ");
    } else {
      EXPECT_EQ(nodes, "in_node:graph_input fx:dsp_graph out_node:graph_output ");
      EXPECT_EQ(wires, "in_node.0>fx.0 fx.0>out_node.0 ");
    }

    // Rows 1 to 12 carry macros and their knob positions; the others neither.
    std::set<std::string> bound, valued;
    // Sets drop order and repeats, so two controls bound to the same slot count once. What matters
    // is that the bound slots and the slots with a stored value are the same names.
    for (const auto& b : spec->controls.bindings) bound.emplace(b.slot.name());
    for (const auto& [slot, v] : document->slot_values) valued.insert(slot);
    // From row 13 on this requires no bindings, and the equality on the next line then requires no
    // slot values either.
    EXPECT_EQ(bound.empty(), row > 12);
    EXPECT_EQ(bound, valued);

    // Member order: the writer's declaration order for rows 1 to 12, ascending keys after.
    if (row <= 12) {
      auto declared = daw_shell_state::session_to_json(*document);
      ASSERT_TRUE(declared.has_value());
      // Without its closing brace the writer's text is a prefix, so the document may carry more
      // members behind it: {"a":1} becomes {"a":1, and {"a":1,"b":2} starts with that. The head
      // itself is not compacted, so this relies on the writer putting no white space between
      // tokens.
      const std::string head = declared->substr(0, declared->size() - 1);
      EXPECT_TRUE(compact(text).starts_with(head));
    } else {
      auto parsed = json::parse(text);
      ASSERT_TRUE(parsed.has_value());
      // A parsed object is written back with its keys in ascending order, so the texts agree only
      // if the document already has that order. Compacting both sides leaves layout out of the
      // comparison.
      EXPECT_EQ(compact(text), compact(json::to_text(*parsed)));
    }

    // No lint error, and every knob reaches something that is bound.
    const LintResult lint = lint_spec(*spec);
    // The streamed message is evaluated only when the expectation fails, and then the list has an
    // entry, so front() is never called on an empty list.
    EXPECT_TRUE(lint.errors.empty()) << lint.errors.front().message;
    EXPECT_EQ(rule_count(lint.warnings, "dead_knob"), 0u);
    EXPECT_EQ(rule_count(lint.warnings, "orphan_bind"), 0u);
  }
}

TEST(ExemplarCatalogue, OnlySoulPadCarriesABindingManifest) {
  for (const Exemplar& e : exemplars()) {
    auto parsed = json::parse(e.document);
    ASSERT_TRUE(parsed.has_value());
    // Comparing two booleans checks both directions: Soul Pad has to have the member, and each
    // other record has to lack it.
    EXPECT_EQ(parsed->if_object()->contains("binding_manifest"), e.name == "Soul Pad") << e.name;
  }
}

TEST(ExemplarCatalogue, HallReverbIsExactlyItsOutline) {
  // Builds the expected patch by hand as one chain: graph input, reverb, DC blocker at 20 Hz,
  // limiter, output. A change to the record's parameters or wiring has to be repeated here.
  node_graph::NodeGraph g;
  const auto reverb = g.add_node("reverb", {{"room_size", 20.0}, {"time_s", 2.5}, {"damping", 0.45}, {"mix", 0.35}}, {});
  const auto dc = g.add_node("dcblock_hz", {{"cutoff_hz", 20.0}}, {});
  const auto limiter = g.add_node("limiter", {{"attack_s", 0.001}, {"release_s", 0.05}}, {});
  // add_node can fail, so all three results are checked before the connections dereference them.
  ASSERT_TRUE(reverb && dc && limiter);
  g.connect(node_graph::Source::graph_input(), *reverb, node_graph::Inlet::audio());
  g.connect(node_graph::Source::from(*reverb), *dc, node_graph::Inlet::audio());
  g.connect(node_graph::Source::from(*dc), *limiter, node_graph::Inlet::audio());
  // The output has to be set while g is still whole, since the graph is moved into the expected
  // spec on the next line.
  g.output = *limiter;
  KivelSpec expected = spec::spec_from_dsp_graph("Hall Reverb", spec::KivelFamily::reverb, std::move(g));
  expected.visual = spec::VisualSpec::with_title("Hall Reverb");

  auto hall = find_exemplar("Hall Reverb");
  ASSERT_TRUE(hall.has_value());
  auto decoded = decode_exemplar_spec(**hall);
  ASSERT_TRUE(decoded.has_value());
  // The id counter is no part of the outline.
  decoded->graph.nodes[1].dsp->next_id = expected.graph.nodes[1].dsp->next_id;
  EXPECT_EQ(*decoded, expected);
  // Pins the safety settings to their defaults directly, whatever spec_from_dsp_graph puts into
  // `expected`.
  EXPECT_EQ(decoded->safety, spec::SafetyMeta{});
  auto document = daw_shell_state::session_from_json((*hall)->document);
  ASSERT_TRUE(document.has_value());
  EXPECT_TRUE(document->slot_values.empty());
}

TEST(ExemplarLookup, FoldsAsciiCaseAndTrimsButMatchesNothingElse) {
  // The last spelling is wrapped in an ideographic space and an em space, so trimming has to cover
  // Unicode white space as well as blanks and tabs.
  for (const char* name : {"Hall Reverb", "  hall reverb\t", "HALL REVERB", "\u3000Hall reverb\u2003"}) {
    auto found = find_exemplar(name);
    ASSERT_TRUE(found.has_value()) << name;
    EXPECT_EQ((*found)->name, "Hall Reverb");
  }
  auto missing = find_exemplar(" hall-reverb");
  ASSERT_FALSE(missing.has_value());
  // The error quotes the name as it was given, leading blank included, and then lists all names in
  // catalogue order. Adding or renaming a record changes this text.
  EXPECT_EQ(missing.error(),
            "no exemplar named ' hall-reverb'. Available: Soul Pad, Juno Stab, FM Bell, Pluck Bass, Supersaw Lead, "
            "Reese Bass, Grit, Wooly Fuzz, Ensemble, Echo, Quack, Sweep, Hall Reverb, Shimmer Reverb, Compressor, "
            "Sidechain Duck, Ping-Pong Delay, Tone Stack, Slapback Delay, Rich Ladder Bass, Acid Bass, Morph Acid Bass");
  // Only ASCII letters fold: a dotless or accented letter is another name.
  EXPECT_FALSE(find_exemplar("Hall Reverb\u0301").has_value());
  EXPECT_FALSE(find_exemplar("").has_value());
}

TEST(ExemplarDocuments, BadDocumentsGiveTheirTexts) {
  const std::string_view no_tags[] = {"x"};
  // The document breaks off inside an array, so it fails at the first stage, the JSON parse.
  const Exemplar broken{"Broken", no_tags, "", "{\"kivel\": [1,", ExemplarFamily::fx};
  auto a = exemplar_spec_value(broken);
  ASSERT_FALSE(a.has_value());
  EXPECT_TRUE(a.error().starts_with("exemplar 'Broken' failed to parse: ")) << a.error();

  // Three texts that parse and still hold no spec: an object without the member, an array, and a
  // bare string that merely spells the key.
  for (const char* text : {"{\"schema_version\": 1}", "[1, 2]", "\"kivel\""}) {
    const Exemplar bare{"Bare", no_tags, "", text, ExemplarFamily::fx};
    EXPECT_EQ(exemplar_spec_value(bare).error(), "exemplar 'Bare' has no `kivel` spec");
  }

  // Here `kivel` is an object but its identity is a number. exemplar_spec_value hands it on
  // unchanged, and only the decode step refuses it, with its own error text.
  const Exemplar odd{"Odd", no_tags, "", "{\"kivel\": {\"identity\": 7}}", ExemplarFamily::synth};
  auto value = exemplar_spec_value(odd);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(json::to_text(*value), "{\"identity\":7}");
  auto decoded = decode_exemplar_spec(odd);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_TRUE(decoded.error().starts_with("exemplar 'Odd' KivelSpec decode failed: ")) << decoded.error();
}

}  // namespace
}  // namespace kivel::frontier_builder
