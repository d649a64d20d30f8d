/*
 * Builds whole faces from hand-made snapshots, paints them without a window and inspects what the
 * frame recorded. A test fills a snapshot, picks a mode through view, calls paint on a Painted and
 * then reads back the drawn texts and the labelled items. Regions are found by labels such as
 * "region:rack", so a missing record means that part of the face was not built. Sizes are compared
 * exactly where the layout has to stay fixed.
 */
#include "kivel/faceplate/face/pages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "face_test_support.hpp"
#include "kivel/faceplate/face/face.hpp"
#include "kivel/gui/items.hpp"

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;

// The label is the same throughout, so tests tell controls apart by module name and dsp node. The
// default kind is a power switch, which needs no further values.
SurfaceControl control(std::string node, std::string module, std::uint32_t dsp, std::uint8_t category,
                       std::uint32_t layer, ControlKind::Value kind = ControlKind::Power{}) {
    SurfaceControl c;
    c.kind.value = std::move(kind);
    c.spec_node = std::move(node);
    c.module = std::move(module);
    c.label = "Level";
    c.dsp_node = dsp;
    c.layer = layer;
    c.category = category;
    return c;
}

// The face of `snapshot` in `mode`, painted once at width 1200 in a 1200 × 900 harness.
struct Painted {
    // The harness is a member because texts and item read the records of the painted frame after
    // paint has returned.
    gui::Harness h = *gui::Harness::create(1.0f, {1200, 900});
    design::ActionQueue actions;

    // A failed build ends only this method, not the calling test, because ASSERT macros just
    // return from the function they stand in. For the same reason the method has to return void.
    void paint(const design::FaceSnapshot& snapshot, const FaceplateViewState& state, float width = 1200.0f) {
        auto face = build_face(snapshot, state, width);
        ASSERT_TRUE(face.has_value()) << face.error().message();
        testing::paint_measured(h, **face, {0, 0}, actions);
    }
    [[nodiscard]] std::vector<std::string> texts() const {
        std::vector<std::string> out;
        // The cast lets this const method reach the context; the shapes are only read.
        for (const auto& s : const_cast<gui::Harness&>(h).context().shapes()) {
            if (const auto* t = std::get_if<gui::shape::Text>(&s.shape)) out.push_back(t->text);
        }
        return out;
    }
    // Counts whole texts, not substrings: "Pad" does not match "Warm Pad", and "GAIN" does not
    // match "OUTPUT GAIN".
    [[nodiscard]] std::size_t count(std::string_view text) const {
        const auto all = texts();
        return static_cast<std::size_t>(std::ranges::count(all, std::string(text)));
    }
    // Gives null when no item has the label. The record belongs to the harness, so it must not be
    // used after this object is gone.
    [[nodiscard]] const gui::ItemRecord* item(std::string_view label) {
        return gui::find_item(h.context().items(), label);
    }
};

FaceplateViewState view(FaceMode mode) {
    FaceplateViewState s(nullptr);
    s.mode = mode;
    return s;
}

TEST(FacePages, FamilyWordAndFirstTab) {
    design::FaceSnapshot effect;
    effect.spec_name = "Echo";
    Painted e;
    e.paint(effect, view(FaceMode::sound));
    // The family word is drawn in two places, and both have to change with is_instrument.
    EXPECT_EQ(e.count("EFFECT"), 2u);
    EXPECT_EQ(e.count("CHAIN"), 1u);
    EXPECT_EQ(e.count("Echo"), 1u);
    EXPECT_EQ(e.count("SYNTH"), 0u);

    design::FaceSnapshot synth;
    synth.spec_name = "Pad";
    synth.is_instrument = true;
    synth.visual = spec::VisualSpec::with_title("Warm Pad");
    Painted s;
    s.paint(synth, view(FaceMode::sound));
    EXPECT_EQ(s.count("SYNTH"), 2u);
    EXPECT_EQ(s.count("SOUND"), 1u);
    // The instance's one name, as the bridge lists it: the spec's, not the visual title.
    EXPECT_EQ(s.count("Pad"), 1u);
    EXPECT_EQ(s.count("Warm Pad"), 0u);
    // No controls: the empty rack and its two texts.
    EXPECT_EQ(s.count("No controls yet"), 1u);
    EXPECT_NE(s.item("region:rack"), nullptr);
}

