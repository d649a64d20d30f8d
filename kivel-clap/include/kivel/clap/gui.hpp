#pragma once
// A plug-in's editor behind CLAP's gui extension: an X11 window embedded in the host's, drawn from
// the host's main-thread timer and fed from the host's watch of the display connection. The
// framework answers the host (sizes in physical pixels, the fixed size, the parent, show and hide)
// and hands the window the host's timers and descriptors; the plug-in supplies the `Editor`.
//
//   class MyEditor : public kivel::clap::Editor {
//     EditorSize size() const override { return {400, 300}; }
//     std::unique_ptr<EditorWindow> spawn(const ParentWindow& parent, EditorContext&, GuiHost& gui) override {
//       auto timer = gui.register_timer(15);   // frames
//       ...
//     }
//   };
//   std::unique_ptr<Editor> MyPlugin::editor() { return std::make_unique<MyEditor>(); }

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kivel/clap/abi.hpp"

namespace kivel::clap {

class EditorContext;

struct EditorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const EditorSize&) const = default;
};

// The logical size at a scale, in physical pixels: each side rounded and held to 0..2^32-1. A
// scale that is not a positive finite number counts as 1.
[[nodiscard]] EditorSize scaled_size(EditorSize logical, double scale) noexcept;

// The host's window the editor opens inside: an X11 window id (not checked against any display).
struct ParentWindow {
  unsigned long x11 = 0;
};

// The host services an editor window runs on, all on the main thread: timers and watched file
// descriptors. Whatever the window leaves registered is unregistered when the framework drops it.
class GuiHost {
public:
  explicit GuiHost(const ClapHost* host) noexcept : host_(host) {}
  GuiHost(const GuiHost&) = delete;
  GuiHost& operator=(const GuiHost&) = delete;

  // Looks up the host's timer-support and posix-fd-support (from the plug-in's init on).
  void attach() noexcept;

  [[nodiscard]] bool has_timer_support() const noexcept { return timers_ext_ != nullptr; }
  [[nodiscard]] bool has_fd_support() const noexcept { return fds_ext_ != nullptr; }

  // A timer the host fires every `period_ms` into the window's on_timer; none when the host has
  // no timer-support or refuses.
  std::optional<ClapId> register_timer(std::uint32_t period_ms) noexcept;
  bool unregister_timer(ClapId id) noexcept;
  // A descriptor the host watches for the given kClapPosixFd* flags, into the window's on_fd.
  bool register_fd(int fd, ClapPosixFdFlags flags) noexcept;
  bool modify_fd(int fd, ClapPosixFdFlags flags) noexcept;
  bool unregister_fd(int fd) noexcept;

  [[nodiscard]] bool holds_timer(ClapId id) const noexcept;
  [[nodiscard]] bool holds_fd(int fd) const noexcept;
  // Unregisters every timer and descriptor still held.
  void release_all() noexcept;

private:
  const ClapHost* host_;
  const ClapHostTimerSupport* timers_ext_ = nullptr;
  const ClapHostPosixFdSupport* fds_ext_ = nullptr;
  std::vector<ClapId> timers_;
  std::vector<int> fds_;
};

// One open editor window; destroying it closes the window and frees what it holds.
class EditorWindow {
public:
  virtual ~EditorWindow() = default;
  virtual bool show() { return true; }
  virtual bool hide() { return true; }
  // A timer this window registered through its GuiHost fired.
  virtual void on_timer(ClapId /*timer_id*/) {}
  // A descriptor this window registered is ready (kClapPosixFd* flags).
  virtual void on_fd(int /*fd*/, ClapPosixFdFlags /*flags*/) {}
};

// A plug-in's editor: the fixed size it draws at and the opening of its windows. A plug-in with no
// editor offers the host no gui (timer-support and posix-fd-support it has for its idle timer and
// wake descriptor).
class Editor {
public:
  virtual ~Editor() = default;
  // The window's size in logical points.
  [[nodiscard]] virtual EditorSize size() const = 0;
  // The scale the window draws at, from the system (its DPI / 96); asked whenever the host asks
  // the size, so the host learns physical pixels before the window exists.
  [[nodiscard]] virtual double system_scale() const { return 1.0; }
  // Opens a window inside `parent`; null when it cannot (the editor says why, once, itself).
  virtual std::unique_ptr<EditorWindow> spawn(const ParentWindow& parent, EditorContext& context, GuiHost& gui) = 0;
  // The framework opens no window: the host's window is of another kind, or the host lacks the
  // timers every frame needs. `reason` says which, for the editor's own failure line.
  virtual void spawn_refused(std::string_view /*reason*/) {}
};

// The reasons `spawn_refused` is given.
inline constexpr std::string_view kEditorNotX11Window = "the host's window is not an X11 window";
inline constexpr std::string_view kEditorNoTimerSupport = "the host offers no timer-support";

}  // namespace kivel::clap
