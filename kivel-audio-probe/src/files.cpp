/*
 * Keeps reference recordings and rendered audio on disk. Reference calls turn a free-form name
 * into a file name with sanitize_reference_name, so saving, loading and deleting under one name
 * reach one WAV file. Renders go through encode_render_audio, which yields WAV or FLAC bytes, and
 * then RenderCache::store, which names the file by a hash of those bytes and prunes old ones.
 * Failed disk work comes back as a FileError with an errno-style code, apart from pruning, which
 * is best effort. The cache resolves its folder on the first successful store, under a mutex, and
 * reuses it afterwards.
 */
#include "kivel/audio_probe/files.hpp"

#include <FLAC/stream_encoder.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::audio_probe {
namespace fs = std::filesystem;
namespace {

// Reference files are small; anything this large in the folder is not one of ours.

FileError file_error(int code, std::string_view what, const std::string& path) {
  return FileError{code, fmt::format("{} {}: {}", what, path, std::strerror(code))};
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// In-memory target that the encoder's callbacks treat as a seekable file. pos must never pass
// bytes.size(), since flac_write subtracts the two as unsigned numbers.
struct FlacSink {
  std::vector<std::uint8_t> bytes;
  std::uint64_t pos = 0;
};

FLAC__StreamEncoderWriteStatus flac_write(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n, unsigned,
                                          unsigned, void* data) {
  auto* sink = static_cast<FlacSink*>(data);
  // Frames are appended; only the header written again at the end lands inside the bytes (the
  // position never passes their end: the seek refuses that).
  const std::size_t inside = std::min<std::size_t>(n, sink->bytes.size() - sink->pos);
  // With 1000 bytes held and pos at 990, a write of 30 replaces 10, appends 20 and leaves pos at
  // 1020, again the end.
  if (inside > 0) std::memcpy(sink->bytes.data() + sink->pos, buffer, inside);
  sink->bytes.insert(sink->bytes.end(), buffer + inside, buffer + n);
  sink->pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}
FLAC__StreamEncoderSeekStatus flac_seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  auto* sink = static_cast<FlacSink*>(data);
  if (offset > sink->bytes.size()) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
  sink->pos = offset;
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}
FLAC__StreamEncoderTellStatus flac_tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FlacSink*>(data)->pos;
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// clamp(s, −1, 1) × 32767 truncated, NaN as 0, worked out on the float's bits: a NaN becomes
// +0.0 and any magnitude of 1 or more (infinities too) ±1.0 before the one multiply, so no float
// is compared and the loop over a block runs in vector lanes. The same integers as the clamp.
FLAC__int32 pcm16_of(float s) {
  // 0.5 becomes 16383 (16383.5 truncated) and -1.0 becomes -32767, so -32768 is never produced.
  const auto bits = std::bit_cast<std::uint32_t>(s);
  const std::uint32_t magnitude = bits & 0x7fffffffu;
  const std::uint32_t over_one = 0u - static_cast<std::uint32_t>(magnitude >= 0x3f800000u);  // all ones when |s| ≥ 1
  // A NaN has all exponent bits set and a non-zero fraction, so its magnitude lies above the
  // infinity pattern 0x7f800000.
  const std::uint32_t nan = 0u - static_cast<std::uint32_t>(magnitude > 0x7f800000u);
  const std::uint32_t unit = (bits & 0x80000000u) | 0x3f800000u;  // ±1.0 with the sample's sign
  // A NaN also passes the test for 1 or more, so its mask must be applied last to win.
  const std::uint32_t kept = ((bits & ~over_one) | (unit & over_one)) & ~nan;
  return static_cast<FLAC__int32>(std::bit_cast<float>(kept) * 32767.0f);
}

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const { FLAC__stream_encoder_delete(e); }
};

