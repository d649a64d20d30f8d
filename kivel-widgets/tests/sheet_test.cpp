// Every widget on one sheet: rendered offscreen and held against a golden image, and drawn twice
// from the same input into the same draw lists. KIVEL_UPDATE_GOLDEN=1 rewrites the golden image.

#include <gtest/gtest.h>

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <imgui.h>

#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/test_support/run_command.hpp"
#include "kivel/test_support/temp_dir.hpp"
#include "kivel/wavetable/png.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/editors.hpp"
#include "kivel/widgets/knob.hpp"
#include "kivel/widgets/rows.hpp"

namespace kivel::widgets {
namespace {

// The probe below depends on this size: it prints it and samples the corner at (470, 310).
constexpr gui::Vec2 kSheet{480, 320};
// Built from a directory fixed at compile time, so the test finds the image whatever the working
// directory is.
const std::filesystem::path kGolden = std::filesystem::path(KIVEL_WIDGETS_TEST_DIR) / "golden" / "widget_sheet.png";

// The sheet's state; the same for every run.
struct Sheet {
    // Only a reference: the harness that owns the context has to outlive the sheet.
    gui::GuiContext& context;
    bool on = true;
    bool off = false;
    float fader = 0.6f;
    float dial = 0.3f;
    float stepped = 0.5f;
    std::vector<dsp_ir::CurvePoint> curve{{0, 0.1, 0}, {0.3, 0.8, 0}, {0.7, 0.4, 0}, {1, 0.9, 0}};
    AdsrEdit env{0.4, 0.6, 0.5, 0.8, 2, 2, 2};

