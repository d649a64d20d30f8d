#include "kivel/gui/assert_guard.hpp"

#include <dlfcn.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace kivel::gui {

namespace {

struct Guard {
    sigjmp_buf jump;
    Guard* outer = nullptr;
    char text[512] = {};
};

thread_local Guard* t_guard = nullptr;

}  // namespace

std::optional<std::string> run_guarded(const std::function<void()>& body) {
    Guard guard;
    guard.outer = t_guard;
    // Signal masks are not touched on this path, so the jump need not restore one.
    if (sigsetjmp(guard.jump, 0) != 0) {
        t_guard = guard.outer;
        return std::string(guard.text);
    }
    t_guard = &guard;
    try {
        body();
    } catch (...) {
        t_guard = guard.outer;
        throw;
    }
    t_guard = guard.outer;
    return std::nullopt;
}

void detail::assertion_failed(const char* assertion, const char* file, unsigned int line,
                              const char* function) noexcept {
    if (Guard* guard = t_guard) {
        std::snprintf(guard->text, sizeof guard->text, "%s:%u: %s: Assertion `%s' failed", file ? file : "?", line,
                      function ? function : "?", assertion ? assertion : "?");
        siglongjmp(guard->jump, 1);
    }
    // No guard on this thread: glibc's own report and abort, as without the route.
    using AssertFail = void (*)(const char*, const char*, unsigned int, const char*);
    if (auto next = reinterpret_cast<AssertFail>(dlsym(RTLD_NEXT, "__assert_fail"))) next(assertion, file, line, function);
    std::abort();
}

}  // namespace kivel::gui
