/*
 * Owns one ImGui context with its font atlas, and turns a frame's input and a build function into
 * draw data, a digest of it, item and shape records and requests for the platform. Set-up, frames
 * and destruction run through `guarded`, which makes the context current and turns a failed ImGui
 * assertion into a retired context that runs no more frames. Widgets call `interact` or `allocate`
 * and the painters during the build; their records become readable when the frame completes. The
 * harness at the end drives the same path with scripted input.
 */
#include "kivel/gui/context.hpp"

#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "fonts.hpp"
#include "kivel/gui/assert_guard.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::gui {

namespace {

// Basic Latin and Latin-1, Greek, General Punctuation, Arrows, Geometric Shapes, Miscellaneous
// Symbols: every glyph the faces draw (… ‹ › — ◀ ▶ ♪ among them).
const ImWchar kGlyphRanges[] = {
    0x0020, 0x00FF, 0x0370, 0x03FF, 0x2000, 0x206F, 0x2190, 0x21FF, 0x25A0, 0x25FF, 0x2600, 0x26FF, 0,
};

CursorShape cursor_of(ImGuiMouseCursor c) {
    switch (c) {
        case ImGuiMouseCursor_None: return CursorShape::hidden;
        case ImGuiMouseCursor_TextInput: return CursorShape::text;
        case ImGuiMouseCursor_ResizeAll: return CursorShape::resize_all;
        case ImGuiMouseCursor_ResizeNS: return CursorShape::resize_ns;
        case ImGuiMouseCursor_ResizeEW: return CursorShape::resize_ew;
        case ImGuiMouseCursor_ResizeNESW: return CursorShape::resize_nesw;
        case ImGuiMouseCursor_ResizeNWSE: return CursorShape::resize_nwse;
        case ImGuiMouseCursor_Hand: return CursorShape::hand;
        case ImGuiMouseCursor_NotAllowed: return CursorShape::not_allowed;
        default: return CursorShape::arrow;
    }
}

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// What retired contexts leave behind stays reachable here for the life of the process: it is
// never touched again, and it is no leak the sanitizers should report.
void abandon(ImGuiContext* context, ImFontAtlas* atlas) {
    // Never destroyed, so the pointers outlive the static destructors that run before the
    // leak checker looks.
    static std::mutex mutex;
    static auto* const abandoned = new std::vector<std::pair<ImGuiContext*, ImFontAtlas*>>();
    // The list is shared by the whole process, while contexts may retire on different threads.
    std::lock_guard lock(mutex);
    abandoned->emplace_back(context, atlas);
}

// ImGui's own reasons for a next frame: an item held or being edited (a text field's caret
// blinks, a drag goes on), a window it keeps hidden while it measures its first frames (an
// auto-sized popup or toast).
bool imgui_needs_frame() {
    // Reads the current context, so it must run while `guarded` has this one selected.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId != 0) return true;
    for (const ImGuiWindow* w : g.Windows) {
        // Windows not submitted this frame are passed over, since their hidden counters would ask
        // for frames without end.
        if (w->Active && (w->HiddenFramesCanSkipItems > 0 || w->HiddenFramesCannotSkipItems > 0)) return true;
    }
    return false;
}

// FNV-1a over the bytes, folded eight at a time: cheap against the frame, and the chance that
// two different pictures share a digest is negligible.
struct Digest {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        std::size_t i = 0;
        // A 20-byte vertex gives two eight-byte words and then four single bytes. The copy through
        // memcpy keeps the read valid at any alignment.
        for (; i + 8 <= n; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            h = (h ^ word) * 0x100000001b3ULL;
            // Multiplication carries a change only toward higher bits; the shift brings it back
            // down, so that later words mix with it.
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    }
    // Hashes the object's raw bytes, so T must have no padding, whose contents are unspecified and
    // could differ between equal values.
    template <class T>
    void value(const T& v) {
        bytes(&v, sizeof v);
    }
};

// Returns 0 when there is no valid draw data. Everything is hashed in drawing order, so the same
// shapes in another order give another digest. Textures enter by id only: new pixels under an old
// id leave the digest as it was.
std::uint64_t digest_of(const ImDrawData* data) {
    if (data == nullptr || !data->Valid) return 0;
    Digest d;
    d.value(data->DisplayPos);
    d.value(data->DisplaySize);
    d.value(data->FramebufferScale);
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        d.bytes(list->VtxBuffer.Data, static_cast<std::size_t>(list->VtxBuffer.Size) * sizeof(ImDrawVert));
        d.bytes(list->IdxBuffer.Data, static_cast<std::size_t>(list->IdxBuffer.Size) * sizeof(ImDrawIdx));
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            d.value(cmd.ClipRect);
            d.value(cmd.TextureId);
            d.value(cmd.VtxOffset);
            d.value(cmd.IdxOffset);
            d.value(cmd.ElemCount);
            d.value(cmd.UserCallback != nullptr);
        }
    }
    return d.h;
}

}  // namespace

