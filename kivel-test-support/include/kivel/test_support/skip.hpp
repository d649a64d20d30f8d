#pragma once
// Test-only: a skip that CI does not allow. Under CI=true scripts/setup has installed every tool
// and scripts/test has started an X server, so a test that would skip fails instead, with the
// same reason: a test that cannot run does not test.
//
//   if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";

#include <cstdlib>
#include <string_view>

#include <gtest/gtest.h>

namespace kivel::test_support {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

inline ::testing::TestPartResult::Type skip_result() {
  return under_ci() ? ::testing::TestPartResult::kFatalFailure : ::testing::TestPartResult::kSkip;
}

}  // namespace kivel::test_support

// GTEST_SKIP(), or a fatal failure under CI=true; returns from the current function as both do,
// and takes the reason streamed after it.
#define KIVEL_SKIP()                                                                      \
  return GTEST_MESSAGE_(                                                                  \
      ::kivel::test_support::under_ci() ? "a test does not skip under CI=true; its reason:" : "", \
      ::kivel::test_support::skip_result())
