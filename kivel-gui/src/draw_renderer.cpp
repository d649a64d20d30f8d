#include "draw_renderer.hpp"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <imgui.h>

#include <cstddef>
#include <vector>

namespace kivel::gui::detail {

namespace {

// ImGui's backend shaders for GLSL 1.30 and later, which it also runs under "#version 330 core".
constexpr const char* kVertexShader =
    "#version 330 core\n"
    "uniform mat4 ProjMtx;\n"
    "in vec2 Position;\n"
    "in vec2 UV;\n"
    "in vec4 Color;\n"
    "out vec2 Frag_UV;\n"
    "out vec4 Frag_Color;\n"
    "void main()\n"
    "{\n"
    "    Frag_UV = UV;\n"
    "    Frag_Color = Color;\n"
    "    gl_Position = ProjMtx * vec4(Position.xy,0,1);\n"
    "}\n";
constexpr const char* kFragmentShader =
    "#version 330 core\n"
    "uniform sampler2D Texture;\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color * texture(Texture, Frag_UV.st);\n"
    "}\n";

constexpr GLuint kPosition = 0;
constexpr GLuint kUv = 1;
constexpr GLuint kColour = 2;

std::expected<GLuint, std::string> compile(GLenum kind, const char* source) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE) return shader;
    glDeleteShader(shader);
    return std::unexpected(std::string(kind == GL_VERTEX_SHADER ? "the vertex shader does not compile"
                                                                : "the fragment shader does not compile"));
}

constexpr GLenum kIndexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

}  // namespace

std::expected<std::unique_ptr<DrawRenderer>, std::string> DrawRenderer::create(ImFontAtlas& atlas) {
    std::unique_ptr<DrawRenderer> r(new DrawRenderer());
    auto vertex = compile(GL_VERTEX_SHADER, kVertexShader);
    if (!vertex) return std::unexpected(vertex.error());
    auto fragment = compile(GL_FRAGMENT_SHADER, kFragmentShader);
    if (!fragment) {
        glDeleteShader(*vertex);
        return std::unexpected(fragment.error());
    }
    r->program_ = glCreateProgram();
    glAttachShader(r->program_, *vertex);
    glAttachShader(r->program_, *fragment);
    glBindAttribLocation(r->program_, kPosition, "Position");
    glBindAttribLocation(r->program_, kUv, "UV");
    glBindAttribLocation(r->program_, kColour, "Color");
    glLinkProgram(r->program_);
    glDetachShader(r->program_, *vertex);
    glDetachShader(r->program_, *fragment);
    glDeleteShader(*vertex);
    glDeleteShader(*fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(r->program_, GL_LINK_STATUS, &linked);
    if (linked != GL_TRUE) return std::unexpected(std::string("the shader program does not link"));
    r->projection_ = glGetUniformLocation(r->program_, "ProjMtx");
    r->sampler_ = glGetUniformLocation(r->program_, "Texture");

    // The vertex array keeps the attribute layout and the index buffer for good.
    glGenVertexArrays(1, &r->vertex_array_);
    glGenBuffers(1, &r->vertex_buffer_);
    glGenBuffers(1, &r->index_buffer_);
    glBindVertexArray(r->vertex_array_);
    glBindBuffer(GL_ARRAY_BUFFER, r->vertex_buffer_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->index_buffer_);
    glEnableVertexAttribArray(kPosition);
    glEnableVertexAttribArray(kUv);
    glEnableVertexAttribArray(kColour);
    glVertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(kUv, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    glVertexAttribPointer(kColour, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, col)));
    glBindVertexArray(0);

    // The atlas as RGBA with linear filtering, as ImGui's backend uploads it.
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
    if (pixels == nullptr || width <= 0 || height <= 0) return std::unexpected(std::string("the font atlas has no pixels"));
    glGenTextures(1, &r->texture_);
    glBindTexture(GL_TEXTURE_2D, r->texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(r->texture_)));
    return r;
}

DrawRenderer::~DrawRenderer() {
    if (abandoned_) return;
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    if (index_buffer_ != 0) glDeleteBuffers(1, &index_buffer_);
    if (vertex_buffer_ != 0) glDeleteBuffers(1, &vertex_buffer_);
    if (vertex_array_ != 0) glDeleteVertexArrays(1, &vertex_array_);
    if (program_ != 0) glDeleteProgram(program_);
}

