#include "kivel/gui/x11_window.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>
#include <GL/glxext.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
// X.h names a constant CursorShape; ours is the enum.
#undef CursorShape

#include <imgui.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "draw_plan.hpp"
#include "draw_renderer.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/platform/spawn.hpp"

namespace kivel::gui {

namespace {

// Xlib reports protocol errors through one process-wide handler. A trap installs ours for a
// scope, remembers the first error and puts the previous handler back; traps nest by the lock.
std::recursive_mutex& trap_mutex() {
    static std::recursive_mutex m;
    return m;
}
thread_local int trapped_error = 0;
int trap_handler(Display*, XErrorEvent* e) {
    if (trapped_error == 0) trapped_error = e->error_code == 0 ? -1 : e->error_code;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* d) : display_(d), lock_(trap_mutex()) {
        XSync(display_, False);
        saved_ = trapped_error;
        trapped_error = 0;
        previous_ = XSetErrorHandler(trap_handler);
    }
    ~ErrorTrap() {
        XSync(display_, False);
        XSetErrorHandler(previous_);
        trapped_error = saved_;
    }
    // Whether an error came since the trap was set (after a round trip).
    bool failed() {
        XSync(display_, False);
        return trapped_error != 0;
    }
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

private:
    Display* display_;
    std::lock_guard<std::recursive_mutex> lock_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    int saved_ = 0;
};

float scale_of(Display* display) {
    const char* resources = XResourceManagerString(display);
    return resources == nullptr ? 1.0f : scale_from_resources(resources);
}

}  // namespace

float scale_from_resources(std::string_view all) {
    std::size_t at = 0;
    while (at < all.size()) {
        std::size_t end = all.find('\n', at);
        if (end == std::string_view::npos) end = all.size();
        std::string_view line = all.substr(at, end - at);
        at = end + 1;
        if (!line.starts_with("Xft.dpi:")) continue;
        line.remove_prefix(8);
        const std::string text(line);
        char* stop = nullptr;
        const double dpi = std::strtod(text.c_str(), &stop);
        if (stop != text.c_str() && std::isfinite(dpi) && dpi >= 24.0 && dpi <= 960.0) {
            return static_cast<float>(dpi / 96.0);
        }
    }
    return 1.0f;
}

namespace {

std::uint32_t scaled_side(float logical, float scale) {
    const double v = std::round(static_cast<double>(logical) * scale);
    if (!(v >= 1.0)) return 1;
    if (v > 16384.0) return 16384;
    return static_cast<std::uint32_t>(v);
}

// The GLX context current when we were called, put back when we are done.
class SavedGlx {
public:
    SavedGlx()
        : display_(glXGetCurrentDisplay()),
          draw_(glXGetCurrentDrawable()),
          read_(glXGetCurrentReadDrawable()),
          context_(glXGetCurrentContext()) {}
    ~SavedGlx() {
        if (context_ != nullptr && display_ != nullptr) {
            glXMakeContextCurrent(display_, draw_, read_, context_);
        } else if (ours_ != nullptr) {
            glXMakeContextCurrent(ours_, None, None, nullptr);
        }
    }
    void release_on(Display* d) { ours_ = d; }
    SavedGlx(const SavedGlx&) = delete;
    SavedGlx& operator=(const SavedGlx&) = delete;

private:
    Display* display_;
    GLXDrawable draw_;
    GLXDrawable read_;
    GLXContext context_;
    Display* ours_ = nullptr;
};

int key_of(KeySym sym) {
    switch (sym) {
        case XK_Tab: return ImGuiKey_Tab;
        case XK_Left: return ImGuiKey_LeftArrow;
        case XK_Right: return ImGuiKey_RightArrow;
        case XK_Up: return ImGuiKey_UpArrow;
        case XK_Down: return ImGuiKey_DownArrow;
        case XK_Page_Up: return ImGuiKey_PageUp;
        case XK_Page_Down: return ImGuiKey_PageDown;
        case XK_Home: return ImGuiKey_Home;
        case XK_End: return ImGuiKey_End;
        case XK_Insert: return ImGuiKey_Insert;
        case XK_Delete: return ImGuiKey_Delete;
        case XK_BackSpace: return ImGuiKey_Backspace;
        case XK_space: return ImGuiKey_Space;
        case XK_Return: return ImGuiKey_Enter;
        case XK_Escape: return ImGuiKey_Escape;
        case XK_KP_Enter: return ImGuiKey_KeyPadEnter;
        case XK_a: case XK_A: return ImGuiKey_A;
        case XK_c: case XK_C: return ImGuiKey_C;
        case XK_v: case XK_V: return ImGuiKey_V;
        case XK_x: case XK_X: return ImGuiKey_X;
        case XK_y: case XK_Y: return ImGuiKey_Y;
        case XK_z: case XK_Z: return ImGuiKey_Z;
        default: return -1;
    }
}

unsigned int x_cursor_of(CursorShape c) {
    switch (c) {
        case CursorShape::text: return XC_xterm;
        case CursorShape::resize_all: return XC_fleur;
        case CursorShape::resize_ns: return XC_sb_v_double_arrow;
        case CursorShape::resize_ew: return XC_sb_h_double_arrow;
        case CursorShape::resize_nesw: return XC_bottom_left_corner;
        case CursorShape::resize_nwse: return XC_bottom_right_corner;
        case CursorShape::hand: return XC_hand2;
        case CursorShape::not_allowed: return XC_X_cursor;
        default: return XC_left_ptr;
    }
}

// Whether a space-separated extension list names `name` as a whole word.
bool has_extension(std::string_view list, std::string_view name) {
    std::size_t at = 0;
    while (at < list.size()) {
        std::size_t end = list.find(' ', at);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(at, end - at) == name) return true;
        at = end + 1;
    }
    return false;
}

