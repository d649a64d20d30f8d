/*
 * Covers the store that issues spec ids, the lock that shares it between callers and the registry
 * that owns tools by name. The store holds 64 specs and drops the one inserted first when another
 * arrives; its counter goes on past evicted ids and stops at the 32-bit maximum. An exception
 * thrown while the shared store is held makes later locks fail. The registry tests count live
 * tools and calls to definition() through integers owned by the test.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;

namespace {

spec::KivelSpec named(std::string name) {
  spec::KivelSpec s;
  s.identity.name = std::move(name);
  return s;
}

TEST(SpecStore, IssuesPaddedIdsAndEvictsTheOldestInsertedAtThe65th) {
  SpecStore store;
  std::vector<std::string> ids;
  for (int i = 1; i <= 64; ++i) ids.push_back(store.insert(named(std::string("s").append(std::to_string(i)))));
  // Numbers are padded to at least two digits: 9 gives spec_09, 10 gives spec_10, and further down
  // 100 gives spec_100 with nothing cut off.
  EXPECT_EQ(ids[0], "spec_01");
  EXPECT_EQ(ids[8], "spec_09");
  EXPECT_EQ(ids[9], "spec_10");
  // Edits do not make a spec younger.
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store.update("spec_01", named("edited")));
  EXPECT_EQ(store.insert(named("s65")), "spec_65");
  EXPECT_EQ(store.size(), 64u);
  auto gone = store.get("spec_01");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), R"(unknown spec_id "spec_01")");
  EXPECT_TRUE(store.get("spec_02"));
  for (int i = 66; i <= 100; ++i) store.insert(named("s"));
  EXPECT_TRUE(store.get("spec_100"));
  EXPECT_EQ(store.get("spec_100")->identity.name, "s");
}

TEST(SpecStore, MatchesIdsExactlyAndHandsOutCopies) {
  SpecStore store;
  const std::string id = store.insert(named("a"));
  // Neither letter case nor surrounding blanks are normalised before the lookup.
  EXPECT_FALSE(store.get("SPEC_01"));
  EXPECT_FALSE(store.get(" spec_01"));
  auto copy = store.get(id).value();
  copy.identity.name = "changed";
  EXPECT_EQ(store.get(id)->identity.name, "a");
  auto missing = store.update("spec_09", named("x"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), R"(unknown spec_id "spec_09")");
  // The refused update did not insert its spec under the unknown id.
  EXPECT_EQ(store.size(), 1u);
  // The counter belongs to the store object, so a second store starts at spec_01 again.
  SpecStore other;
  EXPECT_EQ(other.insert(named("b")), "spec_01");
}

TEST(SpecStore, ASaturatedCounterReusesItsLastId) {
  SpecStore store;
  // The first insert issues the given value plus one, 4294967295. The counter then stays there
  // instead of wrapping to 0, so the second insert takes the same id and replaces the first spec.
  store.set_next_id_for_test(UINT32_MAX - 1);
  EXPECT_EQ(store.insert(named("a")), "spec_4294967295");
  EXPECT_EQ(store.insert(named("b")), "spec_4294967295");
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.get("spec_4294967295")->identity.name, "b");
}

TEST(SharedSpecStore, AThrowWhileHeldPoisonsIt) {
  SharedSpecStore shared = new_shared_spec_store();
  try {
    // The guard must live inside the try block: it is destroyed while the exception unwinds, and
    // that is when the store becomes poisoned.
    auto guard = shared->lock();
    (*guard)->insert(named("a"));
    throw std::runtime_error("fault mid-edit");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(shared->lock());
}

// Adds one to *alive for its lifetime and one to *asked per definition() call, unless asked is
// null. Both integers must outlive the tool.
struct Named : Tool {
  std::string name;
  int* alive;
  mutable int* asked;
  Named(std::string n, int* a, int* q = nullptr) : name(std::move(n)), alive(a), asked(q) { ++*alive; }
  ~Named() override { --*alive; }
  ToolDefinition definition() const override {
    if (asked) ++*asked;
    return ToolDefinition{name, "d:" + name, json::Value(json::Object{})};
  }
  ToolOutcome call(const json::Value&) override { return ToolOutcome::ok(name); }
};

TEST(ToolRegistry, ReplacesByNameAndListsSortedByBytes) {
  int alive = 0;
  int asked = 0;
  ToolRegistry r;
  // Digit, upper case, underscore and lower case are mixed because byte order puts them as 1, A,
  // _, a, which a comparison blind to case would not.
  for (const char* n : {"b", "graph_set_param", "A", "ab", "a", "graph_set_output", "_x", "1"}) {
    r.add(std::make_unique<Named>(n, &alive));
  }
  // The registry owns this object from the next line on. Adding the second x destroys it, so the
  // raw pointer must not be used after that.
  auto* first = new Named("x", &alive, &asked);
  r.add(std::unique_ptr<Tool>(first));
  r.add(std::make_unique<Named>("x", &alive, &asked));
  EXPECT_EQ(alive, 9);  // the first x went at once
  EXPECT_EQ(r.get("x")->definition().description, "d:x");
  EXPECT_EQ(r.get("X"), nullptr);
  // The get("x") check above already asked once. After the reset, a count of 1 means the listing
  // asks x for its definition a single time.
  asked = 0;
  std::vector<std::string> names;
  for (const auto& d : r.definitions()) names.push_back(d.name);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(names, (std::vector<std::string>{"1", "A", "_x", "a", "ab", "b", "graph_set_output", "graph_set_param", "x"}));
  {
    ToolRegistry dropped;
    dropped.add(std::make_unique<Named>("y", &alive));
  }
  // The count rose to 10 with y and fell back, so a registry destroys its tools when it goes.
  EXPECT_EQ(alive, 9);
}

}  // namespace
