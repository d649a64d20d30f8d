// The exemplar tools through their JSON face: the search and its ranking, reading one
// exemplar's spec, and opening a draft into a spec store.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/starting.hpp"

namespace kivel::frontier_builder {
namespace {

// Malformed JSON makes value() throw, so a typo in a test's own arguments fails that test at once.
json::Value args(std::string_view text) { return json::parse(text).value(); }

// The member under `key`, or null.
const json::Value& at(const json::Value& v, std::string_view key) {
  // The shared null is static because at() returns a reference that must outlive the call. A
  // missing step in a chain such as at(at(spec, "identity"), "name") thus ends in null and never
  // dangles.
  static const json::Value none;
  const json::Value* m = v.if_object() ? v.if_object()->find(key) : nullptr;
  return m ? *m : none;
}
// The placeholder text lets a mistyped or missing member fail a comparison readably instead of
// dereferencing an empty pointer.
std::string str(const json::Value& v) { return v.if_string() ? *v.if_string() : std::string("<not a string>"); }

ToolOutcome call(Tool& tool, std::string_view arguments) { return tool.call(args(arguments)); }

TEST(GetExemplar, FindsByFoldedTrimmedNameAndShowsTheStoredSpec) {
  auto tool = make_get_exemplar_tool();
  const ToolOutcome hall = call(*tool, R"({"name": "  hall reverb "})");
  ASSERT_EQ(hall.kind, ToolOutcome::Kind::ok) << hall.text;
  // The answer carries the catalog's own spelling, not the padded lower-case name that was asked
  // for.
  EXPECT_TRUE(hall.text.starts_with(R"({"name":"Hall Reverb","family":"fx","tags":["reverb","hall","room","space",)"));

  // Folding covers case and outer blanks only, so a hyphen in place of the space finds nothing.
  // The refusal lists the catalog in order; both ends are pinned here.
  const ToolOutcome hyphen = call(*tool, R"({"name": "Hall-Reverb"})");
  EXPECT_EQ(hyphen.kind, ToolOutcome::Kind::err);
  EXPECT_TRUE(hyphen.text.starts_with("no exemplar named 'Hall-Reverb'. Available: Soul Pad, Juno Stab, "));
  EXPECT_TRUE(hyphen.text.ends_with(", Rich Ladder Bass, Acid Bass, Morph Acid Bass"));

  // Grit's spec: the generic identity name, every object's keys ascending, numbers as written.
  const ToolOutcome grit = call(*tool, R"({"name": "grit"})");
  ASSERT_EQ(grit.kind, ToolOutcome::Kind::ok);
  auto v = json::parse(grit.text);
  ASSERT_TRUE(v.has_value());
  const json::Value& spec = at(*v, "spec");
  EXPECT_EQ(str(at(at(spec, "identity"), "name")), "New Kivel");
  // From here on this local hides the helper at(), so member lookups must stay above it. The
  // marker is 7 characters long, and the length at the next check, size - at - 8, also drops the
  // outer closing brace; that works only while spec is the last member.
  const std::size_t at = grit.text.find(R"("spec":)");
  EXPECT_EQ(grit.text.substr(at + 7, grit.text.size() - at - 8), json::to_text(spec));
  // Searching from the marker and landing exactly on at + 7 proves that controls is the spec's
  // first key.
  EXPECT_TRUE(grit.text.find(R"({"controls":{"bindings":[)", at) == at + 7);
  EXPECT_NE(grit.text.find(R"("schema_version":1,)"), std::string::npos);

  // Null arguments are reported as a missing name, not as a wrong type.
  EXPECT_TRUE(tool->call(json::Value()).text.starts_with("get_exemplar: invalid input — missing field `name`"));
}

class OpenExemplar : public ::testing::Test {
protected:
  // The store must be declared before the tool, which is built from it in member order. Each test
  // gets a fresh fixture, so ids start again at spec_01.
  SharedSpecStore store = new_shared_spec_store();
  std::unique_ptr<Tool> tool = make_open_exemplar_tool(store);

  // A refused call is recorded as a failure but does not stop the test; a text that is not JSON
  // becomes null, which at() and str() tolerate.
  json::Value answer(std::string_view arguments) {
    const ToolOutcome out = call(*tool, arguments);
    EXPECT_EQ(out.kind, ToolOutcome::Kind::ok) << out.text;
    return json::parse(out.text).value_or(json::Value());
  }
  // Returns a copy, so the lock is released before the caller compares. An unknown id gives a
  // default spec rather than an error.
  spec::KivelSpec stored(std::string_view id) {
    auto guard = store->lock();
    return (*guard)->get(id).value_or(spec::KivelSpec{});
  }
  // The guard is a temporary that dies with the statement, leaving the store free for the next
  // tool call.
  std::size_t size() { return (*store->lock())->size(); }
};

TEST_F(OpenExemplar, RegistersADraftUnderANewIdOrItsOwnName) {
  const json::Value a = answer(R"({"name": "Grit"})");
  // Compared as whole text, so member order and the note count too. Doubled braces are fmt
  // escapes, and the character goes through to_text so that it arrives quoted and escaped.
  EXPECT_EQ(json::to_text(a),
            json::to_text(json::parse(fmt::format(
                R"({{"spec_id":"spec_01","name":"Grit","family":"fx","character":{},"note":"Exemplar loaded as an )"
                R"(editable draft — graph_* tools, then validate + compile."}})",
                json::to_text(json::Value(std::string((*find_exemplar("Grit"))->character)))))
                              .value()));
  // Without a draft_name the decoded spec is stored untouched, so its identity keeps the generic
  // name while the answer says Grit.
  EXPECT_EQ(stored("spec_01").identity.name, "New Kivel");
  EXPECT_EQ(stored("spec_01"), *decode_exemplar_spec(**find_exemplar("Grit")));

  // An empty draft_name counts as given and blanks the stored identity name; the answer still
  // shows the catalog name.
  const json::Value b = answer(R"({"name": "GRIT", "draft_name": ""})");
  EXPECT_EQ(str(at(b, "spec_id")), "spec_02");
  EXPECT_EQ(str(at(b, "name")), "Grit");
  EXPECT_EQ(stored("spec_02").identity.name, "");
  // Blanks around a draft_name are kept, unlike those around the looked-up name.
  answer(R"({"name": "Soul Pad", "draft_name": "  My Pad "})");
  EXPECT_EQ(stored("spec_03").identity.name, "  My Pad ");
  EXPECT_TRUE(stored("spec_03").synth.has_value());
}

