// CLAP's gui for a plug-in with an editor, and the window's side of timer-support and
// posix-fd-support (the wrapper serves both extensions, whose idle timer and wake descriptor are
// its own): embedded X11 windows only, of one fixed size that the host learns in physical pixels.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "gui_state.hpp"
#include "kivel/clap/gui.hpp"
#include "kivel/clap/plugin.hpp"
#include "kivel/observability/observability.hpp"

namespace kivel::clap {

using observability::guarded;
using observability::guarded_void;

EditorSize scaled_size(EditorSize logical, double scale) noexcept {
  if (!std::isfinite(scale) || scale <= 0.0) scale = 1.0;
  auto side = [&](std::uint32_t points) {
    const double pixels = std::round(static_cast<double>(points) * scale);
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    return static_cast<std::uint32_t>(std::clamp(pixels, 0.0, kMax));
  };
  return {side(logical.width), side(logical.height)};
}

// ---------------------------------------------------------------------------------------------
// Host services

void GuiHost::attach() noexcept {
  if (!host_ || !host_->get_extension) return;
  const auto* timers = static_cast<const ClapHostTimerSupport*>(host_->get_extension(host_, kClapExtTimerSupport));
  const auto* fds = static_cast<const ClapHostPosixFdSupport*>(host_->get_extension(host_, kClapExtPosixFdSupport));
  // An extension missing a function counts as missing: it could not be undone.
  timers_ext_ = timers && timers->register_timer && timers->unregister_timer ? timers : nullptr;
  fds_ext_ = fds && fds->register_fd && fds->modify_fd && fds->unregister_fd ? fds : nullptr;
}

std::optional<ClapId> GuiHost::register_timer(std::uint32_t period_ms) noexcept {
  return guarded(
      [&]() -> std::optional<ClapId> {
        if (!timers_ext_) return std::nullopt;
        ClapId id = kClapInvalidId;
        if (!timers_ext_->register_timer(host_, period_ms, &id) || id == kClapInvalidId) return std::nullopt;
        timers_.push_back(id);
        return id;
      },
      std::optional<ClapId>{});
}

bool GuiHost::unregister_timer(ClapId id) noexcept {
  return guarded(
      [&] {
        const auto it = std::find(timers_.begin(), timers_.end(), id);
        if (it == timers_.end() || !timers_ext_) return false;
        timers_.erase(it);
        return timers_ext_->unregister_timer(host_, id);
      },
      false);
}

bool GuiHost::register_fd(int fd, ClapPosixFdFlags flags) noexcept {
  return guarded(
      [&] {
        if (!fds_ext_ || fd < 0 || holds_fd(fd)) return false;
        if (!fds_ext_->register_fd(host_, fd, flags)) return false;
        fds_.push_back(fd);
        return true;
      },
      false);
}

bool GuiHost::modify_fd(int fd, ClapPosixFdFlags flags) noexcept {
  return guarded([&] { return fds_ext_ && holds_fd(fd) && fds_ext_->modify_fd(host_, fd, flags); }, false);
}

bool GuiHost::unregister_fd(int fd) noexcept {
  return guarded(
      [&] {
        const auto it = std::find(fds_.begin(), fds_.end(), fd);
        if (it == fds_.end() || !fds_ext_) return false;
        fds_.erase(it);
        return fds_ext_->unregister_fd(host_, fd);
      },
      false);
}

bool GuiHost::holds_timer(ClapId id) const noexcept {
  return std::find(timers_.begin(), timers_.end(), id) != timers_.end();
}

bool GuiHost::holds_fd(int fd) const noexcept { return std::find(fds_.begin(), fds_.end(), fd) != fds_.end(); }

void GuiHost::release_all() noexcept {
  while (!timers_.empty()) unregister_timer(timers_.back());
  while (!fds_.empty()) unregister_fd(fds_.back());
}

// ---------------------------------------------------------------------------------------------
// The trampolines

namespace {

detail::GuiState* gui_of(const ClapPlugin* plugin) {
  Wrapper* w = Wrapper::from(plugin);
  return w ? detail::gui_state_of(*w) : nullptr;
}

// The gui state for a main-thread call, with a warning when the host breaks that.
detail::GuiState* main_thread_gui(const ClapPlugin* plugin, const char* call) {
  Wrapper* w = Wrapper::from(plugin);
  detail::GuiState* gui = w ? detail::gui_state_of(*w) : nullptr;
  if (gui) detail::check_main_thread(*w, call);
  return gui;
}

bool embedded_x11(const char* api, bool is_floating) {
  return api != nullptr && !is_floating && std::strcmp(api, kClapWindowApiX11) == 0;
}

EditorSize physical_size(const detail::GuiState& gui) {
  return scaled_size(gui.editor->size(), gui.editor->system_scale());
}

bool gui_is_api_supported(const ClapPlugin* plugin, const char* api, bool is_floating) noexcept {
  return guarded([&] { return gui_of(plugin) != nullptr && embedded_x11(api, is_floating); }, false);
}

bool gui_get_preferred_api(const ClapPlugin* plugin, const char** api, bool* is_floating) noexcept {
  return guarded(
      [&] {
        if (!gui_of(plugin) || !api || !is_floating) return false;
        *api = kClapWindowApiX11;
        *is_floating = false;
        return true;
      },
      false);
}

bool gui_create(const ClapPlugin* plugin, const char* api, bool is_floating) noexcept {
  return guarded(
      [&] {
        detail::GuiState* gui = main_thread_gui(plugin, "gui create");
        // One gui at a time, and only the kind we can embed.
        if (!gui || gui->created || !embedded_x11(api, is_floating)) return false;
        gui->created = true;
        return true;
      },
      false);
}

void gui_destroy(const ClapPlugin* plugin) noexcept {
  guarded_void([&] {
    detail::GuiState* gui = main_thread_gui(plugin, "gui destroy");
    if (!gui) return;
    gui->close_window();
    gui->created = false;
    // A host that drives every plug-in timer from one clock may stop that clock with the editor
    // (Qtractor 0.9.31 does, just before this call); a new registration starts it again.
    detail::rearm_idle_timer(*Wrapper::from(plugin));
  });
}

// The window follows the system's DPI, as the host's own windows do; the host's factor changes
// nothing, and the host is told it was taken so it does not scale the window a second time.
bool gui_set_scale(const ClapPlugin* plugin, double /*scale*/) noexcept {
  return guarded([&] { return gui_of(plugin) != nullptr; }, false);
}

// Writes the one size the window has.
bool answer_size(const ClapPlugin* plugin, const char* call, std::uint32_t* width, std::uint32_t* height) noexcept {
  return guarded(
      [&] {
        detail::GuiState* gui = main_thread_gui(plugin, call);
        if (!gui || !width || !height) return false;
        const EditorSize size = physical_size(*gui);
        *width = size.width;
        *height = size.height;
        return true;
      },
      false);
}

bool gui_get_size(const ClapPlugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  return answer_size(plugin, "gui get_size", width, height);
}

bool gui_can_resize(const ClapPlugin* /*plugin*/) noexcept { return false; }

bool gui_get_resize_hints(const ClapPlugin* plugin, ClapGuiResizeHints* hints) noexcept {
  return guarded(
      [&] {
        detail::GuiState* gui = gui_of(plugin);
        if (!gui || !hints) return false;
        const EditorSize size = gui->editor->size();
        *hints = ClapGuiResizeHints{false, false, false, size.width, size.height};
        return true;
      },
      false);
}

// Any size the host proposes becomes the one size the window has.
bool gui_adjust_size(const ClapPlugin* plugin, std::uint32_t* width, std::uint32_t* height) noexcept {
  return answer_size(plugin, "gui adjust_size", width, height);
}

bool gui_set_size(const ClapPlugin* plugin, std::uint32_t width, std::uint32_t height) noexcept {
  return guarded(
      [&] {
        detail::GuiState* gui = main_thread_gui(plugin, "gui set_size");
        return gui != nullptr && physical_size(*gui) == EditorSize{width, height};
      },
      false);
}

bool gui_set_parent(const ClapPlugin* plugin, const ClapWindow* window) noexcept {
  return guarded(
      [&] {
        Wrapper* w = Wrapper::from(plugin);
        detail::GuiState* gui = main_thread_gui(plugin, "gui set_parent");
        if (!w || !gui || !gui->created) return false;
        if (!window || !window->api || std::strcmp(window->api, kClapWindowApiX11) != 0) {
          gui->editor->spawn_refused(kEditorNotX11Window);
          return false;
        }
        // Frames come from the host's timer: there is no thread of ours to draw from.
        if (!gui->services.has_timer_support()) {
          gui->editor->spawn_refused(kEditorNoTimerSupport);
          return false;
        }
        // A new parent replaces the window: the old one closes first.
        gui->close_window();
        if (gui->window) return false;  // asked from inside the old window's own call
        // What the open asks of the host waits until it is done.
        Wrapper::HostCallScope scope(*w);
        std::unique_ptr<EditorWindow> opened;
        const bool ran = guarded_void(
            [&] { opened = gui->editor->spawn(ParentWindow{window->x11}, w->editor_context(), gui->services); });
        if (!ran || !opened) {
          // What a failed open registered is undone.
          gui->close_window();
          return false;
        }
        gui->window = std::move(opened);
        return true;
      },
      false);
}

// Embedded windows only: there is no floating window to stack or title.
bool gui_set_transient(const ClapPlugin* /*plugin*/, const ClapWindow* /*window*/) noexcept { return false; }
void gui_suggest_title(const ClapPlugin* /*plugin*/, const char* /*title*/) noexcept {}

// Runs `call` on the open window with host calls held back until it has returned, and a close
// asked for meanwhile done after it. The host-call scope ends last: what it releases may reach a
// host that closes the editor or destroys the plug-in, so nothing is touched after it.
template <class Call>
bool with_window(const ClapPlugin* plugin, const char* what, Call&& call) {
  Wrapper* w = Wrapper::from(plugin);
  detail::GuiState* gui = main_thread_gui(plugin, what);
  if (!w || !gui || !gui->window) return false;
  Wrapper::HostCallScope scope(*w);
  detail::WindowCall window_call(*gui);
  return call(*gui);
}

bool gui_show(const ClapPlugin* plugin) noexcept {
  return guarded([&] { return with_window(plugin, "gui show", [](detail::GuiState& g) { return g.window->show(); }); },
                 false);
}

bool gui_hide(const ClapPlugin* plugin) noexcept {
  return guarded([&] { return with_window(plugin, "gui hide", [](detail::GuiState& g) { return g.window->hide(); }); },
                 false);
}

constexpr ClapPluginGui kGui{gui_is_api_supported, gui_get_preferred_api, gui_create,     gui_destroy,
                             gui_set_scale,        gui_get_size,          gui_can_resize, gui_get_resize_hints,
                             gui_adjust_size,      gui_set_size,          gui_set_parent, gui_set_transient,
                             gui_suggest_title,    gui_show,              gui_hide};

}  // namespace

const void* detail::gui_extension(Wrapper& wrapper, std::string_view id) noexcept {
  if (!gui_state_of(wrapper)) return nullptr;
  if (id == kClapExtGui) return &kGui;
  return nullptr;
}

// Only the descriptors the open window registered reach it: a late one after the window closed,
// or another plug-in's, goes nowhere.
void detail::window_on_fd(Wrapper& wrapper, int fd, ClapPosixFdFlags flags) {
  (void)with_window(wrapper.clap_plugin(), "on_fd", [&](detail::GuiState& g) {
    if (g.services.holds_fd(fd)) g.window->on_fd(fd, flags);
    return true;
  });
}

// Only the timers the open window registered reach it: a late tick after the window closed, or
// another plug-in's id, goes nowhere.
void detail::window_on_timer(Wrapper& wrapper, ClapId timer_id) {
  (void)with_window(wrapper.clap_plugin(), "on_timer", [&](detail::GuiState& g) {
    if (g.services.holds_timer(timer_id)) g.window->on_timer(timer_id);
    return true;
  });
}

}  // namespace kivel::clap
