/*
 * Expands MIDI stimuli into schedules and checks them without rendering any audio. A stimulus
 * holds milliseconds; calling events with a sample rate turns it into note events at sample
 * positions, a total length in samples and notes about clamped fields. The first test compares
 * whole schedules with a table, and the later ones cover long sweeps, the caps, values near the
 * integer limits and the wording of the notes. At a rate of 1000 Hz one millisecond is one sample,
 * so most expected positions read directly as times.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kivel/audio_probe/stimulus.hpp"

namespace kivel::audio_probe {
namespace {

using Kind = StimulusEvent::Kind;
using S = MidiStimulus;

StimulusEvent on(std::uint8_t p, std::uint8_t v, std::uint64_t at) { return {Kind::NoteOn, p, v, at}; }
// The velocity of 0 matters, because events are compared whole.
StimulusEvent off(std::uint8_t p, std::uint64_t at) { return {Kind::NoteOff, p, 0, at}; }

// The total includes the release tail and does not depend on there being events: the empty chord
// still lasts 100 + 50 = 150 samples.
struct Case {
  const char* name;
  MidiStimulus stimulus;
  float rate;
  std::vector<StimulusEvent> events;
  std::uint64_t total;
};

TEST(MidiEvents, ExpansionTable) {
  // The single note ends at 500 ms x 48 = 24000, and its 300 ms tail brings the total to 38400.
  // Capping the total leaves events in place: the clip past 8 s keeps its note at 336000 although
  // the total is 240000.
  const std::vector<Case> cases = {
      {"single note", {S::SingleNote{60, 90, 500, 300}}, 48000.0f, {on(60, 90, 0), off(60, 24000)}, 38400},
      {"zero duration is 1 ms", {S::SingleNote{60, 100, 0, 0}}, 48000.0f, {on(60, 100, 0), off(60, 48)}, 48},
      {"long duration is 5 s", {S::SingleNote{60, 100, 10000, 0}}, 1000.0f, {on(60, 100, 0), off(60, 5000)}, 5000},
      {"rate 0 counts as 1", {S::SingleNote{60, 100, 3000, 2000}}, 0.0f, {on(60, 100, 0), off(60, 3)}, 5},
      {"chord in list order", {S::Chord{{48, 52}, 70, 100, 50}}, 1000.0f,
       {on(48, 70, 0), on(52, 70, 0), off(48, 100), off(52, 100)}, 150},
      {"empty chord", {S::Chord{{}, 70, 100, 50}}, 1000.0f, {}, 150},
      {"sweep up, one step", {S::PitchSweep{60, 60, 100, 400, 0}}, 1000.0f, {on(60, 100, 0), off(60, 400)}, 400},
      {"sweep 60 to 57", {S::PitchSweep{60, 57, 100, 1000, 100}}, 1000.0f,
       {on(60, 100, 0), off(60, 250), on(59, 100, 250), off(59, 500), on(58, 100, 500), off(58, 750),
        on(57, 100, 750), off(57, 1000)},
       1100},
      {"sweep shorter than its steps", {S::PitchSweep{60, 62, 100, 2, 0}}, 1000.0f,
       {on(60, 100, 0), off(60, 0), on(61, 100, 0), off(61, 0), on(62, 100, 0), off(62, 0)}, 0},
      {"two notes overlap at h", {S::TwoNote{60, 64, 100, 300, 100}}, 1000.0f,
       {on(60, 100, 0), on(64, 100, 300), off(60, 300), off(64, 600)}, 700},
      {"velocity sweep", {S::VelocitySweep{60, {20, 120}, 100, 0}}, 1000.0f,
       {on(60, 20, 0), off(60, 100), on(60, 120, 100), off(60, 200)}, 200},
      {"empty velocity sweep", {S::VelocitySweep{60, {}, 100, 0}}, 48000.0f, {}, 0},
      {"clip in list order, dur 0 holds 1 ms", {S::Clip{{{500, 0, 62, 90}, {0, 200, 60, 100}}, 100}}, 1000.0f,
       {on(62, 90, 500), off(62, 501), on(60, 100, 0), off(60, 200)}, 601},
      {"clip past 8 s capped", {S::Clip{{{7000, 1000, 60, 100}}, 500}}, 48000.0f,
       {on(60, 100, 336000), off(60, 384000)}, 240000},
      {"empty clip", {S::Clip{{}, 300}}, 1000.0f, {}, 300},
      {"retrigger count 0 strikes once", {S::Retrigger{36, 100, 0, 100, 50, 0}}, 1000.0f,
       {on(36, 100, 0), off(36, 100)}, 100},
      {"retrigger", {S::Retrigger{36, 100, 2, 100, 50, 10}}, 1000.0f,
       {on(36, 100, 0), off(36, 100), on(36, 100, 150), off(36, 250)}, 260},
      {"idle", {S::Idle{0}}, 1000.0f, {}, 1},
  };
  for (const Case& c : cases) {
    const MidiSchedule s = c.stimulus.events(c.rate);
    // Order counts here: clip events follow the list, not time, so a note at 500 may precede one
    // at 0.
    EXPECT_EQ(s.events, c.events) << c.name;
    EXPECT_EQ(s.total_samples, c.total) << c.name;
  }
}

TEST(MidiEvents, SweepOf13NotesDescends) {
  // The step is cut to whole milliseconds before it becomes samples: 100 / 13 gives 7 ms, or 336
  // samples, so the sweep totals 4368 samples rather than 4800.
  for (const auto& [ms, step] : {std::pair{1300u, 4800u}, std::pair{100u, 336u}}) {
    const MidiSchedule s = MidiStimulus{S::PitchSweep{72, 60, 100, ms, 0}}.events(48000.0f);
    ASSERT_EQ(s.events.size(), 26u);
    for (std::size_t k = 0; k < 13; ++k) {
      EXPECT_EQ(s.events[2 * k], on(static_cast<std::uint8_t>(72 - k), 100, k * step));
      EXPECT_EQ(s.events[2 * k + 1], off(static_cast<std::uint8_t>(72 - k), (k + 1) * step));
    }
    EXPECT_EQ(s.total_samples, 13u * step);
  }
}

TEST(MidiEvents, RetriggerCapsCountAndLength) {
  const MidiSchedule s = MidiStimulus{S::Retrigger{36, 100, 40, 100, 50, 500}}.events(48000.0f);
  EXPECT_EQ(s.events.size(), 64u);  // 32 strikes
  // Strikes start 100 + 50 = 150 ms apart, which is 7200 samples. The last note-off is at 228000,
  // and the 500 ms tail would reach 252000, hence the cap below.
  EXPECT_EQ(s.events.back(), off(36, 31 * 7200 + 4800));
  EXPECT_EQ(s.total_samples, 240000u);
}

// Unclamped fields near their 32-bit limits: sums saturate, nothing wraps to a short render.
TEST(MidiEvents, HugeTimesDoNotWrap) {
  constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();
  const MidiSchedule clip = MidiStimulus{S::Clip{{{kMax, kMax, 60, 100}}, kMax}}.events(48000.0f);
  ASSERT_EQ(clip.events.size(), 2u);
  // In 32 bits start plus duration would wrap and put the note-off before its note-on.
  EXPECT_GT(clip.events[1].position, clip.events[0].position);
  EXPECT_EQ(clip.total_samples, 240000u);
  const MidiSchedule big = MidiStimulus{S::VelocitySweep{60, std::vector<std::uint8_t>(4, 1), 5000, kMax}}.events(
      3.4e38f);
  EXPECT_EQ(big.total_samples, std::numeric_limits<std::uint64_t>::max());
}

}  // namespace
TEST(MidiEvents, ClampsAreNoted) {
  struct Noted {
    const char* name;
    MidiStimulus stimulus;
    std::vector<std::string> notes;
  };
  // The length asked is worked out after the count is clamped: 31 x 260 + 200 + 500 = 8760 ms for
  // 32 strikes. The count note comes before the length note.
  const std::vector<Noted> cases = {
      {"kept fields say nothing", {S::TwoNote{60, 64, 100, 2000, 300}}, {}},
      {"hold", {S::TwoNote{60, 64, 100, 8000, 300}},
       {"hold_ms 8000 ms asked, 5000 ms used: durations are kept to 1..5000 ms"}},
      {"zero step", {S::VelocitySweep{60, {10, 20}, 0, 0}},
       {"per_note_ms 0 ms asked, 1 ms used: durations are kept to 1..5000 ms"}},
      {"clip past the cap", {S::Clip{{ClipNote{6000, 500, 60, 100}}, 100}},
       {"render 6600 ms asked, 5000 ms used: a clip or retrigger renders at most 5000 ms"}},
      {"retrigger count and length", {S::Retrigger{60, 100, 40, 200, 60, 500}},
       {"count 40 asked, 32 used: a retrigger strikes 1 to 32 notes",
        "render 8760 ms asked, 5000 ms used: a clip or retrigger renders at most 5000 ms"}},
  };
  for (const Noted& c : cases) EXPECT_EQ(c.stimulus.events(1000.0f).notes, c.notes) << c.name;
}

}  // namespace kivel::audio_probe
