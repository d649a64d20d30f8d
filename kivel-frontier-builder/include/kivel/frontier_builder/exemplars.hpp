#pragma once
// The exemplar catalogue: 22 curated patches (9 instruments, 13 effects), each a whole session
// document with a name, search tags and a paragraph on its character, the operations the exemplar
// tools run on it (lookup by name, the `kivel` spec of a document, the word search, a draft in a
// spec store) and the three tools: list_exemplars, get_exemplar and open_exemplar.
//
// The catalogue is immutable, built once, and lives for the whole process; every text in it is
// static. The documents are the files of exemplars/, embedded byte for byte at build time.
//
// Threads: any thread, without locks.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>
#include <span>
#include <string>
#include <string_view>

#include "kivel/frontier_builder/discovery_inputs.hpp"
#include "kivel/frontier_builder/result_writers.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/value.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

inline constexpr std::size_t kExemplarCount = 22;

struct Exemplar {
  std::string_view name;
  // Lower-case words, some with a hyphen or an underscore ("envelope-filter", "ext_in").
  std::span<const std::string_view> tags;
  std::string_view character;
  // The session document as JSON text, lines ending in CR LF.
  std::string_view document;
  ExemplarFamily family = ExemplarFamily::synth;
};

// The 22 records in catalogue order: the order of every listing and the tie order of the search.
[[nodiscard]] std::span<const Exemplar> exemplars();

// The first record whose name has the byte length of the trimmed text and equals it with ASCII
// letters folded; otherwise "no exemplar named '{name}'. Available: {names}" with the name as
// given and every catalogue name.
[[nodiscard]] std::expected<const Exemplar*, std::string> find_exemplar(std::string_view name);

// A copy of the value under `kivel` in the record's document.
[[nodiscard]] std::expected<json::Value, std::string> exemplar_spec_value(const Exemplar& exemplar);

// That value read as a spec (unknown members are skipped by the spec reader).
[[nodiscard]] std::expected<spec::KivelSpec, std::string> decode_exemplar_spec(const Exemplar& exemplar);

// ---- search ----

// The longest `query` list_exemplars reads.
inline constexpr std::size_t kMaxExemplarQueryBytes = 4096;

// How many of the query words (repetitions counted) some token of the record contains: its tags
// lower-cased whole, then the words of its name and of its character text, lower-cased.
[[nodiscard]] std::uint32_t exemplar_match_score(std::span<const std::string> words, const Exemplar& exemplar);

// A record of the catalogue with its score.
struct ExemplarHit {
  std::uint32_t score = 0;
  const Exemplar* exemplar = nullptr;
  friend bool operator==(const ExemplarHit&, const ExemplarHit&) = default;
};

// The records of the catalogue that pass the family filter and, when there are terms, score
// above 0, in catalogue order; without terms every record of the family with score 0.
[[nodiscard]] std::vector<ExemplarHit> rank_exemplars_by_score(std::span<const Exemplar> catalogue,
                                                              std::optional<ExemplarFamily> family,
                                                              std::span<const std::string> terms);
// One summary per hit, in order; the texts are the record's own.
[[nodiscard]] std::vector<ExemplarSummary> exemplar_summaries(std::span<const ExemplarHit> hits);

struct ExemplarSearchResult {
  std::vector<ExemplarSummary> exemplars;
  std::string note;
  friend bool operator==(const ExemplarSearchResult&, const ExemplarSearchResult&) = default;
};

// The records of the family (or all) that match, best first, equal scores in catalogue order;
// without query words every record of the family in catalogue order.
[[nodiscard]] ExemplarSearchResult search_exemplars(const ListExemplarsInput& input);

// ---- reading and opening ----

struct ExemplarDetails {
  std::string name;
  ExemplarFamily family = ExemplarFamily::synth;
  std::vector<std::string> tags;
  std::string character;
  json::Value spec;
  friend bool operator==(const ExemplarDetails&, const ExemplarDetails&) = default;
};

// The record found by name with the value under `kivel`, not read through the spec model.
[[nodiscard]] std::expected<ExemplarDetails, std::string> exemplar_details(std::string_view name);

struct OpenedExemplar {
  std::string spec_id;
  std::string name;
  ExemplarFamily family = ExemplarFamily::synth;
  std::string character;
  std::string note;
  friend bool operator==(const OpenedExemplar&, const OpenedExemplar&) = default;
};

// The exemplar's spec as a new store entry, or in place of `spec_id`'s spec. Everything is found,
// decoded and checked before the store changes; an error leaves the store as it was.
[[nodiscard]] std::expected<OpenedExemplar, std::string> open_exemplar_draft(const SharedSpecStore& store,
                                                                            const OpenExemplarInput& input);

void write_exemplar_search_result(const ExemplarSearchResult& result, json::TextWriter& w);
void write_exemplar_details(const ExemplarDetails& details, json::TextWriter& w);
void write_opened_exemplar(const OpenedExemplar& opened, json::TextWriter& w);

// ---- the tools (scope any) ----

[[nodiscard]] std::unique_ptr<Tool> make_list_exemplars_tool();
[[nodiscard]] std::unique_ptr<Tool> make_get_exemplar_tool();
// Holds a shared handle on the instance's store.
[[nodiscard]] std::unique_ptr<Tool> make_open_exemplar_tool(SharedSpecStore store);

}  // namespace kivel::frontier_builder
