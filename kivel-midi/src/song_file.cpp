#include "kivel/midi/song_file.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/json/unicode.hpp"

namespace kivel::midi {

std::uint32_t tempo_microseconds(double bpm) {
  const double us = std::round(60'000'000.0 / bpm);
  // NaN and negatives count as 0; too slow for the 24-bit field is its slowest value, since its
  // low 24 bits would be some unrelated, usually much faster, tempo.
  if (!(us > 0.0)) return 0;
  if (us >= 16'777'215.0) return 16'777'215;
  return static_cast<std::uint32_t>(us);
}

std::uint8_t denominator_power(std::uint8_t denominator) {
  const float p = std::round(std::log2(static_cast<float>(denominator == 0 ? 1 : denominator)));
  return static_cast<std::uint8_t>(std::clamp(p, 0.0F, 255.0F));
}

namespace {

SmfEvent meta_tempo(const Song& song) {
  SmfEvent e;
  e.kind = SmfEventKind::tempo;
  e.tempo_us = tempo_microseconds(song.bpm);
  return e;
}

SmfEvent meta_time_signature(const Song& song) {
  SmfEvent e;
  e.kind = SmfEventKind::time_signature;
  e.time_signature = {song.numerator, denominator_power(song.denominator), 24, 8};
  return e;
}

SmfTiming metrical(const Song& song) {
  SmfTiming t;
  t.ticks_per_quarter = static_cast<std::uint16_t>(song.ppq & 0x7FFF);
  return t;
}

// One note-on or note-off at its tick. At a tick the other notes' note-offs come first, then each
// zero-length note as its note-on straight followed by its own note-off, then the other note-ons:
// a reader that pairs a key's note-offs with its note-ons in order then closes every note it
// opens, and a note ending where the next of its key starts does not cut that one short.
struct Timed {
  enum class Place : std::uint8_t { ending, instant, starting };
  std::uint64_t tick;
  Place place;
  std::uint32_t order;  // creation order; a zero-length note's on and off are consecutive
  bool on;
  std::uint8_t key;
  std::uint8_t velocity;
};

void append_track_events(const Track& track, std::vector<SmfEvent>& out) {
  std::vector<Timed> timed;
  timed.reserve(track.notes.size() * 2);
  std::uint32_t order = 0;
  for (const Note& n : track.notes) {
    const auto key = static_cast<std::uint8_t>(n.pitch & 0x7F);
    const auto velocity = static_cast<std::uint8_t>(std::clamp<int>(n.velocity, 1, 127));
    const bool instant = n.len_tick == 0;
    const auto on_place = instant ? Timed::Place::instant : Timed::Place::starting;
    const auto off_place = instant ? Timed::Place::instant : Timed::Place::ending;
    timed.push_back({n.start_tick, on_place, order++, true, key, velocity});
    timed.push_back({n.start_tick + n.len_tick, off_place, order++, false, key, 0});
  }
  // (tick, place, creation order) is a total order, so a plain sort is enough.
  std::sort(timed.begin(), timed.end(), [](const Timed& a, const Timed& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.place != b.place) return a.place < b.place;
    return a.order < b.order;
  });
  SmfEvent name;
  name.kind = SmfEventKind::track_name;
  name.text = track.name;
  out.push_back(name);
  const std::uint8_t channel = track.channel & 0x0F;
  std::uint64_t previous = 0;
  for (const Timed& t : timed) {
    SmfEvent e;
    e.kind = t.on ? SmfEventKind::note_on : SmfEventKind::note_off;
    e.delta = (static_cast<std::uint32_t>(t.tick) - static_cast<std::uint32_t>(previous)) & 0x0FFF'FFFFU;
    e.channel = channel;
    e.key = t.key;
    e.velocity = t.velocity;
    out.push_back(e);
    previous = t.tick;
  }
  out.push_back(SmfEvent{});
}

}  // namespace

std::vector<SmfEvent> smf_track_events(const Track& track) {
  std::vector<SmfEvent> out;
  out.reserve(track.notes.size() * 2 + 2);
  append_track_events(track, out);
  return out;
}

std::expected<std::string, SmfWriteError> write_smf(const Song& song) {
  if (song.tracks.size() > 0xFFFE) return std::unexpected(SmfWriteError::too_many_tracks);
  std::vector<std::vector<SmfEvent>> tracks;
  tracks.reserve(song.tracks.size() + 1);
  tracks.push_back({meta_tempo(song), meta_time_signature(song), SmfEvent{}});
  for (const Track& t : song.tracks) tracks.push_back(smf_track_events(t));
  std::string out;
  if (auto r = write_smf_file(1, metrical(song), tracks, out); !r) return std::unexpected(r.error());
  return out;
}

