/*
 * Encodes studio events into Standard MIDI File bytes and decodes such bytes into calls on a sink.
 * Writing goes from write_smf_file through encode_track, which appends to one shared output
 * string, with chunk lengths filled in after the events. Reading goes from parse_smf, which checks
 * the header and walks the chunks, to parse_track, which decodes one chunk with its own cursor and
 * running status. The sink gets the header first, then a begin, the events and an end for each
 * track. Errors return at once, so a failing track gets no end call.
 */
#include "kivel/midi/smf.hpp"

#include <fmt/format.h>

namespace kivel::midi {

std::string SmfError::message() const {
  return fmt::format("{} midi: {}", kind == SmfErrorKind::invalid ? "invalid" : "malformed", reason);
}

std::string_view message(SmfWriteError e) {
  switch (e) {
    case SmfWriteError::too_many_tracks: return "track count exceeds 16 bit range";
    case SmfWriteError::chunk_too_large: return "midi chunk size exceeds 32 bit range";
    case SmfWriteError::zero_division: return "a division of 0 ticks per quarter note";
  }
  // The switch has no default; this is reached just for a value outside the enumerators.
  return "midi write failed";
}

namespace {

void put_u16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
  out.push_back(static_cast<char>(v & 0xFF));
}

// Writes the low 32 bits, high byte first, whatever the machine's byte order.
void put_u32(std::string& out, std::uint64_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A variable-length number of at most 28 bits: 7 bits a byte, high bytes first.
void put_vlq(std::string& out, std::uint32_t v) {
  // The mask leaves at most four groups of 7 bits, which is what keeps buf from overflowing.
  v &= 0x0FFF'FFFF;
  char buf[4];
  int n = 0;
  // Groups are collected lowest first and then emitted in reverse. The lowest one lacks the top
  // bit, which marks the end of the number: 480 is collected as 0x60, 0x83 and written as 83 60.
  buf[n++] = static_cast<char>(v & 0x7F);
  while ((v >>= 7) != 0) buf[n++] = static_cast<char>((v & 0x7F) | 0x80);
  while (n > 0) out.push_back(buf[--n]);
}

void put_meta(std::string& out, std::uint8_t type, std::string_view data) {
  out.push_back(static_cast<char>(0xFF));
  out.push_back(static_cast<char>(type));
  put_vlq(out, static_cast<std::uint32_t>(data.size()));
  out.append(data);
}

// Appends the events exactly as given. No end-of-track event is added, so the caller's list must
// carry its own.
void encode_track(std::span<const SmfEvent> events, std::string& out) {
  // No status byte equals -1, so the first channel message of a track writes its status in full.
  int running = -1;  // the status byte of the preceding channel message, -1 after a meta event
  for (const SmfEvent& e : events) {
    put_vlq(out, e.delta);
    switch (e.kind) {
      case SmfEventKind::note_off:
      case SmfEventKind::note_on: {
        const int status = (e.kind == SmfEventKind::note_on ? 0x90 : 0x80) | (e.channel & 0x0F);
        // Two note-ons in a row on channel 0 with keys 60 and 62 give 90 3C vv, then a delta and
        // 3E vv. A note-off between them changes the status to 80, so both statuses are written.
        if (status != running) out.push_back(static_cast<char>(status));
        running = status;
        out.push_back(static_cast<char>(e.key & 0x7F));
        out.push_back(static_cast<char>(e.velocity & 0x7F));
        break;
      }
      case SmfEventKind::track_name:
        put_meta(out, 0x03, e.text);
        running = -1;
        break;
      case SmfEventKind::tempo: {
        const char data[3] = {static_cast<char>((e.tempo_us >> 16) & 0xFF), static_cast<char>((e.tempo_us >> 8) & 0xFF),
                              static_cast<char>(e.tempo_us & 0xFF)};
        put_meta(out, 0x51, std::string_view(data, 3));
        running = -1;
        break;
      }
      case SmfEventKind::time_signature: {
        char data[4];
        for (int i = 0; i < 4; ++i) data[i] = static_cast<char>(e.time_signature[static_cast<std::size_t>(i)]);
        put_meta(out, 0x58, std::string_view(data, 4));
        running = -1;
        break;
      }
      case SmfEventKind::end_of_track:
        put_meta(out, 0x2F, {});
        running = -1;
        break;
    }
  }
}

}  // namespace

std::expected<void, SmfWriteError> write_smf_file(std::uint16_t format, const SmfTiming& timing,
                                                  std::span<const std::vector<SmfEvent>> tracks, std::string& out) {
  if (tracks.size() > 0xFFFF) return std::unexpected(SmfWriteError::too_many_tracks);
  // No reader can place a tick of a file whose quarter note has no ticks.
  if (!timing.timecode && (timing.ticks_per_quarter & 0x7FFFU) == 0) return std::unexpected(SmfWriteError::zero_division);
  // Remembers where this call began, so a failure can cut off its own bytes and leave what the
  // caller already had in the string.
  const std::size_t start = out.size();
  out.append("MThd");
  put_u32(out, 6);
  put_u16(out, format);
  put_u16(out, static_cast<std::uint32_t>(tracks.size()));
  if (timing.timecode) {
    // The frame rate is stored as a negative byte, whose set top bit tells a reader that this is
    // timecode: 25 becomes 0xE7.
    out.push_back(static_cast<char>(-static_cast<int>(timing.frames_per_second & 0x7F)));
    out.push_back(static_cast<char>(timing.ticks_per_frame));
  } else {
    put_u16(out, timing.ticks_per_quarter & 0x7FFFU);
  }
  for (const auto& track : tracks) {
    out.append("MTrk");
    const std::size_t length_at = out.size();
    // Holds the place of the length, which is unknown until the events are encoded.
    put_u32(out, 0);
    encode_track(track, out);
    // The 4 bytes of the length field itself do not count towards the chunk's length.
    const std::uint64_t length = out.size() - length_at - 4;
    if (length > 0xFFFF'FFFFULL) {
      out.resize(start);
      return std::unexpected(SmfWriteError::chunk_too_large);
    }
    // Patches by index because encoding may have reallocated the string.
    for (int i = 0; i < 4; ++i) out[length_at + static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  }
  return {};
}

namespace {

std::unexpected<SmfError> invalid(std::string reason) {
  return std::unexpected(SmfError{SmfErrorKind::invalid, std::move(reason)});
}
std::unexpected<SmfError> malformed(std::string reason) {
  return std::unexpected(SmfError{SmfErrorKind::malformed, std::move(reason)});
}

// Does no bounds check: the caller must know that n bytes, at most 4, exist from `at`. Going
// through unsigned char keeps bytes of 0x80 and up from being sign-extended.
std::uint32_t read_be(std::string_view b, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}

// Reads one track chunk's events; `chunk` is the chunk's data.
std::expected<void, SmfError> parse_track(std::string_view chunk, SmfSink& sink) {
  std::size_t at = 0;
  int running = -1;
  auto vlq = [&](std::uint32_t& out) -> std::expected<void, SmfError> {
    out = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= chunk.size()) return malformed("event past the end of its track chunk");
      const auto byte = static_cast<unsigned char>(chunk[at++]);
      out = (out << 7) | (byte & 0x7FU);
      if ((byte & 0x80U) == 0) return {};
    }
    return malformed("variable-length number longer than 4 bytes");
  };
  auto take = [&](std::size_t n, std::string_view& out, const char* what) -> std::expected<void, SmfError> {
    // The cursor never passes the chunk's end, so the subtraction cannot wrap. Comparing this way
    // round also avoids an overflowing at + n.
    if (n > chunk.size() - at) return malformed(fmt::format("{} length past the end of its track chunk", what));
    out = chunk.substr(at, n);
    at += n;
    return {};
  };
  auto data_byte = [&]() -> std::expected<std::uint8_t, SmfError> {
    if (at >= chunk.size()) return malformed("event past the end of its track chunk");
    return static_cast<std::uint8_t>(static_cast<unsigned char>(chunk[at++]) & 0x7FU);
  };
  while (at < chunk.size()) {
    SmfReadEvent e;
    if (auto r = vlq(e.delta); !r) return r;
    if (at >= chunk.size()) return malformed("event past the end of its track chunk");
    int status = static_cast<unsigned char>(chunk[at]);
    // A byte below 0x80 is already the first data byte, so it is left unconsumed for data_byte to
    // read. After 00 90 3C 40, the bytes 60 3C 00 decode as delta 96 and a note-on of key 60 with
    // velocity 0.
    if (status < 0x80) {
      if (running < 0) return malformed("running status without a preceding status byte");
      status = running;
    } else {
      ++at;
    }
    if (status < 0xF0) {
      // Nothing else in the loop sets this, which is how running status outlives meta, sysex and
      // system events.
      running = status;
      e.kind = SmfReadEvent::Kind::channel;
      e.status = static_cast<std::uint8_t>(status & 0xF0);
      e.channel = static_cast<std::uint8_t>(status & 0x0F);
      auto d1 = data_byte();
      if (!d1) return std::unexpected(std::move(d1.error()));
      e.data1 = *d1;
      // Program change (0xC0) and channel pressure (0xD0) carry one data byte. Reading a second
      // would swallow the next event's delta and shift everything after it.
      if (e.status != 0xC0 && e.status != 0xD0) {
        auto d2 = data_byte();
        if (!d2) return std::unexpected(std::move(d2.error()));
        e.data2 = *d2;
      }
      sink.event(e);
      continue;
    }
    if (status == 0xFF) {
      e.kind = SmfReadEvent::Kind::meta;
      if (at >= chunk.size()) return malformed("event past the end of its track chunk");
      e.meta_type = static_cast<std::uint8_t>(chunk[at++]);
      std::uint32_t length = 0;
      if (auto r = vlq(length); !r) return r;
      if (auto r = take(length, e.data, "meta event"); !r) return r;
      sink.event(e);
      // The sink has already been given the end-of-track event; bytes left in the chunk are
      // ignored.
      if (e.meta_type == 0x2F) return {};
      continue;
    }
    if (status == 0xF0 || status == 0xF7) {
      e.kind = SmfReadEvent::Kind::sysex;
      e.status = static_cast<std::uint8_t>(status);
      std::uint32_t length = 0;
      if (auto r = vlq(length); !r) return r;
      if (auto r = take(length, e.data, "sysex event"); !r) return r;
      sink.event(e);
      continue;
    }
    // System common and real-time bytes do not belong in a file; skip them with their data.
    e.kind = SmfReadEvent::Kind::system;
    e.status = static_cast<std::uint8_t>(status);
    // Song position (0xF2) has two data bytes, 0xF1 and song select (0xF3) have one, the rest
    // none.
    const std::size_t extra = status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    if (auto r = take(extra, e.data, "system message"); !r) return r;
    sink.event(e);
  }
  return {};
}

}  // namespace

