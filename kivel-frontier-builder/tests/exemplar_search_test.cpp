// The exemplar search through list_exemplars: the words of a query, their scores against each
// record's tokens, the ranking and its notes.

#include <gtest/gtest.h>

#include <string>

#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::frontier_builder {
namespace {

// The text has to be valid JSON, since value() is taken directly; arguments that should be refused
// are therefore well-formed JSON with wrong content.
json::Value args(std::string_view text) { return json::parse(text).value(); }

ToolOutcome call(Tool& tool, std::string_view arguments) { return tool.call(args(arguments)); }

// The member under `key`, or null.
const json::Value& at(const json::Value& v, std::string_view key) {
  // The function returns a reference, so the null needs static storage to outlive the call.
  // Lookups can be chained: a missing member or a value that is no object gives null, and looking
  // inside that gives null again.
  static const json::Value none;
  const json::Value* m = v.if_object() ? v.if_object()->find(key) : nullptr;
  return m ? *m : none;
}
// A value of another type becomes a visible placeholder, so the comparison fails with a readable
// text and no null pointer is dereferenced.
std::string str(const json::Value& v) { return v.if_string() ? *v.if_string() : std::string("<not a string>"); }

// The names a list_exemplars answer carries, joined by "|".
std::string listed(const ToolOutcome& outcome) {
  auto v = json::parse(outcome.text);
  // Angle brackets mark an answer that could not be read, which keeps it apart from a readable
  // answer with no matches, whose result is the empty string.
  if (!v || !v->if_object()) return "<" + outcome.text + ">";
  std::string names;
  const json::Array* list = at(*v, "exemplars").if_array();
  if (!list) return "<no list>";
  for (const json::Value& e : *list) names += str(at(e, "name")) + "|";
  return names;
}

std::string note_of(const ToolOutcome& outcome) {
  // The parsed answer is a temporary that lives to the end of this statement; str copies the text
  // out before then. An answer that does not parse turns into null and so into the placeholder.
  return str(at(json::parse(outcome.text).value_or(json::Value()), "note"));
}

// Expected also for calls without any query words, where the whole catalogue is listed.
constexpr std::string_view kMatched =
    "Open a match with open_exemplar to edit it as a draft, or get_exemplar to read its graph and mirror the "
    "STRUCTURE (adapt octave/voicing — don't paste blindly).";
constexpr std::string_view kUnmatched =
    "No exemplar matched — browse all by calling again without `query`, then adapt the closest, or build from the "
    "sound-design checklist in get_workflow.";
// Has the form that listed() returns, with a bar after the last name too.
constexpr std::string_view kAllNames =
    "Soul Pad|Juno Stab|FM Bell|Pluck Bass|Supersaw Lead|Reese Bass|Grit|Wooly Fuzz|Ensemble|Echo|Quack|Sweep|"
    "Hall Reverb|Shimmer Reverb|Compressor|Sidechain Duck|Ping-Pong Delay|Tone Stack|Slapback Delay|"
    "Rich Ladder Bass|Acid Bass|Morph Acid Bass|";

TEST(ListExemplars, RanksByMatchedWordsWithCatalogueOrderForTies) {
  auto tool = make_list_exemplars_tool();
  struct Case {
    std::string_view arguments;
    std::string_view names;
  };
  // A single-word query scores each match 1, so catalogue order decides: "reverb" puts FM Bell
  // before Hall Reverb although its name lacks the word. The last case finds nothing because both
  // acid patches are instruments; family and query have to hold together.
  const Case cases[] = {
      {R"({"family": "fx"})",
       "Grit|Wooly Fuzz|Ensemble|Echo|Quack|Sweep|Hall Reverb|Shimmer Reverb|Compressor|Sidechain Duck|"
       "Ping-Pong Delay|Tone Stack|Slapback Delay|"},
      {R"({"family": "synth"})",
       "Soul Pad|Juno Stab|FM Bell|Pluck Bass|Supersaw Lead|Reese Bass|Rich Ladder Bass|Acid Bass|Morph Acid Bass|"},
      {R"({"query": "acid"})", "Acid Bass|Morph Acid Bass|"},
      {R"({"query": "warm juno pad"})", "Soul Pad|Juno Stab|Grit|Echo|Rich Ladder Bass|"},
      {R"({"query": "reverb"})", "FM Bell|Hall Reverb|Shimmer Reverb|"},
      {R"({"query": "Juno"})", "Soul Pad|Juno Stab|"},
      {R"({"query": "acid", "family": "fx"})", ""},
  };
  for (const Case& c : cases) {
    const ToolOutcome out = call(*tool, c.arguments);
    ASSERT_EQ(out.kind, ToolOutcome::Kind::ok) << out.text;
    EXPECT_EQ(listed(out), c.names) << c.arguments;
  }
  // A repeated word counts twice: the five bass patches lead.
  EXPECT_TRUE(listed(call(*tool, R"({"query": "bass bass"})"))
                  .starts_with("Pluck Bass|Reese Bass|Rich Ladder Bass|Acid Bass|Morph Acid Bass|"));
  // ext_in is the words ext and in: the duck holds both.
  EXPECT_TRUE(listed(call(*tool, R"({"query": "ext_in"})")).starts_with("Sidechain Duck|"));
}

TEST(ListExemplars, NoWordsListEverythingAndAnUnmatchedWordNothing) {
  auto tool = make_list_exemplars_tool();
  // Four ways to give no words: an empty object, null arguments, a null query, and a query of
  // separators alone, which leaves nothing once it is split.
  for (std::string_view arguments : {"{}", "null", R"({"query": null})", R"({"query": "-- ,!? _"})"}) {
    const ToolOutcome out = tool->call(args(arguments));
    EXPECT_EQ(listed(out), kAllNames) << arguments;
    EXPECT_EQ(note_of(out), kMatched);
  }
  const ToolOutcome none = call(*tool, R"({"query": "zzzz"})");
  // The doubled braces are fmt's spelling of single ones. The whole answer is compared, so an
  // empty list and the order of the two members are tested as well.
  EXPECT_EQ(none.text, fmt::format(R"({{"exemplars":[],"note":"{}"}})", kUnmatched));

  // The summaries are the catalogue's own records.
  const ToolOutcome one = call(*tool, R"({"query": "slapback"})");
  auto v = json::parse(one.text);
  ASSERT_TRUE(v.has_value());
  // Parsing and writing again sorts the keys (character, family, name, tags), so this comparison
  // tests the content only. The check on the raw text below tests the order the tool itself
  // writes: name, family, tags.
  EXPECT_EQ(json::to_text(at(*v, "exemplars")),
            R"([{"character":"Short slap echo (0.12 s) with a −12 dB feedback loop summed dry+wet, safe out. Model of a )"
            R"(bounded slap — shorter and simpler than the tape Echo exemplar.","family":"fx","name":"Slapback Delay",)"
            R"("tags":["delay","slapback","echo","short","rockabilly"]}])");
  EXPECT_TRUE(one.text.starts_with(R"({"exemplars":[{"name":"Slapback Delay","family":"fx","tags":["delay",)"));
}