TEST(FacePages, MacroStripWrapsOrScrolls) {
    // Returns the height of the macro region, or −1 when there is none, so that a missing region
    // cannot pass for one of height 0. The checks inside are EXPECTs because an ASSERT does not
    // compile in a lambda that returns a value.
    const auto macros_height = [](std::size_t n) {
        design::FaceSnapshot snapshot;
        for (std::size_t i = 0; i < n; ++i) {
            design::BoundControlView c;
            c.slot = "macro_0" + std::to_string(i + 1);
            c.label = "Macro " + std::to_string(i + 1);
            snapshot.bound_controls.push_back(c);
        }
        design::BoundControlView automated;
        automated.slot = "macro_99";
        automated.label = "Automated";
        automated.origin = spec::BindingOrigin::auto_;
        snapshot.bound_controls.push_back(automated);
        Painted p;
        p.paint(snapshot, view(FaceMode::sound), 700.0f);
        const gui::ItemRecord* r = p.item("region:macros");
        EXPECT_EQ(p.item("Automated"), nullptr);  // bound by automate-all: not a macro
        std::size_t frames = 0;
        // Role 17 is the role a framed control cell records. The snapshot has no surface controls,
        // so the frames found belong to macros, and exactly n of them means that the automated
        // binding got none.
        for (const auto& item : p.h.context().items()) frames += static_cast<int>(item.role) == 17 ? 1 : 0;
        EXPECT_EQ(frames, n);
        return r == nullptr ? -1.0f : r->rect.height();
    };
    EXPECT_EQ(macros_height(7), 80.0f);
    // At a width of 700 the eighth macro changes the layout, and the strip becomes 12 points
    // taller than with seven.
    EXPECT_EQ(macros_height(8), 92.0f);
    EXPECT_EQ(macros_height(0), -1.0f);  // no macro: no region
}

TEST(FacePages, RoutingDetailOfASource) {
    design::FaceSnapshot snapshot;
    // The envelope, category 3, is a modulation source. The oscillator is what gives the map a
    // node to show.
    snapshot.surface.controls = {control("n", "Osc", 1, 0, 0), control("n", "Env", 2, 3, 0, ControlKind::Adsr{})};
    FaceplateViewState state = view(FaceMode::routing);
    Painted none;
    none.paint(snapshot, state);
    EXPECT_EQ(none.count("TOPOLOGY \u2014 click a node to edit"), 1u);
    EXPECT_EQ(none.item("region:routing-detail"), nullptr);
    // Selects the envelope by spec node and dsp node. A source gets a pointer to the dock instead
    // of an editor.
    state.routing_detail = NodeRef{"n", 2};
    Painted p;
    p.paint(snapshot, state);
    EXPECT_EQ(p.count("Modulation source \u2014 edit in the MOD dock"), 1u);
    const gui::ItemRecord* detail = p.item("region:routing-detail");
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(static_cast<int>(detail->role), 14);
    EXPECT_NE(p.item("region:routing"), nullptr);

    // Only sources: no map, the placeholder text.
    design::FaceSnapshot sources;
    // The envelope alone is not enough for a map, although the control list is not empty.
    sources.surface.controls = {control("n", "Env", 2, 3, 0, ControlKind::Adsr{})};
    Painted s;
    s.paint(sources, view(FaceMode::routing));
    EXPECT_EQ(s.count("No signal graph to route."), 1u);
}

TEST(FacePages, MatrixGridSizeAndPlaceholder) {
    design::FaceSnapshot snapshot;
    snapshot.surface.controls = {control("n", "Osc", 1, 0, 0), control("n", "Lfo", 2, 4, 0)};
    Painted empty;
    empty.paint(snapshot, view(FaceMode::matrix));
    EXPECT_EQ(empty.count("MOD MATRIX"), 1u);
    EXPECT_EQ(empty.count("No modulation routes yet."), 1u);
    // The last two numbers are the dsp nodes of the two ends: 2 is "Lfo" and 1 is "Osc". The three
    // routes are identical.
    for (int i = 0; i < 3; ++i) snapshot.surface.mod_routes.push_back({"n", "Lfo", "Osc", "pitch", 0.5, 2, 1});
    Painted p;
    p.paint(snapshot, view(FaceMode::matrix));
    const gui::ItemRecord* grid = p.item("matrix:grid");
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->rect.width(), 624.0f);
    EXPECT_EQ(grid->rect.height(), 179.0f);
}

