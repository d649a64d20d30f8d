#pragma once
// The probe's files under the user data folder: the reference-sound library (mono 16-bit WAV
// files named after their references) and the content-addressed cache of encoded renders (WAV or
// FLAC named by the FNV-1a hash of their bytes). Every write is atomic: an exclusively created
// temporary beside the target, flushed and renamed over it, so a reader never sees half a file
// and two writers of one name leave one whole file. No locks: several processes share the folders.
//
// Threads: the calling tool's thread; a RenderCache may be shared by threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/json/write.hpp"
#include "kivel/platform/platform.hpp"

namespace kivel::audio_probe {

using platform::FileError;

// HOME (an empty one counts as unset), else the system's temporary folder, joined with ".kivel".
std::string kivel_data_dir();
std::string references_dir();

struct ReferenceLibrary {
  std::string folder;
};

struct ReferenceEntry {
  std::string name;
  std::uint64_t age_s = 0;
};

struct LoadedReference {
  std::string name;
  std::vector<float> samples;
  double rate = 0.0;
  std::uint64_t replaced_samples = 0;  // not finite in the file, read as 0
};

// Letters, digits, space, '-', '.', '_' kept, anything else '_'; trimmed; trailing dots removed;
// never empty ("reference").
std::string sanitize_reference_name(std::string_view name);
std::string reference_path(const ReferenceLibrary& library, std::string_view name);
std::expected<void, FileError> save_reference_wav(const ReferenceLibrary& library, std::string_view name,
                                                  std::span<const float> samples, float rate);
// The largest library file read; a larger one fails with "file too large ({n} bytes, limit {m})".
inline constexpr std::uint64_t kMaxReferenceFileBytes = std::uint64_t{64} << 20;
// None when there is no such file; a file that is no longer a WAV fails with the WAV error's text.
std::expected<std::optional<LoadedReference>, FileError> load_reference_wav(const ReferenceLibrary& library,
                                                                            std::string_view name);
// Newest first; equal times in byte order of the names. A missing folder lists nothing.
std::expected<std::vector<ReferenceEntry>, FileError> list_reference_entries(const ReferenceLibrary& library);
// True when removed, false when there was no such file.
std::expected<bool, FileError> delete_reference_wav(const ReferenceLibrary& library, std::string_view name);
void write_reference_entry(const ReferenceEntry& entry, json::TextWriter& w);

struct EncodedAudio {
  std::vector<std::uint8_t> bytes;
  bool is_flac = false;
};

// WAV through encode_wav_pcm16, or FLAC: 1 channel, 16 bits, the rate rounded, block size 4096,
// written to memory with its stream info (total samples, MD5) filled in. Errors are the
// encoder's texts.
std::expected<EncodedAudio, std::string> encode_render_audio(std::span<const float> samples, float rate, bool flac);

// FNV-1a 64 of the bytes as 16 lowercase hex digits.
std::string fnv1a_hex(std::span<const std::uint8_t> bytes);

// How much the render folder keeps. Past either bound the cached files are removed oldest
// (by modification time) first, but never one younger than `min_age`: another process may have
// just returned its path. Past the size bound that shelter shrinks to `size_min_age`, so that
// steady rendering (several MB a second) cannot fill the disk within the hour; a file younger
// than that stays, long enough for a client to read the path it was just given.
struct RenderCacheBounds {
  std::uint64_t max_bytes = std::uint64_t{1} << 30;
  std::size_t max_files = 10000;
  std::chrono::seconds min_age{3600};
  std::chrono::seconds size_min_age{300};
};

class RenderCache {
public:
  RenderCache();
  explicit RenderCache(std::string root, RenderCacheBounds bounds = {}) : root_(std::move(root)), bounds_(bounds) {}
  [[nodiscard]] const std::string& root() const noexcept { return root_; }
  // The cached file's full path. A file already there with the same size is reused unwritten,
  // its modification time renewed. The folder is pruned to the bounds when it is first resolved
  // (with the temporary files of dead writers) and after each write.
  std::expected<std::string, FileError> store(const EncodedAudio& audio);

private:
  std::string root_;
  RenderCacheBounds bounds_;
  std::mutex resolve_mutex_;
  std::optional<std::string> resolved_;
};

// Removes cached renders (files named by a 16-digit hash and "wav" or "flac") from `folder`,
// oldest first, until it holds no more than the bounds allow or only files the bounds' ages
// shelter are left. `spare` (the file just written) is never removed. Other files are not
// touched. Answers how many were removed.
std::size_t prune_render_folder(const std::string& folder, const RenderCacheBounds& bounds,
                                const std::string& spare = {});

}  // namespace kivel::audio_probe