double monotonic_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string_view window_open_error_text(WindowOpenError e) {
    switch (e) {
        case WindowOpenError::no_display: return "no X display could be opened";
        case WindowOpenError::bad_parent: return "the host's parent is not a valid X11 window";
        case WindowOpenError::no_gl_config: return "the display offers no OpenGL framebuffer configuration";
        case WindowOpenError::no_gl_context: return "no OpenGL 3.3 GLX context could be created";
        case WindowOpenError::renderer_failed: return "the OpenGL renderer could not be started";
    }
    return "the window could not be opened";
}

std::optional<float> x11_display_scale() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) return std::nullopt;
    const float s = scale_of(d);
    XCloseDisplay(d);
    return s;
}

struct X11Window::Native {
    Display* display = nullptr;
    Colormap colormap = 0;
    GLXContext gl = nullptr;
    GLXWindow glx_window = 0;
    Atom xembed_info = 0;
    Atom clipboard = 0;
    Atom targets = 0;
    Atom utf8 = 0;
    Cursor cursor = 0;
    std::unique_ptr<detail::DrawRenderer> renderer;
    // Present only what changed: the back buffer is never swapped, so it keeps the picture on
    // screen, and the changed rectangles are copied to the window. Null where the extension is
    // missing: each paint is then whole and swapped.
    PFNGLXCOPYSUBBUFFERMESAPROC copy_sub_buffer = nullptr;
    detail::DamageGrid grid;
    std::vector<platform::ChildProcess> openers;
};

// The GL libraries and Mesa's driver stay loaded once an editor has used them: a host may close
// libGL when the plug-in is unloaded, and Mesa unloads its driver with the last display that used
// it, each time under memory the driver keeps for the process's life (and a host that
// reopens the editor would load the driver again). Debian's Mesa drivers are one file under many
// names, so holding one holds them all.
void pin_gl_libraries() {
    static const bool pinned = [] {
        for (const char* name : {"libGLdispatch.so.0", "libGLX.so.0", "libOpenGL.so.0", "libGL.so.1",
                                 "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"}) {
            (void)dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        }
        return true;
    }();
    (void)pinned;
}