TEST_F(OpenExemplar, ReplacesAMatchingProductInPlaceAndRefusesASwap) {
  const std::string effect = (*store->lock())->insert(spec::spec_from_dsp_graph("Mine", spec::KivelFamily::delay, {}));
  // A full copy taken before the refused call, to show that no field of the draft moved.
  const spec::KivelSpec before = stored(effect);

  const ToolOutcome swap = call(*tool, fmt::format(R"({{"name": "Acid Bass", "spec_id": "{}"}})", effect));
  EXPECT_EQ(swap.kind, ToolOutcome::Kind::err);
  EXPECT_EQ(swap.text,
            "open_exemplar: cannot replace effect draft with synth exemplar 'Acid Bass' under the same spec_id — open "
            "a matching product session instead");
  EXPECT_EQ(stored(effect), before);

  // Effect over effect is allowed: the id stays, the title shows the new content, and the size of
  // 1 shows that nothing was added beside it.
  const json::Value replaced = answer(fmt::format(R"({{"name": "echo", "spec_id": "{}"}})", effect));
  EXPECT_EQ(str(at(replaced, "spec_id")), effect);
  EXPECT_EQ(stored(effect).visual->title, "Echo");
  EXPECT_EQ(size(), 1u);

  // The same refusal in the other direction, after which a synth exemplar still goes in under this
  // id.
  const std::string synth = (*store->lock())->insert(spec::default_synth_spec("Keys"));
  EXPECT_EQ(call(*tool, fmt::format(R"({{"name": "Tone Stack", "spec_id": "{}"}})", synth)).text,
            "open_exemplar: cannot replace synth draft with effect exemplar 'Tone Stack' under the same spec_id — open "
            "a matching product session instead");
  answer(fmt::format(R"({{"name": "FM Bell", "spec_id": "{}"}})", synth));
  EXPECT_EQ(stored(synth).visual->title, "FM Bell");
}

TEST_F(OpenExemplar, UnknownIdsBadNamesAndAPoisonedStoreChangeNothing) {
  // The id decodes to one holding a quote character, and the refusal must print it escaped again.
  const ToolOutcome unknown = call(*tool, R"({"name": "Grit", "spec_id": "spec_\"9"})");
  EXPECT_EQ(unknown.text, R"(open_exemplar: unknown spec_id "spec_\"9")");
  const ToolOutcome bad = call(*tool, R"({"name": "Gritty"})");
  EXPECT_TRUE(bad.text.starts_with("no exemplar named 'Gritty'. Available: Soul Pad, "));
  // A misspelled spec_id is refused; ignoring it would open a new draft instead of replacing one.
  EXPECT_TRUE(call(*tool, R"({"name": "Grit", "spec": "x"})").text.starts_with("open_exemplar: invalid input — "));
  EXPECT_EQ(size(), 0u);

  try {
    // The guard is destroyed while the exception unwinds, before the handler runs, and that is
    // what poisons the store for the call below.
    auto guard = store->lock();
    throw std::runtime_error("fault while holding the store");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call(*tool, R"({"name": "Grit"})").text, "internal: spec store poisoned");
}

TEST_F(OpenExemplar, TheSixtyFifthDraftEvictsTheOldest) {
  // Fills the store with spec_01 to spec_64. The next draft becomes spec_65 and pushes out
  // spec_01, so the size stays at 64 and ids are not reused.
  for (int i = 0; i < 64; ++i) answer(R"({"name": "Compressor"})");
  EXPECT_EQ(size(), 64u);
  const json::Value last = answer(R"({"name": "Compressor"})");
  EXPECT_EQ(str(at(last, "spec_id")), "spec_65");
  EXPECT_EQ(size(), 64u);
  EXPECT_FALSE((*store->lock())->get("spec_01").has_value());
  EXPECT_TRUE((*store->lock())->get("spec_02").has_value());
}

TEST(ExemplarTools, DefinitionsCarryTheirDescriptionsAndSchemas) {
  // Taken by value, since the tool itself is destroyed at the end of this statement.
  const auto open = make_open_exemplar_tool(new_shared_spec_store())->definition();
  EXPECT_EQ(open.name, "open_exemplar");
  EXPECT_TRUE(open.description.ends_with("Prefer this over building from an empty graph when a catalog match exists."));
  EXPECT_EQ(json::to_text(at(open.input_schema, "required")), R"(["name"])");
  EXPECT_EQ(make_get_exemplar_tool()->definition().name, "get_exemplar");
  EXPECT_EQ(make_get_exemplar_tool()->scope(), ToolScope::any);
}

}  // namespace
}  // namespace kivel::frontier_builder
