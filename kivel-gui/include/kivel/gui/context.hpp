#pragma once
// One GUI context per editor window: its own ImGui context and font atlas, the embedded DejaVu
// fonts, the widget memory, the item record, the recorded shapes and the platform output of the
// frame. Frames run through `run_frame`, which guards them: a failure inside ends the frame with
// ImGui's stacks balanced and comes back as a value.
//
// ImGui's assertions (kivel/gui/assert_guard.hpp) are caught in every frame, in the renderer steps
// run through `guarded` and in the destruction: a context that asserted is retired for good, never
// touched again (its memory is left behind), and every later frame fails at once.
//
// Metrics that are ImGui's own (padding, frame heights, scroll bars, popups) keep ImGui 1.86's
// defaults, scaled by the window's scale. The fonts: DejaVu Sans (proportional) and DejaVu Sans
// Mono (monospace), with Basic Latin and Latin-1, Greek, General Punctuation, Arrows, Geometric
// Shapes and Miscellaneous Symbols; a text size of N means N points of em.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivel/gui/geometry.hpp"
#include "kivel/gui/id.hpp"
#include "kivel/gui/items.hpp"
#include "kivel/gui/memory.hpp"
#include "kivel/gui/painter.hpp"

struct ImGuiContext;
struct ImFontAtlas;
struct ImFont;
struct ImDrawData;
struct ImGuiIO;

namespace kivel::gui {

// The body text size of the default fonts, in points of em.
inline constexpr float kBodyTextSize = 13.0f;
// The smallest text the faces draw (captions of segments, small labels), points of em: smaller
// text blurs into misread letters at scale 1.
inline constexpr float kSmallTextSize = 10.0f;

enum class CursorShape : std::uint8_t { arrow, text, resize_all, resize_ns, resize_ew, resize_nesw, resize_nwse, hand, not_allowed, hidden };

// What one frame's input is. The toolkit samples input once per frame, so a press and a
// release belong in two frames.
struct FrameInput {
    Vec2 size;                // the window's inner size in pixels
    double time_s = 0.0;      // monotonic reading; frame time is the difference to the last one
    std::optional<Vec2> mouse;  // absent: the pointer is outside the window
    bool buttons[3] = {false, false, false};  // primary, secondary, middle
    float wheel = 0.0f;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    std::vector<std::uint32_t> characters;  // typed text, as code points
    std::vector<int> keys_down;             // ImGuiKey indices held this frame
};

// The requests a frame leaves for the windowing layer.
struct PlatformOutput {
    std::optional<std::string> copied_text;
    std::vector<std::string> open_urls;
    CursorShape cursor = CursorShape::arrow;
};

// A widget's interaction outcome for one frame.
struct Response {
    WidgetId id;
    Rect rect;
    bool visible = false;
    bool hovered = false;
    bool clicked = false;
    bool double_clicked = false;
    bool secondary_clicked = false;
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    bool changed = false;
    bool has_focus = false;
    Vec2 drag_delta;  // pointer motion of this frame while dragged
    void mark_changed() { changed = true; }
};

// A release this frame counts as a click only when the pointer stayed within the drag threshold
// of its press: a short drag that ends over the item is still a drag. True when no button was
// released this frame.
[[nodiscard]] bool release_is_click(const ImGuiIO& io);

enum class Sense : std::uint8_t { hover, click, drag, click_and_drag };

// ImGui gives hover to the first item submitted over a point. An interaction that allows overlap
// lets items submitted after it, over or inside it, take hover and clicks (a background, a
// region); with Sense::hover it reads the pointer without claiming hover at all.
enum class Overlap : std::uint8_t { exclusive, allow };

class GuiContext {
public:
    // A context drawing at `scale` pixels per point. Fails only when the font atlas cannot be built.
    [[nodiscard]] static std::expected<std::unique_ptr<GuiContext>, std::string> create(float scale);
    ~GuiContext();
    GuiContext(const GuiContext&) = delete;
    GuiContext& operator=(const GuiContext&) = delete;

    // Runs one frame: input in, `build` between ImGui's NewFrame and Render. A failure thrown by
    // `build` ends the frame with balanced stacks and is returned as its text; the draw data then
    // holds what was drawn before it.
    std::expected<void, std::string> run_frame(const FrameInput& input, const std::function<void()>& build);
    // The last frame's draw data (valid until the next frame); none once retired.
    [[nodiscard]] ImDrawData* draw_data() const;

