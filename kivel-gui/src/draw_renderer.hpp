#pragma once
// ImGui's draw data painted with OpenGL 3.3 core, the pixels of ImGui's own OpenGL3 backend (its
// shader, blending, texture filtering and scissor rounding), at a software rasteriser's cost:
// every list of a frame goes into one buffer upload, after which nothing waits on the draws
// already queued; the vertex array and the state are set once per paint; large one-colour fills
// skip the texture read (and opaque ones the blend); and a paint may be limited to a few
// rectangles, each drawn with only the commands that reach it.
//
// The GL objects belong to the context current when the renderer was made: every call, the
// destruction included, runs with that context current.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "draw_plan.hpp"
#include "kivel/gui/geometry.hpp"

struct ImDrawData;
struct ImFontAtlas;

namespace kivel::gui::detail {

class DrawRenderer {
public:
    // The program, the buffers and the atlas's texture (whose id the atlas then carries); fails
    // when the shaders do not build.
    [[nodiscard]] static std::expected<std::unique_ptr<DrawRenderer>, std::string> create(ImFontAtlas& atlas);
    ~DrawRenderer();
    DrawRenderer(const DrawRenderer&) = delete;
    DrawRenderer& operator=(const DrawRenderer&) = delete;

    // Paints `data` into the bound framebuffer (`width` × `height`) over `clear`, inside
    // `regions` only (the command bounds of `plan` say which commands reach each one). Every
    // command draws with the atlas, the one texture the faces use.
    void paint(const ImDrawData& data, int width, int height, Color clear, const DrawPlan& plan,
               std::span<const PixelRect> regions);
    // The whole framebuffer.
    void paint(const ImDrawData& data, int width, int height, Color clear);

    // Forgets the GL objects without deleting them: their context is gone or cannot be made
    // current, and they went (or go) with it.
    void abandon() { abandoned_ = true; }

private:
    DrawRenderer() = default;
    void upload(const ImDrawData& data);
    void set_state(const ImDrawData& data, int width, int height);
    // Each command's index range cut into runs by fill: large runs of one-colour triangles draw
    // without the texture, and large opaque ones also without the blend.
    void split_runs(const ImDrawData& data);

    enum class Fill : std::uint8_t { textured, solid, opaque };
    struct Run {
        unsigned first = 0;  // in the command's list
        unsigned count = 0;
        Fill fill = Fill::textured;
        float area = 0.0f;  // pixels
    };
    std::vector<Run> runs_;
    std::vector<std::size_t> run_starts_;  // each command's first run, and one past the last command
    std::vector<Run> scratch_;

    unsigned program_ = 0;
    unsigned flat_program_ = 0;
    int projection_ = -1;
    int sampler_ = -1;
    int flat_projection_ = -1;
    float white_uv_[2] = {0.0f, 0.0f};
    Fill fill_ = Fill::textured;  // the program and blend in use
    unsigned vertex_array_ = 0;
    unsigned vertex_buffer_ = 0;
    unsigned index_buffer_ = 0;
    unsigned texture_ = 0;
    bool abandoned_ = false;
};

}  // namespace kivel::gui::detail
