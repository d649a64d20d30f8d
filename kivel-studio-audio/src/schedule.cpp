// The song's note schedule, the cell the window swaps it through, and the block walk the render
// callback makes over it.

#include <algorithm>
#include <cmath>
#include <limits>

#include "kivel/studio_audio/engine.hpp"

namespace kivel::studio_audio {

// Turns a song's ticks into note events timed in samples, hands event lists to the audio callback
// without a lock on its side, and renders blocks from them. Publishers swap lists under a mutex,
// while the reader brackets its use with acquire() and release(). run_schedule() starts from a
// position and returns the next one, which the caller passes back for the following block. Event
// lists must be sorted by time.
std::uint64_t to_u64(double value) noexcept {
  if (!(value > 0.0)) return 0;  // negative and NaN
  // 2^64 is the first double past the range.
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

SongSchedule build_schedule(const midi::Song& song, float sample_rate) {
  const double bpm = song.bpm > 1.0 ? song.bpm : 1.0;
  const double ppq = song.ppq > 1 ? static_cast<double>(song.ppq) : 1.0;
  // At 120 bpm, 480 ppq and 48000 Hz this is 2880000 / 57600 = 50 samples per tick.
  const double samples_per_tick = static_cast<double>(sample_rate) * 60.0 / (bpm * ppq);
  SongSchedule out;
  out.length = to_u64(samples_per_tick * static_cast<double>(song.end_tick()));
  out.events.reserve(static_cast<std::size_t>(song.note_count()) * 2);
  for (const midi::Track& track : song.tracks) {
    for (const midi::Note& note : track.notes) {
      const std::uint64_t on = to_u64(static_cast<double>(note.start_tick) * samples_per_tick);
      // Converted from the summed tick, so a note's end lands on the same sample as the start of a
      // note at that tick. At 1.5 samples per tick, start 1 and length 1 give 3; rounding the
      // parts apart would give 2.
      const std::uint64_t end = to_u64(static_cast<double>(note.start_tick + note.len_tick) * samples_per_tick);
      // A note lasts at least one sample: offs sort first at equal times, so a zero-length note
      // would otherwise be released before it starts. A saturated start is not incremented, as it
      // would wrap to 0.
      const std::uint64_t off = std::max(end, on == std::numeric_limits<std::uint64_t>::max() ? on : on + 1);
      const float velocity = std::min(1.0f, static_cast<float>(note.velocity) / 127.0f);
      out.events.push_back(ScheduledEvent{ScheduledEvent::kNoteOn, note.pitch, velocity, on});
      out.events.push_back(ScheduledEvent{ScheduledEvent::kNoteOff, note.pitch, 0.0f, off});
    }
  }
  std::stable_sort(out.events.begin(), out.events.end(), [](const ScheduledEvent& a, const ScheduledEvent& b) {
    if (a.time != b.time) return a.time < b.time;
    // When a key repeats without a gap, the old note's off must come before the new note's on, or
    // it would end the new note.
    return a.kind == ScheduledEvent::kNoteOff && b.kind != ScheduledEvent::kNoteOff;
  });
  return out;
}

// Starts with an empty list, so acquire() has a list to return before the first publish().
ScheduleCell::ScheduleCell() : owned_(std::make_unique<const Schedule>()) { current_.store(owned_.get()); }

ScheduleCell::~ScheduleCell() = default;

void ScheduleCell::publish(Schedule events) {
  auto fresh = std::make_unique<const Schedule>(std::move(events));
  std::lock_guard lock(publishers_);
  current_.store(fresh.get(), std::memory_order_seq_cst);
  // Retired rather than freed, because the callback may still be reading it; a later collect frees
  // it after release().
  retired_.push_back(std::move(owned_));
  owned_ = std::move(fresh);
  collect_locked();
}

void ScheduleCell::collect() {
  std::lock_guard lock(publishers_);
  collect_locked();
}

std::size_t ScheduleCell::retired_count() const {
  std::lock_guard lock(publishers_);
  return retired_.size();
}

// A list is freed only when the callback's hold is not on it: the callback announces its hold
// and then checks that the list is still current, so a list swapped out before the check is
// never used, and one held before the swap is seen here (both sides use one total order).
void ScheduleCell::collect_locked() {
  const Schedule* held = held_.load(std::memory_order_seq_cst);
  std::erase_if(retired_, [held](const std::unique_ptr<const Schedule>& list) { return list.get() != held; });
}

// If a publish lands between the hold and the second load, the loop moves the hold to the newer
// list. There is one hold slot, so one reader at a time; the reference is good until release().
const Schedule& ScheduleCell::acquire() noexcept {
  const Schedule* list = current_.load(std::memory_order_acquire);
  for (;;) {
    held_.store(list, std::memory_order_seq_cst);
    const Schedule* again = current_.load(std::memory_order_seq_cst);
    if (again == list) return *list;
    list = again;
  }
}

void ScheduleCell::release() noexcept { held_.store(nullptr, std::memory_order_release); }

std::pair<std::uint64_t, bool> run_schedule(StudioInstrument& source, std::span<const ScheduledEvent> events,
                                            std::uint64_t position, std::uint64_t length, bool looping, float* left,
                                            float* right, std::size_t frames) noexcept {
  std::uint64_t p = position;
  // Resumes at the first event not before the position; earlier ones are not replayed, so a note
  // already under way at a new position stays silent.
  std::size_t e = static_cast<std::size_t>(
      std::partition_point(events.begin(), events.end(), [p](const ScheduledEvent& ev) { return ev.time < p; }) -
      events.begin());
  if (frames == 0) return {p, true};
  std::size_t f = 0;
  for (;;) {
    while (e < events.size() && events[e].time == p) {
      const ScheduledEvent& ev = events[e];
      if (ev.kind == ScheduledEvent::kNoteOff) {
        source.note_off(ev.key);
      } else {
        source.note_on(ev.key, ev.velocity);
      }
      ++e;
    }
    std::uint64_t gap = std::numeric_limits<std::uint64_t>::max();
    if (e < events.size()) gap = events[e].time > p ? events[e].time - p : 0;
    // Events exactly at the end have fired by now. A length of 0 means no end. Looping from 900
    // with length 1000 and 256 frames renders 100, wraps, renders 156 and returns 156.
    if (length > 0 && p >= length) {
      source.all_notes_off();
      if (looping) {
        p = 0;
        e = 0;
        continue;
      }
      // Past the end the rest of the block is still rendered, so released notes can fade out.
      source.process(left + f, right + f, frames - f);
      return {p, false};
    }
    std::uint64_t seg = std::min<std::uint64_t>(gap, frames - f);
    if (length > 0) seg = std::min(seg, length - p);
    // At least one frame per turn, so the loop advances even if an out-of-order event makes the
    // gap 0.
    seg = std::max<std::uint64_t>(seg, 1);
    source.process(left + f, right + f, static_cast<std::size_t>(seg));
    p += seg;
    f += static_cast<std::size_t>(seg);
    if (f >= frames) return {p, true};
  }
}

void interleave_output(std::span<float> device, const float* left, const float* right, std::size_t frames,
                       std::uint16_t channels) noexcept {
  if (channels < 2) {
    const std::size_t n = std::min(device.size(), frames);
    for (std::size_t i = 0; i < n; ++i) device[i] = (left[i] + right[i]) * 0.5f;
    std::fill(device.begin() + static_cast<std::ptrdiff_t>(n), device.end(), 0.0f);
    return;
  }
  // Only whole frames are written: 10 samples at 4 channels hold 2 frames, and the last 2 samples
  // are zeroed below.
  const std::size_t whole = std::min(device.size() / channels, frames);
  float* out = device.data();
  for (std::size_t i = 0; i < whole; ++i) {
    out[0] = left[i];
    out[1] = right[i];
    for (std::uint16_t c = 2; c < channels; ++c) out[c] = 0.0f;
    out += channels;
  }
  std::fill(device.begin() + static_cast<std::ptrdiff_t>(whole * channels), device.end(), 0.0f);
}

}  // namespace kivel::studio_audio