    void build() {
        const WidgetPalette pal;
        const float wave[] = {0.0f, 0.7f, 1.0f, 0.7f, 0.0f, -0.7f, -1.0f, -0.7f};
        const float bars[] = {0.2f, 0.9f, 0.5f, 1.0f, 0.35f};
        const gui::WidgetId area = gui::WidgetId::named("sheet");
        {
            gui::Painter p = context.painter();
            // The painters get explicit rectangles measured from the cursor, 250 points down,
            // which keeps them apart from the widgets laid out below.
            const gui::Vec2 o = gui::vec(ImGui::GetCursorScreenPos());
            paint_bar_display(p, gui::Rect::from_size(o + gui::Vec2{0, 250}, {100, 40}), bars, pal, 1.0f);
            paint_level_fill(p, gui::Rect::from_size(o + gui::Vec2{110, 250}, {12, 40}), 0.97f, pal, 1.0f);
            paint_power_toggle(p, o + gui::Vec2{140, 270}, 12, true, pal, 1.0f);
            paint_power_toggle(p, o + gui::Vec2{160, 270}, 12, false, pal, 1.0f);
        }
        // Each widget gets its own number under the shared area id, because two widgets with one
        // id would share interaction state. A widget without SameLine before it starts a new line,
        // as the first knob does.
        wave_trace_display(context, area.with(1), wave, 0.6f, 110, 48, pal);
        ImGui::SameLine();
        waveform_display(context, area.with(2), wave, 110, 48, pal, 0.3f, 0.6f, 2);
        ImGui::SameLine();
        waveform_thumbnail(context, area.with(3), wave, 60, 30, pal);
        ImGui::SameLine();
        toggle_switch(context, area.with(4), on, {30, 16}, pal);
        ImGui::SameLine();
        toggle_switch(context, area.with(5), off, {30, 16}, pal);
        ImGui::SameLine();
        vertical_fader(context, area.with(6), fader, {18, 60}, pal);
        KnobDial k = KnobDial::make(dial);
        k.modulation = 0.4f;
        k.live = 0.55f;
        k.size = 56;
        paint_knob(k, context, area.with(7));
        ImGui::SameLine();
        paint_knob(KnobDial::make(stepped).with_steps(12), context, area.with(8));
        ImGui::SameLine();
        curve_editor(context, area.with(9), curve, 0.5f, 0.25f, {120, 60}, pal);
        ImGui::SameLine();
        adsr_display(context, area.with(10), env, {140, 60}, pal);
        stepper_row(context, area.with(11), {"8 voices", pal, 160});
        picker_row(context, area.with(12), {{"lowpass", "highpass"}, "f", 0, pal, 200});
        GroupedDropdownRow g;
        g.groups = {{"Basic", {{"Saw", ""}, {"Square", ""}}}};
        g.has_current = true;
        g.index = 1;
        g.id_text = "osc";
        g.palette = pal;
        g.width = 200;
        grouped_dropdown_row(context, area.with(13), g);
    }
};

// Captures the sheet by reference, so the sheet must live as long as the returned function.
// Successive frames then work on the same state.
std::function<void()> sheet_frame(Sheet& sheet) { return gui::in_panel([&sheet] { sheet.build(); }); }

// Uses libpng's simplified interface, which wants the struct zeroed and its version set before the
// first call. A file that is missing or cannot be decoded gives an empty result.
std::optional<gui::Image> read_png(const std::filesystem::path& path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
    // Has to be set before the size is computed, since PNG_IMAGE_SIZE depends on it: 480 * 320
    // pixels at 4 bytes are 614400 bytes.
    image.format = PNG_FORMAT_RGBA;
    gui::Image out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows. No background colour is needed because the
    // output keeps its alpha channel.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
    return out;
}

TEST(WidgetSheet, MatchesGoldenImage) {
    auto h = gui::Harness::create(1.0f, kSheet);
    ASSERT_TRUE(h.has_value());
    auto renderer = gui::OffscreenRenderer::create(h->context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    Sheet sheet{h->context()};
    // Two frames: the first lays the rows out, the second is the one compared.
    ASSERT_TRUE(h->frame(sheet_frame(sheet)).has_value());
    ASSERT_TRUE(h->frame(sheet_frame(sheet)).has_value());
    auto image = (*renderer)->render(static_cast<std::uint32_t>(kSheet.x), static_cast<std::uint32_t>(kSheet.y),
                                     gui::Color::opaque(0xE9, 0xE6, 0xE0));
    ASSERT_TRUE(image.has_value()) << image.error();
    const auto png = wavetable::encode_png_rgb8(image->rgb(), image->width, image->height);
    ASSERT_TRUE(png.has_value());
    // Only the presence of the variable counts, so even a value of 0 rewrites the image. The test
    // then goes on and compares against the file just written.
    if (std::getenv("KIVEL_UPDATE_GOLDEN") != nullptr) {
        std::filesystem::create_directories(kGolden.parent_path());
        // The temporary stream is closed at the end of the statement, so the bytes are on file
        // before read_png opens it.
        std::ofstream(kGolden, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                       static_cast<std::streamsize>(png->size()));
    }
    const auto golden = read_png(kGolden);
    ASSERT_TRUE(golden.has_value()) << kGolden;
    // Equal sizes come first, because the loop below reads both images at the same coordinates.
    ASSERT_EQ(golden->width, image->width);
    ASSERT_EQ(golden->height, image->height);
    // Rasterisers may differ in the last bit of an edge: a few channels' worth per pixel, and
    // only on a small share of the pixels.
    std::size_t off = 0;
    for (std::uint32_t y = 0; y < image->height; ++y) {
        for (std::uint32_t x = 0; x < image->width; ++x) {
            const gui::Color a = image->pixel(x, y);
            const gui::Color b = golden->pixel(x, y);
            // Adds at most 1 per pixel however many channels differ. A difference of 8 still
            // passes and 9 counts; alpha is not compared.
            off += std::abs(a.r - b.r) > 8 || std::abs(a.g - b.g) > 8 || std::abs(a.b - b.b) > 8;
        }
    }
    // One pixel in 200: 480 * 320 / 200 allows 768.
    EXPECT_LE(off, image->width * image->height / 200) << off << " pixels differ";

    // Pillow reads our PNG apart from our reader and sees the same pixels: the switch that is on
    // shows the accent at its left end, the sheet's corner the panel.
    const gui::ItemRecord* on = gui::find_item(h->context().items(), "switch");
    ASSERT_NE(on, nullptr);
    // At scale 1 a point is a pixel, so item coordinates index the image directly.
    const auto sx = static_cast<std::uint32_t>(on->rect.min.x + 6);
    const auto sy = static_cast<std::uint32_t>(on->rect.center().y);
    EXPECT_EQ(image->pixel(sx, sy), WidgetPalette{}.accent);
    test_support::TempDir dir("kivel-sheet");
    const auto rendered = dir.path / "sheet.png";
    std::ofstream(rendered, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                    static_cast<std::streamsize>(png->size()));
    const std::string probe = test_support::run_command(
        "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + rendered.string() +
        "').convert('RGB'); print(im.size, im.getpixel((" + std::to_string(sx) + ", " + std::to_string(sy) +
        ")), im.getpixel((470, 310)))\"");
    const gui::Color corner = image->pixel(470, 310);
    // The match is exact, including the newline from print, so a probe that fails to run fails
    // here too. The accent is spelled out as numbers, while the corner is taken from the rendered
    // image.
    EXPECT_EQ(probe, "(480, 320) (46, 140, 123) (" + std::to_string(corner.r) + ", " + std::to_string(corner.g) + ", " +
                         std::to_string(corner.b) + ")\n");
}

TEST(WidgetSheet, SameInputSameDrawLists) {
    // Each call creates its own harness and sheet, so nothing carries over from one run to the
    // other. EXPECT is used because ASSERT cannot appear in a lambda that returns a value.
    const auto draw = [] {
        auto h = gui::Harness::create(1.0f, kSheet);
        EXPECT_TRUE(h.has_value());
        Sheet sheet{h->context()};
        EXPECT_TRUE(h->frame(sheet_frame(sheet)).has_value());
        EXPECT_TRUE(h->frame(sheet_frame(sheet)).has_value());
        gui::CurrentContext current(h->context());
        // The draw data belongs to the harness's context, which ends with this lambda, so the
        // buffers are copied out as bytes.
        const ImDrawData* data = ImGui::GetDrawData();
        std::vector<unsigned char> bytes;
        for (int i = 0; i < data->CmdListsCount; ++i) {
            const ImDrawList* list = data->CmdLists[i];
            const auto* v = reinterpret_cast<const unsigned char*>(list->VtxBuffer.Data);
            // Size counts elements, not bytes. ImGui's default vertex is two float pairs and a
            // packed colour with no padding, so comparing raw bytes compares only real values.
            bytes.insert(bytes.end(), v, v + list->VtxBuffer.Size * sizeof(ImDrawVert));
            const auto* x = reinterpret_cast<const unsigned char*>(list->IdxBuffer.Data);
            bytes.insert(bytes.end(), x, x + list->IdxBuffer.Size * sizeof(ImDrawIdx));
        }
        return std::pair{bytes, h->context().shapes().size()};
    };
    const auto a = draw();
    const auto b = draw();
    // Guards the comparison below, which two empty results would also pass.
    EXPECT_GT(a.first.size(), 1000u);
    EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace kivel::widgets