TEST(ListExemplars, RefusesBadInputAndOverlongQueries) {
  auto tool = make_list_exemplars_tool();
  EXPECT_TRUE(call(*tool, R"({"family": "drums"})").text.starts_with("list_exemplars: invalid input — "));
  EXPECT_TRUE(call(*tool, R"({"q": "pad"})").text.starts_with("list_exemplars: invalid input — unknown field `q`"));
  // The limit is inclusive: a query of exactly this many bytes is accepted and one byte more is
  // refused.
  const std::string at_limit(kMaxExemplarQueryBytes, 'a');
  EXPECT_EQ(tool->call(json::Value(json::Object{{"query", json::Value(at_limit)}})).kind, ToolOutcome::Kind::ok);
  const ToolOutcome over = tool->call(json::Value(json::Object{{"query", json::Value(at_limit + "a")}}));
  EXPECT_EQ(over.kind, ToolOutcome::Kind::err);
  EXPECT_EQ(over.text, "`query` is longer than 4096 bytes");
}

TEST(ExemplarScore, CountsQueryWordsFoundInsideTokens) {
  // The first star unwraps the lookup result and the second the pointer in it, so the reference is
  // to the record and not to the temporary result.
  const Exemplar& duck = **find_exemplar("Sidechain Duck");
  // Traced: ext, in and x give 1 each, duck gives 1 for each of its two places in the query, and
  // zq gives 0, in all 5. A word counts once however many tokens hold it.
  const std::vector<std::string> words = {"ext", "in", "x", "duck", "duck", "zq"};
  // "x" is inside "ext_in"; "in" inside "ext_in" and "sidechain".
  EXPECT_EQ(exemplar_match_score(words, duck), 5u);
  EXPECT_EQ(exemplar_match_score({}, duck), 0u);
  // A word with a separator can only match inside a tag: the text's words hold no separators.
  const Exemplar& quack = **find_exemplar("Quack");
  EXPECT_EQ(exemplar_match_score(std::vector<std::string>{"auto-wah", "-wah", "touch-responsive"}, quack), 2u);
  // A record outside the catalogue is scored from its own texts.
  const std::string_view tags[] = {"Big-Tag"};
  const Exemplar odd{"ÄRGER Zwei", tags, "Größe 3½, mit_unterstrich", "{}", ExemplarFamily::fx};
  // Five of six match. The tag and the name are lowercased, Ä included, unlike the ASCII folding
  // of find_exemplar. The underscore splits mit_unterstrich into two words, so "unter" is found
  // inside the second, while "mit_unter" is found in neither.
  EXPECT_EQ(exemplar_match_score(std::vector<std::string>{"big-tag", "ärger", "größe", "3½", "mit_unter", "unter"}, odd), 5u);
  // Without words no record is dropped for its score of 0; the family filter alone leaves the 13
  // effects, in catalogue order.
  const auto hits = rank_exemplars_by_score(exemplars(), ExemplarFamily::fx, {});
  ASSERT_EQ(hits.size(), 13u);
  EXPECT_EQ(hits.front().exemplar->name, "Grit");
  EXPECT_EQ(hits.front().score, 0u);
}

TEST(ListExemplars, PublishesItsDescriptionAndSchema) {
  // Takes the definition by value, since the tool it comes from is destroyed at the end of this
  // statement.
  const auto list = make_list_exemplars_tool()->definition();
  EXPECT_EQ(list.name, "list_exemplars");
  EXPECT_TRUE(list.description.starts_with("Search the curated patch catalog. Call this FIRST"));
  // A missing level in this chain would come out as the text null and fail the comparison.
  EXPECT_EQ(json::to_text(at(at(at(list.input_schema, "properties"), "family"), "description")),
            R"("Restrict to one product family (`synth` or `fx`).")");
}

}  // namespace
}  // namespace kivel::frontier_builder
