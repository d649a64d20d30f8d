/*
 * Releases sixteen threads together on the first validation and checks that they share one build
 * of the validator and get the same texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kivel/json/parse.hpp"
#include "kivel/validate/schema.hpp"
#include "kivel/validate/validate.hpp"

namespace kivel::validate {
namespace {

TEST(SchemaValidatorOnce, SixteenThreadsRacingTheFirstCallBuildItOnce) {
    // The count belongs to the whole process, so any earlier use of the validator in this program
    // fails the test here.
    ASSERT_EQ(schema_validator_builds(), 0u);
    const json::Value document = *json::parse(R"({"schema_version":0})");
    std::atomic<bool> go{false};
    std::vector<std::vector<std::string>> results(16);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes only its own element and the vector keeps its size, so the results
        // need no lock.
        threads.emplace_back([&, i] {
            while (!go.load()) std::this_thread::yield();
            auto r = validate_spec_document(document);
            if (!r) results[i] = r.error().texts;
        });
    }
    go.store(true);
    for (auto& t : threads) t.join();
    EXPECT_EQ(schema_validator_builds(), 1u);
    for (const auto& r : results) {
        EXPECT_EQ(r, results[0]);
    }
    // Sixteen empty results would also be equal, so the failure itself is checked too.
    EXPECT_FALSE(results[0].empty());
}

}  // namespace
}  // namespace kivel::validate