// Goes through the packed 32-bit colour, so each channel comes out as a multiple of 1/255.
ImVec4 to_imgui_vec4(Color c) {
    const std::uint32_t packed = to_imgui(c);
    return ImGui::ColorConvertU32ToFloat4(packed);
}

// Builds the atlas first, then the ImGui context that uses it. On an early return the unique_ptr
// destroys the half-made object, which the destructor handles because it checks both pointers for
// null.
std::expected<std::unique_ptr<GuiContext>, std::string> GuiContext::create(float scale) {
    // Zero, negative, NaN and infinite scales all become 1, so the font sizes and style sizes
    // computed from it stay usable.
    if (!std::isfinite(scale) || scale <= 0.0f) scale = 1.0f;
    std::unique_ptr<GuiContext> ctx(new GuiContext());
    ctx->scale_ = scale;
    // ImGui does not free an atlas passed to CreateContext, so this object owns it and deletes it
    // in its destructor.
    ctx->atlas_ = IM_NEW(ImFontAtlas)();
    const std::span<const unsigned char> data[2] = {detail::font_sans(), detail::font_mono()};
    for (int k = 0; k < 2; ++k) {
        ImFontConfig cfg;
        // The font bytes are not the atlas's to free; left on, it would release them with ImGui's
        // allocator.
        cfg.FontDataOwnedByAtlas = false;
        cfg.OversampleH = 2;
        cfg.OversampleV = 1;
        ctx->font_factor_[k] = detail::em_to_pixel_height(data[k]);
        // The glyphs are rasterised at a whole pixel height: a product of 25.2 is loaded at 25.
        // `font_pixels` does not round, so drawing may scale slightly from this size.
        const float pixels = std::round(kBodyTextSize * scale * ctx->font_factor_[k]);
        // ImGui only reads the buffer (FontDataOwnedByAtlas is off).
        ctx->fonts_[k] = ctx->atlas_->AddFontFromMemoryTTF(const_cast<unsigned char*>(data[k].data()),
                                                           static_cast<int>(data[k].size()), pixels, &cfg,
                                                           kGlyphRanges);
        if (ctx->fonts_[k] == nullptr) return std::unexpected("the embedded fonts could not be loaded");
    }
    if (!ctx->atlas_->Build()) return std::unexpected("the font atlas could not be built");

    // CreateContext makes the new context current when none was, so the earlier one is read
    // beforehand and put back after set-up.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ctx->imgui_ = ImGui::CreateContext(ctx->atlas_);
    const bool ready = ctx->guarded([&] { configure(*ctx); });
    ImGui::SetCurrentContext(previous);
    if (!ready) return std::unexpected(*ctx->retired_reason());
    return ctx;
}

void GuiContext::configure(GuiContext& ctx) {
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from reading or writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // The vertex offset flag lets one draw list go past the 65,536 vertices that 16-bit indices
    // reach, so the renderer must honour each command's VtxOffset.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset | ImGuiBackendFlags_HasMouseCursors;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    io.FontDefault = ctx.fonts_[0];
    // FrameInput names keys by their ImGuiKey values, so each maps to itself.
    for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
    // The callbacks get this pointer back, so the object must stay at one address; `create` keeps
    // it on the heap for that.
    io.ClipboardUserData = &ctx;
    io.GetClipboardTextFn = &GuiContext::get_clipboard;
    io.SetClipboardTextFn = &GuiContext::set_clipboard_fn;
    // Multiplies the sizes already in the style, so it must run just once per context; a second
    // call would scale them twice.
    ImGui::GetStyle().ScaleAllSizes(ctx.scale_);
}

GuiContext::~GuiContext() {
    // A retired context is abandoned as it is; so is one whose destruction asserts.
    if (retired_) return;
    ImGuiContext* const mine = imgui_;
    (void)guarded([&] {
        // Destroyed from inside its own frame: the frame ends first, so the atlas is unlocked.
        if (frame_open_) {
            ImGui::ErrorCheckEndFrameRecover(nullptr);
            ImGui::EndFrame();
            frame_open_ = false;
        }
        // The context goes before the atlas it refers to. Each pointer is cleared as soon as its
        // object is gone, so if a later step asserts, only what is left is abandoned, and
        // `guarded` knows not to select a destroyed context.
        if (mine != nullptr) ImGui::DestroyContext(mine);
        imgui_ = nullptr;
        if (atlas_ != nullptr) IM_DELETE(atlas_);
        atlas_ = nullptr;
    });
}