// Encodes mono 16-bit FLAC in memory. The settings must come before init, samples go in block by
// block, and finish must succeed before the bytes are used, as it flushes the last frame and
// rewrites the header.
std::expected<std::vector<std::uint8_t>, std::string> encode_flac(std::span<const float> samples, float rate) {
  const float r1 = rate >= 1.0f ? rate : 1.0f;
  const float rounded = std::round(r1);
  // 4294967295.0f rounds to 2^32, one more than 32 bits can hold, so the test stops the cast from
  // going out of range.
  const auto sample_rate = rounded >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(rounded);
  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> enc(FLAC__stream_encoder_new());
  if (!enc) return std::unexpected(std::string("FLAC encoder could not be created"));
  FLAC__StreamEncoder* e = enc.get();
  FLAC__stream_encoder_set_channels(e, 1);
  FLAC__stream_encoder_set_bits_per_sample(e, 16);
  FLAC__stream_encoder_set_sample_rate(e, sample_rate);
  FLAC__stream_encoder_set_blocksize(e, 4096);
  // Level 0 (fixed predictors only): a synth render packs within about 1 % of level 5's bytes in
  // three quarters of its time, and the stream is lossless at every level, so the decoded
  // samples are the same.
  FLAC__stream_encoder_set_compression_level(e, 0);
  FLAC__stream_encoder_set_blocksize(e, 4096);  // the level sets its own block size
  FLAC__stream_encoder_set_total_samples_estimate(e, samples.size());
  FlacSink sink;
  // Room for the whole stream at 16 bits a sample, more than a frame ever takes.
  sink.bytes.reserve(samples.size() * 2 + 65536);
  // The encoder keeps the address of sink and writes through it during the process and finish
  // calls, so sink must not move before finish returns.
  const FLAC__StreamEncoderInitStatus init =
      FLAC__stream_encoder_init_stream(e, flac_write, flac_seek, flac_tell, nullptr, &sink);
  if (init != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
    std::string text = FLAC__StreamEncoderInitStatusString[init];
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) text = FLAC__stream_encoder_get_resolved_state_string(e);
    return std::unexpected(text);
  }
  std::vector<FLAC__int32> block(4096);
  for (std::size_t at = 0; at < samples.size(); at += block.size()) {
    // The last block may be short: 10000 samples go in as 4096, 4096 and 1808.
    const std::size_t len = std::min(block.size(), samples.size() - at);
    for (std::size_t i = 0; i < len; ++i) block[i] = pcm16_of(samples[at + i]);
    if (!FLAC__stream_encoder_process_interleaved(e, block.data(), static_cast<unsigned>(len))) {
      return std::unexpected(std::string(FLAC__stream_encoder_get_resolved_state_string(e)));
    }
  }
  if (!FLAC__stream_encoder_finish(e)) {
    return std::unexpected(std::string(FLAC__stream_encoder_get_resolved_state_string(e)));
  }
  sink.bytes.resize(std::max<std::uint64_t>(sink.pos, sink.bytes.size()));
  return std::move(sink.bytes);
}

}  // namespace

// Works out the path without creating it. With no home folder it falls back to the system's
// temporary folder, then to /tmp.
std::string kivel_data_dir() {
  if (auto home = platform::home_folder()) return (fs::path(*home) / ".kivel").string();
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec || tmp.empty()) tmp = "/tmp";
  return (tmp / ".kivel").string();
}

std::string references_dir() { return (fs::path(kivel_data_dir()) / "references").string(); }

// Letters, digits, space, '-', '.' and '_' stay; each other character becomes '_', so a path
// separator can't survive: "a/b" gives "a_b". Different names can therefore meet in one file, as
// "a:b" gives "a_b" too.
std::string sanitize_reference_name(std::string_view name) {
  std::string kept;
  kept.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    const json::Utf8Char c = json::decode_utf8(name, at);
    const bool keep = c.valid && (json::is_alphanumeric(c.code) || c.code == U' ' || c.code == U'-' ||
                                  c.code == U'.' || c.code == U'_');
    if (keep) {
      kept.append(name.substr(at, c.length));
    } else {
      kept.push_back('_');
    }
    at += c.length;
  }
  // Spaces are trimmed before the dots are stripped: " .. " becomes ".." and then empty, which the
  // fallback name replaces.
  std::string out(json::trim_unicode_space(kept));
  while (!out.empty() && out.back() == '.') out.pop_back();
  if (out.empty()) out = "reference";
  return out;
}

std::string reference_path(const ReferenceLibrary& library, std::string_view name) {
  return (fs::path(library.folder) / fmt::format("{}.wav", sanitize_reference_name(name))).string();
}