std::expected<void, SmfError> parse_smf(std::string_view bytes, SmfSink& sink) {
  if (bytes.substr(0, 4) == "RIFF") return invalid("RIFF-wrapped MIDI files are not read");
  if (bytes.size() < 8 || bytes.substr(0, 4) != "MThd") return invalid("no MThd header chunk");
  const std::uint32_t header_length = read_be(bytes, 4, 4);
  if (header_length < 6) return invalid(fmt::format("header chunk of {} bytes, expected 6", header_length));
  // With at least 6 header bytes now known to be present, the fixed reads up to offset 13 stay
  // inside the file.
  if (header_length > bytes.size() - 8) return invalid("header chunk past the end of the file");
  SmfHeader header;
  header.format = static_cast<std::uint16_t>(read_be(bytes, 8, 2));
  if (header.format > 2) return invalid(fmt::format("unknown format {}", header.format));
  header.track_count = static_cast<std::uint16_t>(read_be(bytes, 10, 2));
  const std::uint32_t division = read_be(bytes, 12, 2);
  if ((division & 0x8000U) != 0) {
    header.timing.timecode = true;
    // Undoes the negative storage: 0xE7 is -25 as a signed byte, giving 25 frames per second.
    header.timing.frames_per_second = static_cast<std::uint8_t>(-static_cast<std::int8_t>(division >> 8));
    header.timing.ticks_per_frame = static_cast<std::uint8_t>(division & 0xFF);
  } else {
    // A quarter note of no ticks gives no time to any event: the header is refused, not read
    // as a song whose bars never end.
    if (division == 0) return malformed("header gives a division of 0 ticks per quarter note");
    header.timing.ticks_per_quarter = static_cast<std::uint16_t>(division);
  }
  sink.header(header);
  // Uses the stated length rather than 6, so extra bytes in a longer header are stepped over.
  std::size_t at = 8 + static_cast<std::size_t>(header_length);
  std::uint32_t found = 0;
  // Counts track chunks, not chunks in general. A header naming 0 tracks succeeds at once, and
  // bytes after the last named track are never looked at.
  while (found < header.track_count) {
    if (bytes.size() - at < 8) {
      return malformed(fmt::format("file holds {} of the {} track chunks its header names", found, header.track_count));
    }
    const std::string_view id = bytes.substr(at, 4);
    const std::uint32_t length = read_be(bytes, at + 4, 4);
    at += 8;
    // `at` stays within the file, so neither this subtraction nor the one above can wrap.
    if (length > bytes.size() - at) return malformed("chunk past the end of the file");
    const std::string_view chunk = bytes.substr(at, length);
    // Moves on before the chunk is decoded, so the next one is found by the stated length even
    // when a track ends early.
    at += length;
    if (id != "MTrk") continue;  // chunks of other kinds are skipped, as the format asks
    ++found;
    sink.begin_track();
    if (auto r = parse_track(chunk, sink); !r) return r;
    sink.end_track();
  }
  return {};
}

}  // namespace kivel::midi