void DrawRenderer::upload(const ImDrawData& data) {
    std::size_t vertices = 0;
    std::size_t indices = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        vertices += static_cast<std::size_t>(data.CmdLists[l]->VtxBuffer.Size);
        indices += static_cast<std::size_t>(data.CmdLists[l]->IdxBuffer.Size);
    }
    // Fresh storage each paint, filled list by list: writing into storage that queued draws
    // still read would make the rasteriser finish them first.
    glBindBuffer(GL_ARRAY_BUFFER, vertex_buffer_);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices * sizeof(ImDrawVert)), nullptr, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices * sizeof(ImDrawIdx)), nullptr,
                 GL_STREAM_DRAW);
    std::size_t v = 0;
    std::size_t i = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        const auto vn = static_cast<std::size_t>(list.VtxBuffer.Size);
        const auto in = static_cast<std::size_t>(list.IdxBuffer.Size);
        if (vn > 0) {
            glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(v * sizeof(ImDrawVert)),
                            static_cast<GLsizeiptr>(vn * sizeof(ImDrawVert)), list.VtxBuffer.Data);
        }
        if (in > 0) {
            glBufferSubData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLintptr>(i * sizeof(ImDrawIdx)),
                            static_cast<GLsizeiptr>(in * sizeof(ImDrawIdx)), list.IdxBuffer.Data);
        }
        v += vn;
        i += in;
    }
}

void DrawRenderer::set_state(const ImDrawData& data, int width, int height) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_PRIMITIVE_RESTART);
    glEnable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, width, height);
    const float l = data.DisplayPos.x;
    const float r = data.DisplayPos.x + data.DisplaySize.x;
    const float t = data.DisplayPos.y;
    const float b = data.DisplayPos.y + data.DisplaySize.y;
    const float projection[4][4] = {
        {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
    };
    glUseProgram(program_);
    glUniform1i(sampler_, 0);
    glUniformMatrix4fv(projection_, 1, GL_FALSE, &projection[0][0]);
    glBindSampler(0, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glBindVertexArray(vertex_array_);
}

void DrawRenderer::paint(const ImDrawData& data, int width, int height, Color clear) {
    const PixelRect whole{0, 0, width, height};
    paint(data, width, height, clear, DrawPlan{}, std::span<const PixelRect>(&whole, 1));
}

void DrawRenderer::paint(const ImDrawData& data, int width, int height, Color clear, const DrawPlan& plan,
                         std::span<const PixelRect> regions) {
    if (width <= 0 || height <= 0 || regions.empty()) return;
    glBindVertexArray(vertex_array_);
    upload(data);
    set_state(data, width, height);
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
    PixelRect scissor_set{-1, -1, -1, -1};
    const auto scissor = [&](const PixelRect& r) {
        if (r == scissor_set) return;
        scissor_set = r;
        glScissor(r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    };
    // Commands the plan does not know (it came from other draw data) reach everywhere.
    const bool bounded = !plan.command_bounds.empty();
    for (const PixelRect& region : regions) {
        if (region.empty()) continue;
        scissor(region);
        glClear(GL_COLOR_BUFFER_BIT);
        std::size_t command = 0;
        std::size_t vertex_base = 0;
        std::size_t index_base = 0;
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList& list = *data.CmdLists[l];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                const std::size_t at = command++;
                if (cmd.UserCallback != nullptr) {
                    if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                        set_state(data, width, height);
                        scissor_set = {-1, -1, -1, -1};
                    } else {
                        cmd.UserCallback(&list, &cmd);
                    }
                    continue;
                }
                const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
                PixelRect box = scissor_of(clip, data, height);
                if (box.empty()) continue;
                if (bounded && at < plan.command_bounds.size()) {
                    if (plan.command_bounds[at].intersect(region).empty()) continue;
                }
                // Inside the framebuffer the region's scissor and the command's are one box.
                box = box.intersect(region);
                if (box.empty()) continue;
                scissor(box);
                glDrawElementsBaseVertex(
                    GL_TRIANGLES, static_cast<GLsizei>(cmd.ElemCount), kIndexType,
                    reinterpret_cast<const void*>((index_base + cmd.IdxOffset) * sizeof(ImDrawIdx)),
                    static_cast<GLint>(vertex_base + cmd.VtxOffset));
            }
            vertex_base += static_cast<std::size_t>(list.VtxBuffer.Size);
            index_base += static_cast<std::size_t>(list.IdxBuffer.Size);
        }
    }
    glBindVertexArray(0);
}

}  // namespace kivel::gui::detail