std::expected<void, FileError> save_reference_wav(const ReferenceLibrary& library, std::string_view name,
                                                  std::span<const float> samples, float rate) {
  if (auto made = platform::create_folders(library.folder); !made) return std::unexpected(made.error());
  auto bytes = encode_wav_pcm16(samples, rate);
  if (!bytes) return std::unexpected(FileError{EFBIG, bytes.error().message()});
  // Each save has its own exclusively created temporary; the last rename wins whole.
  return platform::atomic_replace(reference_path(library, name), as_text(*bytes), "wav.tmp");
}

// Three outcomes: the recording, an empty optional if no such file exists, or an error for a file
// that is there but can't be read or decoded.
std::expected<std::optional<LoadedReference>, FileError> load_reference_wav(const ReferenceLibrary& library,
                                                                            std::string_view name) {
  const std::string path = reference_path(library, name);
  auto text = platform::read_checked_file(path, kMaxReferenceFileBytes);
  if (!text) {
    if (text.error().kind == platform::ReadErrorKind::open_failed && text.error().code == ENOENT) {
      return std::optional<LoadedReference>{};
    }
    if (text.error().kind == platform::ReadErrorKind::too_large) {
      return std::unexpected(FileError{EFBIG, fmt::format("file too large ({} bytes, limit {})", text.error().size,
                                                          kMaxReferenceFileBytes)});
    }
    return std::unexpected(FileError{text.error().code, text.error().message()});
  }
  WavReadNotes notes;
  auto sample = read_wav_bytes(*text, std::nullopt, &notes);
  if (!sample) return std::unexpected(FileError{EINVAL, sample.error().message()});
  // Carries the sanitised name, which may differ from the one asked for, and the count of samples
  // the reader replaced.
  return std::optional<LoadedReference>(
      LoadedReference{sanitize_reference_name(name), *sample->samples, sample->rate, notes.replaced_samples});
}

std::expected<std::vector<ReferenceEntry>, FileError> list_reference_entries(const ReferenceLibrary& library) {
  std::error_code ec;
  fs::directory_iterator it(library.folder, ec);
  if (ec) {
    // save_reference_wav creates the folder when needed, so a missing one is an empty library, not
    // an error.
    if (ec == std::errc::no_such_file_or_directory) return std::vector<ReferenceEntry>{};
    return std::unexpected(file_error(ec.value(), "cannot list folder", library.folder));
  }
  struct Found {
    std::string name;
    std::int64_t mtime_ns;
  };
  std::vector<Found> found;
  // On failure increment sets ec and the iterator becomes the end, so the entries read so far are
  // still returned.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    if (p.extension().string() != ".wav") continue;
    const std::string stem = p.stem().string();
    if (!json::is_valid_utf8(stem)) continue;
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) continue;
    found.push_back({stem, static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec});
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.mtime_ns != b.mtime_ns ? a.mtime_ns > b.mtime_ns : a.name < b.name;
  });
  const std::int64_t now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  std::vector<ReferenceEntry> out;
  out.reserve(found.size());
  for (Found& f : found) {
    // A modification time in the future gives 0; otherwise whole seconds, so 1.9 s counts as 1.
    const std::int64_t age = now_ns > f.mtime_ns ? (now_ns - f.mtime_ns) / 1'000'000'000 : 0;
    out.push_back({std::move(f.name), static_cast<std::uint64_t>(age)});
  }
  return out;
}