std::expected<std::string, SmfWriteError> write_smf_merged(const Song& song) {
  Track merged;
  if (!song.tracks.empty()) merged.name = song.tracks.front().name;
  merged.notes.reserve(static_cast<std::size_t>(song.note_count()));
  for (const Track& t : song.tracks) merged.notes.insert(merged.notes.end(), t.notes.begin(), t.notes.end());
  std::stable_sort(merged.notes.begin(), merged.notes.end(),
                   [](const Note& a, const Note& b) { return a.start_tick < b.start_tick; });
  std::vector<std::vector<SmfEvent>> tracks(1);
  tracks[0].reserve(merged.notes.size() * 2 + 4);
  tracks[0].push_back(meta_tempo(song));
  tracks[0].push_back(meta_time_signature(song));
  append_track_events(merged, tracks[0]);
  std::string out;
  if (auto r = write_smf_file(0, metrical(song), tracks, out); !r) return std::unexpected(r.error());
  return out;
}

namespace {

// Valid UTF-8 from any bytes: each maximal ill-formed part becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const json::Utf8Char c = json::decode_utf8(bytes, i);
    if (c.valid) {
      out.append(bytes.substr(i, c.length));
      i += c.length;
      continue;
    }
    // The longest prefix of a well-formed sequence counts as one ill-formed part.
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      if (lead == 0xE0) lo = 0xA0;
      if (lead == 0xED) hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      if (lead == 0xF0) lo = 0x90;
      if (lead == 0xF4) hi = 0x8F;
    }
    std::size_t j = i + 1;
    for (std::size_t k = 0; k < need && j < bytes.size(); ++k, ++j) {
      const auto b = static_cast<unsigned char>(bytes[j]);
      if (b < lo || b > hi) break;
      lo = 0x80;
      hi = 0xBF;
    }
    out.append("\xEF\xBF\xBD");
    i = j;
  }
  return out;
}

class SongBuilder final : public SmfSink {
public:
  Song song;

  void header(const SmfHeader& h) override { song.ppq = h.timing.timecode ? 480 : h.timing.ticks_per_quarter; }

  void begin_track() override {
    tick_ = 0;
    for (auto& p : pending_) {
      p.clear();
      head_[&p - pending_] = 0;
    }
    track_ = Track{};
  }

  void event(const SmfReadEvent& e) override {
    tick_ += e.delta;
    switch (e.kind) {
      case SmfReadEvent::Kind::channel: channel_message(e); break;
      case SmfReadEvent::Kind::meta: meta(e); break;
      case SmfReadEvent::Kind::sysex:
      case SmfReadEvent::Kind::system: break;
    }
  }

  void end_track() override {
    if (track_.notes.empty()) return;
    std::stable_sort(track_.notes.begin(), track_.notes.end(),
                     [](const Note& a, const Note& b) { return a.start_tick < b.start_tick; });
    song.tracks.push_back(std::move(track_));
  }

private:
  struct Pending {
    std::uint64_t tick;
    std::uint8_t velocity;
  };

  void channel_message(const SmfReadEvent& e) {
    track_.channel = e.channel;
    const bool on = e.status == 0x90 && e.data2 > 0;
    const bool off = e.status == 0x80 || (e.status == 0x90 && e.data2 == 0);
    if (on) {
      pending_[e.data1].push_back({tick_, e.data2});
    } else if (off) {
      // The earliest pending strike of the key ends: each key's strikes queue in order.
      auto& queue = pending_[e.data1];
      std::size_t& head = head_[e.data1];
      if (head >= queue.size()) return;
      const Pending p = queue[head++];
      if (head == queue.size()) {
        queue.clear();
        head = 0;
      }
      track_.notes.push_back({p.tick, tick_ >= p.tick ? tick_ - p.tick : 0, e.data1, p.velocity});
    }
  }

  void meta(const SmfReadEvent& e) {
    if (e.meta_type == 0x03) {
      track_.name = lossy_utf8(e.data);
    } else if (e.meta_type == 0x51 && e.data.size() >= 3) {
      std::uint32_t us = 0;
      for (int i = 0; i < 3; ++i) us = (us << 8) | static_cast<unsigned char>(e.data[static_cast<std::size_t>(i)]);
      // A quarter note of 0 µs is no tempo at all: the file is refused rather than read as
      // sixty million beats per minute.
      if (us == 0) zero_tempo = true;
      song.bpm = 60'000'000.0 / static_cast<double>(us == 0 ? 1 : us);
    } else if (e.meta_type == 0x58 && e.data.size() >= 2) {
      song.numerator = static_cast<std::uint8_t>(e.data[0]);
      const int power = std::min<int>(static_cast<unsigned char>(e.data[1]), 7);
      song.denominator = static_cast<std::uint8_t>(1U << power);
    }
  }

public:
  bool zero_tempo = false;

private:
  std::uint64_t tick_ = 0;
  Track track_;
  std::vector<Pending> pending_[128];
  std::size_t head_[128] = {};
};

}  // namespace

std::expected<Song, SmfError> read_smf(std::string_view bytes) {
  SongBuilder builder;
  if (auto r = parse_smf(bytes, builder); !r) return std::unexpected(std::move(r.error()));
  if (builder.zero_tempo) return std::unexpected(SmfError{SmfErrorKind::malformed, "tempo of 0 µs per quarter note"});
  return std::move(builder.song);
}

}  // namespace kivel::midi
