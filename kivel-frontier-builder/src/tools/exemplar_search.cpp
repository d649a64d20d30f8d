// The exemplar search: query words matched inside each record's tokens, the ranking and its
// answer, and the list_exemplars tool.

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/helpers.hpp"
#include "kivel/frontier_builder/sound_input_schemas.hpp"
#include "kivel/json/write.hpp"
#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"

namespace kivel::frontier_builder {

// ---- search ----

namespace {

// A record's texts as the search reads them: each tag lower-cased whole, the name and the
// character text lower-cased.
struct LoweredTexts {
  // Tags are not split into words, so "auto-wah" stays one string and a match may lie anywhere
  // inside it.
  std::vector<std::string> tags;
  std::string name;
  std::string character;
};

LoweredTexts lowered(const Exemplar& e) {
  LoweredTexts l;
  for (const std::string_view tag : e.tags) l.tags.push_back(lowercase_text(tag));
  l.name = lowercase_text(e.name);
  l.character = lowercase_text(e.character);
  return l;
}

// The catalogue's records never change, so their lowered texts are made once.
const LoweredTexts* catalogue_texts(const Exemplar& e) {
  // Built on the first call, in the order of exemplars(), so entry i here belongs to record i
  // there. Initialisation of a local static is thread-safe, and nothing writes to it afterwards.
  static const std::vector<LoweredTexts> kLowered = [] {
    std::vector<LoweredTexts> all;
    for (const Exemplar& r : exemplars()) all.push_back(lowered(r));
    return all;
  }();
  const std::span<const Exemplar> all = exemplars();
  // Membership is decided by address, not by name. A copy of a catalogue record lies outside the
  // range and yields null, which tells the caller to lower the texts itself.
  if (&e < all.data() || &e >= all.data() + all.size()) return nullptr;
  // The distance from the first record is the index: the third record reads kLowered[2].
  return &kLowered[static_cast<std::size_t>(&e - all.data())];
}

// Splits the text first, then looks for the word inside each piece, so "saw" is found in
// "supersaw" but a match never spans two words.
bool any_word_contains(std::string_view text, const std::string& word) {
  const std::vector<std::string> tokens = collect_words(text);
  return std::any_of(tokens.begin(), tokens.end(), [&word](const std::string& t) { return t.find(word) != std::string::npos; });
}

}  // namespace

// Counts how many of the given words the record holds. A word scores one point however many tags
// or texts contain it, while a word given twice is counted twice. Words must already be in lower
// case, because only the record's texts are lowered here.
std::uint32_t exemplar_match_score(std::span<const std::string> words, const Exemplar& exemplar) {
  const LoweredTexts* known = catalogue_texts(exemplar);
  // Kept as a named local so that the reference below stays valid to the end of the function; it
  // is left empty when the stored texts can be used.
  const LoweredTexts own = known != nullptr ? LoweredTexts{} : lowered(exemplar);
  const LoweredTexts& l = known != nullptr ? *known : own;
  std::uint32_t score = 0;
  for (const std::string& word : words) {
    bool found = std::any_of(l.tags.begin(), l.tags.end(),
                             [&word](const std::string& tag) { return tag.find(word) != std::string::npos; });
    // The name and character text are read only when no tag matched.
    if (!found) {
      // A word of letters and digits only (every query word) lies inside one word of a text
      // exactly when the text holds it: no separator can be part of the match. Other words
      // are matched against the text's words one by one.
      const std::vector<std::string> plain = collect_words(word);
      // True when splitting gives the word back unchanged, which allows the cheaper search over
      // the whole text.
      if (plain.size() == 1 && plain.front() == word) {
        found = l.name.find(word) != std::string::npos || l.character.find(word) != std::string::npos;
      } else {
        found = any_word_contains(l.name, word) || any_word_contains(l.character, word);
      }
    }
    score += found ? 1 : 0;
  }
  return score;
}

// Filters and scores but does not sort: hits come back in catalogue order, and search_exemplars
// orders them.
std::vector<ExemplarHit> rank_exemplars_by_score(std::span<const Exemplar> catalogue,
                                                 std::optional<ExemplarFamily> family,
                                                 std::span<const std::string> terms) {
  std::vector<ExemplarHit> hits;
  for (const Exemplar& e : catalogue) {
    if (family && *family != e.family) continue;
    const std::uint32_t score = exemplar_match_score(terms, e);
    // Without terms each record scores 0, and all those of the wanted family are kept; with terms,
    // a zero means no match.
    if (!terms.empty() && score == 0) continue;
    // The hit points into the catalogue, which must therefore outlive the hits.
    hits.push_back({score, &e});
  }
  return hits;
}

// Copies the views into owned strings, so the summaries do not depend on the records.
std::vector<ExemplarSummary> exemplar_summaries(std::span<const ExemplarHit> hits) {
  std::vector<ExemplarSummary> out;
  out.reserve(hits.size());
  for (const ExemplarHit& hit : hits) {
    const Exemplar& e = *hit.exemplar;
    out.push_back({std::string(e.name), e.family, std::vector<std::string>(e.tags.begin(), e.tags.end()),
                   std::string(e.character)});
  }
  return out;
}

ExemplarSearchResult search_exemplars(const ListExemplarsInput& input) {
  // Lower-casing comes before splitting because the score compares lower-case text. A missing
  // query gives no terms and so lists the whole family, or the whole catalogue.
  const std::vector<std::string> terms =
      input.query ? collect_words(lowercase_text(*input.query)) : std::vector<std::string>{};
  std::vector<ExemplarHit> hits = rank_exemplars_by_score(exemplars(), input.family, terms);
  // The stable sort keeps catalogue order among equal scores. For "pluck bass", the "Pluck Bass"
  // record scores 2 and moves ahead of "FM Bell", which scores 1 though it stands earlier.
  std::stable_sort(hits.begin(), hits.end(), [](const ExemplarHit& a, const ExemplarHit& b) { return a.score > b.score; });
  ExemplarSearchResult result{exemplar_summaries(hits), {}};
  result.note = sound_texts::text(result.exemplars.empty() ? "msg.exemplar_unmatched" : "msg.exemplar_matched");
  return result;
}

void write_exemplar_search_result(const ExemplarSearchResult& result, json::TextWriter& w) {
  w.begin_object();
  w.key("exemplars");
  w.begin_array();
  for (const ExemplarSummary& s : result.exemplars) write_exemplar_summary(s, w);
  w.end_array();
  w.key("note");
  w.string(result.note);
  w.end_object();
}

std::unique_ptr<Tool> make_list_exemplars_tool() {
  return tools::framed_tool<ListExemplarsInput>(
      "list_exemplars", sound_texts::text("tool.list_exemplars"), &list_exemplars_input_schema,
      &parse_list_exemplars_input, [](ListExemplarsInput input) {
        // The limit counts bytes, not characters, and is checked before the search does any work;
        // a query of exactly the limit is accepted.
        if (input.query && input.query->size() > kMaxExemplarQueryBytes) {
          return ToolOutcome::err(fmt::format("`query` is longer than {} bytes", kMaxExemplarQueryBytes));
        }
        std::string text;
        json::TextWriter w(text);
        write_exemplar_search_result(search_exemplars(input), w);
        return ToolOutcome::ok(std::move(text));
      });
}

}  // namespace kivel::frontier_builder
