/*
 * Paints ImGui draw data with OpenGL, redrawing only the framebuffer rectangles it is given.
 * DrawRenderer::create builds a textured and a flat shader program, the buffers and the atlas
 * texture. Each paint uploads all vertices and indices, has split_runs cut every command into runs
 * by the cheapest fill that gives the same pixels, sets the GL state, and then replays the command
 * lists once per region under a scissor. The runs and the plan's bounds are both looked up by
 * command number counted over all lists, so the loops must count commands alike. The GL context
 * must be current throughout.
 */
#include "draw_renderer.hpp"

// Must stand before the GL headers: glext.h declares its function prototypes only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <imgui.h>

#include <algorithm>
#include <cmath>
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

// Fills of one colour: the same pixels without the texture read, since the atlas's white pixel
// samples as exactly 1; opaque ones also without the blend, since an opaque source replaces what
// is under it.
constexpr const char* kFlatFragmentShader =
    "#version 330 core\n"
    "in vec2 Frag_UV;\n"
    "in vec4 Frag_Color;\n"
    "out vec4 Out_Color;\n"
    "void main()\n"
    "{\n"
    "    Out_Color = Frag_Color;\n"
    "}\n";

// Runs of one-colour triangles this large (pixels) draw flat, opaque ones also without the blend;
// smaller ones are not worth a draw call of their own.
constexpr float kOpaqueRunArea = 4096.0f;
// Lower than the opaque limit, so an opaque run of 3000 pixels loses its blend-free draw but still
// skips the texture read.
constexpr float kSolidRunArea = 2048.0f;

// Fixed slots shared by both programs, so one vertex array serves either and switching programs
// needs no new attribute setup.
constexpr GLuint kPosition = 0;
constexpr GLuint kUv = 1;
constexpr GLuint kColour = 2;

// On success the caller owns the shader and must delete it; on failure it is deleted here and only
// the message comes back.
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

// ImGui can be configured for 32-bit indices, so the type follows ImDrawIdx instead of being
// assumed.
constexpr GLenum kIndexType = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

// Returns a program the caller owns. The shader objects do not outlive this call on any path.
std::expected<GLuint, std::string> link(const char* vertex_source, const char* fragment_source) {
    auto vertex = compile(GL_VERTEX_SHADER, vertex_source);
    if (!vertex) return std::unexpected(vertex.error());
    auto fragment = compile(GL_FRAGMENT_SHADER, fragment_source);
    if (!fragment) {
        glDeleteShader(*vertex);
        return std::unexpected(fragment.error());
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, *vertex);
    glAttachShader(program, *fragment);
    // Attribute locations take effect at link time, so they have to be bound before glLinkProgram.
    glBindAttribLocation(program, kPosition, "Position");
    glBindAttribLocation(program, kUv, "UV");
    glBindAttribLocation(program, kColour, "Color");
    glLinkProgram(program);
    // The linked program no longer needs its shaders; a shader that is still attached would only
    // be marked for deletion, hence the detach first.
    glDetachShader(program, *vertex);
    glDetachShader(program, *fragment);
    glDeleteShader(*vertex);
    glDeleteShader(*fragment);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;
    glDeleteProgram(program);
    return std::unexpected(std::string("the shader program does not link"));
}

}  // namespace

// Each early return destroys `r`, whose destructor frees the GL objects made so far and skips
// names that are zero.
std::expected<std::unique_ptr<DrawRenderer>, std::string> DrawRenderer::create(ImFontAtlas& atlas) {
    std::unique_ptr<DrawRenderer> r(new DrawRenderer());
    auto program = link(kVertexShader, kFragmentShader);
    if (!program) return std::unexpected(program.error());
    r->program_ = *program;
    auto flat = link(kVertexShader, kFlatFragmentShader);
    if (!flat) return std::unexpected(flat.error());
    r->flat_program_ = *flat;
    r->projection_ = glGetUniformLocation(r->program_, "ProjMtx");
    r->sampler_ = glGetUniformLocation(r->program_, "Texture");
    r->flat_projection_ = glGetUniformLocation(r->flat_program_, "ProjMtx");
    r->white_uv_[0] = atlas.TexUvWhitePixel.x;
    r->white_uv_[1] = atlas.TexUvWhitePixel.y;

    // The vertex array keeps the attribute layout and the index buffer for good.
    glGenVertexArrays(1, &r->vertex_array_);
    glGenBuffers(1, &r->vertex_buffer_);
    glGenBuffers(1, &r->index_buffer_);
    glBindVertexArray(r->vertex_array_);
    glBindBuffer(GL_ARRAY_BUFFER, r->vertex_buffer_);
    // The vertex array records this binding, so it must be bound already. The GL_ARRAY_BUFFER
    // binding is not recorded; each glVertexAttribPointer call below captures the buffer bound at
    // that moment.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->index_buffer_);
    glEnableVertexAttribArray(kPosition);
    glEnableVertexAttribArray(kUv);
    glEnableVertexAttribArray(kColour);
    glVertexAttribPointer(kPosition, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, pos)));
    glVertexAttribPointer(kUv, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                          reinterpret_cast<const void*>(offsetof(ImDrawVert, uv)));
    // GL_TRUE normalises the colour bytes, so 255 reaches the shader as 1.0.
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
    // A row length left over from other GL code would make the upload read the atlas rows at the
    // wrong stride.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, 0);
    // The cast goes through intptr_t to widen the 32-bit GL name to pointer size first.
    atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(r->texture_)));
    return r;
}

