// The final link's own `__assert_fail` (see kivel/gui/assert_guard.hpp). Hidden, so in a plug-in
// it binds only the plug-in's references (the static ImGui's) and the host's stay glibc's. This
// file includes no header that declares the glibc one.

namespace kivel::gui::detail {
[[noreturn]] void assertion_failed(const char* assertion, const char* file, unsigned int line,
                                   const char* function) noexcept;
}

extern "C" {
[[noreturn]] __attribute__((visibility("hidden"))) void __assert_fail(const char* assertion, const char* file,
                                                                     unsigned int line, const char* function) noexcept;

void __assert_fail(const char* assertion, const char* file, unsigned int line, const char* function) noexcept {
    kivel::gui::detail::assertion_failed(assertion, file, line, function);
}
}