std::expected<std::unique_ptr<X11Window>, WindowOpenError> X11Window::open(unsigned long parent, Vec2 logical,
                                                                          const std::string& title,
                                                                          std::optional<float> scale) {
    pin_gl_libraries();
    std::unique_ptr<X11Window> w(new X11Window());
    w->native_ = std::make_unique<Native>();
    Native& n = *w->native_;
    n.display = XOpenDisplay(nullptr);
    if (n.display == nullptr) return std::unexpected(WindowOpenError::no_display);
    {
        ErrorTrap trap(n.display);
        XWindowAttributes attrs;
        const Status ok = parent == 0 ? 0 : XGetWindowAttributes(n.display, static_cast<Window>(parent), &attrs);
        if (ok == 0 || trap.failed()) return std::unexpected(WindowOpenError::bad_parent);
    }
    w->scale_ = scale && std::isfinite(*scale) && *scale > 0.0f ? *scale : scale_of(n.display);
    w->width_ = scaled_side(logical.x, w->scale_);
    w->height_ = scaled_side(logical.y, w->scale_);

    const int screen = DefaultScreen(n.display);
    const int fb_attribs[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT,
                              GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(n.display, screen, fb_attribs, &count);
    if (configs == nullptr || count < 1) {
        if (configs) XFree(configs);
        return std::unexpected(WindowOpenError::no_gl_config);
    }
    const GLXFBConfig config = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(n.display, config);
    if (visual == nullptr) return std::unexpected(WindowOpenError::no_gl_config);

    {
        ErrorTrap trap(n.display);
        n.colormap = XCreateColormap(n.display, static_cast<Window>(parent), visual->visual, AllocNone);
        XSetWindowAttributes swa{};
        swa.colormap = n.colormap;
        swa.border_pixel = 0;
        swa.background_pixmap = None;
        swa.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                         KeyReleaseMask | EnterWindowMask | LeaveWindowMask | StructureNotifyMask | FocusChangeMask;
        w->window_ = XCreateWindow(n.display, static_cast<Window>(parent), 0, 0, w->width_, w->height_, 0,
                                   visual->depth, InputOutput, visual->visual,
                                   CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &swa);
        XFree(visual);
        if (trap.failed() || w->window_ == 0) {
            w->window_ = 0;
            return std::unexpected(WindowOpenError::bad_parent);
        }
    }
    XStoreName(n.display, w->window_, title.c_str());
    n.xembed_info = XInternAtom(n.display, "_XEMBED_INFO", False);
    n.clipboard = XInternAtom(n.display, "CLIPBOARD", False);
    n.targets = XInternAtom(n.display, "TARGETS", False);
    n.utf8 = XInternAtom(n.display, "UTF8_STRING", False);
    const unsigned long info[2] = {0, 0};  // XEmbed version 0, not mapped yet
    XChangeProperty(n.display, w->window_, n.xembed_info, n.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);

    const auto create_attribs = reinterpret_cast<PFNGLXCREATECONTEXTATTRIBSARBPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (create_attribs == nullptr) return std::unexpected(WindowOpenError::no_gl_context);
    const int ctx_attribs[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                               GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    {
        ErrorTrap trap(n.display);
        n.gl = create_attribs(n.display, config, nullptr, True, ctx_attribs);
        if (trap.failed() && n.gl != nullptr) {
            glXDestroyContext(n.display, n.gl);
            n.gl = nullptr;
        }
    }
    if (n.gl == nullptr) return std::unexpected(WindowOpenError::no_gl_context);
    n.glx_window = glXCreateWindow(n.display, config, w->window_, nullptr);
    if (const char* extensions = glXQueryExtensionsString(n.display, screen);
        extensions != nullptr && has_extension(extensions, "GLX_MESA_copy_sub_buffer")) {
        n.copy_sub_buffer = reinterpret_cast<PFNGLXCOPYSUBBUFFERMESAPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }

    auto context = GuiContext::create(w->scale_);
    if (!context) return std::unexpected(WindowOpenError::renderer_failed);
    w->context_ = std::move(*context);
    // Only the tests read recorded shapes (through the harness); a live window skips the copy.
    w->context_->set_recording(false);
    {
        SavedGlx saved;
        saved.release_on(n.display);
        if (!glXMakeContextCurrent(n.display, n.glx_window, n.glx_window, n.gl)) {
            return std::unexpected(WindowOpenError::no_gl_context);
        }
        // The font texture before the first frame is built, so its commands name it.
        std::expected<std::unique_ptr<detail::DrawRenderer>, std::string> renderer =
            std::unexpected(std::string());
        const bool ran = w->context_->guarded([&] { renderer = detail::DrawRenderer::create(*ImGui::GetIO().Fonts); });
        if (!ran || !renderer) return std::unexpected(WindowOpenError::renderer_failed);
        n.renderer = std::move(*renderer);
    }
    w->input_.size = {static_cast<float>(w->width_), static_cast<float>(w->height_)};
    XFlush(n.display);
    return w;
}

X11Window::~X11Window() {
    if (!native_) return;
    Native& n = *native_;
    if (n.display == nullptr) return;
    // The renderer's objects go with the GL context; it need not be made current for them.
    if (n.renderer) n.renderer->abandon();
    n.renderer.reset();
    context_.reset();
    n.openers.clear();
    if (n.gl != nullptr) glXDestroyContext(n.display, n.gl);
    if (n.glx_window != 0) glXDestroyWindow(n.display, n.glx_window);
    if (n.cursor != 0) XFreeCursor(n.display, n.cursor);
    if (window_ != 0) {
        ErrorTrap trap(n.display);  // the host may have destroyed its window (and ours) already
        XDestroyWindow(n.display, window_);
    }
    if (n.colormap != 0) XFreeColormap(n.display, n.colormap);
    XCloseDisplay(n.display);
}

int X11Window::connection_fd() const { return ConnectionNumber(native_->display); }

void X11Window::show() {
    Native& n = *native_;
    const unsigned long info[2] = {0, 1};  // XEMBED_MAPPED
    XChangeProperty(n.display, window_, n.xembed_info, n.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    XMapRaised(n.display, window_);
    XFlush(n.display);
}

void X11Window::hide() {
    Native& n = *native_;
    const unsigned long info[2] = {0, 0};
    XChangeProperty(n.display, window_, n.xembed_info, n.xembed_info, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
    XUnmapWindow(n.display, window_);
    XFlush(n.display);
}

void X11Window::pump_events() {
    Display* d = native_->display;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        handle_event(&event);
    }
}

void X11Window::handle_event(const void* raw) {
    const XEvent& e = *static_cast<const XEvent*>(raw);
    Native& n = *native_;
    switch (e.type) {
        case MotionNotify:
        case EnterNotify:
        case LeaveNotify:
        case ButtonPress:
        case ButtonRelease:
        case KeyPress:
        case KeyRelease:
        case FocusOut:
            input_seen_ = true;
            break;
        case Expose:
        case MapNotify:
            exposed_ = true;  // the server holds no copy of our picture
            break;
        case ConfigureNotify:
            damaged_ = true;  // a new size may come with new buffers
            break;
        default:
            break;
    }
    switch (e.type) {
        case MotionNotify:
            pointer_.push_back({PointerEvent::Kind::motion, {static_cast<float>(e.xmotion.x), static_cast<float>(e.xmotion.y)}});
            break;
        case EnterNotify:
            pointer_.push_back(
                {PointerEvent::Kind::motion, {static_cast<float>(e.xcrossing.x), static_cast<float>(e.xcrossing.y)}});
            break;
        case LeaveNotify:
            pointer_.push_back({PointerEvent::Kind::leave, {}});
            break;
        case ButtonPress:
        case ButtonRelease: {
            const bool down = e.type == ButtonPress;
            const Vec2 at{static_cast<float>(e.xbutton.x), static_cast<float>(e.xbutton.y)};
            const unsigned int b = e.xbutton.button;
            if (b == Button4 || b == Button5) {
                if (down) input_.wheel += b == Button4 ? 1.0f : -1.0f;
            } else if (b >= Button1 && b <= Button3) {
                // X numbers the middle button 2 and the secondary 3.
                const int index = b == Button1 ? 0 : b == Button3 ? 1 : 2;
                pointer_.push_back({PointerEvent::Kind::button, at, index, down});
                if (down) XSetInputFocus(n.display, window_, RevertToParent, CurrentTime);
            }
            break;
        }
        case KeyPress:
        case KeyRelease: {
            XKeyEvent key = e.xkey;
            char text[32];
            KeySym sym = 0;
            const int len = XLookupString(&key, text, sizeof text, &sym, nullptr);
            const int k = key_of(sym);
            input_.shift = (key.state & ShiftMask) != 0;
            input_.ctrl = (key.state & ControlMask) != 0;
            input_.alt = (key.state & Mod1Mask) != 0;
            if (e.type == KeyPress) {
                if (k >= 0 && std::find(input_.keys_down.begin(), input_.keys_down.end(), k) == input_.keys_down.end())
                    input_.keys_down.push_back(k);
                if (k >= 0) std::erase(key_releases_, k);
                if (k >= 0) keys_pressed_.push_back(k);
                for (int i = 0; i < len; ++i) {
                    const auto c = static_cast<unsigned char>(text[i]);
                    if (c >= 0x20 && c != 0x7F) input_.characters.push_back(c);  // Latin-1 from XLookupString
                }
            } else if (k >= 0) {
                // A key pressed since the last frame stays down for one frame, so a quick tap
                // (press and release in one batch) is still seen.
                if (std::find(keys_pressed_.begin(), keys_pressed_.end(), k) != keys_pressed_.end()) {
                    key_releases_.push_back(k);
                } else {
                    std::erase(input_.keys_down, k);
                }
            }
            break;
        }
        case SelectionRequest: {
            const XSelectionRequestEvent& req = e.xselectionrequest;
            XSelectionEvent reply{};
            reply.type = SelectionNotify;
            reply.display = req.display;
            reply.requestor = req.requestor;
            reply.selection = req.selection;
            reply.target = req.target;
            reply.time = req.time;
            reply.property = None;
            if (req.selection == n.clipboard && !clipboard_.empty()) {
                const Window property = req.property == None ? req.target : req.property;
                if (req.target == n.targets) {
                    const Atom offered[] = {n.targets, n.utf8, XA_STRING};
                    XChangeProperty(n.display, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 3);
                    reply.property = property;
                } else if (req.target == n.utf8 || req.target == XA_STRING) {
                    XChangeProperty(n.display, req.requestor, property, req.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(clipboard_.data()),
                                    static_cast<int>(std::min<std::size_t>(clipboard_.size(), 1 << 20)));
                    reply.property = property;
                }
            }
            ErrorTrap trap(n.display);  // the requestor may be gone
            XSendEvent(n.display, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
            break;
        }
        case SelectionClear:
            if (e.xselectionclear.selection == n.clipboard) clipboard_.clear();
            break;
        case FocusOut:
            input_.keys_down.clear();
            keys_pressed_.clear();
            key_releases_.clear();
            break;
        default:
            break;
    }
}

void X11Window::apply_output(const PlatformOutput& out) {
    Native& n = *native_;
    if (out.copied_text) {
        clipboard_ = *out.copied_text;
        XSetSelectionOwner(n.display, n.clipboard, window_, CurrentTime);
    }
    for (const auto& url : out.open_urls) {
        // The URL is one argument of xdg-open: never read by a shell.
        platform::SpawnOptions options;
        options.max_output = 0;
        if (auto child = platform::ChildProcess::spawn({"xdg-open", url}, options)) {
            n.openers.push_back(std::move(*child));
        }
    }
    std::erase_if(n.openers, [](platform::ChildProcess& c) {
        auto polled = c.poll();
        return !polled || polled->has_value();
    });
    if (out.cursor != cursor_) {
        cursor_ = out.cursor;
        if (n.cursor != 0) XFreeCursor(n.display, n.cursor);
        n.cursor = XCreateFontCursor(n.display, x_cursor_of(cursor_));
        XDefineCursor(n.display, window_, n.cursor);
    }
    XFlush(n.display);
}

std::expected<void, std::string> X11Window::frame(const std::function<void()>& build) {
    pump_events();
    // The pointer's input up to the first button change, which gets a frame of its own when the
    // pointer moved before it: motion is seen with the buttons as they were, a press where it
    // happened. What follows waits for the next frame.
    bool moved = false;
    while (!pointer_.empty()) {
        const PointerEvent ev = pointer_.front();
        if (ev.kind == PointerEvent::Kind::leave) {
            input_.mouse.reset();
            pointer_.pop_front();
            continue;
        }
        const bool changes = ev.kind == PointerEvent::Kind::button && input_.buttons[ev.button] != ev.down;
        if (changes && moved) break;
        pointer_.pop_front();
        moved = moved || input_.mouse != std::optional<Vec2>(ev.at);
        input_.mouse = ev.at;
        if (changes) {
            input_.buttons[ev.button] = ev.down;
            break;
        }
    }
    input_.time_s = monotonic_seconds();
    input_seen_ = false;
    const bool released_late = !key_releases_.empty();
    // A retired context draws nothing further: the window keeps its last picture.
    if (context_->retired()) return std::unexpected(std::string(kRetiredContextText));
    auto result = context_->run_frame(input_, build);
    input_.characters.clear();
    input_.wheel = 0.0f;
    keys_pressed_.clear();
    for (const int k : std::exchange(key_releases_, {})) std::erase(input_.keys_down, k);
    if (released_late) input_seen_ = true;  // the release's own frame
    if (!context_->retired() && (damaged_ || exposed_ || shown_digest_ != context_->draw_digest())) {
        if (!paint() && result) result = std::unexpected(context_->retired_reason().value_or(kRetiredContextText));
    }
    if (context_->retired()) return result;
    apply_output(context_->take_output());
    return result;
}

void X11Window::refresh() {
    pump_events();
    // Nothing to show before the first frame; a retired context is never touched again.
    if (!(damaged_ || exposed_) || !shown_digest_ || context_->retired()) return;
    (void)paint();
}

bool X11Window::paint() {
    Native& n = *native_;
    SavedGlx saved;
    saved.release_on(n.display);
    if (!glXMakeContextCurrent(n.display, n.glx_window, n.glx_window, n.gl)) {
        n.grid.forget();
        return true;  // shown next time
    }
    const auto w = static_cast<int>(width_);
    const auto h = static_cast<int>(height_);
    const detail::PixelRect whole{0, 0, w, h};
    // The back buffer keeps the last picture only while it is never swapped.
    const bool partial = n.copy_sub_buffer != nullptr && !damaged_ && shown_digest_.has_value();
    const bool same = partial && shown_digest_ == context_->draw_digest();
    std::vector<detail::PixelRect> regions;
    const bool drawn = context_->guarded([&] {
        if (same) return;  // only exposed: the back buffer still holds it
        ImDrawData* data = ImGui::GetDrawData();
        if (data == nullptr) {
            n.grid.forget();
            regions.assign(1, whole);
            glDisable(GL_SCISSOR_TEST);
            glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        // Without partial copies nothing is compared with the last frame.
        const detail::DrawPlan plan = n.copy_sub_buffer != nullptr ? n.grid.plan(*data, w, h) : detail::DrawPlan{};
        if (partial) {
            regions = plan.changed;
        } else {
            regions.assign(1, whole);
        }
        n.renderer->paint(*data, w, h, Color::opaque(0, 0, 0), plan, regions);
    });
    if (!drawn) return false;
    const std::uint64_t swaps_before = swaps_;
    if (n.copy_sub_buffer == nullptr) {
        glXSwapBuffers(n.display, n.glx_window);
        ++swaps_;
    } else {
        if (exposed_ || damaged_) regions.assign(1, whole);
        // GL counts rows from the bottom.
        for (const detail::PixelRect& r : regions) {
            n.copy_sub_buffer(n.display, n.glx_window, r.x0, h - r.y1, r.x1 - r.x0, r.y1 - r.y0);
        }
        // Draw data that changed only where nothing shows is no new picture.
        if (!regions.empty()) ++swaps_;
    }
    if (swaps_ != swaps_before && shown_digest_ == context_->draw_digest()) ++reshows_;
    damaged_ = false;
    exposed_ = false;
    shown_digest_ = context_->draw_digest();
    return true;
}

}  // namespace kivel::gui
