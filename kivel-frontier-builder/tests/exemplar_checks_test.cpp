// Every exemplar, opened as a draft, passes the checks a model runs before it applies a spec.

#include <gtest/gtest.h>

#include <string>

#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/node_graph/diagnostic.hpp"

namespace kivel::frontier_builder {
namespace {

// Puts a blank after each rule code; the result serves as failure text and for the substring
// searches below. An empty list gives an empty string.
std::string rules(const std::vector<node_graph::Diagnostic>& list) {
  std::string s;
  for (const auto& d : list) s += std::string(node_graph::diagnostic_rule_code(d.rule)) + " ";
  return s;
}

TEST(ExemplarChecks, EveryDraftValidatesAndCompiles) {
  // One store holds the drafts of all exemplars, so each check names its draft by the spec_id that
  // opening returned.
  const SharedSpecStore store = new_shared_spec_store();
  for (const Exemplar& e : exemplars()) {
    SCOPED_TRACE(std::string(e.name));
    auto opened = open_exemplar_draft(store, OpenExemplarInput{std::string(e.name), std::nullopt, std::nullopt});
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // Both checks run on the same draft, validation first, and have to give equally clean reports.
    for (const bool compile : {false, true}) {
      auto report = compile ? compile_check_spec(store, opened->spec_id) : validate_spec_report(store, opened->spec_id);
      ASSERT_TRUE(report.has_value()) << report.error();
      EXPECT_TRUE(report->ok);
      EXPECT_TRUE(report->errors.empty()) << report->errors.front();
      EXPECT_TRUE(report->diagnostics.empty()) << rules(report->diagnostics);
      // Only the compile check reports a latency; after plain validation the field has to be
      // unset.
      EXPECT_EQ(report->latency_samples.has_value(), compile);
      const std::string warned = rules(report->warnings);
      EXPECT_EQ(warned.find("dead_knob"), std::string::npos) << warned;
      EXPECT_EQ(warned.find("orphan_bind"), std::string::npos) << warned;
    }
  }
}

}  // namespace
}  // namespace kivel::frontier_builder
