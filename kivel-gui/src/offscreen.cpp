#include "kivel/gui/offscreen.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <imgui.h>

#include "draw_renderer.hpp"
#include "kivel/gui/context.hpp"

namespace kivel::gui {

std::vector<std::uint8_t> Image::rgb() const {
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out.push_back(rgba[i]);
        out.push_back(rgba[i + 1]);
        out.push_back(rgba[i + 2]);
    }
    return out;
}

struct OffscreenRenderer::State {
    GuiContext* gui = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    std::unique_ptr<detail::DrawRenderer> renderer;
};

namespace {

// Restores whatever EGL context the thread had.
class EglCurrent {
public:
    EglCurrent(EGLDisplay display, EGLContext context)
        : display_(eglGetCurrentDisplay()),
          draw_(eglGetCurrentSurface(EGL_DRAW)),
          read_(eglGetCurrentSurface(EGL_READ)),
          context_(eglGetCurrentContext()) {
        ok_ = eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE;
        own_display_ = display;
    }
    ~EglCurrent() {
        if (context_ != EGL_NO_CONTEXT && display_ != EGL_NO_DISPLAY) {
            eglMakeCurrent(display_, draw_, read_, context_);
        } else {
            eglMakeCurrent(own_display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    [[nodiscard]] bool ok() const { return ok_; }
    EglCurrent(const EglCurrent&) = delete;
    EglCurrent& operator=(const EglCurrent&) = delete;

private:
    EGLDisplay display_;
    EGLSurface draw_;
    EGLSurface read_;
    EGLContext context_;
    EGLDisplay own_display_ = EGL_NO_DISPLAY;
    bool ok_ = false;
};

}  // namespace

namespace {

// One surfaceless display for the process: terminating it would unload Mesa's driver under the
// memory it keeps for the process's life.
std::expected<EGLDisplay, std::string> surfaceless_display() {
    static const std::expected<EGLDisplay, std::string> display = []() -> std::expected<EGLDisplay, std::string> {
        auto get_display =
            reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
        if (get_display == nullptr) return std::unexpected("EGL has no platform displays");
        EGLDisplay d = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d == EGL_NO_DISPLAY) return std::unexpected("no surfaceless EGL display");
        EGLint major = 0;
        EGLint minor = 0;
        if (eglInitialize(d, &major, &minor) != EGL_TRUE) {
            return std::unexpected("the surfaceless EGL display does not initialise");
        }
        return d;
    }();
    return display;
}

}  // namespace

std::expected<std::unique_ptr<OffscreenRenderer>, std::string> OffscreenRenderer::create(GuiContext& gui) {
    auto display = surfaceless_display();
    if (!display) return std::unexpected(display.error());
    std::unique_ptr<OffscreenRenderer> r(new OffscreenRenderer());
    r->state_ = std::make_unique<State>();
    State& s = *r->state_;
    s.gui = &gui;
    s.display = *display;
    if (eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) return std::unexpected("EGL offers no desktop OpenGL");
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_RED_SIZE, 8, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(s.display, config_attribs, &config, 1, &count) != EGL_TRUE || count < 1) {
        return std::unexpected("EGL has no OpenGL configuration");
    }
    const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                      EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                      EGL_NONE};
    s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, context_attribs);
    if (s.context == EGL_NO_CONTEXT) return std::unexpected("no OpenGL 3.3 context on EGL");
    EglCurrent current(s.display, s.context);
    if (!current.ok()) return std::unexpected("the EGL context cannot be made current");
    std::expected<std::unique_ptr<detail::DrawRenderer>, std::string> renderer = std::unexpected(std::string());
    if (!gui.guarded([&] { renderer = detail::DrawRenderer::create(*ImGui::GetIO().Fonts); }) || !renderer) {
        return std::unexpected("the OpenGL3 renderer does not start");
    }
    s.renderer = std::move(*renderer);
    return r;
}

OffscreenRenderer::~OffscreenRenderer() {
    if (!state_ || state_->context == EGL_NO_CONTEXT) return;
    // The renderer's objects go with the context.
    if (state_->renderer) state_->renderer->abandon();
    state_->renderer.reset();
    eglDestroyContext(state_->display, state_->context);
}

std::expected<Image, std::string> OffscreenRenderer::render(std::uint32_t width, std::uint32_t height, Color clear) {
    if (width == 0 || height == 0 || width > 8192 || height > 8192) return std::unexpected("image size out of range");
    EglCurrent current(state_->display, state_->context);
    if (!current.ok()) return std::unexpected("the EGL context cannot be made current");
    CurrentContext gui(*state_->gui);
    GLuint fbo = 0;
    GLuint colour = 0;
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glGenRenderbuffers(1, &colour);
    glBindRenderbuffer(GL_RENDERBUFFER, colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, static_cast<GLsizei>(width), static_cast<GLsizei>(height));
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
    std::expected<Image, std::string> result = std::unexpected("the framebuffer is incomplete");
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        const auto w = static_cast<int>(width);
        const auto h = static_cast<int>(height);
        if (ImDrawData* data = ImGui::GetDrawData(); data != nullptr) {
            // The renderer draws every command with its atlas, so a frame built before this
            // renderer's font texture existed paints the same.
            state_->renderer->paint(*data, w, h, clear);
        } else {
            glDisable(GL_SCISSOR_TEST);
            glViewport(0, 0, w, h);
            glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        Image image;
        image.width = width;
        image.height = height;
        image.rgba.resize(static_cast<std::size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA, GL_UNSIGNED_BYTE,
                     image.rgba.data());
        // OpenGL's rows run bottom up.
        const std::size_t row = static_cast<std::size_t>(width) * 4;
        for (std::uint32_t y = 0; y < height / 2; ++y) {
            std::swap_ranges(image.rgba.begin() + static_cast<std::ptrdiff_t>(y * row),
                             image.rgba.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                             image.rgba.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
        }
        result = std::move(image);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour);
    glDeleteFramebuffers(1, &fbo);
    return result;
}

}  // namespace kivel::gui