DrawRenderer::~DrawRenderer() {
    // With abandoned_ set no GL call is made and the names are simply dropped; otherwise the
    // context that owns them must be current.
    if (abandoned_) return;
    if (texture_ != 0) glDeleteTextures(1, &texture_);
    if (index_buffer_ != 0) glDeleteBuffers(1, &index_buffer_);
    if (vertex_buffer_ != 0) glDeleteBuffers(1, &vertex_buffer_);
    if (vertex_array_ != 0) glDeleteVertexArrays(1, &vertex_array_);
    if (program_ != 0) glDeleteProgram(program_);
    if (flat_program_ != 0) glDeleteProgram(flat_program_);
}

// The index buffer is reached through the bound vertex array, so vertex_array_ must be bound
// before this is called, as paint does.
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
    // Running offsets in elements, not bytes. The lists lie end to end: after a list of 100
    // vertices the next one starts at vertex 100. paint repeats the same sums as vertex_base and
    // index_base, so both must walk the lists in the same order.
    std::size_t v = 0;
    std::size_t i = 0;
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        const auto vn = static_cast<std::size_t>(list.VtxBuffer.Size);
        const auto in = static_cast<std::size_t>(list.IdxBuffer.Size);
        // An empty list has nothing to copy, and its Data may be null.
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

