#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "synth_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace testing;

VoiceBankSettings mono_settings(bool legato = false, bool retrigger = false, double glide_s = 0.0) {
  VoiceBankSettings s;
  s.mono = true;
  s.legato = legato;
  s.retrigger = retrigger;
  s.glide_s = glide_s;
  return s;
}

void play(VoiceBank& bank, std::size_t frames = 64) { render_mono(bank, frames); }

// Four voices holding 60, 62, 64 and 65, sounding for one block.
void hold_four(VoiceBank& b) {
  for (std::uint8_t n : {60, 62, 64, 65}) b.note_on(n, 1.0f);
  play(b);
}

struct Case {
  std::string name;
  std::size_t voices;
  VoiceBankSettings settings;
  std::function<void(VoiceBank&)> script;
  std::function<void(const VoiceBank&)> check;
};

TEST(VoiceNotes, AllocationAndNoteCases) {
  const std::uint64_t sr = 48000;
  const std::vector<Case> cases = {
      {"fifth note steals the oldest with a fade", 4, {},
       [](VoiceBank& b) {
         hold_four(b);
         b.note_on(67, 0.5f);
       },
       [](const VoiceBank& b) {
         const Voice& v = b.voices[0];
         EXPECT_EQ(v.note, 60);
         EXPECT_TRUE(v.stealing);
         EXPECT_EQ(v.pending, (PendingNote{67, 0.5f}));
         EXPECT_EQ(v.steal_gain, 1.0f);
       }},
      {"the steal fade ends with the pending note", 4, {},
       [](VoiceBank& b) {
         hold_four(b);
         b.note_on(67, 0.5f);
         play(b, 256);
       },
       [](const VoiceBank& b) {
         const Voice& v = b.voices[0];
         EXPECT_EQ(v.note, 67);
         EXPECT_TRUE(v.gate);
         EXPECT_FALSE(v.stealing);
         EXPECT_FALSE(v.pending);
         EXPECT_EQ(v.started_at, 64u);
         EXPECT_EQ(v.layers[0].velocity.value(), 0.5f);
       }},
      {"before any block the fifth note replaces at once", 4, {},
       [](VoiceBank& b) {
         for (std::uint8_t n : {60, 62, 64, 65, 67}) b.note_on(n, 1.0f);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[0].note, 67);
         EXPECT_FALSE(b.voices[0].stealing);
         EXPECT_TRUE(b.voices[0].gate);
       }},
      {"rule 2: a release over 2 s back", 4, {},
       [sr](VoiceBank& b) {
         hold_four(b);
         b.now = 10 * sr;
         b.voices[1].gate = false;
         b.voices[1].released_at = b.now - sr;
         b.voices[2].gate = false;
         b.voices[2].released_at = b.now - 3 * sr;
         b.note_on(70, 1.0f);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[2].pending, (PendingNote{70, 1.0f}));
         EXPECT_FALSE(b.voices[1].pending);
       }},
      {"rule 3: the earlier release within 2 s", 4, {},
       [sr](VoiceBank& b) {
         hold_four(b);
         b.now = 10 * sr;
         b.voices[1].gate = false;
         b.voices[1].released_at = b.now - sr;
         b.voices[3].gate = false;
         b.voices[3].released_at = b.now - sr / 2;
         b.note_on(70, 1.0f);
       },
       [](const VoiceBank& b) { EXPECT_EQ(b.voices[1].pending, (PendingNote{70, 1.0f})); }},
      {"a quiet released voice starts at once", 2, {},
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         b.note_on(62, 1.0f);
         play(b);
         b.note_off(60);
         b.voices[0].peak = 0.00005f;
         b.note_on(70, 1.0f);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[0].note, 70);
         EXPECT_FALSE(b.voices[0].stealing);
       }},
      {"note-off releases every voice of the note", 3, {},
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         b.note_on(60, 1.0f);
         b.note_on(64, 1.0f);
         play(b);
         b.note_off(60);
       },
       [](const VoiceBank& b) {
         EXPECT_FALSE(b.voices[0].gate);
         EXPECT_FALSE(b.voices[1].gate);
         EXPECT_EQ(b.voices[0].released_at, 64u);
         EXPECT_EQ(b.voices[1].released_at, 64u);
         EXPECT_TRUE(b.voices[2].gate);
       }},
      {"note-off during a steal releases the pending note at its start", 1, {},
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         play(b);
         b.note_on(67, 1.0f);
         b.note_off(67);
         play(b, 256);
       },
       [](const VoiceBank& b) {
         const Voice& v = b.voices[0];
         EXPECT_EQ(v.note, 67);
         EXPECT_TRUE(v.active);
         EXPECT_FALSE(v.gate);
         EXPECT_EQ(v.released_at, 64u);
         EXPECT_FALSE(v.release_pending);
       }},
      {"mono: releasing the newest key returns with a retrigger", 1, mono_settings(),
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         b.note_on(64, 1.0f);
         play(b);
         b.note_off(64);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[0].note, 60);
         EXPECT_EQ(b.voices[0].target_hz, note_frequency(60));
         EXPECT_TRUE(b.voices[0].retrigger_pulse);
         EXPECT_EQ(b.held_notes, std::vector<std::uint8_t>{60});
       }},
      {"mono: releasing the older key retriggers the newest", 1, mono_settings(),
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         b.note_on(64, 1.0f);
         play(b);
         b.note_off(60);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[0].note, 64);
         EXPECT_TRUE(b.voices[0].retrigger_pulse);
         EXPECT_TRUE(b.voices[0].gate);
       }},
      {"mono legato: no retrigger either way", 1, mono_settings(true),
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         play(b);
         b.note_on(64, 1.0f);
         EXPECT_FALSE(b.voices[0].retrigger_pulse);
         b.note_off(64);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[0].note, 60);
         EXPECT_FALSE(b.voices[0].retrigger_pulse);
         EXPECT_TRUE(b.voices[0].gate);
       }},
      {"mono: the first note jumps, the next glides, also after silence", 1, mono_settings(false, false, 0.1),
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         EXPECT_EQ(b.voices[0].freq_hz, note_frequency(60));
         play(b);
         b.note_off(60);
         play(b, 4800);
         EXPECT_FALSE(b.voices[0].active);
         b.note_on(72, 1.0f);
       },
       [](const VoiceBank& b) {
         EXPECT_EQ(b.voices[0].freq_hz, note_frequency(60));
         EXPECT_EQ(b.voices[0].target_hz, note_frequency(72));
       }},
      {"mono: note-off after release-all moves released_at", 1, mono_settings(),
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         play(b);
         b.release_all();
         EXPECT_EQ(b.voices[0].released_at, 64u);
         EXPECT_TRUE(b.held_notes.empty());
         play(b);
         b.note_off(99);
       },
       [](const VoiceBank& b) { EXPECT_EQ(b.voices[0].released_at, 128u); }},
      {"release-all leaves pending notes", 1, {},
       [](VoiceBank& b) {
         b.note_on(60, 1.0f);
         play(b);
         b.note_on(62, 1.0f);
         b.release_all();
       },
       [](const VoiceBank& b) {
         EXPECT_FALSE(b.voices[0].gate);
         EXPECT_EQ(b.voices[0].pending, (PendingNote{62, 1.0f}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto bank = probe_bank(c.voices, {0.5f}, c.settings);
    c.script(*bank);
    c.check(*bank);
  }
}

TEST(VoiceNotes, NoteFrequencies) {
  EXPECT_EQ(note_frequency(69), 440.0f);
  EXPECT_NEAR(note_frequency(60), 261.63f, 0.01f);
  EXPECT_NEAR(note_frequency(0), 8.18f, 0.01f);
  EXPECT_GT(note_frequency(255), 12500.0f);
  EXPECT_TRUE(std::isfinite(note_frequency(255)));
}

// The mono key stack stays within its reserve whatever the keys.
TEST(VoiceNotes, HeldStackNeverGrows) {
  auto bank = probe_bank(1, {0.5f}, mono_settings());
  const std::size_t capacity = bank->held_notes.capacity();
  for (int round = 0; round < 3; ++round) {
    for (int n = 0; n < 256; ++n) bank->note_on(static_cast<std::uint8_t>(n), 1.0f);
  }
  EXPECT_EQ(bank->held_notes.size(), 256u);
  EXPECT_EQ(bank->held_notes.capacity(), capacity);
  EXPECT_EQ(bank->held_notes.back(), 255);
}

}  // namespace
}  // namespace kivel::runtime_synth