// Runs `body` with this context current and returns false if it is retired, before or by this
// call. `body` should let no exception out, because the earlier context is put back only after a
// normal return or a caught assertion.
bool GuiContext::guarded(const std::function<void()>& body) {
    if (retired_) return false;
    ImGuiContext* const mine = imgui_;
    ImGuiContext* const previous = ImGui::GetCurrentContext();
    if (mine != nullptr) ImGui::SetCurrentContext(mine);
    auto failure = run_guarded(body);
    // The jump skipped every scope in between: the current context is put back by hand, and
    // never left pointing at this one once it is gone or retired.
    ImGui::SetCurrentContext(previous == mine && (failure || imgui_ == nullptr) ? nullptr : previous);
    if (!failure) return true;
    // From here on `guarded` refuses to run and the destructor does nothing, because an assertion
    // can leave ImGui's state half changed.
    retired_ = std::move(failure);
    frame_open_ = false;
    abandon(imgui_, atlas_);
    return false;
}

// The pointer leads into `clipboard_` and holds only until the next `copy_text`.
const char* GuiContext::get_clipboard(void* user) { return static_cast<GuiContext*>(user)->clipboard_.c_str(); }
void GuiContext::set_clipboard_fn(void* user, const char* text) {
    static_cast<GuiContext*>(user)->copy_text(text != nullptr ? text : "");
}

ImFont* GuiContext::font(FontKind kind) const { return fonts_[kind == FontKind::monospace ? 1 : 0]; }

// Gives the pixel height for an em size: 10 points at scale 1.5 with a font factor of 1.2 give 18.
// A non-finite size falls back to the body size, and the result is at least 1.
float GuiContext::font_pixels(FontKind kind, float em_points) const {
    const float em = finite_or(em_points, kBodyTextSize);
    return std::max(1.0f, em * scale_ * font_factor_[kind == FontKind::monospace ? 1 : 0]);
}

// Measures in pixels, not points. The end pointer is passed because a string_view need not end in
// a null, and a wrap width of 0 leaves lines unwrapped.
Vec2 GuiContext::text_size(std::string_view text, FontKind kind, float em_points, float wrap_width) const {
    const ImFont* f = font(kind);
    const ImVec2 s = f->CalcTextSizeA(font_pixels(kind, em_points), FLT_MAX, finite_or(wrap_width, 0.0f),
                                      text.data(), text.data() + text.size());
    return {s.x, s.y};
}

// Fails in three ways: a fixed text if the context was already retired, the assertion's text if
// this frame retired it, or the message of an exception from `build`, after which the context can
// still run frames.
std::expected<void, std::string> GuiContext::run_frame(const FrameInput& input, const std::function<void()>& build) {
    if (retired_) return std::unexpected(std::string(kRetiredContextText));
    std::expected<void, std::string> result;
    const bool ran = guarded([&] { frame(input, build, result); });
    if (!ran) return std::unexpected(*retired_);
    return result;
}

void GuiContext::frame(const FrameInput& input, const std::function<void()>& build,
                       std::expected<void, std::string>& result) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(std::max(1.0f, finite_or(input.size.x, 1.0f)), std::max(1.0f, finite_or(input.size.y, 1.0f)));
    // A negative `last_time_` marks the first frame, which counts as 1/60 s. After that the step
    // is the difference of the input times; equal or backward times fall to the small step below.
    double dt = last_time_ < 0.0 ? 1.0 / 60.0 : input.time_s - last_time_;
    if (!(dt > 0.0) || !std::isfinite(dt)) dt = 1e-4;  // ImGui asserts a positive frame time
    last_time_ = input.time_s;
    io.DeltaTime = static_cast<float>(dt);
    // ImGui reads -FLT_MAX as no pointer, so nothing is hovered.
    io.MousePos = input.mouse ? ImVec2(input.mouse->x, input.mouse->y) : ImVec2(-FLT_MAX, -FLT_MAX);
    for (int b = 0; b < 3; ++b) io.MouseDown[b] = input.buttons[b];
    io.MouseWheel = finite_or(input.wheel, 0.0f);
    io.KeyShift = input.shift;
    io.KeyCtrl = input.ctrl;
    io.KeyAlt = input.alt;
    // The key state is rebuilt from `keys_down` each frame: a key missing from the list counts as
    // released, and values outside the array are ignored.
    for (bool& k : io.KeysDown) k = false;
    for (const int k : input.keys_down) {
        if (k >= 0 && k < IM_ARRAYSIZE(io.KeysDown)) io.KeysDown[k] = true;
    }
    for (const std::uint32_t c : input.characters) io.AddInputCharacter(c);

    // Records gather in the pending lists and replace the readable ones only at the end. During
    // `build`, and after a frame cut short by an assertion, readers still see the last completed
    // frame.
    pending_items_.clear();
    pending_shapes_.clear();
    ImGui::NewFrame();
    frame_open_ = true;
    try {
        build();
    } catch (const std::exception& e) {
        // The failure is kept rather than passed on, so the frame below is still closed and
        // rendered and ImGui stays balanced.
        result = std::unexpected(std::string(e.what()));
    } catch (...) {
        result = std::unexpected(std::string("unknown failure"));
    }
    // The scoped wrappers have unwound; this closes anything left open all the same.
    ImGui::ErrorCheckEndFrameRecover(nullptr);
    output_.cursor = cursor_of(ImGui::GetMouseCursor());
    ImGui::Render();
    frame_open_ = false;
    // Only raises the flag, so a repaint already asked for is not lost.
    if (imgui_needs_frame()) repaint_ = true;
    // Must follow Render, which makes the draw data valid for this frame.
    draw_digest_ = digest_of(ImGui::GetDrawData());
    items_ = std::move(pending_items_);
    shapes_ = std::move(pending_shapes_);
    ++frames_;
}