// Runs at the start of a paint and again whenever a command asks for a render state reset, so it
// must set everything the draw loop relies on except the scissor box.
void DrawRenderer::set_state(const ImDrawData& data, int width, int height) {
    glEnable(GL_BLEND);
    glBlendEquation(GL_FUNC_ADD);
    // Alpha has its own factors so that coverage adds up: a source alpha of 0.5 over an opaque
    // pixel gives 0.5 + 1 * 0.5 = 1, and the pixel stays opaque.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_STENCIL_TEST);
    // With restart enabled, one index value would end the primitive instead of naming a vertex.
    glDisable(GL_PRIMITIVE_RESTART);
    glEnable(GL_SCISSOR_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, width, height);
    const float l = data.DisplayPos.x;
    const float r = data.DisplayPos.x + data.DisplaySize.x;
    const float t = data.DisplayPos.y;
    const float b = data.DisplayPos.y + data.DisplaySize.y;
    // Stored by columns, as GL expects. It maps the left edge to -1, the right to 1, the top to 1
    // and the bottom to -1: with the display at 0 and 800 wide, x = 200 becomes 0.5 - 1 = -0.5.
    const float projection[4][4] = {
        {2.0f / (r - l), 0.0f, 0.0f, 0.0f},
        {0.0f, 2.0f / (t - b), 0.0f, 0.0f},
        {0.0f, 0.0f, -1.0f, 0.0f},
        {(r + l) / (l - r), (t + b) / (b - t), 0.0f, 1.0f},
    };
    // Uniforms belong to a program and are set on the one in use, so each gets its own copy. The
    // textured program comes second because it has to stay in use afterwards.
    glUseProgram(flat_program_);
    glUniformMatrix4fv(flat_projection_, 1, GL_FALSE, &projection[0][0]);
    glUseProgram(program_);
    glUniform1i(sampler_, 0);
    glUniformMatrix4fv(projection_, 1, GL_FALSE, &projection[0][0]);
    // Has to agree with the program and blending just set; paint switches state only when a run's
    // fill differs from fill_.
    fill_ = Fill::textured;
    // A sampler object left on unit 0 would override the filtering set on the texture itself.
    glBindSampler(0, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glBindVertexArray(vertex_array_);
}

// Rebuilds runs_ and run_starts_ for this draw data. The runs of command n are those from
// run_starts_[n] up to run_starts_[n + 1]: two runs, then a callback, then three runs give the
// starts 0, 2, 2, 5.
void DrawRenderer::split_runs(const ImDrawData& data) {
    runs_.clear();
    run_starts_.clear();
    const float sx = data.FramebufferScale.x;
    const float sy = data.FramebufferScale.y;
    std::vector<Run>& raw = scratch_;
    // Adjacent runs of one fill become one.
    const auto merged = [](std::vector<Run>& runs) {
        // Compacts in place: `out` never passes k, so no unread run is overwritten. Adding the
        // counts is enough because neighbouring runs cover neighbouring index ranges.
        std::size_t out = 0;
        for (std::size_t k = 0; k < runs.size(); ++k) {
            if (out > 0 && runs[out - 1].fill == runs[k].fill) {
                runs[out - 1].count += runs[k].count;
                runs[out - 1].area += runs[k].area;
            } else {
                runs[out++] = runs[k];
            }
        }
        runs.resize(out);
    };
    for (int l = 0; l < data.CmdListsCount; ++l) {
        const ImDrawList& list = *data.CmdLists[l];
        for (const ImDrawCmd& cmd : list.CmdBuffer) {
            // Pushed before the callback test, so a callback takes up a command number with no
            // runs.
            run_starts_.push_back(runs_.size());
            if (cmd.UserCallback != nullptr) continue;
            const unsigned end = command_end(list, cmd);
            raw.clear();
            for (unsigned i = cmd.IdxOffset; i < end; i += 3) {
                Fill fill = Fill::textured;
                float area = 0.0f;
                if (const ImDrawVert* corner[3]; i + 3 <= end && triangle_at(list, cmd, i, corner)) {
                    bool white = true;
                    bool opaque = true;
                    for (const ImDrawVert* p : corner) {
                        // The match is exact and needed at all three corners: only then is the
                        // interpolated coordinate the white pixel's everywhere in the triangle.
                        white = white && p->uv.x == white_uv_[0] && p->uv.y == white_uv_[1];
                        // Alpha 255 at every corner makes every interpolated pixel opaque too.
                        opaque = opaque && (p->col >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
                    }
                    if (white) fill = opaque ? Fill::opaque : Fill::solid;
                    const ImVec2 a = corner[0]->pos;
                    const ImVec2 b = corner[1]->pos;
                    const ImVec2 c = corner[2]->pos;
                    // Half the cross product of two edges, without its sign since the winding may
                    // go either way, scaled to framebuffer pixels. Corners (0, 0), (100, 0), (0,
                    // 100) at scale 2 by 2 give 5000 * 4 = 20000. Clipping is not taken into
                    // account.
                    area = 0.5f * std::fabs((b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y)) * sx * sy;
                }
                // A tail of one or two indices still joins a run, so the runs cover the command's
                // whole range; GL ignores an incomplete last triangle.
                const unsigned count = std::min(3u, end - i);
                if (!raw.empty() && raw.back().fill == fill) {
                    raw.back().count += count;
                    raw.back().area += area;
                } else {
                    raw.push_back({i, count, fill, area});
                }
            }
            // Small runs are not worth a draw call of their own: an opaque one blends as well as
            // it replaces, and a one-colour one samples the white pixel as well as not.
            for (Run& run : raw) {
                // Opaque runs are demoted first and merged before the solid limit is applied, so
                // they count together with their neighbours: an opaque run of 1500 beside a solid
                // one of 1000 makes 2500, which stays solid. The negated test also demotes a NaN
                // area.
                if (run.fill == Fill::opaque && !(run.area >= kOpaqueRunArea)) run.fill = Fill::solid;
            }
            merged(raw);
            for (Run& run : raw) {
                if (run.fill == Fill::solid && !(run.area >= kSolidRunArea)) run.fill = Fill::textured;
            }
            // Small fills that became textured now rejoin the textured runs around them, and all
            // of it goes out in one draw call.
            merged(raw);
            runs_.insert(runs_.end(), raw.begin(), raw.end());
        }
    }
    // The closing entry gives the last command an end for its runs.
    run_starts_.push_back(runs_.size());
}

// Paints the whole framebuffer. The empty plan has no command bounds, so no command is skipped on
// their account.
void DrawRenderer::paint(const ImDrawData& data, int width, int height, Color clear) {
    const PixelRect whole{0, 0, width, height};
    paint(data, width, height, clear, DrawPlan{}, std::span<const PixelRect>(&whole, 1));
}

void DrawRenderer::paint(const ImDrawData& data, int width, int height, Color clear, const DrawPlan& plan,
                         std::span<const PixelRect> regions) {
    // Leaves before any GL state is touched or anything is uploaded.
    if (width <= 0 || height <= 0 || regions.empty()) return;
    glBindVertexArray(vertex_array_);
    upload(data);
    split_runs(data);
    set_state(data, width, height);
    glClearColor(clear.r / 255.0f, clear.g / 255.0f, clear.b / 255.0f, clear.a / 255.0f);
    // No rectangle that gets drawn equals this value, so the first call of the lambda below does
    // reach glScissor.
    PixelRect scissor_set{-1, -1, -1, -1};
    const auto scissor = [&](const PixelRect& r) {
        if (r == scissor_set) return;
        scissor_set = r;
        // GL counts rows from the bottom: at height 600, rows 100 to 150 become y = 450 with a
        // height of 50.
        glScissor(r.x0, height - r.y1, r.x1 - r.x0, r.y1 - r.y0);
    };
    // Commands the plan does not know (it came from other draw data) reach everywhere.
    const bool bounded = !plan.command_bounds.empty();
    for (const PixelRect& region : regions) {
        if (region.empty()) continue;
        scissor(region);
        // glClear obeys the scissor, so pixels outside the region keep what they show.
        glClear(GL_COLOR_BUFFER_BIT);
        std::size_t command = 0;
        std::size_t vertex_base = 0;
        std::size_t index_base = 0;
        for (int l = 0; l < data.CmdListsCount; ++l) {
            const ImDrawList& list = *data.CmdLists[l];
            for (const ImDrawCmd& cmd : list.CmdBuffer) {
                // Counted before any `continue`, which keeps `at` in step with command_bounds and
                // run_starts_.
                const std::size_t at = command++;
                if (cmd.UserCallback != nullptr) {
                    if (cmd.UserCallback == ImDrawCallback_ResetRenderState) {
                        set_state(data, width, height);
                        // Forgets the remembered box, so the next command sets its scissor again.
                        scissor_set = {-1, -1, -1, -1};
                    } else {
                        // Runs once per region. DamageGrid::plan answers such a callback with a
                        // single region, the whole frame.
                        cmd.UserCallback(&list, &cmd);
                    }
                    continue;
                }
                const float clip[4] = {cmd.ClipRect.x, cmd.ClipRect.y, cmd.ClipRect.z, cmd.ClipRect.w};
                PixelRect box = scissor_of(clip, data, height);
                if (box.empty()) continue;
                if (bounded && at < plan.command_bounds.size()) {
                    // The command's triangles cannot touch this region, so its draw calls are
                    // saved.
                    if (plan.command_bounds[at].intersect(region).empty()) continue;
                }
                // Inside the framebuffer the region's scissor and the command's are one box.
                box = box.intersect(region);
                if (box.empty()) continue;
                scissor(box);
                for (std::size_t k = run_starts_[at]; k < run_starts_[at + 1]; ++k) {
                    const Run& run = runs_[k];
                    if (run.fill != fill_) {
                        // Only the state that differs is changed: textured to solid switches the
                        // program, solid to opaque turns off the blend, textured to opaque does
                        // both. fill_ carries over between commands and regions.
                        if ((run.fill == Fill::textured) != (fill_ == Fill::textured)) {
                            glUseProgram(run.fill == Fill::textured ? program_ : flat_program_);
                        }
                        if ((run.fill == Fill::opaque) != (fill_ == Fill::opaque)) {
                            if (run.fill == Fill::opaque) {
                                glDisable(GL_BLEND);
                            } else {
                                glEnable(GL_BLEND);
                            }
                        }
                        fill_ = run.fill;
                    }
                    // The stored indices count from the command's own vertex offset, and the base
                    // vertex moves them to the shared buffer: index 5 in a list that starts at
                    // vertex 100, with VtxOffset 0, reads vertex 105. The pointer argument is a
                    // byte offset into the bound index buffer.
                    glDrawElementsBaseVertex(
                        GL_TRIANGLES, static_cast<GLsizei>(run.count), kIndexType,
                        reinterpret_cast<const void*>((index_base + run.first) * sizeof(ImDrawIdx)),
                        static_cast<GLint>(vertex_base + cmd.VtxOffset));
                }
            }
            // Advanced by the full size of the list, whichever of its commands were skipped, to
            // match the layout upload made.
            vertex_base += static_cast<std::size_t>(list.VtxBuffer.Size);
            index_base += static_cast<std::size_t>(list.IdxBuffer.Size);
        }
    }
    // Keeps later GL code from changing the index buffer or attributes recorded in this vertex
    // array.
    glBindVertexArray(0);
}

}  // namespace kivel::gui::detail
