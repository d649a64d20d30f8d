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

  GuiState(std::unique_ptr<Editor> e, const ClapHost* host) : editor(std::move(e)), services(host) {}
  GuiState(const GuiState&) = delete;
  GuiState& operator=(const GuiState&) = delete;
  ~GuiState() {
    close_window();
    editor.reset();
  }

  // Closes the window; a timer or descriptor it left behind is unregistered with the host.
  void close_window() noexcept {
    window.reset();
    services.release_all();
  }
};

// The editor state of a plug-in that has an editor; null otherwise.
GuiState* gui_state_of(Wrapper& wrapper) noexcept;

// The gui, timer-support and posix-fd-support extensions of a plug-in with an editor.
const void* gui_extension(Wrapper& wrapper, std::string_view id) noexcept;

// Logs a call the host made off its main thread (the call is still served).
void check_main_thread(Wrapper& wrapper, const char* call);

}  // namespace kivel::clap::detail