// The data belongs to ImGui and holds until this context's next frame starts.
ImDrawData* GuiContext::draw_data() const {
    if (retired_) return nullptr;
    CurrentContext current(*this);
    return ImGui::GetDrawData();
}

void GuiContext::record_item(ItemRecord item) { pending_items_.push_back(std::move(item)); }

void GuiContext::record_shapes(const std::vector<RecordedShape>& shapes) {
    if (recording_) pending_shapes_.insert(pending_shapes_.end(), shapes.begin(), shapes.end());
}

// One copy serves pastes inside the GUI, the other goes out with the next `take_output`. Of
// several copies before that, the last wins, while URLs add up.
void GuiContext::copy_text(std::string text) {
    clipboard_ = text;
    output_.copied_text = std::move(text);
}

void GuiContext::open_url(std::string url) { output_.open_urls.push_back(std::move(url)); }

PlatformOutput GuiContext::take_output() {
    PlatformOutput out = std::move(output_);
    output_ = PlatformOutput{};
    // Copied text and URLs are handed out once, but the cursor is a lasting state, so a second
    // call before the next frame still reports it.
    output_.cursor = out.cursor;
    return out;
}

// Compares squared distances: with a threshold of 6, a press that strayed 5 pixels is a click (25
// < 36) and one that strayed 6 is not, even if the pointer came back. Only buttons released this
// frame count.
bool release_is_click(const ImGuiIO& io) {
    const float threshold = io.MouseDragThreshold;
    for (int button = 0; button < 2; ++button) {
        // The farthest the pointer went from the press, kept by ImGui until the next press.
        if (io.MouseReleased[button] && io.MouseDragMaxDistanceSqr[button] >= threshold * threshold) return false;
    }
    return true;
}

Response GuiContext::interact(Rect rect, WidgetId id, Sense sense, Overlap overlap) {
    Response r;
    r.id = id;
    r.rect = rect;
    ImGuiContext& g = *imgui_;
    const ImGuiID iid = id.folded();
    const ImRect bb(im(rect.min), im(rect.max));
    ImGui::KeepAliveID(iid);  // a drag stays active while the widget is shown
    // A clipped item returns here with just its id and rectangle, so it reports no hover, click or
    // drag.
    if (!ImGui::ItemAdd(bb, iid)) return r;
    r.visible = true;
    const bool overlapped = overlap == Overlap::allow;
    if (sense == Sense::hover) {
        if (overlapped) {
            // Tests the rectangle and window without claiming ImGui's hovered item, so a widget
            // lying over this one can be hovered as well. ItemHoverable below does claim it, and
            // fails where another item already has.
            r.hovered = ImGui::IsMouseHoveringRect(bb.Min, bb.Max) &&
                        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows |
                                               ImGuiHoveredFlags_AllowWhenBlockedByActiveItem);
        } else {
            r.hovered = ImGui::ItemHoverable(bb, iid);
        }
        return r;
    }
    bool hovered = false;
    bool held = false;
    ImGuiButtonFlags flags = ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight;
    if (overlapped) flags |= ImGuiButtonFlags_AllowItemOverlap;
    const bool pressed = ImGui::ButtonBehavior(bb, iid, &hovered, &held, flags);
    // Acts on the last item added, so it has to stay right behind the button logic.
    if (overlapped) ImGui::SetItemAllowOverlap();
    r.hovered = hovered;
    const bool was_active = g.ActiveIdPreviousFrame == iid;
    const bool active = g.ActiveId == iid;
    // The two tests exclude one sense each, so a sense that is neither click nor drag gets both
    // click and drag results.
    if (sense != Sense::drag) {
        const bool click = pressed && release_is_click(g.IO);
        // ButtonBehavior reports the press on release over the item. The click is secondary if the
        // right button held the item or was released this frame, and primary otherwise, so the two
        // are never both set.
        r.clicked = click && g.ActiveIdMouseButton != 1 && !ImGui::IsMouseReleased(1);
        r.secondary_clicked = click && !r.clicked;
        // Comes with the second press, a frame or more before that press's release can report a
        // click.
        r.double_clicked = hovered && ImGui::IsMouseDoubleClicked(0);
    }
    if (sense != Sense::click) {
        // A drag begins with the press itself, without a distance threshold. On the frame of
        // release `dragged` is false and `drag_stopped` is true.
        r.drag_started = active && !was_active;
        r.dragged = active && held;
        r.drag_stopped = was_active && !active;
        // The pointer's way to the press is no drag.
        if (r.dragged && !r.drag_started) r.drag_delta = vec(g.IO.MouseDelta);
    }
    r.has_focus = g.NavId == iid;
    return r;
}

