#pragma once
// ImGui's assertions caught inside the program or plug-in instead of ending the process.
//
// Debian's static Dear ImGui keeps IM_ASSERT, which ends in glibc's `__assert_fail` and aborts the
// whole process, the host's when we are a plug-in. A final link that adds the object library
// kivel_gui_assert_route defines its own hidden `__assert_fail`: the static ImGui's references
// bind to it, nobody else's do. Inside `run_guarded` an assertion leaves the body by siglongjmp
// and comes back as its text; on a thread with no guard it goes on to glibc's, as before.
//
// `__assert_fail` is noreturn and noexcept, so the jump is the only way out: nothing between the
// guard and the assertion is unwound (its objects leak) and the GUI state it worked on is never
// touched again (a GuiContext retires itself).

#include <functional>
#include <optional>
#include <string>

namespace kivel::gui {

// Runs `body`; an ImGui assertion inside it comes back as "file:line: function: Assertion `expr' failed".
// Guards nest; an exception from `body` passes through.
[[nodiscard]] std::optional<std::string> run_guarded(const std::function<void()>& body);

namespace detail {
// Where the routed `__assert_fail` goes: the innermost guard of this thread, else glibc's.
[[noreturn]] void assertion_failed(const char* assertion, const char* file, unsigned int line,
                                   const char* function) noexcept;
}  // namespace detail

}  // namespace kivel::gui
