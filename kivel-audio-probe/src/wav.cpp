// WAV reading and the mono 16-bit writer.

#include "kivel/audio_probe/wav.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "kivel/json/base64.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/platform/platform.hpp"

namespace kivel::audio_probe {
namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
         (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
bool id_at(std::span<const std::uint8_t> b, std::size_t at, const char (&id)[5]) {
  return std::memcmp(b.data() + at, id, 4) == 0;
}

WavError malformed(std::string reason) { return {WavError::Kind::malformed, std::move(reason)}; }

void put_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>((v >> s) & 0xFF));
}
void put_id(std::vector<std::uint8_t>& out, const char (&id)[5]) { out.insert(out.end(), id, id + 4); }

}  // namespace

std::string WavError::message() const {
  switch (kind) {
    case Kind::not_riff_wave: return "not a RIFF/WAVE file";
    case Kind::malformed: return fmt::format("malformed WAV ({})", reason);
    case Kind::unsupported: return fmt::format("unsupported WAV format (format tag {}, {}-bit)", format_tag, bits);
    case Kind::io: return fmt::format("io: {}", reason);
    case Kind::bad_base64: return fmt::format("bad base64: {}", reason);
    case Kind::too_long: return fmt::format("WAV holds {} frames, above the limit of {}", frames, limit);
    case Kind::no_finite_sample:
      return fmt::format("WAV holds no finite sample: all {} samples are NaN or infinite", samples);
  }
  return "not a RIFF/WAVE file";
}

std::expected<dsp_ir::SampleData, WavError> read_wav_bytes(std::span<const std::uint8_t> b,
                                                           std::optional<std::uint64_t> max_frames,
                                                           WavReadNotes* notes) {
  const std::uint64_t size = b.size();
  if (size < 12 || !id_at(b, 0, "RIFF") || !id_at(b, 8, "WAVE")) return std::unexpected(WavError{});
  if (size < 20) return std::unexpected(malformed("no fmt chunk"));

  bool have_fmt = false;
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::optional<std::span<const std::uint8_t>> data;
  std::uint64_t pos = 12;
  while (pos + 8 <= size) {
    const std::uint64_t declared = u32_at(b, pos + 4);
    const std::uint64_t body = pos + 8;
    const std::uint64_t end = std::min(body + declared, size);
    if (id_at(b, pos, "data")) {
      data = b.subspan(body, end - body);
    } else if (id_at(b, pos, "fmt ") && declared >= 16) {
      // A header that promises 16 bytes must hold them; reading on would pass the buffer.
      if (end - body < 16) return std::unexpected(malformed("truncated fmt chunk"));
      tag = u16_at(b, body);
      channels = u16_at(b, body + 2);
      rate = u32_at(b, body + 4);
      bits = u16_at(b, body + 14);
      have_fmt = true;
    }
    pos = body + declared + (declared & 1);
  }
  if (channels == 0) channels = 1;
  if (!have_fmt) return std::unexpected(malformed("no fmt chunk"));
  if (!data) return std::unexpected(malformed("no data chunk"));
  // A rate of 0 or one no audio format uses would be embedded or analysed as if real.
  if (rate == 0 || rate > kMaxWavSampleRate) {
    return std::unexpected(malformed(fmt::format("sample rate {} Hz is outside 1–{} Hz", rate, kMaxWavSampleRate)));
  }

  const bool integer = tag == 1 || tag == 65534;
  if (!((integer && (bits == 16 || bits == 24)) || (tag == 3 && bits == 32))) {
    return std::unexpected(WavError{WavError::Kind::unsupported, {}, tag, bits});
  }
  const std::size_t width = bits / 8;
  const std::size_t frame_bytes = width * channels;
  const std::uint64_t frames = data->size() / frame_bytes;
  if (max_frames && frames > *max_frames) {
    WavError e;
    e.kind = WavError::Kind::too_long;
    e.frames = frames;
    e.limit = *max_frames;
    return std::unexpected(e);
  }

  std::vector<float> mono(frames);
  const std::uint8_t* p = data->data();
  const float inv_channels = static_cast<float>(channels);
  std::uint64_t replaced = 0;
  for (std::uint64_t f = 0; f < frames; ++f) {
    const std::uint8_t* frame = p;
    float sum = 0.0f;
    for (std::uint16_t c = 0; c < channels; ++c, p += width) {
      float v = 0.0f;
      if (tag == 3) {
        std::memcpy(&v, p, 4);
        if (!std::isfinite(v)) {
          v = 0.0f;
          ++replaced;
        }
      } else if (bits == 16) {
        v = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
      } else {
        std::int32_t s = p[0] | (p[1] << 8) | (p[2] << 16);
        if (s & 0x800000) s -= 0x1000000;
        v = static_cast<float>(s) / 8388608.0f;
      }
      sum += v;
    }
    if (!std::isfinite(sum)) {
      // Huge finite float samples can overflow the sum: their mean, taken in double, cannot.
      double wide = 0.0;
      for (std::uint16_t c = 0; c < channels; ++c) {
        float v = 0.0f;
        std::memcpy(&v, frame + c * width, 4);
        if (std::isfinite(v)) wide += v;
      }
      mono[f] = static_cast<float>(wide / channels);
    } else {
      mono[f] = sum / inv_channels;
    }
  }
  const std::uint64_t total = frames * channels;
  if (total > 0 && replaced == total) {
    WavError e;
    e.kind = WavError::Kind::no_finite_sample;
    e.samples = total;
    return std::unexpected(e);
  }
  if (notes != nullptr) notes->replaced_samples = replaced;
  return dsp_ir::SampleData::make(static_cast<double>(rate), std::move(mono));
}

