/*
 * Turns note events into per-voice state that the renderer reads on its next block. In poly mode a
 * note goes to the voice picked by choose_voice, and it either starts at once or waits as pending
 * while the renderer fades out the old sound. In mono mode only the front voice plays, and
 * held_notes remembers the keys still down, newest last. Start and release times are sample counts
 * taken from now.
 */
#include <algorithm>
#include <cmath>

#include "kivel/runtime_synth/voice_bank.hpp"

namespace kivel::runtime_synth {

// Equal temperament around note 69: 69 gives 440 Hz, and 81 is twelve steps up, so 440 * 2^1 = 880
// Hz.
float note_frequency(std::uint8_t note) {
  return 440.0f * std::exp2((static_cast<float>(note) - 69.0f) / 12.0f);
}

void Voice::reset_networks() {
  for (VoiceLayer& l : layers) l.net->reset();
}

void Voice::set_velocity(float velocity) const {
  for (const VoiceLayer& l : layers) l.velocity.set(velocity);
}

// The pitch jumps here, with no glide. The pulse makes the renderer send one sample of gate 0
// first, so the networks see a rising edge even if the gate was already high.
void Voice::note_on(std::uint8_t note_number, float velocity, std::uint64_t start, bool phase_reset) {
  active = true;
  note = note_number;
  freq_hz = target_hz = note_frequency(note_number);
  set_velocity(velocity);
  if (phase_reset) reset_networks();
  released_at.reset();
  started_at = start;
  silent_samples = 0;
  gate = true;
  retrigger_pulse = true;
  fading_out = false;
  stealing = false;
  timeout_gain = 1.0f;
  steal_gain = 1.0f;
  pending.reset();
  release_pending = false;
}

// Leaves the networks' state and the pitch alone; reset() clears the networks as well.
void Voice::make_idle() {
  active = false;
  gate = false;
  retrigger_pulse = false;
  fading_out = false;
  stealing = false;
  release_pending = false;
  released_at.reset();
  pending.reset();
  silent_samples = 0;
  peak = 0.0f;
  timeout_gain = 1.0f;
  steal_gain = 1.0f;
}

void Voice::reset() {
  reset_networks();
  make_idle();
}

// Needs at least one voice, or the index returned is out of range. The order is: a free voice, one
// released over two seconds ago, the oldest release, then the oldest start.
std::size_t VoiceBank::choose_voice() const {
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!voices[i].active) return i;
  }
  const double two_s = static_cast<double>(sample_rate) * 2.0;
  // The cap lies below 2^64, so the cast stays defined. At 48000 Hz the limit is 96000 samples; a
  // zero, negative or NaN rate gives 0.
  const std::uint64_t limit = two_s > 0.0 ? static_cast<std::uint64_t>(std::min(two_s, 1.8e19)) : 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Voice& v = voices[i];
    if (!v.gate && v.released_at && (now > *v.released_at ? now - *v.released_at : 0) > limit) return i;
  }
  std::optional<std::size_t> oldest_release;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Voice& v = voices[i];
    if (v.gate) continue;
    // The strict comparison keeps the lowest index on a tie.
    if (!oldest_release || v.released_at.value_or(0) < voices[*oldest_release].released_at.value_or(0)) {
      oldest_release = i;
    }
  }
  if (oldest_release) return *oldest_release;
  std::size_t oldest = 0;
  for (std::size_t i = 1; i < voices.size(); ++i) {
    if (voices[i].started_at < voices[oldest].started_at) oldest = i;
  }
  return oldest;
}

void VoiceBank::remove_held(std::uint8_t note) {
  held_notes.erase(std::remove(held_notes.begin(), held_notes.end(), note), held_notes.end());
}

void VoiceBank::mono_note_on(std::uint8_t note, float velocity) {
  remove_held(note);
  // Never past the reserve: each note number is held once at most.
  if (held_notes.size() < held_notes.capacity()) held_notes.push_back(note);
  Voice& v = voices.front();
  const bool was_gated = v.gate;
  v.active = true;
  v.note = note;
  v.target_hz = note_frequency(note);
  // Only the first note after compile jumps; later ones glide from wherever the pitch is.
  if (!(v.freq_hz > 0.0f)) v.freq_hz = v.target_hz;
  v.set_velocity(velocity);
  v.started_at = now;
  // With legato, a key pressed over a held one changes pitch and velocity, but the envelope runs
  // on.
  if (!(legato && was_gated)) strike_mono();
}

void VoiceBank::strike_mono() {
  Voice& v = voices.front();
  if (retrigger) v.reset_networks();
  v.gate = true;
  v.retrigger_pulse = true;
  v.released_at.reset();
}

// held_notes stores no velocities, so the voice keeps that of the last note-on.
void VoiceBank::return_to(std::uint8_t note) {
  Voice& v = voices.front();
  v.active = true;
  v.note = note;
  v.target_hz = note_frequency(note);
  if (!legato) strike_mono();
}

void VoiceBank::mono_note_off(std::uint8_t note) {
  Voice& v = voices.front();
  const auto release = [&] {
    v.gate = false;
    v.released_at = now;
  };
  if (held_notes.empty()) {
    release();
    return;
  }
  remove_held(note);
  if (held_notes.empty()) {
    release();
    return;
  }
  // With 60, 64 and 67 held in that order, letting go of 67 glides back to 64.
  return_to(held_notes.back());
}

void VoiceBank::note_on(std::uint8_t note, float velocity) {
  if (voices.empty()) return;
  if (mono) {
    mono_note_on(note, velocity);
    return;
  }
  Voice& v = voices[choose_voice()];
  // A voice whose last rendered peak is below the silence level can be cut without a fade.
  if (!v.active || v.peak < kSilenceLevel) {
    v.note_on(note, velocity, now, retrigger);
    return;
  }
  v.stealing = true;
  v.pending = PendingNote{note, velocity};
}

void VoiceBank::note_off(std::uint8_t note) {
  if (voices.empty()) return;
  if (mono) {
    mono_note_off(note);
    return;
  }
  for (Voice& v : voices) {
    if (v.active && v.gate && v.note == note) {
      v.gate = false;
      v.released_at = now;
    }
    // A pending note has no gate yet, so its release is remembered and applied when the fade ends
    // and the note starts.
    if (v.pending && v.pending->note == note) v.release_pending = true;
  }
}

void VoiceBank::release_all() {
  held_notes.clear();
  for (Voice& v : voices) {
    if (v.gate) {
      v.gate = false;
      v.released_at = now;
    }
  }
}

void VoiceBank::reset() {
  held_notes.clear();
  for (Voice& v : voices) v.reset();
  if (master) master->net->reset();
  // The skipped blocks are dropped rather than caught up, since the insert was just reset. The
  // clock now runs on.
  master_rests_ = false;
  rest_blocks_ = 0;
  dc_state.fill(0.0f);
  active_voice_count = 0;
}

}  // namespace kivel::runtime_synth
