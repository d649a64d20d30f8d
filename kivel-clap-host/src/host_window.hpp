#pragma once
// The studio's own top-level X11 window that an embedded plug-in editor opens inside: titled,
// sized to the editor, fixed in size (the editor asks for another size through the host), and
// closed by the user through the window manager's close. It has a display connection of its own,
// so nothing here touches the studio's GLFW window. Main thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct _XDisplay;

namespace kivel::clap_host::detail {

class HostWindow {
public:
  static std::expected<std::unique_ptr<HostWindow>, std::string> open(std::string_view title, std::uint32_t width,
                                                                       std::uint32_t height);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  [[nodiscard]] unsigned long id() const noexcept { return window_; }
  void resize(std::uint32_t width, std::uint32_t height);
  // Takes the window's pending events: true when the user asked to close it.
  bool close_asked();

private:
  HostWindow() = default;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
  unsigned long delete_atom_ = 0;
};

// A side from get_size kept within what an X window can be.
[[nodiscard]] std::uint32_t window_side(std::uint32_t side) noexcept;

}  // namespace kivel::clap_host::detail