std::expected<std::string, WavError> read_client_wav_file(const std::string& path, std::uint64_t max_bytes) {
  if (path.empty() || path.front() != '/') return std::unexpected(WavError::io("not an absolute path"));
  const auto ends_with_ci = [&](std::string_view suffix) {
    if (path.size() < suffix.size()) return false;
    const std::string_view tail = std::string_view(path).substr(path.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
      return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
  };
  if (!ends_with_ci(".wav") && !ends_with_ci(".wave")) return std::unexpected(WavError::io("not a .wav file"));
  auto bytes = platform::read_checked_file(path, max_bytes);
  if (bytes) return std::move(*bytes);
  const platform::ReadError& e = bytes.error();
  switch (e.kind) {
    case platform::ReadErrorKind::not_regular_file: return std::unexpected(WavError::io("not a regular file"));
    case platform::ReadErrorKind::too_large:
      return std::unexpected(
          WavError::io(fmt::format("file is {} bytes, above the {} MiB limit", e.size, max_bytes >> 20)));
    case platform::ReadErrorKind::open_failed:
    case platform::ReadErrorKind::read_failed:
    case platform::ReadErrorKind::foreign_owner: break;
  }
  return std::unexpected(WavError::io(platform::os_error_text(e.code)));
}

std::expected<dsp_ir::SampleData, WavError> load_client_wav_file(const std::string& path, std::uint64_t max_bytes,
                                                                 std::optional<std::uint64_t> max_frames,
                                                                 WavReadNotes* notes) {
  auto bytes = read_client_wav_file(path, max_bytes);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return read_wav_bytes(std::string_view(*bytes), max_frames, notes);
}

std::expected<dsp_ir::SampleData, WavError> decode_wav_base64(std::string_view text,
                                                              std::optional<std::uint64_t> max_frames,
                                                              WavReadNotes* notes) {
  auto bytes = json::base64_decode(json::trim_unicode_space(text));
  if (!bytes) return std::unexpected(WavError{WavError::Kind::bad_base64, bytes.error().message()});
  return read_wav_bytes(std::span<const std::uint8_t>(*bytes), max_frames, notes);
}

std::string WavTooLarge::message() const {
  return fmt::format("{} samples do not fit a WAV file's 32-bit size fields", samples);
}

std::expected<std::vector<std::uint8_t>, WavTooLarge> encode_wav_pcm16(std::span<const float> samples, float rate) {
  const std::uint64_t n = samples.size();
  if (36 + 2 * n >= (std::uint64_t{1} << 32)) return std::unexpected(WavTooLarge{n});
  std::uint32_t r = 1;
  if (rate >= 4294967295.0f) {
    r = 4294967295u;
  } else if (rate > 1.0f) {
    r = static_cast<std::uint32_t>(rate);
  }
  const auto data_bytes = static_cast<std::uint32_t>(2 * n);
  std::vector<std::uint8_t> out;
  out.reserve(44 + data_bytes);
  put_id(out, "RIFF");
  put_u32(out, 36 + data_bytes);
  put_id(out, "WAVE");
  put_id(out, "fmt ");
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, r);
  put_u32(out, r > 0x7FFFFFFFu ? 0xFFFFFFFFu : 2 * r);  // byte rate, saturated with the rate
  put_u16(out, 2);
  put_u16(out, 16);
  put_id(out, "data");
  put_u32(out, data_bytes);
  for (const float s : samples) {
    std::int32_t q = 0;
    if (!std::isnan(s)) q = static_cast<std::int32_t>(std::clamp(std::clamp(s, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f));
    put_u16(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
  }
  return out;
}

}  // namespace kivel::audio_probe
