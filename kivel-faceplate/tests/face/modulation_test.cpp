/*
 * Checks the arithmetic behind the modulation strip and the LFO phase without painting a frame.
 * The strip test compares the width the tabs need with the room a face leaves them. The phase
 * tests start from the snapshot playing_at builds, then change one condition at a time to show
 * which input decides: a live output value, the first rate, the beat position or the direction.
 */
#include "kivel/faceplate/face/modulation.hpp"

#include <gtest/gtest.h>

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;

TEST(FaceModStrip, FourTabsFitAThousandFiveScroll) {
    const auto four = mod_strip_fit(4, 1000.0f);
    EXPECT_EQ(four.room, 608.0f);
    // The fifth tab adds 140 to the need (552 to 692), which carries it past the room of 608.
    EXPECT_EQ(four.need, 552.0f);
    EXPECT_FALSE(four.scrolls);
    const auto five = mod_strip_fit(5, 1000.0f);
    EXPECT_EQ(five.need, 692.0f);
    EXPECT_TRUE(five.scrolls);
    EXPECT_EQ(mod_strip_fit(0, 1000.0f).need, 0.0f);
    // A face too narrow for the output region leaves a negative room: one tab scrolls.
    EXPECT_TRUE(mod_strip_fit(1, 328.0f).scrolls);
}

SurfaceControl control(ControlKind::Value kind, std::uint32_t dsp_node = 2) {
    SurfaceControl c;
    c.kind.value = std::move(kind);
    c.spec_node = "lfo";
    c.dsp_node = dsp_node;
    c.category = 4;
    return c;
}

design::FaceSnapshot playing_at(double beats, double period, std::uint8_t direction) {
    design::FaceSnapshot s;
    s.playing = true;
    s.beat_position = beats;
    s.surface.controls.push_back(control(ControlKind::SyncableArg{"rate", std::nullopt, ControlKind::Synced{period}}));
    s.surface.controls.push_back(control(ControlKind::DirectionSelect{direction}));
    return s;
}

TEST(FaceLfoPhase, SyncedPeriodInEachDirection) {
    const faceplate_topology::ModuleKeyRef lfo{"lfo", 2};
    // 2.25 beats at a period of 1 leave 0.25, and 90 degrees add another 0.25. Direction 1 mirrors
    // that 0.5 onto itself; direction 2 rises and falls within one period, so halfway is its peak
    // of 1.
    EXPECT_FLOAT_EQ(*lfo_phase(playing_at(2.25, 1.0, 0), lfo, 90.0), 0.5f);
    EXPECT_FLOAT_EQ(*lfo_phase(playing_at(2.25, 1.0, 1), lfo, 90.0), 0.5f);
    EXPECT_FLOAT_EQ(*lfo_phase(playing_at(2.25, 1.0, 2), lfo, 90.0), 1.0f);
    EXPECT_FLOAT_EQ(*lfo_phase(playing_at(2.1, 1.0, 1), lfo, 0.0), 0.9f);
    // Negative positions and offsets wrap into 0..1.
    EXPECT_FLOAT_EQ(*lfo_phase(playing_at(-0.25, 1.0, 0), lfo, 0.0), 0.75f);
    // 0.5 − 270/360 is −0.25, which wraps to 0.75.
    EXPECT_FLOAT_EQ(*lfo_phase(playing_at(0.5, 1.0, 0), lfo, -270.0), 0.75f);
    // A zero period counts as a thousandth of a beat.
    EXPECT_NEAR(*lfo_phase(playing_at(0.0015, 0.0, 0), lfo, 0.0), 0.5f, 1e-4f);
}

TEST(FaceLfoPhase, NoneWhenFreeStoppedOrElsewhere) {
    const faceplate_topology::ModuleKeyRef lfo{"lfo", 2};
    auto stopped = playing_at(2.25, 1.0, 0);
    stopped.playing = false;
    EXPECT_FALSE(lfo_phase(stopped, lfo, 0.0));
    auto free = playing_at(2.25, 1.0, 0);
    // The synced rate stays in the list behind this one and must not serve as a fallback.
    free.surface.controls.insert(free.surface.controls.begin(),
                                 control(ControlKind::SyncableArg{"rate", std::nullopt, ControlKind::Free{}}));
    EXPECT_FALSE(lfo_phase(free, lfo, 0.0));  // the first rate decides
    EXPECT_FALSE(lfo_phase(playing_at(2.25, 1.0, 0), {"lfo", 9}, 0.0));
    auto unplaced = playing_at(2.25, 1.0, 0);
    unplaced.beat_position.reset();
    EXPECT_FALSE(lfo_phase(unplaced, lfo, 0.0));
}

TEST(FaceLfoPhase, LiveValueOfTheNodeWins) {
    auto s = playing_at(2.25, 1.0, 0);
    s.playing = false;
    // The argument's value comes first, yet the output's is the one taken, unshifted by the 90
    // degrees and although playback is stopped.
    s.mod_values.push_back({"lfo", dsp_exec::ModTarget::arg("rate"), 2, 0.1f});
    s.mod_values.push_back({"lfo", dsp_exec::ModTarget::output(), 2, 0.3f});
    EXPECT_EQ(lfo_phase(s, {"lfo", 2}, 90.0), 0.3f);
}

}  // namespace
}  // namespace kivel::faceplate::face
