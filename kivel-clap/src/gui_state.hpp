#pragma once
// The framework's side of one plug-in's editor: the editor the plug-in supplied, the host services
// its windows use, and the window open now. Reached from the wrapper and the gui trampolines.

#include <memory>
#include <string_view>

#include "kivel/clap/gui.hpp"
#include "kivel/clap/plugin.hpp"

namespace kivel::clap::detail {

struct GuiState {
  std::unique_ptr<Editor> editor;
  GuiHost services;
  std::unique_ptr<EditorWindow> window;
  bool created = false;
  // Calls into the window running now (main thread); a close asked for meanwhile waits for them.
  int window_calls = 0;
  bool close_pending = false;

  GuiState(std::unique_ptr<Editor> e, const ClapHost* host) : editor(std::move(e)), services(host) {}
  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;
  ~GuiState() {
    window_calls = 0;
    close_window();
    editor.reset();
  }

  // Closes the window; a timer or descriptor it left behind is unregistered with the host. Asked
  // from inside a call into the window (a host reacting to something that call did), the window
  // goes once that call has returned, never under its own frame.
  void close_window() noexcept {
    if (window_calls > 0) {
      close_pending = true;
      return;
    }
    close_pending = false;
    window.reset();
    services.release_all();
  }
};

// Marks one call into the window; a close asked for during it happens as it ends.
class WindowCall {
public:
  explicit WindowCall(GuiState& gui) noexcept : gui_(gui) { ++gui_.window_calls; }
  ~WindowCall() {
    if (--gui_.window_calls == 0 && gui_.close_pending) gui_.close_window();
  }
  WindowCall(const WindowCall&) = delete;
  WindowCall& operator=(const WindowCall&) = delete;

private:
  GuiState& gui_;
};

// The editor state of a plug-in that has an editor; null otherwise.
GuiState* gui_state_of(Wrapper& wrapper) noexcept;

// The gui extension of a plug-in with an editor.
const void* gui_extension(Wrapper& wrapper, std::string_view id) noexcept;

// A timer tick that is not the idle timer's: to the open window when it registered the timer.
void window_on_timer(Wrapper& wrapper, ClapId timer_id);
// A ready descriptor that is not the wake descriptor: to the open window when it registered it.
void window_on_fd(Wrapper& wrapper, int fd, ClapPosixFdFlags flags);

// Registers the idle timer again (a host may have stopped the clock behind it).
void rearm_idle_timer(Wrapper& wrapper);

// Logs a call the host made off its main thread (the call is still served).
void check_main_thread(Wrapper& wrapper, const char* call);

}  // namespace kivel::clap::detail
