// The studio's desktop window: a fixed 900 × 560 GLFW window with an OpenGL 3.3 context, drawn
// by ImGui's OpenGL3 renderer. Input goes through the GUI layer's frame input (as in every other
// window of ours), so the GLFW callbacks only collect it. The loop also wakes for a hosted
// instrument's timers, but a frame is drawn and swapped only for input, for what the studio shows
// having changed, for ImGui's own next frame, and at least every 100 ms so that edits by AI
// clients show.

#include <GLFW/glfw3.h>

#include <imgui_impl_opengl3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "kivel/gui/context.hpp"
#include "kivel/observability/log_once.hpp"
#include "kivel/midi_studio/startup.hpp"
#include "kivel/midi_studio/ui/studio_app.hpp"

namespace kivel::midi_studio {

namespace {

constexpr int kWidth = 900;
constexpr int kHeight = 560;
constexpr const char* kAppName = "kivel-midi-studio";
constexpr std::chrono::milliseconds kRepaintEvery{100};
// The next frame ImGui asks for (a held button, an edited field, a popup measured) comes this
// soon, not at once: a field being edited does not spin the loop.
constexpr std::chrono::milliseconds kSoonAfter{16};

// GLFW reports errors through a callback on the calling thread; the window runs on the main
// thread alone.
std::string& last_glfw_error() {
  static std::string text;
  return text;
}
void on_glfw_error(int, const char* text) { last_glfw_error() = text != nullptr ? text : "unknown GLFW error"; }

std::string glfw_failure(const char* what) {
  const std::string& e = last_glfw_error();
  return e.empty() ? std::string(what) : std::string(what) + ": " + e;
}

int imgui_key(int key) {
  switch (key) {
    case GLFW_KEY_TAB: return ImGuiKey_Tab;
    case GLFW_KEY_LEFT: return ImGuiKey_LeftArrow;
    case GLFW_KEY_RIGHT: return ImGuiKey_RightArrow;
    case GLFW_KEY_UP: return ImGuiKey_UpArrow;
    case GLFW_KEY_DOWN: return ImGuiKey_DownArrow;
    case GLFW_KEY_PAGE_UP: return ImGuiKey_PageUp;
    case GLFW_KEY_PAGE_DOWN: return ImGuiKey_PageDown;
    case GLFW_KEY_HOME: return ImGuiKey_Home;
    case GLFW_KEY_END: return ImGuiKey_End;
    case GLFW_KEY_INSERT: return ImGuiKey_Insert;
    case GLFW_KEY_DELETE: return ImGuiKey_Delete;
    case GLFW_KEY_BACKSPACE: return ImGuiKey_Backspace;
    case GLFW_KEY_SPACE: return ImGuiKey_Space;
    case GLFW_KEY_ENTER: return ImGuiKey_Enter;
    case GLFW_KEY_ESCAPE: return ImGuiKey_Escape;
    case GLFW_KEY_KP_ENTER: return ImGuiKey_KeyPadEnter;
    case GLFW_KEY_A: return ImGuiKey_A;
    case GLFW_KEY_C: return ImGuiKey_C;
    case GLFW_KEY_V: return ImGuiKey_V;
    case GLFW_KEY_X: return ImGuiKey_X;
    case GLFW_KEY_Y: return ImGuiKey_Y;
    case GLFW_KEY_Z: return ImGuiKey_Z;
    default: return -1;
  }
}

// One pointer event, in the order GLFW reported it: motion to a position, or a button's change
// where the pointer was then.
struct PointerEvent {
  gui::Vec2 at;
  int button = -1;  // -1: motion
  bool down = false;
};

// What the callbacks collected since the last frame.
struct Collected {
  gui::FrameInput input;
  std::deque<PointerEvent> pointer;
  gui::Vec2 reported{};  // the pointer's position as of the last event reported
  gui::Vec2 at{};        // as of the last event a frame took
  bool buttons[3] = {false, false, false};
  bool inside = false;
  bool paste = false;
  bool seen = false;  // any input or exposure since the last frame
};

Collected& collected(GLFWwindow* w) { return *static_cast<Collected*>(glfwGetWindowUserPointer(w)); }

Collected& seen(GLFWwindow* w) {
  Collected& c = collected(w);
  c.seen = true;
  return c;
}

void install_callbacks(GLFWwindow* w) {
  glfwSetMouseButtonCallback(w, [](GLFWwindow* win, int button, int action, int) {
    const int b = button == GLFW_MOUSE_BUTTON_LEFT ? 0 : button == GLFW_MOUSE_BUTTON_RIGHT ? 1
                : button == GLFW_MOUSE_BUTTON_MIDDLE ? 2 : -1;
    if (b < 0) return;
    // Where the motion reported before it left the pointer (glfwGetCursorPos asks the server
    // for where the pointer is now, which may be later).
    Collected& c = seen(win);
    c.pointer.push_back({c.reported, b, action == GLFW_PRESS});
  });
  glfwSetScrollCallback(w, [](GLFWwindow* win, double, double dy) { seen(win).input.wheel += static_cast<float>(dy); });
  glfwSetCharCallback(w, [](GLFWwindow* win, unsigned int c) { seen(win).input.characters.push_back(c); });
  glfwSetCursorEnterCallback(w, [](GLFWwindow* win, int entered) { seen(win).inside = entered == GLFW_TRUE; });
  glfwSetCursorPosCallback(w, [](GLFWwindow* win, double x, double y) {
    Collected& c = seen(win);
    c.reported = {static_cast<float>(x), static_cast<float>(y)};
    // Motion after motion: only the last position matters.
    if (!c.pointer.empty() && c.pointer.back().button < 0) {
      c.pointer.back().at = c.reported;
    } else {
      c.pointer.push_back({c.reported});
    }
  });
  glfwSetWindowRefreshCallback(w, [](GLFWwindow* win) { (void)seen(win); });
  glfwSetWindowFocusCallback(w, [](GLFWwindow* win, int) { (void)seen(win); });
  glfwSetKeyCallback(w, [](GLFWwindow* win, int key, int, int action, int mods) {
    Collected& c = seen(win);
    c.input.shift = (mods & GLFW_MOD_SHIFT) != 0;
    c.input.ctrl = (mods & GLFW_MOD_CONTROL) != 0;
    c.input.alt = (mods & GLFW_MOD_ALT) != 0;
    const int k = imgui_key(key);
    if (k < 0) return;
    auto& down = c.input.keys_down;
    if (action == GLFW_RELEASE) {
      std::erase(down, k);
    } else if (std::find(down.begin(), down.end(), k) == down.end()) {
      down.push_back(k);
      if (k == ImGuiKey_V && c.input.ctrl) c.paste = true;
    }
  });
}

GLFWcursor* standard_cursor(gui::CursorShape shape) {
  switch (shape) {
    case gui::CursorShape::text: return glfwCreateStandardCursor(GLFW_IBEAM_CURSOR);
    case gui::CursorShape::hand: return glfwCreateStandardCursor(GLFW_HAND_CURSOR);
    case gui::CursorShape::resize_ns: return glfwCreateStandardCursor(GLFW_VRESIZE_CURSOR);
    case gui::CursorShape::resize_ew: return glfwCreateStandardCursor(GLFW_HRESIZE_CURSOR);
    default: return nullptr;  // the arrow
  }
}

struct GlfwSession {
  ~GlfwSession() { glfwTerminate(); }
};

}  // namespace

std::expected<void, std::string> run_studio_window(const DocumentSetHandle& set) {
  last_glfw_error().clear();
  glfwSetErrorCallback(on_glfw_error);
  if (glfwInit() != GLFW_TRUE) return std::unexpected(glfw_failure("the window system could not start"));
  GlfwSession session;

  glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHintString(GLFW_X11_CLASS_NAME, kAppName);
  glfwWindowHintString(GLFW_X11_INSTANCE_NAME, kAppName);
  GLFWwindow* window = glfwCreateWindow(kWidth, kHeight, "Kivel MIDI Studio", nullptr, nullptr);
  if (window == nullptr) return std::unexpected(glfw_failure("the window could not be created"));
  glfwSetWindowSizeLimits(window, kWidth, kHeight, kWidth, kHeight);
  std::vector<std::uint8_t> icon = studio_icon();
  const GLFWimage image{static_cast<int>(kIconSide), static_cast<int>(kIconSide), icon.data()};
  glfwSetWindowIcon(window, 1, &image);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  auto context = gui::GuiContext::create(1.0f);
  if (!context) return std::unexpected("the GUI could not start: " + context.error());
  gui::GuiContext& gui = **context;
  gui.set_recording(false);  // only the tests read recorded shapes (through the harness)
  bool renderer = false;
  if (!gui.guarded([&] {
        renderer = ImGui_ImplOpenGL3_Init("#version 330 core");
        if (renderer) ImGui_ImplOpenGL3_NewFrame();  // the font texture, before the first frame
      }) || !renderer) {
    return std::unexpected(std::string("the OpenGL renderer could not start"));
  }
  Collected input;
  glfwSetWindowUserPointer(window, &input);
  install_callbacks(window);
  {
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    input.reported = input.at = {static_cast<float>(x), static_cast<float>(y)};
  }
  GLFWcursor* cursor = nullptr;
  gui::CursorShape cursor_shape = gui::CursorShape::arrow;
  {
    ui::StudioApp app(set);
    observability::SeenTexts frame_failures;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> last_frame;
    std::optional<ui::ShownState> shown;
    bool again = false;  // ImGui asked for the next frame
    while (glfwWindowShouldClose(window) != GLFW_TRUE && !studio_quit_asked()) {
      // A press and a release of one batch land in two frames, so the toolkit sees the click.
      // A hosted instrument's timer (its editor's frames) wakes the loop when it is due sooner
      // than the next frame.
      const auto pace = again ? kSoonAfter : kRepaintEvery;
      if (input.pointer.empty() && last_frame) {
        auto wake = *last_frame + pace;
        if (const auto due = app.next_instrument_timer()) wake = std::min(wake, *due);
        const double wait_s = std::chrono::duration<double>(wake - Clock::now()).count();
        glfwWaitEventsTimeout(std::clamp(wait_s, 0.001, 0.1));
      } else {
        glfwPollEvents();
      }
      app.serve_instrument();
      // Serving the instrument's timers and descriptors shows nothing new: no frame for it.
      const auto now = Clock::now();
      ui::ShownState state = app.shown();
      const bool due = std::exchange(input.seen, false) || !input.pointer.empty() || !last_frame ||
                       now - *last_frame >= pace || state != shown;
      if (!due) continue;
      last_frame = now;
      shown = std::move(state);
      // The pointer's events up to the first button change, which gets a frame of its own when
      // the pointer moved before it: a press is seen where it happened, however late the frame,
      // and what follows it waits for the next frame.
      bool moved = false;
      while (!input.pointer.empty()) {
        const PointerEvent ev = input.pointer.front();
        const bool changes = ev.button >= 0 && input.buttons[ev.button] != ev.down;
        if (changes && moved) break;
        input.pointer.pop_front();
        moved = moved || ev.at.x != input.at.x || ev.at.y != input.at.y;
        input.at = ev.at;
        if (changes) {
          input.buttons[ev.button] = ev.down;
          break;
        }
      }
      for (int b = 0; b < 3; ++b) input.input.buttons[b] = input.buttons[b];
      input.input.mouse = input.inside ? std::optional<gui::Vec2>(input.at) : std::nullopt;
      int fw = kWidth, fh = kHeight;
      glfwGetFramebufferSize(window, &fw, &fh);
      input.input.size = {static_cast<float>(fw), static_cast<float>(fh)};
      input.input.time_s = glfwGetTime();
      if (std::exchange(input.paste, false)) {
        if (const char* text = glfwGetClipboardString(window)) gui.set_clipboard(text);
      }
      // After an ImGui assertion the context is retired for good: the window shows nothing
      // further (said once), while the studio's audio and tools go on until it is closed.
      if (gui.retired()) {
        input.pointer.clear();
        continue;
      }
      const auto r = gui.run_frame(input.input, [&] { app.update(gui); });
      again = gui.take_repaint();
      // A failure that repeats every frame is written once per distinct text.
      if (!r && !gui.retired() && frame_failures.offer(r.error()) == observability::SeenTexts::Verdict::first) {
        std::fprintf(stderr, "kivel-midi-studio: frame failed: %s\n", r.error().c_str());
      }
      input.input.characters.clear();
      input.input.wheel = 0.0f;
      const bool drawn = gui.guarded([&] {
        ImGui_ImplOpenGL3_NewFrame();
        glViewport(0, 0, fw, fh);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        if (ImDrawData* data = ImGui::GetDrawData()) ImGui_ImplOpenGL3_RenderDrawData(data);
      });
      if (!drawn && gui.retired()) {
        std::fprintf(stderr, "kivel-midi-studio: the window stopped drawing after an internal error: %s\n",
                     gui.retired_reason()->c_str());
        continue;
      }
      glfwSwapBuffers(window);
      gui::PlatformOutput out = gui.take_output();
      if (out.copied_text) glfwSetClipboardString(window, out.copied_text->c_str());
      if (out.cursor != cursor_shape) {
        cursor_shape = out.cursor;
        GLFWcursor* next = standard_cursor(cursor_shape);
        glfwSetCursor(window, next);
        if (cursor != nullptr) glfwDestroyCursor(cursor);
        cursor = next;
      }
    }
  }  // the studio goes first: its audio stops and a hosted instrument is released
  // A retired context keeps the renderer's data: neither is touched again.
  if (!gui.retired()) (void)gui.guarded([] { ImGui_ImplOpenGL3_Shutdown(); });
  if (cursor != nullptr) glfwDestroyCursor(cursor);
  context->reset();
  glfwDestroyWindow(window);
  return {};
}

}  // namespace kivel::midi_studio
