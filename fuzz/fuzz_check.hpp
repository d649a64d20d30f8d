#pragma once
// What a fuzz target asserts beyond "no crash": a broken property prints why and aborts, which
// libFuzzer records as a crash with the input that caused it.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace kivel::fuzz {

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz property broken at %s:%d: %s\n", file, line, what);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace kivel::fuzz

#define KIVEL_FUZZ_REQUIRE(cond)                                                 \
  do {                                                                           \
    if (!(cond)) ::kivel::fuzz::property_failed(#cond, __FILE__, __LINE__);      \
  } while (false)