// True means a file was removed, false that there was none, so deleting twice is no error.
std::expected<bool, FileError> delete_reference_wav(const ReferenceLibrary& library, std::string_view name) {
  const std::string path = reference_path(library, name);
  if (::unlink(path.c_str()) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(file_error(errno, "cannot remove", path));
}

void write_reference_entry(const ReferenceEntry& entry, json::TextWriter& w) {
  w.begin_object();
  w.key("name");
  w.string(entry.name);
  w.key("age_s");
  w.u64(entry.age_s);
  w.end_object();
}

std::expected<EncodedAudio, std::string> encode_render_audio(std::span<const float> samples, float rate, bool flac) {
  if (flac) {
    auto bytes = encode_flac(samples, rate);
    if (!bytes) return std::unexpected(bytes.error());
    return EncodedAudio{std::move(*bytes), true};
  }
  auto bytes = encode_wav_pcm16(samples, rate);
  if (!bytes) return std::unexpected(bytes.error().message());
  return EncodedAudio{std::move(*bytes), false};
}

// FNV-1a: xor before multiply, wrapping at 64 bits. The padding to 16 digits matters, as
// is_render_name accepts just that length.
std::string fnv1a_hex(std::span<const std::uint8_t> bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return fmt::format("{:016x}", h);
}

RenderCache::RenderCache() : root_((fs::path(kivel_data_dir()) / "renders").string()) {}

namespace {

// Matches the names that store gives, 16 lowercase hex digits with .wav or .flac, so pruning
// leaves other files in the folder alone.
bool is_render_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  // A dot at 16 also guarantees that substr(17) is in range; a name without a dot fails here as
  // npos.
  if (dot != 16) return false;
  const std::string_view ext = name.substr(17);
  if (ext != "wav" && ext != "flac") return false;
  return std::all_of(name.begin(), name.begin() + 16,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// Deletes the oldest renders until both the byte and file bounds hold, or until what remains is
// too young, and returns how many went. The folder may therefore still exceed the bounds
// afterwards.
std::size_t prune_render_folder(const std::string& folder, const RenderCacheBounds& bounds, const std::string& spare) {
  struct Entry {
    fs::file_time_type modified;
    std::uint64_t bytes;
    fs::path path;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_render_name(it->path().filename().string())) continue;
    std::error_code fec;
    if (!it->is_regular_file(fec) || fec) continue;  // a link is not followed
    const std::uint64_t bytes = it->file_size(fec);
    if (fec) continue;
    const fs::file_time_type modified = it->last_write_time(fec);
    if (fec) continue;
    entries.push_back({modified, bytes, it->path()});
    total += bytes;
  }
  if (total <= bounds.max_bytes && entries.size() <= bounds.max_files) return 0;
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.modified < b.modified; });
  const fs::file_time_type now = fs::file_time_type::clock::now();
  const fs::file_time_type young = now - bounds.min_age;
  const fs::file_time_type fresh = now - bounds.size_min_age;
  std::size_t count = entries.size();
  std::size_t removed = 0;
  for (const Entry& e : entries) {
    const bool over_size = total > bounds.max_bytes;
    if (!over_size && count <= bounds.max_files) break;
    // Still counted in the totals, though never removed.
    if (!spare.empty() && e.path == fs::path(spare)) continue;
    // Over the byte bound, the shorter of the two ages protects a file; over the count alone,
    // min_age does. With min_age at 60 minutes and size_min_age at 5, a render 10 minutes old goes
    // only while the bytes are over.
    if (e.modified > (over_size ? std::max(young, fresh) : young)) break;  // the rest are younger still
    std::error_code rec;
    if (fs::remove(e.path, rec)) ++removed;
    // Counted as gone even when remove did nothing, as happens if another process deleted it
    // first.
    total -= e.bytes;
    --count;
  }
  return removed;
}

// Same bytes in the same format give the same path, so repeated stores share a file. Resolving the
// folder, with its first clean-up, happens under the lock; hashing, writing and the later prune
// run outside it, so renders don't wait for each other's writes.
std::expected<std::string, FileError> RenderCache::store(const EncodedAudio& audio) {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(resolve_mutex_);
    // Done once; on an error resolved_ stays empty and the next store tries again.
    if (!resolved_) {
      if (auto made = platform::create_folders(root_); !made) return std::unexpected(made.error());
      std::error_code ec;
      const fs::path canonical = fs::canonical(root_, ec);
      if (ec) return std::unexpected(file_error(ec.value(), "cannot resolve folder", root_));
      resolved_ = canonical.string();
      // The first store of a process (or of a cache) clears what earlier ones left over.
      (void)platform::remove_stale_temps(*resolved_, "tmp");
      (void)prune_render_folder(*resolved_, bounds_);
    }
    folder = *resolved_;
  }
  const std::string path =
      (fs::path(folder) / fmt::format("{}.{}", fnv1a_hex(audio.bytes), audio.is_flac ? "flac" : "wav")).string();
  struct stat st{};
  // Equal bytes have this name; a file of another size there is a torn leftover and is rewritten.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) == audio.bytes.size()) {
    // Renewed, so that the path just handed out is not pruned within the hour.
    ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0);
    return path;
  }
  if (auto written = platform::atomic_replace(path, as_text(audio.bytes), "tmp"); !written) {
    return std::unexpected(written.error());
  }
  (void)prune_render_folder(folder, bounds_, path);
  // The prune above spared this path, and its result is ignored because the render is already on
  // disk.
  return path;
}

}  // namespace kivel::audio_probe