TEST(FacePages, GlobalVoicingOnlyForInstruments) {
    // The single control, category 5, is what fills the output section; the bare snapshot further
    // down has none and shows no such heading.
    design::FaceSnapshot effect;
    effect.surface.controls = {control("n", "Out", 1, 5, 0)};
    Painted e;
    e.paint(effect, view(FaceMode::global));
    EXPECT_EQ(e.count("VOICING"), 0u);
    EXPECT_EQ(e.count("OUTPUT"), 1u);
    EXPECT_NE(e.item("region:global"), nullptr);

    // Copied from the effect, so the instrument flag and the voice settings are the only
    // differences that can bring up the voicing section.
    design::FaceSnapshot synth = effect;
    synth.is_instrument = true;
    synth.surface.voice = control_surface::VoiceSettings{};
    Painted s;
    s.paint(synth, view(FaceMode::global));
    EXPECT_EQ(s.count("VOICING"), 1u);
    EXPECT_EQ(s.count("POLY"), 1u);

    design::FaceSnapshot bare;
    Painted b;
    b.paint(bare, view(FaceMode::global));
    EXPECT_EQ(b.count("OUTPUT"), 0u);
    EXPECT_NE(b.item("region:global"), nullptr);  // an empty column keeps its label
}

// With the host's output gain known, the output section holds that one knob, captioned as the
// host writes it, in place of the last module's own controls (an amplifier's base gain, which an
// envelope lifts, reads "-inf dB" on a sound that plays loud).
TEST(FacePages, GlobalOutputIsTheOutputGainTheHostSees) {
    design::FaceSnapshot synth;
    synth.is_instrument = true;
    // The knob's value is 0, and the decibel value of a gain of 0 is minus infinity, hence the
    // caption checked below.
    auto amp = control("amp", "Amp", 1, 5, 0, ControlKind::Knob{0.0, "gain", "gain", 0.0, 0.0, 0.0, 1.0});
    amp.label = "Gain";
    synth.surface.controls = {amp};
    Painted before;
    before.paint(synth, view(FaceMode::global));
    EXPECT_EQ(before.count("-inf dB"), 1u);

    design::BoundControlView gain;
    gain.slot = "output_gain_db";
    gain.label = "Output gain";
    // The caption is given as text, so "+6.0 dB" must appear as it stands rather than be worked
    // out from the value 0.625.
    gain.display = "+6.0 dB";
    gain.value = 0.625f;
    gain.default_value = 0.5f;
    synth.output_gain = gain;
    Painted p;
    p.paint(synth, view(FaceMode::global));
    EXPECT_EQ(p.count("OUTPUT"), 1u);
    EXPECT_EQ(p.count("OUTPUT GAIN"), 1u);
    EXPECT_EQ(p.count("+6.0 dB"), 1u);
    EXPECT_EQ(p.count("-inf dB"), 0u);
    // The amplifier's "Gain" would be drawn in capitals as exactly this text; the title "OUTPUT
    // GAIN" is a different one.
    EXPECT_EQ(p.count("GAIN"), 0u);
}

TEST(FacePages, NarrowAndNonFiniteWidthsDrawWithoutFault) {
    design::FaceSnapshot snapshot;
    snapshot.is_instrument = true;
    snapshot.surface.controls = {control("n", "Osc", 1, 0, 0), control("n", "Filter", 2, 2, 1),
                                 control("n", "Env", 3, 3, 0, ControlKind::Adsr{})};
    snapshot.surface.mod_routes = {{"n", "Env", "Filter", "cutoff", 0.5, 3, 2}};
    snapshot.surface.voice = control_surface::VoiceSettings{};
    design::BoundControlView macro;
    macro.slot = "macro_01";
    macro.label = "Drive";
    snapshot.bound_controls = {macro};
    // Five widths in four modes make twenty faces. There is no expectation on the result here:
    // paint itself checks that the face is built and that the frame completes. NaN matters because
    // comparisons with it are false, so a plain lower or upper bound may let it through.
    for (const float width : {300.0f, 0.0f, -50.0f, std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity()}) {
        for (const FaceMode mode : {FaceMode::sound, FaceMode::routing, FaceMode::matrix, FaceMode::global}) {
            FaceplateViewState state = view(mode);
            // Set in the other modes too, where the selection has to do no harm. Node 2 is the
            // filter, so routing opens a real module here and not a source.
            state.routing_detail = NodeRef{"n", 2};
            Painted p;
            p.paint(snapshot, state, width);
        }
    }
}

TEST(FacePages, LongClientTextsAreCutInTheFace) {
    design::FaceSnapshot snapshot;
    snapshot.spec_name = std::string(5000, 'x');
    // The module name is a second long text, drawn by a different part of the face than the spec
    // name.
    snapshot.surface.controls = {control("n", std::string(3000, 'm'), 1, 0, 0)};
    Painted p;
    p.paint(snapshot, view(FaceMode::routing));
    EXPECT_EQ(p.count(std::string(1023, 'x') + "\u2026"), 1u);
    // The limit is in bytes: 1,023 one-byte characters plus the three bytes of the ellipsis in
    // UTF-8.
    for (const auto& t : p.texts()) EXPECT_LE(t.size(), 1026u);
}

}  // namespace
}  // namespace kivel::faceplate::face