    // Runs `body` with this context current, under the assertion guard (the renderer's steps); an
    // assertion retires the context. False when it asserted or the context was retired before.
    bool guarded(const std::function<void()>& body);
    // True once an assertion retired the context; `retired_reason` says which.
    [[nodiscard]] bool retired() const { return retired_.has_value(); }
    [[nodiscard]] const std::optional<std::string>& retired_reason() const { return retired_; }

    [[nodiscard]] float scale() const { return scale_; }
    [[nodiscard]] float points(float logical) const { return logical * scale_; }
    [[nodiscard]] ImFont* font(FontKind kind) const;
    // ImGui's font size in pixels for a text of `em_points` points of em.
    [[nodiscard]] float font_pixels(FontKind kind, float em_points) const;
    [[nodiscard]] Vec2 text_size(std::string_view text, FontKind kind, float em_points, float wrap_width = 0.0f) const;

    [[nodiscard]] TempMemory& memory() { return memory_; }
    [[nodiscard]] ImGuiContext* imgui() const { return imgui_; }

    // Item record of the frame in progress, and of the last finished frame.
    void record_item(ItemRecord item);
    [[nodiscard]] const std::vector<ItemRecord>& items() const { return items_; }

    // Shapes flushed by painters during the last frame (recorded while recording is on).
    void set_recording(bool on) { recording_ = on; }
    void record_shapes(const std::vector<RecordedShape>& shapes);
    [[nodiscard]] const std::vector<RecordedShape>& shapes() const { return shapes_; }

    void copy_text(std::string text);
    void open_url(std::string url);
    [[nodiscard]] PlatformOutput take_output();
    // What ImGui pastes (the last text we copied, or what the windowing layer sets).
    void set_clipboard(std::string text) { clipboard_ = std::move(text); }
    [[nodiscard]] const std::string& clipboard() const { return clipboard_; }

    // Another frame is wanted although no input came: something drawn moves on with time (a
    // held or edited item, a window ImGui keeps hidden for its first frames, a widget's timer).
    // Each frame asks again for what it still needs.
    void request_repaint() { repaint_ = true; }
    [[nodiscard]] bool take_repaint() { return std::exchange(repaint_, false); }
    // A digest of the last frame's draw data (vertices, indices, commands, clip rectangles,
    // textures): equal digests paint the same picture.
    [[nodiscard]] std::uint64_t draw_digest() const { return draw_digest_; }
    [[nodiscard]] std::uint64_t frame_count() const { return frames_; }

    // Interaction of a rectangle already placed (in pixels) under `id`.
    Response interact(Rect rect, WidgetId id, Sense sense, Overlap overlap = Overlap::exclusive);
    // Allocates `size` from the current layout, then interacts with it.
    Response allocate(Vec2 size, WidgetId id, Sense sense);
    // A painter over the current window's draw list, clipped to its clip rectangle.
    [[nodiscard]] Painter painter();
    [[nodiscard]] Painter painter_at(Rect clip);

private:
    GuiContext() = default;
    // The io and style set up at creation (this context current).
    static void configure(GuiContext& ctx);
    // One frame's body, this context current, under the guard.
    void frame(const FrameInput& input, const std::function<void()>& build, std::expected<void, std::string>& result);
    static const char* get_clipboard(void* user);
    static void set_clipboard_fn(void* user, const char* text);

    ImGuiContext* imgui_ = nullptr;
    ImFontAtlas* atlas_ = nullptr;
    ImFont* fonts_[2] = {nullptr, nullptr};
    float font_factor_[2] = {1.0f, 1.0f};  // ImGui pixel height per pixel of em
    float scale_ = 1.0f;
    double last_time_ = -1.0;
    std::uint64_t frames_ = 0;
    TempMemory memory_;
    std::vector<ItemRecord> pending_items_;
    std::vector<ItemRecord> items_;
    bool recording_ = true;
    std::vector<RecordedShape> pending_shapes_;
    std::vector<RecordedShape> shapes_;
    PlatformOutput output_;
    std::string clipboard_;
    bool repaint_ = false;
    std::uint64_t draw_digest_ = 0;
    bool frame_open_ = false;  // between NewFrame and Render
    std::optional<std::string> retired_;
};

// The error text of a frame asked of a retired context.
inline constexpr const char* kRetiredContextText = "the GUI context was retired after an assertion";

// Makes a context current for a scope and restores the one before (a host may run other ImGui
// code on the same thread).
class CurrentContext {
public:
    explicit CurrentContext(const GuiContext& context);
    ~CurrentContext();
    CurrentContext(const CurrentContext&) = delete;
    CurrentContext& operator=(const CurrentContext&) = delete;

private:
    ImGuiContext* previous_;
};

}  // namespace kivel::gui