// Reads the cursor before ItemSize moves it on. At (10, 20) a size of {30, -5} takes the rectangle
// from (10, 20) to (40, 20).
Response GuiContext::allocate(Vec2 size, WidgetId id, Sense sense) {
    const ImVec2 s = finite_size(size);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    ImGui::ItemSize(s);
    return interact(Rect{vec(pos), vec(pos) + Vec2{s.x, s.y}}, id, sense);
}

Painter GuiContext::painter() {
    ImDrawList* list = ImGui::GetWindowDrawList();
    return Painter(*this, list, Rect{vec(list->GetClipRectMin()), vec(list->GetClipRectMax())});
}

Painter GuiContext::painter_at(Rect clip) {
    ImDrawList* list = ImGui::GetWindowDrawList();
    // The intersection keeps the caller's rectangle from reaching outside the window's present
    // clip.
    const Rect current{vec(list->GetClipRectMin()), vec(list->GetClipRectMax())};
    return Painter(*this, list, current.intersect(clip));
}

CurrentContext::CurrentContext(const GuiContext& context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context.imgui());
}
CurrentContext::~CurrentContext() { ImGui::SetCurrentContext(previous_); }

// The harness.

std::function<void()> in_panel(std::function<void()> body) {
    // Covers the whole display with one undecorated window, so positions in `body` are close to
    // display positions. The returned function must be called inside a frame.
    return [body = std::move(body)] {
        ImGui::SetNextWindowPos({0, 0});
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        WindowScope w("##panel", ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);
        body();
    };
}

std::expected<Harness, std::string> Harness::create(float scale, Vec2 size) {
    auto ctx = GuiContext::create(scale);
    if (!ctx) return std::unexpected(ctx.error());
    Harness h(std::move(*ctx));
    h.input_.size = size;
    return h;
}

// Typed characters and the wheel last one frame, while the pointer, buttons and held keys stay
// until changed. Time advances even when the frame fails.
std::expected<void, std::string> Harness::frame(const std::function<void()>& build) {
    auto r = context_->run_frame(input_, build);
    input_.characters.clear();
    input_.wheel = 0.0f;
    input_.time_s += kFrameSeconds;
    return r;
}

// Takes two frames, since ImGui sees one button state per frame; a press and release within one
// would go unnoticed. Frame errors are dropped.
void Harness::click(Vec2 p, const std::function<void()>& build, int button) {
    move_to(p);
    set_button(button, true);
    (void)frame(build);
    set_button(button, false);
    (void)frame(build);
}

// Runs a press frame, the moves and a release frame: from (0, 0) to (30, 0) in 3 steps the pointer
// stops at 10, 20 and 30 over five frames. Zero or negative steps count as one.
void Harness::drag(Vec2 from, Vec2 to, int steps, const std::function<void()>& build) {
    move_to(from);
    set_button(0, true);
    (void)frame(build);
    const int n = std::max(1, steps);
    for (int i = 1; i <= n; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(n);
        move_to(from + (to - from) * t);
        (void)frame(build);
    }
    // The release comes in a frame of its own at the end point, so the last move is still reported
    // as dragging.
    set_button(0, false);
    (void)frame(build);
}

}  // namespace kivel::gui
